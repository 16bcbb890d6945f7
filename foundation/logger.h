// The asynchronous logger: a log call formats into a fixed record on the
// caller's stack and pushes it into a bounded queue; one logger thread hands
// the records to the sinks. A log call never waits for the sinks, never
// throws and never allocates; when the queue is full the record is dropped
// and the number of dropped records is reported just before the next record
// that gets through. The logger thread sleeps until a record comes: the call
// that finds it asleep wakes it (taking its lock for that moment), every
// other call costs one atomic operation more.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/doorbell.h"
#include "foundation/log_queue.h"
#include "foundation/log_record.h"
#include "foundation/text.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace AsyncLog {

// Every sink is owned through a shared pointer by the list that holds it.
// Sinks are called by one dispatching thread only.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // One formatted line (see LogSinker::formatLogLine), newline included.
  virtual void write(const char* text, std::uint32_t length) = 0;
  // The raw record, for sinks whose wantsText() is false.
  virtual void writeRecord(const LogRecord& record) = 0;
  virtual bool wantsText() const = 0;
  virtual void flush() = 0;

  // Whether the sink's output takes what it is given: false after a write or
  // flush failed, true again once one succeeds. Kept by the sink itself.
  bool writing() const { return writing_.load(std::memory_order_acquire); }
  // The system error of the failure (0 while writing).
  int failureError() const { return failureError_.load(std::memory_order_acquire); }
  // A sink that gives up for good after a failure (the console); the others keep trying.
  virtual bool switchedOff() const { return false; }
  // What the operator calls this output ("Console output", "Log file <path>").
  virtual std::string outputName() const { return "Log output"; }

  std::int32_t minLevel = 0;  // a record reaches the sink only at this level or above

 protected:
  void noteWriteFailed(int error) {
    failureError_.store(error, std::memory_order_release);
    writing_.store(false, std::memory_order_release);
  }
  void noteWriteSucceeded() {
    failureError_.store(0, std::memory_order_release);
    writing_.store(true, std::memory_order_release);
  }

 private:
  // Written by the dispatching thread; read there and by whoever looks.
  std::atomic<bool> writing_{true};
  std::atomic<int> failureError_{0};
};

// Base of everything that hands records to sinks (the logger and the tracer).
class LogSinker {
 public:
  LogSinker() = default;
  virtual ~LogSinker() = default;
  LogSinker(const LogSinker&) = delete;
  LogSinker& operator=(const LogSinker&) = delete;

  // Registers a sink; only before records flow (before the logger is enabled).
  void addSink(std::shared_ptr<LogSink> sink, std::int32_t minLevel);
  const std::vector<std::shared_ptr<LogSink>>& sinks() const { return sinks_; }

  // Hands one record to the sinks in registration order; the line is built
  // at most once, and only when a text sink takes the record. An exception
  // from a sink is swallowed there.
  void dispatchToSinks(const LogRecord& record);
  // Builds "YYYY-MM-DD hh:mm:ss.mmm <level>: <text>" in lineBuffer; the
  // result is at most 511 characters ending in a newline.
  const char* formatLogLine(const LogRecord& record, std::uint32_t& length);
  void flushSinks();

  // Called on the dispatching thread when a sink stops or starts writing
  // again (see LogSink::writing); the set-up reports it through the other
  // sinks and the message board. Only before records flow.
  using SinkStateHook = std::function<void(const LogSink& sink)>;
  void setSinkStateHook(SinkStateHook hook) { sinkStateHook_ = std::move(hook); }

 protected:
  void noteSinkState(const LogSink& sink, bool wasWriting);

  std::vector<std::shared_ptr<LogSink>> sinks_;
  SinkStateHook sinkStateHook_;
  char lineBuffer_[kLogLineBytes] = {};
};

class Logger : public LogSinker {
 public:
  static constexpr long long kStopWaitMillis = 2000;

  explicit Logger(const platform::Clock& clock = platform::SystemClock::instance());
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Formats with fmt syntax ("{}", "{:d}", "{:02d}"...). A float argument is
  // printed as a double. A bad template logs the template itself.
  template <class... A>
  void log(int level, const char* format, const A&... args) noexcept {
    if (!enabled_.load(std::memory_order_acquire)) return;
    LogRecord record(level, 0);
    std::size_t n = platform::formatToN(record.text, kLogFormatBytes, format ? format : "", text::formatArg(args)...);
    terminateLogText(record.text, n);
    record.time = clock_.wallTicks();
    enqueue(record);
  }

  template <class... A>
  void warning(const char* format, const A&... args) noexcept {
    log(kLevelWarning, format, args...);
  }

  // Turns log calls on; sinks must be registered before.
  void enable() noexcept { enabled_.store(true, std::memory_order_release); }
  bool enabled() const noexcept { return enabled_.load(std::memory_order_acquire); }

  // Ends the logger thread: log calls stop at once, records queued before are
  // still dispatched in order. Waits at most 2 s for the thread; may be called
  // again. The destructor joins the thread in every case.
  void stop() noexcept;

  // Ends the logger as stop() does, with this line as the last one written:
  // what other threads log meanwhile is dropped rather than written after it.
  // Waits at most waitMillis for the thread.
  template <class... A>
  void stopWith(long long waitMillis, int level, const char* format, const A&... args) noexcept {
    LogRecord record(kLevelShutdown, clock_.wallTicks());
    std::size_t n = platform::formatToN(record.text, kLogFormatBytes, format ? format : "", text::formatArg(args)...);
    terminateLogText(record.text, n);
    finalLevel_.store(level, std::memory_order_relaxed);
    stopAfter(record, waitMillis);
  }
  bool stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

  // Records dropped because the queue was full, since construction.
  std::uint64_t droppedTotal() const noexcept { return droppedTotal_.load(std::memory_order_relaxed); }

  // Waits until everything queued so far has been dispatched (for tests and
  // orderly shut-down). False on time-out.
  bool waitUntilIdle(long long timeoutMs) noexcept;
  // How often the logger thread woke from its sleep (for tests).
  std::uint64_t wakeups() const noexcept { return bell_.wakeups(); }
  // The doorbell the logger thread sleeps on (for tests that ring in its gap).
  Doorbell& bell() noexcept { return bell_; }

  const platform::Clock& clock() const { return clock_; }

 private:
  void enqueue(const LogRecord& record) noexcept;
  void stopAfter(const LogRecord& stopRecord, long long waitMillis) noexcept;
  void joinThread() noexcept;
  void run();
  // The logger thread, after a pass over the queue (and at its end).
  void passDone(bool stopped) noexcept;

  const platform::Clock& clock_;
  std::atomic<bool> enabled_{false};
  LogQueue queue_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> quit_{false};
  std::atomic<bool> dispatching_{false};
  std::atomic<std::int32_t> finalLevel_{kLevelInfo};  // of the stop record's line, when it has one
  std::atomic<std::uint32_t> droppedPending_{0};
  std::atomic<std::uint64_t> droppedTotal_{0};
  Doorbell bell_;  // the logger thread sleeps on it until a record comes
  // Over the ends of the logger thread's passes (dispatching_ false, stopped_).
  std::mutex passMutex_;
  std::condition_variable passDone_;
  std::mutex threadMutex_;  // over joining loggerThread_
  std::thread loggerThread_;
};

}  // namespace AsyncLog
