#include "foundation/user_message_list.h"

#include <cstring>

std::size_t formatTimestampPrefix(char* out, std::int64_t utcSeconds) noexcept {
  std::tm local = platform::localCalendar(static_cast<std::time_t>(utcSeconds));
  std::size_t p = platform::formatToN(out, 63, "{:d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900,
                                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (p > 63) p = 63;
  out[p] = '\0';
  return p;
}

UserMessage makeUserMessage(BoardLevel level, int key, const char* buffer, int n) noexcept {
  UserMessage message;
  message.level = static_cast<std::int32_t>(level);
  message.key = key;
  std::size_t limit = n < kMessageTextBytes - 1 ? static_cast<std::size_t>(n < 0 ? 0 : n) : kMessageTextBytes - 1;
  std::size_t length = strnlen(buffer, limit);
  std::memcpy(message.text, buffer, length);
  return message;
}

UserMessageList::UserMessageList() noexcept {
  for (UserMessage& slot : ring_) slot.level = kEmptyMessageLevel;
  writeIndex_.exchange(0);
}

void UserMessageList::pushLocked(const UserMessage& message) {
  if (forwarding_.load(std::memory_order_acquire)) {
    messageList_->addMessage(message.text, message.key);
    return;
  }
  int index = writeIndex_.load(std::memory_order_relaxed);
  ring_[index] = message;
  writeIndex_.exchange((index + 1) % kRingSize);
}

void UserMessageList::push(const UserMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  pushLocked(message);
}

void UserMessageList::replaceByKey(int searchKey, const UserMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (forwarding_.load(std::memory_order_acquire)) {
    messageList_->replaceMessage(searchKey, message.text, message.key);
    return;
  }
  int index = writeIndex_.load(std::memory_order_relaxed);
  for (int i = 0; i < kRingSize; ++i) {
    UserMessage& slot = ring_[(index - i + kRingSize) % kRingSize];
    if (slot.level == kEmptyMessageLevel) continue;
    if (slot.key == searchKey) {
      slot = message;
      return;
    }
  }
  pushLocked(message);
}

void UserMessageList::removeByKey(int searchKey) {
  if (searchKey == 0) return;  // key 0 marks no entry
  std::lock_guard<std::mutex> lock(mutex_);
  if (forwarding_.load(std::memory_order_acquire)) {
    messageList_->removeMessage(searchKey);
    return;
  }
  for (UserMessage& slot : ring_) {
    if (slot.level != kEmptyMessageLevel && slot.key == searchKey) slot = UserMessage{kEmptyMessageLevel, 0, {}};
  }
}

void UserMessageList::postUserMessage(BoardLevel level, const char* text) {
  char buffer[kMessageTextBytes];
  int n = formatTimestamped(buffer, text);
  push(makeUserMessage(level, 0, buffer, n));
}

void UserMessageList::attach(MessageBoardTarget* target) {
  if (!target) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (forwarding_.load(std::memory_order_acquire)) return;
  messageList_ = target;
  int index = writeIndex_.load(std::memory_order_relaxed);
  for (int i = 0; i < kRingSize; ++i) {
    const UserMessage& slot = ring_[(index + i) % kRingSize];
    if (slot.level == kEmptyMessageLevel) continue;
    target->addMessage(slot.text, slot.key);
  }
  forwarding_.exchange(true);
}

UserMessage UserMessageList::slot(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_[((index % kRingSize) + kRingSize) % kRingSize];
}
