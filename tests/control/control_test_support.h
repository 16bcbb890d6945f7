// Shared pieces of the control tests: a steady clock the test moves, and the
// NMEA texts of one GPS second.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace controltest {

class ManualClock : public platform::Clock {
 public:
  explicit ManualClock(std::int64_t nanos = 1'000'000'000) : nanos_(nanos) {}
  std::int64_t steadyNanos() const override { return nanos_.load(); }
  std::int64_t wallTicks() const override { return nanos_.load() / 100; }
  void set(std::int64_t nanos) { nanos_.store(nanos); }
  void advance(std::int64_t nanos) { nanos_.fetch_add(nanos); }

 private:
  std::atomic<std::int64_t> nanos_;
};

// "$<body>*hh\r\n" with the body's checksum.
inline std::string nmeaSentence(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
  return "$" + body + tail;
}

// hhmmss of a second of the day.
inline std::string hhmmss(int second) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02d%02d%02d", second / 3600, second / 60 % 60, second % 60);
  return text;
}

inline std::string gga(int second) {
  return nmeaSentence("GPGGA," + hhmmss(second) + ".00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}
inline std::string rmc(int second) {
  return nmeaSentence("GPRMC," + hhmmss(second) + ".00,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
}

// n bits, most significant first, from bit position `bit` on (advanced).
inline std::uint64_t readBits(const std::vector<std::uint8_t>& bytes, std::size_t& bit, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i, ++bit) {
    const std::uint8_t b = bit / 8 < bytes.size() ? bytes[bit / 8] : 0;
    v = (v << 1) | ((b >> (7 - bit % 8)) & 1u);
  }
  return v;
}

}  // namespace controltest
