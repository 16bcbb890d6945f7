// An audio tap: the sound-card source hands every block of raw input and every
// processed chunk to the hooks the instance configuration holds (the web
// interface's sample histories). Called on PortAudio's callback thread: an
// implementation neither blocks nor allocates.
#pragma once
#include <cstdint>

class SampleHook {
 public:
  virtual ~SampleHook() = default;
  // count samples (frames of the input's channel count for the raw hook).
  virtual void process(const float* samples, std::uint32_t count) = 0;
};
