#include "web/server/plain_reply.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace web {

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
// Bytes kept in the last piece while they fit: small texts (a reply's
// header) in a small piece, a large part in a piece of its own, and the
// parts that follow a large one in pieces of kLargePieceBytes. A piece of
// kSmallPieceBytes or more is mapped on its own, so its memory goes back to
// the system once it is sent or given up: the allocator would keep a freed
// block of megabytes in its worker's arena, outside the bound, and a
// process-wide threshold would make every large block of the program a
// mapping of its own.
constexpr std::size_t kSmallPieceBytes = 65536;
constexpr std::size_t kLargePieceBytes = 2 << 20;
// A text this short is held in the reply itself: it keeps no buffer.
const std::size_t kInPlaceBytes = std::string().capacity();
// A run this short after bytes added by reference is kept with them.
constexpr std::size_t kRunBytes = 256;
// What one call sends at most: this many stretches of what waits.
constexpr int kStretchesPerCall = 64;
// What a reply keeps is told to the total once it has changed by this much.
constexpr std::size_t kRecountBytes = 16384;

std::size_t pageBytes() {
  static const std::size_t bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}
}  // namespace

void ReplyBytes::addByClient(std::unordered_map<std::uint32_t, std::size_t>& byClient) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const PlainReply* r = first_; r != nullptr; r = r->next_) {
    if (const std::size_t kept = r->keptBytes(); kept > 0) byClient[r->client()] += kept;
  }
}

PlainReply::Piece PlainReply::Piece::withRoom(std::size_t capacity) {
  Piece piece;
  if (capacity < kSmallPieceBytes) {
    piece.text_.reserve(capacity);
    return piece;
  }
  const std::size_t page = pageBytes();
  const std::size_t mapped = (capacity + page - 1) / page * page;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  piece.mapped_ = static_cast<char*>(p);
  piece.mappedCapacity_ = mapped;
  return piece;
}

PlainReply::Piece::Piece(Piece&& o) noexcept
    : text_(std::move(o.text_)),
      mapped_(std::exchange(o.mapped_, nullptr)),
      mappedSize_(std::exchange(o.mappedSize_, 0)),
      mappedCapacity_(std::exchange(o.mappedCapacity_, 0)),
      owner_(std::move(o.owner_)),
      shared_(std::exchange(o.shared_, nullptr)),
      sharedSize_(std::exchange(o.sharedSize_, 0)),
      times_(std::exchange(o.times_, 1)) {}

PlainReply::Piece::~Piece() {
  if (mapped_) ::munmap(mapped_, mappedCapacity_);
}

std::size_t PlainReply::Piece::size() const {
  if (shared_) return times_ * unit();
  return mapped_ ? mappedSize_ : text_.size();
}

std::pair<const char*, std::size_t> PlainReply::Piece::stretch(std::size_t offset) const {
  if (!shared_) return {(mapped_ ? mapped_ : text_.data()) + offset, size() - offset};
  const std::size_t in = offset % unit();
  if (in < sharedSize_) return {shared_ + in, sharedSize_ - in};
  return {text_.data() + (in - sharedSize_), unit() - in};
}

std::size_t PlainReply::Piece::room() const {
  if (shared_) return 0;
  return mapped_ ? mappedCapacity_ - mappedSize_ : text_.capacity() - text_.size();
}

std::size_t PlainReply::Piece::counted() const {
  if (mapped_) return mappedCapacity_;
  if (shared_) return size();
  return text_.capacity() > kInPlaceBytes ? text_.capacity() : 0;
}

bool PlainReply::Piece::follow(const char* p, std::size_t count) {
  if (times_ == 1 && text_.empty()) {
    text_.assign(p, count);
    return true;
  }
  if (std::string_view(text_) != std::string_view(p, count)) return false;
  ++times_;
  return true;
}

bool PlainReply::Piece::append(const char* p, std::size_t count) {
  if (shared_) return false;
  if (!mapped_) {
    text_.append(p, count);
    return true;
  }
  if (mappedCapacity_ - mappedSize_ < count) return false;
  std::memcpy(mapped_ + mappedSize_, p, count);
  mappedSize_ += count;
  return true;
}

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
    : socket_(socket), client_(client), startNanos_(startNanos), rule_(rule), total_(total) {
  if (!total_) return;
  std::lock_guard<std::mutex> lock(total_->mutex_);
  next_ = total_->first_;
  if (next_) next_->previous_ = this;
  total_->first_ = this;
}

PlainReply::~PlainReply() {
  fail();
  if (!total_) return;
  std::lock_guard<std::mutex> lock(total_->mutex_);
  (previous_ ? previous_->next_ : total_->first_) = next_;
  if (next_) next_->previous_ = previous_;
}

void PlainReply::fail() {
  failed_ = true;
  source_.reset();
  letBufferGo();
}

void PlainReply::letBufferGo() {
  sent_ = 0;
  std::deque<Piece>().swap(waiting_);
  keptSum_ = 0;
  recount();
}

void PlainReply::pushPiece(Piece piece) {
  keptSum_ += piece.counted();
  waiting_.push_back(std::move(piece));
}

void PlainReply::popPiece() {
  keptSum_ -= waiting_.front().counted();
  waiting_.pop_front();
}

void PlainReply::recount() {
  if (!total_) return;
  const std::size_t now = keptSum_;
  const std::size_t was = counted_.load(std::memory_order_relaxed);
  // Told in steps of kRecountBytes (and when nothing is kept any more): the
  // total is shared by every thread, a reply of many short pieces would
  // contend for it at each.
  if (now == was || (now != 0 && (now > was ? now - was : was - now) < kRecountBytes)) return;
  std::size_t held = 0;
  if (now > was) {
    held = total_->held.fetch_add(now - was, std::memory_order_relaxed) + (now - was);
  } else {
    held = total_->held.fetch_sub(was - now, std::memory_order_relaxed) - (was - now);
  }
  counted_.store(now, std::memory_order_relaxed);
  // Woken as the total passes the bound: the sender makes room until it is
  // within it, and a reply handed over wakes it again.
  if (now > was && held > total_->bound && held - (now - was) <= total_->bound && total_->passed)
    total_->passed->wake();
}

void PlainReply::keep(const char* p, std::size_t count) {
  bool growing = false;  // a large part waits already: more are likely to follow
  if (waiting_.size() >= 2 && waiting_.back().shared() && count <= kRunBytes) {
    // The shared bytes just added and this run, the same as the piece before
    // them holds (the same element named again): one more time of those.
    Piece& before = waiting_[waiting_.size() - 2];
    const Piece& last = waiting_.back();
    if (before.runsAfter(last)) {
      const std::size_t had = before.counted();
      if (before.follow(p, count)) {
        keptSum_ += before.counted() - had;
        keptSum_ -= last.counted();
        waiting_.pop_back();
        return;
      }
    }
  }
  if (!waiting_.empty() && waiting_.back().shared() && count <= kRunBytes) {
    Piece& last = waiting_.back();
    const std::size_t had = last.counted();
    if (last.follow(p, count)) {
      keptSum_ += last.counted() - had;
      return;
    }
  }
  if (!waiting_.empty()) {
    Piece& last = waiting_.back();
    const std::size_t had = last.counted();
    if ((last.room() >= count || last.size() + count < kSmallPieceBytes) && last.append(p, count)) {
      keptSum_ += last.counted() - had;
      return;
    }
    growing = !last.shared() && last.size() >= kSmallPieceBytes;
  }
  Piece piece = Piece::withRoom(growing ? std::max(count, kLargePieceBytes) : count);
  piece.append(p, count);
  pushPiece(std::move(piece));
}

bool PlainReply::add(const void* data, std::size_t count) {
  if (failed_) return false;
  bytes_ += count;
  const char* p = static_cast<const char*>(data);
  if (waiting_.empty() && !source_) {
    // Nothing waits: straight to the kernel, and only the rest is kept.
    untried_ = 0;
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
  withinTheBound();
  return triedAgainAfter(count);
}

bool PlainReply::withinTheBound() {
  recount();
  if (total_ && keptBytes() > total_->bound) fail();
  return !failed_;
}

bool PlainReply::triedAgainAfter(std::size_t kept) {
  // Behind bytes that wait, the kernel is tried again once a piece's worth
  // more was added: a reply written in many short runs makes no call for each.
  untried_ += kept;
  if (untried_ < kSmallPieceBytes) return !failed_;
  untried_ = 0;
  return send(std::numeric_limits<std::size_t>::max(), false) != State::kFailed;
}

bool PlainReply::addShared(const std::shared_ptr<const void>& owner, const void* data, std::size_t count) {
  if (failed_) return false;
  if (waiting_.empty() && !source_ && bytes_ + count <= kSmallPieceBytes) return add(data, count);
  if (count == 0) return true;
  bytes_ += count;
  pushPiece(Piece(owner, static_cast<const char*>(data), count));
  return withinTheBound();
}

bool PlainReply::addShared(const std::shared_ptr<const void>& owner, const void* data, std::size_t count,
                           const void* then, std::size_t thenCount) {
  if (failed_) return false;
  const char* run = static_cast<const char*>(then);
  if (count == 0 || thenCount == 0 || thenCount > kRunBytes || waiting_.empty() || source_ ||
      !waiting_.back().repeats(owner, static_cast<const char*>(data), count, run, thenCount)) {
    return addShared(owner, data, count) && (thenCount == 0 || add(then, thenCount));
  }
  // What addShared and add would keep and count, without the piece that
  // add would fold into this one at once.
  waiting_.back().repeat();
  bytes_ += count;
  keptSum_ += count;
  if (!withinTheBound()) return false;
  bytes_ += thenCount;
  keptSum_ += thenCount;
  withinTheBound();
  return triedAgainAfter(thenCount);
}

void PlainReply::setSource(std::unique_ptr<ReplyBodySource> source) {
  if (!failed_) source_ = std::move(source);
}

PlainReply::State PlainReply::state() const {
  if (failed_) return State::kFailed;
  return !waiting_.empty() || source_ ? State::kSending : State::kSent;
}

PlainReply::State PlainReply::send(std::size_t mostBytes, bool references) {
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
      if (!piece.empty()) pushPiece(Piece(std::move(piece)));
      recount();
      continue;
    }
    // Many stretches of what waits in one call: a reply of many short
    // pieces makes no call for each.
    iovec stretches[kStretchesPerCall];
    int count = 0;
    std::size_t offered = 0;
    for (std::size_t i = 0; i < waiting_.size() && count < kStretchesPerCall && given + offered < mostBytes; ++i) {
      const Piece& piece = waiting_[i];
      if (piece.shared() && !references) break;
      for (std::size_t from = i == 0 ? sent_ : 0; from < piece.size() && count < kStretchesPerCall;) {
        const auto [at, length] = piece.stretch(from);
        stretches[count++] = iovec{const_cast<char*>(at), length};
        offered += length;
        from += length;
      }
    }
    if (count == 0) return State::kSending;  // what waits first is shared bytes, not sent now
    msghdr message{};
    message.msg_iov = stretches;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(socket_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      given += static_cast<std::size_t>(n);
      // The pieces the kernel has taken go at once.
      for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
        const std::size_t rest = waiting_.front().size() - sent_;
        if (left < rest) {
          sent_ += left;
          break;
        }
        left -= rest;
        popPiece();
        sent_ = 0;
      }
      recount();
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
