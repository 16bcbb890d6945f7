#include "codec/prefix_code.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace codec {
namespace {

constexpr std::uint32_t kCountWeightUnit = 1024;
constexpr std::uint32_t kCountWeightBias = 512;

std::uint32_t atLeastOne(std::int64_t w) { return w < 1 ? 1u : static_cast<std::uint32_t>(w); }

}  // namespace

// ---- Group-width rule ----------------------------------------------------

std::uint32_t SymbolGroups::threshold(int bitRate) {
  const int x = std::max(bitRate, 0) / 64;
  return static_cast<std::uint32_t>(std::max(x - 2, 2));
}

SymbolGroups::SymbolGroups(int bitRate) : threshold_(threshold(bitRate)) {}

std::uint32_t SymbolGroups::width() const {
  const std::uint32_t room = kLargestCodedMagnitude + 1 - first_;
  return std::min(width_, room);
}

std::uint32_t SymbolGroups::nextWidth() const {
  const std::uint32_t nextFirst = first_ + width_;
  if (index_ + 1 >= kMaxSymbolGroups || nextFirst > kLargestCodedMagnitude) return 0;
  const std::uint32_t w = index_ + 1 <= threshold_ ? 1 : width_ + prevWidth_;
  return std::min(w, kLargestCodedMagnitude + 1 - nextFirst);
}

void SymbolGroups::next() {
  first_ += width_;
  const std::uint32_t w = index_ + 1 <= threshold_ ? 1 : width_ + prevWidth_;
  prevWidth_ = width_;
  width_ = w;
  ++index_;
}

// ---- Queue ------------------------------------------------------------

void PrefixCodeQueue::push(const Entry& e) {
  std::uint32_t i = size_++;
  while (i > 0) {
    const std::uint32_t parent = (i - 1) / 2;
    if (!before(e, heap_[parent])) break;
    heap_[i] = heap_[parent];
    i = parent;
  }
  heap_[i] = e;
}

PrefixCodeQueue::Entry PrefixCodeQueue::pop() {
  const Entry top = heap_[0];
  const Entry last = heap_[--size_];
  std::uint32_t i = 0;
  for (;;) {
    std::uint32_t child = 2 * i + 1;
    if (child >= size_) break;
    if (child + 1 < size_ && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], last)) break;
    heap_[i] = heap_[child];
    i = child;
  }
  if (size_ > 0) heap_[i] = last;
  return top;
}

// ---- Construction -------------------------------------------------------

bool PrefixCodeBuilder::pushLeaves(const std::int32_t* symbols, std::uint32_t count, std::uint32_t weight) {
  if (queue_.size() + count > kLeafLimit) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto node = static_cast<std::uint16_t>(nodeCount_++);
    nodes_[node] = Node{-1, -1, symbols[i]};
    leafWeights_[symbols[i] + kCodeTableOffset] = weight;
    queue_.push({weight, node, sequence_++});
  }
  return true;
}

bool PrefixCodeBuilder::build(const std::uint32_t* groupCounts, std::uint32_t groups, std::uint32_t escapeCount,
                              int bitRate, bool addZeroRun, PrefixCodeEntry* table) {
  queue_.clear();
  nodeCount_ = 0;
  sequence_ = 0;
  std::fill(std::begin(leafWeights_), std::end(leafWeights_), 0u);
  bool fits = true;

  if (escapeCount != 0) {
    const std::int32_t escapes[2] = {kSymbolEscapePositive, kSymbolEscapeNegative};
    fits = pushLeaves(escapes, 2, atLeastOne(std::int64_t{escapeCount} * kCountWeightUnit - kCountWeightBias));
  }
  if (fits && addZeroRun) {
    const std::int32_t run = kSymbolZeroRun;
    fits = pushLeaves(&run, 1, 1);
  }

  auto countOf = [&](std::uint32_t i) -> std::int64_t { return i < groups ? groupCounts[i] : 0; };
  std::int64_t prevEnd = 0;
  for (SymbolGroups g(bitRate); fits && g.valid() && g.index() < groups; g.next()) {
    const std::uint32_t i = g.index();
    const std::int64_t b = countOf(i);
    if (b == 0) {
      prevEnd = 0;
      continue;
    }
    const std::int64_t width = g.width();
    const std::int64_t w = b * kCountWeightUnit - kCountWeightBias;
    const std::int64_t avg = w / width;
    std::int64_t nextAvg = 0;
    const std::int64_t nextCount = countOf(i + 1);
    if (nextCount != 0 && i < 253 && g.nextWidth() != 0)
      nextAvg = (nextCount * kCountWeightUnit - kCountWeightBias) / g.nextWidth();
    const std::int64_t h = std::min(std::llabs(avg - nextAvg), std::llabs(prevEnd - avg)) / 2;
    const std::int64_t start = prevEnd > avg ? std::min(prevEnd, avg + h) : std::max(prevEnd, avg - h);
    const std::int64_t end = nextAvg < avg ? std::max(nextAvg, avg - h) : std::min(nextAvg, avg + h);
    const std::int64_t half = width / 2;
    const std::int64_t s1 = (start - avg) / std::max<std::int64_t>(half, 1);
    const std::int64_t d = width - half >= 2 ? width - half : 1;
    const std::int64_t s2 = (avg - end) / d;

    const std::int64_t first = g.firstMagnitude();
    for (std::int64_t k = 0; k < width && fits; ++k) {
      if (i == 0) {
        const std::int32_t zero = 0;
        fits = pushLeaves(&zero, 1, atLeastOne(b * 2 * kCountWeightUnit - 2 * kCountWeightBias));
        continue;
      }
      std::int64_t weight;
      if (width == 1)
        weight = w;
      else if (k < half)
        weight = start - std::min(s1 * k, start);
      else
        weight = avg - std::min(s2 * k, avg);
      const auto magnitude = static_cast<std::int32_t>(first + k);
      const std::int32_t pair[2] = {magnitude, -magnitude};
      fits = pushLeaves(pair, 2, atLeastOne(weight));
    }
    prevEnd = avg;
  }
  if (!fits) return false;

  while (queue_.size() >= 2) {
    const PrefixCodeQueue::Entry a = queue_.pop();
    const PrefixCodeQueue::Entry b = queue_.pop();
    const auto node = static_cast<std::uint16_t>(nodeCount_++);
    nodes_[node] = Node{static_cast<std::int16_t>(a.node), static_cast<std::int16_t>(b.node), 0};
    const std::uint32_t sum = a.weight + b.weight;
    queue_.push({sum == 0 ? 1u : sum, node, sequence_++});
  }

  for (int s = 0; s < kCodeTableEntries; ++s) table[s] = PrefixCodeEntry{};
  if (queue_.size() == 1) assignCodes(static_cast<std::int16_t>(queue_.pop().node), table);
  return true;
}

void PrefixCodeBuilder::assignCodes(std::int16_t root, PrefixCodeEntry* table) const {
  const Node& r = nodes_[root];
  if (r.left < 0) {
    table[r.symbol + kCodeTableOffset] = PrefixCodeEntry{0, 1};
    return;
  }
  // Depth-first with an explicit stack; a code never gets near 64 bits
  // because every weight is at least 1 and the total stays below 2^25.
  struct Item {
    std::int16_t node;
    std::uint64_t code;
    std::uint32_t length;
  };
  Item stack[kNodeCapacity];
  std::uint32_t top = 0;
  stack[top++] = {root, 0, 0};
  while (top > 0) {
    const Item it = stack[--top];
    const Node& n = nodes_[it.node];
    if (n.left < 0) {
      table[n.symbol + kCodeTableOffset] = PrefixCodeEntry{it.code, it.length};
      continue;
    }
    stack[top++] = {n.right, (it.code << 1) | 1u, it.length + 1};
    stack[top++] = {n.left, it.code << 1, it.length + 1};
  }
}

}  // namespace codec
