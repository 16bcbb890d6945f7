// The displays of the running encoder on real PortAudio: build/kovalink
// (named by KOVALINK_EXE) reads the JACK device "system" of the server that
// displays_jack.sh started while this test feeds the composite (a 1 kHz
// left-only tone, the pilot at 19 kHz and the subcarrier) and asks the web
// interface, on a loopback port of its own, for the spectrum and the scope
// records as a sessionless client. The spectrum's pilot peak stands in the
// 19 kHz column and the scope's envelope spans the fed composite's peak.
// Its waits are longer under a sanitizer. Without the server or the program
// the test is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/jack_feeder.h"
#include "tests/audio/kovalink_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/sanitizer_slowdown.h"
#include "tests/web/web_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::kSlowdown;

// The 16-bit words of an update reply's body.
std::vector<std::uint16_t> updateWords(int port, const std::string& records) {
  const std::string reply = webtest::get(port, "/update-1/" + records);
  const std::size_t body = reply.find("\r\n\r\n");
  std::vector<std::uint16_t> words;
  if (body == std::string::npos) return words;
  for (std::size_t i = body + 4; i + 1 < reply.size(); i += 2) {
    words.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(reply[i]) |
                                               static_cast<unsigned char>(reply[i + 1]) << 8));
  }
  return words;
}

// The record of one element in a reply: from its type word to its end word.
std::vector<std::uint16_t> findRecord(const std::vector<std::uint16_t>& words, std::uint16_t type, std::uint16_t id) {
  for (std::size_t at = 0; at + 3 < words.size();) {
    const std::size_t length = words[at + 1];
    if (words[at] == type && words[at + 2] == id) {
      return {words.begin() + static_cast<long>(at),
              words.begin() + static_cast<long>(std::min(words.size(), at + length + 4))};
    }
    at += length + 4;  // type, length, ID, view, the payload and the end word
  }
  return {};
}

TEST(DisplaysOnJack, SpectrumShowsThePilotAndScopeTheAmplitude) {
  const char* server = std::getenv("KOVALINK_JACK_SERVER");
  const char* exe = std::getenv("KOVALINK_EXE");
  if (!server || !exe || access(exe, X_OK) != 0) GTEST_SKIP() << "displays_jack.sh runs this test";
  jacktest::Jack jack;
  ASSERT_TRUE(jack.loaded()) << "libjack.so.0";
  ASSERT_TRUE(jack.startFeeder()) << "JACK server " << server;
  const int port = testsupport::freeLoopbackPort();
  jacktest::KovalinkProcess encoder(
      exe, server,
      "[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=" +
          std::to_string(port) + "\r\n");
  ASSERT_TRUE(encoder.running());

  bool connected = false;
  for (auto until = Clock::now() + std::chrono::seconds(30 * kSlowdown); !connected && Clock::now() < until;) {
    connected = jack.connectToPortAudio();
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(connected);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the histories fill

  constexpr int kWidth = 1024;
  constexpr int kHeight = 400;
  std::vector<std::uint16_t> spectrum;
  std::vector<std::uint16_t> scope;
  for (auto until = Clock::now() + std::chrono::seconds(20 * kSlowdown); Clock::now() < until;) {
    const auto words = updateWords(port, "10251,0,1024,400,1/10252,0,1000,700,1/");
    spectrum = findRecord(words, 2, 10251);
    scope = findRecord(words, 1, 10252);
    // The scope's history grows to its span after the first requests; until
    // then its columns are blank.
    if (spectrum.size() == 8u + 6 * kWidth + 1 && scope.size() == 12u + 8 * 1000 + 1 && scope[12 + 8 * 500] != 9999) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(spectrum.size(), 8u + 6 * kWidth + 1);
  ASSERT_EQ(scope.size(), 12u + 8 * 1000 + 1);
  EXPECT_EQ(spectrum[5], kHeight);

  // The pilot: the highest point between 15 and 23 kHz stands in the column of
  // 19 kHz (bin 810.67, one bin later for the three-bin sum).
  auto topOf = [&](int c) { return std::min({spectrum[8 + 6 * c], spectrum[9 + 6 * c], spectrum[10 + 6 * c]}); };
  const float columnsPerBin = 1023.0f / 2645.0f;
  auto columnOf = [&](double hz) { return static_cast<int>((hz / 23.4375 + 1.0) * columnsPerBin); };
  int pilot = columnOf(15000);
  for (int c = columnOf(15000); c <= columnOf(23000); ++c) {
    if (topOf(c) < topOf(pilot)) pilot = c;
  }
  EXPECT_NEAR(pilot, columnOf(19000), 1);
  EXPECT_LT(topOf(pilot) + 20, topOf(columnOf(17000)));  // a peak, well above the floor beside it

  // The scope: the envelope's extremes match the fed composite's peak.
  double fedPeak = 0.0;
  for (std::int64_t n = 0; n < 19200; ++n) fedPeak = std::max(fedPeak, std::fabs(double{jack.composite(n)}));
  int highest = 9999;
  int lowest = 0;
  for (int c = 0; c < 1000; ++c) {
    highest = std::min<int>(highest, scope[12 + 8 * c]);
    lowest = std::max<int>(lowest, scope[12 + 8 * c + 5] - 1);
  }
  const double rowsPerFull = 499.0 / 2.0;
  const double upPeak = (349 - highest) / rowsPerFull;
  const double downPeak = (lowest - 349) / rowsPerFull;
  const double tolerance = fedPeak * 0.12;  // 1 dB
  EXPECT_NEAR(std::max(upPeak, downPeak), fedPeak, tolerance) << highest << " " << lowest;
  std::printf("pilot column %d (19 kHz column %d, top row %d); scope rows %d..%d = peak %.3f / %.3f (fed %.3f)\n",
              pilot, columnOf(19000), topOf(pilot), highest, lowest, upPeak, downPeak, fedPeak);
  EXPECT_EQ(encoder.stop(), 0);
}

}  // namespace
