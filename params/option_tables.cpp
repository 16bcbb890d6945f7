#include "params/option_tables.h"

#include <cstddef>

namespace {

const EnumOption kVersionOneBitrates[] = {
    {320, "320", "320 kbit/s (standard)"},
    {340, "340", "340 kbit/s"},
    {360, "360", "360 kbit/s"},
    {384, "384", "384 kbit/s"},
    {400, "400", "400 kbit/s"},
};

const EnumOption kBitrates[] = {
    {320, "320", "320 kbit/s (standard)"},
    {340, "340", "340 kbit/s"},
    {360, "360", "360 kbit/s"},
    {384, "384", "384 kbit/s"},
    {400, "400", "400 kbit/s"},
    {448, "448", "448 kbit/s"},
    {512, "512", "512 kbit/s"},
    {576, "576", "576 kbit/s"},
    {640, "640", "640 kbit/s (Version 4+)"},
    {704, "704", "704 kbit/s (Version 4+)"},
    {768, "768", "768 kbit/s (Version 4+)"},
    {800, "800", "800 kbit/s (Version 4+)"},
};

const EnumOption kPlusBitrates[] = {
    {176, "176", "176 kbit/s (low quality, may exceed ITU-R.1268), requires decoder support"},
    {192, "192", "192 kbit/s (medium quality, may exceed ITU-R.1268), requires decoder support"},
    {224, "224", "224 kbit/s (medium quality, may exceed ITU-R.1268), requires decoder support"},
    {256, "256", "256 kbit/s (may exceed ITU-R.1268), requires decoder support"},
    {288, "288", "288 kbit/s (may exceed ITU-R.1268), requires decoder support"},
    {320, "320", "320 kbit/s (may exceed ITU-R.1268), compatible with non-Kovalink+ decoders"},
    {384, "384", "384 kbit/s, compatible with non-Kovalink+ decoders"},
    {448, "448", "448 kbit/s, compatible with non-Kovalink+ decoders"},
    {512, "512", "512 kbit/s, compatible with non-Kovalink+ decoders"},
    {576, "576", "576 kbit/s, compatible with non-Kovalink+ decoders"},
    {640, "640", "640 kbit/s, compatible with non-Kovalink+ decoders"},
    {704, "704", "704 kbit/s, compatible with non-Kovalink+ decoders"},
    {768, "768", "768 kbit/s, compatible with non-Kovalink+ decoders"},
    {800, "800", "800 kbit/s, compatible with non-Kovalink+ decoders"},
};

const EnumOption kVbrMaximums[] = {
    {0, "0", "Follow main"},
    {176, "176", "176 kbit/s (low quality)"},
    {192, "192", "192 kbit/s (medium quality)"},
    {224, "224", "224 kbit/s (medium quality)"},
    {256, "256", "256 kbit/s"},
    {288, "288", "288 kbit/s"},
    {320, "320", "320 kbit/s"},
    {384, "384", "384 kbit/s"},
    {448, "448", "448 kbit/s"},
    {512, "512", "512 kbit/s"},
    {576, "576", "576 kbit/s"},
    {640, "640", "640 kbit/s"},
    {704, "704", "704 kbit/s"},
    {768, "768", "768 kbit/s"},
    {800, "800", "800 kbit/s"},
};

const EnumOption kVbrNoiseLevels[] = {
    {256, "-48 dB", "-48 dB (8 bits, cassette tape without noise reduction)"},
    {192, "-51 dB", "-51 dB"},
    {128, "-54 dB", "-54 dB (9 bits)"},
    {96, "-57 dB", "-57 dB"},
    {80, "-58 dB", "-58 dB (cassette tape with Dolby B noise reduction)"},
    {64, "-60 dB", "-60 dB (10 bits, LP)"},
    {48, "-63 dB", "-63 dB (cassette tape with Dolby C noise reduction)"},
    {32, "-66 dB", "-66 dB (11 bits)"},
    {24, "-69 dB", "-69 dB"},
    {16, "-72 dB", "-72 dB (12 bits)"},
    {12, "-75 dB", "-75 dB"},
    {8, "-78 dB", "-78 dB (13 bits)"},
    {6, "-81 dB", "-81 dB"},
    {4, "-84 dB", "-84 dB (14 bits)"},
    {3, "-86 dB", "-86 dB"},
    {2, "-90 dB", "-90 dB (15 bits)"},
    {1, "-96 dB", "-96 dB (16 bits, CD)"},
};

const EnumOption kStreamVersions[] = {
    {0, "1", "1"},
    {1, "2", "2"},
    {2, "3", "3"},
    {3, "4", "4"},
};

const EnumOption kNmeaDevices[] = {
    {-1, "Other input", "Custom input"},
    {1, "COM1", "COM1"},
    {2, "COM2", "COM2"},
    {3, "COM3", "COM3"},
    {4, "COM4", "COM4"},
    {5, "COM5", "COM5"},
    {6, "COM6", "COM6"},
    {7, "COM7", "COM7"},
    {8, "COM8", "COM8"},
    {9, "COM9", "COM9"},
    {10, "COM10", "COM10"},
    {11, "COM11", "COM11"},
    {12, "COM12", "COM12"},
    {13, "COM13", "COM13"},
    {14, "COM14", "COM14"},
    {15, "COM15", "COM15"},
};

const EnumOption kNmeaBaudRates[] = {
    {2400, "2400", "2400"},       {4800, "4800", "4800"},       {9600, "9600", "9600"},       {14400, "14400", "14400"},
    {19200, "19200", "19200"},    {38400, "38400", "38400"},    {56000, "56000", "56000"},    {57600, "57600", "57600"},
    {115200, "115200", "115200"}, {128000, "128000", "128000"}, {256000, "256000", "256000"},
};

template <size_t N>
constexpr OptionTable tableOf(const EnumOption (&entries)[N], int scale) {
  return OptionTable{entries, static_cast<int>(N), scale};
}

}  // namespace

const OptionTable kVersionOneBitrateOptions = tableOf(kVersionOneBitrates, 4096);
const OptionTable kBitrateOptions = tableOf(kBitrates, 4096);
const OptionTable kPlusBitrateOptions = tableOf(kPlusBitrates, 4096);
const OptionTable kVbrMaximumOptions = tableOf(kVbrMaximums, 4096);
const OptionTable kVbrNoiseLevelOptions = tableOf(kVbrNoiseLevels, 32768);
const OptionTable kStreamVersionOptions = tableOf(kStreamVersions, 1024);
const OptionTable kNmeaDeviceOptions = tableOf(kNmeaDevices, 256);
const OptionTable kNmeaBaudRateOptions = tableOf(kNmeaBaudRates, 256000);
