#include "net/stream_protector.h"

#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/board_keys.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"

namespace {
std::atomic<StreamProtector::CryptoStart> gCryptoStart{&sodium_init};
}  // namespace

void StreamProtector::setCryptoStart(CryptoStart start) { gCryptoStart.store(start ? start : &sodium_init); }

StreamProtector::StreamProtector(KovalinkInstanceConfig* config, const platform::Clock& clock)
    : config_(config), clock_(clock) {
  for (int v = 0; v < 256; ++v) {
    std::uint8_t c = static_cast<std::uint8_t>(v);
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 0x80) ? static_cast<std::uint8_t>((c << 1) ^ kCrcPolynomial) : static_cast<std::uint8_t>(c << 1);
    }
    crcTable_[v] = c;
  }
  // Starting the library again is harmless. Without it there is no random
  // key and no safe way on: the process ends, after the line is written.
  if (gCryptoStart.load()() < 0) {
    if (config_ && config_->logger().enabled()) {
      config_->logger().log(AsyncLog::kLevelCritical, kCryptoStartFailedText);
      config_->logger().waitUntilIdle(kLogDrainMs);
    } else {
      std::fprintf(stderr, "%s\n", kCryptoStartFailedText);
    }
    std::_Exit(kCryptoStartFailedExitCode);
  }
  randombytes_buf(primaryKey_.data(), primaryKey_.size());
  loadKeysReporting(true);
}

StreamProtector::~StreamProtector() { sodium_memzero(primaryKey_.data(), primaryKey_.size()); }

std::uint8_t StreamProtector::crc8(const unsigned char* data, std::size_t length) const {
  std::uint8_t c = kCrcInitial;
  for (std::size_t i = 0; i < length; ++i) c = crcTable_[c ^ data[i]];
  return static_cast<std::uint8_t>(c ^ kCrcFinalXor);
}

bool StreamProtector::decodeKeyReporting(StreamKey::KeyBytes& out, const std::string& text, DecodeReport report) {
  if (StreamKey::decodeKeyText(text, out)) return true;
  // The text itself is never shown: it may be most of a key.
  if (report == DecodeReport::kInputError)
    reportBoardAndLog(*config_, kInputErrorBoardLevel, 0, kInputErrorLogLevel, kDecodeFailedText);
  else if (report == DecodeReport::kFailure)
    reportBoardAndLog(*config_, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical, kDecodeFailedText);
  return false;
}

bool StreamProtector::decodeKey(unsigned char* out, int outLength, std::string text) {
  StreamKey::KeyBytes key{};
  bool ok = outLength == static_cast<int>(key.size()) && decodeKeyReporting(key, text, DecodeReport::kInputError);
  if (ok) std::memcpy(out, key.data(), key.size());
  sodium_memzero(key.data(), key.size());
  return ok;
}

bool StreamProtector::isValidKey(std::string text) {
  if (text.empty()) return false;
  unsigned char scratch[StreamKey::kKeyBytes];
  bool ok = decodeKey(scratch, sizeof(scratch), std::move(text));
  sodium_memzero(scratch, sizeof(scratch));
  return ok;
}

bool StreamProtector::loadKeys() { return loadKeysReporting(true); }

bool StreamProtector::loadKeysReporting(bool report) {
  keysLoaded_ = false;
  InstanceSettings& settings = config_->instanceSettings;
  std::string active = settings.text(InstanceSettings::kTextActiveStreamKey);
  const DecodeReport how = report ? DecodeReport::kFailure : DecodeReport::kNone;
  if (!active.empty() && decodeKeyReporting(primaryKey_, active, how)) keysLoaded_ = true;
  std::string pending = settings.text(InstanceSettings::kTextPendingStreamKey);
  if (!pending.empty()) {
    // Checked so a bad text is reported early; it becomes the key only when
    // promoted, so it does not count as loaded (a packet must never go out
    // under the random start-up key).
    StreamKey::KeyBytes scratch{};
    decodeKeyReporting(scratch, pending, how);
    sodium_memzero(scratch.data(), scratch.size());
  }
  sodium_memzero(active.data(), active.size());
  sodium_memzero(pending.data(), pending.size());
  rekey();
  return keysLoaded_;
}

void StreamProtector::promotePendingKey() {
  InstanceSettings& settings = config_->instanceSettings;
  std::string pending = settings.text(InstanceSettings::kTextPendingStreamKey);
  // The active text is written before the pending one is cleared, so the two
  // are never both empty while a key is on its way (the protection switch is
  // computed from them).
  settings.setText(InstanceSettings::kTextActiveStreamKey, pending);
  std::string taken = settings.exchangeText(InstanceSettings::kTextPendingStreamKey, "");
  if (taken != pending) {
    // A newer key arrived meanwhile: leave it pending for the next packet.
    settings.setText(InstanceSettings::kTextPendingStreamKey, taken);
  }
  sodium_memzero(pending.data(), pending.size());
  sodium_memzero(taken.data(), taken.size());
  decodeFailureGate_.reset();
}

int StreamProtector::protect(unsigned char* packet, int length) {
  InstanceSettings& settings = config_->instanceSettings;
  if (!settings.protectStream.load(std::memory_order_acquire)) return length;
  std::int64_t now = clock_.steadyNanos();
  if (!settings.textEmpty(InstanceSettings::kTextPendingStreamKey)) {
    promotePendingKey();
    loadKeysReporting(decodeFailureGate_.open(now));
  }
  if (!keysLoaded_ && !loadKeysReporting(decodeFailureGate_.open(now))) {
    if (noKeyGate_.open(now)) {
      reportBoardAndLog(*config_, BoardLevel::kFailure, board_key::kProtectionNoKey, AsyncLog::kLevelError,
                        kNoUsableKeyText);
    }
    return 0;
  }
  noKeyGate_.reset();
  if (length <= 0) return 0;
  if (length > kMaxPacketBytes) length = kMaxPacketBytes;

  std::uint8_t crc = crc8(packet + 1, static_cast<std::size_t>(length - 1));
  std::memmove(packet + 2, packet + 1, static_cast<std::size_t>(length - 1));
  packet[1] = crc;
  std::size_t encrypted = static_cast<std::size_t>(length) & ~static_cast<std::size_t>(kCipherBlockBytes - 1);
  if (encrypted > 0 && !encryptBlocks(packet + 1, encrypted)) return 0;
  return length + 1;
}

StreamEncryptor::StreamEncryptor(KovalinkInstanceConfig* config, const platform::Clock& clock)
    : StreamProtector(config, clock) {
  cipher_.SetKey(primaryKey().data(), primaryKey().size());
}

// The cipher object wipes its key schedule as it goes.
StreamEncryptor::~StreamEncryptor() = default;

void StreamEncryptor::rekey() { cipher_.SetKey(primaryKey().data(), primaryKey().size()); }

bool StreamEncryptor::encryptBlocks(unsigned char* data, std::size_t bytes) {
  cipher_.ProcessData(data, data, bytes);
  return true;
}
