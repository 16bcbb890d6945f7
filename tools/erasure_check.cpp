// erasure_check FILE: runs the erasure encoder on every case of a reference
// vector file, prints one line per failing case and "N passed, M failed".
// Exit status: 0 all passed, 1 a case failed, 2 the file could not be read.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codec/cauchy256.h"
#include "codec/cauchy256_vectors.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: erasure_check FILE\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "erasure_check: cannot open %s\n", argv[1]);
    return 2;
  }
  std::vector<codec::ErasureVectorCase> cases;
  std::string error;
  if (!codec::readErasureVectors(in, cases, error)) {
    std::fprintf(stderr, "erasure_check: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  codec::ErasureWorkspace workspace;
  int passed = 0, failed = 0;
  for (const auto& c : cases) {
    const std::string problem = codec::checkErasureVector(workspace, c);
    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      std::printf("%s\n", problem.c_str());
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
