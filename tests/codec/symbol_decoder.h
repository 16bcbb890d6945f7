// Test-side decoder of symbol-coded blocks: reads the description, rebuilds
// the prefix code from it and reads the values back.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codec/prefix_code.h"

namespace codec::testing {

class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t bytes) : data_(data), bits_(bytes * 8) {}
  bool read(std::uint32_t n, std::uint64_t& value) {
    value = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (pos_ >= bits_) return false;
      value = value << 1 | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return true;
  }
  std::size_t bitPosition() const { return pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t bits_;
  std::size_t pos_ = 0;
};

// (code length, code bits) -> symbol.
using CodeLookup = std::map<std::pair<std::uint32_t, std::uint64_t>, int>;

// Reads bits until they form one of the codes; false at the end of the data
// or when no code of up to 64 bits matches.
inline bool readCodedSymbol(BitReader& in, const CodeLookup& lookup, int& symbol) {
  std::uint64_t code = 0;
  std::uint64_t v = 0;
  for (std::uint32_t length = 1; length <= 64; ++length) {
    if (!in.read(1, v)) return false;
    code = code << 1 | v;
    auto it = lookup.find({length, code});
    if (it != lookup.end()) {
      symbol = it->second;
      return true;
    }
  }
  return false;
}

struct DecodedBlock {
  bool ok = false;
  std::string error;
  std::vector<std::int32_t> values;
  std::size_t bytes = 0;            // bytes the block occupied
  std::vector<std::uint32_t> runs;  // zero runs in the order met
  std::uint32_t lastGroup = 0;
  std::vector<std::uint32_t> groupCounts;
  std::uint32_t escapeCount = 0;
};

// count values are expected (the decoder knows the block length from the packet).
inline DecodedBlock decodeSymbols(const std::uint8_t* data, std::size_t capacity, std::uint32_t count, int bitRate,
                                  int encoderMode, int escapeWidth) {
  DecodedBlock out;
  BitReader in(data, capacity);
  const std::uint32_t p = encoderMode == 3 ? 4 : 3;
  std::uint64_t v = 0;
  if (!in.read(8, v)) {
    out.error = "the block ends in its description";
    return out;
  }
  out.lastGroup = static_cast<std::uint32_t>(v);
  for (std::uint32_t i = 0; i <= out.lastGroup; ++i) {
    if (!in.read(p, v)) {
      out.error = "the block ends in its description";
      return out;
    }
    out.groupCounts.push_back(static_cast<std::uint32_t>(v));
  }
  if (!in.read(p, v)) {
    out.error = "the block ends in its description";
    return out;
  }
  out.escapeCount = static_cast<std::uint32_t>(v);

  PrefixCodeEntry table[kCodeTableEntries];
  PrefixCodeBuilder builder;
  if (!builder.build(out.groupCounts.data(), out.lastGroup + 1, out.escapeCount, bitRate, true, table)) {
    out.error = "code construction failed";
    return out;
  }
  CodeLookup lookup;
  for (int s = 0; s < kCodeTableEntries; ++s)
    if (table[s].length) lookup[{table[s].length, table[s].code}] = s - kCodeTableOffset;

  std::vector<std::uint32_t> runList = {5, 8};
  while (runList.size() < 40) runList.push_back(runList[runList.size() - 1] + runList[runList.size() - 2]);

  while (out.values.size() < count) {
    int symbol = 0;
    if (!readCodedSymbol(in, lookup, symbol)) {
      out.error = "no code matches";
      return out;
    }
    if (symbol == kSymbolZeroRun) {
      // The run list's index in unary: one more 1 than the list has entries,
      // or a run past the block's end, is damage.
      std::uint32_t j = 0;
      while (in.read(1, v) && v == 1) {
        if (++j >= runList.size()) {
          out.error = "a zero run beyond the run list";
          return out;
        }
      }
      if (runList[j] > count - out.values.size()) {
        out.error = "a zero run passed the end of the block";
        return out;
      }
      out.runs.push_back(runList[j]);
      out.values.insert(out.values.end(), runList[j], 0);
    } else if (symbol == kSymbolEscapePositive || symbol == kSymbolEscapeNegative) {
      if (escapeWidth < 0 || escapeWidth > 31 || !in.read(static_cast<std::uint32_t>(escapeWidth), v)) {
        out.error = "the block ends in an escaped value";
        return out;
      }
      const auto magnitude = static_cast<std::int32_t>(v);
      out.values.push_back(symbol > 0 ? magnitude : -magnitude);
    } else {
      out.values.push_back(symbol);
    }
  }
  out.ok = out.values.size() == count;
  if (!out.ok) out.error = "a zero run passed the end of the block";
  out.bytes = (in.bitPosition() + 7) / 8;
  return out;
}

}  // namespace codec::testing
