// RDS recovery: the RDS data stream is not coded as a waveform; its bits are
// taken from the demodulated RDS signal (two phase trackers on the 1187.5 Hz
// bit clock, a sine template, one matched-filter decision per half bit) and
// sent in every data packet, together with the template phase for the next
// block. The power estimate also drives the RDS level meter.
#pragma once
#include <cstddef>
#include <cstdint>

namespace AsyncLog {
class Logger;
}

namespace codec {

constexpr float kRdsBitRate = 1187.5f;
constexpr std::size_t kRdsSineTableSize = 4096;  // plus one closing entry
constexpr std::size_t kRdsRingSize = 64;
constexpr std::size_t kRdsDecisions = 4096;
constexpr int kRdsMaxBitsPerField = 63;  // the count field has six bits
constexpr int kRdsSilentShifts = 6;      // shifted blocks that are not reported
// A signal without RDS can keep the pair offset shifted for good; one warning
// per 941 shifted blocks (about 10 s) keeps that from flooding the log.
constexpr int kRdsShiftReportInterval = 941;

// True for the shifted blocks whose warning is logged, given the shift count
// before this block: the 7th shifted block, then every 941st after it.
constexpr bool rdsShiftReported(int countBefore) {
  return countBefore >= kRdsSilentShifts && (countBefore - kRdsSilentShifts) % kRdsShiftReportInterval == 0;
}
constexpr float kRdsLevelFullScale = 0.09f;

class RdsExtractor {
 public:
  // logger may be null (no warnings then).
  explicit RdsExtractor(AsyncLog::Logger* logger);

  // Bit-clock advance per input frame: 1187.5 / sample rate, set every block.
  void setIncrement(float increment) { increment_ = increment; }
  void setSampleRate(float rate) { increment_ = bitRate_ / rate; }

  // Reads n RDS values (rds[i * stride]) and writes the RDS field at out:
  // flags and count, the 16-bit phase code, then the bits. Returns its length
  // in bytes, 3 + ceil(N / 8). At most 63 bits are sent per field.
  int extractRdsBits(const float* rds, std::size_t stride, std::uint32_t n, std::uint8_t* out);

  // The same for any frame record with a float member `rds`.
  template <class Frame>
  int extractRdsBits(const Frame* frames, std::uint32_t n, std::uint8_t* out) {
    return extractRdsBits(&frames->rds, sizeof(Frame) / sizeof(float), n, out);
  }

  float power() const { return power_; }
  // 2 sqrt(2 P): the raw RDS level that goes to the instance configuration.
  float level() const;
  int pairOffset() const { return pairOffset_; }

 private:
  struct Tracker {
    float phase = 0.0f;
    bool wrapped = false;
    float accumulatedI = 0.0f;
    float accumulatedQ = 0.0f;
    float ringI[kRdsRingSize] = {};
    float ringQ[kRdsRingSize] = {};
    int position = 0;
    float sumI = 0.0f;
    float sumQ = 0.0f;

    void advance(float increment, float x);
  };

  float templatePhase() const;
  void appendBit(std::uint8_t* out, int bit);

  AsyncLog::Logger* logger_;
  float bitRate_ = kRdsBitRate;
  int byteIndex_ = 0;
  int bitPosition_ = 0;
  float power_ = 0.0f;
  float sine_[kRdsSineTableSize + 1];
  Tracker bitClock_;
  Tracker doubleRate_;
  float increment_ = 0.0f;
  float previousTemplate_ = 0.0f;
  std::uint8_t decisions_[kRdsDecisions] = {};
  int decisionCount_ = 0;
  int pairOffset_ = 0;
  int shiftCount_ = 0;
  float integral_ = 0.0f;
};

// min(v / 0.09, 1): the RDS level meter shown and sent in reset states.
float rdsLevelMeter(float level);

}  // namespace codec
