// Add and remove commands for the destination manager, queued by the settings
// side. The 64-entry ring is backed by an overflow list, so a burst of changes
// larger than the ring waits instead of being lost.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "foundation/setting_fields.h"

namespace Networking {

struct DestinationCommand {
  // The destination row's fields: host (name or address as the operator
  // typed it), port, interfaceName (local interface to send from; empty =
  // any).
#define KOVALINK_COMMAND_FIELD(fieldType, name, ...) destination_row::Carried<fieldType>::type name{};
  KOVALINK_DESTINATION_ROW_FIELDS(KOVALINK_ROW_FIELD_SKIPPED, KOVALINK_COMMAND_FIELD, KOVALINK_ROW_FIELD_SKIPPED)
#undef KOVALINK_COMMAND_FIELD
  std::uint8_t qos = 1;
  std::uint32_t reserved = 0;
  std::int32_t destinationId = -1;  // -1: free entry
  std::int32_t row = -1;            // the settings row it stands for (0-based), -1: none
  std::uint8_t remove = 0;          // 1: remove the destination with this ID
};

class DestinationCommandQueue {
 public:
  static constexpr int kEntries = 64;

  enum class Next { kNothing, kAdd, kRemove };

  // Queues a command. False when the ring was full and the command waits in the
  // overflow list (it is still carried out, in order).
  bool put(const DestinationCommand& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (overflow_.empty() && queued_ < kEntries) {
      entries_[writeIndex_] = command;
      writeIndex_ = (writeIndex_ + 1) % kEntries;
      ++queued_;
      return true;
    }
    overflow_.push_back(command);
    return false;
  }

  // Takes the oldest command (one per queued command). An add that a later
  // queued remove of the same ID cancels is dropped together with that remove:
  // neither is carried out.
  Next take(DestinationCommand& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_ == 0) return Next::kNothing;
    DestinationCommand command = std::move(entries_[readIndex_]);
    entries_[readIndex_].destinationId = -1;
    readIndex_ = (readIndex_ + 1) % kEntries;
    --queued_;
    while (queued_ < kEntries && !overflow_.empty()) {
      entries_[writeIndex_] = std::move(overflow_.front());
      overflow_.pop_front();
      writeIndex_ = (writeIndex_ + 1) % kEntries;
      ++queued_;
    }
    if (command.destinationId < 0) return Next::kNothing;
    if (command.remove) {
      out = std::move(command);
      return Next::kRemove;
    }
    for (int i = 0; i < queued_; ++i) {
      DestinationCommand& later = entries_[(readIndex_ + i) % kEntries];
      if (later.remove && later.destinationId == command.destinationId) {
        later.destinationId = -1;
        return Next::kNothing;
      }
    }
    for (DestinationCommand& later : overflow_) {
      if (later.remove && later.destinationId == command.destinationId) {
        later.destinationId = -1;
        return Next::kNothing;
      }
    }
    out = std::move(command);
    return Next::kAdd;
  }

  int queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_ + static_cast<int>(overflow_.size());
  }

 private:
  mutable std::mutex mutex_;
  DestinationCommand entries_[kEntries];
  int readIndex_ = 0;
  int writeIndex_ = 0;
  int queued_ = 0;  // ring entries, cancelled ones included
  std::deque<DestinationCommand> overflow_;
};

}  // namespace Networking
