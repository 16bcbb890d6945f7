// The reset state at the start of a data packet: the pilot and RDS levels,
// the bit rate and coding options, and per channel the newest reconstructed
// samples with rR and qS, each as one byte. Encoder and decoders both continue
// from the values the bytes describe.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "codec/quantizer_setup.h"

namespace AsyncLog {
class Logger;
}

namespace codec {

template <class T, int N>
class Vorored;

constexpr std::size_t kResetHeaderBytes = 5;
constexpr std::size_t kResetScratchBytes = 41;  // header and two 18-byte channel records
constexpr std::size_t kResetPlusBytes = 33;     // plus mode: 14-byte channel records
constexpr std::size_t kResetVbrBytes = 3;
constexpr std::size_t kResetMaxBytes = kResetScratchBytes + kResetVbrBytes;
constexpr std::uint8_t kResetFlagPilot = 0x80;
constexpr std::uint8_t kResetFlagPlus = 0x40;
constexpr std::uint8_t kResetFlagVbr = 0x20;

// Clamp a truncated value into a byte; NaN and negatives give 0.
template <class T>
std::uint8_t truncatedByte(T x) {
  if (!(x > T(0))) return 0;
  if (x >= T(255)) return 255;
  return static_cast<std::uint8_t>(x);
}

// History sample: trunc(128 v + 128.5) limited to 0..255; reload (b - 128) / 128.
template <class T>
std::uint8_t historyByte(T v) {
  return truncatedByte(T(128) * v + T(128.5));
}
template <class T>
T historyValue(std::uint8_t b, std::int32_t scale) {
  return static_cast<T>(static_cast<std::int32_t>(b) - scale) / static_cast<T>(scale);
}

// rR: trunc(255 sqrt(rR)) up to 255; reload (b / 255)^2.
template <class T>
std::uint8_t rrByte(T rR) {
  return truncatedByte(T(255) * std::sqrt(rR));
}
template <class T>
T rrValue(std::uint8_t b) {
  const T x = static_cast<T>(b) / T(255);
  return x * x;
}

// qS: trunc(255 sqrt(qS / 2)) up to 255; reload 2 (b / 255)^2.
template <class T>
std::uint8_t qsByte(T qS) {
  return truncatedByte(T(255) * std::sqrt(T(0.5) * qS));
}
template <class T>
T qsValue(std::uint8_t b) {
  const T x = static_cast<T>(b) / T(255);
  const T y = x * x;
  return y + y;
}

// Pilot and RDS level bytes: trunc(255 m + 0.5) in single precision.
inline std::uint8_t levelByte(float meter) { return truncatedByte(255.0f * meter + 0.5f); }

// The variable-bit-rate noise level halved above 32, 64, ... 8192; low 8 bits.
std::uint8_t compressedNoiseLevel(std::int32_t noiseLevel);

// The settings and meters a reset state is built from, read once by the caller.
struct ResetStateInput {
  std::int32_t bitRate = 320;  // kbit/s, the setting of the current mode
  std::int32_t encoderMode = 3;
  bool plus = false;             // plus setting (mode 3 only)
  bool variableBitRate = false;  // variable-bit-rate switch
  std::int32_t noiseLevel = 32;  // variable-bit-rate noise level
  std::int32_t vbrMaximum = 0;   // kbit/s; 0 or less: "Follow main"
  float pilotMeter = 0.0f;
  bool pilotPresent = false;
  float rdsLevelMeter = 0.0f;
};

// The legacy encoder serialises its own channel records (mode 0) and builds
// its level tables; it returns the code width.
class LegacyResetTarget {
 public:
  virtual ~LegacyResetTarget() = default;
  virtual int resetState(std::uint8_t* records, std::int32_t bitRate) = 0;
};

// The encoder of the current mode; exactly one is set.
struct ResetTargets {
  Vorored<double, 0>* doublePrecision = nullptr;
  Vorored<float, 4>* singlePrecision = nullptr;
  LegacyResetTarget* legacy = nullptr;
};

struct ResetStateResult {
  std::int32_t length = 0;   // bytes written at the start of the payload; 0 without an encoder
  std::int32_t bitRate = 0;  // the bit rate copy the entropy stage uses until the next reset
  std::int32_t codeWidth = 0;
  EntropyParameters entropy{0, 0};  // to set on both entropy coders
};

// Writes the reset state at payload[0..] and reconfigures the encoder (its
// quantiser set-up included). The caller clears its reset request and its
// frames-since-reset counter and applies result.entropy to both coders.
ResetStateResult writeResetState(const ResetTargets& encoders, const ResetStateInput& input, std::uint8_t* payload,
                                 AsyncLog::Logger& logger);

}  // namespace codec
