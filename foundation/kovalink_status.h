// The codec's status interface. The base keeps the bookkeeping (the last 10
// senders, the last 10 audio-loss events); StandaloneKovalinkStatus turns the
// reports into message-board entries of its instance. Nothing here logs.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "foundation/board_keys.h"
#include "foundation/gps_stamp_statistics.h"
#include "foundation/stream_constants.h"
#include "platform/clock.h"

class KovalinkInstanceConfig;

struct LossEvent {
  std::int32_t id = 0;
  std::int64_t time = 0;  // 100-ns ticks since 1970 UTC when opened
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int32_t late = 0;
  std::int32_t recoveredLate = 0;
  std::int32_t missing = 0;
  bool cpuOverload = false;
  float silenceMs = 0.0f;
};

struct SenderEntry {
  sockaddr_storage address{};
  std::int64_t lastSeen = 0;  // monotonic nanoseconds
  bool active = false;
};

// The bare address text of an IPv4 or IPv6 address (no port, no scope) into a
// 65-byte buffer; null for any other family.
const char* addressText(int family, const void* addressBytes, char (&out)[65]) noexcept;

class KovalinkStatus {
 public:
  static constexpr int kLossEvents = 10;
  static constexpr int kSenders = 10;
  static constexpr double kSenderTimeoutSeconds = 5.0;
  static constexpr std::uint32_t kSilenceGraceSamples = 5111;

  explicit KovalinkStatus(KovalinkInstanceConfig* config,
                          const platform::Clock& clock = platform::SystemClock::instance());
  virtual ~KovalinkStatus() = default;
  KovalinkStatus(const KovalinkStatus&) = delete;
  KovalinkStatus& operator=(const KovalinkStatus&) = delete;

  virtual void onPacketFrom(const sockaddr_storage* from, std::int32_t ignored);
  virtual void onPacketReceived(std::uint64_t /*position*/, std::int32_t /*ignored*/, bool /*secondKind*/,
                                bool /*alsoOverall*/) {}
  virtual void onNoPackets(std::int64_t /*seconds*/) {}
  virtual void onStreamBack(std::int64_t /*seconds*/, std::int32_t /*undecodable*/) {}
  virtual void onWrongVersion(std::int32_t /*version*/) {}
  virtual void onStreamSwitch() {}
  virtual void onOutputBufferFull() {}
  virtual void onBufferReset(float /*fillMs*/, float /*capacityMs*/) {}
  virtual void onSilence(float silenceMs, std::uint64_t position);
  virtual void onLossStart(std::uint64_t start, std::uint64_t end);
  virtual void onLateSilence(float /*silenceMs*/) {}
  virtual void onPacketsMissing(std::uint64_t from, std::uint64_t to);
  virtual void onPacketLate(std::uint64_t position, std::int32_t ignored, bool recovered);
  virtual void reportAudioLoss(const LossEvent& /*event*/) {}
  virtual void onSenderAdded(const char* /*addressText*/) {}
  virtual void onSenderExpired(const char* /*addressText*/) {}
  virtual void onSenderReturned(const char* /*addressText*/) {}
  virtual void onSenderTableFull() {}
  virtual void setCpuOverload(bool overload) { cpuOverload_ = overload; }
  virtual void onInputLevel(bool off, float /*level*/) { inputLevelOff_ = off; }
  virtual void publishStatistics(const GpsStampStatistics& statistics);

  const LossEvent& lossEvent(int index) const { return lossEvents_[index]; }
  const SenderEntry& sender(int index) const { return senders_[index]; }
  int nextLossId() const { return nextLossId_; }

  // Position P lies in [start, end], ranges may wrap around 2^32.
  static bool inRange(std::uint64_t position, std::uint64_t start, std::uint64_t end);

 protected:
  KovalinkInstanceConfig* config_;
  const platform::Clock& clock_;

 private:
  template <class Visit>
  void forEventsHolding(std::uint64_t position, std::uint32_t endGrace, bool firstOnly, Visit visit);

  LossEvent lossEvents_[kLossEvents];
  std::int32_t nextLossSlot_ = 0;
  std::int32_t nextLossId_ = 0;
  SenderEntry senders_[kSenders];
  bool cpuOverload_ = false;
  bool inputLevelOff_ = false;
};

class StandaloneKovalinkStatus : public KovalinkStatus {
 public:
  // Board keys of the status lines.
  static constexpr int kKeyNoPackets = board_key::kNoPackets;
  static constexpr int kKeyStreamBack = board_key::kStreamBack;
  static constexpr int kKeyLossBase = board_key::kLossBase;  // + event id
  static constexpr int kKeyInputLevel = board_key::kInputLevel;
  static constexpr int kKeyWrongVersion = board_key::kWrongVersion;

  using KovalinkStatus::KovalinkStatus;

  void onPacketReceived(std::uint64_t position, std::int32_t ignored, bool secondKind, bool alsoOverall) override;
  void onNoPackets(std::int64_t seconds) override;
  void onStreamBack(std::int64_t seconds, std::int32_t undecodable) override;
  void onWrongVersion(std::int32_t version) override;
  void onStreamSwitch() override;
  void onOutputBufferFull() override;
  void onBufferReset(float fillMs, float capacityMs) override;
  void onLateSilence(float silenceMs) override;
  void reportAudioLoss(const LossEvent& event) override;
  void onInputLevel(bool off, float level) override;

  bool streamSwitched() const { return streamSwitched_; }

 private:
  bool streamSwitched_ = false;
};
