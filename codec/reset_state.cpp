#include "codec/reset_state.h"

#include <cstring>

#include "codec/vorored.h"
#include "foundation/logger.h"

namespace codec {

std::uint8_t compressedNoiseLevel(std::int32_t noiseLevel) {
  std::int32_t e = noiseLevel;
  for (std::int32_t f = 8192; f >= 32; f /= 2) {
    if (e > f) e = f + (e - f) / 2;  // e - f > 0, so the division floors
  }
  return static_cast<std::uint8_t>(e & 0xFF);
}

ResetStateResult writeResetState(const ResetTargets& encoders, const ResetStateInput& input, std::uint8_t* payload,
                                 AsyncLog::Logger& logger) {
  ResetStateResult result;
  result.bitRate = input.bitRate;
  logger.log(AsyncLog::kLevelTrace, "Preparing reset packet");

  std::uint8_t scratch[kResetScratchBytes] = {};
  std::uint8_t* records = scratch + kResetHeaderBytes;
  const std::uint32_t bitRate = static_cast<std::uint32_t>(input.bitRate);
  bool plus = false;
  bool vbr = false;
  std::int32_t noise = 1;
  std::int32_t maximum = 0;
  if (encoders.doublePrecision) {
    VororedDouble& e = *encoders.doublePrecision;
    e.resetState(records);
    e.rateControlState().encoderMode = input.encoderMode;
    result.codeWidth = e.setupQuantizers(bitRate, false, false, 1, bitRate, e.rateControlState());
  } else if (encoders.singlePrecision) {
    VororedFloat& e = *encoders.singlePrecision;
    plus = input.plus;
    if (plus) {
      vbr = input.variableBitRate;
      noise = input.noiseLevel;
      maximum = input.vbrMaximum;
    }
    e.resetState(records);
    e.rateControlState().encoderMode = input.encoderMode;
    const std::uint32_t alternative = maximum > 0 ? static_cast<std::uint32_t>(maximum) : bitRate;
    result.codeWidth = e.setupQuantizers(bitRate, plus, vbr, noise, alternative, e.rateControlState());
  } else if (encoders.legacy) {
    result.codeWidth = encoders.legacy->resetState(records, input.bitRate);
  } else {
    return result;
  }
  result.entropy = entropyParameters(input.bitRate, result.codeWidth);

  scratch[0] = levelByte(input.pilotMeter);
  scratch[1] = levelByte(input.rdsLevelMeter);
  scratch[2] = static_cast<std::uint8_t>((input.bitRate >> 8) & 0xFF);
  scratch[3] = static_cast<std::uint8_t>(input.bitRate & 0xFF);
  scratch[4] = static_cast<std::uint8_t>((input.pilotPresent ? kResetFlagPilot : 0) | (plus ? kResetFlagPlus : 0) |
                                         (plus && vbr ? kResetFlagVbr : 0));

  // In plus mode history bytes 12-15 of each channel record are left out.
  std::size_t r = 0;
  for (std::size_t i = 0; i < kResetScratchBytes; ++i) {
    const std::size_t inRecord = i < kResetHeaderBytes ? 0 : (i - kResetHeaderBytes) % kChannelRecordBytes;
    const bool filler = i >= kResetHeaderBytes && inRecord >= kSingleHistoryBytes && inRecord < kResetHistoryBytes;
    if (!(plus && filler)) payload[r++] = scratch[i];
  }
  if (plus && vbr) {
    const std::int32_t shownMaximum = maximum > 0 ? maximum : input.bitRate;
    payload[r] = compressedNoiseLevel(noise);
    payload[r + 1] = static_cast<std::uint8_t>((shownMaximum >> 8) & 0xFF);
    payload[r + 2] = static_cast<std::uint8_t>(shownMaximum & 0xFF);
    r += kResetVbrBytes;
  }
  result.length = static_cast<std::int32_t>(r);
  return result;
}

}  // namespace codec
