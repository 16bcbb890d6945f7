// The operator's message board. Until the web interface's message-list element
// is attached, messages collect in a ring of the newest 16; attach() replays
// them oldest first and from then on every message goes straight to the element.
// Posting does not log, and logging does not post.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/text.h"
#include "platform/clock.h"
#include "platform/format.h"

// What the board forwards to once attached. The web interface's message-list
// element (params/) implements it; foundation knows nothing else of it.
// Calls arrive on the posting thread, one at a time (the board serialises
// posts); an implementation must not post to the board from inside them.
class MessageBoardTarget {
 public:
  virtual ~MessageBoardTarget() = default;
  // Adds a message (a repeat of a shown text only raises its count).
  virtual void addMessage(const char* text, int key) = 0;
  // Puts the message in the place of the one holding searchKey, else adds it.
  virtual void replaceMessage(int searchKey, const char* text, int key) = 0;
  // The entry holding searchKey goes from the board (a condition that ended).
  virtual void removeMessage(int searchKey) = 0;
};

// How serious a board message is, from 0 (least) to 3: a scale of its own,
// apart from the log's levels.
enum class BoardLevel : std::int32_t { kNotice = 0, kWarning = 1, kError = 2, kFailure = 3 };

constexpr int kMessageTextBytes = 1024;
constexpr int kMessageTextChars = 1022;  // then the line end and the terminator
constexpr int kEmptyMessageLevel = 4;    // marks an empty ring slot; never posted

struct UserMessage {
  std::int32_t level = 3;  // 0 notice .. 3 failure
  std::int32_t key = 0;    // 0 = none; otherwise a replaceable status line
  char text[kMessageTextBytes] = {};
};

// Writes the local time prefix "YYYY/MM/DD hh:mm:ss " for a UTC second count;
// returns its length (20 for a four-digit year). out holds at least 64 bytes.
std::size_t formatTimestampPrefix(char* out, std::int64_t utcSeconds) noexcept;

// Time-stamped formatting into a 1024-byte buffer: the prefix, then the
// message; a line end at min(n, 1022) and the terminator after it. Returns
// n, the untruncated length of prefix and message. Floats print as doubles.
template <class... A>
int formatTimestampedAt(std::int64_t wallTicks, char* buffer, const char* format, const A&... args) noexcept {
  std::size_t p = formatTimestampPrefix(buffer, wallTicks / platform::kTicksPerSecond);
  std::size_t m =
      platform::formatToN(buffer + p, kMessageTextBytes - p, format ? format : "", text::formatArg(args)...);
  std::size_t n = p + m;
  std::size_t cut = n < static_cast<std::size_t>(kMessageTextChars) ? n : kMessageTextChars;
  buffer[cut] = '\n';
  buffer[cut + 1] = '\0';
  return static_cast<int>(n);
}

template <class... A>
int formatTimestamped(char* buffer, const char* format, const A&... args) noexcept {
  return formatTimestampedAt(platform::wallTicks(), buffer, format, args...);
}

// A record from a time-stamped buffer: a text that fitted is stored without
// the line end, a longer one keeps 1022 characters and the line end.
UserMessage makeUserMessage(BoardLevel level, int key, const char* buffer, int n) noexcept;

class UserMessageList {
 public:
  static constexpr int kRingSize = 16;

  UserMessageList() noexcept;
  UserMessageList(const UserMessageList&) = delete;
  UserMessageList& operator=(const UserMessageList&) = delete;

  void push(const UserMessage& message);
  void replaceByKey(int searchKey, const UserMessage& message);
  // The entry holding searchKey (not 0) goes; nothing happens without one.
  void removeByKey(int searchKey);

  template <class... A>
  void add(BoardLevel level, const char* format, const A&... args) {
    char buffer[kMessageTextBytes];
    int n = formatTimestamped(buffer, format, args...);
    push(makeUserMessage(level, 0, buffer, n));
  }
  template <class... A>
  void add(BoardLevel level, int key, const char* format, const A&... args) {
    char buffer[kMessageTextBytes];
    int n = formatTimestamped(buffer, format, args...);
    push(makeUserMessage(level, key, buffer, n));
  }
  template <class... A>
  void addReplacing(int oldKey, BoardLevel level, int key, const char* format, const A&... args) {
    char buffer[kMessageTextBytes];
    int n = formatTimestamped(buffer, format, args...);
    replaceByKey(oldKey, makeUserMessage(level, key, buffer, n));
  }
  // A fixed text (doubled braces come out single), key 0.
  void postUserMessage(BoardLevel level, const char* text);

  // Replays the collected messages oldest first into target, then forwards
  // every later message to it. Called once; a null target is ignored.
  void attach(MessageBoardTarget* target);

  bool forwarding() const noexcept { return forwarding_.load(std::memory_order_acquire); }
  // The ring as it is now (only meaningful before attach), slot by slot.
  UserMessage slot(int index) const;
  int writeIndex() const noexcept { return writeIndex_.load(std::memory_order_acquire); }

 private:
  void pushLocked(const UserMessage& message);

  // Posts come from many threads (audio, network, GPS, web); one short lock
  // keeps them in separate slots and orders them against the replay.
  mutable std::mutex mutex_;
  UserMessage ring_[kRingSize];
  std::atomic<std::int32_t> writeIndex_{0};
  std::atomic<bool> forwarding_{false};
  MessageBoardTarget* messageList_ = nullptr;
};
