// The buffers a request worker serves its connection with, which the routes
// it runs write into: the receive buffer holding the request's text, the
// reply's output, the values of an update request's records and the
// "/objects.js" script area. One set per worker, used only on that worker's
// thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/aligned.h"
#include "web/server/output_channel.h"

namespace web {

struct WorkerBuffers {
  static constexpr std::size_t kReceiveBufferBytes = 32896;
  static constexpr int kUpdateValueCount = 2048;
  static constexpr std::size_t kScriptBufferBytes = 65664;

  WorkerBuffers()
      : receiveBuffer(platform::makeAlignedArray<char>(kReceiveBufferBytes)),
        updateValues(platform::makeAlignedArray<std::int32_t>(kUpdateValueCount)),
        scriptBuffer(platform::makeAlignedArray<char>(kScriptBufferBytes)) {}

  // Every buffer could be had.
  bool valid() const { return receiveBuffer && output.valid() && updateValues && scriptBuffer; }

  platform::AlignedArray<char> receiveBuffer;
  WorkerOutput output;
  platform::AlignedArray<std::int32_t> updateValues;
  // An update request's records as read once from its text (kept between
  // requests, so a long one allocates only the first time).
  std::vector<std::int32_t> updateRecords;
  platform::AlignedArray<char> scriptBuffer;
};

}  // namespace web
