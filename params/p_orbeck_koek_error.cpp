#include "params/p_orbeck_koek_error.h"

#include <cstring>

POrbeckKoekError::POrbeckKoekError(ParamOwner* owner, char* viewTextArea, int id)
    : Param(owner, viewTextArea, id, ParamType::MessageList, ParamLabelList()),
      viewBuffers_(new std::uint8_t[static_cast<size_t>(kViewSlotCount) * kReplyBytes]()) {}

void POrbeckKoekError::storeLocked(int slot, const char* text, int key) {
  counts_[slot] = 1;
  std::strncpy(texts_[slot], text, kTextChars);  // zero-filled after a shorter text
  keys_[slot] = key;
  markChanged(kAllViewSlots);
}

int POrbeckKoekError::addLocked(const char* text, int key) {
  for (int i = 0; i < kSlots; ++i) {
    if (std::strncmp(texts_[i], text, kTextChars) == 0) {
      ++counts_[i];
      markChanged(kAllViewSlots);
      return i;
    }
  }
  for (int i = 0; i < kSlots; ++i) {
    if (counts_[i] == 0) {
      storeLocked(i, text, key);
      return i;
    }
  }
  return -1;
}

void POrbeckKoekError::addMessage(const char* text, int key) {
  if (text == nullptr || text[0] == '\0') return;
  std::lock_guard<std::mutex> lock(mutex_);
  addLocked(text, key);
}

void POrbeckKoekError::replaceMessage(int searchKey, const char* text, int key) {
  if (text == nullptr || text[0] == '\0') return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i) {
    if (keys_[i] == searchKey) {
      storeLocked(i, text, key);
      return;
    }
  }
  addLocked(text, key);
}

void POrbeckKoekError::removeMessage(int searchKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool any = false;
  for (int i = 0; i < kSlots; ++i) {
    if (keys_[i] != searchKey || counts_[i] == 0) continue;
    counts_[i] = 0;
    any = true;
  }
  if (any) markChanged(kAllViewSlots);
}

const std::uint8_t* POrbeckKoekError::serializeMessages(int view, int* outLength) {
  if (!isViewSlot(view)) {
    if (outLength != nullptr) *outLength = 0;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint8_t* out = viewBuffers_.get() + static_cast<size_t>(view) * kReplyBytes;
  int n = 0;
  const auto put16 = [&](unsigned value) {
    out[n++] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    out[n++] = static_cast<std::uint8_t>(value & 0xFF);
  };
  for (int i = 0; i < kSlots; ++i) {
    put16(static_cast<unsigned>(i));
    put16(static_cast<unsigned>(counts_[i]) & 0xFFFF);
    if (counts_[i] >= 1) {
      size_t length = strnlen(texts_[i], kTextChars);
      if (length % 2 == 1) ++length;  // the terminator pads an odd text
      put16(static_cast<unsigned>(length));
      std::memcpy(out + n, texts_[i], length);
      n += static_cast<int>(length);
    }
  }
  if (outLength != nullptr) *outLength = n;
  return out;
}

void POrbeckKoekError::dismissMessage(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index == kDismissAll) {
    bool any = false;
    for (std::int32_t& count : counts_) {
      if (count != 0) {
        count = 0;
        any = true;
      }
    }
    if (any) markChanged(kAllViewSlots);
  } else if (index >= 0 && index < kSlots && counts_[index] != 0) {
    counts_[index] = 0;
    markChanged(kAllViewSlots);
  }
}

bool POrbeckKoekError::takeChanged(int view) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Param::takeChanged(view);
}

int POrbeckKoekError::countAt(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot >= 0 && slot < kSlots ? counts_[slot] : 0;
}

int POrbeckKoekError::keyAt(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot >= 0 && slot < kSlots ? keys_[slot] : 0;
}

int POrbeckKoekError::copyMessage(int slot, char (&text)[kTextChars + 1]) const {
  text[0] = '\0';
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot < 0 || slot >= kSlots) return 0;
  std::memcpy(text, texts_[slot], kTextChars);
  text[kTextChars] = '\0';
  return counts_[slot];
}
