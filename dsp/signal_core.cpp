// The code level the dispatchers run at, the aligned signal buffers and the cache probe.
#include "dsp/signal_core.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dsp/dispatch.h"

namespace dsp {
namespace {

std::atomic<int32_t> gCodeLevel{kCodeLevelNotChosen};

std::mutex gChoiceMutex;
CodeLevelChoice gChoice;

struct CacheRecord {
  std::once_flag once;
  int32_t size = -1;
  int32_t status = 1;
};
CacheRecord gCache;

// Leaf-2 descriptor bytes and their cache sizes, largest first.
struct CacheDescriptor {
  uint8_t descriptor;
  int32_t kilobytes;
};
constexpr CacheDescriptor kCacheDescriptors[] = {
    {0xEC, 24576}, {0xEB, 18432}, {0x4D, 16384}, {0xEA, 12288}, {0x4C, 12288}, {0xE4, 8192}, {0xDE, 8192}, {0x4B, 8192},
    {0x47, 8192},  {0x4E, 6144},  {0x4A, 6144},  {0xE3, 4096},  {0xDD, 4096},  {0xD8, 4096}, {0x49, 4096}, {0x29, 4096},
    {0x46, 4096},  {0x48, 3072},  {0xE2, 2048},  {0xDC, 2048},  {0xD7, 2048},  {0xD2, 2048}, {0x25, 2048}, {0x7D, 2048},
    {0x85, 2048},  {0x45, 2048},  {0xD6, 1024},  {0xD1, 1024},  {0x23, 1024},  {0x87, 1024}, {0x7C, 1024}, {0x78, 1024},
    {0x84, 1024},  {0x44, 1024},  {0xD0, 512},   {0x22, 512},   {0x7B, 512},   {0x80, 512},  {0x86, 512},  {0x3E, 512},
    {0x7F, 512},   {0x83, 512},   {0x43, 512},   {0x3D, 384},   {0x21, 256},   {0x7A, 256},  {0x82, 256},  {0x3C, 256},
    {0x3F, 256},   {0x42, 256},   {0x3A, 192},   {0x79, 128},   {0x39, 128},   {0x3B, 128},  {0x41, 128},  {0x00, 0},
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
    const int64_t size =
        int64_t{(r.ebx >> 22) + 1} * (((r.ebx >> 12) & 0x3FF) + 1) * ((r.ebx & 0xFFF) + 1) * (int64_t{r.ecx} + 1);
    if (size > largest) largest = size;
  }
  return largest > INT32_MAX ? INT32_MAX : static_cast<int32_t>(largest);
}

}  // namespace

int32_t initSignalProcessing() {
  const platform::ProcessorLevel answer = platform::determineProcessorLevel();
  CodeLevelChoice choice;
  choice.processorLevel = answer.processorLevel;
  choice.level = answer.level;
  choice.cap = answer.cap;
  choice.capInvalid = answer.capInvalid;
  {
    std::lock_guard<std::mutex> lock(gChoiceMutex);
    gChoice = choice;
  }
  gCodeLevel.store(answer.level, std::memory_order_release);
  return answer.genuineIntel ? answer.status : kDspNotGenuineIntel;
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

int32_t dispatchLevel() { return gCodeLevel.load(std::memory_order_relaxed); }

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
