#include "foundation/log_sinks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/board_keys.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "foundation/text.h"
#include "platform/format.h"

namespace AsyncLog {

void StdoutLogSink::write(const char* text, std::uint32_t) {
  if (off_) return;
  errno = 0;
  if (std::fputs(text, stream_) == EOF || std::fflush(stream_) != 0) {
    const int error = errno;
    // What could not be written is given up, not kept for a later flush.
    __fpurge(stream_);
    std::clearerr(stream_);
    off_ = true;
    noteWriteFailed(error);
  }
}

LogTracer::LogTracer(const platform::Clock& clock) : clock_(clock), ring_(new LogRecord[kRingSize]) {}

void LogTracer::writeRecord(const LogRecord& record) {
  if (record.level == kLevelTrace) {
    ring_[ringHead_] = record;
    ringHead_ = (ringHead_ + 1) % kRingSize;
    if (ringCount_ < kRingSize) ++ringCount_;
    return;
  }
  dispatchToSinks(record);
  if (record.level > kLevelInfo && ringCount_ != 0) {
    dispatchToSinks(LogRecord(kLevelTraceBegin, clock_.wallTicks()));
    for (int i = ringHead_ - ringCount_; i < ringHead_; ++i) {
      dispatchToSinks(ring_[(i + kRingSize) % kRingSize]);
    }
    ringCount_ = 0;
    dispatchToSinks(LogRecord(kLevelTraceEnd, clock_.wallTicks()));
  }
}

bool debugLinesRequested() {
  const char* value = std::getenv(kDebugVariable);
  return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

FileLogSink::FileLogSink(const KovalinkInstanceConfig* owner, std::string folder, std::string prefix,
                         const platform::Clock& clock)
    : owner_(owner),
      clock_(clock),
      folder_(std::move(folder)),
      prefix_(std::move(prefix)),
      pathPrefix_(folder_ + "/" + prefix_) {}

FileLogSink::~FileLogSink() {
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

std::int64_t FileLogSink::nextRotationAfter(std::int64_t nowTicks) {
  std::time_t nowSeconds = static_cast<std::time_t>(nowTicks / platform::kTicksPerSecond);
  std::tm local = platform::localCalendar(nowSeconds);
  local.tm_hour = kRotationHour;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // the daylight-saving state of that day at 03:00
  std::tm today = local;
  std::int64_t at = static_cast<std::int64_t>(platform::localSeconds(today)) * platform::kTicksPerSecond;
  if (nowTicks < at) return at;
  // Tomorrow's 03:00 by the calendar, not 24 hours on: a day with a
  // daylight-saving change is 23 or 25 hours long.
  std::tm tomorrow = local;
  tomorrow.tm_mday += 1;
  return static_cast<std::int64_t>(platform::localSeconds(tomorrow)) * platform::kTicksPerSecond;
}

void FileLogSink::write(const char* text, std::uint32_t length) {
  std::int64_t now = clock_.wallTicks();
  if (now > nextRotation_) {
    rotate();
    nextRotation_ = nextRotationAfter(clock_.wallTicks());
  }
  if (!isOpen() && now >= reopenAt_) rotate();
  if (shortOfSpace(length)) {
    if (writing()) noteWriteFailed(ENOSPC);
    return;
  }
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (!file_) {
    if (writing()) noteWriteFailed(openError_);
    return;
  }
  errno = 0;
  if (std::fwrite(text, 1, length, file_) != length || std::ferror(file_)) dropPendingLocked(errno);
}

void FileLogSink::flush() {
  if (keepingSpace()) return;  // nothing written; not a sign of writing again
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (!file_) return;
  errno = 0;
  if (std::fflush(file_) != 0) {
    dropPendingLocked(errno);
  } else if (!writing()) {
    noteWriteSucceeded();
  }
}

bool FileLogSink::measureSpace(const std::string& folder, SpaceFigures& figures) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return false;
  const std::int64_t unit = static_cast<std::int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize);
  figures.freeBytes = static_cast<std::int64_t>(info.f_bavail) * unit;
  figures.totalBytes = static_cast<std::int64_t>(info.f_blocks) * unit;
  return true;
}

std::string spaceFigure(std::int64_t bytes, bool roundUp) {
  constexpr std::int64_t kKb = 1024;
  constexpr std::int64_t kMb = 1024 * kKb;
  const auto in = [&](std::int64_t unit) { return (bytes + (roundUp ? unit - 1 : 0)) / unit; };
  bytes = std::max<std::int64_t>(bytes, 0);
  if (bytes < 10 * kKb) return std::to_string(bytes) + " bytes";
  if (bytes < 10 * kMb) return std::to_string(in(kKb)) + " KB";
  return std::to_string(in(kMb)) + " MB";
}

std::int64_t FileLogSink::reserveFor(std::int64_t totalBytes) {
  return std::min(kReserveCapBytes, totalBytes / kReserveDivisor);
}

bool FileLogSink::shortOfSpace(std::uint32_t length) {
  bytesSinceLook_ += length;
  const std::int64_t now = clock_.steadyNanos();
  const bool due =
      !spaceLooked_ || now - lastSpaceLook_ >= kSpaceCheckNanos || bytesSinceLook_ >= kSpaceCheckBytes;
  if (!due) return keepingSpace();
  spaceLooked_ = true;
  lastSpaceLook_ = now;
  bytesSinceLook_ = 0;
  SpaceFigures figures;
  // A file system that cannot be measured is written as before.
  if (!probe_ || !probe_(folder_, figures)) {
    keepingSpace_.store(false, std::memory_order_release);
    return false;
  }
  const std::int64_t reserve = reserveFor(figures.totalBytes);
  freeSeen_.store(figures.freeBytes, std::memory_order_release);
  reserveSeen_.store(reserve, std::memory_order_release);
  // Writing starts again only with a quarter of the reserve to spare, so a
  // file system at the edge does not switch the file on and off every second.
  const bool keep = keepingSpace() ? figures.freeBytes < reserve + reserve / 4 : figures.freeBytes < reserve;
  keepingSpace_.store(keep, std::memory_order_release);
  return keep;
}

void FileLogSink::dropPendingLocked(int error) {
  __fpurge(file_);
  std::clearerr(file_);
  noteWriteFailed(error);
}

std::string FileLogSink::outputName() const { return "Log file " + currentPath(); }

bool FileLogSink::isOpen() const {
  std::lock_guard<std::mutex> lock(fileMutex_);
  return file_ != nullptr;
}

std::string FileLogSink::currentPath() const {
  std::lock_guard<std::mutex> lock(fileMutex_);
  return currentPath_;
}

bool FileLogSink::createFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0755) == 0) return true;
  return errno == EEXIST;
}

void FileLogSink::rotate() {
  // While the file cannot be written the other sinks have been told; the
  // retries are not repeated on the error stream.
  const bool report = writing();
  if (!createFolder(folder_) && report) {
    std::fprintf(stderr, "Failed to create folder for log files: %s\n", folder_.c_str());
  }
  removeOldLogs();
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (file_) {
    std::fputs("Rotating log...\n", file_);
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
  }
  std::time_t seconds = static_cast<std::time_t>(clock_.wallTicks() / platform::kTicksPerSecond);
  std::tm local = clock_.localCalendar(seconds);
  std::size_t n = platform::formatToN(currentPath_, kPathChars, "{}_{:d}-{:02d}-{:02d}_{:02d}-{:02d}-{:02d}.log",
                                      pathPrefix_, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                      local.tm_min, local.tm_sec);
  currentPath_[n < kPathChars ? n : kPathChars] = '\0';
  int fd = ::open(currentPath_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    file_ = ::fdopen(fd, "a");
    if (!file_) ::close(fd);
  }
  if (!file_) {
    int error = errno;
    openError_ = error;
    reopenAt_ = clock_.wallTicks() + kReopenIntervalTicks;
    if (report) std::fprintf(stderr, "Failed to open file %s: %d / %s\n", currentPath_, error, text::errorText(error));
  }
}

bool FileLogSink::isLogFileName(const char* name) const {
  std::size_t length = std::strlen(name);
  std::size_t prefixLength = prefix_.size();
  static constexpr char kSuffix[] = ".log";
  constexpr std::size_t kSuffixLength = sizeof(kSuffix) - 1;
  if (length < prefixLength + 1 + kSuffixLength) return false;
  return std::memcmp(name, prefix_.data(), prefixLength) == 0 && name[prefixLength] == '_' &&
         std::memcmp(name + length - kSuffixLength, kSuffix, kSuffixLength) == 0;
}

std::int64_t FileLogSink::folderLimitBytes() const {
  std::int64_t mib = owner_ ? owner_->instanceTuning.logFolderLimit : InstanceTuning::kLogFolderLimitMiB;
  return mib * kBytesPerMiB;
}

void FileLogSink::writeError(const char* message) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (!file_) return;
  std::fputs(message, file_);
  std::fflush(file_);
}

void FileLogSink::removeOldLogs() {
  const std::int64_t limit = folderLimitBytes();
  for (int pass = 0; pass < kMaxRemovalPasses; ++pass) {
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) {
      writeError("ERROR: Failed to remove old log files");
      return;
    }
    std::int64_t oldestTime = clock_.wallTicks() / platform::kTicksPerSecond;
    std::string oldestName;
    std::int64_t oldestSize = 0;
    std::int64_t total = 0;
    while (dirent* entry = ::readdir(dir)) {
      if (!isLogFileName(entry->d_name)) continue;
      struct stat info;
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(info.st_mode)) continue;
      total += static_cast<std::int64_t>(info.st_size);
      if (static_cast<std::int64_t>(info.st_mtime) < oldestTime) {
        oldestTime = info.st_mtime;
        oldestName = entry->d_name;
        oldestSize = info.st_size;
      }
    }
    ::closedir(dir);
    if (total <= limit || oldestName.empty()) return;
    std::string victim = folder_ + "/" + oldestName;
    if (::unlink(victim.c_str()) != 0) {
      char message[320];
      std::snprintf(message, sizeof(message), "ERROR: Failed to remove old log file: %s", text::errorText(errno));
      writeError(message);
      return;
    }
    if (total - oldestSize < limit) return;
  }
}

void setupLogging(KovalinkInstanceConfig& config, std::string logFolder) {
  setupLogging(config, std::move(logFolder), config.logger().clock());
}

void setupLogging(KovalinkInstanceConfig& config, std::string logFolder, const platform::Clock& clock) {
  setupLogging(config, std::move(logFolder), clock, debugLinesRequested());
}

void setupLogging(KovalinkInstanceConfig& config, std::string logFolder, const platform::Clock& clock,
                  bool debugLines) {
  auto console = std::make_shared<StdoutLogSink>();
  auto tracer = std::make_shared<LogTracer>(clock);
  auto file = std::make_shared<FileLogSink>(&config, std::move(logFolder), "kovalink", clock);
  tracer->addSink(file, debugLines ? kLevelDebug : kLevelTrace);
  Logger& logger = config.logger();
  logger.addSink(console, kLevelInfo);
  logger.addSink(tracer, kLevelDebug);
  // Runs on the logger thread: the note is queued like any other line and
  // reaches every sink that still writes.
  auto report = [&config](const LogSink& sink) {
    const std::string name = sink.outputName();
    const auto* fileSink = dynamic_cast<const FileLogSink*>(&sink);
    if (!sink.writing() && fileSink && fileSink->keepingSpace()) {
      reportReplacingAndLog(config, kSinkReportBoardLevel, board_key::kLogSpace, kLevelError, kLogSpaceText, name,
                            spaceFigure(fileSink->freeBytesSeen()), spaceFigure(fileSink->reserveBytesSeen(), true));
    } else if (!sink.writing()) {
      const int error = sink.failureError();
      const char* format = sink.switchedOff() ? kConsoleSwitchedOffText : kSinkFailedText;
      reportBoardAndLog(config, kSinkReportBoardLevel, 0, kLevelError, format, name, text::errorText(error), error);
    } else if (fileSink) {
      // In the place of the report that it stopped, whatever stopped it.
      reportReplacingAndLog(config, kSinkAgainBoardLevel, board_key::kLogSpace, kLevelInfo, kSinkWritesAgainText,
                            name);
    } else {
      reportBoardAndLog(config, kSinkAgainBoardLevel, 0, kLevelInfo, kSinkWritesAgainText, name);
    }
  };
  logger.setSinkStateHook(report);
  tracer->setSinkStateHook(report);
  logger.enable();
}

}  // namespace AsyncLog
