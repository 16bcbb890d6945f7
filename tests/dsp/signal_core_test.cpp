// Processor identification, code-level choice, dispatch and aligned buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/signal_core.h"
#include "dsp/signal_core_log.h"
#include "foundation/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_slowdown.h"

namespace dsp {
namespace {

constexpr CpuFeatureMask bits(std::initializer_list<int> list) {
  CpuFeatureMask m = 0;
  for (int b : list) m |= CpuFeatureMask{1} << b;
  return m;
}

TEST(CodeLevel, ChoiceTable) {
  const CpuFeatureMask sse2 = bits({kCpuMmx, kCpuSse, kCpuSse2});
  const CpuFeatureMask sse42 = sse2 | bits({kCpuSse3, kCpuSsse3, kCpuSse41, kCpuSse42});
  const CpuFeatureMask avx2 = sse42 | bits({kCpuMovbe, kCpuAvx, kCpuAvx2FmaBmi});
  const CpuFeatureMask avx512 = avx2 | bits({kCpuAvx512F, kCpuAvx512Cd, kCpuAvx512Bw, kCpuAvx512Dq, kCpuAvx512Vl});
  const CpuFeatureMask os = bits({kCpuOsAvxState});
  struct Row {
    CpuFeatureMask mask;
    int32_t level, status;
  };
  const Row rows[] = {
      {avx2 | os, 5, 0},
      {avx2, 3, 49},  // the OS does not save the AVX state
      {avx512 | os, 5, 0},
      {avx512, 3, 49},
      {avx2 | os | bits({kCpuAvx512F, kCpuAvx512Cd, kCpuAvx512Er, kCpuAvx512Pf}), 5, 0},
      {(avx512 & ~bits({kCpuAvx2FmaBmi})) | os, 5, 51},  // AVX-512 implies AVX2
      {sse2 | os | bits({kCpuAvx}), 4, 51},
      {sse42 | bits({kCpuMovbe}) | os | bits({kCpuAvx}), 4, 0},
      {sse42, 3, 0},  // SSE4.2 without MOVBE
      {sse2 | bits({kCpuSse3, kCpuSsse3, kCpuMovbe}), 2, 0},
      {sse2 | bits({kCpuSse3}), 1, 0},
      {sse2, 1, 0},
      {bits({kCpuSse2}), 1, 51},
      {bits({kCpuMmx, kCpuSse}), 0, 0},
      {bits({kCpuMmx}), 0, 36},
      {0, 0, 36},
  };
  for (const Row& r : rows) {
    int32_t level = -7;
    EXPECT_EQ(chooseCodeLevel(r.mask, &level), r.status) << std::hex << r.mask;
    EXPECT_EQ(level, r.level) << std::hex << r.mask;
  }
}

TEST(CodeLevel, DetectedFeaturesOfThisProcessor) {
  CpuFeatureMask mask = 0;
  ASSERT_EQ(detectCpuFeatures(&mask), 1);
  CpuFeatureMask again = 0;
  detectCpuFeatures(&again);
  EXPECT_EQ(mask, again);
  EXPECT_EQ(mask >> 32, 0u);
  EXPECT_EQ(mask & bits({29, 30}), 0u);
#if defined(__x86_64__)
  EXPECT_TRUE(mask & bits({kCpuSse2}));
  EXPECT_EQ((mask >> kCpuSse42) & 1, __builtin_cpu_supports("sse4.2") ? 1u : 0u);
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2");
  EXPECT_EQ((mask >> kCpuAvx2FmaBmi) & 1, avx2 ? 1u : 0u);
  EXPECT_EQ((mask >> kCpuOsAvxState) & 1, static_cast<uint64_t>(osSavesAvxState()));
#endif
}

class CapEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv(kCodeLevelCapVariable);
    initSignalProcessing();
  }
};

TEST_F(CapEnvironment, CapLowersTheLevelAndTheReportSaysSo) {
  unsetenv(kCodeLevelCapVariable);
  CpuFeatureMask mask = 0;
  detectCpuFeatures(&mask);
  int32_t processorLevel = -1;
  const int32_t choiceStatus = chooseCodeLevel(mask, &processorLevel);
  const int32_t status = initSignalProcessing();
  EXPECT_EQ(status, isGenuineIntel() ? choiceStatus : kDspNotGenuineIntel);
  EXPECT_EQ(codeLevel(), processorLevel);
  EXPECT_EQ(codeLevelReport(), "Signal processing at code level " + std::to_string(processorLevel) + " (" +
                                   codeLevelName(processorLevel) + ")");

  setenv(kCodeLevelCapVariable, "0", 1);
  initSignalProcessing();
  EXPECT_EQ(codeLevel(), 0);
  EXPECT_EQ(codeLevelChoice().processorLevel, processorLevel);
  if (processorLevel > 0) {
    EXPECT_EQ(codeLevelReport(), "Signal processing at code level 0 (generic), capped by KOVALINK_CODE_LEVEL from " +
                                     std::to_string(processorLevel) + " (" + codeLevelName(processorLevel) + ")");
  }

  setenv(kCodeLevelCapVariable, "9", 1);
  initSignalProcessing();
  EXPECT_EQ(codeLevel(), processorLevel);
  EXPECT_TRUE(codeLevelChoice().capInvalid);
  EXPECT_NE(codeLevelReport().find("ignored"), std::string::npos);
}

bool firstDispatchInitialises() {
  const bool before = codeLevel() == kCodeLevelNotChosen;
  int32_t s = 0, i = 0, w = 0;
  const bool sized = fftSpecSize(12, 2, 1, &s, &i, &w) == kDspOk;
  // The answer is the one of the level the call chose.
  return before && sized && codeLevel() >= 0 && s == (codeLevel() == 0 ? 31040 : 35136);
}

// A dispatched operation called before any initialisation chooses the level
// first. The death-test child is a fresh process running only this test.
TEST(CodeLevelDeathTest, FirstDispatchedCallInitialisesTheCore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(firstDispatchInitialises() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(SignalBuffers, AlignedBlocksAndTheirOffsetWord) {
  EXPECT_EQ(alignedMalloc(0), nullptr);
  EXPECT_EQ(alignedMalloc(-5), nullptr);
  EXPECT_EQ(alignedMalloc(2147483580), nullptr);
  EXPECT_EQ(allocateSignalBuffer(0), nullptr);
  EXPECT_EQ(allocateSignalBuffer(-1), nullptr);
  alignedFree(nullptr);
  freeSignalBuffer(nullptr);
  for (int32_t n : {1, 3, 64, 100, 4160, 1 << 20}) {
    for (int round = 0; round < 2; ++round) {
      void* block = round ? allocateSignalBuffer(n) : alignedMalloc(n);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
      uint32_t offset;
      std::memcpy(&offset, static_cast<uint8_t*>(block) - 4, sizeof offset);
      EXPECT_GE(offset, 4u);
      EXPECT_LE(offset, 67u);
      std::memset(block, 0x5A, static_cast<size_t>(n));
      // Either release function frees a block of either allocator.
      if (round) {
        alignedFree(block);
      } else {
        freeSignalBuffer(block);
      }
    }
  }
}

TEST(SignalBuffers, LargestCacheSizeIsAskedOnce) {
  EXPECT_EQ(largestCacheSize(nullptr), kDspNullPointer);
  int32_t first = 0, second = 0;
  const int32_t status = largestCacheSize(&first);
  EXPECT_EQ(largestCacheSize(&second), status);
  EXPECT_EQ(first, second);
  if (!isGenuineIntel()) {
    EXPECT_EQ(status, kDspNoSse);
    EXPECT_EQ(first, -1);
  } else if (status == kDspOk) {
    EXPECT_GT(first, 0);
  } else {
    EXPECT_EQ(status, kDspNoCacheSize);
    EXPECT_EQ(first, 0);
  }
}

TEST(ProcessSpecs, BuiltOnceSharedAndFreedByTheLastUser) {
  int failures = 0;
  acquireFftSpecs([&](int32_t, int32_t) { ++failures; });
  acquireFftSpecs(nullptr);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(fftSpecUsers, 2);
  EXPECT_EQ(fftWorkBufferSize, codeLevel() == 0 ? 4160 : 262208);  // the largest, of order 16
  EXPECT_EQ(fftSpecByOrder[0], nullptr);
  for (int32_t order = 1; order <= 16; ++order) {
    ASSERT_NE(fftSpecByOrder[order], nullptr) << order;
    EXPECT_EQ(fftSpecByOrder[order]->order, order);
    EXPECT_EQ(fftSpecByOrder[order]->scaleInverse, 1);
    EXPECT_EQ(fftSpecByOrder[order]->scaleForward, 0);
  }
  FftSpec* const order12 = fftSpecByOrder[12];
  releaseFftSpecs();
  EXPECT_EQ(fftSpecByOrder[12], order12);
  releaseFftSpecs();
  EXPECT_EQ(fftSpecUsers, 0);
  for (FftSpec* spec : fftSpecByOrder) EXPECT_EQ(spec, nullptr);
  releaseFftSpecs();  // an extra release changes nothing
  EXPECT_EQ(fftSpecUsers, 0);
}

TEST_F(CapEnvironment, TheLogSaysWhichLevelRuns) {
  setenv(kCodeLevelCapVariable, "1", 1);
  initSignalProcessing();
  auto sink = std::make_shared<testsupport::CaptureSink>();
  {
    AsyncLog::Logger logger;
    logger.addSink(sink, 0);
    logger.enable();
    logCodeLevel(logger);
    ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
    logger.stop();
  }
  const std::vector<std::string> lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("    info: Signal processing at code level"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("code level 1 (SSE2/SSE3)"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace dsp
