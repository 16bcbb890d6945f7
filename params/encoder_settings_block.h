// The operator's settings as plain values, one field per setting element and
// per destination slot; those applied as they are and the destination rows'
// come from the lists in foundation/setting_fields.h. The commit copies the
// elements into it; the settings application reads it and writes back the two
// read-outs (totalRate, keyPresent). Each field's default is the default of
// its element.
#pragma once

#include <cstdint>

#include "foundation/setting_fields.h"
#include "foundation/stream_constants.h"

struct EncoderSettingsBlock {
  static constexpr int kDestinationCount = 100;
  static constexpr int kHostChars = destination_row::kHostChars;
  static constexpr int kInterfaceNameChars = destination_row::kInterfaceNameChars;
  static constexpr int kPasswordChars = 128;
  static constexpr int kKeyChars = 32;
  static constexpr int kGpsDeviceNameChars = 256;
  static constexpr int kInputDeviceKeyChars = 128;
  static constexpr int kDefaultPort = destination_row::kDefaultPort;
  static constexpr int kAutomaticInterface = destination_row::kAutomaticInterface;

  EncoderSettingsBlock() {
    for (int i = 0; i < kDestinationCount; ++i) clearDestinationRow(i);
  }

#define KOVALINK_BLOCK_FIELD(type, name, pageDefault, ...) type name = pageDefault;
  KOVALINK_PAGE_SETTINGS(KOVALINK_BLOCK_FIELD)
#undef KOVALINK_BLOCK_FIELD

  // The destination rows, one array per row field.
#define KOVALINK_BLOCK_ROW_FIELD(type, name, ...) type name[kDestinationCount] = {};
  KOVALINK_DESTINATION_ROW_FIELDS(KOVALINK_BLOCK_ROW_FIELD, KOVALINK_BLOCK_ROW_FIELD, KOVALINK_BLOCK_ROW_FIELD)
#undef KOVALINK_BLOCK_ROW_FIELD

  // Row n back to its defaults.
  void clearDestinationRow(int n) {
#define KOVALINK_CLEAR_ROW_FIELD(type, name, rowDefault, ...) destination_row::assign(name[n], rowDefault);
    KOVALINK_DESTINATION_ROW_FIELDS(KOVALINK_CLEAR_ROW_FIELD, KOVALINK_CLEAR_ROW_FIELD, KOVALINK_CLEAR_ROW_FIELD)
#undef KOVALINK_CLEAR_ROW_FIELD
  }
  // Row `to` takes every field of row `from`.
  void copyDestinationRow(int from, int to) {
#define KOVALINK_COPY_ROW_FIELD(type, name, ...) destination_row::assign(name[to], name[from]);
    KOVALINK_DESTINATION_ROW_FIELDS(KOVALINK_COPY_ROW_FIELD, KOVALINK_COPY_ROW_FIELD, KOVALINK_COPY_ROW_FIELD)
#undef KOVALINK_COPY_ROW_FIELD
  }

  // The page's fields that the settings application derives from or acts
  // on itself.
  char newPassword[kPasswordChars + 1] = {};  // not saved
  char newHashKey[kKeyChars + 1] = {};        // not saved
  char streamKey[kKeyChars + 1] = {};         // byte 32 always the terminator
  bool plusMode = false;
  bool variableBitRate = false;
  std::int32_t bitRateV1 = 320;    // kbit/s, encoder mode 0
  std::int32_t bitRate = 320;      // kbit/s, modes 1..3 without plus mode
  std::int32_t bitRatePlus = 256;  // kbit/s, plus mode
  bool protectStream = false;
  std::int32_t correctionSize = 64;     // k
  std::int32_t correctionOverhead = 4;  // m
  std::int32_t rateMargin = 100;        // kbit/s
  std::int32_t totalRate = 0;           // read-out: stream rate with recovery packets, kbit/s
  std::int32_t inputDevice = -1;        // sound-card device index; -1 none chosen
  // The stored key of a chosen card that is not there now (else empty): the
  // input finds it by this key when it appears.
  char inputDeviceKey[kInputDeviceKeyChars + 1] = {};
  std::int32_t sampleRate = stream::kInputRateHz;
  char gpsDeviceName[kGpsDeviceNameChars + 1] = {};
  bool keyPresent = false;  // read-out: a stream key text exists
};

// The bit rate in effect, kbit/s: plus mode's in encoder mode 3 with plus
// mode on, version 1's in mode 0, else the plain one.
inline bool plusModeInEffect(const EncoderSettingsBlock& b) { return b.encoderMode >= 3 && b.plusMode; }
inline std::int32_t bitRateInEffect(const EncoderSettingsBlock& b) {
  return plusModeInEffect(b) ? b.bitRatePlus : (b.encoderMode == 0 ? b.bitRateV1 : b.bitRate);
}

// The stream rate with the recovery packets (k data and m recovery packets a
// group; none when either is 0), kbit/s rounded up.
inline std::int32_t totalStreamRateKbps(std::int32_t rateKbps, std::int32_t k, std::int32_t m) {
  std::int64_t x = static_cast<std::int64_t>(rateKbps) * 1000;
  if (m > 0 && k > 0) x = x * (k + m) / k;
  return static_cast<std::int32_t>((x + 999) / 1000);
}

// Recovery groups of more packets than this the erasure code cannot build.
constexpr std::int32_t kMaxCorrectionPackets = 256;
// Whether the block's recovery group is one the code cannot build: refused
// where settings are applied, and no recovery packets are sent while it
// stands, so what is sent follows from the values alone, the same after a
// restart.
inline bool correctionRefused(const EncoderSettingsBlock& b) {
  return b.correctionSize > 0 && b.correctionOverhead > 0 &&
         b.correctionSize + b.correctionOverhead > kMaxCorrectionPackets;
}
// The stream rate the block's values give, kbit/s: the bit rate in effect
// with its recovery packets (none while the group is refused).
inline std::int32_t totalStreamRateKbps(const EncoderSettingsBlock& b) {
  return correctionRefused(b) ? totalStreamRateKbps(bitRateInEffect(b), 0, 0)
                              : totalStreamRateKbps(bitRateInEffect(b), b.correctionSize, b.correctionOverhead);
}
