// Per-operation dispatch tables: entry 0 initialises the core on first use,
// entries 1..6 are the bodies of code levels 0..5. Internal to dsp/.
#pragma once
#include <array>
#include <cstdint>

#include "dsp/signal_core.h"

namespace dsp {

// The current code level as the dispatchers read it (-1 before initialisation).
int32_t dispatchLevel();

template <auto Self>
struct FirstCallEntry;

// Initialises the core, then dispatches again through the operation itself.
template <class R, class... A, R (*Self)(A...)>
struct FirstCallEntry<Self> {
  static R call(A... args) {
    initSignalProcessing();
    return Self(args...);
  }
};

template <auto Self, class R, class... A>
constexpr std::array<R (*)(A...), kCodeLevelCount + 1> makeDispatchTable(
    std::array<R (*)(A...), kCodeLevelCount> levelBodies) {
  std::array<R (*)(A...), kCodeLevelCount + 1> table{};
  table[0] = &FirstCallEntry<Self>::call;
  for (int32_t level = 0; level < kCodeLevelCount; ++level) table[level + 1] = levelBodies[level];
  return table;
}

// An operation whose one body serves every level.
template <auto Self, class R, class... A>
constexpr std::array<R (*)(A...), kCodeLevelCount + 1> makeDispatchTable(R (*generic)(A...)) {
  return makeDispatchTable<Self, R, A...>({generic, generic, generic, generic, generic, generic});
}

}  // namespace dsp
