// Threads as the encoder uses them: a name, one of three priority values,
// an optional processor-affinity mask and the IEEE default floating-point mode.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// Priority values of the instance settings: 0 normal, 1 above normal, 2 highest.
// -1 is the lowest (run thread, web server threads).
constexpr int kPriorityLowest = -1;
constexpr int kPriorityNormal = 0;
constexpr int kPriorityAboveNormal = 1;
constexpr int kPriorityHighest = 2;

// Thread names are cut to the 15 characters Linux keeps.
void setCurrentThreadName(const std::string& name);

// Maps 0/1/2 to nice 0/-5/-10 (-1 to nice 10). Without the right to raise the
// priority (EPERM) the thread keeps its priority; that is reported once per process.
bool setCurrentThreadPriority(int priority);

// Applies the mask when it is non-zero; returns false when the system refused it.
bool setCurrentThreadAffinity(std::uint64_t mask);

// Linux threads inherit the creator's floating-point mode; every thread we start
// resets it so codec and signal arithmetic sees gradual underflow.
void setIeeeDefaultFloatMode();

// Flush-to-zero and denormals-are-zero, for the main thread at start-up only.
void enableFlushToZero();

// True when flush-to-zero or denormals-are-zero is on in the calling thread.
bool flushToZeroEnabled();

// Starts a std::thread that first applies name, priority, affinity and the IEEE
// float mode, then runs body. The caller owns the thread and joins it.
std::thread startThread(std::string name, int priority, std::uint64_t affinityMask, std::function<void()> body);

}  // namespace platform
