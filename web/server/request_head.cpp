#include "web/server/request_head.h"

#include <sys/socket.h>

#include <cerrno>

#include "web/server/request_text.h"

namespace web {

namespace {

// A failed recv: nothing more yet, or the connection failed.
HeadRead moreOrFailed() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HeadRead::kMore : HeadRead::kFailed;
}

// The head's length through its blank line, where its end lies among the
// seen bytes (looked for from a little before the first new one); 0 if not.
std::size_t headLength(const char* head, std::size_t before, std::size_t seen) {
  const std::size_t p = headEndFrom(head, before >= 3 ? before - 3 : 0, seen);
  return p < seen ? p + (head[p + 1] == '\n' ? 4 : 2) : 0;
}

}  // namespace

HeadRead readHeadPart(int socket, char* buffer, std::size_t* have) {
  const std::size_t before = *have;
  if (before >= kHeadLimit) return HeadRead::kTooLarge;
  ssize_t peeked = ::recv(socket, buffer + before, kHeadLimit - before, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return HeadRead::kClosed;
  if (peeked < 0) return moreOrFailed();
  const std::size_t seen = before + static_cast<std::size_t>(peeked);
  const std::size_t end = headLength(buffer, before, seen);
  const std::size_t take = (end ? end : seen) - before;
  ssize_t got = ::recv(socket, buffer + before, take, MSG_DONTWAIT);
  if (got == 0) return HeadRead::kClosed;
  if (got < 0) return moreOrFailed();
  *have = before + static_cast<std::size_t>(got);
  buffer[*have] = '\0';
  if (end && *have == end) return HeadRead::kComplete;
  return *have >= kHeadLimit ? HeadRead::kTooLarge : HeadRead::kMore;
}

HeadRead readHeadPart(int socket, std::string& head, char* scratch) {
  const std::size_t before = head.size();
  if (before >= kHeadLimit) return HeadRead::kTooLarge;
  const ssize_t peeked = ::recv(socket, scratch, kHeadLimit - before, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return HeadRead::kClosed;
  if (peeked < 0) return moreOrFailed();
  head.append(scratch, static_cast<std::size_t>(peeked));
  const std::size_t seen = head.size();
  const std::size_t end = headLength(head.data(), before, seen);
  // What lies behind the blank line stays in the socket.
  const std::size_t take = (end ? end : seen) - before;
  const ssize_t got = ::recv(socket, scratch, take, MSG_DONTWAIT);
  head.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got == 0) return HeadRead::kClosed;
  if (got < 0) return moreOrFailed();
  if (end && head.size() == end) return HeadRead::kComplete;
  return head.size() >= kHeadLimit ? HeadRead::kTooLarge : HeadRead::kMore;
}

HeadSoFar peekHead(int socket, char* scratch) {
  const ssize_t peeked = ::recv(socket, scratch, kHeadLimit, MSG_PEEK | MSG_DONTWAIT);
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HeadSoFar::kNothing;
  if (peeked <= 0) return HeadSoFar::kPart;
  const std::size_t seen = static_cast<std::size_t>(peeked);
  return headEndFrom(scratch, 0, seen) < seen ? HeadSoFar::kWhole : HeadSoFar::kPart;
}

}  // namespace web
