// The process as a whole: ending it at once, and starting it again in place
// (the same program, arguments and environment, the same process ID) with a
// note that the new start reads.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform {

// Ends the process at once with status, from any thread, joining nothing and
// running no exit handler (as _exit): for the bounded stop that gives up on
// threads still busy. Under the thread sanitizer the threads given up on are
// not reported as leaked (they are left on purpose).
[[noreturn]] void endProcessNow(int status);

// Texts a restart carries to the new start by name (upper-case letters and
// underscores): what the first start resolved and the new one takes as it is.
using CarriedTexts = std::map<std::string, std::string>;

// What a restart hands to the new start: when it happened (steady time,
// CLOCK_MONOTONIC, which runs on across the program's replacement), how many
// restarts came in a row (this one included; the caller counts them), why,
// and the texts it carries.
inline constexpr int kMaxRestartsInARow = 1'000'000;  // the count stays there
struct RestartNote {
  std::int64_t steadyNanos = 0;
  int inARow = 1;
  std::string reason;
  CarriedTexts carried;
};

// The environment variable that carries the note across the restart; each
// carried text goes in one of its own, named kRestartVariable, "_" and its name.
// The note names the process that wrote it (an exec keeps the process ID), so
// texts of these names set by whoever started the program are not taken.
inline constexpr const char* kRestartVariable = "KOVALINK_RESTARTED";

// Replaces the program by a new start of itself (/proc/self/exe, whatever
// became of the program file) with the arguments it was started with
// (/proc/self/cmdline, argv[0] included) and its environment, to which the
// note and the carried texts are added (those of an earlier restart are not
// passed on); the note also carries the process's name (/proc/PID/comm), which
// the exec of /proc/self/exe would make "exe" and takeRestartNote gives back.
// Every descriptor above standard error is closed by the replacement (its
// ports and files are free for the new start); the calling thread's signal
// mask is kept, so a stop signal that comes meanwhile is pending in the new
// start. The other threads end with the replacement. Returns only when it
// failed, with the reason.
std::string restartProcess(const std::string& reason, const CarriedTexts& carried = {}, int inARow = 1);

// The note of the restart that started this process, if any; it and the
// carried texts are taken out of the environment, and the process gets back
// the name it had before the restart. A note this process did not write (it
// names another process, or is no note) is not taken, nor are carried texts
// without a note: then ignored (when given) says what was found instead, to be
// told once; it is empty when the environment held no such text. Call on the
// main thread before any other thread starts.
std::optional<RestartNote> takeRestartNote(std::string* ignored = nullptr);

}  // namespace platform
