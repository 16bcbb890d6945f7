// The reply to a plain HTTP request, or to one frame of a WebSocket, sent
// without waiting for the client: what the kernel takes at once goes out, the
// rest waits here, and a body that comes from a file is read only as the
// kernel takes more. So a client that reads slowly, or not at all, holds no
// request worker: the worker hands the unfinished reply to the reply sender
// and serves the next request.
// A reply has a deadline of its own that grows with its size at a floor rate
// (10 s plus 1 s per 64 KB by default); a client that has not taken it by
// then loses its connection.
//
// What a reply keeps of bytes its client has not taken is counted in the
// program's total of such bytes (ReplyBytes), while it is written and while
// the reply sender holds it; past the total's bound the sender makes room.
// Its large pieces are mapped on their own, so their memory goes back to the
// system the moment they are sent or given up, whatever the allocator keeps
// of the blocks the rest of the program frees.
//
// The request's context carries the reply with its socket, so the senders
// of the output channel write into it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/wake_handle.h"

namespace web {

// Where the rest of a reply's body comes from, piece by piece.
class ReplyBodySource {
 public:
  virtual ~ReplyBodySource() = default;
  // Appends the next piece of the body (about maxBytes, possibly nothing) to
  // out; false once the body has ended and nothing more comes.
  virtual bool more(std::string& out, std::size_t maxBytes) = 0;
};

// A file's bytes from its current offset to its end; owns the descriptor.
class FileBodySource final : public ReplyBodySource {
 public:
  explicit FileBodySource(int fd) : fd_(fd) {}
  ~FileBodySource() override;
  FileBodySource(const FileBodySource&) = delete;
  FileBodySource& operator=(const FileBodySource&) = delete;
  bool more(std::string& out, std::size_t maxBytes) override;

 private:
  int fd_;
};

// The deadline rule: floor plus the reply's bytes at the floor rate.
struct ReplyDeadline {
  long long floorMs = 10000;
  long long bytesPerSecond = 65536;
};

class PlainReply;

// The bytes every reply keeps for its client, and the bound past which the
// reply sender (woken by the reply that passes it) makes room. It knows
// every reply that counts here, wherever it is held (a worker writing it,
// the reply sender), so room is made by all that each address keeps.
class ReplyBytes {
 public:
  std::atomic<std::size_t> held{0};
  std::size_t bound = std::numeric_limits<std::size_t>::max();
  platform::WakeHandle* passed = nullptr;

  // Adds what each client address keeps, in every reply counted here, to
  // its entry in byClient.
  void addByClient(std::unordered_map<std::uint32_t, std::size_t>& byClient);

 private:
  friend class PlainReply;
  std::mutex mutex_;
  PlainReply* first_ = nullptr;  // the replies counted here, linked through their own
};

class PlainReply {
 public:
  friend class ReplyBytes;
  static constexpr std::size_t kSourcePieceBytes = 65536;  // read from a body source at a time
  static constexpr long long kLingerMs = 200;              // after the reply: the client's time to close
  static constexpr std::size_t kLingerDrainBytes = 65536;  // what it may still send meanwhile

  enum class State {
    kSending,  // bytes wait for the client to take them
    kSent,     // all of it is with the kernel
    kFailed,   // the connection failed: nothing more goes out
  };

  // client: the client's IPv4 address (host order), by which the reply
  // sender makes room; total: where it counts what it keeps (none: nowhere).
  PlainReply(int socket, std::int64_t startNanos, const ReplyDeadline& rule, std::uint32_t client = 0,
             ReplyBytes* total = nullptr);
  ~PlainReply();
  PlainReply(const PlainReply&) = delete;
  PlainReply& operator=(const PlainReply&) = delete;

  int socket() const { return socket_; }
  std::uint32_t client() const { return client_; }
  // Adds bytes to the reply; they go out as far as the kernel takes them now.
  // False once the connection has failed, or the reply alone keeps more
  // than the total's bound (it fails then, and keeps nothing).
  bool add(const void* data, std::size_t count);
  // Adds bytes that owner keeps, by reference: while the reply is short
  // they go out as add() sends them; past that the reply keeps owner (each
  // such byte counted as kept) and sends them only when pumped, so a reply
  // written under a lock neither copies them nor waits on the kernel for
  // them there. Nothing added later goes out before them.
  bool addShared(const std::shared_ptr<const void>& owner, const void* data, std::size_t count);
  // As addShared of those bytes and then add of then: bytes another owner
  // keeps and the short run of the reply's own that follows them. When the
  // reply kept those same bytes with that same run last (the same block
  // named again), it keeps them one more time without a piece of their own.
  bool addShared(const std::shared_ptr<const void>& owner, const void* data, std::size_t count, const void* then,
                 std::size_t thenCount);
  // The rest of the body comes from source, after what was added; nothing
  // is added after it. It is read by the next pump, not here: a worker that
  // sets it hands the reply over, and however fast the client reads, the
  // body is sent by the reply sender.
  void setSource(std::unique_ptr<ReplyBodySource> source);
  // Sends what the kernel takes now, reading on from the source; at most
  // about mostBytes in this call (the rest at the next), so one client that
  // takes much does not keep the others waiting.
  State pump(std::size_t mostBytes = std::numeric_limits<std::size_t>::max()) { return send(mostBytes, true); }
  State state() const;
  // What it keeps now of bytes its client has not taken (its buffer); any
  // thread.
  std::size_t keptBytes() const { return counted_.load(std::memory_order_relaxed); }
  // The connection was given up: nothing more goes out, nothing is kept.
  void giveUp() { fail(); }
  // When the client must have taken the whole reply: the start, the floor,
  // and every byte of the reply so far at the floor rate.
  std::int64_t deadlineNanos() const;
  std::size_t bytes() const { return bytes_; }

  // Ends a connection whose client did not take its reply in time: what the
  // kernel still holds for it is dropped and the client is reset, so
  // neither the kernel's buffers nor the client wait on. Closes the socket.
  static void abandon(int socket);

 private:
  // Bytes kept for the client: a short piece on the heap, a large one
  // mapped on its own (its memory goes back to the system with it), or bytes
  // another owner keeps, each time followed by a short run of the reply's
  // own, as many times as they came in a row (a request that names the same
  // element again and again).
  class Piece {
   public:
    explicit Piece(std::string text) : text_(std::move(text)) {}
    Piece(std::shared_ptr<const void> owner, const char* bytes, std::size_t count)
        : owner_(std::move(owner)), shared_(bytes), sharedSize_(count) {}
    // Room for capacity bytes, taken up front.
    static Piece withRoom(std::size_t capacity);
    Piece(Piece&& o) noexcept;
    Piece& operator=(Piece&&) = delete;
    ~Piece();
    std::size_t size() const;
    // The bytes from offset on that lie together: where, and how many.
    std::pair<const char*, std::size_t> stretch(std::size_t offset) const;
    bool shared() const { return shared_ != nullptr; }
    // What it takes of memory, as counted in the total (shared bytes: each
    // time they go out), and what of that is free to append to.
    std::size_t counted() const;
    std::size_t room() const;
    // Appends count bytes; a mapped piece only within its room, a shared one never.
    bool append(const char* p, std::size_t count);
    // A shared piece: the short run that follows its bytes, or one more
    // time its bytes and the run when the run is the one it has (false
    // when not: the run is not this piece's).
    bool follow(const char* p, std::size_t count);
    // A shared piece whose bytes and run are these, the run not empty.
    bool repeats(const std::shared_ptr<const void>& owner, const char* bytes, std::size_t count, const char* run,
                 std::size_t runCount) const {
      return shared_ == bytes && sharedSize_ == count && owner_ == owner && !text_.empty() &&
             std::string_view(text_) == std::string_view(run, runCount);
    }
    // One more time of its bytes and run.
    void repeat() { ++times_; }
    // A shared piece with its run that holds o's shared bytes, o being those
    // bytes once with no run yet.
    bool runsAfter(const Piece& o) const {
      return shared_ && !text_.empty() && o.shared_ == shared_ && o.sharedSize_ == sharedSize_ && o.owner_ == owner_ &&
             o.times_ == 1 && o.text_.empty();
    }

   private:
    Piece() = default;
    std::size_t unit() const { return sharedSize_ + text_.size(); }
    std::string text_;  // a short piece's bytes; a shared piece's run
    char* mapped_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::size_t mappedCapacity_ = 0;
    std::shared_ptr<const void> owner_;
    const char* shared_ = nullptr;
    std::size_t sharedSize_ = 0;
    std::size_t times_ = 1;  // a shared piece's bytes and run, in a row
  };

  // Sends what the kernel takes now, at most about mostBytes; references:
  // bytes added by reference too (else it stops before them).
  State send(std::size_t mostBytes, bool references);
  // A piece in or out of the pieces kept: their sum follows.
  void pushPiece(Piece piece);
  void popPiece();

  // Keeps bytes the kernel did not take, behind those that wait.
  void keep(const char* p, std::size_t count);
  // What it keeps (keptSum_), told to the total.
  void recount();
  // recount, and the reply failed when its total is past the bound; false
  // once it has failed.
  bool withinTheBound();
  // kept more bytes behind those that wait: the kernel is tried again once
  // a small piece's worth has gathered; false once the reply has failed.
  bool triedAgainAfter(std::size_t kept);
  void fail();
  // Nothing more is kept: the buffer goes.
  void letBufferGo();

  int socket_;
  std::uint32_t client_;
  std::int64_t startNanos_;
  ReplyDeadline rule_;
  // Bytes the kernel has not taken yet, in the pieces they were added in (so
  // a reply that grows is never copied again, and a piece the kernel has
  // taken goes at once); none empty, the first from sent_ on.
  std::deque<Piece> waiting_;
  std::size_t sent_ = 0;     // of the first piece
  std::size_t bytes_ = 0;    // the whole reply so far
  std::size_t keptSum_ = 0;  // what the pieces kept count
  std::size_t untried_ = 0;  // bytes added behind waiting ones since the kernel was last tried
  std::unique_ptr<ReplyBodySource> source_;
  bool failed_ = false;
  ReplyBytes* total_;
  std::atomic<std::size_t> counted_{0};  // of the total; written by the reply's owner only
  PlainReply* previous_ = nullptr;       // in the total's list, under its mutex
  PlainReply* next_ = nullptr;
};

}  // namespace web
