// Gathering a request head from a socket without waiting: each call takes
// what has arrived, never past the blank line that ends the head, so the
// bytes behind it (WebSocket frames) stay in the socket for the worker.
#pragma once
#include <cstddef>
#include <string>

namespace web {

inline constexpr std::size_t kHeadLimit = 32768;

enum class HeadRead {
  kMore,      // not complete yet
  kComplete,  // the blank line has arrived
  kTooLarge,  // kHeadLimit bytes without a blank line
  kClosed,    // the client ended its side first: what it sent is its request
  kFailed,    // the connection failed (the client reset it): nothing to serve
};

// buffer holds kHeadLimit + 1 bytes; *have counts what it holds so far and
// stays NUL-terminated.
HeadRead readHeadPart(int socket, char* buffer, std::size_t* have);
// The same into a text that grows with what arrives (a listener holds heads
// by the thousand, most of them short); scratch holds kHeadLimit bytes. Only
// what is new is looked at, so a head that trickles in byte by byte costs no
// more than one that arrives whole.
HeadRead readHeadPart(int socket, std::string& head, char* scratch);
// What has arrived of a head so far, read without taking it from the
// socket; scratch holds kHeadLimit bytes.
enum class HeadSoFar {
  kNothing,  // not a byte yet
  kPart,     // a part without its blank line, or the client's end
  kWhole,    // the blank line has arrived
};
HeadSoFar peekHead(int socket, char* scratch);

}  // namespace web
