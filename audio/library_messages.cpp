#include "audio/library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/instance_config.h"
#include "foundation/log_record.h"

namespace librarymessages {

namespace {

std::atomic<KovalinkInstanceConfig*> gTarget{nullptr};

void logLine(const char* prefix, const std::string& text) {
  KovalinkInstanceConfig* config = gTarget.load();
  if (!config) return;
  // The libraries end some texts with a line feed of their own.
  std::string shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  config->logger().log(AsyncLog::kLevelDebug, "{}{}", prefix, shown);
}

// ALSA's handler takes a printf format: formatted here, once.
void alsaHandler(const char* file, int line, const char* function, int error, const char* format, ...) {
  char message[AsyncLog::kLogFormatBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format ? format : "", args);
  va_end(args);
  logLine(kAlsaPrefix, alsaLine(file, line, function, error, message));
}

void jackText(const char* text) { logJackText(text); }

}  // namespace

void setTarget(KovalinkInstanceConfig* config) { gTarget.store(config); }

void clearTarget(KovalinkInstanceConfig* config) {
  KovalinkInstanceConfig* expected = config;
  gTarget.compare_exchange_strong(expected, nullptr);
}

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
