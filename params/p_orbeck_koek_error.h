// The message list of the settings page: the operator's message board as the
// browser shows it. Up to 64 messages with repeat counts; the operator
// dismisses them from the browser. Each view slot gets its own reply buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/user_message_list.h"
#include "params/param.h"

class POrbeckKoekError : public Param, public MessageBoardTarget {
 public:
  static constexpr int kSlots = 64;
  static constexpr int kTextChars = 256;
  static constexpr int kReplyBytes = 18432;
  static constexpr int kDismissAll = -1;

  POrbeckKoekError(ParamOwner* owner, char* viewTextArea, int id);

  // A repeat of a stored text (first 256 characters, shown or dismissed)
  // raises that slot's count; otherwise the first free slot takes it. With
  // all 64 shown a new text is dropped. An empty text is ignored.
  void addMessage(const char* text, int key) override;
  // The first slot holding searchKey (shown or dismissed) takes the text
  // and key with count 1; without one the message is added.
  void replaceMessage(int searchKey, const char* text, int key) override;
  // The slots holding searchKey are hidden as a dismissal hides them (a later
  // post under the key takes the slot again).
  void removeMessage(int searchKey) override;
  // The reply body for one view slot: per slot index, count, and for a
  // shown message the even length and the text, all 16-bit big-endian.
  // Null for a view outside 0..30. Valid until the next call for the view.
  const std::uint8_t* serializeMessages(int view, int* outLength);
  // Hides one message (0..63) or all (-1); texts and keys stay.
  void dismissMessage(int index);

  // Posts and the web take the same lock.
  bool takeChanged(int view) override;

  // Read access for tests and diagnostics (under the lock).
  int countAt(int slot) const;
  int keyAt(int slot) const;
  // Copies the slot's count and text (at most kTextChars characters, ended
  // by a zero) under the lock; 0 and "" for a slot outside 0..63.
  int copyMessage(int slot, char (&text)[kTextChars + 1]) const;

 private:
  int addLocked(const char* text, int key);
  void storeLocked(int slot, const char* text, int key);

  mutable std::mutex mutex_;
  std::int32_t keys_[kSlots] = {};
  char texts_[kSlots][kTextChars] = {};
  std::int32_t counts_[kSlots] = {};
  std::unique_ptr<std::uint8_t[]> viewBuffers_;  // 31 x kReplyBytes
};
