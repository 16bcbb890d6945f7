// The numbers the stream is built on. Every folder takes them from here, so
// a rate or a block length has one name and one value.
#pragma once
#include <cstdint>

namespace stream {

// The input rate, and the unit in which packets count samples and offsets.
constexpr std::int32_t kInputRateHz = 192000;

// Frames of one block at the input rate: the samples one data packet covers.
constexpr std::uint32_t kBlockFrames = 2040;

// The codec's buffers hold a block's three coded signals one after another:
// left at 0, right at kRightOffset, the third block at kQuadOffset.
constexpr std::uint32_t kMaxBlockSamples = 4096;  // per signal and block
constexpr std::uint32_t kRightOffset = kMaxBlockSamples;
constexpr std::uint32_t kQuadOffset = 2 * kMaxBlockSamples;

}  // namespace stream
