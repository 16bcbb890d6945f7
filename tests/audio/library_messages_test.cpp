// The sound libraries' own messages, from the real libraries: ALSA's error
// report of a device that does not exist and JACK's reports of a server that
// is not there reach our log at the debug level and nothing reaches the
// error stream; without a target they are dropped.
#include "audio/library_messages.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "audio_test_support.h"

namespace {

int countContaining(const std::vector<LoggedLine>& lines, const std::string& part, int level) {
  int n = 0;
  for (const LoggedLine& l : lines) n += l.level == level && l.text.find(part) != std::string::npos;
  return n;
}

TEST(LibraryMessages, AlsaAndJackReportsGoIntoTheLogAtDebugLevelAndNotToTheConsole) {
  LoggedConfig logged;
  librarymessages::install();
  librarymessages::setTarget(logged.get());
  testing::internal::CaptureStderr();
  snd_pcm_t* pcm = nullptr;
  EXPECT_LT(snd_pcm_open(&pcm, "kovalink_no_such_pcm", SND_PCM_STREAM_CAPTURE, 0), 0);
  const std::string server = "kovalink-no-server-" + std::to_string(::getpid());
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      "kovalink_probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, server.c_str());
  EXPECT_EQ(client, nullptr);
  const std::string console = testing::internal::GetCapturedStderr();
  librarymessages::clearTarget(logged.get());

  const std::vector<LoggedLine> lines = logged.lines();
  EXPECT_GE(countContaining(lines, "ALSA: pcm.c:", AsyncLog::kLevelDebug), 1);
  EXPECT_EQ(countContaining(lines, "(snd_pcm_open_noupdate) Unknown PCM kovalink_no_such_pcm", AsyncLog::kLevelDebug),
            1);
  EXPECT_GE(countContaining(lines, "JACK: ", AsyncLog::kLevelDebug), 1);
  EXPECT_GE(countContaining(lines, "JACK: Cannot connect to server", AsyncLog::kLevelDebug), 1);
  for (const LoggedLine& l : lines) EXPECT_EQ(l.level, AsyncLog::kLevelDebug) << l.text;
  for (const LoggedLine& l : lines) EXPECT_NE(l.text.back(), '\n') << l.text;
  EXPECT_EQ(console.find("ALSA lib"), std::string::npos) << console;
  EXPECT_EQ(console.find("Cannot connect to server"), std::string::npos) << console;

  // Without a target: dropped, still not on the console.
  logged.clear();
  testing::internal::CaptureStderr();
  EXPECT_LT(snd_pcm_open(&pcm, "kovalink_no_such_pcm", SND_PCM_STREAM_CAPTURE, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("ALSA lib"), std::string::npos);
  EXPECT_TRUE(logged.lines().empty());
}

// A hook on a library's thread may be inside the target's logger when the
// target is cleared, and the configuration goes right after (the logger
// stopped before, as at a stop or restart, so nothing it queues hands it on).
// The clear returns only once the hook has left: what the hook read of the
// configuration comes before its end. The thread sanitizer reports the hook's
// read racing the configuration's delete when the clear does not wait; the
// library's thread tells that it is done without ordering anything (relaxed).
TEST(LibraryMessages, AClearedTargetIsLeftByEveryHookBeforeItsConfigurationGoes) {
  librarymessages::install();
  for (const bool error : {true, false}) {
    SCOPED_TRACE(error ? "JACK's error callback" : "ALSA's error handler");
    auto config = std::make_unique<KovalinkInstanceConfig>();
    config->logger().stop();
    librarymessages::setTarget(config.get());
    std::atomic<bool> reported{false};
    std::thread library([&] {
      if (error) {
        jack_error_callback("JackSocketClientChannel read fail");
      } else {
        snd_lib_error("pcm.c", 2666, "snd_pcm_open_noupdate", 0, "Unknown PCM %s", "kovalink_gone");
      }
      reported.store(true, std::memory_order_relaxed);
    });
    while (!reported.load(std::memory_order_relaxed)) std::this_thread::yield();
    librarymessages::clearTarget(config.get());
    config.reset();
    library.join();
  }
}

// The same in every build: a hook held inside the target's logger holds the
// clear until it is let go.
std::atomic<bool> gHookInside{false};
std::atomic<bool> gHookLetGo{false};

TEST(LibraryMessages, TheClearOfATargetReturnsOnlyOnceTheHookInsideItsLoggerIsLetGo) {
  librarymessages::install();
  auto config = std::make_unique<KovalinkInstanceConfig>();
  config->logger().stop();
  librarymessages::setTarget(config.get());
  librarymessages::setInsideHookForTests([] {
    gHookInside.store(true);
    while (!gHookLetGo.load()) std::this_thread::yield();
  });
  std::thread library([] { librarymessages::logJackText("JackSocketClientChannel read fail"); });
  while (!gHookInside.load()) std::this_thread::yield();
  std::atomic<bool> cleared{false};
  std::thread closer([&] {
    librarymessages::clearTarget(config.get());
    cleared.store(true);
  });
  // Given time to return, the clear has not: it waits for the hook.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(cleared.load()) << "the clear returned with a hook inside the logger";
  gHookLetGo.store(true);
  closer.join();
  library.join();
  EXPECT_TRUE(cleared.load());
  librarymessages::setInsideHookForTests(nullptr);
}

TEST(LibraryMessages, AlsaLineKeepsTheLibrarysLayout) {
  struct Case {
    const char* file;
    int line;
    const char* function;
    int error;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"confmisc.c", 855, "parse_card", 0, "cannot find card '0'", "confmisc.c:855:(parse_card) cannot find card '0'"},
      {"conf.c", 5180, "_snd_config_evaluate", -ENOENT, "function snd_func_card_inum returned error",
       "conf.c:5180:(_snd_config_evaluate) function snd_func_card_inum returned error: No such file or directory"},
      {nullptr, 0, nullptr, 0, nullptr, "?:0:(?) "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(librarymessages::alsaLine(c.file, c.line, c.function, c.error, c.message), c.expected);
  }
}

}  // namespace
