// The one processor answer: which kernels it allows, the KOVALINK_CODE_LEVEL cap
// and its agreement with the compiler's own processor check.
#include "platform/processor_level.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/system_check.h"

namespace platform {
namespace {

constexpr CpuFeatureMask bits(std::initializer_list<int> list) {
  CpuFeatureMask m = 0;
  for (int b : list) m |= CpuFeatureMask{1} << b;
  return m;
}

TEST(ProcessorLevel, KernelChoiceFollowsLevelAndFeatures) {
  const CpuFeatureMask avx2 = bits({kCpuSse2, kCpuAvx, kCpuAvx2FmaBmi, kCpuOsAvxState});
  const CpuFeatureMask avx512 = avx2 | bits({kCpuAvx512F, kCpuAvx512Cd, kCpuAvx512Dq, kCpuAvx512Bw, kCpuAvx512Vl});
  struct Row {
    const char* what;
    CpuFeatureMask features;
    int32_t level;
    bool avx, avx2, avx512;
  };
  const Row rows[] = {
      {"AVX2 processor at level 5", avx2, 5, true, true, false},
      {"AVX2 processor capped at 4", avx2, 4, true, false, false},
      {"AVX2 processor capped at 3", avx2, 3, false, false, false},
      {"AVX2 processor capped at 0", avx2, 0, false, false, false},
      {"AVX-512 processor at level 5", avx512, 5, true, true, true},
      {"AVX-512 processor capped at 4", avx512, 4, true, false, false},
      {"AVX-512 without VL", avx512 & ~bits({kCpuAvx512Vl}), 5, true, true, false},
      {"SSE4.2 processor", bits({kCpuSse2, kCpuSse42}), 3, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ProcessorLevel answer;
    answer.features = r.features;
    answer.level = r.level;
    EXPECT_EQ(answer.avxKernels(), r.avx);
    EXPECT_EQ(answer.avx2Kernels(), r.avx2);
    EXPECT_EQ(answer.avx512Kernels(), r.avx512);
  }
}

class CapVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv(kCodeLevelCapVariable);
    hadSaved_ = saved != nullptr;
    if (saved) saved_ = saved;
  }
  void TearDown() override {
    if (hadSaved_) {
      ::setenv(kCodeLevelCapVariable, saved_.c_str(), 1);
    } else {
      ::unsetenv(kCodeLevelCapVariable);
    }
    determineProcessorLevel();
  }
  bool hadSaved_ = false;
  std::string saved_;
};

TEST_F(CapVariable, CapLowersTheLevelAndEveryKernelChoice) {
  ::unsetenv(kCodeLevelCapVariable);
  const ProcessorLevel free = determineProcessorLevel();
  EXPECT_EQ(free.level, free.processorLevel);
  EXPECT_EQ(free.cap, -1);
  EXPECT_FALSE(free.capInvalid);
  CpuFeatureMask mask = 0;
  ASSERT_EQ(detectCpuFeatures(&mask), 1);
  int32_t level = -1;
  EXPECT_EQ(chooseCodeLevel(mask, &level), free.status);
  EXPECT_EQ(level, free.processorLevel);

  struct Row {
    const char* cap;
    int32_t expectedCap;
    bool invalid;
  };
  const Row rows[] = {{"0", 0, false}, {"1", 1, false}, {"3", 3, false},  {"4", 4, false},
                      {"5", 5, false}, {"9", -1, true}, {"-1", -1, true}, {"45", -1, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cap);
    ::setenv(kCodeLevelCapVariable, r.cap, 1);
    const ProcessorLevel capped = determineProcessorLevel();
    EXPECT_EQ(capped.cap, r.expectedCap);
    EXPECT_EQ(capped.capInvalid, r.invalid);
    EXPECT_EQ(capped.processorLevel, free.processorLevel);
    const int32_t expectedLevel =
        r.expectedCap >= 0 && r.expectedCap < free.processorLevel ? r.expectedCap : free.processorLevel;
    EXPECT_EQ(capped.level, expectedLevel);
    EXPECT_EQ(processorLevel().level, expectedLevel);  // the stored answer follows
    if (expectedLevel < 5) {
      EXPECT_FALSE(capped.avx2Kernels());
    }
    if (expectedLevel < 4) {
      EXPECT_FALSE(capped.avxKernels());
    }
    EXPECT_EQ(capped.avx2Kernels(), expectedLevel == 5 && free.avx2Kernels());
  }
}

TEST_F(CapVariable, ThisProcessorAgreesWithTheCompilersCheck) {
  ::unsetenv(kCodeLevelCapVariable);
  reportSystem();
  const ProcessorLevel answer = determineProcessorLevel();
#if defined(__x86_64__)
  EXPECT_GE(answer.processorLevel, 1);  // every x86-64 processor has SSE2
  // The compiler's check includes the operating system's register support.
  EXPECT_EQ(answer.has(kCpuAvx), static_cast<bool>(__builtin_cpu_supports("avx")));
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2");
  EXPECT_EQ(answer.avx2Kernels(), avx2);
  EXPECT_EQ(answer.processorLevel == 5, avx2 || answer.has(kCpuAvx512F));
#endif
  EXPECT_EQ(answer.has(kCpuOsAvxState), osSavesAvxState() == 1);
}

}  // namespace
}  // namespace platform
