#include "foundation/logger.h"

#include <algorithm>
#include <chrono>

#include "platform/thread.h"

namespace AsyncLog {

namespace {
const char* const kLevelNames[] = {
    "   debug", "   trace",         "    info",      " warning",          "   error",
    "critical", "--------Shutdown", "--------Trace", "--------End trace",
};
}  // namespace

const char* levelName(std::int32_t level) noexcept {
  if (level < 0 || level > kLevelTraceEnd) return "     ???";
  return kLevelNames[level];
}

LogRecord::LogRecord() noexcept : level(kLevelDebug), text{}, time(platform::wallTicks()) {}

void LogSinker::addSink(std::shared_ptr<LogSink> sink, std::int32_t minLevel) {
  if (!sink) return;
  sink->minLevel = minLevel;
  sinks_.push_back(std::move(sink));
}

void LogSinker::dispatchToSinks(const LogRecord& record) {
  const char* line = nullptr;
  std::uint32_t length = 0;
  for (const std::shared_ptr<LogSink>& entry : sinks_) {
    std::shared_ptr<LogSink> sink = entry;
    if (record.level < sink->minLevel) continue;
    // A sink that throws loses its line; the other sinks and the logger
    // thread go on.
    const bool wasWriting = sink->writing();
    try {
      if (sink->wantsText()) {
        if (!line) line = formatLogLine(record, length);
        sink->write(line, length);
      } else {
        sink->writeRecord(record);
      }
    } catch (...) {
    }
    noteSinkState(*sink, wasWriting);
  }
}

void LogSinker::noteSinkState(const LogSink& sink, bool wasWriting) {
  if (sink.writing() == wasWriting || !sinkStateHook_) return;
  try {
    sinkStateHook_(sink);
  } catch (...) {
  }
}

const char* LogSinker::formatLogLine(const LogRecord& record, std::uint32_t& length) {
  std::int64_t seconds = record.time / platform::kTicksPerSecond;
  int millis = static_cast<int>((record.time / 10'000) % 1000);
  std::tm local = platform::localCalendar(static_cast<std::time_t>(seconds));
  std::size_t n =
      platform::formatToN(lineBuffer_, kLogLineChars, "{:d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d} {}: {}",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, millis, levelName(record.level), static_cast<const char*>(record.text));
  if (n > static_cast<std::size_t>(kLogLineChars) ||
      (n == static_cast<std::size_t>(kLogLineChars) && lineBuffer_[n - 1] != '\n')) {
    n = kLogLineChars - 1;  // 510 characters, then the newline
    lineBuffer_[n++] = '\n';
  } else if (n == 0 || lineBuffer_[n - 1] != '\n') {
    lineBuffer_[n++] = '\n';
  }
  lineBuffer_[n] = '\0';
  length = static_cast<std::uint32_t>(n);
  return lineBuffer_;
}

void LogSinker::flushSinks() {
  for (const std::shared_ptr<LogSink>& sink : sinks_) {
    const bool wasWriting = sink->writing();
    try {
      sink->flush();
    } catch (...) {
    }
    noteSinkState(*sink, wasWriting);
  }
}

Logger::Logger(const platform::Clock& clock) : clock_(clock) {
  loggerThread_ = platform::startThread("Logger", platform::kPriorityNormal, 0, [this] { run(); });
}

Logger::~Logger() {
  stop();
  // The thread must not outlive us: if it did not confirm (a sink hung), it
  // leaves at its next look at quit_ and we wait for it here.
  quit_.store(true, std::memory_order_release);
  bell_.ring();
  joinThread();
  LogRecord discard(0, 0);
  std::uint32_t dropped = 0;
  while (queue_.pop(discard, dropped)) {
  }
}

void Logger::enqueue(const LogRecord& record) noexcept {
  std::uint32_t carried = 0;
  if (droppedPending_.load(std::memory_order_relaxed) != 0) {
    carried = droppedPending_.exchange(0, std::memory_order_acq_rel);
  }
  if (!queue_.push(record, carried)) {
    droppedPending_.fetch_add(carried + 1, std::memory_order_relaxed);
    droppedTotal_.fetch_add(1, std::memory_order_relaxed);
  }
  bell_.ring();
}

void Logger::stop() noexcept { stopAfter(LogRecord(kLevelShutdown, clock_.wallTicks()), kStopWaitMillis); }

void Logger::stopAfter(const LogRecord& stopRecord, long long waitMillis) noexcept {
  enabled_.store(false, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMillis);
  bool queued = false;
  {
    // A full queue drains while we wait: the stop record goes in after a
    // pass of the logger thread has made room.
    std::unique_lock<std::mutex> lock(passMutex_);
    passDone_.wait_until(lock, deadline, [&] {
      if (stopped()) return true;
      if (!queued && (queued = queue_.push(stopRecord, 0))) bell_.ring();
      return false;
    });
  }
  if (stopped()) joinThread();
}

void Logger::joinThread() noexcept {
  // The stop's bound and the stop itself may both end the logger at once:
  // one of them joins.
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (loggerThread_.joinable()) loggerThread_.join();
}

bool Logger::waitUntilIdle(long long timeoutMs) noexcept {
  std::unique_lock<std::mutex> lock(passMutex_);
  // The queue first: the thread marks itself busy before its first pop.
  return passDone_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0LL)), [this] {
    return stopped() || (queue_.empty() && !dispatching_.load(std::memory_order_seq_cst));
  });
}

void Logger::passDone(bool stopped) noexcept {
  {
    std::lock_guard<std::mutex> lock(passMutex_);
    dispatching_.store(false, std::memory_order_seq_cst);
    if (stopped) stopped_.store(true, std::memory_order_release);
  }
  passDone_.notify_all();
}

void Logger::run() {
  LogRecord record(0, 0);
  std::uint32_t dropped = 0;
  for (;;) {
    bell_.waitUntil([this] { return quit_.load(std::memory_order_acquire) || !queue_.empty(); });
    if (quit_.load(std::memory_order_acquire)) break;
    dispatching_.store(true, std::memory_order_seq_cst);
    bool any = false;
    while (queue_.pop(record, dropped)) {
      if (record.level == kLevelShutdown) {
        // Its line, if any, is the last one: a call that passed the enabled
        // check just before the stop may still queue a record behind it.
        if (record.text[0] != '\0') {
          record.level = finalLevel_.load(std::memory_order_relaxed);
          dispatchToSinks(record);
        }
        flushSinks();
        passDone(true);
        return;
      }
      if (dropped != 0) {
        LogRecord note(kLevelWarning, record.time);
        std::size_t n = platform::formatToN(note.text, kLogFormatBytes, "Log queue full: {} records dropped", dropped);
        terminateLogText(note.text, n);
        dispatchToSinks(note);
      }
      dispatchToSinks(record);
      any = true;
      if (quit_.load(std::memory_order_acquire)) break;
    }
    // Written lines reach the disk once the queue has run dry, not only when
    // a file buffer fills, so a crash loses at most what the last pass wrote.
    if (any) flushSinks();
    passDone(false);
  }
  passDone(false);
}

}  // namespace AsyncLog
