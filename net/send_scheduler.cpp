#include "net/send_scheduler.h"

#include "foundation/board_keys.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"

namespace Networking {

std::int32_t recoveryAllowanceMs(std::int32_t inputSampleRate, std::int32_t bitRateKbps, std::int32_t m,
                                 std::uint32_t limitBytesPerSecond) {
  float a = static_cast<float>(stream::kBlockFrames) / static_cast<float>(inputSampleRate);
  float b = static_cast<float>(bitRateKbps) * 1000.0f;
  float c = static_cast<float>(m) * b;
  c = c * a;
  float d = static_cast<float>(limitBytesPerSecond) * 8.0f;
  c = c / d;
  c = c * kAllowanceFactor;
  c = c + kAllowanceMarginMs;
  return static_cast<std::int32_t>(c);
}

SendScheduler::SendScheduler(KovalinkInstanceConfig& config, PacketRing& ring, Host& host)
    : config_(config), ring_(ring), host_(host) {}

void SendScheduler::start() {
  nextSendNanos_ = host_.nowNanos();
  announced_ = false;
}

void SendScheduler::pass() {
  InstanceSettings& settings = config_.instanceSettings;
  AsyncLog::Logger& log = config_.logger();
  std::int32_t limitSetting = settings.rateLimit.load(std::memory_order_relaxed);
  std::uint32_t limit = limitSetting > 0 ? static_cast<std::uint32_t>(limitSetting) : 0;
  if (limit == 0) {
    if (announced_) log.log(AsyncLog::kLevelInfo, "Rate limiter disabled");
    announced_ = false;
    host_.sendNextPacket();
    return;
  }
  if (!announced_) {
    log.log(AsyncLog::kLevelInfo, "Enabling rate limiter: max {} bytes per second", limit);
    announced_ = true;
  }
  std::uint32_t queued = ring_.count();
  if (queued == 0) return;
  std::int64_t t = host_.nowNanos();

  if (ring_.head().priority == TRP::Priority::Recovery) {
    std::uint64_t queuedBytes = ring_.queuedBytes(queued);
    std::int32_t allowance = recoveryAllowanceMs(config_.instanceTuning.inputSampleRate.load(std::memory_order_relaxed),
                                                 settings.bitRate.load(std::memory_order_relaxed),
                                                 settings.correctionOverhead.load(std::memory_order_relaxed), limit);
    std::int64_t deadline = ring_.newest(queued).enqueueNanos + static_cast<std::int64_t>(allowance) * 1'000'000;
    std::int64_t drainEnd =
        t + static_cast<std::int64_t>(static_cast<double>(queuedBytes) / static_cast<double>(limit) * 1e9);
    if (deadline < drainEnd) {
      ring_.dropHead();
      ++dropped_;
      ++droppedTotal_;
      return;
    }
    if (dropped_ > 0) {
      log.log(AsyncLog::kLevelInfo, "Bit rate exceeded - rate limiter dropped {} lower-priority packets", dropped_);
      dropped_ = 0;
    }
  }

  std::int64_t diff = nextSendNanos_ - t;
  if (diff > 0) {
    if (static_cast<double>(diff) / 1e9 > kMaxScheduleLeadSeconds) {
      // The schedule has run far ahead (a clock step, or a packet whose own
      // step is that long): restart it from now and send this packet anyway,
      // so no packet is left waiting for a later one.
      ++scheduleRestarts_;
      if (clockGate_.open(t)) {
        reportBoardAndLog(config_, BoardLevel::kFailure, board_key::kClockOffset, AsyncLog::kLevelCritical,
                          "Unexpected clock value (NTP sync?), offset {}", diff);
      }
      nextSendNanos_ = t;
    } else {
      host_.sleepMillis(diff / 1'000'000);
    }
  }

  std::uint32_t length = host_.sendNextPacket();
  std::int64_t step = static_cast<std::int64_t>(static_cast<double>(length) / static_cast<double>(limit) * 1e9);
  if (ring_.count() > 0) {
    nextSendNanos_ += step;
  } else {
    nextSendNanos_ = host_.nowNanos() + step;
  }
}

}  // namespace Networking
