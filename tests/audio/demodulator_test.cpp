#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_log.h"
#include "audio/demodulator.h"
#include "audio_test_support.h"
#include "dsp/fft.h"
#include "dsp/signal_core.h"
#include "platform/aligned.h"

namespace {

constexpr double kRate = 192000.0;
constexpr double kTwoPi = 6.283185307179586;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Wraps a phase difference in cycles into [-0.5, 0.5).
double wrapCycles(double d) { return d - std::floor(d + 0.5); }

double db(double signalRms, double noiseRms) { return 20.0 * std::log10(signalRms / noiseRms); }

// The composite of the tests: pilot sin(2 pi phi) of amplitude `pilot` at
// `pilotHz`, (L + R)/2 + (L - R)/2 sin(2 * 2 pi phi), and an RDS-like tone on
// sin or cos (3 * 2 pi phi).
struct Composite {
  double pilotHz = 19000.0;
  double pilot = 0.09;
  double startCycles = 0.137;  // pilot phase at sample 0
  std::function<double(std::int64_t)> left = [](std::int64_t) { return 0.0; };
  std::function<double(std::int64_t)> right = [](std::int64_t) { return 0.0; };
  std::function<double(std::int64_t)> rds = [](std::int64_t) { return 0.0; };
  bool rdsOnCosine = false;

  double pilotPhase(std::int64_t n) const {
    double p = startCycles + pilotHz * static_cast<double>(n) / kRate;
    return p - std::floor(p);
  }
  float sample(std::int64_t n) const {
    double theta = kTwoPi * pilotPhase(n);
    double l = left(n), r = right(n);
    double rdsCarrier = rdsOnCosine ? std::cos(3 * theta) : std::sin(3 * theta);
    return static_cast<float>((l + r) / 2 + (l - r) / 2 * std::sin(2 * theta) + pilot * std::sin(theta) +
                              rds(n) * rdsCarrier);
  }
  std::vector<float> samples(std::int64_t count) const {
    std::vector<float> v(static_cast<std::size_t>(count));
    for (std::int64_t n = 0; n < count; ++n) v[static_cast<std::size_t>(n)] = sample(n);
    return v;
  }
};

std::function<double(std::int64_t)> tone(double amplitude, double hz) {
  return [=](std::int64_t n) { return amplitude * std::sin(kTwoPi * hz * static_cast<double>(n) / kRate); };
}

// A clock a test moves by hand: the reports' ten seconds pass only when it says.
class SteppedClock : public platform::Clock {
 public:
  std::int64_t steadyNanos() const override { return now; }
  std::int64_t wallTicks() const override { return platform::wallTicks(); }
  std::int64_t now = 1'000'000'000;
};

class DemodulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    demod = platform::makeAligned<Demodulator>(log.get());
    ASSERT_TRUE(demod);
    ASSERT_TRUE(demod->configure(192000));
    demod->reset();
  }

  // Feeds the input in sound-card sized chunks and collects every frame.
  std::vector<DemodulatedFrame> run(const std::vector<float>& input) {
    std::vector<DemodulatedFrame> frames;
    std::vector<DemodulatedFrame> cycle(kDemodulatorFrames);
    for (std::size_t at = 0; at < input.size(); at += 1024) {
      std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, input.size() - at));
      EXPECT_EQ(demod->inputBuffer().push(input.data() + at, n), n);
      while (std::uint32_t got = demod->read(cycle.data()))
        frames.insert(frames.end(), cycle.begin(), cycle.begin() + got);
    }
    return frames;
  }

  LoggedConfig log;
  SteppedClock stillClock;  // outlives demod, which may be made on it
  platform::AlignedUnique<Demodulator> demod;
};

TEST_F(DemodulatorTest, LoopConstantsAndConfiguration) {
  EXPECT_EQ(bits(Demodulator::minStep), 0x3F1D7F9Fu);
  EXPECT_EQ(bits(Demodulator::maxStep), 0x3F20D97Cu);
  EXPECT_EQ(bits(Demodulator::inverseTwoPi), 0x3E22F983u);
  EXPECT_EQ(bits(Demodulator::initialPilotPower), 0x3B84B5DDu);
  EXPECT_EQ(Demodulator::phaseGain, 0.01f);
  EXPECT_EQ(Demodulator::frequencyGain, 0.00005f);

  auto fresh = platform::makeAligned<Demodulator>(log.get());
  EXPECT_EQ(fresh->pilotPower(), 0.00405f);
  EXPECT_NEAR(pilotLevelOf(fresh->pilotPower()), 0.09f, 1e-7f);
  EXPECT_EQ(fresh->configuredRate(), 0u);
  EXPECT_EQ(fresh->step(), 0.0f);

  EXPECT_EQ(demod->configuredRate(), 192000u);
  EXPECT_EQ(bits(demod->nominalStep()), 0x3F1F2C8Eu);  // 0.6217736 rad per sample
  EXPECT_EQ(demod->step(), demod->nominalStep());
  EXPECT_NEAR(demod->quadratureScale(), 0.8584019f, 1e-7f);
  EXPECT_EQ(demod->pilotBand().zeroFrom, 856u);

  // At 96 kHz the nominal step lies above the bound, which keeps its 192 kHz value.
  ASSERT_TRUE(demod->configure(96000));
  EXPECT_NEAR(demod->nominalStep(), 1.2435472f, 1e-6f);
  EXPECT_EQ(demod->pilotBand().builtRate, 96000u);
  EXPECT_EQ(Demodulator::maxStep, std::bit_cast<float>(0x3F20D97Cu));
}

TEST_F(DemodulatorTest, ConfiguringAgainReturnsTheLoopToNominal) {
  Composite c;
  c.pilotHz = 19100.0;
  run(c.samples(5 * 3072 + 1024));
  EXPECT_GT(demod->step(), demod->nominalStep() + 0.002f);
  ASSERT_TRUE(demod->configure(192000));
  EXPECT_EQ(demod->step(), demod->nominalStep());
}

TEST_F(DemodulatorTest, RatesTooLowForTheBandsAreRefused) {
  log.clear();
  EXPECT_FALSE(demod->configure(37331));
  EXPECT_FALSE(demod->configure(37331));  // the same refusal is reported once
  EXPECT_FALSE(demod->configure(0));
  EXPECT_EQ(demod->configuredRate(), 192000u);
  EXPECT_EQ(demod->pilotBand().builtRate, 192000u);
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Demodulator cannot run at a sample rate of 37331 Hz (lowest 37332 Hz)");
  EXPECT_EQ(texts[1], "Demodulator cannot run at a sample rate of 0 Hz (lowest 37332 Hz)");
  EXPECT_TRUE(demod->configure(37332));
  EXPECT_EQ(demod->pilotBand().lowEdgeEnd, 4096u);

  // Never configured: the input path retries with every chunk, the log hears it once.
  auto fresh = platform::makeAligned<Demodulator>(log.get());
  log.clear();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fresh->configure(22050));
  EXPECT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(fresh->configuredRate(), 0u);
  EXPECT_EQ(log.lastBoardMessage().key, kRateRefusedMessageKey);
}

TEST_F(DemodulatorTest, ACycleNeedsAWholeBlock) {
  std::vector<DemodulatedFrame> frames(kDemodulatorFrames);
  std::vector<float> input(10000, 0.25f);
  demod->inputBuffer().push(input.data(), 4095);
  EXPECT_EQ(demod->read(frames.data()), 0u);
  EXPECT_EQ(demod->inputBuffer().fillLevel(), 4095u);
  demod->inputBuffer().push(input.data(), 1);
  EXPECT_EQ(demod->read(frames.data()), 3072u);
  EXPECT_EQ(demod->inputBuffer().fillLevel(), 1024u);

  // 10,000 waiting: one cycle per call, two in all (10,000 -> 6,928 -> 3,856).
  demod->inputBuffer().push(input.data(), 10000 - 1024);
  EXPECT_EQ(demod->read(frames.data()), 3072u);
  EXPECT_EQ(demod->inputBuffer().fillLevel(), 6928u);
  EXPECT_EQ(demod->read(frames.data()), 3072u);
  EXPECT_EQ(demod->inputBuffer().fillLevel(), 3856u);
  EXPECT_EQ(demod->read(frames.data()), 0u);
  EXPECT_EQ(demod->inputBuffer().fillLevel(), 3856u);
}

TEST_F(DemodulatorTest, FramesCarryTheRawInputInOrder) {
  constexpr std::uint32_t m = 5;
  std::vector<float> input(3072 * m + 1024);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (float& x : input) x = uniform(rng);
  input[5] = -0.0f;
  input[6000] = std::numeric_limits<float>::denorm_min();
  auto frames = run(input);
  ASSERT_EQ(frames.size(), 3072u * m);
  EXPECT_EQ(demod->inputBuffer().fillLevel(), 1024u);
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(bits(frames[i].mpx), bits(input[i])) << i;
  EXPECT_EQ(demod->nonFiniteInputCount(), 0u);
}

TEST_F(DemodulatorTest, ResetEmptiesTheOutputRingsButKeepsTheInput) {
  std::vector<float> input(4096 + 3072 + 100, 0.5f);
  demod->inputBuffer().push(input.data(), static_cast<std::uint32_t>(input.size()));
  demod->process();  // one cycle whose output stays in the rings
  log.clear();
  demod->reset();
  EXPECT_EQ(demod->inputBuffer().fillLevel(), 3072u + 1024u + 100u);
  std::vector<DemodulatedFrame> frames(kDemodulatorFrames);
  EXPECT_EQ(demod->read(frames.data()), 3072u);  // only the new cycle's frames
  EXPECT_EQ(demod->read(frames.data()), 0u);
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text, "Demodulator reset");
  EXPECT_EQ(lines[0].level, 2);
}

TEST_F(DemodulatorTest, ConstantInputPassesAtUnitGain) {
  std::vector<float> input(12 * 3072, 0.3f);
  auto frames = run(input);
  ASSERT_EQ(frames.size(), 11u * 3072u);
  for (std::size_t i = 3072; i < frames.size(); ++i) {
    ASSERT_NEAR((frames[i].left + frames[i].right) / 2, 0.3f, 1e-6f) << i;
  }
}

// Stereo tests start at the sixth cycle: the loop has locked by then.
constexpr std::size_t kSettled = 5 * 3072;

TEST_F(DemodulatorTest, SeparatesALeftOnlyToneAndTracksThePilot) {
  Composite c;
  c.left = tone(0.8, 1000.0);
  c.rds = tone(0.05, 593.75);
  auto frames = run(c.samples(40 * 3072));
  ASSERT_GT(frames.size(), kSettled + 3072);
  double leftPower = 0, rightPower = 0, errorPower = 0, rdsError = 0, rdsPower = 0, quadPower = 0;
  double worstPhase = 0;
  for (std::size_t i = kSettled; i < frames.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i);
    const double l = c.left(n);
    leftPower += double(frames[i].left) * frames[i].left;
    rightPower += double(frames[i].right) * frames[i].right;
    errorPower += (frames[i].left - l) * (frames[i].left - l);
    quadPower += double(frames[i].quad) * frames[i].quad;
    rdsPower += c.rds(n) * c.rds(n) / 4;
    rdsError += (frames[i].rds - c.rds(n) / 2) * (frames[i].rds - c.rds(n) / 2);
    ASSERT_GE(frames[i].pilot, 0.0f);
    ASSERT_LT(frames[i].pilot, 1.0f);
    worstPhase = std::max(worstPhase, std::fabs(wrapCycles(frames[i].pilot - c.pilotPhase(n + 1))));
  }
  EXPECT_GE(db(std::sqrt(leftPower), std::sqrt(rightPower)), 60.0) << "separation";
  EXPECT_GE(db(std::sqrt(leftPower), std::sqrt(errorPower)), 60.0) << "left SNR";
  EXPECT_GE(db(std::sqrt(leftPower), std::sqrt(quadPower)), 60.0) << "quad leakage";
  EXPECT_GE(db(std::sqrt(rdsPower), std::sqrt(rdsError)), 40.0) << "RDS at half its amplitude";
  EXPECT_LE(worstPhase, 1e-4);
  EXPECT_FALSE(demod->rdsUsesQuadrature());
  EXPECT_NEAR(pilotLevelOf(demod->pilotPower()), 0.09f, 0.002f);
  EXPECT_NEAR(pilotMeterOf(pilotLevelOf(demod->pilotPower())), 0.5f, 0.01f);
  EXPECT_TRUE(log.texts().empty() || log.texts() == std::vector<std::string>{"Demodulator reset"});
}

TEST_F(DemodulatorTest, RightOnlyToneComesOutRight) {
  Composite c;
  c.right = tone(0.5, 3700.0);
  auto frames = run(c.samples(20 * 3072));
  double leftPower = 0, rightPower = 0, errorPower = 0;
  for (std::size_t i = kSettled; i < frames.size(); ++i) {
    const double r = c.right(static_cast<std::int64_t>(i));
    leftPower += double(frames[i].left) * frames[i].left;
    rightPower += double(frames[i].right) * frames[i].right;
    errorPower += (frames[i].right - r) * (frames[i].right - r);
  }
  EXPECT_GE(db(std::sqrt(rightPower), std::sqrt(leftPower)), 60.0);
  EXPECT_GE(db(std::sqrt(rightPower), std::sqrt(errorPower)), 60.0);
}

TEST_F(DemodulatorTest, RdsPhaseFollowsTheStrongerProduct) {
  for (bool cosine : {false, true}) {
    SCOPED_TRACE(cosine ? "cos 57 kHz" : "sin 57 kHz");
    SetUp();
    Composite c;
    c.left = tone(0.3, 440.0);
    c.rds = tone(0.04, 1187.5 / 2);
    c.rdsOnCosine = cosine;
    auto frames = run(c.samples(12 * 3072));
    EXPECT_EQ(demod->rdsUsesQuadrature(), cosine);
    double power = 0, error = 0;
    for (std::size_t i = kSettled; i < frames.size(); ++i) {
      const double expected = c.rds(static_cast<std::int64_t>(i)) / 2;
      power += expected * expected;
      error += (frames[i].rds - expected) * (frames[i].rds - expected);
    }
    EXPECT_GE(db(std::sqrt(power), std::sqrt(error)), 40.0);
  }
}

TEST_F(DemodulatorTest, PilotOutsideTheBoundsIsFollowedWithASteadyError) {
  // The loop frequency rests on its bound and the phase path makes up the
  // missing 100 Hz: 2 pi x 100 / 192,000 / 0.01 = 0.327 rad.
  for (double hz : {18700.0, 19300.0}) {
    SCOPED_TRACE(hz);
    SetUp();
    Composite c;
    c.pilotHz = hz;
    c.left = tone(0.2, 800.0);
    auto frames = run(c.samples(30 * 3072));
    double sum = 0, lo = 1e9, hi = -1e9;
    std::size_t count = 0;
    for (std::size_t i = kSettled; i < frames.size(); ++i) {
      double e = kTwoPi * wrapCycles(frames[i].pilot - c.pilotPhase(static_cast<std::int64_t>(i) + 1));
      sum += e;
      lo = std::min(lo, e);
      hi = std::max(hi, e);
      ++count;
    }
    const double expected = hz > 19000.0 ? -0.327 : 0.327;  // lags a fast pilot, leads a slow one
    // The band edges near these pilots leave a ripple of the block rate on it.
    EXPECT_NEAR(sum / count, expected, 0.01);
    EXPECT_LT(hi - lo, 0.16) << "mean " << sum / count << " lo " << lo << " hi " << hi;
    EXPECT_EQ(demod->step(), hz > 19000.0 ? Demodulator::maxStep : Demodulator::minStep);
  }
}

TEST_F(DemodulatorTest, SilenceRelaxesTheLoopToNominal) {
  std::vector<float> silence(60 * 3072, 0.0f);
  run(silence);
  EXPECT_LT(demod->pilotPower(), 1e-7f);
  EXPECT_NEAR(demod->step(), demod->nominalStep(), 1e-5f);
  EXPECT_GE(demod->phase(), -3.1415927f);
  EXPECT_LE(demod->phase(), 3.1415927f);
}

TEST_F(DemodulatorTest, NonFiniteInputIsSilencedCountedAndReportedOnce) {
  // The clock stands still: a slow run (a sanitizer, a loaded machine) must
  // not pass the ten seconds after which the rest is reported again.
  demod = platform::makeAligned<Demodulator>(log.get(), stillClock);
  ASSERT_TRUE(demod->configure(192000));
  demod->reset();
  Composite c;
  c.left = tone(0.5, 1000.0);
  auto input = c.samples(20 * 3072);
  const std::vector<std::size_t> bad = {3100, 3101, 9000, 30000, 40000};
  input[3100] = std::numeric_limits<float>::quiet_NaN();
  input[3101] = std::numeric_limits<float>::infinity();
  input[9000] = -std::numeric_limits<float>::infinity();
  input[30000] = std::numeric_limits<float>::quiet_NaN();
  input[40000] = std::numeric_limits<float>::signaling_NaN();
  log.clear();
  auto frames = run(input);
  EXPECT_EQ(demod->nonFiniteInputCount(), bad.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const DemodulatedFrame& f = frames[i];
    ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right) && std::isfinite(f.quad) && std::isfinite(f.pilot) &&
                std::isfinite(f.rds) && std::isfinite(f.mpx))
        << i;
  }
  for (std::size_t i : bad) EXPECT_EQ(frames[i].mpx, 0.0f) << i;
  EXPECT_TRUE(std::isfinite(demod->pilotPower()));
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Demodulator input not a finite number: 2 samples replaced by 0 (2 in all)");
  EXPECT_EQ(log.lastBoardMessage().key, kNonFiniteInputMessageKey);
}

TEST_F(DemodulatorTest, LaterNonFiniteInputIsReportedAtMostEveryTenSeconds) {
  SteppedClock clock;
  auto timed = platform::makeAligned<Demodulator>(log.get(), clock);
  ASSERT_TRUE(timed->configure(192000));
  std::vector<float> block(3072, 0.1f);
  std::vector<DemodulatedFrame> frames(kDemodulatorFrames);
  auto cycle = [&](int nonFinite) {
    for (int i = 0; i < nonFinite; ++i) block[100 + i] = std::numeric_limits<float>::quiet_NaN();
    timed->inputBuffer().push(block.data(), 3072);
    timed->read(frames.data());
    std::fill(block.begin(), block.end(), 0.1f);
  };
  timed->inputBuffer().push(block.data(), 1024);
  log.clear();
  cycle(1);  // reported at once
  cycle(3);  // within 10 s: counted only
  clock.now += 9'000'000'000;
  cycle(0);
  EXPECT_EQ(log.texts().size(), 1u);
  clock.now += 1'000'000'000;
  cycle(0);  // 10 s on: the pending three are reported without new ones
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Demodulator input not a finite number: 1 samples replaced by 0 (1 in all)");
  EXPECT_EQ(texts[1], "Demodulator input not a finite number: 3 samples replaced by 0 (4 in all)");
  cycle(0);
  EXPECT_EQ(log.texts().size(), 2u);
  EXPECT_EQ(timed->nonFiniteInputCount(), 4u);
}

TEST_F(DemodulatorTest, AnOverflowingBurstDoesNotPoisonTheLoop) {
  Composite c;
  c.left = tone(0.4, 1000.0);
  auto input = c.samples(30 * 3072);
  for (std::size_t i = 6 * 3072; i < 6 * 3072 + 500; ++i) input[i] = (i % 2 ? 3e38f : -3e38f);
  auto frames = run(input);
  EXPECT_TRUE(std::isfinite(demod->pilotPower()));
  EXPECT_TRUE(std::isfinite(demod->phase()));
  EXPECT_NEAR(pilotLevelOf(demod->pilotPower()), 0.09f, 0.01f);
  double worst = 0;
  for (std::size_t i = 20 * 3072; i < frames.size(); ++i) {
    worst = std::max(worst, std::fabs(wrapCycles(frames[i].pilot - c.pilotPhase(static_cast<std::int64_t>(i) + 1))));
  }
  EXPECT_LE(worst, 1e-4);
}

TEST_F(DemodulatorTest, AMissingTransformSkipsTheInputAndSaysSoOnce) {
  struct Restore {
    dsp::FftSpec* saved = dsp::fftSpecByOrder[kFftOrder];
    ~Restore() { dsp::fftSpecByOrder[kFftOrder] = saved; }
  } restore;
  dsp::fftSpecByOrder[kFftOrder] = nullptr;
  log.clear();
  std::vector<float> input(3 * 3072 + 1024, 0.1f);
  auto frames = run(input);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(demod->inputBuffer().fillLevel(), 1024u);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 5);
  EXPECT_EQ(lines[0].text, "Demodulator cannot filter: the 4096-point FFT failed with status -8; input skipped");
}

// The process-wide specs rebuilt at one code level (KOVALINK_CODE_LEVEL set and
// the level chosen again), and at the level the process started with on leaving.
class CodeLevelSwitch {
 public:
  CodeLevelSwitch() {
    if (const char* cap = std::getenv(dsp::kCodeLevelCapVariable)) saved_ = cap;
    dsp::releaseFftSpecs();
  }
  ~CodeLevelSwitch() {
    if (saved_) {
      setenv(dsp::kCodeLevelCapVariable, saved_->c_str(), 1);
    } else {
      unsetenv(dsp::kCodeLevelCapVariable);
    }
    dsp::initSignalProcessing();
    acquire();
  }
  CodeLevelSwitch(const CodeLevelSwitch&) = delete;
  CodeLevelSwitch& operator=(const CodeLevelSwitch&) = delete;

  // Runs body with the specs of level; false when the processor does not reach it.
  bool at(int level, const std::function<void()>& body) {
    setenv(dsp::kCodeLevelCapVariable, std::to_string(level).c_str(), 1);
    dsp::initSignalProcessing();
    if (dsp::codeLevel() != level) return false;
    acquire();
    body();
    dsp::releaseFftSpecs();
    return true;
  }

 private:
  static void acquire() {
    dsp::acquireFftSpecs([](std::int32_t order, std::int32_t status) {
      ADD_FAILURE() << "FFT order " << order << " not built, status " << status;
    });
  }
  std::optional<std::string> saved_;
};

// The demodulator's frames at every code level this processor runs, against
// level 0's once the loop has settled: the vector levels differ from it only by
// single-precision rounding, which the pilot loop carries into the phase (at
// most 1.4e-6 cycles measured, left and right 1.4e-6 of the peak, quadrature
// 1.1e-5, RDS 3e-7); the bounds are about three times that. A level that
// computed another filter or lost a bin would be off by orders of magnitude more.
TEST(DemodulatorLevels, EveryLevelGivesLevelZerosFramesWithinRounding) {
  // Largest deviation from level 0: of left, right, quad and RDS relative to the
  // programme's peak (the largest |left| or |right| at level 0), of the pilot phase in cycles.
  constexpr double kBound[] = {4.5e-6, 4.5e-6, 3.5e-5, 4.5e-6, 1e-6};
  Composite c;
  c.left = tone(0.6, 1000.0);
  c.right = tone(0.3, 4567.0);
  c.rds = tone(0.05, 593.75);
  std::vector<float> input = c.samples(24 * 3072);
  std::mt19937 gen(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (float& x : input) x += noise(gen);

  auto demodulate = [&](std::vector<DemodulatedFrame>& frames) {
    LoggedConfig log;
    auto demod = platform::makeAligned<Demodulator>(log.get());
    ASSERT_TRUE(demod);
    ASSERT_TRUE(demod->configure(192000));
    demod->reset();
    std::vector<DemodulatedFrame> cycle(kDemodulatorFrames);
    for (std::size_t at = 0; at < input.size(); at += 1024) {
      std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, input.size() - at));
      ASSERT_EQ(demod->inputBuffer().push(input.data() + at, n), n);
      while (std::uint32_t got = demod->read(cycle.data()))
        frames.insert(frames.end(), cycle.begin(), cycle.begin() + got);
    }
  };

  CodeLevelSwitch levels;
  std::vector<DemodulatedFrame> reference;
  ASSERT_TRUE(levels.at(0, [&] { demodulate(reference); }));
  ASSERT_GT(reference.size(), 20u * 3072);
  double programmePeak = 0.0;
  for (const DemodulatedFrame& frame : reference)
    programmePeak = std::max({programmePeak, std::fabs(double{frame.left}), std::fabs(double{frame.right})});
  float DemodulatedFrame::*const fields[] = {&DemodulatedFrame::left, &DemodulatedFrame::right, &DemodulatedFrame::quad,
                                             &DemodulatedFrame::pilot, &DemodulatedFrame::rds};
  const char* const names[] = {"left", "right", "quad", "pilot", "rds"};
  int compared = 0;
  for (int level = 1; level < dsp::kCodeLevelCount; ++level) {
    std::vector<DemodulatedFrame> frames;
    if (!levels.at(level, [&] { demodulate(frames); })) break;
    ASSERT_EQ(frames.size(), reference.size()) << "level " << level;
    bool differs = false;
    for (std::size_t f = 0; f < std::size(fields); ++f) {
      double worst = 0.0;
      for (std::size_t i = kSettled; i < frames.size(); ++i) {
        const double want = reference[i].*fields[f], got = frames[i].*fields[f];
        // The pilot phase is a fraction of a cycle: compare it across the wrap.
        const double diff = f == 3 ? wrapCycles(got - want) : got - want;
        worst = std::max(worst, std::fabs(diff));
      }
      const double error = f == 3 ? worst : worst / programmePeak;
      EXPECT_LE(error, kBound[f]) << "level " << level << " " << names[f];
      differs = differs || worst > 0.0;
    }
    // Guards the switch itself: a level that ran level 0's code would match to the bit.
    EXPECT_TRUE(differs) << "level " << level << " gave level 0's bits";
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "processor below level 1";
}

TEST(PilotMeter, ScalesTheLevelAndReadsZeroForNotANumber) {
  EXPECT_FLOAT_EQ(pilotMeterOf(0.09f), 0.5f);
  EXPECT_EQ(pilotMeterOf(0.18f), 1.0f);
  EXPECT_EQ(pilotMeterOf(0.5f), 1.0f);
  EXPECT_EQ(pilotMeterOf(0.0f), 0.0f);
  EXPECT_EQ(pilotMeterOf(std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(pilotMeterOf(pilotLevelOf(std::numeric_limits<float>::quiet_NaN())), 0.0f);
  EXPECT_EQ(pilotMeterOf(pilotLevelOf(-1.0f)), 0.0f);
}

}  // namespace
