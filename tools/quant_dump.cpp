// Writes the quantiser tables to standard output, so they can be compared byte
// for byte with another build or a decoder's tables:
//   quant_dump --double   levels 0..7, entries 0..codeCount-1, little-endian doubles
//   quant_dump --float    the same as little-endian floats
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/quantizer.h"
#include "platform/aligned.h"

namespace {

template <class T>
int dump() {
  const auto q = platform::makeAligned<codec::Quantizer<T, 1>>(nullptr);
  if (!q) {
    std::fputs("quant_dump: out of memory\n", stderr);
    return 1;
  }
  const std::vector<std::uint8_t> bytes = codec::quantizerTableBytes(*q);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    std::perror("quant_dump: write");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--double") == 0) return dump<double>();
  if (argc == 2 && std::strcmp(argv[1], "--float") == 0) return dump<float>();
  std::fputs("usage: quant_dump --double | --float\n", stderr);
  return 2;
}
