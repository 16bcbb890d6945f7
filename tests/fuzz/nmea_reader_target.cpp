// The NMEA sentence assembler and time decoding: the input is cut into
// chunks read at advancing clock times (a byte 0xFF ends a chunk and moves
// the clock by the next byte in tens of milliseconds), so bursts, gaps and
// the clock estimate are reached as well as the sentence rules.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "control/gps_nmea_time_reader.h"
#include "foundation/instance_config.h"
#include "platform/clock.h"

namespace {
class FuzzClock final : public platform::Clock {
 public:
  std::int64_t now = 1'000'000'000'000;
  std::int64_t steadyNanos() const override { return now; }
  std::int64_t wallTicks() const override { return now / 100; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static KovalinkInstanceConfig* config = new KovalinkInstanceConfig();
  FuzzClock clock;
  std::atomic<std::int32_t> received{0};
  GpsNmeaTimeReader reader(config, &received, clock);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xFF) continue;
    reader.feed(data + start, i - start, clock.now);
    if (i + 1 < size) {
      clock.now += static_cast<std::int64_t>(data[i + 1]) * 10'000'000;
      ++i;
    }
    start = i + 1;
  }
  GpsSecondRecord record;
  const std::int32_t second = reader.latestSecond();
  if (second < 0 || second >= GpsNmeaTimeReader::kSecondsPerDay) std::abort();
  reader.takeStamp(second, record);
  if (record.valid && (record.second < 0 || record.second >= GpsNmeaTimeReader::kSecondsPerDay)) std::abort();
  reader.averageInterval();
  reader.takeDiscontinuity();
  return 0;
}
