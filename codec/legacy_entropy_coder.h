// Entropy coder of encoder mode 0. Every call writes one byte-aligned section:
// T - 1 and the scaled histogram h[0..T-1] of magnitudes below 16 in 4-bit
// fields, then one Huffman code per value from a code built for this call out
// of that histogram (escape codes plus R raw bits beyond +-M); the third-block
// writer adds a run field after every zero. Decoders build the same code from
// the transmitted histogram, so weights, leaf order, tie-breaks and bit
// assignment are part of the stream format.
#pragma once
#include <cstdint>

#include "codec/entropy_stage.h"
#include "codec/quantizer_setup.h"

namespace AsyncLog {
class Logger;
}

namespace codec {

constexpr std::uint32_t kLegacyHistogramBins = 16;
constexpr std::uint32_t kLegacyCodeEntries = 724;
constexpr std::uint32_t kLegacyListCapacity = 512;
constexpr std::uint32_t kLegacyFieldBits = 4;

struct LegacyCode {
  std::uint64_t bits = 0;
  std::uint32_t length = 0;
};

class LegacyEntropyCoder : public LegacyBlockCoder {
 public:
  // log may be null (nothing is logged then).
  explicit LegacyEntropyCoder(AsyncLog::Logger* log = nullptr);

  // M, the escape symbols and the table offset from the range, R from the
  // code width; set at every reset state.
  void setParameters(const EntropyParameters& parameters);
  std::int32_t range() const { return range_; }
  int escapeWidth() const override { return escapeWidth_; }

  // Writes one section at out; returns its length in bytes (also when it is
  // longer than capacity, which is logged; nothing is written past capacity),
  // or 0 when the code cannot be built.
  std::uint32_t writeLegacyBlock(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                 std::uint32_t capacity) override;
  std::uint32_t writeLegacyThirdBlock(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                      std::uint32_t capacity) override;

  // The code of the transmitted histogram h[0..T-1] over the alphabet
  // -(M + 1)..M + 1; false when the list overflows (M of 256 or more) or
  // when t lies outside 1..min(16, M + 1).
  bool buildLegacyCodeTree(const std::uint64_t* histogram, std::uint32_t t);
  // Code of symbol s (|s| <= M + 1) after a successful build.
  const LegacyCode& code(std::int32_t symbol) const { return table_[symbol + offset_]; }

  // Scaled histogram and T of the values, as a section describes them.
  static std::uint32_t describeHistogram(const std::int32_t* values, std::uint32_t count, std::int32_t range,
                                         std::uint64_t* histogram);

 private:
  struct Node {
    std::int32_t left;
    std::int32_t right;
    std::int32_t symbol;
    std::uint64_t bits;
    std::uint64_t length;
    bool assigned;
  };
  struct ListEntry {
    std::uint32_t weight;
    std::int32_t node;
  };
  class SectionWriter;

  std::uint32_t write(const std::int32_t* values, std::uint32_t count, std::uint8_t* out, std::uint32_t capacity,
                      bool zeroRuns, const char* failure);
  bool buildHuffmanLengths(const std::int32_t* values, std::uint32_t count, SectionWriter& writer);
  std::int32_t newNode(std::int32_t symbol, std::int32_t left, std::int32_t right);
  bool append(std::uint32_t weight, std::int32_t node);
  bool insert(std::uint32_t weight, std::int32_t node);
  void assignLegacyCodes(std::int32_t node, std::uint64_t bits, std::uint64_t length);
  void writeValue(SectionWriter& writer, std::int32_t v) const;

  AsyncLog::Logger* log_;
  std::int32_t range_ = 0;           // M
  std::int32_t escapePositive_ = 0;  // M + 1
  std::int32_t escapeNegative_ = 0;  // -(M + 1)
  std::int32_t offset_ = 0;          // M + 1
  std::int32_t escapeWidth_ = 0;     // R

  std::uint64_t histogram_[kLegacyHistogramBins] = {};
  LegacyCode table_[kLegacyCodeEntries];
  Node nodes_[kLegacyCodeEntries];
  std::uint32_t nodeCount_ = 0;
  ListEntry list_[kLegacyListCapacity];
  std::uint32_t listHead_ = 0;
  std::uint32_t listCount_ = 0;
  std::int32_t root_ = -1;
};

}  // namespace codec
