#include "codec/legacy_entropy_coder.h"

#include <algorithm>

#include "foundation/logger.h"

namespace codec {
namespace {

constexpr std::uint32_t kLargestScaledCount = 15;
constexpr std::uint64_t kScaleNumerator = 15360;  // 15 * 1024
constexpr std::uint32_t kScaleShift = 10;         // counts are scaled by f / 1024
constexpr std::uint32_t kZeroWeightPerCount = 2000;
constexpr std::uint32_t kSignedWeightPerCount = 1000;

std::uint32_t magnitude(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

}  // namespace

// Bits most significant first from bit 7 of out[0]; a byte is zeroed before
// its first bit. Bits that fall past capacity are counted, never stored.
class LegacyEntropyCoder::SectionWriter {
 public:
  SectionWriter(std::uint8_t* out, std::uint32_t capacity) : out_(out), capacity_(capacity) {}

  void write(std::uint64_t value, std::uint32_t bits) {
    while (bits > 0) {
      if (used_ == 8) {
        ++byte_;
        used_ = 0;
      }
      const std::uint32_t room = 8 - used_;
      const std::uint32_t n = bits < room ? bits : room;
      bits -= n;
      const auto chunk = static_cast<std::uint32_t>(value >> bits) & ((1u << n) - 1u);
      if (byte_ < capacity_) {
        if (used_ == 0) out_[byte_] = 0;
        out_[byte_] = static_cast<std::uint8_t>(out_[byte_] | (chunk << (room - n)));
      }
      used_ += n;
    }
  }

  // Bytes touched: the byte index plus 1 when the current byte holds a bit.
  std::uint64_t length() const { return byte_ + (used_ != 0 ? 1 : 0); }

 private:
  std::uint8_t* out_;
  std::uint64_t capacity_;
  std::uint64_t byte_ = 0;
  std::uint32_t used_ = 0;
};

LegacyEntropyCoder::LegacyEntropyCoder(AsyncLog::Logger* log) : log_(log) {}

void LegacyEntropyCoder::setParameters(const EntropyParameters& parameters) {
  range_ = parameters.legacyRange;
  escapePositive_ = range_ + 1;
  escapeNegative_ = -(range_ + 1);
  offset_ = range_ + 1;
  escapeWidth_ = parameters.escapeWidth;
}

std::uint32_t LegacyEntropyCoder::describeHistogram(const std::int32_t* values, std::uint32_t count, std::int32_t range,
                                                    std::uint64_t* h) {
  std::fill(h, h + kLegacyHistogramBins, std::uint64_t{0});
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t a = magnitude(values[i]);
    if (a < kLegacyHistogramBins) ++h[a];
  }
  const std::uint64_t largest = *std::max_element(h, h + kLegacyHistogramBins);
  if (largest > kLargestScaledCount) {
    const std::uint64_t s = kScaleNumerator / largest;
    const std::uint64_t f = ((largest * (s + 1)) >> kScaleShift) <= kLargestScaledCount ? s + 1 : s;
    for (std::uint32_t j = 0; j < kLegacyHistogramBins; ++j) h[j] = (h[j] * f) >> kScaleShift;
  }
  const std::int32_t top = std::min<std::int32_t>(static_cast<std::int32_t>(kLargestScaledCount), range);
  std::uint32_t t = 1;
  for (std::int32_t j = top; j >= 1; --j) {
    if (h[j] != 0) {
      t = static_cast<std::uint32_t>(j) + 1;
      break;
    }
  }
  return t;
}

std::int32_t LegacyEntropyCoder::newNode(std::int32_t symbol, std::int32_t left, std::int32_t right) {
  if (nodeCount_ >= kLegacyCodeEntries) return -1;
  const auto n = static_cast<std::int32_t>(nodeCount_++);
  nodes_[n] = Node{left, right, symbol, 0, 0, false};
  return n;
}

bool LegacyEntropyCoder::append(std::uint32_t weight, std::int32_t node) {
  if (listCount_ >= kLegacyListCapacity || node < 0) return false;
  list_[(listHead_ + listCount_) % kLegacyListCapacity] = ListEntry{weight, node};
  ++listCount_;
  return true;
}

// Before the first entry of strictly greater weight: after all equal ones.
bool LegacyEntropyCoder::insert(std::uint32_t weight, std::int32_t node) {
  if (listCount_ >= kLegacyListCapacity || node < 0) return false;
  std::uint32_t at = 0;
  while (at < listCount_ && list_[(listHead_ + at) % kLegacyListCapacity].weight <= weight) ++at;
  for (std::uint32_t i = listCount_; i > at; --i)
    list_[(listHead_ + i) % kLegacyListCapacity] = list_[(listHead_ + i - 1) % kLegacyListCapacity];
  list_[(listHead_ + at) % kLegacyListCapacity] = ListEntry{weight, node};
  ++listCount_;
  return true;
}

void LegacyEntropyCoder::assignLegacyCodes(std::int32_t node, std::uint64_t bits, std::uint64_t length) {
  Node& n = nodes_[node];
  if (n.left < 0) {
    n.bits = bits;
    n.length = length;
    n.assigned = true;
    table_[n.symbol + offset_] = LegacyCode{bits, static_cast<std::uint32_t>(length)};
    return;
  }
  assignLegacyCodes(n.left, bits << 1, length + 1);
  assignLegacyCodes(n.right, (bits << 1) | 1u, length + 1);
}

bool LegacyEntropyCoder::buildLegacyCodeTree(const std::uint64_t* h, std::uint32_t t) {
  // From M = 256 on the 2M + 3 leaves overflow the list and every build fails.
  // A T beyond M + 1 would give magnitudes past the escapes, outside the
  // table: the encoder never sends one, a damaged section can.
  if (range_ < 0 || t < 1 || t > kLegacyHistogramBins || t > static_cast<std::uint32_t>(range_) + 1) return false;
  nodeCount_ = 0;
  listHead_ = 0;
  listCount_ = 0;
  root_ = -1;
  const std::int32_t m = range_;
  for (std::int32_t s = static_cast<std::int32_t>(t); s <= m; ++s) {
    if (!append(1, newNode(s, -1, -1)) || !append(1, newNode(-s, -1, -1))) return false;
  }
  if (!append(1, newNode(escapePositive_, -1, -1)) || !append(1, newNode(escapeNegative_, -1, -1))) return false;
  if (!append(h[0] == 0 ? 1 : static_cast<std::uint32_t>(kZeroWeightPerCount * h[0]), newNode(0, -1, -1))) return false;
  for (std::int32_t s = 1; s < static_cast<std::int32_t>(t); ++s) {
    const auto w = h[s] == 0 ? 1u : static_cast<std::uint32_t>(kSignedWeightPerCount * h[s]);
    if (!insert(w, newNode(s, -1, -1)) || !insert(w, newNode(-s, -1, -1))) {
      if (log_) log_->log(AsyncLog::kLevelError, "SortedList exceeded capacity");
      return false;
    }
  }
  while (listCount_ >= 2) {
    const ListEntry a = list_[listHead_];
    const ListEntry b = list_[(listHead_ + 1) % kLegacyListCapacity];
    listHead_ = (listHead_ + 2) % kLegacyListCapacity;
    listCount_ -= 2;
    if (!insert(a.weight + b.weight, newNode(0, a.node, b.node))) return false;
  }
  root_ = list_[listHead_].node;
  assignLegacyCodes(root_, 0, 0);
  return true;
}

bool LegacyEntropyCoder::buildHuffmanLengths(const std::int32_t* values, std::uint32_t count, SectionWriter& writer) {
  const std::uint32_t t = describeHistogram(values, count, range_, histogram_);
  if (!buildLegacyCodeTree(histogram_, t)) return false;
  writer.write(t - 1, kLegacyFieldBits);
  for (std::uint32_t j = 0; j < t; ++j) writer.write(histogram_[j], kLegacyFieldBits);
  return true;
}

void LegacyEntropyCoder::writeValue(SectionWriter& writer, std::int32_t v) const {
  if (v > escapeNegative_ && v < escapePositive_) {
    const LegacyCode& c = code(v);
    writer.write(c.bits, c.length);
    return;
  }
  const LegacyCode& c = code(v < 0 ? escapeNegative_ : escapePositive_);
  writer.write(c.bits, c.length);
  const std::uint32_t width = static_cast<std::uint32_t>(std::clamp(escapeWidth_, 0, 32));
  writer.write(magnitude(v), width);
}

std::uint32_t LegacyEntropyCoder::write(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                        std::uint32_t capacity, bool zeroRuns, const char* failure) {
  SectionWriter writer(out, capacity);
  if (!buildHuffmanLengths(values, count, writer)) {
    if (log_) log_->log(AsyncLog::kLevelError, failure);
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t v = values[i];
    writeValue(writer, v);
    if (!zeroRuns || v != 0 || i + 1 == count) continue;
    std::uint32_t run = 0;
    while (i + 1 + run < count && values[i + 1 + run] == 0) ++run;
    if (run == 0) {
      writer.write(0, 1);
      continue;
    }
    std::uint32_t k = 0;
    while ((run >> k) != 0) ++k;  // bit length of the run
    writer.write(((std::uint64_t{1} << k) - 1) << 1, k + 1);
    i += std::uint32_t{1} << (k - 1);
  }
  const std::uint64_t length = writer.length();
  if (length > capacity && log_)
    log_->log(AsyncLog::kLevelError, "Huff resulted in too many bytes, {} / {}", length, capacity);
  return length > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(length);
}

std::uint32_t LegacyEntropyCoder::writeLegacyBlock(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                                   std::uint32_t capacity) {
  return write(values, count, out, capacity, false, "Failed to write histogram, discarding data blok");
}

std::uint32_t LegacyEntropyCoder::writeLegacyThirdBlock(const std::int32_t* values, std::uint32_t count,
                                                        std::uint8_t* out, std::uint32_t capacity) {
  return write(values, count, out, capacity, true, "Failed to write histogram, discarding data block");
}

}  // namespace codec
