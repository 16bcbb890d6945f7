// Test decoder for data packets of encoder modes 0 to 3 (test code only).
// It rebuilds left, right and quad from the packet bytes alone: header, reset
// state, coded blocks (prefix codes rebuilt from each block's description; in
// mode 0 Huffman codes rebuilt from each section's histogram), prediction and
// reconstruction, and the rate control that the encoder runs after every
// packet, latching the encoder mode at each reset state.
//
// A stream made under the single-block switch (channel 0 coded alone, at twice
// the bit rate) does not say so: the decoder is told (setSingleBlock). Channel 1
// is then not in the stream; its codes and signal stay 0.
//
// It refuses, with a reason, every packet it cannot decode right: damaged
// fields and codes beyond the tables, and every packet after a lost or
// undecodable block until the next reset state (its prediction state would no
// longer be the encoder's).
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/channel_predictor.h"
#include "codec/legacy_encoder.h"
#include "codec/quantizer.h"
#include "codec/quantizer_setup.h"
#include "codec/rate_control.h"
#include "codec/reset_state.h"
#include "codec/third_block_predictor.h"
#include "platform/thread.h"
#include "tests/codec/symbol_decoder.h"

namespace codec::testing {

constexpr std::uint32_t kDecoderMaxSamples = 4096;
constexpr std::int32_t kCodecRateHz = 38400;
constexpr std::int32_t kStreamRateHz = 192000;

// What one packet decodes to.
struct DecodedPacket {
  int encoderMode = -1;
  bool reset = false;
  bool deltaPair = false;
  bool thirdBlockZero = false;
  std::uint32_t position = 0;
  std::uint32_t sampleCount = 0;
  std::uint32_t n = 0;
  std::int32_t resetLength = 0;
  std::vector<std::int32_t> codes[3];
  std::vector<double> signals[3];  // reconstructed left, right, quad
  double qS[2] = {0, 0};           // after the packet's rate control
  std::int32_t reservoir = 0;
  std::string error;  // why the packet was refused
};

// One codec generation's decoding state, in its own precision.
template <class T>
class DecoderCore {
 public:
  using Shape = PredictorShape<T>;

  DecoderCore() {
    for (auto& p : predictors_) p.initialise();
    third_.initialise();
    state_.initialise();
    for (auto& q : quantizers_) q = std::make_unique<Quantizer<T, 1>>(nullptr);
    thirdQuantizer_ = std::make_unique<Quantizer<T, 1>>(nullptr);
  }

  const RateControlState<T>& state() const { return state_; }

  // Reload from the two channel records, then the quantiser set-up.
  int reset(const std::uint8_t* records, std::size_t recordBytes, std::size_t historyBytes, int encoderMode,
            std::uint32_t bitRate, bool plus, bool vbr, std::int32_t noise, std::uint32_t maximum) {
    for (int ch = 0; ch < 2; ++ch) {
      const std::uint8_t* r = records + ch * recordBytes;
      PredictorHistory<T>& h = state_.histories[ch];
      std::memset(static_cast<void*>(&h), 0, sizeof(h));
      predictors_[ch].clear();
      for (std::uint32_t k = 0; k < Shape::kChannelSeed; ++k)
        h.samples[k] = historyValue<T>(r[k], predictors_[ch].historyScale);
      h.position = h.count = Shape::kChannelSeed;
      h.lastPrediction = static_cast<float>(h.samples[Shape::kChannelSeed - 1]);
      h.previousPrediction = static_cast<float>(h.samples[Shape::kChannelSeed - 2]);
      state_.blocks[ch].rR = rrValue<T>(r[historyBytes]);
      state_.blocks[ch].qS = qsValue<T>(r[historyBytes + 1]);
    }
    PredictorHistory<T>& t = state_.histories[kThirdBlock];
    std::memset(t.samples, 0, sizeof(t.samples));
    t.position = t.count = Shape::kThirdSeed;
    third_.clear();
    state_.reservoir = 0;
    state_.encoderMode = encoderMode;
    if constexpr (std::is_same_v<T, double>) {
      (void)plus, (void)vbr, (void)noise, (void)maximum;
      return setupDoubleQuantizers(state_, *quantizers_[0], *quantizers_[1], bitRate);
    } else {
      return setupSingleQuantizers(state_, *quantizers_[0], *quantizers_[1], bitRate, plus, vbr, noise, maximum);
    }
  }

  // True when every code lies within its quantiser level (channels 0 and 1
  // at their current levels, the third block at level 0).
  bool codesFit(const std::vector<std::int32_t> (&codes)[3], std::uint32_t n) const {
    for (int c = 0; c < 3; ++c) {
      const Quantizer<T, 1>& q = c < 2 ? *quantizers_[c] : *thirdQuantizer_;
      const std::int32_t level = c < 2 ? state_.blocks[c].level : kQuantizerThirdBlockLevel;
      if (level < 0 || level >= kQuantizerLevels) return false;
      const std::int64_t limit = q.levels[level].codeCount;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t code = codes[c][i];
        if (code <= -limit || code >= limit) return false;
      }
    }
    return true;
  }

  // Rebuilds channel ch from its codes; returns the block energy of the channel.
  float reconstructChannel(int ch, const std::int32_t* codes, std::uint32_t n, double* out) {
    constexpr bool kDouble = std::is_same_v<T, double>;
    const Quantizer<T, 1>& q = *quantizers_[ch];
    const QuantizerLevel<T>& level = q.levels[state_.blocks[ch].level];
    PredictorHistory<T>& h = state_.histories[ch];
    T rR = state_.blocks[ch].rR;
    const T qS = state_.blocks[ch].qS;
    float s = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) {
      updatePredictor(predictors_[ch], h);
      const T p = predict(predictors_[ch], h);
      T step = std::sqrt(rR) * qS;
      if (!(step > q.minStep)) step = q.minStep;
      widths_[ch][i] = stepWidth(level, codes[i], step);
      const T r = codeValue(level, codes[i]) * step;
      const T y = p + r;
      rR = kDouble ? (T(0.1) * r) * r + rR * T(0.9) : (T(0.03f) * r) * r + rR * T(0.97f);
      h.append(y, Shape::kChannelHistory);
      s = kDouble ? static_cast<float>(static_cast<double>(s) + static_cast<double>(y * y))
                  : s + static_cast<float>(y * y);
      out[i] = static_cast<double>(y);
    }
    state_.blocks[ch].rR = rR;
    return s;
  }

  void reconstructThird(const std::int32_t* codes, std::uint32_t n, double* out) {
    constexpr bool kDouble = std::is_same_v<T, double>;
    const T divisor = kDouble ? T(1.414199948310852) : T(1.4142f);
    const T floor = kDouble ? T(0.02) : T(0.02f);
    const QuantizerLevel<T>& level = thirdQuantizer_->levels[kQuantizerThirdBlockLevel];
    PredictorHistory<T>& h = state_.histories[kThirdBlock];
    for (std::uint32_t j = 0; j < n; ++j) {
      updateThirdPredictor(third_, h);
      const T p = predict(third_, h);
      T step = std::max(widths_[0][j], widths_[1][j]) / divisor;
      if (!(step > floor)) step = floor;
      const T y = p + codeValue(level, codes[j]) * step;
      h.append(y, Shape::kThirdHistory);
      out[j] = static_cast<double>(y);
    }
  }

  void rateControl(std::uint32_t n, std::int32_t bytes, float energy) {
    RateControlBounds<T> bounds;
    for (int ch = 0; ch < 2; ++ch) {
      bounds.minStep[ch] = quantizers_[ch]->minStep;
      bounds.qsFloor[ch] = std::is_same_v<T, double> ? quantizers_[ch]->minStep : quantizers_[ch]->minScale;
    }
    const std::int64_t durationUs = static_cast<std::int64_t>(n) * 1000000 / kCodecRateHz;
    updateRateControl(state_, bounds, durationUs, bytes, 2 * n, energy, static_cast<std::int32_t>(2 * n));
  }

 private:
  ChannelPredictor<T> predictors_[2];
  ThirdBlockPredictor<T> third_;
  RateControlState<T> state_;
  std::unique_ptr<Quantizer<T, 1>> quantizers_[2];
  std::unique_ptr<Quantizer<T, 1>> thirdQuantizer_;
  T widths_[2][kDecoderMaxSamples] = {};
};

// Reads one legacy section of count values: T - 1 and h[0..T-1] in 4-bit
// fields, then Huffman codes built from that histogram, escapes followed by R
// magnitude bits, and (third block) a run field after every zero but the last.
inline DecodedBlock decodeLegacySection(const std::uint8_t* data, std::size_t capacity, std::uint32_t count,
                                        std::int32_t range, int escapeWidth, bool zeroRuns) {
  DecodedBlock out;
  BitReader in(data, capacity);
  std::uint64_t v = 0;
  if (!in.read(kLegacyFieldBits, v)) {
    out.error = "the section ends in its histogram";
    return out;
  }
  const auto t = static_cast<std::uint32_t>(v) + 1;
  std::uint64_t h[kLegacyHistogramBins] = {};
  for (std::uint32_t j = 0; j < t; ++j) {
    if (!in.read(kLegacyFieldBits, h[j])) {
      out.error = "the section ends in its histogram";
      return out;
    }
    out.groupCounts.push_back(static_cast<std::uint32_t>(h[j]));
  }
  out.lastGroup = t - 1;
  auto coder = std::make_unique<LegacyEntropyCoder>();
  coder->setParameters(EntropyParameters{escapeWidth, range});
  if (!coder->buildLegacyCodeTree(h, t)) {
    out.error = "code construction failed";
    return out;
  }
  CodeLookup lookup;
  for (std::int32_t s = -(range + 1); s <= range + 1; ++s) lookup[{coder->code(s).length, coder->code(s).bits}] = s;

  while (out.values.size() < count) {
    int symbol = 0;
    if (!readCodedSymbol(in, lookup, symbol)) {
      out.error = "no code matches";
      return out;
    }
    if (symbol == range + 1 || symbol == -(range + 1)) {
      if (escapeWidth < 0 || escapeWidth > 31 || !in.read(static_cast<std::uint32_t>(escapeWidth), v)) {
        out.error = "the section ends in an escaped value";
        return out;
      }
      ++out.escapeCount;
      const auto magnitude = static_cast<std::int32_t>(v);
      out.values.push_back(symbol > 0 ? magnitude : -magnitude);
      continue;
    }
    out.values.push_back(symbol);
    if (!zeroRuns || symbol != 0 || out.values.size() == count) continue;
    // A run field of k ones stands for 2^(k-1) zeros; more ones than the
    // block could hold is damage, not a run.
    std::uint32_t k = 0;
    while (in.read(1, v) && v == 1) {
      if (++k > 31 || (std::uint64_t{1} << (k - 1)) > count) {
        out.error = "a zero run passed the end of the block";
        return out;
      }
    }
    if (k == 0) continue;
    const std::uint32_t run = std::uint32_t{1} << (k - 1);
    out.runs.push_back(run);
    if (out.values.size() + run > count) {
      out.error = "a zero run passed the end of the block";
      return out;
    }
    out.values.insert(out.values.end(), run, 0);
  }
  out.ok = true;
  out.bytes = (in.bitPosition() + 7) / 8;
  return out;
}

// The legacy generation's decoding state (mode 0).
class LegacyDecoderCore {
 public:
  LegacyDecoderCore() {
    for (auto& t : tables_) t.assign(kLegacyLevelCapacity, 0.0);
  }

  const LegacyChannelState& channel(int c) const { return channels_[c]; }
  std::int32_t reservoir() const { return reservoir_; }

  // Reload from the two channel records, then the level tables; returns the code width.
  int reset(const std::uint8_t* records, std::int32_t bitRate) {
    for (int c = 0; c < 2; ++c) {
      const std::uint8_t* r = records + c * kChannelRecordBytes;
      for (std::uint32_t k = 0; k < kLegacyChannelRing; ++k) rings_[c][k] = legacyHistoryValue(r[k]);
      positions_[c] = 0;
      channels_[c].rR = legacyRrValue(r[kResetHistoryBytes]);
      channels_[c].qS = legacyQsValue(r[kResetHistoryBytes + 1]);
    }
    std::fill(std::begin(rings_[kThirdBlock]), std::end(rings_[kThirdBlock]), 0.0);
    positions_[kThirdBlock] = 0;
    reservoir_ = 0;
    bitRate_ = static_cast<std::uint32_t>(bitRate);
    int width = 0;
    for (int c = 0; c < kCodedSignals; ++c) {
      channels_[c].levelCount = buildLegacyLevelTable(bitRate, tables_[c].data());
      width = std::max(width, legacyCodeBits(channels_[c].levelCount));
    }
    return width;
  }

  // Rebuilds channel c, continuing the single-precision energy sum; false on
  // a code beyond the level table.
  bool reconstructChannel(int c, const std::int32_t* codes, std::uint32_t n, double* out, float& energy) {
    const double divisor = static_cast<double>(legacyStepDivisor(static_cast<std::int32_t>(bitRate_)));
    LegacyChannelState& s = channels_[c];
    double rR = s.rR;
    for (std::uint32_t i = 0; i < n; ++i) {
      const double p = predictors_[c].predict(rings_[c], positions_[c]);
      const double step = legacyChannelStep(kLegacyMinStep, s.qS, rR, divisor);
      double v = 0.0;
      if (!dequantise(c, codes[i], step, v)) return false;
      rR = (kLegacyNewWeight * v) * v + kLegacyKeepWeight * rR;
      steps_[c][i] = step;
      out[i] = p + v;
      append(c, out[i], kLegacyChannelRing);
      energy = static_cast<float>(static_cast<double>(energy) + out[i] * out[i]);
    }
    s.rR = rR;
    return true;
  }

  bool reconstructThird(const std::int32_t* codes, std::uint32_t n, double* out) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const double p = third_.predict(rings_[kThirdBlock], positions_[kThirdBlock]);
      double v = 0.0;
      if (!dequantise(kThirdBlock, codes[i], legacyThirdStep(steps_[0][i], steps_[1][i]), v)) return false;
      out[i] = p + v;
      append(kThirdBlock, out[i], kLegacyThirdRing);
    }
    return true;
  }

  void rateControl(std::uint32_t n, std::int32_t bytes, float energy) {
    const std::int64_t durationUs = static_cast<std::int64_t>(n) * 1000000 / kCodecRateHz;
    updateLegacyRateControl(bitRate_, reservoir_, channels_, durationUs, bytes, energy,
                            static_cast<std::int32_t>(2 * n));
  }

 private:
  bool dequantise(int c, std::int32_t code, double step, double& v) const {
    const std::int64_t level = code < 0 ? -static_cast<std::int64_t>(code) : code;
    if (level >= channels_[c].levelCount) return false;
    v = tables_[c][static_cast<std::size_t>(level)] * step;
    if (code < 0) v = -v;
    return true;
  }
  void append(int c, double y, std::uint32_t ring) {
    rings_[c][positions_[c]] = y;
    positions_[c] = positions_[c] + 1 == ring ? 0 : positions_[c] + 1;
  }

  double rings_[kCodedSignals][kLegacyChannelRing] = {};
  std::uint32_t positions_[kCodedSignals] = {};
  LegacyChannelState channels_[kCodedSignals];
  std::uint32_t bitRate_ = 0;
  std::int32_t reservoir_ = 0;
  LegacyPredictor<16> predictors_[2];
  LegacyPredictor<6> third_;
  std::vector<double> tables_[kCodedSignals];
  double steps_[2][kDecoderMaxSamples] = {};
};

// The decoding side of the variable-bit-rate noise level byte: every value
// of the setting's option list comes back exactly.
inline std::int32_t expandedNoiseLevel(std::uint8_t b) {
  std::int32_t e = b;
  for (std::int32_t f = 32; f <= 8192; f *= 2)
    if (e > f) e = f + 2 * (e - f);
  return e;
}

class TestDecoder {
 public:
  TestDecoder() { platform::setIeeeDefaultFloatMode(); }

  // Decodes one data packet; false, with out.error, when it is malformed, when
  // no reset state has been seen yet for its generation, or when a block
  // before it was lost or could not be decoded since the last reset state.
  bool decode(const std::uint8_t* packet, std::size_t length, DecodedPacket& out) {
    out = DecodedPacket{};
    if (!decodePacket(packet, length, out)) {
      // The block it carried is lost to this decoder.
      synced_ = false;
      if (out.error.empty()) out.error = "malformed packet";
      return false;
    }
    synced_ = true;
    expected_ = out.position + out.sampleCount;
    return true;
  }

  // True between a decoded packet and the next lost or refused one.
  bool synchronised() const { return synced_; }

  // The single-block switch the stream was made with, taken at the next reset
  // state (as the encoder latches it).
  void setSingleBlock(bool on) { singleBlockSetting_ = on; }

 private:
  bool decodePacket(const std::uint8_t* packet, std::size_t length, DecodedPacket& out) {
    const auto fail = [&](const char* why) {
      out.error = why;
      return false;
    };
    // From here on the prediction state no longer matches the encoder's.
    const auto lose = [&](const char* why) {
      synced_ = false;
      return fail(why);
    };
    if (length < 8) return fail("shorter than a data packet header");
    const int mode = packet[0];
    if (mode < 0 || mode > 3) return fail("not an encoder mode");
    const bool legacy = mode == 0;
    const std::uint8_t flags = packet[1];
    out.encoderMode = mode;
    out.reset = (flags & 0x40) != 0;
    out.deltaPair = (flags & 0x20) != 0;
    out.thirdBlockZero = (flags & 0x10) != 0;

    // Mode 0 fields start at bit 0 of the flag byte and carry no time fields.
    const std::size_t fieldStart = legacy ? 1 : 2;
    BitReader header(packet + fieldStart, length - fieldStart);
    std::uint64_t v = 0;
    bool ok = true;
    if (legacy) ok = header.read(7, v);
    if (!legacy && (flags & 0x01)) ok = header.read(17 + 20, v);
    if (mode == 3 && ok && header.read(1, v) && v) ok = header.read(11, v);
    ok = ok && header.read(32, v);
    out.position = static_cast<std::uint32_t>(v);
    ok = ok && header.read(16, v);
    out.sampleCount = static_cast<std::uint32_t>(v);
    if (!ok) return fail("the header is cut short");
    const std::size_t headerBytes = fieldStart + (header.bitPosition() + 7) / 8;
    out.n = static_cast<std::uint32_t>(static_cast<std::uint64_t>(out.sampleCount) * kCodecRateHz / kStreamRateHz);
    if (out.n > kDecoderMaxSamples) return fail("more samples than a block holds");
    if (headerBytes > length) return fail("the header is cut short");
    // A block lost before this one leaves the predictors behind the encoder's.
    if (!out.reset && (!synced_ || out.position != expected_))
      return lose("waiting for a reset state: a block before this one is missing");

    const std::uint8_t* payload = packet + headerBytes;
    const std::size_t payloadLength = length - headerBytes;
    std::size_t at = 0;
    if (out.reset &&
        !(legacy ? readLegacyReset(payload, payloadLength, at) : readReset(mode, payload, payloadLength, at)))
      return lose("the reset state is cut short");
    if (out.reset) singleBlock_ = singleBlockSetting_;
    out.resetLength = static_cast<std::int32_t>(at);
    if (legacy ? !legacy_ : mode == 3 ? !single_ : !double_) return lose("no reset state of this encoder mode yet");

    at += 2;  // pilot phase
    if (at >= payloadLength) return lose("the packet ends before its coded blocks");
    const std::uint32_t rdsBits = payload[at] & 0x3F;
    at += 3 + (rdsBits + 7) / 8;

    const std::uint32_t n = out.n;
    for (auto& c : out.codes) c.assign(n, 0);
    // Each coded block starts on a byte boundary where the one before ended.
    auto block = [&](std::int32_t* values, std::uint32_t count, bool third = false) {
      if (at >= payloadLength) return lose("the packet ends before its coded blocks");
      const DecodedBlock d =
          legacy ? decodeLegacySection(payload + at, payloadLength - at, count, legacyRange_, escapeWidth_, third)
                 : decodeSymbols(payload + at, payloadLength - at, count, singleBlock_ ? 2 * bitRate_ : bitRate_,
                                 mode, escapeWidth_);
      if (!d.ok) {
        synced_ = false;
        out.error = "a coded block does not decode: " + (d.error.empty() ? std::string("cut short") : d.error);
        return false;
      }
      std::copy(d.values.begin(), d.values.end(), values);
      at += d.bytes;
      return true;
    };
    if (singleBlock_) {
      if (out.deltaPair) return lose("a single-block packet carries no channel differences");
      if (n && !block(out.codes[0].data(), n)) return false;
    } else if (out.deltaPair) {
      if (!block(out.codes[0].data(), n) || !block(out.codes[1].data(), n)) return false;
      // Wrapping sums: escaped values of a damaged block may be huge; the level
      // check below refuses what no quantiser has.
      for (std::uint32_t i = 0; i < n; ++i)
        out.codes[1][i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.codes[1][i]) +
                                                    static_cast<std::uint32_t>(out.codes[0][i]));
    } else {
      std::vector<std::int32_t> joint(2 * n);
      if (n && !block(joint.data(), 2 * n)) return false;
      std::copy(joint.begin(), joint.begin() + n, out.codes[0].begin());
      std::copy(joint.begin() + n, joint.end(), out.codes[1].begin());
    }
    if (!out.thirdBlockZero && n && !block(out.codes[2].data(), n, true)) return false;
    // Nothing may follow the coded blocks.
    if (at != payloadLength) return lose("bytes follow the coded blocks");

    for (auto& s : out.signals) s.assign(n, 0.0);
    const std::int32_t bytes = static_cast<std::int32_t>(length) - out.resetLength;
    if (legacy) return reconstructLegacy(out, bytes) || lose("a code lies beyond the level table");
    if (mode == 3 ? !single_->codesFit(out.codes, n) : !double_->codesFit(out.codes, n))
      return lose("a code lies beyond the level table");
    if (mode == 3) {
      reconstruct(*single_, out, bytes);
    } else {
      reconstruct(*double_, out, bytes);
    }
    return true;
  }

 public:
  int bitRate() const { return bitRate_; }
  int escapeWidth() const { return escapeWidth_; }
  const DecoderCore<double>* doubleCore() const { return double_.get(); }
  const DecoderCore<float>* singleCore() const { return single_.get(); }
  const LegacyDecoderCore* legacyCore() const { return legacy_.get(); }
  std::int32_t legacyRange() const { return legacyRange_; }

 private:
  bool readReset(int mode, const std::uint8_t* p, std::size_t length, std::size_t& at) {
    if (length < kResetPlusBytes) return false;
    const std::uint8_t flags = p[4];
    const bool plus = mode == 3 && (flags & kResetFlagPlus);
    const bool vbr = plus && (flags & kResetFlagVbr);
    const std::size_t historyBytes = plus ? kSingleHistoryBytes : kResetHistoryBytes;
    const std::size_t recordBytes = historyBytes + 2;
    at = kResetHeaderBytes + 2 * recordBytes;
    std::int32_t noise = 1;
    std::uint32_t maximum = 0;
    bitRate_ = (p[2] << 8) | p[3];
    if (vbr) {
      if (length < at + kResetVbrBytes) return false;
      noise = expandedNoiseLevel(p[at]);
      maximum = static_cast<std::uint32_t>((p[at + 1] << 8) | p[at + 2]);
      at += kResetVbrBytes;
    }
    if (length < at) return false;
    legacy_.reset();
    if (mode == 3) {
      double_.reset();
      if (!single_) single_ = std::make_unique<DecoderCore<float>>();
      escapeWidth_ =
          single_->reset(p + kResetHeaderBytes, recordBytes, historyBytes, mode, static_cast<std::uint32_t>(bitRate_),
                         plus, vbr, noise, vbr ? maximum : static_cast<std::uint32_t>(bitRate_));
    } else {
      single_.reset();
      if (!double_) double_ = std::make_unique<DecoderCore<double>>();
      escapeWidth_ = double_->reset(p + kResetHeaderBytes, recordBytes, historyBytes, mode,
                                    static_cast<std::uint32_t>(bitRate_), false, false, 1, 0);
    }
    return true;
  }

  // Mode 0: 41 bytes, 18-byte channel records in the legacy byte forms.
  bool readLegacyReset(const std::uint8_t* p, std::size_t length, std::size_t& at) {
    at = kResetScratchBytes;
    if (length < at) return false;
    bitRate_ = (p[2] << 8) | p[3];
    double_.reset();
    single_.reset();
    if (!legacy_) legacy_ = std::make_unique<LegacyDecoderCore>();
    escapeWidth_ = legacy_->reset(p + kResetHeaderBytes, bitRate_);
    legacyRange_ = entropyParameters(bitRate_, escapeWidth_).legacyRange;
    return true;
  }

  bool reconstructLegacy(DecodedPacket& out, std::int32_t bytes) {
    LegacyDecoderCore& core = *legacy_;
    float energy = 0.0f;
    if (!core.reconstructChannel(0, out.codes[0].data(), out.n, out.signals[0].data(), energy) ||
        (!singleBlock_ && !core.reconstructChannel(1, out.codes[1].data(), out.n, out.signals[1].data(), energy)) ||
        !core.reconstructThird(out.codes[2].data(), out.n, out.signals[2].data()))
      return false;
    core.rateControl(out.n, bytes, energy);
    out.qS[0] = core.channel(0).qS;
    out.qS[1] = core.channel(1).qS;
    out.reservoir = core.reservoir();
    return true;
  }

  template <class T>
  void reconstruct(DecoderCore<T>& core, DecodedPacket& out, std::int32_t bytes) {
    const float e0 = core.reconstructChannel(0, out.codes[0].data(), out.n, out.signals[0].data());
    const float e1 = singleBlock_ ? 0.0f : core.reconstructChannel(1, out.codes[1].data(), out.n, out.signals[1].data());
    core.reconstructThird(out.codes[2].data(), out.n, out.signals[2].data());
    core.rateControl(out.n, bytes, e0 + e1);
    out.qS[0] = static_cast<double>(core.state().blocks[0].qS);
    out.qS[1] = static_cast<double>(core.state().blocks[1].qS);
    out.reservoir = core.state().reservoir;
  }

  std::unique_ptr<DecoderCore<double>> double_;
  std::unique_ptr<DecoderCore<float>> single_;
  std::unique_ptr<LegacyDecoderCore> legacy_;
  bool synced_ = false;
  bool singleBlockSetting_ = false;
  bool singleBlock_ = false;  // latched at each reset state
  std::uint32_t expected_ = 0;  // position of the next block
  int bitRate_ = 0;
  int escapeWidth_ = 0;
  std::int32_t legacyRange_ = 0;
};

}  // namespace codec::testing
