// Processor identification, the code-level choice and the aligned signal buffers.
#include "dsp/signal_core.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dsp/dispatch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KOVALINK_HAVE_CPUID 1
#else
#define KOVALINK_HAVE_CPUID 0
#endif

namespace dsp {
namespace {

std::atomic<int32_t> gCodeLevel{kCodeLevelNotChosen};

struct FeatureCache {
  std::once_flag once;
  bool detected = false;
  CpuFeatureMask mask = 0;
};
FeatureCache gFeatures;

std::mutex gChoiceMutex;
CodeLevelChoice gChoice;

struct CacheRecord {
  std::once_flag once;
  int32_t size = -1;
  int32_t status = 1;
};
CacheRecord gCache;

constexpr CpuFeatureMask bit(int b) { return CpuFeatureMask{1} << b; }
constexpr bool has(CpuFeatureMask m, int b) { return (m & bit(b)) != 0; }
constexpr bool bitOf(uint32_t reg, int b) { return ((reg >> b) & 1u) != 0; }

// Bits that decide the level: features a level relies on that the OS must save.
constexpr CpuFeatureMask kAvxFamily = bit(kCpuAvx) | bit(kCpuAvx2FmaBmi) | bit(kCpuAvx512F) | bit(kCpuAvx512Cd) |
                                      bit(kCpuAvx512Er) | bit(kCpuAvx512Pf) | bit(kCpuAvx512Bw) |
                                      bit(kCpuAvx512Dq) | bit(kCpuAvx512Vl);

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
  } leaf1[] = {{kCpuMmx, false, 23},  {kCpuSse, false, 25},   {kCpuSse2, false, 26}, {kCpuSse3, true, 0},
               {kCpuSsse3, true, 9},  {kCpuMovbe, true, 22},  {kCpuSse41, true, 19}, {kCpuSse42, true, 20},
               {kCpuAvx, true, 28},   {kCpuAes, true, 25},    {kCpuPclmulqdq, true, 1}, {kCpuRdrand, true, 30},
               {kCpuF16c, true, 29}};
  for (const auto& f : leaf1) {
    if (bitOf(f.fromEcx ? l1.ecx : l1.edx, f.reg)) m |= bit(f.feature);
  }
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

// Leaf-2 descriptor bytes and their cache sizes, largest first.
struct CacheDescriptor {
  uint8_t descriptor;
  int32_t kilobytes;
};
constexpr CacheDescriptor kCacheDescriptors[] = {
    {0xEC, 24576}, {0xEB, 18432}, {0x4D, 16384}, {0xEA, 12288}, {0x4C, 12288}, {0xE4, 8192}, {0xDE, 8192},
    {0x4B, 8192},  {0x47, 8192},  {0x4E, 6144},  {0x4A, 6144},  {0xE3, 4096},  {0xDD, 4096}, {0xD8, 4096},
    {0x49, 4096},  {0x29, 4096},  {0x46, 4096},  {0x48, 3072},  {0xE2, 2048},  {0xDC, 2048}, {0xD7, 2048},
    {0xD2, 2048},  {0x25, 2048},  {0x7D, 2048},  {0x85, 2048},  {0x45, 2048},  {0xD6, 1024}, {0xD1, 1024},
    {0x23, 1024},  {0x87, 1024},  {0x7C, 1024},  {0x78, 1024},  {0x84, 1024},  {0x44, 1024}, {0xD0, 512},
    {0x22, 512},   {0x7B, 512},   {0x80, 512},   {0x86, 512},   {0x3E, 512},   {0x7F, 512},  {0x83, 512},
    {0x43, 512},   {0x3D, 384},   {0x21, 256},   {0x7A, 256},   {0x82, 256},   {0x3C, 256},  {0x3F, 256},
    {0x42, 256},   {0x3A, 192},   {0x79, 128},   {0x39, 128},   {0x3B, 128},   {0x41, 128},  {0x00, 0},
};
static_assert(sizeof(kCacheDescriptors) / sizeof(kCacheDescriptors[0]) == 56, "55 descriptors and the end");

int32_t sizeFromDescriptors() {
  CpuidRecord r;
  readCpuid(&r, 2, 0);
  if ((r.eax & 0xFF) != 1) return 0;
  uint8_t bytes[15];
  int n = 0;
  const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
  for (int i = 0; i < 4; ++i) {
    if (regs[i] & 0x80000000u) continue;
    for (int b = (i == 0 ? 1 : 0); b < 4; ++b) bytes[n++] = static_cast<uint8_t>(regs[i] >> (8 * b));
  }
  for (const auto& d : kCacheDescriptors) {
    if (d.descriptor == 0) break;
    for (int i = 0; i < n; ++i) {
      if (bytes[i] == d.descriptor) return d.kilobytes * 1024;
    }
  }
  return 0;
}

int32_t sizeFromLeaf4() {
  int64_t largest = 0;
  for (uint32_t sub = 0; sub < 32; ++sub) {
    CpuidRecord r;
    readCpuid(&r, 4, sub);
    const uint32_t type = r.eax & 0x1F;
    if (type == 0) break;
    if (type == 2) continue;
    const int64_t size = int64_t{(r.ebx >> 22) + 1} * (((r.ebx >> 12) & 0x3FF) + 1) * ((r.ebx & 0xFFF) + 1) *
                         (int64_t{r.ecx} + 1);
    if (size > largest) largest = size;
  }
  return largest > INT32_MAX ? INT32_MAX : static_cast<int32_t>(largest);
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
  if (!cpuidAvailable()) return 0;
  CpuidRecord l1;
  readCpuid(&l1, 1, 0);
  return bitOf(l1.ecx, 27) && bitOf(l1.ecx, 28) && (readXcr0() & 0x6) == 0x6 ? 1 : 0;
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
  std::call_once(gFeatures.once, [] {
    gFeatures.mask = detectMask();
    gFeatures.detected = true;
  });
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
    if (dropped) return kDspAvxStateNotSaved;
    return (mask & rule.implied) == rule.implied ? kDspOk : kDspImpliedFeatureMissing;
  }
  *level = 0;
  return dropped ? kDspAvxStateNotSaved : kDspNoSse;
}

int32_t initSignalProcessing() {
  CpuFeatureMask mask = bit(kCpuMmx) | bit(kCpuSse);
  detectCpuFeatures(&mask);
  int32_t level = 0;
  const int32_t status = chooseCodeLevel(mask, &level);
  CodeLevelChoice choice;
  choice.processorLevel = level;
  const int32_t cap = readCap();
  choice.capInvalid = cap == -2;
  if (cap >= 0) {
    choice.cap = cap;
    if (level > cap) level = cap;
  }
  choice.level = level;
  choice.bodiesLevel = level < kHighestBuiltCodeLevel ? level : kHighestBuiltCodeLevel;
  {
    std::lock_guard<std::mutex> lock(gChoiceMutex);
    gChoice = choice;
  }
  gCodeLevel.store(level, std::memory_order_release);
  return isGenuineIntel() ? status : kDspNotGenuineIntel;
}

int32_t codeLevel() { return gCodeLevel.load(std::memory_order_acquire); }

CodeLevelChoice codeLevelChoice() {
  std::lock_guard<std::mutex> lock(gChoiceMutex);
  return gChoice;
}

const char* codeLevelName(int32_t level) {
  static const char* const kNames[kCodeLevelCount] = {"generic", "SSE2/SSE3", "SSSE3/MOVBE/SSE4.1",
                                                      "SSE4.2",  "AVX",       "AVX2"};
  return level >= 0 && level < kCodeLevelCount ? kNames[level] : "not chosen";
}

std::string codeLevelReport() {
  const CodeLevelChoice c = codeLevelChoice();
  if (c.level < 0) return "Signal processing not initialised";
  std::string text = "Signal processing at code level " + std::to_string(c.level) + " (" + codeLevelName(c.level) + ")";
  if (c.level < c.processorLevel) {
    text += ", capped by " + std::string(kCodeLevelCapVariable) + " from " + std::to_string(c.processorLevel) + " (" +
            codeLevelName(c.processorLevel) + ")";
  }
  if (c.capInvalid) text += ", " + std::string(kCodeLevelCapVariable) + " ignored (not 0 to 5)";
  text += "; running the level " + std::to_string(c.bodiesLevel) + " (" + codeLevelName(c.bodiesLevel) + ") bodies";
  return text;
}

void* alignedMalloc(int32_t bytes) {
  constexpr int32_t kOverhead = 68;  // 4-byte offset word and up to 63 bytes to the boundary, plus one
  if (bytes <= 0 || bytes > INT32_MAX - kOverhead) return nullptr;
  auto* heap = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes) + kOverhead));
  if (!heap) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(heap);
  const uintptr_t block = (start + 4 + 63) & ~uintptr_t{63};
  const auto offset = static_cast<uint32_t>(block - start);
  std::memcpy(reinterpret_cast<uint8_t*>(block) - 4, &offset, sizeof offset);
  return reinterpret_cast<void*>(block);
}

void alignedFree(void* block) {
  if (!block) return;
  uint32_t offset;
  std::memcpy(&offset, static_cast<uint8_t*>(block) - 4, sizeof offset);
  std::free(static_cast<uint8_t*>(block) - offset);
}

namespace {
// Every level shares one allocation body.
void* allocateSignalBufferAny(int32_t bytes) { return alignedMalloc(bytes); }
void freeSignalBufferAny(void* block) { alignedFree(block); }
}  // namespace

int32_t dispatchLevel() {
  return gCodeLevel.load(std::memory_order_relaxed);
}

void* allocateSignalBuffer(int32_t bytes) {
  static constexpr auto kTable = makeDispatchTable<allocateSignalBuffer>(allocateSignalBufferAny);
  return kTable[dispatchLevel() + 1](bytes);
}

void freeSignalBuffer(void* block) {
  static constexpr auto kTable = makeDispatchTable<freeSignalBuffer>(freeSignalBufferAny);
  kTable[dispatchLevel() + 1](block);
}

int32_t largestCacheSize(int32_t* bytes) {
  if (!bytes) return kDspNullPointer;
  std::call_once(gCache.once, [] {
    if (!cpuidAvailable() || maxCpuidLeaf() < 2 || !isGenuineIntel()) {
      gCache.size = -1;
      gCache.status = kDspNoSse;
      return;
    }
    const int32_t size = maxCpuidLeaf() < 4 ? sizeFromDescriptors() : sizeFromLeaf4();
    gCache.size = size;
    gCache.status = size > 0 ? kDspOk : kDspNoCacheSize;
  });
  *bytes = gCache.size;
  return gCache.status;
}

}  // namespace dsp
