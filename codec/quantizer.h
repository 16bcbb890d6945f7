// Companding quantiser tables of the double-precision codec (encoder modes 1
// and 2, Quantizer<double, 1>) and of the single-precision codec (mode 3,
// Quantizer<float, 1>).
//
// A level maps a code magnitude to a reconstruction magnitude in units of the
// quantisation step: magnitudes 0..exactCount stand for themselves, above that
// every entry is the previous one times the level's growth ratio, up to the
// last product below 65536. Decoders rebuild every sample from these entries,
// so each one is fixed bit for bit: the chain runs in IEEE double (one rounded
// multiplication per entry, never a power or a wider accumulator) and the
// single-precision table is each double entry rounded once to float.
//
// Use by the codec, per sample, with `level = q.levels[k]`:
//   code  = quantizeCode(level, D);      // D: scaled residual, rounded half away from zero
//   value = codeValue(level, code);      // reconstruction in step units (times C)
//   width = stepWidth(level, code, C);   // the sample's effective step
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Owned by the application core; the quantiser only keeps the pointer.
class KovalinkInstanceConfig;

namespace codec {

constexpr int kQuantizerLevels = 8;
constexpr int kQuantizerMaxCodes = 4096;      // code count of the widest level
constexpr int kQuantizerLowestCodeBits = 5;   // level k has 5 + k code bits
constexpr int kQuantizerThirdBlockLevel = 0;  // the third block always codes at level 0

// Construction values of the two step bounds.
constexpr double kQuantizerInitialMinScale = 100000.0;
constexpr double kQuantizerInitialMinStep = 1.0 / 32768.0;  // 2^-15

struct QuantizerLevelSpec {
  int codeBits;
  int exactCount;      // d: the smallest integer with d * (ratio - 1) >= 1
  double growthRatio;  // the double nearest to the decimal constant
};

inline constexpr QuantizerLevelSpec kQuantizerLevelSpecs[kQuantizerLevels] = {
    {5, 3, 1.42},    {6, 6, 1.175},      {7, 13, 1.0775},     {8, 29, 1.03475},
    {9, 65, 1.0156}, {10, 144, 1.00698}, {11, 325, 1.003085}, {12, 748, 1.00133725},
};

// One level's table. Entries from codeCount on are never written (construction
// leaves whatever the storage held) and must never be read.
template <class T>
struct alignas(64) QuantizerLevel {
  T values[kQuantizerMaxCodes];
  std::int32_t codeCount;   // 2^codeBits
  std::int32_t codeBits;    // 5 + level
  std::int32_t exactCount;  // values[i] == i for 0 <= i <= exactCount
};

// The record the codec holds three of (channel 0, channel 1, third block).
// A plain record: the codec reads the levels and rewrites minScale/minStep
// directly. Place it on a 64-byte boundary (platform::makeAlignedShared, or a
// member of a 64-byte aligned object); plain `new` honours alignas too.
template <class T, int Variant>
struct Quantizer {
  static_assert(Variant == 1, "only Quantizer<T, 1> exists");

  // Fills owner, both bounds and every level's counts and entries
  // 0..codeCount-1. Never dereferences owner; cannot fail.
  explicit Quantizer(const KovalinkInstanceConfig* owner) noexcept;

  const KovalinkInstanceConfig* owner;
  T minScale;  // lower bound of the step scale (used by the single-precision codec)
  QuantizerLevel<T> levels[kQuantizerLevels];
  T minStep;  // lower bound of the quantisation step
};

using QuantizerDouble = Quantizer<double, 1>;
using QuantizerFloat = Quantizer<float, 1>;

extern template struct Quantizer<double, 1>;
extern template struct Quantizer<float, 1>;

// Quantiser level for a rate x in kbit/s that the caller has already limited
// to its generation's range: below 200 level 0, below 264 level 1, below 328
// level 2, below 424 level 3, below 528 level 4, below 616 level 5, below 712
// level 6, else level 7.
int quantizerLevelForRate(std::uint32_t kbitPerSecond) noexcept;

// Code magnitude of a rounded magnitude m: codeCount - 1 when m (as T) is at
// or above the last entry; m itself up to exactCount (no table read); else the
// nearer of the two entries that enclose m, found by bisection from
// exactCount, an exact tie going to the larger entry. Differences are taken in
// T and are exact (neighbours differ by less than a factor of 2). Reads only
// entries exactCount..codeCount-1.
template <class T>
inline std::int32_t codeMagnitude(const QuantizerLevel<T>& level, std::uint32_t m) noexcept {
  const std::int32_t last = level.codeCount - 1;
  const T x = static_cast<T>(m);
  if (x >= level.values[last]) return last;
  if (m <= static_cast<std::uint32_t>(level.exactCount)) return static_cast<std::int32_t>(m);
  std::int32_t lo = level.exactCount;
  std::int32_t hi = last;
  while (hi - lo > 1) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (level.values[mid] >= x) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return (level.values[hi] - x > x - level.values[lo]) ? lo : hi;
}

// Signed code of a scaled residual D (already rounded half away from zero):
// the code magnitude of |D| with the sign of D. Every int32 is accepted,
// INT32_MIN included; codes lie within +-(codeCount - 1).
template <class T>
inline std::int32_t quantizeCode(const QuantizerLevel<T>& level, std::int32_t scaled) noexcept {
  const std::uint32_t m = scaled < 0 ? 0u - static_cast<std::uint32_t>(scaled) : static_cast<std::uint32_t>(scaled);
  const std::int32_t k = codeMagnitude(level, m);
  return scaled < 0 ? -k : k;
}

// Reconstruction of a code in step units: the code itself when |code| <=
// exactCount, else values[|code|] with the code's sign. |code| < codeCount.
template <class T>
inline T codeValue(const QuantizerLevel<T>& level, std::int32_t code) noexcept {
  const std::int32_t k = code < 0 ? -code : code;
  if (k <= level.exactCount) return static_cast<T>(code);
  return code < 0 ? -level.values[k] : level.values[k];
}

// Width, in step units, of the interval below a code beyond exactCount:
// values[|code|] - values[|code| - 1], where the lower entry enters rounded to
// single precision in both codecs (a no-op for the float tables). 1 for codes
// up to exactCount. |code| < codeCount.
template <class T>
inline T codeWidth(const QuantizerLevel<T>& level, std::int32_t code) noexcept {
  const std::int32_t k = code < 0 ? -code : code;
  if (k <= level.exactCount) return static_cast<T>(1);
  return level.values[k] - static_cast<T>(static_cast<float>(level.values[k - 1]));
}

// The sample's effective step: the step C itself for codes up to exactCount,
// else codeWidth(level, code) * C.
template <class T>
inline T stepWidth(const QuantizerLevel<T>& level, std::int32_t code, T step) noexcept {
  const std::int32_t k = code < 0 ? -code : code;
  if (k <= level.exactCount) return step;
  return codeWidth(level, code) * step;
}

// Entries 0..codeCount-1 of levels 0 to 7, in order, as little-endian values
// of the table's precision: the form quant_dump writes.
template <class T>
std::vector<std::uint8_t> quantizerTableBytes(const Quantizer<T, 1>& q);

}  // namespace codec
