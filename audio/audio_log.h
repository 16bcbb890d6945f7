// Log lines and board messages of the audio path through the instance
// configuration; a missing configuration (tests of a bare ring) drops them.
#pragma once
#include "foundation/board_keys.h"
#include "foundation/instance_config.h"
#include "foundation/log_record.h"

// Board keys of the demodulator's status lines (each replaces its own line).
constexpr int kNonFiniteInputMessageKey = board_key::kNonFiniteInput;
constexpr int kFftFailureMessageKey = board_key::kFftFailure;
constexpr int kRateRefusedMessageKey = board_key::kRateRefused;

template <class... A>
void audioLog(KovalinkInstanceConfig* config, int level, const char* format, const A&... args) noexcept {
  if (config) config->logger().log(level, format, args...);
}

template <class... A>
void audioBoard(KovalinkInstanceConfig* config, int key, BoardLevel level, const char* format, const A&... args) {
  if (config) config->messages.addReplacing(key, level, key, format, args...);
}
