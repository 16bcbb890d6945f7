#include "codec/symbol_coder.h"

#include <algorithm>

#include "foundation/instance_config.h"

namespace codec {
namespace {

constexpr std::uint32_t kDescriptionLastGroupBits = 8;
constexpr std::uint32_t kScaleShift = 10;

std::uint32_t magnitudeOf(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

}  // namespace

SymbolCoder::SymbolCoder(KovalinkInstanceConfig* config) : config_(config) {}

void SymbolCoder::reportFailure() {
  if (!config_) return;
  config_->logger().log(AsyncLog::kLevelError, "Failed to encode symbol");
  config_->messages.postUserMessage(BoardLevel::kError, "Bitstream error - decoding failed. Check the log for details");
}

void SymbolCoder::gatherStatistics(const std::int32_t* values, std::uint32_t count, int bitRate,
                                   std::uint32_t fieldBits) {
  std::fill(std::begin(histogram_), std::end(histogram_), 0u);
  std::fill(std::begin(groupCounts_), std::end(groupCounts_), 0u);
  std::uint32_t escapes = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t m = magnitudeOf(values[i]);
    if (m < kHistogramSize)
      ++histogram_[m];
    else
      ++escapes;
  }

  std::uint32_t largest = 0;
  lastGroup_ = 0;
  for (SymbolGroups g(bitRate); g.valid(); g.next()) {
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < g.width(); ++k) sum += histogram_[g.firstMagnitude() + k];
    groupCounts_[g.index()] = sum;
    largest = std::max(largest, sum);
    if (sum != 0) lastGroup_ = g.index();
  }

  // Counts scale to 1..2^p-1 (0 stays 0); an empty block has nothing to scale.
  const std::uint32_t top = std::max(largest, escapes);
  const std::uint32_t scale = top == 0 ? 0 : ((1u << fieldBits) * 1024u - 1025u) / top;
  auto scaled = [&](std::uint32_t sum) { return ((scale * sum) >> kScaleShift) + (sum != 0 ? 1u : 0u); };
  for (std::uint32_t i = 0; i <= lastGroup_; ++i) groupCounts_[i] = scaled(groupCounts_[i]);
  escapeCount_ = scaled(escapes);
}

std::uint32_t SymbolCoder::descriptionBits(std::uint32_t fieldBits) const {
  return kDescriptionLastGroupBits + (lastGroup_ + 2) * fieldBits;
}

void SymbolCoder::writeDescription(std::uint8_t* out, std::uint32_t fieldBits) {
  bits_.start(out);
  bits_.write(lastGroup_, kDescriptionLastGroupBits);
  for (std::uint32_t i = 0; i <= lastGroup_; ++i) bits_.write(groupCounts_[i], fieldBits);
  bits_.write(escapeCount_, fieldBits);
}

std::uint32_t SymbolCoder::countSymbolMagnitudes(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                                 int bitRate, std::uint32_t fieldBits) {
  gatherStatistics(values, count, bitRate, fieldBits);
  writeDescription(out, fieldBits);
  buildPrefixCode(lastGroup_ + 1, bitRate, true);
  return bits_.bitsWritten();
}

void SymbolCoder::buildPrefixCode(std::uint32_t groups, int bitRate, bool addZeroRun) {
  if (!builder_.build(groupCounts_, groups, escapeCount_, bitRate, addZeroRun, table_) && config_)
    config_->logger().log(AsyncLog::kLevelError, "SortedList exceeded capacity");
}

bool SymbolCoder::writeSymbol(std::int32_t value, std::uint32_t capacity) {
  const std::uint32_t magnitude = magnitudeOf(value);
  if (magnitude <= kLargestCodedMagnitude) {
    const PrefixCodeEntry& e = code(value);
    if (e.length > 0) {
      if ((bits_.bitsWritten() + e.length) / 8 >= capacity) return false;
      bits_.write(e.code, e.length);
      return true;
    }
  }
  const PrefixCodeEntry& e = code(value > 0 ? kSymbolEscapePositive : kSymbolEscapeNegative);
  const auto rawBits = static_cast<std::uint32_t>(escapeWidth_);
  if ((bits_.bitsWritten() + e.length + rawBits) / 8 >= capacity) return false;
  bits_.write(e.code, e.length);
  bits_.write(magnitude, rawBits);
  return true;
}

bool SymbolCoder::writeZeroRun(std::uint32_t runIndex, std::uint32_t capacity) {
  const PrefixCodeEntry& e = code(kSymbolZeroRun);
  if ((bits_.bitsWritten() + e.length) / 8 >= capacity) return false;
  bits_.write(e.code, e.length);
  if ((bits_.bitsWritten() + runIndex + 1) / 8 >= capacity) return false;
  bits_.writeUnary(runIndex);
  return true;
}

std::uint32_t SymbolCoder::encodeSymbols(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                         std::uint32_t capacity, int bitRate, int encoderMode) {
  const std::uint32_t fieldBits = countFieldBits(encoderMode);
  gatherStatistics(values, count, bitRate, fieldBits);
  // The description is not covered by the per-symbol checks: make sure it
  // fits first (with the encoder's payload buffers it always does).
  if ((descriptionBits(fieldBits) + 7) / 8 > capacity) {
    reportFailure();
    return 0;
  }
  writeDescription(out, fieldBits);
  buildPrefixCode(lastGroup_ + 1, bitRate, true);

  const std::uint32_t zeroLength = code(0).length;
  const std::uint32_t runLength = code(kSymbolZeroRun).length;
  std::uint32_t pos = 0;
  while (pos < count) {
    if (values[pos] == 0) {
      std::uint32_t run = 1;
      while (pos + run < count && values[pos + run] == 0) ++run;
      if (run >= kShortestRun) {
        // Largest list entry t <= run, and its index j.
        std::uint32_t t = kShortestRun, next = 8, j = 0;
        while (next <= run) {
          const std::uint32_t after = t + next;
          t = next;
          next = after;
          ++j;
        }
        const bool literal = zeroLength != 0 && std::uint64_t{runLength} + j + 1 > std::uint64_t{zeroLength} * t;
        if (literal) {
          for (std::uint32_t z = 0; z < t; ++z) {
            if (!writeSymbol(0, capacity)) {
              reportFailure();
              return 0;
            }
          }
        } else if (!writeZeroRun(j, capacity)) {
          reportFailure();
          return 0;
        }
        pos += t;
        continue;
      }
    }
    if (!writeSymbol(values[pos], capacity)) {
      reportFailure();
      return 0;
    }
    ++pos;
  }

  const std::uint32_t result = bits_.byteLength();
  if (result > capacity && config_)
    config_->logger().log(AsyncLog::kLevelError, "Huff resulted in too many bytes, {} / {}", result, capacity);
  return result;
}

}  // namespace codec
