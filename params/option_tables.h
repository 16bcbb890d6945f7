// The fixed choice lists of the settings page. Their keys are settings-file
// text: never change them.
#pragma once

#include "params/enum_option.h"

extern const OptionTable kVersionOneBitrateOptions;  // PARAM_KVLK_Bitrate_V0
extern const OptionTable kBitrateOptions;            // PARAM_KVLK_Bitrate_V1
extern const OptionTable kPlusBitrateOptions;        // PARAM_KVLK_Bitrate_V4PLUS
extern const OptionTable kVbrMaximumOptions;         // PARAM_KVLK_VariableBitrateQuality
extern const OptionTable kVbrNoiseLevelOptions;      // PARAM_KVLK_VariableBitrateBits
extern const OptionTable kStreamVersionOptions;      // PARAM_KVLK_Version
extern const OptionTable kNmeaDeviceOptions;         // PARAM_KVLK_GpsNmeaDeviceSelection
extern const OptionTable kNmeaBaudRateOptions;       // PARAM_KVLK_GpsNmeaDeviceBaudrate

// The baud rate the NMEA element falls back to when the model holds none.
constexpr int kDefaultNmeaBaudRate = 9600;
