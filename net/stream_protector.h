// Stream protection: byte 0 stays plain, a CRC-8 of the remaining bytes is put
// in front of them, and every whole 16-byte block from offset 1 is encrypted
// with AES-128-ECB under the stream key. A packet of n bytes leaves as n + 1.
#pragma once
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/report_gate.h"
#include "net/stream_key.h"
#include "platform/clock.h"

class KovalinkInstanceConfig;

class StreamProtector {
 public:
  static constexpr std::uint8_t kCrcPolynomial = 0x07;
  static constexpr std::uint8_t kCrcInitial = 0x00;
  static constexpr std::uint8_t kCrcFinalXor = 0x00;
  static constexpr int kCipherBlockBytes = 16;
  static constexpr int kMaxPacketBytes = 4096;
  static constexpr int kMaxProtectedBytes = kMaxPacketBytes + 1;

  // Says what a key is: the 16 bytes of AES-128 as 32 hexadecimal digits,
  // exactly, nothing else in the text (decodeKeyText).
  static constexpr const char* kDecodeFailedText =
      "Failed to decode stream protection key: a key is exactly 32 hexadecimal digits (0-9 and a-f, either case)";
  static constexpr const char* kNoUsableKeyText =
      "Stream protection is on but no valid stream key is set: packets are not sent";
  static constexpr const char* kCryptoStartFailedText = "Failed to initialize sodium - cannot proceed!";
  static constexpr int kCryptoStartFailedExitCode = 1;
  static constexpr long long kLogDrainMs = 2000;  // the critical line reaches the sinks before the end

  // How the crypto library is started (sodium_init's contract: negative on
  // failure); tests replace it to see the process end.
  using CryptoStart = int (*)();
  static void setCryptoStart(CryptoStart start);

  explicit StreamProtector(KovalinkInstanceConfig* config,
                           const platform::Clock& clock = platform::SystemClock::instance());
  virtual ~StreamProtector();
  StreamProtector(const StreamProtector&) = delete;
  StreamProtector& operator=(const StreamProtector&) = delete;

  // Protects the packet in place (the buffer has room for length + 1 bytes) and
  // returns the length to send: length when protection is off, length + 1 when
  // it is on, and 0 when it is on without a usable key: then nothing may be sent.
  int protect(unsigned char* packet, int length);

  // Decodes the active key text into the primary key and checks the pending
  // one; re-keys the cipher. True when a text decoded.
  bool loadKeys();
  // Exactly 32 hexadecimal digits; anything else is reported (as an error of
  // the operator's input) and refused.
  bool decodeKey(unsigned char* out, int outLength, std::string text);
  // Empty: false without a report; otherwise decodeKey into a scratch key.
  bool isValidKey(std::string text);

  std::uint8_t crc8(const unsigned char* data, std::size_t length) const;
  bool keysLoaded() const { return keysLoaded_; }

 protected:
  // Called at the end of every key load.
  virtual void rekey() {}
  // Encrypts bytes (a multiple of 16) in place under the primary key; a
  // protector without a cipher cannot, and then nothing is sent.
  virtual bool encryptBlocks(unsigned char* /*data*/, std::size_t /*bytes*/) { return false; }
  const StreamKey::KeyBytes& primaryKey() const { return primaryKey_; }

 private:
  // How a text that is no key is told: not at all; as an error of what the
  // operator typed (a key activated); as a failure of the stream (a stored
  // key the sender cannot use).
  enum class DecodeReport { kNone, kInputError, kFailure };
  bool loadKeysReporting(bool report);
  bool decodeKeyReporting(StreamKey::KeyBytes& out, const std::string& text, DecodeReport report);
  void promotePendingKey();

  KovalinkInstanceConfig* config_;
  const platform::Clock& clock_;
  bool keysLoaded_ = false;
  StreamKey::KeyBytes primaryKey_{};
  std::uint8_t crcTable_[256];
  // Per-packet retries repeat the same failure; the operator hears of it once
  // per interval (and at once whenever a new text is promoted).
  ReportGate decodeFailureGate_;
  ReportGate noKeyGate_;
};

class StreamEncryptor final : public StreamProtector {
 public:
  explicit StreamEncryptor(KovalinkInstanceConfig* config,
                           const platform::Clock& clock = platform::SystemClock::instance());
  ~StreamEncryptor() override;

 protected:
  void rekey() override;
  bool encryptBlocks(unsigned char* data, std::size_t bytes) override;

 private:
  CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption cipher_;
};
