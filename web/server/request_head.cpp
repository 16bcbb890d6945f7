#include "web/server/request_head.h"

#include <sys/socket.h>

#include <cerrno>

#include "web/server/request_text.h"

namespace web {

HeadRead readHeadPart(int socket, char* buffer, std::size_t* have) {
  const std::size_t before = *have;
  if (before >= kHeadLimit) return HeadRead::kTooLarge;
  ssize_t peeked = ::recv(socket, buffer + before, kHeadLimit - before, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return HeadRead::kClosed;
  if (peeked < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HeadRead::kMore : HeadRead::kFailed;
  const std::size_t seen = before + static_cast<std::size_t>(peeked);
  std::size_t end = 0;
  if (const std::size_t p = headEndFrom(buffer, before >= 3 ? before - 3 : 0, seen); p < seen)
    end = p + (buffer[p + 1] == '\n' ? 4 : 2);
  const std::size_t take = (end ? end : seen) - before;
  ssize_t got = ::recv(socket, buffer + before, take, MSG_DONTWAIT);
  if (got == 0) return HeadRead::kClosed;
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HeadRead::kMore : HeadRead::kFailed;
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
  if (peeked < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HeadRead::kMore : HeadRead::kFailed;
  head.append(scratch, static_cast<std::size_t>(peeked));
  const std::size_t seen = head.size();
  std::size_t end = 0;
  if (const std::size_t p = headEndFrom(head.data(), before >= 3 ? before - 3 : 0, seen); p < seen)
    end = p + (head[p + 1] == '\n' ? 4 : 2);
  // What lies behind the blank line stays in the socket.
  const std::size_t take = (end ? end : seen) - before;
  const ssize_t got = ::recv(socket, scratch, take, MSG_DONTWAIT);
  head.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got == 0) return HeadRead::kClosed;
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HeadRead::kMore : HeadRead::kFailed;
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
