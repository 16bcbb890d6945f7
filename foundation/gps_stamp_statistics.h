// The statistics record of the GPS stamp synchroniser, copied whole into the
// instance configuration and read by the GPS status texts. 68 bytes; the
// fields without a name here belong to the synchroniser and stay zero unless
// it writes them.
#pragma once
#include <cstddef>
#include <cstdint>

struct GpsStampStatistics {
  bool nmeaData = false;  // NMEA time sentences arrive and boundaries are matched
  std::uint8_t flags1[3] = {};
  std::int32_t word4 = 0;
  std::int32_t lockState = 0;  // 0 no data / just acquired, 2 and 4 acquiring, 1 locked
  std::uint8_t flags12[2] = {};
  std::uint8_t pad14[2] = {};
  std::int32_t word16 = 0;
  std::int32_t word20 = 0;
  float float24 = 3600.0f;
  std::int32_t word28 = 0;
  std::int32_t stampedSecond = 0;     // GPS second of day taken at the last second boundary
  std::int32_t latestNmeaSecond = 0;  // second of day of the latest NMEA sentence (the reader's)
  std::int32_t words40[5] = {};
  float remainingOffset = 0.0f;            // seconds still to compensate (the encoder offset)
  float averageSamplesBetweenNmea = 0.0f;  // measured input samples per second
};

static_assert(sizeof(GpsStampStatistics) == 68, "the statistics record is 68 bytes");
static_assert(offsetof(GpsStampStatistics, lockState) == 8);
static_assert(offsetof(GpsStampStatistics, float24) == 24);
static_assert(offsetof(GpsStampStatistics, stampedSecond) == 32);
static_assert(offsetof(GpsStampStatistics, latestNmeaSecond) == 36);
static_assert(offsetof(GpsStampStatistics, remainingOffset) == 60);
static_assert(offsetof(GpsStampStatistics, averageSamplesBetweenNmea) == 64);
