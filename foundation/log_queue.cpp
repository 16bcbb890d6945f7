#include "foundation/log_queue.h"

namespace AsyncLog {

LogQueue::LogQueue() : cells_(new Cell[kCapacity]) {
  for (std::size_t i = 0; i < kCapacity; ++i) {
    cells_[i].sequence.store(i, std::memory_order_relaxed);
    cells_[i].droppedBefore = 0;
  }
}

bool LogQueue::push(const LogRecord& record, std::uint32_t droppedBefore) noexcept {
  std::size_t pos = enqueuePos_.load(std::memory_order_relaxed);
  Cell* cell;
  for (;;) {
    cell = &cells_[pos & kMask];
    std::size_t seq = cell->sequence.load(std::memory_order_acquire);
    auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
    if (diff == 0) {
      if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (diff < 0) {
      return false;
    } else {
      pos = enqueuePos_.load(std::memory_order_relaxed);
    }
  }
  cell->record = record;
  cell->droppedBefore = droppedBefore;
  cell->sequence.store(pos + 1, std::memory_order_release);
  return true;
}

bool LogQueue::pop(LogRecord& record, std::uint32_t& droppedBefore) noexcept {
  std::size_t pos = dequeuePos_.load(std::memory_order_relaxed);
  Cell* cell;
  for (;;) {
    cell = &cells_[pos & kMask];
    std::size_t seq = cell->sequence.load(std::memory_order_acquire);
    auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1);
    if (diff == 0) {
      if (dequeuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (diff < 0) {
      return false;
    } else {
      pos = dequeuePos_.load(std::memory_order_relaxed);
    }
  }
  record = cell->record;
  droppedBefore = cell->droppedBefore;
  cell->sequence.store(pos + kMask + 1, std::memory_order_release);
  return true;
}

bool LogQueue::empty() const noexcept {
  std::size_t pos = dequeuePos_.load(std::memory_order_acquire);
  const Cell& cell = cells_[pos & kMask];
  return cell.sequence.load(std::memory_order_acquire) != pos + 1;
}

}  // namespace AsyncLog
