// The input level check of the sound-card source: the peak of the composite
// (before the gain) over a window, times the gain, must lie within 0.99..1.0
// of full scale. Windows double in length after every verdict, from the
// configured length up to one hour; a change of gain starts again at the
// configured length. Leaving the range is reported once and then at every
// further verdict; coming back is reported once.
#pragma once
#include <algorithm>
#include <cstdint>

class InputPeakWindow {
 public:
  static constexpr float kLowestLevel = 0.99f;
  static constexpr float kHighestLevel = 1.0f;
  static constexpr std::uint32_t kLongestWindowSeconds = 3600;
  static constexpr std::uint32_t kFirstWindowFactor = 5;  // until the first gain is seen

  struct Verdict {
    bool complete = false;  // a window closed with this chunk
    bool report = false;    // tell the status object (off, level)
    bool off = false;
    bool logOff = false;  // "Input peak level off: measured {}"
    bool logOk = false;   // "Input peak level OK: measured {}"
    float level = 0.0f;   // gain x window peak
  };

  explicit InputPeakWindow(std::uint32_t windowSamples) : length_(kFirstWindowFactor * windowSamples) {}

  // One chunk of count samples whose largest magnitude is chunkPeak, under
  // gain; windowSamples is the configured first length, rate the input rate.
  Verdict add(float chunkPeak, std::uint32_t count, float gain, std::uint32_t windowSamples, std::uint32_t rate) {
    if (gain != gain_) {
      gain_ = gain;
      count_ = 0;
      peak_ = 0.0f;
      length_ = windowSamples;
    }
    count_ += count;
    peak_ = std::max(peak_, chunkPeak);
    Verdict v;
    if (count_ <= length_) return v;
    v.complete = true;
    v.level = gain * peak_;
    v.off = v.level < kLowestLevel || v.level > kHighestLevel;
    if (v.off) {
      v.logOff = !levelOff_;
      v.report = true;
      levelOff_ = true;
    } else if (levelOff_) {
      v.logOk = true;
      v.report = true;
      levelOff_ = false;
    }
    peak_ = 0.0f;
    count_ = 0;
    length_ = std::min(rate * kLongestWindowSeconds, 2 * length_);
    return v;
  }

  float peak() const { return peak_; }
  std::uint32_t count() const { return count_; }
  std::uint32_t length() const { return length_; }
  float gain() const { return gain_; }

 private:
  float peak_ = 0.0f;
  std::uint32_t count_ = 0;
  std::uint32_t length_;
  bool levelOff_ = false;
  float gain_ = 0.0f;
};
