// Bounded multi-producer queue of log records with all storage allocated up
// front: a push never allocates and never waits; it fails when the queue is full.
// Each cell also carries how many records were dropped just before it got in.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/log_record.h"

namespace AsyncLog {

class LogQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  LogQueue();
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Any thread. False when full.
  bool push(const LogRecord& record, std::uint32_t droppedBefore) noexcept;
  // The consumer. False when empty (or when the next record is still being written).
  bool pop(LogRecord& record, std::uint32_t& droppedBefore) noexcept;
  bool empty() const noexcept;

 private:
  struct alignas(64) Cell {
    std::atomic<std::size_t> sequence;
    std::uint32_t droppedBefore;
    LogRecord record;
  };
  static constexpr std::size_t kMask = kCapacity - 1;
  static_assert((kCapacity & kMask) == 0, "capacity must be a power of two");

  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<std::size_t> enqueuePos_{0};
  alignas(64) std::atomic<std::size_t> dequeuePos_{0};
};

}  // namespace AsyncLog
