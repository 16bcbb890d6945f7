// The sound libraries' own messages: ALSA's error reports and JACK's error and
// info texts go into the log at the debug level instead of onto the console,
// so the console shows the program's own lines; the log file keeps them when
// debug lines are asked for (KOVALINK_LOG_DEBUG, see AsyncLog::setupLogging).
// Without a target they are dropped.
#pragma once
#include <string>

#include "foundation/log_sinks.h"

class KovalinkInstanceConfig;

namespace librarymessages {

constexpr const char* kAlsaPrefix = AsyncLog::kAlsaMessagePrefix;
constexpr const char* kJackPrefix = AsyncLog::kJackMessagePrefix;

// Where the messages go from now on; null drops them. Any thread.
void setTarget(KovalinkInstanceConfig* config);
// Clears the target when it is config (the configuration is going); returns
// once no hook is logging into it.
void clearTarget(KovalinkInstanceConfig* config);

// Puts our handlers in place: ALSA's error handler and JACK's error and info
// callbacks. PortAudio installs a JACK error callback of its own when it
// reaches a JACK server, so this runs again after every initialisation.
void install();

// For tests: called by every hook on its way through the target's logger,
// after its line (the clear waits for it to return); null for none.
void setInsideHookForTests(void (*inside)());

// The handlers' work, for tests: the line each one logs.
std::string alsaLine(const char* file, int line, const char* function, int error, const char* message);
void logJackText(const char* text);

}  // namespace librarymessages
