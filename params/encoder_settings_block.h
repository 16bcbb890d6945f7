// The operator's settings as plain values, one field per setting element and
// per destination slot. The commit copies the elements into it; the settings
// application reads it and writes back the two read-outs (totalRate,
// keyPresent). Each field's default is the default of its element.
#pragma once

#include <cstdint>

#include "foundation/stream_constants.h"

struct EncoderSettingsBlock {
    static constexpr int kDestinationCount = 100;
    static constexpr int kHostChars = 64;
    static constexpr int kInterfaceNameChars = 64;
    static constexpr int kPasswordChars = 128;
    static constexpr int kKeyChars = 32;
    static constexpr int kGpsDeviceNameChars = 256;
    static constexpr int kDefaultPort = 8854;
    static constexpr int kNoChoice = -1;

    EncoderSettingsBlock() {
        for (int i = 0; i < kDestinationCount; ++i) {
            interfaceChoice[i] = kNoChoice;
            port[i] = kDefaultPort;
        }
    }

    std::int32_t encoderMode = 3;  // stream version "1".."4" as encoder mode 0..3
    bool enabled[kDestinationCount] = {};
    char host[kDestinationCount][kHostChars + 1] = {};
    std::int32_t interfaceChoice[kDestinationCount];  // entry value of the interface list; -1 none
    char interfaceName[kDestinationCount][kInterfaceNameChars + 1] = {};  // key of the chosen interface
    std::int32_t port[kDestinationCount];
    char newPassword[kPasswordChars + 1] = {};  // not saved
    char newHashKey[kKeyChars + 1] = {};        // not saved
    char streamKey[kKeyChars + 1] = {};         // byte 32 always the terminator
    bool plusMode = false;
    bool variableBitRate = false;
    std::int32_t vbrNoiseLevel = 32;
    std::int32_t vbrMaximum = 0;
    std::int32_t bitRateV1 = 320;    // kbit/s, encoder mode 0
    std::int32_t bitRate = 320;      // kbit/s, modes 1..3 without plus mode
    std::int32_t bitRatePlus = 256;  // kbit/s, plus mode
    float keyframeInterval = 0.5f;   // seconds
    bool protectStream = false;
    std::int32_t correctionSize = 64;     // k
    std::int32_t correctionOverhead = 4;  // m
    std::int32_t rateMargin = 100;        // kbit/s
    std::int32_t totalRate = 0;           // read-out: stream rate with recovery packets, kbit/s
    std::int32_t inputDevice = -1;        // sound-card device index; -1 none chosen
    std::int32_t sampleRate = stream::kInputRateHz;
    float inputGain = 1.0f;  // linear factor
    bool tiltEnabled = false;
    float tiltTimeConstant = 5.0f;
    bool gpsEnabled = false;
    std::int32_t gpsDevice = -1;    // -1: gpsDeviceName, else a COM number
    std::int32_t gpsBaudRate = -1;  // -1 until a commit stores the element's value
    char gpsDeviceName[kGpsDeviceNameChars + 1] = {};
    float gpsUsbDelay = 0.05f;  // seconds
    bool keyPresent = false;    // read-out: a stream key text exists
};
