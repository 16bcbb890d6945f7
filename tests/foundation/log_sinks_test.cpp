// The tracer, the daily file sink (rotation, names, pruning) and the wiring.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "foundation/instance_config.h"
#include "foundation/log_sinks.h"
#include "foundation/user_message_list.h"
#include "test_support.h"
#include "tests/support/sanitizer_slowdown.h"

using AsyncLog::FileLogSink;
using AsyncLog::LogRecord;
using AsyncLog::LogTracer;
using testing_support::CaptureSink;
using testing_support::FakeClock;
using testing_support::listFolder;
using testing_support::localTicks;
using testing_support::readFile;
using testing_support::TempFolder;
using testing_support::utcTicks;

namespace {

LogRecord record(int level, const std::string& text, std::int64_t time) {
  LogRecord r(level, time);
  std::snprintf(r.text, sizeof(r.text), "%s\n", text.c_str());
  return r;
}

std::string messageOf(const std::string& line) {
  std::size_t colon = line.find(": ", 24);
  return line.substr(colon + 2, line.size() - colon - 3);
}

std::string levelOf(const std::string& line) {
  std::size_t colon = line.find(": ", 24);
  return line.substr(24, colon - 24);
}

struct TracerFixture {
  FakeClock clock{localTicks(2022, 2, 20, 12, 0, 0)};
  LogTracer tracer{clock};
  std::shared_ptr<CaptureSink> file = std::make_shared<CaptureSink>(true);
  TracerFixture() { tracer.addSink(file, 1); }
};

}  // namespace

TEST(LogTracer, WarningIsFollowedByTheNewest512TraceRecordsOldestFirst) {
  testing_support::useCentralEuropeanTime();
  TracerFixture f;
  const std::int64_t t0 = localTicks(2022, 2, 20, 11, 0, 0);
  for (int i = 0; i < 600; ++i) f.tracer.writeRecord(record(1, "trace " + std::to_string(i), t0 + i * 10'000));
  EXPECT_TRUE(f.file->lines().empty());
  f.tracer.writeRecord(record(3, "warned", t0 + 7'000'000));
  f.tracer.writeRecord(record(3, "again", t0 + 8'000'000));
  auto lines = f.file->lines();
  ASSERT_EQ(lines.size(), 1u + 1u + 512u + 1u + 1u);
  EXPECT_EQ(messageOf(lines[0]), "warned");
  EXPECT_EQ(levelOf(lines[1]), "--------Trace");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), ": \n");
  EXPECT_EQ(messageOf(lines[2]), "trace 88");                    // 600 - 512
  EXPECT_EQ(lines[2].substr(0, 23), "2022-02-20 11:00:00.088");  // its own time stamp
  EXPECT_EQ(messageOf(lines[513]), "trace 599");
  EXPECT_EQ(levelOf(lines[514]), "--------End trace");
  EXPECT_EQ(messageOf(lines[515]), "again");  // no second trace block
  EXPECT_EQ(f.tracer.bufferedCount(), 0);
}

TEST(LogTracer, InfoDoesNotReplayAndDebugPassesToSinksThatWantIt) {
  TracerFixture f;
  f.tracer.writeRecord(record(1, "t1", 1));
  f.tracer.writeRecord(record(2, "info", 2));
  f.tracer.writeRecord(record(0, "debug", 3));  // the file sink takes trace and above only
  ASSERT_EQ(f.file->lines().size(), 1u);
  EXPECT_EQ(f.tracer.bufferedCount(), 1);
  f.tracer.writeRecord(record(5, "critical", 4));
  auto lines = f.file->lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(messageOf(lines[1]), "critical");
  EXPECT_EQ(messageOf(lines[3]), "t1");
}

// ---- FileLogSink ----

namespace {

struct FileSinkFixture {
  TempFolder temp;
  std::string folder = temp.path + "/logs";
  FakeClock clock;
  KovalinkInstanceConfig config;
  FileLogSink sink{&config, folder, "kovalink", clock};

  FileSinkFixture() { testing_support::useCentralEuropeanTime(); }
  void writeAt(std::int64_t ticks, const std::string& text) {
    clock.set(ticks);
    std::string line = text + "\n";
    sink.write(line.c_str(), static_cast<std::uint32_t>(line.size()));
  }
  std::string path(const std::string& name) const { return folder + "/" + name; }
};

}  // namespace

TEST(FileLogSink, FirstLineOpensAFileNamedAfterTheMoment) {
  FileSinkFixture f;
  EXPECT_TRUE(listFolder(f.temp.path).empty());  // nothing touched before the first line
  f.writeAt(localTicks(2022, 2, 20, 3, 0, 5), "one");
  f.sink.flush();
  EXPECT_EQ(listFolder(f.folder), std::vector<std::string>{"kovalink_2022-02-20_03-00-05.log"});
  EXPECT_EQ(f.sink.currentPath(), f.folder + "/kovalink_2022-02-20_03-00-05.log");
  EXPECT_EQ(readFile(f.path("kovalink_2022-02-20_03-00-05.log")), "one\n");
  EXPECT_EQ(f.sink.nextRotation(), localTicks(2022, 2, 21, 3, 0, 0));
}

TEST(FileLogSink, RotatesAtTheFirstLineStrictlyAfter0300) {
  FileSinkFixture f;
  f.writeAt(localTicks(2022, 2, 20, 14, 0, 0), "day one");
  f.writeAt(localTicks(2022, 2, 21, 2, 59, 59), "before");
  f.writeAt(localTicks(2022, 2, 21, 3, 0, 0), "at three");
  EXPECT_EQ(listFolder(f.folder).size(), 1u);
  f.writeAt(localTicks(2022, 2, 21, 3, 0, 0) + 1, "after");
  f.sink.flush();
  EXPECT_EQ(listFolder(f.folder),
            (std::vector<std::string>{"kovalink_2022-02-20_14-00-00.log", "kovalink_2022-02-21_03-00-00.log"}));
  EXPECT_EQ(readFile(f.path("kovalink_2022-02-20_14-00-00.log")), "day one\nbefore\nat three\nRotating log...\n");
  EXPECT_EQ(readFile(f.path("kovalink_2022-02-21_03-00-00.log")), "after\n");
  // A day and a half without a line: one rotation, then again the coming 03:00.
  f.writeAt(localTicks(2022, 2, 22, 15, 30, 0), "later");
  EXPECT_EQ(listFolder(f.folder).size(), 3u);
  EXPECT_EQ(f.sink.nextRotation(), localTicks(2022, 2, 23, 3, 0, 0));
}

TEST(FileLogSink, RotationTimeFollowsDaylightSavingChanges) {
  testing_support::useCentralEuropeanTime();
  struct Case {
    std::int64_t now;
    std::int64_t next;
  } cases[] = {
      // Ordinary day: 03:00 CET is 02:00 UTC.
      {utcTicks(2022, 2, 20, 12, 0, 0), utcTicks(2022, 2, 21, 2, 0, 0)},
      // The day before summer time: tomorrow's 03:00 is already CEST (01:00 UTC), 23 hours on.
      {utcTicks(2022, 3, 26, 11, 0, 0), utcTicks(2022, 3, 27, 1, 0, 0)},
      // The night of the change, before the jump.
      {utcTicks(2022, 3, 27, 0, 30, 0), utcTicks(2022, 3, 27, 1, 0, 0)},
      // The day before winter time: tomorrow's 03:00 is CET (02:00 UTC), 25 hours on.
      {utcTicks(2022, 10, 29, 10, 0, 0), utcTicks(2022, 10, 30, 2, 0, 0)},
      // Inside the repeated hour (02:30 CEST): 03:00 CET of the same day.
      {utcTicks(2022, 10, 30, 0, 30, 0), utcTicks(2022, 10, 30, 2, 0, 0)},
      // Exactly at 03:00: the next day's.
      {utcTicks(2022, 2, 21, 2, 0, 0), utcTicks(2022, 2, 22, 2, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileLogSink::nextRotationAfter(c.now), c.next) << c.now;
  }
}

TEST(FileLogSink, FolderThatCannotBeCreatedIsReportedAndLinesAreLost) {
  testing_support::useCentralEuropeanTime();
  TempFolder temp;
  FakeClock clock(localTicks(2022, 2, 20, 10, 0, 0));
  std::string folder = temp.path + "/missing/logs";
  FileLogSink sink(nullptr, folder, "kovalink", clock);
  testing::internal::CaptureStderr();
  sink.write("x\n", 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to create folder for log files: " + folder + "\n"), std::string::npos);
  EXPECT_NE(err.find("Failed to open file " + folder + "/kovalink_2022-02-20_10-00-00.log: 2 / "), std::string::npos);
  EXPECT_FALSE(sink.isOpen());
  sink.write("y\n", 2);  // no file until the next rotation, no crash
}

namespace {

// A sparse file of the given size with the given modification time.
void makeFile(const std::string& path, std::int64_t size, std::int64_t mtimeSeconds) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  timespec times[2] = {{mtimeSeconds, 0}, {mtimeSeconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

constexpr std::int64_t kMiB = 1'048'576;
constexpr std::int64_t kGiB = 1024 * kMiB;

}  // namespace

TEST(FileLogSink, PruningRemovesTheOldestLogFileOnlyAboveTheLimit) {
  FileSinkFixture f;
  ASSERT_EQ(::mkdir(f.folder.c_str(), 0755), 0);
  const std::int64_t base = utcTicks(2022, 1, 1, 0, 0, 0) / 10'000'000;
  f.clock.set(utcTicks(2022, 2, 1, 0, 0, 0));
  // Exactly 4096 MiB of log files: nothing goes.
  makeFile(f.path("kovalink_2022-01-01_03-00-00.log"), kGiB, base);
  makeFile(f.path("kovalink_2022-01-02_03-00-00.log"), 2 * kGiB, base + 86400);
  makeFile(f.path("kovalink_2022-01-03_03-00-00.log"), kGiB, base + 2 * 86400);
  // Other files are never counted nor touched, however old or large.
  makeFile(f.path("notes.txt"), 10 * kGiB, base - 86400);
  makeFile(f.path("kovalink_old.txt"), kGiB, base - 86400);
  makeFile(f.path("other_2021-12-31.log"), kGiB, base - 86400);
  ASSERT_EQ(::mkdir(f.path("kovalink_folder.log").c_str(), 0755), 0);
  f.sink.removeOldLogs();
  EXPECT_EQ(listFolder(f.folder).size(), 7u);
  // One byte more: the oldest log file goes, and only it.
  makeFile(f.path("kovalink_2022-01-03_03-00-00.log"), kGiB + 1, base + 2 * 86400);
  f.sink.removeOldLogs();
  EXPECT_EQ(listFolder(f.folder),
            (std::vector<std::string>{"kovalink_2022-01-02_03-00-00.log", "kovalink_2022-01-03_03-00-00.log",
                                      "kovalink_folder.log", "kovalink_old.txt", "notes.txt", "other_2021-12-31.log"}));
}

TEST(FileLogSink, PruningRemovesSeveralFilesUntilBelowTheLimitAtRotation) {
  FileSinkFixture f;
  f.config.instanceTuning.logFolderLimit = 1;  // MiB
  ASSERT_EQ(::mkdir(f.folder.c_str(), 0755), 0);
  const std::int64_t base = utcTicks(2022, 1, 1, 0, 0, 0) / 10'000'000;
  for (int i = 0; i < 4; ++i) {
    makeFile(f.path("kovalink_2022-01-0" + std::to_string(i + 1) + "_03-00-00.log"), 600 * 1024, base + i * 86400);
  }
  makeFile(f.path("keep.bin"), 5 * kMiB, base - 86400);
  // A file modified in the current second is never chosen.
  f.writeAt(utcTicks(2022, 2, 1, 10, 0, 0), "new");
  f.sink.flush();
  auto names = listFolder(f.folder);
  EXPECT_EQ(names, (std::vector<std::string>{"keep.bin", "kovalink_2022-01-04_03-00-00.log",
                                             "kovalink_2022-02-01_11-00-00.log"}));
}

// ---- setupLogging ----

// Without debug lines asked for, the file takes trace and worse; with them,
// every debug record too (the sound libraries' messages among them), at once.
TEST(SetupLogging, WiresConsoleTracerAndFileAndEachLevelReachesItsPlace) {
  testing_support::useCentralEuropeanTime();
  for (const bool debugLines : {false, true}) {
    SCOPED_TRACE(debugLines ? "debug lines asked for" : "no debug lines");
    TempFolder temp;
    FakeClock clock(localTicks(2022, 2, 20, 10, 0, 0));
    KovalinkInstanceConfig config(clock);
    AsyncLog::Logger& logger = config.logger();
    logger.log(2, "before set-up");  // records nothing
    const std::string folder = temp.path + "/Kovalink_Encoder.log";
    AsyncLog::setupLogging(config, folder, clock, debugLines);
    EXPECT_TRUE(listFolder(temp.path).empty());  // the folder waits for the first file line

    ASSERT_EQ(logger.sinks().size(), 2u);
    EXPECT_NE(dynamic_cast<AsyncLog::StdoutLogSink*>(logger.sinks()[0].get()), nullptr);
    EXPECT_EQ(logger.sinks()[0]->minLevel, 2);
    auto* tracer = dynamic_cast<LogTracer*>(logger.sinks()[1].get());
    ASSERT_NE(tracer, nullptr);
    EXPECT_EQ(tracer->minLevel, 0);
    ASSERT_EQ(tracer->sinks().size(), 1u);
    EXPECT_NE(dynamic_cast<FileLogSink*>(tracer->sinks()[0].get()), nullptr);
    EXPECT_EQ(tracer->sinks()[0]->minLevel, debugLines ? 0 : 1);

    testing::internal::CaptureStdout();
    logger.log(0, "debug line");
    logger.log(0, "ALSA: {}", "pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM x");
    logger.log(2, "JACK: info-level text of our own");
    logger.log(0, "JACK: Cannot connect to server socket");
    logger.log(1, "trace line");
    logger.log(2, "info line");
    logger.log(1, "second trace");
    logger.log(4, "error {}", 42);
    ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
    // Written lines are on disk once the queue has run dry, before any stop.
    EXPECT_NE(readFile(folder + "/kovalink_2022-02-20_10-00-00.log").find("error 42\n"), std::string::npos);
    logger.stop();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console,
              "2022-02-20 10:00:00.000     info: JACK: info-level text of our own\n"
              "2022-02-20 10:00:00.000     info: info line\n"
              "2022-02-20 10:00:00.000    error: error 42\n");
    const std::string debugPart = debugLines ? "2022-02-20 10:00:00.000    debug: debug line\n"
                                               "2022-02-20 10:00:00.000    debug: ALSA: pcm.c:2666:"
                                               "(snd_pcm_open_noupdate) Unknown PCM x\n"
                                             : "";
    const std::string jackDebug =
        debugLines ? "2022-02-20 10:00:00.000    debug: JACK: Cannot connect to server socket\n" : "";
    std::string file = readFile(folder + "/kovalink_2022-02-20_10-00-00.log");
    EXPECT_EQ(file, debugPart + "2022-02-20 10:00:00.000     info: JACK: info-level text of our own\n" + jackDebug +
                        "2022-02-20 10:00:00.000     info: info line\n"
                        "2022-02-20 10:00:00.000    error: error 42\n"
                        "2022-02-20 10:00:00.000 --------Trace: \n"
                        "2022-02-20 10:00:00.000    trace: trace line\n"
                        "2022-02-20 10:00:00.000    trace: second trace\n"
                        "2022-02-20 10:00:00.000 --------End trace: \n");
  }
}

// The variable that asks for debug lines: anything but empty or "0".
TEST(SetupLogging, DebugLinesAreAskedForByTheEnvironment) {
  const char* saved = std::getenv(AsyncLog::kDebugVariable);
  const std::string before = saved ? saved : "";
  for (const auto& [value, wanted] : std::vector<std::pair<const char*, bool>>{
           {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}}) {
    if (value) {
      ::setenv(AsyncLog::kDebugVariable, value, 1);
    } else {
      ::unsetenv(AsyncLog::kDebugVariable);
    }
    EXPECT_EQ(AsyncLog::debugLinesRequested(), wanted) << (value ? value : "(unset)");
  }
  if (saved) {
    ::setenv(AsyncLog::kDebugVariable, before.c_str(), 1);
  } else {
    ::unsetenv(AsyncLog::kDebugVariable);
  }
}

TEST(SetupLogging, EightProducersLogWhileTheSinksRun) {
  TempFolder temp;
  KovalinkInstanceConfig config;
  const std::string folder = temp.path + "/logs";
  AsyncLog::setupLogging(config, folder);
  AsyncLog::Logger& logger = config.logger();
  testing::internal::CaptureStdout();
  std::vector<std::thread> producers;
  for (int t = 0; t < 8; ++t) {
    producers.emplace_back([&logger, t] {
      for (int i = 0; i < 2000; ++i) {
        logger.log(i % 6, "producer {} record {} value {}", t, i, i * 0.5f);
        if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (std::thread& p : producers) p.join();
  ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  logger.log(3, "all producers done");
  logger.stop();
  testing::internal::GetCapturedStdout();
  auto names = listFolder(folder);
  ASSERT_EQ(names.size(), 1u);
  std::string file = readFile(folder + "/" + names[0]);
  EXPECT_NE(file.find(" warning: all producers done\n"), std::string::npos);
  EXPECT_EQ(file.find("   debug: "), std::string::npos);
}

// ---- Outputs that cannot be written ----

namespace {

// The board texts posted so far (before a board is attached, from the ring).
std::vector<std::string> boardTexts(const KovalinkInstanceConfig& config) {
  std::vector<std::string> texts;
  for (int i = 0; i < UserMessageList::kRingSize; ++i) {
    const UserMessage m = config.messages.slot(i);
    if (m.text[0] != '\0') texts.emplace_back(m.text);
  }
  return texts;
}

int countContaining(const std::vector<std::string>& texts, const std::string& part) {
  int n = 0;
  for (const std::string& t : texts) n += t.find(part) != std::string::npos;
  return n;
}

int countIn(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Standard output on a pipe whose reader has gone, for the life of the object.
class ClosedPipeStdout {
 public:
  ClosedPipeStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    int ends[2];
    if (::pipe(ends) != 0) return;
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
  }
  ~ClosedPipeStdout() {
    std::fflush(stdout);
    std::clearerr(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

}  // namespace

TEST(SinkFailures, ConsoleOnAClosedPipeIsSwitchedOffWithOneLineInTheFileAndTheRestGoesOn) {
  testing_support::useCentralEuropeanTime();
  std::signal(SIGPIPE, SIG_IGN);  // as the program does
  TempFolder temp;
  FakeClock clock(localTicks(2022, 2, 20, 10, 0, 0));
  KovalinkInstanceConfig config(clock);
  const std::string folder = temp.path + "/logs";
  AsyncLog::setupLogging(config, folder);
  AsyncLog::Logger& logger = config.logger();
  auto* console = dynamic_cast<AsyncLog::StdoutLogSink*>(logger.sinks()[0].get());
  ASSERT_NE(console, nullptr);
  {
    ClosedPipeStdout closed;
    for (int i = 0; i < 5; ++i) logger.log(2, "line {}", i);
    ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  }
  EXPECT_TRUE(console->switchedOff());
  EXPECT_FALSE(console->writing());
  EXPECT_EQ(console->failureError(), EPIPE);
  logger.log(3, "after");
  ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  logger.stop();
  const std::string file = readFile(folder + "/kovalink_2022-02-20_10-00-00.log");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(countIn(file, "info: line " + std::to_string(i) + "\n"), 1) << file;
  EXPECT_EQ(countIn(file, "error: Console output failed: "), 1) << file;
  EXPECT_EQ(countIn(file, "; the console log is switched off\n"), 1) << file;
  EXPECT_EQ(countIn(file, std::string(" (") + std::to_string(EPIPE) + "); the console"), 1) << file;
  EXPECT_EQ(countIn(file, "after"), 1);
  EXPECT_EQ(countContaining(boardTexts(config), "Console output failed"), 1);
}

// A file on a full disk (the file is /dev/full): said once on the console and
// the board, every line tried again, and said again when a file takes lines.
TEST(SinkFailures, FullDiskIsReportedOnceAndItsEndToo) {
  testing_support::useCentralEuropeanTime();
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempFolder temp;
  FakeClock clock(localTicks(2022, 2, 20, 10, 0, 0));
  KovalinkInstanceConfig config(clock);
  const std::string folder = temp.path + "/logs";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string full = folder + "/kovalink_2022-02-20_10-00-00.log";
  ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
  AsyncLog::setupLogging(config, folder);
  AsyncLog::Logger& logger = config.logger();
  auto* tracer = dynamic_cast<LogTracer*>(logger.sinks()[1].get());
  ASSERT_NE(tracer, nullptr);
  auto* file = dynamic_cast<FileLogSink*>(tracer->sinks()[0].get());
  ASSERT_NE(file, nullptr);

  testing::internal::CaptureStdout();
  for (int i = 0; i < 20; ++i) {
    logger.log(2, "line {}", i);
    ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  }
  EXPECT_FALSE(file->writing());
  EXPECT_EQ(file->failureError(), ENOSPC);
  // The next day's file is an ordinary one.
  clock.set(localTicks(2022, 2, 21, 3, 0, 1));
  logger.log(2, "next day");
  ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  logger.log(2, "and on");
  ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  logger.stop();
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(file->writing());
  EXPECT_EQ(countIn(console, "error: Log file " + full + " cannot be written: "), 1) << console;
  EXPECT_EQ(countIn(console, " (" + std::to_string(ENOSPC) + "); each new line is tried again\n"), 1) << console;
  EXPECT_EQ(countIn(console, "info: Log file " + folder + "/kovalink_2022-02-21_03-00-01.log is written again\n"), 1)
      << console;
  const std::string next = readFile(folder + "/kovalink_2022-02-21_03-00-01.log");
  EXPECT_NE(next.find("info: next day\n"), std::string::npos) << next;
  EXPECT_NE(next.find("is written again\n"), std::string::npos) << next;
  EXPECT_NE(next.find("info: and on\n"), std::string::npos) << next;
  const std::vector<std::string> board = boardTexts(config);
  EXPECT_EQ(countContaining(board, "cannot be written"), 1);
  EXPECT_EQ(countContaining(board, "is written again"), 1);
}

// A file system short of room (measured through the probe): the file stands
// aside so the settings can still be saved, says so once on the console and
// the board with its figures, and takes lines again, saying so, once room
// returns with a quarter of the reserve to spare. The space is looked at once
// a second or every 64 KB, not at every line.
TEST(SinkFailures, FileStandsAsideWhileItsFileSystemIsShortOfRoom) {
  testing_support::useCentralEuropeanTime();
  TempFolder temp;
  FakeClock clock(localTicks(2022, 2, 20, 10, 0, 0));
  KovalinkInstanceConfig config(clock);
  const std::string folder = temp.path + "/logs";
  AsyncLog::setupLogging(config, folder, clock, false);
  AsyncLog::Logger& logger = config.logger();
  auto* file = dynamic_cast<FileLogSink*>(dynamic_cast<LogTracer*>(logger.sinks()[1].get())->sinks()[0].get());
  ASSERT_NE(file, nullptr);
  constexpr std::int64_t kTotal = 1000 * kMiB;  // 1 % is 10 MiB, under the 16 MiB cap
  EXPECT_EQ(FileLogSink::reserveFor(kTotal), 10 * kMiB);
  EXPECT_EQ(FileLogSink::reserveFor(100'000 * kMiB), 16 * kMiB);
  std::atomic<std::int64_t> freeBytes{100 * kMiB};
  std::atomic<int> looks{0};
  file->setSpaceProbe([&](const std::string& at, FileLogSink::SpaceFigures& figures) {
    EXPECT_EQ(at, folder);
    ++looks;
    figures.freeBytes = freeBytes.load();
    figures.totalBytes = kTotal;
    return true;
  });
  const auto logNow = [&](const std::string& text) {
    logger.log(2, "{}", text);
    ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  };

  testing::internal::CaptureStdout();
  for (int i = 0; i < 10; ++i) logNow("room " + std::to_string(i));
  EXPECT_EQ(looks.load(), 1);  // all within one second and 64 KB
  const std::string big(400, 'x');
  for (int i = 0; i < 200; ++i) logger.log(2, "{}", big);  // 80 KB: one more look
  ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  EXPECT_EQ(looks.load(), 2);
  freeBytes = 5 * kMiB;
  for (int i = 0; i < 5; ++i) {
    clock.advanceSeconds(1.0);
    logNow("short " + std::to_string(i));
  }
  EXPECT_TRUE(file->keepingSpace());
  EXPECT_FALSE(file->writing());
  EXPECT_EQ(looks.load(), 7);
  std::vector<std::string> board = boardTexts(config);
  EXPECT_EQ(countContaining(board, "stops writing: 5120 KB free on its file system, less than the 10 MB kept free "
                                   "for the settings; it writes again when space returns"),
            1);
  // Back above the reserve, but not by a quarter of it: still aside.
  freeBytes = 12 * kMiB;
  clock.advanceSeconds(1.0);
  logNow("edge");
  EXPECT_TRUE(file->keepingSpace());
  freeBytes = 13 * kMiB;
  clock.advanceSeconds(1.0);
  logNow("room again");
  logNow("and on");
  logger.stop();
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(file->keepingSpace());
  EXPECT_TRUE(file->writing());
  const std::string name = "Log file " + file->currentPath();
  EXPECT_EQ(countIn(console, "error: " + name + " stops writing: "), 1) << console;
  EXPECT_EQ(countIn(console, "info: " + name + " is written again\n"), 1) << console;
  const std::string written = readFile(file->currentPath());
  EXPECT_EQ(countIn(written, "info: room 9\n"), 1);
  EXPECT_EQ(countIn(written, "short"), 0) << written;
  EXPECT_EQ(countIn(written, "edge"), 0);
  EXPECT_EQ(countIn(written, "stops writing"), 0);
  EXPECT_EQ(countIn(written, "info: room again\n"), 1);
  EXPECT_EQ(countIn(written, "is written again\n"), 1);
  EXPECT_EQ(countIn(written, "info: and on\n"), 1);
  // One board entry for the file's room: the report of its return took the place of the stop.
  board = boardTexts(config);
  EXPECT_EQ(countContaining(board, "stops writing"), 0);
  EXPECT_EQ(countContaining(board, "is written again"), 1);
}

// The line that tells the file stands aside says the room kept as it holds
// (1 % of the file system, at most 16 MB) and what is free, on file systems
// from tiny to large: no figure reads 0 where there is room, and the free
// figure never reads as much as the room kept.
TEST(SinkFailures, TheRoomKeptIsToldAsItHoldsOnEveryFileSystem) {
  testing_support::useCentralEuropeanTime();
  struct Case {
    const char* what;
    std::int64_t totalBytes;
    std::int64_t freeBytes;
    const char* figures;  // "<free> free on its file system, less than the <kept> kept"
  };
  const Case cases[] = {
      {"64 KB: 1 % is 655 bytes", 64 * 1024, 300, "300 bytes free on its file system, less than the 655 bytes kept"},
      {"64 KB, nothing free", 64 * 1024, 0, "0 bytes free on its file system, less than the 655 bytes kept"},
      {"1 MB: 1 % is 10485 bytes", kMiB, 10240, "10 KB free on its file system, less than the 11 KB kept"},
      {"20 MB: 1 % is 204.8 KB", 20 * kMiB, 100 * 1024,
       "100 KB free on its file system, less than the 205 KB kept"},
      {"1000 MB: 1 % is 10 MB", 1000 * kMiB, 5 * kMiB, "5120 KB free on its file system, less than the 10 MB kept"},
      {"1000 MB, 9.99 MB free", 1000 * kMiB, 10 * kMiB - 10 * 1024,
       "10230 KB free on its file system, less than the 10 MB kept"},
      {"1500 MB: 1 % is 15 MB", 1500 * kMiB, 12 * kMiB, "12 MB free on its file system, less than the 15 MB kept"},
      {"100 GB: 16 MB", 100 * 1024 * kMiB, 15 * kMiB + 1, "15 MB free on its file system, less than the 16 MB kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    FakeClock clock(localTicks(2022, 2, 20, 10, 0, 0));
    KovalinkInstanceConfig config(clock);
    AsyncLog::setupLogging(config, temp.path + "/logs", clock, false);
    AsyncLog::Logger& logger = config.logger();
    auto* file = dynamic_cast<FileLogSink*>(dynamic_cast<LogTracer*>(logger.sinks()[1].get())->sinks()[0].get());
    ASSERT_NE(file, nullptr);
    file->setSpaceProbe([&](const std::string&, FileLogSink::SpaceFigures& figures) {
      figures.freeBytes = c.freeBytes;
      figures.totalBytes = c.totalBytes;
      return true;
    });
    testing::internal::CaptureStdout();
    logger.log(2, "a line");
    ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
    logger.stop();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(file->keepingSpace());
    const std::string expected = "error: Log file " + file->currentPath() + " stops writing: " + c.figures +
                                 " free for the settings; it writes again when space returns\n";
    EXPECT_EQ(countIn(console, expected), 1) << console;
    EXPECT_EQ(countContaining(boardTexts(config), std::string("stops writing: ") + c.figures + " free"), 1);
  }
}

// A folder that cannot be made: the file is tried again ten seconds on, not
// at every line, and the first line that reaches a file says so.
TEST(SinkFailures, FileThatCannotBeOpenedIsTriedAgainLater) {
  testing_support::useCentralEuropeanTime();
  TempFolder temp;
  FakeClock clock(localTicks(2022, 2, 20, 10, 0, 0));
  const std::string blocker = temp.path + "/logs";
  {
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  FileLogSink sink(nullptr, blocker + "/inner", "kovalink", clock);
  testing::internal::CaptureStderr();
  sink.write("a\n", 2);
  sink.write("b\n", 2);
  clock.advanceSeconds(9.0);
  sink.write("c\n", 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countIn(err, "Failed to open file"), 1) << err;  // reported once, not at every retry
  EXPECT_FALSE(sink.writing());
  EXPECT_EQ(sink.failureError(), ENOTDIR);
  ASSERT_EQ(std::remove(blocker.c_str()), 0);
  ASSERT_EQ(::mkdir(blocker.c_str(), 0755), 0);
  clock.advanceSeconds(1.0);
  sink.write("d\n", 2);
  sink.flush();
  EXPECT_TRUE(sink.writing());
  EXPECT_EQ(readFile(blocker + "/inner/kovalink_2022-02-20_10-00-10.log"), "d\n");
}
