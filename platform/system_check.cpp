#include "platform/system_check.h"

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {

std::atomic<bool> useAvx2Kernels{false};
std::atomic<bool> useSse2Kernels{false};

namespace {

constexpr int kCodeLevelAvx2 = 5;

// KOVALINK_CODE_LEVEL: the digit 0..5, else -1 (unset or not a level).
int codeLevelCap() {
  const char* text = std::getenv("KOVALINK_CODE_LEVEL");
  if (!text || text[0] < '0' || text[0] > '5' || text[1] != '\0') return -1;
  return text[0] - '0';
}

}  // namespace

bool avxUsable(const CpuidWords& words) {
  const std::uint32_t both = kCpuidOsxsaveBit | kCpuidAvxBit;
  return (words.leaf1Ecx & both) == both && (words.xcr0 & kXcr0XmmYmm) == kXcr0XmmYmm;
}

KernelChoice chooseKernels(const CpuidWords& words, int codeLevelCap) {
  const bool sse2 = words.maxLeaf >= 1 && (words.leaf1Edx & kCpuidSse2Bit) != 0;
  const bool avx2 = words.maxLeaf >= 7 && (words.leaf7Ebx & kCpuidAvx2Bit) != 0;
  KernelChoice choice;
  choice.avx2 = avx2 && avxUsable(words);
  choice.sse2 = sse2;
  if (codeLevelCap >= 0 && codeLevelCap < kCodeLevelAvx2) choice.avx2 = false;
  if (codeLevelCap == 0) choice.sse2 = false;
  return choice;
}

CpuidWords readCpuidWords() {
  CpuidWords words;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return words;
  words.maxLeaf = a;
  // Leaf 1 is read whatever leaf 0 says, as the AVX test always did.
  __cpuid(1, a, b, c, d);
  words.leaf1Ecx = c;
  words.leaf1Edx = d;
  if (words.maxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    words.leaf7Ebx = b;
  }
  if ((words.leaf1Ecx & kCpuidOsxsaveBit) != 0) {
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    words.xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
  }
#endif
  return words;
}

bool cpuSupportsAvx() { return avxUsable(readCpuidWords()); }

void reportSystem() {
  const KernelChoice choice = chooseKernels(readCpuidWords(), codeLevelCap());
  useAvx2Kernels.store(choice.avx2);
  useSse2Kernels.store(choice.sse2);
}

}  // namespace platform
