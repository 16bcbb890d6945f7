// A doubly linked list threaded through a vector of slots by slot number:
// each slot carries one SlotLinks per list it can be in, and a SlotList
// knows which of them is its own. A slot keeps its number while it is
// listed, so the listener's waiting heads are linked in accept order without
// an allocation per head, and one slot can stand in two lists at once.
#pragma once
#include <cstddef>
#include <vector>

namespace web {

struct SlotLinks {
  int previous = -1, next = -1;
};

template <typename Slot, SlotLinks Slot::*kLinks>
class SlotList {
 public:
  int front() const { return first_; }
  int back() const { return last_; }
  bool empty() const { return first_ < 0; }

  void pushBack(std::vector<Slot>& slots, int slot) {
    SlotLinks& links = at(slots, slot);
    links.previous = last_;
    links.next = -1;
    if (last_ >= 0) {
      at(slots, last_).next = slot;
    } else {
      first_ = slot;
    }
    last_ = slot;
  }

  // Takes a listed slot out; either end moves to its neighbour.
  void remove(std::vector<Slot>& slots, int slot) {
    SlotLinks& links = at(slots, slot);
    if (links.previous >= 0) {
      at(slots, links.previous).next = links.next;
    } else {
      first_ = links.next;
    }
    if (links.next >= 0) {
      at(slots, links.next).previous = links.previous;
    } else {
      last_ = links.previous;
    }
    links.previous = links.next = -1;
  }

  // Forgets every slot (their links are left as they are).
  void clear() { first_ = last_ = -1; }

 private:
  static SlotLinks& at(std::vector<Slot>& slots, int slot) { return slots[static_cast<std::size_t>(slot)].*kLinks; }

  int first_ = -1, last_ = -1;
};

}  // namespace web
