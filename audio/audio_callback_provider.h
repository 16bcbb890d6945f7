// What every consumer of sound-card buffers shares: the time of the last
// buffer (read by the stream's watchdog on another thread), the restart and
// xrun markers of the buffer in hand, the started flag and the stream format.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/stream_constants.h"
#include "platform/clock.h"

class AudioCallbackProvider {
 public:
  static constexpr int kChannels = 1;

  using StreamCallback = std::function<void(const float* input, float* output, unsigned frames)>;

  explicit AudioCallbackProvider(const platform::Clock& clock) : clock_(clock) {
    lastCallbackTime.store(clock.steadyNanos());
  }
  virtual ~AudioCallbackProvider() = default;
  AudioCallbackProvider(const AudioCallbackProvider&) = delete;
  AudioCallbackProvider& operator=(const AudioCallbackProvider&) = delete;

  virtual void start() { started.store(true); }
  virtual void stop() { started.store(false); }

  // The first step of every audio callback: stamps the time, hands the buffer
  // to the installed callable, clears both markers.
  void deliver(const float* input, float* output, unsigned frames) {
    lastCallbackTime.store(clock_.steadyNanos());
    if (streamCallback) streamCallback(input, output, frames);
    xrunMarker = false;
    restartMarker = false;
  }

  const platform::Clock& clock() const { return clock_; }

  std::atomic<std::int64_t> lastCallbackTime{0};  // steady nanoseconds
  std::atomic<bool> restartMarker{false};         // set before a (re)start, cleared after its first buffer
  std::atomic<bool> xrunMarker{false};            // the buffer in hand came with an over- or underflow
  std::atomic<bool> started{false};               // set by start, cleared by stop
  int channels = kChannels;
  int sampleRate = stream::kInputRateHz;
  StreamCallback streamCallback;  // none in this program: the source overrides the callback

 private:
  const platform::Clock& clock_;
};
