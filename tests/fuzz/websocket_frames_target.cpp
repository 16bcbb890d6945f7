// The WebSocket frame reader: the bytes follow an accepted upgrade head (the
// first input byte picks a real upgrade or the raw-record path), so every
// frame form reaches the reader: length forms, masks, control frames, bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/web_connection.h"

namespace {
constexpr const char kUpgradeHead[] =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
constexpr const char kRawRecordHead[] = "GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const char* head = (data[0] & 1) ? kRawRecordHead : kUpgradeHead;
  std::vector<std::uint8_t> bytes(head, head + std::strlen(head));
  bytes.insert(bytes.end(), data + 1, data + size);
  fuzzing::serveBytes(bytes.data(), bytes.size());
  return 0;
}
