// Bit fields most significant bit first, as packet headers and coded blocks
// carry them: the first bit written into a byte is its bit 7, a byte is zeroed
// just before its first bit, and the caller closes with byteLength().
#pragma once
#include <cstdint>

namespace codec {

class BitWriter {
 public:
  // Starts at the beginning of out.
  void start(std::uint8_t* out) { startAt(out, 0, 0); }

  // Continues inside out[bytePosition], whose first usedBits bits (from bit 7
  // down) are already taken and kept; usedBits 0..8.
  void startAt(std::uint8_t* out, std::uint32_t bytePosition, std::uint32_t usedBits) {
    out_ = out;
    bytePosition_ = bytePosition;
    bitPosition_ = usedBits;
  }

  // Writes the low `bits` bits of value (0..64), the most significant first.
  void write(std::uint64_t value, std::uint32_t bits) {
    while (bits > 0) {
      if (bitPosition_ == 8) {
        ++bytePosition_;
        bitPosition_ = 0;
      }
      if (bitPosition_ == 0) out_[bytePosition_] = 0;
      const std::uint32_t room = 8 - bitPosition_;
      const std::uint32_t n = bits < room ? bits : room;
      bits -= n;
      const std::uint32_t chunk = static_cast<std::uint32_t>(value >> bits) & ((1u << n) - 1u);
      out_[bytePosition_] |= static_cast<std::uint8_t>(chunk << (room - n));
      bitPosition_ += n;
    }
  }

  // n one-bits then a zero-bit (the length of a zero run).
  void writeUnary(std::uint32_t n) {
    for (; n >= 32; n -= 32) write(0xFFFFFFFFu, 32);
    write((std::uint64_t{1} << (n + 1)) - 2, n + 1);
  }

  // Bits from the start position of the buffer: byte position * 8 + bit position.
  std::uint32_t bitsWritten() const { return bytePosition_ * 8 + bitPosition_; }
  std::uint32_t bytePosition() const { return bytePosition_; }
  std::uint32_t bitPosition() const { return bitPosition_; }
  // Bytes that hold at least one written bit.
  std::uint32_t byteLength() const { return bytePosition_ + (bitPosition_ != 0 ? 1 : 0); }

 private:
  std::uint8_t* out_ = nullptr;
  std::uint32_t bytePosition_ = 0;
  std::uint32_t bitPosition_ = 0;
};

}  // namespace codec
