// Real-time factor of the whole per-block path, from the audio FIFO read to
// the packet queued in the sender's ring (peak, decimation, reset states at
// the default interval, RDS, block and entropy coding, packet, recovery
// packets at k = 64, m = 4, rate control), per encoder mode. Every thread of
// the path (the encode thread and the encoder's worker) is held on one core,
// so the wall time per block is what one core needs; the block period is
// 10.625 ms and realtime_factor is the period over that time.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "audio/audio_source.h"
#include "control/encode_pipeline.h"
#include "foundation/instance_config.h"
#include "net/trp_sender.h"

namespace {

constexpr std::uint32_t kRate = 192000;
constexpr std::uint32_t kBlock = 2040;
constexpr std::uint32_t kBlocksPerFill = 90;  // refills of the FIFO happen outside the timing
constexpr double kBlockSeconds = 2040.0 / 192000.0;

// Stereo programme with moderate noise, pilot phase and an RDS-like carrier.
std::vector<DemodulatedFrame> programme(std::uint32_t frames) {
  std::vector<DemodulatedFrame> out(frames);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double l = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t) + noise(rng);
    const double r = 0.25 * std::sin(2 * M_PI * 660 * t) + 0.1 * std::sin(2 * M_PI * 1200 * t) + noise(rng);
    out[i].left = static_cast<float>(l);
    out[i].right = static_cast<float>(r);
    out[i].quad = static_cast<float>(0.01 * std::sin(2 * M_PI * 150 * t) + 0.1 * noise(rng));
    out[i].pilot = static_cast<float>(std::fmod(19000.0 * t, 1.0));
    out[i].rds = static_cast<float>(0.03 * std::sin(2 * M_PI * 1187.5 * t));
    out[i].mpx = static_cast<float>(0.45 * (l + r));
  }
  return out;
}

// Holds the calling thread (and the threads it starts) on one core while alive.
class OneCore {
 public:
  OneCore() {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    for (int c = 0; c < CPU_SETSIZE && c < 64; ++c) {
      if (CPU_ISSET(c, &saved_)) {
        core_ = c;
        break;
      }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core_, &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneCore() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  std::uint64_t mask() const { return std::uint64_t{1} << core_; }

 private:
  cpu_set_t saved_;
  int core_ = 0;
};

void BM_PipelineBlock(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  OneCore core;
  auto config = std::make_unique<KovalinkInstanceConfig>();
  config->affinityMask = core.mask();
  InstanceSettings& s = config->instanceSettings;
  s.encoderMode.store(mode);
  s.bitRate.store(320);
  s.correctionSize.store(64);
  s.correctionOverhead.store(4);
  auto sender = std::make_unique<TRPSender>(*config);
  auto pipeline = std::make_unique<EncodePipeline>(config.get(), sender->packetWriter());
  pipeline->fromSoundcard.store(true);
  auto ring = std::make_unique<FrameRing>("AudioSource.inputBuffer", config.get());
  FrameRingReader reader(*ring);
  const std::vector<DemodulatedFrame> frames = programme(kBlocksPerFill * kBlock);

  // The encoder and the rate control settle before the timing.
  ring->push(frames.data(), static_cast<std::uint32_t>(frames.size()));
  for (std::uint32_t b = 0; b < kBlocksPerFill; ++b) pipeline->encodeBlock(reader, kBlock, kRate);

  double seconds = 0.0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    if (ring->fillLevel() < kBlock) {
      state.PauseTiming();
      ring->push(frames.data(), static_cast<std::uint32_t>(frames.size()));
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    pipeline->encodeBlock(reader, kBlock, kRate);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++blocks;
  }
  if (seconds > 0.0) state.counters["realtime_factor"] = static_cast<double>(blocks) * kBlockSeconds / seconds;
  state.SetLabel("mode " + std::to_string(mode));
  pipeline.reset();
  sender.reset();
}

BENCHMARK(BM_PipelineBlock)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);

}  // namespace
