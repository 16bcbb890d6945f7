// The test decoder fed whole packets: the input is a run of packets, each
// behind a two-byte big-endian length, decoded in order by one decoder, so
// reset states, continuing packets and damaged ones of every mode follow
// each other. A refused packet must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "tests/codec/test_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoder = std::make_unique<codec::testing::TestDecoder>();
  codec::testing::DecodedPacket out;
  std::size_t at = 0;
  while (at + 2 <= size) {
    std::size_t length = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    if (!decoder->decode(data + at, length, out) && out.error.empty()) std::abort();
    at += length;
  }
  return 0;
}
