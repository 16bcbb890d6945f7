#include "web/server/plain_reply.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace web {

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
// Bytes kept in the last piece while they fit: small texts (a reply's
// header) in a small piece, a large part in a piece of its own, and the
// parts that follow a large one in pieces of kLargePieceBytes, each mapped
// on its own (ReplySender sets the allocator's threshold below it), so its
// memory goes back to the system once it is sent or given up.
constexpr std::size_t kSmallPieceBytes = 65536;
constexpr std::size_t kLargePieceBytes = 2 << 20;
// A text this short is held in the reply itself: it keeps no buffer.
const std::size_t kInPlaceBytes = std::string().capacity();
}  // namespace

FileBodySource::~FileBodySource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileBodySource::more(std::string& out, std::size_t maxBytes) {
  if (fd_ < 0) return false;
  const std::size_t had = out.size();
  out.resize(had + maxBytes);
  ssize_t n;
  do {
    n = ::read(fd_, out.data() + had, maxBytes);
  } while (n < 0 && errno == EINTR);
  out.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n > 0) return true;
  ::close(fd_);  // the end, or a read error: the body ends here
  fd_ = -1;
  return false;
}

PlainReply::PlainReply(int socket, std::int64_t startNanos, const ReplyDeadline& rule, std::uint32_t client,
                       ReplyBytes* total)
    : socket_(socket), client_(client), startNanos_(startNanos), rule_(rule), total_(total) {}

PlainReply::~PlainReply() { fail(); }

void PlainReply::fail() {
  failed_ = true;
  source_.reset();
  letBufferGo();
}

void PlainReply::letBufferGo() {
  sent_ = 0;
  std::deque<std::string>().swap(waiting_);
  recount();
}

void PlainReply::recount() {
  if (!total_) return;
  std::size_t now = 0;
  for (const std::string& piece : waiting_) now += piece.capacity() > kInPlaceBytes ? piece.capacity() : 0;
  if (now == counted_) return;
  std::size_t held = 0;
  if (now > counted_) {
    held = total_->held.fetch_add(now - counted_, std::memory_order_relaxed) + (now - counted_);
  } else {
    held = total_->held.fetch_sub(counted_ - now, std::memory_order_relaxed) - (counted_ - now);
  }
  counted_ = now;
  if (held > total_->bound && total_->passed) total_->passed->wake();
}

void PlainReply::keep(const char* p, std::size_t count) {
  bool growing = false;  // a large part waits already: more are likely to follow
  if (!waiting_.empty()) {
    std::string& last = waiting_.back();
    if (last.capacity() - last.size() >= count || last.size() + count < kSmallPieceBytes) {
      last.append(p, count);
      return;
    }
    growing = last.size() >= kSmallPieceBytes;
  }
  std::string piece;
  piece.reserve(growing ? std::max(count, kLargePieceBytes) : count);
  piece.append(p, count);
  waiting_.push_back(std::move(piece));
}

bool PlainReply::add(const void* data, std::size_t count) {
  if (failed_) return false;
  bytes_ += count;
  const char* p = static_cast<const char*>(data);
  if (waiting_.empty() && !source_) {
    // Nothing waits: straight to the kernel, and only the rest is kept.
    while (count > 0) {
      const ssize_t n = ::send(socket_, p, count, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        p += n;
        count -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        fail();
        return false;
      }
    }
  }
  if (count > 0) keep(p, count);
  recount();
  if (total_ && counted_ > total_->bound) fail();
  return pump() != State::kFailed;
}

void PlainReply::setSource(std::unique_ptr<ReplyBodySource> source) {
  if (!failed_) source_ = std::move(source);
}

PlainReply::State PlainReply::state() const {
  if (failed_) return State::kFailed;
  return !waiting_.empty() || source_ ? State::kSending : State::kSent;
}

PlainReply::State PlainReply::pump(std::size_t mostBytes) {
  std::size_t given = 0;
  while (!failed_) {
    if (given >= mostBytes) return State::kSending;
    if (waiting_.empty()) {
      if (!source_) {
        letBufferGo();  // all of it is with the kernel: nothing is kept for the client
        return State::kSent;
      }
      std::string piece;
      if (!source_->more(piece, kSourcePieceBytes)) source_.reset();
      bytes_ += piece.size();
      if (!piece.empty()) waiting_.push_back(std::move(piece));
      recount();
      continue;
    }
    std::string& front = waiting_.front();
    const ssize_t n = ::send(socket_, front.data() + sent_, front.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      given += static_cast<std::size_t>(n);
      if (sent_ == front.size()) {
        waiting_.pop_front();  // a piece the kernel has taken goes at once
        sent_ = 0;
        recount();
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return State::kSending;
    fail();
  }
  return State::kFailed;
}

std::int64_t PlainReply::deadlineNanos() const {
  const long long rate = rule_.bytesPerSecond > 0 ? rule_.bytesPerSecond : 1;
  const auto forBytes =
      static_cast<std::int64_t>(bytes_ / static_cast<std::size_t>(rate)) * 1000 * kNanosPerMilli +
      static_cast<std::int64_t>(bytes_ % static_cast<std::size_t>(rate)) * 1000 * kNanosPerMilli / rate;
  return startNanos_ + rule_.floorMs * kNanosPerMilli + forBytes;
}

void PlainReply::abandon(int socket) {
  const linger reset{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(socket);
}

}  // namespace web
