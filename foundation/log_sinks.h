// The sinks of the logger and the set-up that wires them:
//   Logger -> StdoutLogSink (info and worse)
//          -> LogTracer (everything) -> FileLogSink (trace and worse; debug too when asked for)
// The tracer keeps the newest 512 trace records and writes them to the file
// only after a warning or worse. Debug records (the sound libraries' own
// messages among them) reach the file only when KOVALINK_LOG_DEBUG asks for
// them; otherwise they are dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/logger.h"
#include "foundation/user_message_list.h"
#include "platform/clock.h"

class KovalinkInstanceConfig;

namespace AsyncLog {

constexpr const char* kConsoleSwitchedOffText = "{} failed: {} ({}); the console log is switched off";
constexpr const char* kSinkFailedText = "{} cannot be written: {} ({}); each new line is tried again";
constexpr const char* kSinkWritesAgainText = "{} is written again";
// The log file stands aside while its file system runs out of room, so the
// settings file can still be saved. The figures come from spaceFigure.
constexpr const char* kLogSpaceText =
    "{} stops writing: {} free on its file system, less than the {} kept free for the settings; "
    "it writes again when space returns";
// A size on a file system as the operator reads it: in bytes below 10 KB, in
// KB below 10 MB, else in MB (of 1,024 each), so no figure reads 0 where
// there is something; rounded down, or up with roundUp (the room kept), so
// a free figure below the room kept never reads as much.
std::string spaceFigure(std::int64_t bytes, bool roundUp = false);
constexpr BoardLevel kSinkReportBoardLevel = BoardLevel::kError;
constexpr BoardLevel kSinkAgainBoardLevel = BoardLevel::kNotice;

// The console. A line it cannot write (a closed pipe, a full disk) switches
// it off for good: the encoder goes on without it.
class StdoutLogSink : public LogSink {
 public:
  explicit StdoutLogSink(std::FILE* stream = stdout) : stream_(stream) {}
  void write(const char* text, std::uint32_t length) override;
  void writeRecord(const LogRecord&) override {}
  bool wantsText() const override { return true; }
  void flush() override {}
  bool switchedOff() const override { return off_.load(); }
  std::string outputName() const override { return "Console output"; }

 private:
  std::FILE* stream_;
  std::atomic<bool> off_{false};
};

class LogTracer : public LogSink, public LogSinker {
 public:
  static constexpr int kRingSize = 512;

  explicit LogTracer(const platform::Clock& clock = platform::SystemClock::instance());
  void write(const char*, std::uint32_t) override {}
  void writeRecord(const LogRecord& record) override;
  bool wantsText() const override { return false; }
  void flush() override { flushSinks(); }

  int bufferedCount() const { return ringCount_; }

 private:
  const platform::Clock& clock_;
  std::unique_ptr<LogRecord[]> ring_;
  int ringHead_ = 0;
  int ringCount_ = 0;
};

// What the sound libraries' messages begin with once they are in our log.
constexpr const char* kAlsaMessagePrefix = "ALSA: ";
constexpr const char* kJackMessagePrefix = "JACK: ";

// The environment variable that asks for debug lines in the log file.
constexpr const char* kDebugVariable = "KOVALINK_LOG_DEBUG";
// Whether it is set to anything but empty or "0".
bool debugLinesRequested();

class FileLogSink : public LogSink {
 public:
  static constexpr std::int64_t kBytesPerMiB = 1'048'576;
  static constexpr int kMaxRemovalPasses = 100;
  static constexpr int kRotationHour = 3;
  static constexpr std::size_t kPathChars = 254;
  // A file that could not be opened is tried again at a line this long after.
  static constexpr std::int64_t kReopenIntervalTicks = 10 * platform::kTicksPerSecond;
  // The room kept free on the log's file system: 1 % of it, at most 16 MiB.
  static constexpr std::int64_t kReserveCapBytes = 16 * kBytesPerMiB;
  static constexpr std::int64_t kReserveDivisor = 100;
  // Free space is looked at when a line comes this long, or this many bytes,
  // after the last look.
  static constexpr std::int64_t kSpaceCheckNanos = platform::kNanosPerSecond;
  static constexpr std::int64_t kSpaceCheckBytes = 64 * 1024;

  struct SpaceFigures {
    std::int64_t freeBytes = 0;   // what an ordinary user may still write
    std::int64_t totalBytes = 0;
  };
  // Measures the file system of a folder; false when it cannot tell.
  using SpaceProbe = std::function<bool(const std::string& folder, SpaceFigures& figures)>;
  static bool measureSpace(const std::string& folder, SpaceFigures& figures);
  static std::int64_t reserveFor(std::int64_t totalBytes);

  // Touches neither the folder nor any file; the first line written opens the
  // first file. owner gives the folder size limit (its instance tuning).
  FileLogSink(const KovalinkInstanceConfig* owner, std::string folder, std::string prefix,
              const platform::Clock& clock = platform::SystemClock::instance());
  ~FileLogSink() override;

  void write(const char* text, std::uint32_t length) override;
  void writeRecord(const LogRecord&) override {}
  bool wantsText() const override { return true; }
  void flush() override;

  // Closes the current file (ending it with "Rotating log..."), removes the
  // oldest log files while the folder is over its limit, opens a new file.
  void rotate();
  // Removes the oldest "<prefix>_*.log" files while those files together hold
  // more than the limit; no other file is counted or touched.
  void removeOldLogs();
  static bool createFolder(const std::string& folder);

  // The first local 03:00:00 strictly after nowTicks, as 100-ns ticks since
  // 1970; daylight-saving changes are followed (a day may be 23 or 25 hours).
  static std::int64_t nextRotationAfter(std::int64_t nowTicks);

  std::string currentPath() const;
  std::int64_t nextRotation() const { return nextRotation_; }
  bool isOpen() const;
  // Whether a file name is one of ours: "<prefix>_" ... ".log".
  bool isLogFileName(const char* name) const;
  std::string outputName() const override;

  // Another way to measure free space (tests); before the first line.
  void setSpaceProbe(SpaceProbe probe) { probe_ = std::move(probe); }
  // Whether lines are held back because the file system is short of room,
  // and the figures of the look that decided it.
  bool keepingSpace() const { return keepingSpace_.load(std::memory_order_acquire); }
  std::int64_t freeBytesSeen() const { return freeSeen_.load(std::memory_order_acquire); }
  std::int64_t reserveBytesSeen() const { return reserveSeen_.load(std::memory_order_acquire); }

 private:
  // Looks at the free space when a look is due; true while lines are to be held back.
  bool shortOfSpace(std::uint32_t length);
  // After a failed write or flush: the lines in the file's buffer are given
  // up, so the next line is tried on its own.
  void dropPendingLocked(int error);

  std::int64_t folderLimitBytes() const;
  void writeError(const char* text);

  const KovalinkInstanceConfig* owner_;
  const platform::Clock& clock_;
  std::int64_t nextRotation_ = 0;
  std::string folder_;
  std::string prefix_;
  std::string pathPrefix_;
  char currentPath_[kPathChars + 2] = {};
  mutable std::mutex fileMutex_;
  std::FILE* file_ = nullptr;
  int openError_ = 0;
  std::int64_t reopenAt_ = 0;
  SpaceProbe probe_ = measureSpace;
  bool spaceLooked_ = false;
  std::int64_t lastSpaceLook_ = 0;
  std::int64_t bytesSinceLook_ = 0;
  std::atomic<bool> keepingSpace_{false};
  std::atomic<std::int64_t> freeSeen_{0};
  std::atomic<std::int64_t> reserveSeen_{0};
};

// Builds and wires the sinks and turns logging on. Log calls made before
// this record nothing. The folder is created at the first file line. A sink
// that stops writing is reported once through the others and on the message
// board, and again when it writes again. debugLines puts debug records in
// the file (by default when KOVALINK_LOG_DEBUG asks for them).
void setupLogging(KovalinkInstanceConfig& config, std::string logFolder);
void setupLogging(KovalinkInstanceConfig& config, std::string logFolder, const platform::Clock& clock);
void setupLogging(KovalinkInstanceConfig& config, std::string logFolder, const platform::Clock& clock,
                  bool debugLines);

}  // namespace AsyncLog
