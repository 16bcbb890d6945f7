#include "audio/library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/instance_config.h"
#include "foundation/log_record.h"
#include "platform/cancellation_hold.h"
#include "platform/entry_gate.h"

namespace librarymessages {

namespace {

std::atomic<KovalinkInstanceConfig*> gTarget{nullptr};
// The hooks on their way into the target's logger: a target is cleared (its
// configuration goes next) only once they have left it.
platform::EntryGate gHooks;
std::atomic<void (*)()> gInsideForTests{nullptr};

void logLine(const char* prefix, std::string text) {
  // The libraries end some texts with a line feed of their own.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!gHooks.enter()) return;
  if (KovalinkInstanceConfig* config = gTarget.load()) {
    config->logger().log(AsyncLog::kLevelDebug, "{}{}", prefix, text);
    if (void (*inside)() = gInsideForTests.load()) inside();
  }
  gHooks.leave();
}

// The handlers run on whatever thread the library reports on, its own among
// them (JACK's client threads, which it cancels asynchronously): each is only
// a call of holdingCancellation (see platform/cancellation_hold.h).

// ALSA's handler takes a printf format: formatted here, once.
KOVALINK_LIBRARY_THREAD_ENTRY void alsaHandler(const char* file, int line, const char* function, int error,
                                               const char* format, ...) {
  va_list args;
  va_start(args, format);
  platform::holdingCancellation([&] {
    char message[AsyncLog::kLogFormatBytes];
    std::vsnprintf(message, sizeof message, format ? format : "", args);
    logLine(kAlsaPrefix, alsaLine(file, line, function, error, message));
  });
  va_end(args);
}

KOVALINK_LIBRARY_THREAD_ENTRY void jackText(const char* text) {
  platform::holdingCancellation([text] { logJackText(text); });
}

}  // namespace

void setTarget(KovalinkInstanceConfig* config) { gTarget.store(config); }

void clearTarget(KovalinkInstanceConfig* config) {
  if (gTarget.load() != config) return;
  gHooks.close();
  KovalinkInstanceConfig* expected = config;
  gTarget.compare_exchange_strong(expected, nullptr);
  gHooks.reopen();
}

void setInsideHookForTests(void (*inside)()) { gInsideForTests.store(inside); }

void install() {
  snd_lib_error_set_handler(&alsaHandler);
  jack_set_error_function(&jackText);
  jack_set_info_function(&jackText);
}

std::string alsaLine(const char* file, int line, const char* function, int error, const char* message) {
  // The library's own layout: "file:line:(function) message[: error text]".
  std::string text = std::string(file ? file : "?") + ":" + std::to_string(line) + ":(" + (function ? function : "?") +
                     ") " + (message ? message : "");
  if (error != 0) text += std::string(": ") + snd_strerror(error);
  return text;
}

void logJackText(const char* text) { logLine(kJackPrefix, text ? text : ""); }

}  // namespace librarymessages
