// The round trip of the settings file through the program itself:
// build/kovalink (named by KOVALINK_EXE; settings_round_trip_program.sh runs
// these) in a home folder of its own, changed over HTTP on loopback, ended
// with SIGTERM and started again with the same HOME. What the web interface
// showed of every saved element before the stop ("/json-1/": value, flags,
// label) it shows after the start, and the file the started program saves
// (after a write that changes nothing) is the file it read, to the byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "net/network_interface_list.h"
#include "tests/params/settings_test_support.h"
#include "tests/support/sanitizer_slowdown.h"
#include "tests/web/page_host.h"
#include "tests/web/settings_changes.h"
#include "tests/web/web_test_support.h"

namespace {

using namespace roundtrip;
using Clock = std::chrono::steady_clock;

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A hang guard, not a judgement: how long a start or a reply may take.
std::chrono::milliseconds guard(int seconds) {
  return std::chrono::milliseconds(1000LL * seconds * testsupport::kSlowdown * testsupport::machineLoadFactor());
}

// build/kovalink in a home folder of its own, on a loopback port, without a
// sound server (none is started for it).
class Program {
 public:
  Program(std::string exe, const std::string& settings) : exe_(std::move(exe)) {
    port_ = freePort();
    std::ofstream(home_.file("Kovalink_Encoder.ini"), std::ios::binary)
        << settings << "[Web interface]\r\nPort=" << port_ << "\r\n";
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string settings() const { return readBytes(home_.file("Kovalink_Encoder.ini")); }
  // For a stopped program: the file its next start reads.
  void writeSettings(const std::string& text) {
    std::ofstream(home_.file("Kovalink_Encoder.ini"), std::ios::binary | std::ios::trunc) << text;
  }
  std::string log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home_.file("Kovalink_Encoder.log"), ec))
      text += readBytes(entry.path());
    return text;
  }
  // The end of the log and the console, for a failure.
  std::string tail() const {
    const std::string all = log() + "--- console:\n" + readBytes(home_.file("out.txt"));
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
  }

  // Starts it and waits until its web interface listens; false with the reason.
  bool start(std::string* failure) {
    const std::string listening = "Web interface listening on port " + std::to_string(port_);
    const int before = occurrences(log(), listening);
    std::vector<std::string> env = {"HOME=" + home_.path, "PATH=/usr/bin:/bin", "JACK_NO_START_SERVER=1",
                                    "JACK_DEFAULT_SERVER=kovalink-round-trip-" + std::to_string(getpid())};
    for (const char* keep : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = exe_;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, home_.path.c_str());
    const std::string out = home_.file("out.txt");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, exe_.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      *failure = "cannot start " + exe_;
      return false;
    }
    for (const auto until = Clock::now() + guard(30); Clock::now() < until;) {
      if (occurrences(log(), listening) > before) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        *failure = "it ended during its start:\n" + tail();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *failure = "its web interface does not listen:\n" + tail();
    return false;
  }
  // SIGTERM; its exit status (-1: a signal ended it).
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // A port below the system's ephemeral range (which the other tests'
  // client sockets take by the thousand), free now.
  static int freePort() {
    std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    for (int tries = 0; tries < 200; ++tries) {
      const int port = 20000 + static_cast<int>(random() % 12000);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (free) return port;
    }
    return testsupport::freeLoopbackPort();
  }

  std::string exe_;
  testsupport::TempFolder home_{"kovalink_round_trip"};
  int port_ = 0;
  pid_t pid_ = -1;
};

// Requests over HTTP on loopback, one connection each.
class OverHttp final : public Transport {
 public:
  explicit OverHttp(int port) : port_(port) {}
  std::string update(const std::string& records) override { return get("/update-1/" + records); }
  std::string json(const std::string& text) override { return get("/json-1/" + webtest::urlEncoded(text)); }

 private:
  std::string get(const std::string& path) {
    webtest::RawClient client(port_);
    client.send("GET " + path + " HTTP/1.0\r\n\r\n");
    const std::string reply = client.readAll(static_cast<int>(guard(60).count()));
    const std::size_t body = reply.find("\r\n\r\n");
    if (reply.compare(0, 12, "HTTP/1.0 200") != 0 || body == std::string::npos) return "";
    return reply.substr(body + 4);
  }
  int port_;
};

const char* exeOrSkip() {
  const char* exe = std::getenv("KOVALINK_EXE");
  return exe != nullptr && access(exe, X_OK) == 0 ? exe : nullptr;
}

// The rows as the program shows them: "address:port" each.
std::vector<std::string> rowsOf(Transport& t) {
  ElementAnswers count;
  if (!AnswerReader(t.json("{\"" + std::to_string(kList) + "\": {}}")).read(count)) return {"(no answer)"};
  const int n = std::atoi(count[std::to_string(kList)]["value"].c_str());
  std::vector<int> ids;
  for (int k = 0; k < n; ++k) {
    ids.push_back(PARAM_KVLK_IP_0 + k);
    ids.push_back(PARAM_KVLK_Port_0 + k);
    ids.push_back(PARAM_KVLK_Interface_0 + k);
  }
  ElementAnswers a;
  if (!readAnswers(t, ids, a, nullptr)) return {"(no answer)"};
  std::vector<std::string> rows;
  for (int k = 0; k < n; ++k) {
    const auto of = [&](int id) -> std::map<std::string, std::string>& { return a[std::to_string(id + k)]; };
    rows.push_back(of(PARAM_KVLK_IP_0)["value"] + ":" + of(PARAM_KVLK_Port_0)["value"] + " (" +
                   of(PARAM_KVLK_Interface_0)["value"] + ")");
  }
  return rows;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += (out.empty() ? "" : " | ") + r;
  return out;
}

// The list's state, as a page learns it from the list's record.
std::uint32_t stateOf(Transport& t) {
  std::uint32_t state = 0;
  long long count = 0;
  listRecordOf(t.update(std::to_string(kList) + ",0,0,0,1/"), &state, &count);
  return state;
}

// Three destinations; "Delete row 1" through "/update"; SIGTERM and a start:
// two rows, the same addresses and ports. "Add item"; SIGTERM and a start:
// three, the new one sending through "Automatic". The file the stops write
// names two and three rows.
TEST(SettingsRoundTripProgram, ListEditsSurviveAStopAndAStart) {
  const char* exe = exeOrSkip();
  if (exe == nullptr) GTEST_SKIP() << "settings_round_trip_program.sh runs this test";
  std::string rows;
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k);
    rows += "Orbeck Kovalink Enabled " + n + "=1\r\nOrbeck Kovalink IP " + n + "=127.0.0." + std::to_string(k + 1) +
            "\r\nOrbeck Kovalink Port " + n + "=4500" + n + "\r\n";
  }
  Program program(exe, "[Orbeck Kovalink Vorored]\r\nNumber of active outputs=3\r\n" + rows);
  OverHttp http(program.port());
  std::string failure;
  ASSERT_TRUE(program.start(&failure)) << failure;
  const std::vector<std::string> three = rowsOf(http);
  // Rows read without an interface send through the system's route, and
  // show it, as a row added does.
  ASSERT_EQ(joined(three),
            "127.0.0.1:45000 (Automatic) | 127.0.0.2:45001 (Automatic) | 127.0.0.3:45002 (Automatic)");

  // "Delete row 1", on the rows as drawn.
  const std::string drawn = std::to_string(kList) + ",0,0,0,0,3," + std::to_string(stateOf(http)) + "/";
  http.update(drawn + std::to_string(kList) + ",0,0,0,0,1,0,0/");
  const std::vector<std::string> two = rowsOf(http);
  ASSERT_EQ(joined(two), "127.0.0.2:45001 (Automatic) | 127.0.0.3:45002 (Automatic)");
  ASSERT_EQ(program.stop(), 0);
  EXPECT_NE(program.settings().find("Number of active outputs=2\r\n"), std::string::npos);
  ASSERT_TRUE(program.start(&failure)) << failure;
  EXPECT_EQ(joined(rowsOf(http)), joined(two)) << "after the first start";
  std::printf("three rows, \"Delete row 1\": %s; after SIGTERM and a start: %s\n", joined(two).c_str(),
              joined(rowsOf(http)).c_str());

  // "Add item": a row at the end.
  const std::string drawnAgain = std::to_string(kList) + ",0,0,0,0,3," + std::to_string(stateOf(http)) + "/";
  http.update(drawnAgain + std::to_string(kList) + ",0,0,0,0,2,2,0/");
  const std::vector<std::string> added = rowsOf(http);
  ASSERT_EQ(joined(added), joined(two) + " | :8854 (Automatic)");
  ASSERT_EQ(program.stop(), 0);
  EXPECT_NE(program.settings().find("Number of active outputs=3\r\n"), std::string::npos);
  ASSERT_TRUE(program.start(&failure)) << failure;
  EXPECT_EQ(joined(rowsOf(http)), joined(added)) << "after the second start";
  std::printf("\"Add item\": %s; after SIGTERM and a start: %s\n", joined(added).c_str(), joined(rowsOf(http)).c_str());
  EXPECT_EQ(program.stop(), 0);
}

// Texts with carriage returns and line feeds, written through "/json-1/" and
// through "/update" (byte 13), are answered as held and read back the same
// after SIGTERM and a start; the rate limit's label after "Error correction
// size" 255, "overhead" 96, size 64 and size 255 says what the values give
// (k + m above 256: no recovery), before the stop and after the start.
TEST(SettingsRoundTripProgram, TextsAndTheRateLimitReadBackAsAnsweredAfterAStopAndAStart) {
  const char* exe = exeOrSkip();
  if (exe == nullptr) GTEST_SKIP() << "settings_round_trip_program.sh runs this test";
  Program program(exe, "");
  OverHttp http(program.port());
  std::string failure;
  ASSERT_TRUE(program.start(&failure)) << failure;
  const std::string name = std::to_string(PARAM_KVLK_GpsNmeaDeviceName);
  const std::string limit = std::to_string(PARAM_KVLK_TRPMaxBytesPerSecond);
  const auto answerOf = [&](const std::string& request, const std::string& id, const std::string& member) {
    ElementAnswers a;
    EXPECT_TRUE(AnswerReader(http.json(request)).read(a)) << request;
    return a[id][member];
  };
  EXPECT_EQ(answerOf("{\"" + name + "\": {\"new_value\": \"a\\rb\"}}", name, "value"), "a\rb");
  // "x\r\ny" as bytes of an "/update" record.
  http.update(name + ",0,0,0,0,0" + byteCodes("x\r\ny") + "/");
  EXPECT_EQ(answerOf("{\"" + name + "\": {}}", name, "value"), "x\r\ny");

  const std::string delay = std::to_string(PARAM_KVLK_RedundancyPacketDelay);
  const std::string overhead = std::to_string(PARAM_KVLK_RedundancyPacketOverhead);
  EXPECT_EQ(answerOf("{\"" + limit + "\": {}}", limit, "text"), "Limit rate below|440 kbit/s");
  const struct {
    std::string id;
    const char* value;
    const char* shown;
  } steps[] = {{delay, "255", "Limit rate below|420 kbit/s"},
               {overhead, "96", "Limit rate below|420 kbit/s"},
               {delay, "64", "Limit rate below|900 kbit/s"},
               {delay, "255", "Limit rate below|420 kbit/s"}};
  for (const auto& step : steps) {
    http.json("{\"" + step.id + "\": {\"new_value\": \"" + step.value + "\"}}");
    EXPECT_EQ(answerOf("{\"" + limit + "\": {}}", limit, "text"), step.shown) << step.id << "=" << step.value;
  }
  ASSERT_EQ(program.stop(), 0) << program.tail();
  ASSERT_TRUE(program.start(&failure)) << failure;
  EXPECT_EQ(answerOf("{\"" + name + "\": {}}", name, "value"), "x\r\ny");
  EXPECT_EQ(answerOf("{\"" + limit + "\": {}}", limit, "text"), "Limit rate below|420 kbit/s");
  EXPECT_EQ(program.log().find("carriage return"), std::string::npos) << program.tail();
  std::printf("the text \"x\\r\\ny\" and the label \"%s\" read back after SIGTERM and a start\n",
              answerOf("{\"" + limit + "\": {}}", limit, "text").c_str());
  EXPECT_EQ(program.stop(), 0);
}

// At least 20 sequences of random changes (KOVALINK_ROUND_TRIP_PROGRAM_SEED,
// KOVALINK_ROUND_TRIP_PROGRAM_SEQUENCES), one after another in the same home
// folder: each changes the running program, which a SIGTERM ends; the started
// program shows every saved element as it was (values and label texts; texts
// with carriage returns and line feeds among them). Every third sequence
// starts from the file as a hand rewrote it (blanks round keys and numbers,
// numbers at the ends of their range, rows without an Interface key, loopback
// addresses). Every fourth, after a write that changes nothing, its own stop
// saves the file it read, to the byte. Left out: the web interface's own
// switch and port (the test reaches the program through them) and the input
// sound card (a card the machine has would be opened).
TEST(SettingsRoundTripProgram, EveryElementReadsBackAsSavedAfterAStopAndAStart) {
  const char* exe = exeOrSkip();
  if (exe == nullptr) GTEST_SKIP() << "settings_round_trip_program.sh runs this test";
  const std::uint64_t seed = environmentNumber("KOVALINK_ROUND_TRIP_PROGRAM_SEED", 7373);
  const std::uint64_t sequences = environmentNumber("KOVALINK_ROUND_TRIP_PROGRAM_SEQUENCES", 20);
  // The page as the program builds it, with this machine's interfaces.
  ParamOwner owner;
  FakeSettingsModel model;
  model.adapters = NetworkInterfaceList().enumerate();
  FixedSoundcardList cards({});
  ParamRegistry sample(&model, &owner, cards);
  const std::vector<Target> targets =
      targetsOf(sample, {PARAM_WebserverEnable, PARAM_WebserverPort, NOSAVEPARAM_INPUT1_Device});
  const std::vector<int> ids = savedIds(sample);
  const std::map<int, std::string> names = savedNames(sample);

  Program program(exe, "");
  OverHttp http(program.port());
  std::string failure;
  ASSERT_TRUE(program.start(&failure)) << failure;
  Figures figures;
  long compared = 0;
  int filesCompared = 0;
  int handWrittenStarts = 0;
  long long largestList = 0;
  const auto began = Clock::now();
  for (std::uint64_t i = 0; i < sequences; ++i) {
    const std::uint64_t s = seed + i;
    ChangeSequence changes(s, targets, http, figures, true);
    std::mt19937_64 length(s);
    const std::string again = "sequence " + std::to_string(i) + " (KOVALINK_ROUND_TRIP_PROGRAM_SEED=" +
                              std::to_string(s) + " KOVALINK_ROUND_TRIP_PROGRAM_SEQUENCES=1, after " +
                              std::to_string(i) + " earlier sequences in the same home folder)";
    // Every third sequence: the program starts from its file as a hand
    // rewrote it.
    if (i % 3 == 1) {
      ASSERT_EQ(program.stop(), 0) << again << "\n" << program.tail();
      program.writeSettings(handWritten(program.settings(), targets, s, true));
      ASSERT_TRUE(program.start(&failure)) << again << ", from a file written by hand: " << failure;
      ++handWrittenStarts;
    }
    ASSERT_TRUE(changes.run(4 + static_cast<int>(length() % 12)))
        << again << ": " << changes.failure() << "\n" << program.tail();
    largestList = std::max(largestList, changes.count());
    ElementAnswers shown;
    ASSERT_TRUE(readAnswers(http, ids, shown, &failure)) << again << ": " << failure;
    ASSERT_EQ(program.stop(), 0) << again << "\n" << program.tail();
    const std::string saved = program.settings();
    ASSERT_TRUE(program.start(&failure)) << again << ": " << failure;
    ElementAnswers shownAfter;
    ASSERT_TRUE(readAnswers(http, ids, shownAfter, &failure)) << again << ": " << failure;
    compared += static_cast<long>(shownAfter.size());
    // Every member, the labels' texts among them.
    const std::string difference = differenceOf(shown, shownAfter, names);
    std::string steps;
    for (const std::string& step : changes.steps()) steps += "  " + step + "\n";
    ASSERT_EQ(difference, "") << again << ", " << changes.count() << " rows at the stop; the requests:\n" << steps;
    // Every fourth sequence: a write of the value it holds, and the stop
    // saves what the start read.
    if (i % 4 != 3) continue;
    const std::string delay = std::to_string(PARAM_KVLK_RedundancyPacketDelay);
    http.json("{\"" + delay + "\": {\"new_value\": \"" + shownAfter[delay]["value"] + "\"}}");
    ASSERT_EQ(program.stop(), 0) << again << "\n" << program.tail();
    EXPECT_EQ(program.settings(), saved) << again << ": the file saved after the start is not the file it read;"
                                         << " the requests:\n" << steps;
    ++filesCompared;
    ASSERT_TRUE(program.start(&failure)) << again << ": " << failure;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  EXPECT_EQ(program.stop(), 0);
  std::printf(
      "%llu sequences in %.1f s, each ended by SIGTERM and followed by a start: %ld requests (%ld /update, %ld "
      "/json-1/), %ld writes (%ld to destination rows' fields), %ld deletes and %ld adds of rows, lists of up to "
      "%lld rows; %zu of %zu elements written; %ld /json-1/ answers compared (values and label texts); %d "
      "sequences started from a file written by hand; %d times the file saved after a start was the file read\n",
      static_cast<unsigned long long>(sequences), seconds, figures.requests, figures.updateRequests,
      figures.jsonRequests, figures.writes, figures.rowWrites, figures.listEdits[0], figures.listEdits[1],
      largestList, figures.written.size(), targets.size(), compared, handWrittenStarts, filesCompared);
}

}  // namespace
