// Writes the test decoder's seed inputs: for every mode a run of real
// packets (a reset state and the blocks after it) in the target's framing.
// Run once by hand: make_decoder_seeds <folder>.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/codec/stream_encoder.h"

using namespace codec::testing;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (auto [mode, rate] : {std::pair{0, 128}, {0, 320}, {1, 320}, {2, 256}, {3, 320}}) {
    KovalinkInstanceConfig config;
    config.instanceSettings.encoderMode = mode;
    config.instanceSettings.bitRate = rate;
    auto encoder = std::make_unique<StreamEncoder>(config);
    auto block = std::make_unique<EncodedBlock>();
    std::vector<TestFrame> frames(kBlockFrames);
    std::vector<std::uint8_t> run;
    std::uint64_t t = 0;
    for (int b = 0; b < 3; ++b) {
      for (TestFrame& f : frames) {
        const double x = static_cast<double>(t++) / 192000.0;
        f.left = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * x));
        f.right = static_cast<float>(0.25 * std::sin(2 * M_PI * 660 * x));
        f.quad = static_cast<float>(0.01 * std::sin(2 * M_PI * 150 * x));
        f.pilot = static_cast<float>(std::fmod(19000.0 * x, 1.0));
        f.rds = static_cast<float>(0.03 * std::sin(2 * M_PI * 1187.5 * x));
        f.mpx = 0.45f * (f.left + f.right);
      }
      if (!encoder->encode(frames.data(), *block)) return 1;
      const auto& p = block->packet;
      run.push_back(static_cast<std::uint8_t>(p.size() >> 8));
      run.push_back(static_cast<std::uint8_t>(p.size() & 0xFF));
      run.insert(run.end(), p.begin(), p.end());
    }
    const std::string name = std::string(argv[1]) + "/mode" + std::to_string(mode) + "-" + std::to_string(rate);
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(run.data()), static_cast<std::streamsize>(run.size()));
  }
  return 0;
}
