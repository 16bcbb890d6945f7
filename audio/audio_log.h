// Log lines and board messages of the audio path through the instance
// configuration; a missing configuration (tests of a bare ring) drops them.
#pragma once
#include "foundation/instance_config.h"
#include "foundation/log_record.h"

// Board keys of the demodulator's status lines (each replaces its own line).
constexpr int kNonFiniteInputMessageKey = 1301;
constexpr int kFftFailureMessageKey = 1302;
constexpr int kRateRefusedMessageKey = 1303;

template <class... A>
void audioLog(KovalinkInstanceConfig* config, int level, const char* format, const A&... args) noexcept {
  if (config) config->logger().log(level, format, args...);
}

template <class... A>
void audioBoard(KovalinkInstanceConfig* config, int key, int level, const char* format, const A&... args) {
  if (config) config->messages.addReplacing(key, level, key, format, args...);
}
