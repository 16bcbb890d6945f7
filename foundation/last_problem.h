// The process-wide record of the last problem some part of the program saw:
// a text, a level (1 display read-out, 2 web request, 3 fatal) and a count of
// writes; beside it the fatal flag, which stays raised for the rest of the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace LastProblem {

inline constexpr std::size_t kTextBytes = 1024;
inline constexpr int kLevelDisplay = 1;
inline constexpr int kLevelWebRequest = 2;
inline constexpr int kLevelFatal = 3;

// Replaces the text (at most 1,023 characters) and the level; counts the
// write when it is of the web-request level.
void set(int level, const char* text);
// Replaces the text with a report of at most 1,022 characters, uncounted;
// the level stays until markFatal.
void storeReport(const char* text);
// Level 3 and the fatal flag; the text stays.
void markFatal();
// Everything back to the state at program start.
void clear();

std::string text();
int level();
bool fatal();
std::uint32_t count();

}  // namespace LastProblem
