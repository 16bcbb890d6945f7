// The HTTP request intake: head assembly and its end test, the method, the
// path, the origin test and the upgrade decision, over a real socket.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/web_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;  // twice the head limit is enough to pass it
  fuzzing::serveBytes(data, size);
  return 0;
}
