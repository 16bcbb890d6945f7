#include "platform/system_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using platform::CpuidWords;
using platform::KernelChoice;

constexpr std::uint32_t kAvxEcx = platform::kCpuidOsxsaveBit | platform::kCpuidAvxBit;

struct ChoiceCase {
  const char* what;
  CpuidWords words;
  int cap;
  KernelChoice expected;
};

TEST(SystemCheck, KernelChoiceTable) {
  const ChoiceCase cases[] = {
      {"AVX2 with saved YMM state", {7, kAvxEcx, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x7}, -1,
       {true, true}},
      {"AVX2 but YMM state not saved", {7, kAvxEcx, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x3}, -1,
       {false, true}},
      {"YMM state without XMM state", {7, kAvxEcx, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x4},
       -1, {false, true}},
      {"AVX2 without OSXSAVE", {7, platform::kCpuidAvxBit, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x7},
       -1, {false, true}},
      {"AVX2 bit without AVX", {7, platform::kCpuidOsxsaveBit, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x7},
       -1, {false, true}},
      {"highest leaf below 7", {6, kAvxEcx, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x7}, -1,
       {false, true}},
      {"AVX without AVX2", {7, kAvxEcx, platform::kCpuidSse2Bit, 0, 0x7}, -1, {false, true}},
      {"no SSE2", {7, 0, 0, 0, 0}, -1, {false, false}},
      {"no identification leaves", {0, kAvxEcx, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x7}, -1,
       {false, false}},
      {"capped at level 4", {7, kAvxEcx, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x7}, 4, {false, true}},
      {"capped at level 5", {7, kAvxEcx, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x7}, 5, {true, true}},
      {"capped at level 0", {7, kAvxEcx, platform::kCpuidSse2Bit, platform::kCpuidAvx2Bit, 0x7}, 0, {false, false}},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const KernelChoice choice = platform::chooseKernels(c.words, c.cap);
    EXPECT_EQ(choice.avx2, c.expected.avx2);
    EXPECT_EQ(choice.sse2, c.expected.sse2);
  }
}

TEST(SystemCheck, ReportSystemSetsTheSwitchesFromThisProcessor) {
  const char* saved = std::getenv("KOVALINK_CODE_LEVEL");
  ::unsetenv("KOVALINK_CODE_LEVEL");
  platform::reportSystem();
  const KernelChoice expected = platform::chooseKernels(platform::readCpuidWords());
  EXPECT_EQ(platform::useAvx2Kernels.load(), expected.avx2);
  EXPECT_EQ(platform::useSse2Kernels.load(), expected.sse2);
#if defined(__x86_64__)
  EXPECT_TRUE(platform::useSse2Kernels.load());  // every x86-64 processor has SSE2
#endif
  EXPECT_EQ(platform::cpuSupportsAvx(), platform::avxUsable(platform::readCpuidWords()));

  ::setenv("KOVALINK_CODE_LEVEL", "0", 1);
  platform::reportSystem();
  EXPECT_FALSE(platform::useAvx2Kernels.load());
  EXPECT_FALSE(platform::useSse2Kernels.load());
  if (saved) ::setenv("KOVALINK_CODE_LEVEL", saved, 1); else ::unsetenv("KOVALINK_CODE_LEVEL");
  platform::reportSystem();
}

}  // namespace
