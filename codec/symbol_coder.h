// Entropy coder of encoder modes 1 to 3. One block of signed values becomes a
// self-contained bit string: a description of the value statistics (last group
// L in 8 bits, the scaled counts of groups 0..L and of the escapes in p bits
// each; p = 4 in mode 3, else 3), then every value in the prefix code that the
// description defines, with escapes for magnitudes of 255 or more (code + low R
// bits of the magnitude) and a zero-run symbol for runs of 5, 8, 13, 21, ...
// zeros (code + j one-bits + a zero-bit for list entry j).
#pragma once
#include <cstdint>

#include "codec/bit_writer.h"
#include "codec/prefix_code.h"

class KovalinkInstanceConfig;

namespace codec {

class SymbolCoder {
 public:
  static constexpr std::uint32_t kHistogramSize = 255;
  // First entry of the zero-run list 5, 8, 13, 21, ...
  static constexpr std::uint32_t kShortestRun = 5;
  static constexpr std::uint32_t kCountFieldBitsMode3 = 4;
  static constexpr std::uint32_t kCountFieldBits = 3;

  // config (may be null in tests) receives the failure reports.
  explicit SymbolCoder(KovalinkInstanceConfig* config);

  // Raw magnitude bits after an escape code: the code width of the quantiser
  // in use, set by the reset-state writer. 0 until then.
  void setEscapeWidth(int bits) { escapeWidth_ = bits; }
  int escapeWidth() const { return escapeWidth_; }

  // Codes count values into out (capacity bytes). Returns the bytes written, 0
  // on failure (a value that did not fit; logged and posted).
  std::uint32_t encodeSymbols(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                              std::uint32_t capacity, int bitRate, int encoderMode);

  static std::uint32_t countFieldBits(int encoderMode) {
    return encoderMode == 3 ? kCountFieldBitsMode3 : kCountFieldBits;
  }

  // The steps of encodeSymbols, public for tests.
  // Gathers the statistics, writes the description at out and builds the code;
  // returns the description's length in bits.
  std::uint32_t countSymbolMagnitudes(const std::int32_t* values, std::uint32_t count, std::uint8_t* out, int bitRate,
                                      std::uint32_t fieldBits);
  void buildPrefixCode(std::uint32_t groups, int bitRate, bool addZeroRun);
  const PrefixCodeEntry& code(int symbol) const { return table_[symbol + kCodeTableOffset]; }
  std::uint32_t lastGroup() const { return lastGroup_; }
  std::uint32_t scaledGroupCount(std::uint32_t group) const { return groupCounts_[group]; }
  std::uint32_t scaledEscapeCount() const { return escapeCount_; }

 private:
  void gatherStatistics(const std::int32_t* values, std::uint32_t count, int bitRate, std::uint32_t fieldBits);
  std::uint32_t descriptionBits(std::uint32_t fieldBits) const;
  void writeDescription(std::uint8_t* out, std::uint32_t fieldBits);
  bool writeSymbol(std::int32_t value, std::uint32_t capacity);
  bool writeZeroRun(std::uint32_t runIndex, std::uint32_t capacity);
  void reportFailure();

  KovalinkInstanceConfig* config_;
  int escapeWidth_ = 0;
  std::uint32_t escapeCount_ = 0;
  std::uint32_t lastGroup_ = 0;
  std::uint32_t groupCounts_[kMaxSymbolGroups] = {};
  PrefixCodeEntry table_[kCodeTableEntries] = {};
  BitWriter bits_;
  PrefixCodeBuilder builder_;
  std::uint32_t histogram_[kHistogramSize] = {};
};

}  // namespace codec
