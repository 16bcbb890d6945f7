// The per-block prefix code of the symbol coder. A decoder rebuilds it from the
// block description alone (scaled group counts and escape count), so every
// weight, the queue order and the tie-break below decide bits on the wire.
#pragma once
#include <cstdint>

namespace codec {

// Symbols: -254..254 the values themselves, +-255 escapes, 256 the zero run.
constexpr int kSymbolEscapeNegative = -255;
constexpr int kSymbolEscapePositive = 255;
constexpr int kSymbolZeroRun = 256;
constexpr int kLargestCodedMagnitude = 254;
constexpr int kCodeTableOffset = 255;  // table index = symbol + 255
constexpr int kCodeTableEntries = 513;
constexpr int kMaxSymbolGroups = 255;

struct PrefixCodeEntry {
  std::uint64_t code = 0;    // the code's bits in its low `length` bits
  std::uint32_t length = 0;  // 0: the symbol has no code
};

// Groups of magnitudes that share one transmitted count. From the bit rate:
// T = max(max(bitRate, 0) / 64 - 2, 2); groups 0..T have width 1, each later
// width is the sum of the two before it; the last group ends at magnitude 254.
class SymbolGroups {
 public:
  explicit SymbolGroups(int bitRate);

  static std::uint32_t threshold(int bitRate);

  bool valid() const { return index_ < kMaxSymbolGroups && first_ <= kLargestCodedMagnitude; }
  std::uint32_t index() const { return index_; }
  std::uint32_t firstMagnitude() const { return first_; }
  // Width cut at magnitude 254.
  std::uint32_t width() const;
  // Width of the group after this one, 0 when there is none.
  std::uint32_t nextWidth() const;
  void next();

 private:
  std::uint32_t threshold_;
  std::uint32_t index_ = 0;
  std::uint32_t first_ = 0;
  std::uint32_t width_ = 1;      // uncut
  std::uint32_t prevWidth_ = 1;  // uncut width of the group before
};

// Min-queue of tree nodes ordered by weight, then by push order.
class PrefixCodeQueue {
 public:
  static constexpr std::uint32_t kCapacity = 1025;
  struct Entry {
    std::uint32_t weight;
    std::uint16_t node;
    std::uint32_t sequence;
  };

  void clear() { size_ = 0; }
  std::uint32_t size() const { return size_; }
  // The caller keeps size() below kCapacity.
  void push(const Entry& e);
  Entry pop();

 private:
  static bool before(const Entry& a, const Entry& b) {
    return a.weight < b.weight || (a.weight == b.weight && a.sequence < b.sequence);
  }
  Entry heap_[kCapacity];
  std::uint32_t size_ = 0;
};

// Builds the code from a block description. All storage is inside the object.
class PrefixCodeBuilder {
 public:
  static constexpr std::uint32_t kNodeCapacity = 1025;
  // Leaves are admitted only while the queue then holds at most this many.
  static constexpr std::uint32_t kLeafLimit = 1024;

  // groupCounts[0..groups-1]: the scaled counts of the described groups (groups
  // = L + 1); escapeCount: the scaled escape count. Fills table (513 entries)
  // and returns true; returns false and leaves table unchanged when the queue
  // would overflow (cannot happen with a valid description).
  bool build(const std::uint32_t* groupCounts, std::uint32_t groups, std::uint32_t escapeCount, int bitRate,
             bool addZeroRun, PrefixCodeEntry* table);

  // Weight of the symbol's leaf in the last construction; 0 when it had none.
  std::uint32_t leafWeight(int symbol) const { return leafWeights_[symbol + kCodeTableOffset]; }

 private:
  struct Node {
    std::int16_t left;
    std::int16_t right;
    std::int32_t symbol;
  };
  bool pushLeaves(const std::int32_t* symbols, std::uint32_t count, std::uint32_t weight);
  void assignCodes(std::int16_t root, PrefixCodeEntry* table) const;

  Node nodes_[kNodeCapacity];
  std::uint32_t leafWeights_[kCodeTableEntries] = {};
  std::uint32_t nodeCount_ = 0;
  std::uint32_t sequence_ = 0;
  PrefixCodeQueue queue_;
};

}  // namespace codec
