// CPUID and XGETBV, read once for the whole process, and the code-level choice.
#include "platform/processor_level.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KOVALINK_HAVE_CPUID 1
#else
#define KOVALINK_HAVE_CPUID 0
#endif

namespace platform {
namespace {

struct FeatureCache {
  std::once_flag once;
  CpuFeatureMask mask = 0;
};
FeatureCache gFeatures;

std::once_flag gLevelOnce;
std::mutex gLevelMutex;
ProcessorLevel gLevel;

constexpr CpuFeatureMask bit(int b) { return CpuFeatureMask{1} << b; }
constexpr bool has(CpuFeatureMask m, int b) { return (m & bit(b)) != 0; }
constexpr bool bitOf(uint32_t reg, int b) { return ((reg >> b) & 1u) != 0; }

// Features a level relies on that the OS must save.
constexpr CpuFeatureMask kAvxFamily = bit(kCpuAvx) | bit(kCpuAvx2FmaBmi) | bit(kCpuAvx512F) | bit(kCpuAvx512Cd) |
                                      bit(kCpuAvx512Er) | bit(kCpuAvx512Pf) | bit(kCpuAvx512Bw) | bit(kCpuAvx512Dq) |
                                      bit(kCpuAvx512Vl);

uint64_t readXcr0() {
#if KOVALINK_HAVE_CPUID
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (uint64_t{edx} << 32) | eax;
#else
  return 0;
#endif
}

CpuFeatureMask detectMask() {
  CpuidRecord l0, l1, ext;
  readCpuid(&l0, 0, 0);
  readCpuid(&ext, 0x80000000u, 0);
  readCpuid(&l1, 1, 0);
  CpuFeatureMask m = 0;
  const struct {
    int feature;
    bool fromEcx;
    int reg;
  } leaf1[] = {{kCpuMmx, false, 23}, {kCpuSse, false, 25},  {kCpuSse2, false, 26},    {kCpuSse3, true, 0},
               {kCpuSsse3, true, 9}, {kCpuMovbe, true, 22}, {kCpuSse41, true, 19},    {kCpuSse42, true, 20},
               {kCpuAvx, true, 28},  {kCpuAes, true, 25},   {kCpuPclmulqdq, true, 1}, {kCpuRdrand, true, 30},
               {kCpuF16c, true, 29}};
  for (const auto& f : leaf1) {
    if (bitOf(f.fromEcx ? l1.ecx : l1.edx, f.reg)) m |= bit(f.feature);
  }
  // XGETBV exists only when the OS has enabled it (OSXSAVE).
  if (bitOf(l1.ecx, 27) && bitOf(l1.ecx, 28) && (readXcr0() & 0x6) == 0x6) m |= bit(kCpuOsAvxState);
  if (((l1.eax >> 8) & 0xF) == 11) {
    CpuidRecord r;
    readCpuid(&r, 0x20000001u, 0);
    if (bitOf(r.edx, 1)) m |= bit(kCpuLeaf20000001);
  }
  if (l0.eax >= 7) {
    CpuidRecord l7;
    readCpuid(&l7, 7, 0);
    const struct {
      int feature;
      bool fromEcx;
      int reg;
    } leaf7[] = {{kCpuAdx, false, 19},      {kCpuRdseed, false, 18},   {kCpuSha, false, 29},
                 {kCpuAvx512F, false, 16},  {kCpuAvx512Cd, false, 28}, {kCpuAvx512Er, false, 27},
                 {kCpuAvx512Pf, false, 26}, {kCpuAvx512Bw, false, 30}, {kCpuAvx512Dq, false, 17},
                 {kCpuAvx512Vl, false, 31}, {kCpuAvx512Vbmi, true, 1}, {kCpuMpx, false, 14}};
    for (const auto& f : leaf7) {
      if (bitOf(f.fromEcx ? l7.ecx : l7.ebx, f.reg)) m |= bit(f.feature);
    }
    if (bitOf(l7.ebx, 5) && bitOf(l7.ebx, 3) && bitOf(l7.ebx, 8) && bitOf(l1.ecx, 12)) m |= bit(kCpuAvx2FmaBmi);
  }
  if (ext.eax >= 0x80000001u) {
    CpuidRecord r;
    readCpuid(&r, 0x80000001u, 0);
    if (bitOf(r.ecx, 8)) m |= bit(kCpuPrefetchw);
  }
  if (((l1.eax >> 4) & 0xFF) == 0xB1) m |= bit(kCpuSignatureB1);
  return m;
}

// KOVALINK_CODE_LEVEL: -1 when unset, -2 when set to anything but 0..5.
int32_t readCap() {
  const char* text = std::getenv(kCodeLevelCapVariable);
  if (!text || !*text) return -1;
  if (text[1] == '\0' && text[0] >= '0' && text[0] <= '5') return text[0] - '0';
  return -2;
}

ProcessorLevel choose() {
  // Without CPUID the features are taken as MMX and SSE only.
  CpuFeatureMask mask = bit(kCpuMmx) | bit(kCpuSse);
  detectCpuFeatures(&mask);
  ProcessorLevel answer;
  int32_t level = 0;
  answer.status = chooseCodeLevel(mask, &level);
  answer.features = (mask & kAvxFamily) && !has(mask, kCpuOsAvxState) ? mask & ~kAvxFamily : mask;
  answer.processorLevel = level;
  const int32_t cap = readCap();
  answer.capInvalid = cap == -2;
  if (cap >= 0) {
    answer.cap = cap;
    if (level > cap) level = cap;
  }
  answer.level = level;
  answer.genuineIntel = isGenuineIntel() != 0;
  return answer;
}

}  // namespace

int32_t cpuidAvailable() {
#if KOVALINK_HAVE_CPUID
  return __get_cpuid_max(0, nullptr) != 0 ? 1 : 0;
#else
  return 0;
#endif
}

void readCpuid(CpuidRecord* record, uint32_t leaf, uint32_t subLeaf) {
#if KOVALINK_HAVE_CPUID
  __cpuid_count(leaf, subLeaf, record->eax, record->ebx, record->ecx, record->edx);
#else
  (void)leaf;
  (void)subLeaf;
  *record = CpuidRecord{0, 0, 0, 0};
#endif
}

int32_t osSavesAvxState() {
  CpuFeatureMask mask = 0;
  return detectCpuFeatures(&mask) && has(mask, kCpuOsAvxState) ? 1 : 0;
}

int32_t isGenuineIntel() {
  if (!cpuidAvailable()) return 0;
  CpuidRecord r;
  readCpuid(&r, 0, 0);
  char vendor[12];
  std::memcpy(vendor, &r.ebx, 4);
  std::memcpy(vendor + 4, &r.edx, 4);
  std::memcpy(vendor + 8, &r.ecx, 4);
  return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

uint32_t maxCpuidLeaf() {
  if (!cpuidAvailable()) return 0;
  CpuidRecord r;
  readCpuid(&r, 0, 0);
  return r.eax;
}

int32_t detectCpuFeatures(CpuFeatureMask* mask) {
  if (!cpuidAvailable()) return 0;
  std::call_once(gFeatures.once, [] { gFeatures.mask = detectMask(); });
  *mask = gFeatures.mask;
  return 1;
}

int32_t chooseCodeLevel(CpuFeatureMask mask, int32_t* level) {
  bool dropped = false;
  if ((mask & kAvxFamily) && !has(mask, kCpuOsAvxState)) {
    mask &= ~kAvxFamily;
    dropped = true;
  }
  auto all = [&](std::initializer_list<int> bits) {
    for (int b : bits) {
      if (!has(mask, b)) return false;
    }
    return true;
  };
  struct Rule {
    bool matches;
    int32_t level;
    CpuFeatureMask implied;
  };
  const Rule rules[] = {
      {all({kCpuAvx512F, kCpuAvx512Cd, kCpuAvx512Bw, kCpuAvx512Dq, kCpuAvx512Vl}), 5, 0x073081DF},
      {all({kCpuAvx512F, kCpuAvx512Cd, kCpuAvx512Er, kCpuAvx512Pf}), 5, 0x00F081DF},
      {has(mask, kCpuAvx2FmaBmi), 5, 0x000081DF},
      {has(mask, kCpuAvx), 4, 0x000001DF},
      {has(mask, kCpuSse42), 3, 0x000000DF},
      {has(mask, kCpuSse41), 2, 0x0000005F},
      {has(mask, kCpuMovbe), 2, 0x0000003F},
      {has(mask, kCpuSsse3), 2, 0x0000001F},
      {has(mask, kCpuSse3), 1, 0x0000000F},
      {has(mask, kCpuSse2), 1, 0x00000007},
      {has(mask, kCpuSse), 0, 0x00000003},
  };
  for (const Rule& rule : rules) {
    if (!rule.matches) continue;
    *level = rule.level;
    if (dropped) return kChoiceAvxStateNotSaved;
    return (mask & rule.implied) == rule.implied ? kChoiceOk : kChoiceImpliedFeatureMissing;
  }
  *level = 0;
  return dropped ? kChoiceAvxStateNotSaved : kChoiceNoSse;
}

ProcessorLevel processorLevel() {
  std::call_once(gLevelOnce, [] {
    const ProcessorLevel answer = choose();
    std::lock_guard<std::mutex> lock(gLevelMutex);
    gLevel = answer;
  });
  std::lock_guard<std::mutex> lock(gLevelMutex);
  return gLevel;
}

ProcessorLevel determineProcessorLevel() {
  processorLevel();  // the first answer is in place before it is replaced
  const ProcessorLevel answer = choose();
  std::lock_guard<std::mutex> lock(gLevelMutex);
  gLevel = answer;
  return answer;
}

}  // namespace platform
