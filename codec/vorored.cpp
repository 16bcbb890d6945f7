#include "codec/vorored.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "codec/quantizer_setup.h"
#include "codec/reset_state.h"
#include "codec/third_block_predictor.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "foundation/stream_constants.h"
#include "platform/aligned.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace codec {
namespace {

using platform::kNanosPerSecond;
using stream::kQuadOffset;
using stream::kRightOffset;
constexpr float kInputLimit = 1e6f;

// The numbers that differ between the two precisions.
template <class T>
struct CodingConstants;

template <>
struct CodingConstants<double> {
  static constexpr double kNewWeight = 0.1;
  static constexpr double kOldWeight = 0.9;
  static constexpr double kThirdDivisor = 1.414199948310852;  // 1.4142 as a float
  static constexpr double kThirdFloor = 0.02;
  static float accumulate(float s, double y) { return static_cast<float>(static_cast<double>(s) + y * y); }
};

template <>
struct CodingConstants<float> {
  static constexpr float kNewWeight = 0.03f;
  static constexpr float kOldWeight = 0.97f;
  static constexpr float kThirdDivisor = 1.4142f;
  static constexpr float kThirdFloor = 0.02f;
  static float accumulate(float s, float y) { return s + y * y; }
};

// Non-finite samples become 0 (returns how many there were). Finite samples
// are held within +-kInputLimit: far beyond any programme level, but without
// it a huge input would drive rR of the single-precision codec past the float
// range, and no decoder could follow. Decoders never see the input, so the
// limit changes nothing they compute.
std::uint32_t sanitise(float* x, std::uint32_t n) {
  std::uint32_t bad = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) {
      x[i] = 0.0f;
      ++bad;
    } else {
      x[i] = std::clamp(x[i], -kInputLimit, kInputLimit);
    }
  }
  return bad;
}

}  // namespace

template <class T, int N>
std::shared_ptr<Vorored<T, N>> Vorored<T, N>::create(KovalinkInstanceConfig* config, ChannelCoding coding) {
  std::shared_ptr<Vorored> encoder;
  if (config && config->instanceTuning.inputSampleRate.load() < kMinInputRateHz) {
    const std::int32_t rate = config->instanceTuning.inputSampleRate.load();
    reportBoardAndLog(*config, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical,
                      "Could not create the Vorored encoder: input sample rate {} Hz is below {} Hz", rate,
                      kMinInputRateHz);
    return encoder;
  }
  const char* reason = "encoder could not be built";
  try {
    encoder.reset(new Vorored(config, coding));
    if (!encoder->quantizersValid()) reason = "out of memory for the quantiser tables";
    if (encoder->coding_ == ChannelCoding::kParallel && !encoder->worker_.joinable())
      reason = "worker thread could not be started";
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const std::exception&) {
    reason = "worker thread could not be started";
  }
  if (encoder && encoder->valid()) return encoder;
  encoder.reset();
  if (config) {
    reportBoardAndLog(*config, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical,
                      "Could not create the Vorored encoder: {}", reason);
  }
  return encoder;
}

template <class T, int N>
Vorored<T, N>::Vorored(KovalinkInstanceConfig* config, ChannelCoding coding)
    : Codec<T, N>(config), coding_(coding) {
  state_.initialise();
  std::memset(channelOneSamples_, 0, sizeof(channelOneSamples_));
  std::memset(channelCodes_, 0, sizeof(channelCodes_));
  std::memset(stepWidths_, 0, sizeof(stepWidths_));
  if (!this->quantizersValid() || coding_ == ChannelCoding::kSerial) return;
  const int priority = config ? config->instanceSettings.encodePriority.load() : platform::kPriorityHighest;
  const std::uint64_t affinity = config ? config->affinityMask : 0;
  worker_ = platform::startThread("Vorored worker", priority, affinity, [this] { runWorker(); });
}

template <class T, int N>
Vorored<T, N>::~Vorored() {
  running_.exchange(false);
  request_.interrupt();
  done_.interrupt();
  if (worker_.joinable()) worker_.join();
}

template <class T, int N>
void Vorored<T, N>::runWorker() {
  AsyncLog::Logger* log = this->config ? &this->config->logger() : nullptr;
  if (log) log->log(AsyncLog::kLevelTrace, "Starting encoder worker thread");
  while (running_.load()) {
    request_.wait();
    if (!running_.load()) return;
    codeChannelOne();
    done_.release(1);
  }
  if (log) log->log(AsyncLog::kLevelTrace, "Vorored worker thread stopped");
}

template <class T, int N>
void Vorored<T, N>::codeChannelOne() {
  const std::uint32_t n = std::min(channelOneCount_, kMaxBlockSamples);
  filterInput(this->inputFilters[1], channelOneSamples_, n);
  float energy = 0.0f;
  codeChannel(1, channelOneSamples_, n, channelCodes_[1], stepWidths_[1], energy);
  channelOneEnergy_ = energy;
}

template <class T, int N>
void Vorored<T, N>::codeChannel(int ch, const float* x, std::uint32_t n, std::int32_t* codes, T* widths,
                                float& energy) {
  using K = CodingConstants<T>;
  constexpr std::uint32_t kRing = PredictorShape<T>::kChannelHistory;
  ChannelPredictor<T>& predictor = this->predictors[ch];
  PredictorHistory<T>& history = state_.histories[ch];
  BlockRecord<T>& record = state_.blocks[ch];
  const Quantizer<T, 1>& quantizer = *this->quantizers[ch];
  const QuantizerLevel<T>& level = quantizer.levels[std::clamp(record.level, 0, kQuantizerLevels - 1)];
  const T minStep = quantizer.minStep;
  const T qS = record.qS;
  T rR = record.rR;
  T* tap = tap_ ? tap_->samples[ch] : nullptr;
  float s = 0.0f;
  for (std::uint32_t i = 0; i < n; ++i) {
    updatePredictor(predictor, history);
    const T p = predict(predictor, history);
    T step = std::sqrt(rR) * qS;
    if (!(step > minStep)) step = minStep;
    const std::int32_t code = quantizeCode(level, roundScaledResidual((static_cast<T>(x[i]) - p) / step));
    widths[i] = stepWidth(level, code, step);
    const T r = codeValue(level, code) * step;
    const T y = p + r;
    codes[i] = code;
    rR = (K::kNewWeight * r) * r + rR * K::kOldWeight;
    history.append(y, kRing);
    s = K::accumulate(s, y);
    if (tap) tap[i] = y;
  }
  record.rR = rR;
  energy = s;
}

template <class T, int N>
void Vorored<T, N>::codeThirdBlock(const float* quad, std::int32_t* codes, std::uint32_t n, std::int32_t& allZero) {
  using K = CodingConstants<T>;
  constexpr std::uint32_t kRing = PredictorShape<T>::kThirdHistory;
  ThirdBlockPredictor<T>& predictor = this->thirdPredictor;
  PredictorHistory<T>& history = state_.histories[kThirdBlock];
  BlockRecord<T>& record = state_.blocks[kThirdBlock];
  const QuantizerLevel<T>& level = this->thirdQuantizer.levels[std::clamp(record.level, 0, kQuantizerLevels - 1)];
  const T* w0 = stepWidths_[0];
  const T* w1 = stepWidths_[1];
  T rR = record.rR;
  T* tap = tap_ ? tap_->samples[kThirdBlock] : nullptr;
  allZero = 1;
  for (std::uint32_t j = 0; j < n; ++j) {
    updateThirdPredictor(predictor, history);
    const T p = predict(predictor, history);
    T step = std::max(w0[j], w1[j]) / K::kThirdDivisor;
    if (!(step > K::kThirdFloor)) step = K::kThirdFloor;
    const float q = std::isfinite(quad[j]) ? std::clamp(quad[j], -kInputLimit, kInputLimit) : 0.0f;
    const std::int32_t code = quantizeCode(level, roundScaledResidual((static_cast<T>(q) - p) / step));
    const T r = codeValue(level, code) * step;
    const T y = p + r;
    rR = (K::kNewWeight * r) * r + rR * K::kOldWeight;
    if (code != 0) allZero = 0;
    codes[j] = code;
    history.append(y, kRing);
    if (tap) tap[j] = y;
  }
  record.rR = rR;
}

template <class T, int N>
std::int32_t Vorored<T, N>::encodeBlock(float* samples, std::int32_t* codes, std::uint32_t n, float* energy,
                                        std::int32_t* count) {
  n = std::min(n, kMaxBlockSamples);
  float* left = samples;
  const float* right = samples + kRightOffset;
  const float* quad = samples + kQuadOffset;

  std::memcpy(channelOneSamples_, right, n * sizeof(float));
  nonFinite_[1].fetch_add(sanitise(channelOneSamples_, n), std::memory_order_relaxed);
  channelOneCount_ = n;
  const bool parallel = coding_ == ChannelCoding::kParallel;
  if (parallel) request_.release(1);

  nonFinite_[0].fetch_add(sanitise(left, n), std::memory_order_relaxed);
  filterInput(this->inputFilters[0], left, n);
  float energy0 = 0.0f;
  codeChannel(0, left, n, channelCodes_[0], stepWidths_[0], energy0);

  if (parallel) {
    done_.wait();
    if (!running_.load()) return 1;
  } else {
    codeChannelOne();
  }

  std::memcpy(codes, channelCodes_[0], n * sizeof(std::int32_t));
  std::memcpy(codes + kRightOffset, channelCodes_[1], n * sizeof(std::int32_t));
  std::int32_t allZero = 1;
  codeThirdBlock(quad, codes + kQuadOffset, n, allZero);
  reportNonFinite();
  *energy = energy0 + channelOneEnergy_;
  *count = static_cast<std::int32_t>(2 * n);
  return allZero;
}

template <class T, int N>
void Vorored<T, N>::reportNonFinite() {
  const std::uint64_t total = nonFiniteSamples();
  if (total == nonFiniteReported_ || !this->config) return;
  const std::int64_t now = platform::steadyNanos();
  if (nonFiniteReported_ != 0 &&
      now - nonFiniteReportNanos_ < static_cast<std::int64_t>(kNonFiniteReportSeconds) * kNanosPerSecond)
    return;
  this->config->logger().log(AsyncLog::kLevelWarning, "Non-finite input samples replaced by 0: {} in total", total);
  nonFiniteReported_ = total;
  nonFiniteReportNanos_ = now;
}

template <class T, int N>
void Vorored<T, N>::resetState(std::uint8_t* records) {
  using Shape = PredictorShape<T>;
  constexpr std::uint32_t kRing = Shape::kChannelHistory;
  constexpr std::uint32_t kSeed = Shape::kChannelSeed;
  AsyncLog::Logger* log = this->config ? &this->config->logger() : nullptr;
  if (log) log->log(AsyncLog::kLevelTrace, "Vorored state reset");

  const T a = state_.blocks[0].qS;
  const T b = state_.blocks[1].qS;
  if (!(a == b)) {
    const T lo = a < b ? a : b;
    const T hi = a > b ? a : b;
    const T q = 2 * lo < hi ? 2 * lo : hi;
    if (log)
      log->log(AsyncLog::kLevelCritical, "Incorrect quality scale factors: {} {}, setting to {}",
               static_cast<double>(a), static_cast<double>(b), static_cast<double>(q));
    for (BlockRecord<T>& r : state_.blocks) r.qS = q;
  }

  for (int ch = 0; ch < 2; ++ch) {
    std::uint8_t* record = records + ch * kChannelRecordBytes;
    PredictorHistory<T>& h = state_.histories[ch];
    ChannelPredictor<T>& predictor = this->predictors[ch];
    T newest[kResetHistoryBytes];
    std::uint32_t idx = (h.position + kRing - kSeed) % kRing;
    for (std::uint32_t k = 0; k < kSeed; ++k) {
      record[k] = historyByte(h.samples[idx]);
      newest[k] = historyValue<T>(record[k], predictor.historyScale);
      idx = idx + 1 == kRing ? 0 : idx + 1;
    }
    for (std::uint32_t k = kSeed; k < kResetHistoryBytes; ++k) record[k] = 0;  // mode-3 filler

    std::memset(h.samples, 0, sizeof(h.samples));
    predictor.clear();
    std::memcpy(h.samples, newest, kSeed * sizeof(T));
    h.position = kSeed;
    h.count = kSeed;
    h.recompute = 0;
    std::memset(h.lagSums, 0, sizeof(h.lagSums));
    h.lastPrediction = static_cast<float>(newest[kSeed - 1]);
    h.previousPrediction = static_cast<float>(newest[kSeed - 2]);

    BlockRecord<T>& br = state_.blocks[ch];
    record[kResetHistoryBytes] = rrByte(br.rR);
    br.rR = rrValue<T>(record[kResetHistoryBytes]);
    record[kResetHistoryBytes + 1] = qsByte(br.qS);
    br.qS = qsValue<T>(record[kResetHistoryBytes + 1]);
  }

  PredictorHistory<T>& third = state_.histories[kThirdBlock];
  std::memset(third.samples, 0, sizeof(third.samples));
  third.position = Shape::kThirdSeed;
  third.count = Shape::kThirdSeed;
  this->thirdPredictor.clear();
  state_.reservoir = 0;
}

template <class T, int N>
int Vorored<T, N>::setupQuantizers(std::uint32_t bitRate, bool plus, bool variableBitRate, std::int32_t noiseLevel,
                                   std::uint32_t maximum, RateControlState<T>& state) {
  if constexpr (std::is_same_v<T, double>) {
    (void)plus, (void)variableBitRate, (void)noiseLevel, (void)maximum;
    return setupDoubleQuantizers(state, *this->quantizers[0], *this->quantizers[1], bitRate);
  } else {
    return setupSingleQuantizers(state, *this->quantizers[0], *this->quantizers[1], bitRate, plus, variableBitRate,
                                 noiseLevel, maximum);
  }
}

template <class T, int N>
void Vorored<T, N>::updateRateControl(std::int64_t durationUs, std::int32_t bytes, std::uint32_t samples, float energy,
                                      std::int32_t count, RateControlState<T>& state) {
  RateControlBounds<T> bounds;
  for (int ch = 0; ch < 2; ++ch) {
    bounds.minStep[ch] = this->quantizers[ch]->minStep;
    bounds.qsFloor[ch] = std::is_same_v<T, double> ? this->quantizers[ch]->minStep : this->quantizers[ch]->minScale;
  }
  codec::updateRateControl(state, bounds, durationUs, bytes, samples, energy, count);
}

template class Vorored<double, 0>;
template class Vorored<float, 4>;

}  // namespace codec
