#include "foundation/kovalink_status.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "foundation/instance_config.h"
#include "foundation/user_message_list.h"

const char* addressText(int family, const void* addressBytes, char (&out)[65]) noexcept {
  out[0] = '\0';
  if (family != AF_INET && family != AF_INET6) return nullptr;
  if (!inet_ntop(family, addressBytes, out, sizeof(out))) return nullptr;
  out[64] = '\0';
  return out;
}

namespace {
// Text of a stored socket address for the sender notifications.
const char* senderText(const sockaddr_storage& address, char (&out)[65]) {
  if (address.ss_family == AF_INET) {
    return addressText(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, out);
  }
  if (address.ss_family == AF_INET6) {
    return addressText(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, out);
  }
  std::snprintf(out, sizeof(out), "IP Family invalid");
  return out;
}

bool sameSender(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in&>(a).sin_addr,
                       &reinterpret_cast<const sockaddr_in&>(b).sin_addr, sizeof(in_addr)) == 0;
  }
  if (a.ss_family == AF_INET6) {
    // Family, port, flow information, address and scope: the whole sockaddr_in6.
    return std::memcmp(&a, &b, sizeof(sockaddr_in6)) == 0;
  }
  return false;
}
}  // namespace

KovalinkStatus::KovalinkStatus(KovalinkInstanceConfig* config, const platform::Clock& clock)
    : config_(config), clock_(clock) {}

bool KovalinkStatus::inRange(std::uint64_t position, std::uint64_t start, std::uint64_t end) {
  if (start <= end) return start <= position && position <= end;
  return position >= start || position <= end;
}

void KovalinkStatus::onPacketFrom(const sockaddr_storage* from, std::int32_t) {
  if (!from) return;
  const std::int64_t now = clock_.steadyNanos();
  char textBuffer[65];
  int match = -1;
  for (int i = 0; i < kSenders; ++i) {
    if (sameSender(senders_[i].address, *from)) {
      match = i;
      break;
    }
  }
  if (match >= 0) {
    SenderEntry& entry = senders_[match];
    if (!entry.active) onSenderReturned(senderText(entry.address, textBuffer));
    entry.active = true;
    entry.lastSeen = now;
  } else {
    int chosen = -1;
    for (int i = 0; i < kSenders; ++i) {
      const SenderEntry& entry = senders_[i];
      if (entry.active || entry.lastSeen >= now) continue;
      if (chosen < 0 || entry.lastSeen < senders_[chosen].lastSeen) chosen = i;
    }
    if (chosen < 0) {
      onSenderTableFull();
    } else {
      SenderEntry& entry = senders_[chosen];
      entry.active = true;
      entry.lastSeen = now;
      entry.address = *from;
      onSenderAdded(senderText(entry.address, textBuffer));
    }
  }
  for (SenderEntry& entry : senders_) {
    if (entry.active && static_cast<double>(now - entry.lastSeen) / 1e9 > kSenderTimeoutSeconds) {
      onSenderExpired(senderText(entry.address, textBuffer));
      entry.active = false;
    }
  }
}

template <class Visit>
void KovalinkStatus::forEventsHolding(std::uint64_t position, std::uint32_t endGrace, bool firstOnly, Visit visit) {
  for (int i = 0; i < kLossEvents; ++i) {
    LossEvent& event = lossEvents_[(nextLossSlot_ - i + kLossEvents) % kLossEvents];
    if (event.start == 0 && event.end == 0) continue;
    std::uint64_t end = static_cast<std::uint32_t>(event.end + endGrace);
    if (!inRange(position, event.start, end)) continue;
    visit(event);
    if (firstOnly) return;
  }
}

void KovalinkStatus::onLossStart(std::uint64_t start, std::uint64_t end) {
  LossEvent& event = lossEvents_[nextLossSlot_];
  nextLossSlot_ = (nextLossSlot_ + 1) % kLossEvents;
  event.start = start;
  event.end = end;
  event.time = clock_.wallTicks();
  event.id = nextLossId_++;
  event.late = 0;
  event.recoveredLate = 0;
  event.missing = 0;
  event.silenceMs = 0.0f;
  event.cpuOverload = cpuOverload_;
  reportAudioLoss(event);
}

void KovalinkStatus::onSilence(float silenceMs, std::uint64_t position) {
  bool found = false;
  forEventsHolding(position, kSilenceGraceSamples, true, [&](LossEvent& event) {
    event.silenceMs += silenceMs;
    found = true;
    reportAudioLoss(event);
  });
  if (!found) onLateSilence(silenceMs);
}

void KovalinkStatus::onPacketsMissing(std::uint64_t from, std::uint64_t to) {
  std::uint32_t span = static_cast<std::uint32_t>(to - from);
  std::uint32_t count = span / stream::kBlockFrames;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t position = static_cast<std::uint32_t>(from + static_cast<std::uint64_t>(i) * stream::kBlockFrames);
    forEventsHolding(position, 0, false, [&](LossEvent& event) {
      event.missing += 1;
      if (cpuOverload_) event.cpuOverload = true;
      reportAudioLoss(event);
    });
  }
}

void KovalinkStatus::onPacketLate(std::uint64_t position, std::int32_t, bool recovered) {
  forEventsHolding(position, 0, true, [&](LossEvent& event) {
    event.missing -= 1;
    if (recovered) {
      event.recoveredLate += 1;
    } else {
      event.late += 1;
    }
    if (cpuOverload_) event.cpuOverload = true;
    reportAudioLoss(event);
  });
}

void KovalinkStatus::publishStatistics(const GpsStampStatistics& statistics) {
  if (config_) config_->setGpsStatistics(statistics);
}

// ---- StandaloneKovalinkStatus: reports become board entries ----

void StandaloneKovalinkStatus::onPacketReceived(std::uint64_t position, std::int32_t ignored, bool secondKind,
                                                bool alsoOverall) {
  if (config_) config_->receptionTracker.update(position, ignored, secondKind, alsoOverall);
}

void StandaloneKovalinkStatus::onNoPackets(std::int64_t seconds) {
  if (!config_) return;
  config_->receptionTracker.state.store(2);
  if (seconds < 60) {
    config_->messages.addReplacing(kKeyNoPackets, BoardLevel::kWarning, kKeyNoPackets,
                                   "Receiving no Kovalink packets since {}s", seconds);
  } else {
    config_->messages.addReplacing(kKeyNoPackets, BoardLevel::kWarning, kKeyNoPackets,
                                   "Receiving no Kovalink packets since {}m{:02}s", seconds / 60, seconds % 60);
  }
}

void StandaloneKovalinkStatus::onStreamBack(std::int64_t seconds, std::int32_t undecodable) {
  if (!config_) return;
  config_->receptionTracker.state.store(1);
  if (seconds < 60) {
    config_->messages.addReplacing(
        kKeyNoPackets, BoardLevel::kWarning, kKeyStreamBack,
        "Received no Kovalink packets during {}s - Stream is back (received {} undecodable packets in the meantime)",
        seconds, undecodable);
  } else {
    config_->messages.addReplacing(
        kKeyNoPackets, BoardLevel::kWarning, kKeyStreamBack,
        "Received no Kovalink packets during {}m{}s - Stream is back (received {} undecodable packets in the meantime)",
        seconds / 60, seconds % 60, undecodable);
  }
}

void StandaloneKovalinkStatus::onWrongVersion(std::int32_t version) {
  if (!config_) return;
  config_->messages.addReplacing(
      kKeyWrongVersion, BoardLevel::kError, kKeyWrongVersion,
      "Packet received is from a different version of Kovalink! Packet version is {}. Cannot decode.", version + 1);
}

void StandaloneKovalinkStatus::onStreamSwitch() {
  if (config_) config_->messages.add(BoardLevel::kNotice, "Switching to another stream");
  streamSwitched_ = true;
}

void StandaloneKovalinkStatus::onOutputBufferFull() {
  if (config_) config_->messages.add(BoardLevel::kFailure, "MPX Output buffer full, overwriting samples");
}

void StandaloneKovalinkStatus::onBufferReset(float fillMs, float capacityMs) {
  if (!config_) return;
  float percent = fillMs / capacityMs * 100.0f;
  config_->messages.add(BoardLevel::kWarning, "Buffer out of range ({:.2f}% / {:.0f}ms full) - resetting", percent,
                        fillMs);
}

void StandaloneKovalinkStatus::onLateSilence(float silenceMs) {
  if (!config_) return;
  float seconds = silenceMs / 1000.0f;
  config_->messages.add(BoardLevel::kWarning, "Audio loss\nPackets arrived too late\n{:.3f} Seconds of silence",
                        seconds);
}

void StandaloneKovalinkStatus::reportAudioLoss(const LossEvent& event) {
  if (streamSwitched_ && event.missing == 0 && event.late == 0) {
    streamSwitched_ = false;
    return;
  }
  streamSwitched_ = false;
  if (!config_) return;
  char composed[255];
  float seconds = event.silenceMs / 1000.0f;
  const char* suffix = event.cpuOverload ? "\nCPU load possibly too high" : "";
  if (event.recoveredLate == 0) {
    std::snprintf(composed, sizeof(composed),
                  "Audio loss\n%d Packets missing / %d Packets too late\nPlayed %.3f seconds of silence\n%llu - %llu%s",
                  event.missing, event.late, static_cast<double>(seconds), static_cast<unsigned long long>(event.start),
                  static_cast<unsigned long long>(event.end), suffix);
  } else {
    std::snprintf(composed, sizeof(composed),
                  "Audio loss\n%d Packets missing / %d Packets too late / %d Recovered but too late\n"
                  "Played %.3f seconds of silence\n%llu - %llu %s",
                  event.missing, event.late, event.recoveredLate, static_cast<double>(seconds),
                  static_cast<unsigned long long>(event.start), static_cast<unsigned long long>(event.end), suffix);
  }
  // The composed text is posted as it is: braces in it are not placeholders.
  char buffer[kMessageTextBytes];
  int n = formatTimestamped(buffer, "{}", static_cast<const char*>(composed));
  int key = event.id + kKeyLossBase;
  config_->messages.replaceByKey(key, makeUserMessage(BoardLevel::kWarning, key, buffer, n));
}

void StandaloneKovalinkStatus::onInputLevel(bool off, float level) {
  if (!config_) return;
  float percent = level * 100.0f;
  if (!off) {
    config_->messages.addReplacing(kKeyInputLevel, BoardLevel::kNotice, kKeyInputLevel,
                                   "Input level is now OK. Measured {:.2f}%", percent);
  } else if (level >= 1.0f) {
    float difference = (level - 1.0f) * 100.0f;
    config_->messages.addReplacing(kKeyInputLevel, BoardLevel::kWarning, kKeyInputLevel,
                                   "Input level too high! Measured {:.2f}%, decrease input gain with {:.2f}%.", percent,
                                   difference);
  } else {
    float difference = (1.0f - level) * 100.0f;
    config_->messages.addReplacing(kKeyInputLevel, BoardLevel::kWarning, kKeyInputLevel,
                                   "Input level too low! Measured {:.2f}%, increase input gain with {:.2f}%.", percent,
                                   difference);
  }
}
