#include "codec/quantizer.h"

#include <bit>
#include <cfloat>
#include <type_traits>

namespace codec {

// The chain must be rounded to double after every product; a wider evaluation
// format (x87) would change the tables.
static_assert(FLT_EVAL_METHOD == 0, "quantiser tables need plain IEEE double arithmetic");
static_assert(sizeof(QuantizerLevel<double>) % 64 == 0 && sizeof(QuantizerLevel<float>) % 64 == 0);

template <class T, int Variant>
Quantizer<T, Variant>::Quantizer(const KovalinkInstanceConfig* ownerConfig) noexcept
    : owner(ownerConfig),
      minScale(static_cast<T>(kQuantizerInitialMinScale)),
      minStep(static_cast<T>(kQuantizerInitialMinStep)) {
  // Geometric run and counts. The running value stays a double from start to
  // end; a float table only rounds the stored copy.
  for (int k = 0; k < kQuantizerLevels; ++k) {
    const QuantizerLevelSpec& spec = kQuantizerLevelSpecs[k];
    QuantizerLevel<T>& level = levels[k];
    const std::int32_t count = std::int32_t{1} << spec.codeBits;
    level.codeCount = count;
    level.codeBits = spec.codeBits;
    level.exactCount = spec.exactCount;
    double x = static_cast<double>(spec.exactCount);
    level.values[spec.exactCount] = static_cast<T>(x);
    for (std::int32_t i = spec.exactCount + 1; i < count; ++i) {
      x = x * spec.growthRatio;
      level.values[i] = static_cast<T>(x);
    }
  }
  // Exact part below the run, from the count just stored. Entries from
  // codeCount on are left as the storage held them.
  for (QuantizerLevel<T>& level : levels) {
    const auto exact = static_cast<std::uint32_t>(level.exactCount);
    for (std::uint32_t i = 0; i < exact; ++i) level.values[i] = static_cast<T>(i);
  }
}

template struct Quantizer<double, 1>;
template struct Quantizer<float, 1>;

int quantizerLevelForRate(std::uint32_t kbitPerSecond) noexcept {
  static constexpr std::uint32_t kLevelRateLimits[kQuantizerLevels - 1] = {200, 264, 328, 424, 528, 616, 712};
  int level = 0;
  while (level < kQuantizerLevels - 1 && kbitPerSecond >= kLevelRateLimits[level]) ++level;
  return level;
}

template <class T>
std::vector<std::uint8_t> quantizerTableBytes(const Quantizer<T, 1>& q) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  std::vector<std::uint8_t> out;
  for (const QuantizerLevel<T>& level : q.levels) {
    for (std::int32_t i = 0; i < level.codeCount; ++i) {
      const Bits bits = std::bit_cast<Bits>(level.values[i]);
      for (std::size_t b = 0; b < sizeof(T); ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
  }
  return out;
}

template std::vector<std::uint8_t> quantizerTableBytes(const Quantizer<double, 1>&);
template std::vector<std::uint8_t> quantizerTableBytes(const Quantizer<float, 1>&);

}  // namespace codec
