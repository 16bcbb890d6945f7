// The update exchange against the real server on loopback, with the
// encoder's whole settings page behind it: record grammar, view slots, the
// session refusal, element records byte for byte, long replies in parts, the
// empty reply, and the completion that commits and marks the settings unsaved.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/last_problem.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/param_ids.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "tests/params/settings_test_support.h"
#include "tests/web/web_test_support.h"
#include "web/server/reply_texts.h"
#include "web/exchange/update_exchange.h"
#include "web/pages/web_route_bodies.h"
#include "tests/support/sanitizer_slowdown.h"

namespace {

using webtest::RawClient;
using webtest::WebSocketClient;

const std::string kHeader = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

// The processed-input history as the pacing sees it: no audio arrives, so a
// wait returns at once, except that the test can hold every wait for one view
// slot until it lets them go.
class PacingHistory : public SampleHistoryState {
 public:
  bool waitForView(int view) override {
    std::unique_lock<std::mutex> lock(mutex_);
    views.push_back(view);
    if (view == heldView_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    return false;
  }
  void holdView(int view) {
    std::lock_guard<std::mutex> lock(mutex_);
    heldView_ = view;
  }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    heldView_ = -1;
    held_ = false;
    changed_.notify_all();
  }
  std::vector<int> waitedViews() {
    std::lock_guard<std::mutex> lock(mutex_);
    return views;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int heldView_ = -1;
  bool held_ = false;
  std::vector<int> views;
};

class PacedModel : public FakeSettingsModel {
 public:
  SampleHistoryState* processedHistory() override { return &pacing; }
  PacingHistory pacing;
};

// The application's record as far as the server sees it: the encoder's page
// over a settings model without an encoder.
class EncoderHost : public webtest::TestHost {
 public:
  EncoderHost() {
    model.adapters = testAdapters();
    registry = std::make_unique<ParamRegistry>(&model, &owner);
    owner.registry = registry.get();
    owner.registryReady = true;
  }
  ParamRegistry* webRegistry() override { return registry.get(); }

  ParamOwner owner;
  PacedModel model;
  std::unique_ptr<ParamRegistry> registry;
};

std::string wordsToBytes(const std::vector<int>& words) {
  std::string out;
  for (int w : words) {
    out += static_cast<char>(w & 0xFF);
    out += static_cast<char>((w >> 8) & 0xFF);
  }
  return out;
}

std::vector<int> bytesToWords(const std::string& bytes) {
  std::vector<int> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  }
  return out;
}

// Splits a reply body into records by their length words; empty when the
// body is not a plain sequence of records each closed by 9999.
std::vector<std::vector<int>> splitRecords(const std::vector<int>& words) {
  std::vector<std::vector<int>> records;
  std::size_t i = 0;
  while (i < words.size()) {
    if (i + 4 > words.size()) return {};
    const std::size_t end = i + 4 + static_cast<std::size_t>(words[i + 1]);
    if (end > words.size() || words[end - 1] != 9999) return {};
    records.emplace_back(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(end));
    i = end;
  }
  return records;
}

// The route bodies with the update exchange behind "/update".
class UpdateBodies : public WebRouteBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind kind) override {
    if (kind == SessionRouteKind::kUpdate) return web::serveUpdate(ctx);
    WebRouteBodies::sessionRoute(ctx, kind);
  }
};

class UpdateExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpServerOptions options;
    options.routeBodies = &bodies;
    if (requestMutexWaitMs > 0) options.requestMutexWaitMs = requestMutexWaitMs;
    port = webtest::startListening(server, host, context, options);
    ASSERT_NE(port, 0);
  }
  void TearDown() override { server->stop(); }

  std::string update(const std::string& path) { return webtest::get(port, path); }
  // The body of a plain HTTP update reply, after checking its header.
  std::string body(const std::string& path) {
    std::string reply = update(path);
    EXPECT_EQ(reply.substr(0, kHeader.size()), kHeader) << path;
    return reply.size() >= kHeader.size() ? reply.substr(kHeader.size()) : std::string();
  }
  int newSession(int draw) {
    std::lock_guard<platform::RecursiveTimedMutex> lock(server->requestMutex());
    return server->sessions().newSessionWithDraw(draw);
  }
  // Runs f as a request would: under the request mutex, so the workers'
  // view of the elements is ordered with the test's.
  template <class F>
  auto locked(F f) {
    std::lock_guard<platform::RecursiveTimedMutex> lock(server->requestMutex());
    return f();
  }
  template <class T>
  T* element(int id) {
    return dynamic_cast<T*>(host.registry->getById(id));
  }

  long long requestMutexWaitMs = 0;  // 0: the server's own
  UpdateBodies bodies;
  EncoderHost host;
  WebContext context;
  platform::AlignedUnique<HttpServer> server;
  int port = 0;
};

TEST(UpdateRecordGrammar, NumbersCommasAndSlashes) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> values;
  };
  const Case cases[] = {
      {"12-3/", {117}},  // the minus holds for the digits after it
      {"--5/", {-5}},       {"5-/", {5}}, {"-12/", {-12}}, {"1,2,,4/", {1, 2, 0, 4}},
      {"4294967297/", {1}},  // 32-bit arithmetic wraps
      {"1,2x3/", {1, 23}},   // a bad character is skipped
      {"1, 2+3/", {1, 23}},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> values(web::kMaxRecordValues, 0);
    std::vector<std::vector<std::int32_t>> seen;
    web::readUpdateRecords(c.text, values.data(),
                           [&](int count) { seen.emplace_back(values.begin(), values.begin() + count); });
    ASSERT_EQ(seen.size(), 1u) << c.text;
    EXPECT_EQ(seen[0], c.values) << c.text;
  }
}

// Bad characters are counted, not reported one by one: the scan says how
// many there were and where the first stands.
TEST(UpdateRecordGrammar, BadCharactersAreCountedOnce) {
  std::vector<std::int32_t> values(web::kMaxRecordValues, 0);
  int records = 0;
  const char* clean = "1,2,3/";
  web::RecordScan scan = web::readUpdateRecords(clean, values.data(), [&](int) { ++records; });
  EXPECT_EQ(scan.badCharacters, 0u);
  EXPECT_EQ(scan.firstBad, nullptr);
  const std::string mixed = "1, 2+3/x/";
  scan = web::readUpdateRecords(mixed.c_str(), values.data(), [&](int) { ++records; });
  EXPECT_EQ(scan.badCharacters, 3u);
  EXPECT_EQ(scan.firstBad, mixed.c_str() + 2);
  const std::string flood(32000, 'a');
  scan = web::readUpdateRecords(flood.c_str(), values.data(), [&](int) { ++records; });
  EXPECT_EQ(scan.badCharacters, 32000u);
  EXPECT_EQ(scan.firstBad, flood.c_str());
  EXPECT_EQ(records, 3);
}

TEST(UpdateRecordGrammar, EachRecordReadsOnlyItsOwnValuesAndUnclosedRecordsDrop) {
  std::vector<std::int32_t> values(web::kMaxRecordValues, 0);
  std::vector<std::vector<std::int32_t>> seen;
  auto collect = [&](int count) {
    seen.emplace_back(values.begin(), values.begin() + 8);
    (void)count;
  };
  // A shorter record after a longer one: nothing of the first is left in the
  // values it does not have.
  web::readUpdateRecords("11,0,0,0,1,5,6,7/10,0,0,0/12,3/99,1", values.data(), collect);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::vector<std::int32_t>{11, 0, 0, 0, 1, 5, 6, 7}));
  EXPECT_EQ(seen[1], (std::vector<std::int32_t>{10, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(seen[2], (std::vector<std::int32_t>{12, 3, 0, 0, 0, 0, 0, 0}));

  // The 2,049th number continues the 2,048th value.
  std::string text = "0";
  for (int i = 1; i < web::kMaxRecordValues; ++i) text += ",0";
  text += ",7/";
  int count = 0;
  std::int32_t last = 0;
  std::fill(values.begin(), values.end(), 0);
  web::readUpdateRecords(text.c_str(), values.data(), [&](int n) {
    count = n;
    last = values[web::kMaxRecordValues - 1];
  });
  EXPECT_EQ(count, web::kMaxRecordValues);
  EXPECT_EQ(last, 7);
}

// A request of 32,000 bad characters is served and makes one log line with
// the count and the start of the text, nothing on the standard error stream;
// more such requests within the minute, over HTTP or a WebSocket, add none.
TEST_F(UpdateExchange, BadCharactersOfARequestMakeOneLogLine) {
  host.config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
  const std::size_t linesBefore = host.log->lines().size();
  testing::internal::CaptureStderr();
  EXPECT_EQ(update("/update-1/" + std::string(32000, 'a')), kHeader);
  EXPECT_EQ(update("/update-1/525,0,0,0,0x/").substr(0, kHeader.size()), kHeader);
  WebSocketClient ws(port);
  ASSERT_TRUE(ws.upgraded());
  ws.sendText("/update-1/" + std::string(20000, '%'));
  EXPECT_TRUE(ws.read().ok);
  ws.raw().close();
  EXPECT_EQ(update("/update-1/525,0,0,0,0/").substr(0, kHeader.size()), kHeader);  // the server still serves
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "");
  ASSERT_TRUE(host.config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs));
  const std::vector<std::string> lines = host.log->lines();
  ASSERT_GE(lines.size(), linesBefore);
  std::vector<std::string> added(lines.begin() + static_cast<long>(linesBefore), lines.end());
  ASSERT_EQ(added.size(), 1u) << (added.empty() ? "" : added.back());
  EXPECT_NE(added[0].find("Bad character in string - 32000 in one request, from: " + std::string(64, 'a') + "..."),
            std::string::npos)
      << added[0];
}

TEST_F(UpdateExchange, PortRecordSetsThePortAndAnswersWithItsRecord) {
  const int applied = host.model.applyCount;
  const std::string reply = update("/update-1/525,0,0,0,0,0,56,48,56,49/");
  EXPECT_EQ(reply, kHeader + wordsToBytes({13, 7, 525, 0, 0, 0, 1, 3, 0x3830, 0x3831, 9999}));
  EXPECT_EQ(locked([&] { return element<PDec>(525)->get(); }), 8081);
  // The completion committed the value and left the settings unsaved.
  EXPECT_EQ(locked([&] { return host.model.webPort; }), 8081);
  EXPECT_GT(locked([&] { return host.model.applyCount; }), applied);
  EXPECT_TRUE(server->unsavedChanges(0));
}

// A request whose records cannot have the settings mutex within the wait (a
// save on a slow card holds it) gets the busy answer the page retries, and
// nothing of it is applied; once the mutex is free the same request writes.
TEST_F(UpdateExchange, AWriteThatCannotHaveTheSettingsMutexIsAnsweredBusy) {
  host.registry->guard().setWaitMs(50);
  std::promise<void> held, done;
  std::thread save([&] {
    std::lock_guard<platform::RecursiveTimedMutex> lock(host.registry->settingsMutex());
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  const std::string busy = update("/update-1/525,0,0,0,0,0,56,48,56,49/");
  done.set_value();
  save.join();
  EXPECT_EQ(busy.substr(0, busy.find("\r\n")), std::string("HTTP/1.0 503 ") + web::kBusyTitle) << busy;
  EXPECT_NE(busy.find(web::kBusyText), std::string::npos) << busy;
  EXPECT_EQ(locked([&] { return element<PDec>(525)->get(); }), 8080);
  EXPECT_FALSE(server->unsavedChanges(0));
  EXPECT_EQ(update("/update-1/525,0,0,0,0,0,56,48,56,49/").substr(0, kHeader.size()), kHeader);
  EXPECT_EQ(locked([&] { return element<PDec>(525)->get(); }), 8081);
}

TEST_F(UpdateExchange, ReadingCommitsNothing) {
  const int applied = host.model.applyCount;
  EXPECT_EQ(body("/update-1/525,0,0,0,0/"), wordsToBytes({13, 7, 525, 0, 0, 0, 1, 3, 0x3830, 0x3830, 9999}));
  EXPECT_EQ(locked([&] { return host.model.applyCount; }), applied);
  EXPECT_FALSE(server->unsavedChanges(0));
}

TEST_F(UpdateExchange, NumberFieldWritesAreHeldInRange) {
  struct Case {
    std::string typed;  // the record's text values
    long long stored;
    std::vector<int> text;
    int flags;  // 8: refused, the text is no number
  };
  // A destination port stays within 0..65535 whatever number is typed; a
  // text that is no number is refused and the port kept.
  const Case cases[] = {
      {"53", 5, {0x3500}, 3},
      {"32,32,43,52,50,32", 42, {0x3432}, 3},   // "  +42 "
      {"32,32,43,52,50,120", 1, {0x3100}, 11},  // "  +42x"
      {"120,52,50", 1, {0x3100}, 11},           // "x42"
      {"57,57,57,57,57,57,57,57,57,57,57", 65535, {0x3635, 0x3533, 0x3500}, 3},
      {"45,53", 0, {0x3000}, 3},  // "-5"
      {"311", 1, {0x3100}, 11},   // 311 = 256 + '7': no byte of a text
  };
  const int id = PARAM_KVLK_Port_0;
  for (const Case& c : cases) {
    locked([&] { return element<PDec>(id)->setValue(1); });
    const std::string drawn = webtest::drawnRowsRecord(webtest::rowsState(port));
    const auto records =
        splitRecords(bytesToWords(body("/update-1/" + drawn + std::to_string(id) + ",0,0,0,0,0," + c.typed + "/")));
    ASSERT_EQ(records.size(), 1u) << c.typed;
    EXPECT_EQ(records[0][2], id);
    EXPECT_EQ(records[0][7], c.flags) << c.typed;
    EXPECT_EQ(std::vector<int>(records[0].begin() + 8, records[0].end() - 1), c.text) << c.typed;
    EXPECT_EQ(locked([&] { return element<PDec>(id)->get(); }), c.stored) << c.typed;
  }
}

// The tilt correction's record as the update format gives it, over HTTP and
// the WebSocket alike: its 10000 steps in words 8 and 9 (10000 and 0), its
// shown text, and an edit text of length 0 closing it; a number typed into
// it is read in the unit it is shown in, microseconds, and applied (one
// nearer 0 than 5000 µs held to that, of its sign).
TEST_F(UpdateExchange, TheTiltCorrectionsRecordIsAsTheFormatGivesItAndTypedInTheUnitShown) {
  const int id = PARAM_inputtilt_rc;
  // The record's shown text, after checking its layout.
  const auto shownIn = [&](const std::vector<int>& r) {
    const std::size_t shownWords = (static_cast<std::size_t>(r.at(14)) + 1) / 2;
    EXPECT_EQ(r.at(0), web::widget::kSlider);
    EXPECT_EQ(r.at(2), id);
    EXPECT_EQ(r.at(8), 10000);
    EXPECT_EQ(r.at(9), 0);
    EXPECT_EQ(r.at(1), static_cast<int>(13 + shownWords));  // no edit text words
    EXPECT_EQ(r.at(15 + shownWords), 0);                    // the edit text's length
    EXPECT_EQ(r.size(), 15 + shownWords + 2);               // then the closing 9999
    std::string shown;
    for (std::size_t i = 0; i < shownWords && 15 + i < r.size(); ++i) {
      shown += static_cast<char>(r[15 + i] >> 8);
      shown += static_cast<char>(r[15 + i] & 0xFF);
    }
    return shown.substr(0, static_cast<std::size_t>(r.at(14)));
  };
  const auto typed = [](const std::string& text) {
    std::string values;
    for (const char c : text) values += "," + std::to_string(static_cast<unsigned char>(c));
    return values;
  };
  const struct {
    std::string text;  // typed, in microseconds
    float seconds;
    std::string shown;
  } cases[] = {
      {"12000", 0.012f, "+12,000 \xC2\xB5s"},
      {"-3000000", -3.0f, "-3,000,000 \xC2\xB5s"},
      {"1000", PTilt::kSmallestSeconds, "+5,000 \xC2\xB5s"},
      {"-0.5", -PTilt::kSmallestSeconds, "-5,000 \xC2\xB5s"},
      {"4800000", 4.8f, "DISABLED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto records =
        splitRecords(bytesToWords(body("/update-1/" + std::to_string(id) + ",0,0,0,0,3" + typed(c.text) + "/")));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(shownIn(records[0]), c.shown);
    EXPECT_EQ(records[0][7] & web::kRecordFlagNotANumber, 0);
    EXPECT_FLOAT_EQ(locked([&] { return element<PTilt>(id)->get(); }), c.seconds);
  }
  // Out of range: kept, and the record says how it stands.
  const auto refused =
      splitRecords(bytesToWords(body("/update-1/" + std::to_string(id) + ",0,0,0,0,3" + typed("6000000") + "/")));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(shownIn(refused[0]), "DISABLED");
  EXPECT_FLOAT_EQ(locked([&] { return element<PTilt>(id)->get(); }), 4.8f);

  WebSocketClient ws(port);
  ASSERT_TRUE(ws.upgraded());
  ws.sendText("/update-1/" + std::to_string(id) + ",0,0,0,0,3" + typed("12000") + "/");
  const webtest::Frame f = ws.read();
  ASSERT_TRUE(f.ok);
  ASSERT_GE(f.payload.size(), 2u);
  const auto overSocket = splitRecords(bytesToWords(f.payload.substr(2)));
  ASSERT_EQ(overSocket.size(), 1u);
  EXPECT_EQ(shownIn(overSocket[0]), "+12,000 \xC2\xB5s");
  // A plain read of the element gives the same record.
  ws.sendText("/update-1/" + std::to_string(id) + ",0,0,0,1/");
  const webtest::Frame g = ws.read();
  ASSERT_TRUE(g.ok);
  const auto read = splitRecords(bytesToWords(g.payload.substr(2)));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], overSocket[0]);
}

// The web interface's own port takes only a whole number 1..65535 from the
// web: anything else (0, "1e39", a number with other characters, one out of
// range) is refused, answered with the value kept, and marks nothing unsaved;
// a text that is no number says so in the record's flags (8).
TEST_F(UpdateExchange, WebPortWritesThatWouldLockTheOperatorOutAreRefused) {
  struct Case {
    std::string typed;  // the record's text values
    long long stored;
    std::vector<int> text;
    int flags = 3;
  };
  const Case cases[] = {
      {"48", 1, {0x3100}},                      // "0"
      {"", 1, {0x3100}, 11},                    // nothing typed
      {"49,101,51,57", 1, {0x3100}, 11},        // "1e39"
      {"32,32,43,52,50,120", 1, {0x3100}, 11},  // "  +42x"
      {"120,52,50", 1, {0x3100}, 11},           // "x42"
      {"45,53", 1, {0x3100}},                   // "-5"
      {"54,53,53,51,54", 1, {0x3100}},          // "65536"
      {"57,57,57,57,57,57,57,57,57,57,57", 1, {0x3100}},
      {"32,43,56,48,56,50,32", 8082, {0x3830, 0x3832}},  // " +8082 "
      {"311", 1, {0x3100}, 11},                          // 311 = 256 + '7': no byte of a text
  };
  for (const Case& c : cases) {
    locked([&] { return element<PDec>(525)->setValue(1); });
    const bool unsavedBefore = server->unsavedChanges(0);
    std::vector<int> expected = {13, static_cast<int>(5 + c.text.size()), 525, 0, 0, 0, 1, c.flags};
    expected.insert(expected.end(), c.text.begin(), c.text.end());
    expected.push_back(9999);
    const std::string values = c.typed.empty() ? "" : "," + c.typed;
    EXPECT_EQ(body("/update-1/525,0,0,0,0,0" + values + "/"), wordsToBytes(expected)) << c.typed;
    EXPECT_EQ(locked([&] { return element<PDec>(525)->get(); }), c.stored) << c.typed;
    if (c.stored == 1) {
      EXPECT_EQ(server->unsavedChanges(0), unsavedBefore) << c.typed;
    }
  }
}

// The browser's form of a typed destination port: a session's WebSocket
// frame with the field's text as character codes behind the record naming
// the rows it drew, sent twice (the client's countdown). The row's port is
// committed and the record shows it.
TEST_F(UpdateExchange, DestinationPortTypedInASessionReachesItsRow) {
  locked([&] { return element<PListManager>(PARAM_KVLK_OUTPUTCOUNT)->setValue(2); });
  const int gui = newSession(77);
  WebSocketClient ws(port);
  ASSERT_TRUE(ws.upgraded());
  struct Case {
    int row;
    std::string typed;
    int stored;
    std::vector<int> text;
  };
  const Case cases[] = {
      {0, "57,48,48,48", 9000, {0x3930, 0x3030}},
      {1, "49,50,51,52,53", 12345, {0x3132, 0x3334, 0x3500}},
      {0, "54,53,53,51,54", 65535, {0x3635, 0x3533, 0x3500}},
  };
  for (const Case& c : cases) {
    const int id = PARAM_KVLK_Port_0 + c.row;
    const std::string drawn = webtest::drawnRowsRecord(webtest::rowsState(port, gui));
    for (int round = 0; round < 2; ++round) {
      ws.sendText("/update" + std::to_string(gui) + "/" + drawn + std::to_string(id) + ",0,0,0,0,0," + c.typed + "/");
      webtest::Frame f = ws.read();
      ASSERT_TRUE(f.ok) << c.typed;
      ASSERT_EQ(f.payload.substr(0, 2), std::string("\0\0", 2));
      const std::vector<int> words = bytesToWords(f.payload.substr(2));
      const auto records = splitRecords(words);
      ASSERT_EQ(records.size(), 1u) << c.typed;
      const std::vector<int>& r = records[0];
      EXPECT_EQ(r[0], 13);
      EXPECT_EQ(r[2], id);
      EXPECT_EQ(std::vector<int>(r.begin() + 8, r.end() - 1), c.text) << c.typed;
    }
    EXPECT_EQ(locked([&] { return host.model.block.port[c.row]; }), c.stored) << c.typed;
    EXPECT_EQ(locked([&] { return element<PDec>(id)->get(); }), c.stored) << c.typed;
  }
  EXPECT_TRUE(server->unsavedChanges(0));
}

// The rows' side of the update exchange as the tests drive it: records that
// write a row's port, delete or add a row, and name the list state the page
// drew; the list's record and an element's flags in a reply.
namespace rows {

constexpr int kList = PARAM_KVLK_OUTPUTCOUNT;

std::string typed(const std::string& text) {
  std::string out;
  for (char c : text) out += "," + std::to_string(static_cast<unsigned char>(c));
  return out;
}
std::string writePort(int row, const std::string& text) {
  return std::to_string(PARAM_KVLK_Port_0 + row) + ",0,0,0,0,0" + typed(text) + "/";
}
std::string deleteRow(int row) { return std::to_string(kList) + ",0,0,0,0,1," + std::to_string(row) + ",0/"; }
std::string addRow(int row) { return std::to_string(kList) + ",0,0,0,0,2," + std::to_string(row) + ",0/"; }
std::string drawn(std::uint32_t state) { return webtest::drawnRowsRecord(state); }
const std::string kAskList = std::to_string(kList) + ",0,0,0,1/";

// The list's record in a reply (the last one when there are two): its flags
// word and the state it gives; flags -1 without one.
struct ListSeen {
  int flags = -1;
  std::uint32_t state = 0;
};
ListSeen listOf(const std::vector<std::vector<int>>& records) {
  ListSeen seen;
  for (const auto& r : records) {
    if (r[2] != kList) continue;
    seen.flags = r[7];
    seen.state = static_cast<std::uint32_t>(r[8]) | (static_cast<std::uint32_t>(r[9]) << 16);
  }
  return seen;
}
// The flags word of the element's record in a reply; -1 without one.
int flagsOf(const std::vector<std::vector<int>>& records, int id) {
  for (const auto& r : records)
    if (r[2] == id) return r[0] == web::widget::kEnum ? r[5] : r[7];
  return -1;
}

}  // namespace rows

class UpdateRows : public UpdateExchange {
 protected:
  std::vector<long long> ports() {
    return locked([&] {
      std::vector<long long> out;
      const long long n = element<PListManager>(rows::kList)->get();
      for (int k = 0; k < n; ++k) out.push_back(element<PDec>(PARAM_KVLK_Port_0 + k)->get());
      return out;
    });
  }
  void threeRows() {
    locked([&] {
      element<PListManager>(rows::kList)->setValue(3);
      for (int k = 0; k < 3; ++k) element<PDec>(PARAM_KVLK_Port_0 + k)->setValue(22501 + k);
      return 0;
    });
  }
  std::vector<std::vector<int>> send(int gui, const std::string& records) {
    return splitRecords(bytesToWords(body("/update" + std::to_string(gui) + "/" + records)));
  }
  // The state the client is shown now, as its page draws it.
  std::uint32_t state(int gui) { return rows::listOf(send(gui, rows::kAskList)).state; }
};

// The destination rows are addressed by their place, and a request names the
// list state its page drew when each change was made (a drawn record in front
// of it): a write to a row's field, or a delete or add of a row, applies only
// when no row at or before its own has moved since that state. A refused
// record applies nothing: the element answers with its value as it is and
// flags bit 4, and the list's record ends the reply with the rows as they
// are (flags 4: a list operation was refused; 8: the rows moved since the
// state named).
TEST_F(UpdateRows, RowsAreWrittenWhereThePageDrewThem) {
  using namespace rows;
  const int a = newSession(101);
  const int b = newSession(202);

  // Another page deletes row 1 while this one types in row 2: the typed port
  // is refused, nothing moves to the row that took row 2's place.
  threeRows();
  std::uint32_t sa = state(a);
  std::uint32_t sb = state(b);
  ASSERT_NE(sa, 0u);
  EXPECT_EQ(sa, sb);
  auto reply = send(b, drawn(sb) + deleteRow(0));
  EXPECT_EQ(listOf(reply).flags & 12, 8);  // its own delete: the rows moved, nothing refused
  const std::uint32_t afterDelete = listOf(reply).state;
  EXPECT_NE(afterDelete, sb);
  reply = send(a, drawn(sa) + writePort(1, "22507"));
  EXPECT_EQ(ports(), (std::vector<long long>{22502, 22503}));
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0][2], PARAM_KVLK_Port_0 + 1);  // the field as it is: 22503
  EXPECT_EQ(std::vector<int>(reply[0].begin() + 8, reply[0].end() - 1), (std::vector<int>{0x3232, 0x3530, 0x3300}));
  EXPECT_EQ(flagsOf(reply, PARAM_KVLK_Port_0 + 1) & 4, 4);
  EXPECT_EQ(listOf(reply).flags & 12, 8);  // a row write refused, no list operation
  EXPECT_EQ(listOf(reply).state, afterDelete);
  // Drawn as they are now, the page writes where it sees the row.
  reply = send(a, drawn(afterDelete) + writePort(1, "22508"));
  EXPECT_EQ(ports(), (std::vector<long long>{22502, 22508}));
  EXPECT_EQ(flagsOf(reply, PARAM_KVLK_Port_0 + 1) & 4, 0);
  EXPECT_EQ(listOf(reply).flags, -1);  // nothing new to show

  // A request that reaches the server twice (a page sending it again after
  // a lost answer) removes one row; a second delete made on the rows as
  // redrawn acts.
  threeRows();
  sa = state(a);
  const std::string once = drawn(sa) + deleteRow(1);
  EXPECT_EQ(listOf(send(a, once)).flags & 4, 0);
  reply = send(a, once);
  EXPECT_EQ(listOf(reply).flags & 12, 12);
  EXPECT_EQ(ports(), (std::vector<long long>{22501, 22503}));
  send(a, drawn(listOf(reply).state) + deleteRow(1));
  EXPECT_EQ(ports(), (std::vector<long long>{22501}));

  // Two pages delete row 2 on the same rows: one row goes.
  threeRows();
  sa = state(a);
  sb = state(b);
  EXPECT_EQ(listOf(send(a, drawn(sa) + deleteRow(1))).flags & 4, 0);
  EXPECT_EQ(listOf(send(b, drawn(sb) + deleteRow(1))).flags & 4, 4);
  EXPECT_EQ(ports(), (std::vector<long long>{22501, 22503}));

  // An add at the end moves no row: a port typed in row 3 and a delete of
  // row 1, made before it on another page, both act.
  threeRows();
  sa = state(a);
  sb = state(b);
  send(b, drawn(sb) + addRow(3));
  reply = send(a, drawn(sa) + writePort(2, "22510"));
  EXPECT_EQ(flagsOf(reply, PARAM_KVLK_Port_0 + 2) & 4, 0);
  EXPECT_EQ(listOf(send(a, drawn(sa) + deleteRow(0))).flags & 4, 0);
  EXPECT_EQ(ports(), (std::vector<long long>{22502, 22510, 8854}));

  // A page's own add at the end and a write to row 1 in one request: the
  // write applies.
  threeRows();
  sa = state(a);
  reply = send(a, drawn(sa) + addRow(3) + writePort(0, "22511"));
  EXPECT_EQ(flagsOf(reply, PARAM_KVLK_Port_0) & 4, 0);
  EXPECT_EQ(ports(), (std::vector<long long>{22511, 22502, 22503, 8854}));

  // A delete, then writes made on the same rows in one request: the write to
  // the row before it lands, the one to a row it moved is refused. A write
  // in front of the delete lands on its row first.
  threeRows();
  sa = state(a);
  reply = send(a, drawn(sa) + deleteRow(1) + writePort(0, "22512") + writePort(1, "22513"));
  EXPECT_EQ(ports(), (std::vector<long long>{22512, 22503}));
  EXPECT_EQ(flagsOf(reply, PARAM_KVLK_Port_0) & 4, 0);
  EXPECT_EQ(flagsOf(reply, PARAM_KVLK_Port_0 + 1) & 4, 4);
  threeRows();
  sa = state(a);
  send(a, drawn(sa) + writePort(1, "22506") + deleteRow(0));
  EXPECT_EQ(ports(), (std::vector<long long>{22506, 22503}));
  // A later drawn record names the rows for the records after it.
  threeRows();
  sa = state(a);
  reply = send(a, drawn(sa) + deleteRow(0));
  send(a, drawn(sa) + writePort(0, "22514") + drawn(listOf(reply).state) + writePort(1, "22515"));
  EXPECT_EQ(ports(), (std::vector<long long>{22502, 22515}));
}

// A client that names no state, or one the list never had, cannot write a
// row by its place: a session that never drew the list, the sessionless
// client, a state ahead of the list, 0, one older than the moves the list
// keeps. The sessionless client that names the rows as they are writes.
TEST_F(UpdateRows, AChangeNamingNoStateTheRowsHadIsRefused) {
  using namespace rows;
  threeRows();
  const std::uint32_t now = state(-1);
  const int blind = newSession(303);
  const struct {
    std::string records;
    int refusedId;  // the element whose record says it was refused
  } cases[] = {
      {writePort(1, "22520"), PARAM_KVLK_Port_0 + 1},
      {drawn(0) + writePort(1, "22521"), PARAM_KVLK_Port_0 + 1},
      {drawn(now + 1) + writePort(1, "22522"), PARAM_KVLK_Port_0 + 1},
      {drawn(now + 1000) + writePort(0, "22523"), PARAM_KVLK_Port_0},
      {deleteRow(2), kList},
      {addRow(3), kList},
  };
  for (int gui : {blind, -1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(gui) + " " + c.records);
      const auto reply = send(gui, c.records);
      EXPECT_EQ(ports(), (std::vector<long long>{22501, 22502, 22503}));
      EXPECT_EQ(flagsOf(reply, c.refusedId) & 4, 4);
      // The list's record: a list operation refused (4), and the rows as they are (8).
      EXPECT_EQ(listOf(reply).flags & 12, c.refusedId == kList ? 12 : 8);
      EXPECT_EQ(listOf(reply).state, now);
    }
  }
  send(-1, drawn(now) + writePort(1, "22524"));
  EXPECT_EQ(ports(), (std::vector<long long>{22501, 22524, 22503}));

  // More moves since the state than the list keeps: even row 1 is refused.
  locked([&] {
    auto* list = element<PListManager>(kList);
    for (int i = 0; i < PListManager::kMovesKept / 2 + 1; ++i) {
      list->activateListItem(web::SessionTable::kSessionlessViewBase, 3);
      list->removeListItem(web::SessionTable::kSessionlessViewBase, 3);
    }
    return 0;
  });
  EXPECT_EQ(flagsOf(send(-1, drawn(now) + writePort(0, "22525")), PARAM_KVLK_Port_0) & 4, 4);
  EXPECT_EQ(ports(), (std::vector<long long>{22501, 22524, 22503}));
}

// Each record reads only its own values, and a delete or add that names no
// row (fewer than 8 values) is refused: a table of requests from the
// sessionless client on three rows, with the drawn record of the rows as
// they are where it says "{S}" (its state alone: "{s}").
TEST_F(UpdateRows, RecordsReadOnlyTheirOwnValues) {
  using namespace rows;
  const std::vector<long long> three{22501, 22502, 22503};
  const std::string list = std::to_string(kList);
  struct Case {
    std::string records;
    std::vector<long long> ports;
    int listFlags;  // of the last list record; -1: none
  };
  const Case cases[] = {
      // The second record names no row: it is not made of the first one's place.
      {list + ",0,0,0,1,0,1,0/" + list + ",0,0,0,0,1/", three, 4},
      {"{S}" + list + ",0,0,0,1,0,1,0/" + list + ",0,0,0,0,1/", three, 4},
      {"{S}" + list + ",0,0,0,0,1,1/", three, 4},  // a place of one half
      {"{S}" + list + ",0,0,0,0,2/", three, 4},
      {"{S}" + list + ",0,0,0,0,1,1,0/", {22501, 22503}, 8},
      // The two halves of the place: the low half negative, -65535 + 65536.
      {"{S}" + list + ",0,0,0,0,1,-65535,1/", {22501, 22503}, 8},
      // 1 - 65536: no row there, nothing moved, nothing refused.
      {"{S}" + list + ",0,0,0,0,1,1,-1/", three, 0},
      // The drawn record alone writes nothing and shows nothing.
      {"{S}", three, -1},
      // A typed port after a longer record of another element.
      {"{S}" + writePort(0, "22599") + writePort(1, "7"), {22599, 7, 22503}, -1},
      // A delete, then one of six values: the second is refused, not made of the first one's place.
      {"{S}" + list + ",0,0,0,0,1,2,0/" + list + ",0,0,0,0,1/", {22501, 22502}, 12},
      // A value after the place is not read.
      {"{S}" + list + ",0,0,0,0,1,1,0,2/", {22501, 22503}, 8},
      // Neither a delete nor an add (0, 7): nothing moves, nothing is refused.
      {"{S}" + list + ",0,0,0,0,0,1,0/", three, 0},
      {"{S}" + list + ",0,0,0,0,7,1,0/", three, 0},
      // A drawn record of six values names no state: the write after it is refused.
      {list + ",0,0,0,0,3/" + writePort(1, "22598"), three, 8},
      // A value after the state is not read.
      {list + ",0,0,0,0,3,{s},99/" + writePort(1, "22597"), {22501, 22597, 22503}, -1},
  };
  for (const Case& c : cases) {
    threeRows();
    const std::uint32_t now = state(-1);
    std::string records = c.records;
    for (const auto& [mark, text] : {std::pair<std::string, std::string>{"{S}", drawn(now)}, {"{s}", std::to_string(now)}})
      for (std::size_t at; (at = records.find(mark)) != std::string::npos;) records.replace(at, mark.size(), text);
    const auto reply = send(-1, records);
    EXPECT_EQ(ports(), c.ports) << c.records;
    EXPECT_EQ(listOf(reply).flags, c.listFlags < 0 ? -1 : (c.listFlags | 3)) << c.records;
    if (c.records == "{S}") {
      EXPECT_TRUE(reply.empty()) << c.records;
    }
  }
}

// A choice's value comes in two 16-bit halves, the low one first, either of
// them possibly negative; the value is the 32-bit number they make. A record
// that carries only the low half has 0 for the high one, whatever a record
// before it held.
TEST_F(UpdateExchange, ChoiceValuesOfTwoHalves) {
  const int gps = PARAM_KVLK_gps_stamping_enabled;
  const int device = PARAM_KVLK_GpsNmeaDeviceSelection;
  body("/update-1/" + std::to_string(gps) + ",0,0,0,0,1/");
  const std::string d = std::to_string(device) + ",0,0,0,0,";
  const struct {
    std::string records;
    int value;
  } cases[] = {
      {d + "65535,-1/", -1},  // "Other input"
      {d + "-1,0/", -1},
      {d + "3,0/", 3},
      {d + "1,5/" + d + "2/", 2},
      {d + "-1,-1/" + d + "4/", 4},
  };
  for (const auto& c : cases) {
    locked([&] { return element<PEnum>(device)->setValue(1); });
    body("/update-1/" + c.records);
    EXPECT_EQ(locked([&] { return element<PEnum>(device)->get(); }), c.value) << c.records;
  }
}

// The records of the key presses: a secret text typed (its character
// codes), a press (a fresh sequence number each) in a view.
namespace presses {
std::string typed(int id, const std::string& text) {
  std::string out = std::to_string(id) + ",0,0,0,0,0";
  for (char c : text) out += "," + std::to_string(static_cast<unsigned char>(c));
  return out + "/";
}
std::string press(int id, int viewIndex = 0) {
  static int sequence = 0;
  return std::to_string(id) + "," + std::to_string(viewIndex) + ",0,0,0," + std::to_string(++sequence) + "/";
}
}  // namespace presses

// A press in the request that typed what it acts on acts on that text: the
// writes before it are committed first (a password typed and "Password to
// hash" clicked reach the server together when the page had a request out).
// The text committed by an earlier request is not the one taken; a press in
// front of the text in its request acts on nothing of it.
TEST_F(UpdateExchange, APressActsOnWhatItsRequestTypedBeforeIt) {
  using presses::press;
  using presses::typed;
  const int password = NOSAVEPARAM_KVLK_Password;
  const int hash = NOSAVEPARAM_KVLK_Hash;
  const std::string keyA = "aaaabbbbccccddddeeeeffff00001111";
  const std::string keyB = "0123456789abcdef0123456789abcdef";
  const auto hashed = [&] { return locked([&] { return host.model.passwordsHashed; }); };
  const auto activated = [&] { return locked([&] { return host.model.hashKeysFound; }); };
  const std::string a = "/update" + std::to_string(newSession(11)) + "/";
  const std::string b = "/update" + std::to_string(newSession(22)) + "/";

  body(a + typed(password, "first-pw"));
  body(a + typed(password, "studio-pw-7") + press(NOSAVEPARAM_KVLK_Password_Apply));
  EXPECT_EQ(hashed(), std::vector<std::string>{"studio-pw-7"});
  body(a + typed(hash, keyA));
  body(a + typed(hash, keyB) + press(NOSAVEPARAM_KVLK_Hash_Apply));
  EXPECT_EQ(activated(), std::vector<std::string>{keyB});
  // The sessionless client, in one request.
  body("/update-1/" + typed(hash, keyA) + press(NOSAVEPARAM_KVLK_Hash_Apply));
  EXPECT_EQ(activated(), (std::vector<std::string>{keyB, keyA}));
  // The press first: the text after it is not yet the view's.
  body(b + press(NOSAVEPARAM_KVLK_Password_Apply) + typed(password, "late-pw"));
  EXPECT_EQ(hashed(), std::vector<std::string>{"studio-pw-7"});
  body(b + press(NOSAVEPARAM_KVLK_Password_Apply));
  EXPECT_EQ(hashed(), (std::vector<std::string>{"studio-pw-7", "late-pw"}));
}

// "Activate hash" and "Password to hash" act on a text the server holds for
// every client and shows only as "*": a press acts only on a text the same
// view typed (its session's view slot, or earlier in the same request);
// otherwise it does nothing and the board says what to type. The text typed
// and committed in one request is pressed in a later one (the commit comes
// first); another session's text, a text another view typed over it since,
// one left by the session that had the slot before, one written through the
// JSON API, and the sessionless client's text of an earlier request are not.
TEST_F(UpdateExchange, APressActsOnlyOnWhatItsViewTyped) {
  using presses::press;
  using presses::typed;
  const auto send = [&](int gui, const std::string& records) {
    return body("/update" + std::to_string(gui) + "/" + records);
  };
  const std::string typeHashFirst =
      "Activate hash did nothing: a key is activated only from the page it was typed on: type the key (32 "
      "hexadecimal digits) in New hash there, then press Activate hash.";
  const std::string typePasswordFirst =
      "Password to hash did nothing: a key is derived only from a password typed on the same page: type the "
      "password in New password there, then press Password to hash.";
  const auto hashes = [&] { return locked([&] { return host.model.hashViews.size(); }); };
  const auto hashed = [&] { return locked([&] { return host.model.passwordsHashed; }); };
  const auto boardCount = [&](const std::string& part) {
    return locked([&] {
      std::size_t n = 0;
      for (const std::string& t : host.boardTexts()) n += t.find(part) != std::string::npos ? 1 : 0;
      return n;
    });
  };
  const int hash = NOSAVEPARAM_KVLK_Hash;
  const int activate = NOSAVEPARAM_KVLK_Hash_Apply;
  const int password = NOSAVEPARAM_KVLK_Password;
  const int toHash = NOSAVEPARAM_KVLK_Password_Apply;
  const std::string keyA = "aaaabbbbccccddddeeeeffff00001111";
  const std::string keyB = "0123456789abcdef0123456789abcdef";

  const int a = newSession(11);
  const int b = newSession(22);
  // Typed and committed, pressed in a later request of the same view: acts.
  send(a, typed(hash, keyA));
  send(a, press(activate));
  EXPECT_EQ(hashes(), 1u);
  EXPECT_EQ(boardCount(typeHashFirst), 0u);
  // Another session presses: nothing, and the board says what to type.
  send(a, typed(hash, keyA));
  send(b, press(activate));
  EXPECT_EQ(hashes(), 1u);
  EXPECT_TRUE(host.boardHas(typeHashFirst));
  // The other view types over it: the first view's press no longer acts,
  // the other's does.
  send(b, typed(hash, keyB));
  send(a, press(activate));
  EXPECT_EQ(hashes(), 1u);
  send(b, press(activate));
  EXPECT_EQ(hashes(), 2u);
  // The same view's other view slot did not type it.
  send(b, typed(hash, keyB));
  send(b, press(activate, 1));
  EXPECT_EQ(hashes(), 2u);
  // A text written through the JSON API is no page's own.
  send(a, typed(hash, keyA));
  webtest::get(port, "/json-1/{\"" + std::to_string(hash) + "\":{\"new_value\":\"" + keyB + "\"}}");
  send(a, press(activate));
  EXPECT_EQ(hashes(), 2u);
  // The sessionless client: only within its request.
  send(-1, typed(hash, keyA));
  send(-1, press(activate));
  EXPECT_EQ(hashes(), 2u);
  send(-1, typed(hash, keyA) + press(activate));
  EXPECT_EQ(hashes(), 3u);

  // The same for "Password to hash", and the password the press found.
  send(a, typed(password, "studio-a"));
  send(b, press(toHash));
  EXPECT_TRUE(hashed().empty());
  EXPECT_TRUE(host.boardHas(typePasswordFirst));
  send(a, press(toHash));
  EXPECT_EQ(hashed(), std::vector<std::string>{"studio-a"});
  send(b, typed(password, "studio-b") + press(toHash));
  EXPECT_EQ(hashed(), (std::vector<std::string>{"studio-a", "studio-b"}));

  // A new session that takes the slot of one whose view typed a text does
  // not act on it: 13 sessions fill the table, session a (never heard from
  // since) is the oldest and its slot goes to the next one.
  send(a, typed(hash, keyA) + typed(password, "studio-a"));
  std::vector<int> others;
  for (int i = 0; i < web::SessionTable::kSlots; ++i) {
    if (i >= 2) others.push_back(newSession(1000 + i));
    send(b, "");
  }
  const int taker = newSession(5000);
  const int before = static_cast<int>(hashes());
  const std::size_t toldBefore = boardCount(typeHashFirst);
  EXPECT_NE(update("/update" + std::to_string(a) + "/").find("409"), std::string::npos);  // a's session is gone
  send(taker, press(activate) + press(toHash));
  EXPECT_EQ(static_cast<int>(hashes()), before);
  EXPECT_EQ(hashed().size(), 2u);
  EXPECT_EQ(boardCount(typeHashFirst), toldBefore + 1);
  // Its own text acts.
  send(taker, typed(hash, keyB));
  send(taker, press(activate));
  EXPECT_EQ(static_cast<int>(hashes()), before + 1);
}

// The answer a button's record gives the page that pressed it: after its
// flags, 1 when the press made its key (0 when it did nothing), then its
// text. Null when the record carries none.
struct PressAnswerSeen {
  int done = 0;
  std::string text;
};
std::optional<PressAnswerSeen> pressAnswerOf(const std::vector<std::vector<int>>& records, int id) {
  for (const auto& r : records) {
    if (r[2] != id) continue;
    // type, length, ID, view, enabled, flags[, done, bytes, text words], 9999
    if (r.size() <= 7) return std::nullopt;
    PressAnswerSeen seen;
    seen.done = r[6];
    const int bytes = r[7];
    for (int k = 0; k < bytes; ++k) {
      const int word = r[8 + static_cast<std::size_t>(k / 2)];
      seen.text += static_cast<char>(k % 2 == 0 ? word >> 8 : word & 0xFF);
    }
    EXPECT_EQ(r.size(), 8u + static_cast<std::size_t>((bytes + 1) / 2) + 1u) << seen.text;
    return seen;
  }
  return std::nullopt;
}

// "Activate hash" and "Password to hash" say what a press did to the page
// that pressed, not only on the board: the key made (without the key), a
// text the action refused (it stays in its field), a field still empty (the
// button unavailable), a text another view typed (told on the board too); a
// client without a page in its own words. A record of the button that
// answers no press of its request carries nothing, and neither does another
// button's.
TEST_F(UpdateExchange, APressSaysWhatItDidToThePageThatPressed) {
  using presses::press;
  using presses::typed;
  locked([&] { return host.model.takesTypedTexts = host.registry.get(); });
  const int hash = NOSAVEPARAM_KVLK_Hash;
  const int activate = NOSAVEPARAM_KVLK_Hash_Apply;
  const int password = NOSAVEPARAM_KVLK_Password;
  const int toHash = NOSAVEPARAM_KVLK_Password_Apply;
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  const std::string made =
      "Activate hash: the key typed in New hash is now the stream key. Set the same key on your server and all your "
      "clients so that they can decrypt the stream.";
  const std::string notAKey =
      "Activate hash did nothing: the text in New hash is no key. A key is exactly 32 hexadecimal digits (0-9 and "
      "a-f, either case); correct it in New hash, then press Activate hash.";
  const std::string hashEmpty =
      "Activate hash did nothing: New hash is empty. Type the key (32 hexadecimal digits) in New hash first, then "
      "press Activate hash.";
  const std::string typeHashFirst =
      "Activate hash did nothing: a key is activated only from the page it was typed on: type the key (32 "
      "hexadecimal digits) in New hash there, then press Activate hash.";
  const std::string scriptHashFirst =
      "Activate hash did nothing: an /update request without a page activates only a key it writes to New hash "
      "(11286) in the same request before it presses Activate hash (11287).";
  const std::string derived =
      "Password to hash: a new stream key was derived from the password and is on the message board (shown there "
      "once). Set it on your server and all your clients so that they can decrypt the stream.";
  const std::string passwordEmpty =
      "Password to hash did nothing: New password is empty. Type the password in New password first, then press "
      "Password to hash.";
  // While "Password protect stream" is off, the key is stored, and the words say so.
  const std::string stored =
      "Activate hash: the key typed in New hash is stored as the stream key. It will protect the stream once "
      "\"Password protect stream\" is YES; set the same key on your server and all your clients so that they can "
      "decrypt the stream.";
  const std::string derivedStored =
      "Password to hash: a new stream key was derived from the password and is on the message board (shown there "
      "once). It is stored and will protect the stream once \"Password protect stream\" is YES; set it on your "
      "server and all your clients so that they can decrypt the stream.";
  const int a = newSession(11);
  const int b = newSession(22);
  const struct {
    const char* note;
    int gui;
    std::string records;
    int button;
    int done;            // -1: no answer
    std::string text;    // the answer
    std::size_t hashes;  // the presses that reached the model's action so far
    bool protect = true;  // "Password protect stream"
  } cases[] = {
      {"a key typed and pressed", a, typed(hash, key) + press(activate), activate, 1, made, 1},
      {"pressed again: the field is empty now", a, press(activate), activate, 0, hashEmpty, 1},
      {"a text that is no key", a, typed(hash, "0123") + press(activate), activate, 0, notAKey, 2},
      {"the text another page typed", b, press(activate), activate, 0, typeHashFirst, 2},
      {"a client without a page, the text of an earlier request", -1, press(activate), activate, 0, scriptHashFirst, 2},
      {"a client without a page, typed in the same request", -1, typed(hash, key) + press(activate), activate, 1, made,
       3},
      {"a password typed and pressed", b, typed(password, "studio-b") + press(toHash), toHash, 1, derived, 3},
      {"pressed again: the field is empty now", b, press(toHash), toHash, 0, passwordEmpty, 3},
      {"a read of the button answers no press", a, std::to_string(activate) + ",0,0,0,1/", activate, -1, "", 3},
      {"protection off: a key typed and pressed", a, typed(hash, key) + press(activate), activate, 1, stored, 4,
       false},
      {"protection off: a password typed and pressed", b, typed(password, "studio-b") + press(toHash), toHash, 1,
       derivedStored, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    locked([&] { element<PBool>(PARAM_KVLK_PasswordProtectStream)->setValueRefreshLinked(c.protect); });
    const auto records = splitRecords(bytesToWords(body("/update" + std::to_string(c.gui) + "/" + c.records)));
    const std::optional<PressAnswerSeen> answer = pressAnswerOf(records, c.button);
    ASSERT_EQ(answer.has_value(), c.done >= 0);
    if (answer) {
      EXPECT_EQ(answer->done, c.done);
      EXPECT_EQ(answer->text, c.text);
      EXPECT_EQ(answer->text.find(key), std::string::npos);
    }
    EXPECT_EQ(locked([&] { return host.model.hashViews.size(); }), c.hashes);
  }
  // A press that did nothing is told on the board and in the log too.
  for (const std::string& said : {typeHashFirst, scriptHashFirst, hashEmpty, passwordEmpty}) {
    EXPECT_TRUE(host.boardHas(said)) << said;
    EXPECT_TRUE(host.logHas(said)) << said;
  }
  // The field a key was made from is empty; a refused text stays in it.
  EXPECT_EQ(locked([&] { return std::string(element<PString>(hash)->get()); }), "");
  EXPECT_EQ(locked([&] { return host.model.hashKeysFound; }), (std::vector<std::string>{key, "0123", key, key}));
}

// A press whose request comes a second time (the page sent it again after
// its answer was lost, or a proxy did) acts no more, and its answer says
// again what the first one's said, marked as a second arrival, so the page
// that lost the first answer still gets the words; a press that answered
// nothing answers nothing again.
TEST_F(UpdateExchange, ASecondArrivalOfAPressSaysWhatTheFirstSaidAndActsNoMore) {
  using presses::press;
  using presses::typed;
  locked([&] { return host.model.takesTypedTexts = host.registry.get(); });
  const int hash = NOSAVEPARAM_KVLK_Hash;
  const int activate = NOSAVEPARAM_KVLK_Hash_Apply;
  const int password = NOSAVEPARAM_KVLK_Password;
  const int toHash = NOSAVEPARAM_KVLK_Password_Apply;
  const std::string key = "00112233445566778899aabbccddeeff";
  const int gui = newSession(31);
  const struct {
    const char* note;
    std::string records;
    int button;
    bool protect;
    int done;  // -1: no words
    const char* starts;
  } cases[] = {
      {"protection off: a key typed and pressed", typed(hash, key) + press(activate), activate, false, 1,
       "Activate hash: the key typed in New hash is stored as the stream key."},
      {"protection off: a password typed and pressed", typed(password, "studio-pw-8") + press(toHash), toHash, false, 1,
       "Password to hash: a new stream key was derived from the password"},
      {"protection on: a key typed and pressed", typed(hash, key) + press(activate), activate, true, 1,
       "Activate hash: the key typed in New hash is now the stream key."},
      {"a press with nothing typed", press(toHash), toHash, true, 0,
       "Password to hash did nothing: New password is empty."},
      {"a read of the button", std::to_string(toHash) + ",0,0,0,1/", toHash, true, -1, ""},
  };
  const std::uint32_t page = webtest::pageNumberIn(update("/objects.js?" + std::to_string(gui)));
  ASSERT_NE(page, 0u);
  std::uint32_t identity = 7000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    locked([&] { element<PBool>(PARAM_KVLK_PasswordProtectStream)->setValueRefreshLinked(c.protect); });
    const std::string path =
        "/update" + std::to_string(gui) + "/" + webtest::requestIdentityRecord(++identity, page) + c.records;
    const auto first = splitRecords(bytesToWords(body(path)));
    const auto acts = [&] {
      return locked([&] { return host.model.hashViews.size() + host.model.passwordViews.size(); });
    };
    const std::size_t acted = acts();
    const std::size_t messages = host.boardTexts().size();
    const auto again = splitRecords(bytesToWords(body(path)));
    EXPECT_EQ(acts(), acted) << "the press acted again";
    EXPECT_EQ(host.boardTexts().size(), messages) << "the board was told again";
    const std::optional<PressAnswerSeen> said = pressAnswerOf(first, c.button);
    const std::optional<PressAnswerSeen> saidAgain = pressAnswerOf(again, c.button);
    ASSERT_EQ(said.has_value(), c.done >= 0);
    ASSERT_EQ(saidAgain.has_value(), c.done >= 0) << "the second answer lost the press's words";
    if (!said) continue;
    EXPECT_EQ(said->text.rfind(c.starts, 0), 0u) << said->text;
    EXPECT_EQ(said->done, c.done);
    EXPECT_EQ(saidAgain->text, said->text);
    EXPECT_EQ(saidAgain->done, said->done);
    for (const auto& r : again) {
      if (r[2] == c.button) {
        EXPECT_NE(r[5] & web::kRecordFlagAgain, 0) << "not marked as a second arrival";
      }
    }
  }
}

// A session that takes the view slots of an earlier one keeps nothing of its
// rows: a row write it makes without naming the rows it drew is refused, one
// naming the rows as they are applies.
TEST_F(UpdateRows, ANewSessionInAReusedSlotKeepsNoRowsOfTheOldOne) {
  using namespace rows;
  threeRows();
  const int first = newSession(11);
  const std::uint32_t drawnBefore = state(first);
  send(first, drawn(drawnBefore) + writePort(0, "22530"));
  EXPECT_EQ(ports(), (std::vector<long long>{22530, 22502, 22503}));
  for (int i = 1; i < web::SessionTable::kSlots; ++i) state(newSession(100 + i));
  const int taker = newSession(999);
  ASSERT_EQ(locked([&] { return server->sessions().findSession(taker); }),
            web::SessionTable::kFirstSessionViewBase);  // the first session's slot
  auto reply = send(taker, writePort(0, "22531"));
  EXPECT_EQ(flagsOf(reply, PARAM_KVLK_Port_0) & 4, 4);
  send(taker, drawn(state(taker)) + writePort(0, "22532"));
  EXPECT_EQ(ports(), (std::vector<long long>{22532, 22502, 22503}));
}

TEST_F(UpdateExchange, ViewSlotOfASessionRecord) {
  const int gui = newSession(4242);  // session slot 0: view slots 3 and 4
  PDec* port = element<PDec>(525);
  // A record reads the marks of the slot it addresses: an unforced element
  // marked in another session's slots (9, 10 and 30, which sees every mark)
  // is reported to slot 30 alone; marked in its own, once.
  struct Case {
    int viewIndex;
    int slot;
  };
  const Case cases[] = {{2, 5}, {40, 30}, {-5, 30}, {0, 3}};
  for (const Case& c : cases) {
    const std::string path = "/update" + std::to_string(gui) + "/525," + std::to_string(c.viewIndex) + ",0,0,0/";
    body(path);
    locked([&] { return port->markChanged(9), 0; });
    EXPECT_EQ(body(path).empty(), c.slot != 30) << c.viewIndex;
    locked([&] { return port->markChanged(c.slot), 0; });
    const std::vector<int> words = bytesToWords(body(path));
    ASSERT_EQ(words.size(), 11u) << c.viewIndex;
    EXPECT_EQ(words[3], c.viewIndex & 0xFFFF);
    // Asked again, the slot has nothing new.
    EXPECT_EQ(body(path), "") << c.viewIndex;
  }
}

// The request mutex waited for long: at ten runnable threads a core under
// the thread sanitizer the sixteen paced requests' steps before their wait
// kept it from a session's request past the 2 s after which the server
// answers busy by design. What is judged here is the workers, not that wait:
// a held worker leaves a request waiting for one, never answered busy.
class UpdatePacing : public UpdateExchange {
 protected:
  UpdatePacing() { requestMutexWaitMs = 3'600'000; }
};

// The wait for fresh audio holds no worker: with every wait for view slot 29
// held, sixteen sessionless requests (more than there are workers) wait on
// its one wait, while a session's requests (view slot 3) are served, as many
// as there are workers and more. Each waited on its client's first view slot:
// 29 without a session, 2 x slot + 3 with one.
TEST_F(UpdatePacing, PacingWaitHoldsNoWorker) {
  const std::string portRecord = wordsToBytes({13, 7, 525, 0, 0, 0, 1, 3, 0x3830, 0x3830, 9999});
  PacingHistory& pacing = host.model.pacing;
  pacing.holdView(29);
  std::vector<std::unique_ptr<RawClient>> paced;
  for (int i = 0; i < 16; ++i) {
    paced.push_back(std::make_unique<RawClient>(port));
    paced.back()->send("GET /update-1/525,0,0,0,1/ HTTP/1.0\r\n\r\n");
  }
  ASSERT_TRUE(pacing.waitUntilHeld());
  const int gui = newSession(31);
  for (int i = 0; i < HttpServer::kWorkerCount + 2; ++i) {
    EXPECT_EQ(body("/update" + std::to_string(gui) + "/525,0,0,0,1/"), portRecord) << i;
  }
  pacing.release();
  for (auto& c : paced) EXPECT_EQ(c->readAll(), kHeader + portRecord);
  const std::vector<int> views = pacing.waitedViews();
  EXPECT_EQ(views.front(), 29);
  EXPECT_EQ(std::count(views.begin(), views.end(), 3), HttpServer::kWorkerCount + 2);
  EXPECT_EQ(std::count(views.begin(), views.end(), 29) + std::count(views.begin(), views.end(), 3),
            static_cast<long>(views.size()));
}

TEST_F(UpdateExchange, UnknownIdBetweenTwoKnownOnes) {
  ASSERT_EQ(host.registry->getById(14000), nullptr);
  const std::uint32_t before = LastProblem::count();
  const std::vector<int> words = bytesToWords(body("/update-1/525,0,0,0,1/14000,0,0,0,1/525,1,0,0,1/"));
  const auto records = splitRecords(words);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][3], 0);
  EXPECT_EQ(records[1][3], 1);
  EXPECT_EQ(LastProblem::text(), "HttpServer: Got unknown widget ID: 14000");
  EXPECT_EQ(LastProblem::count(), before + 1);
}

TEST_F(UpdateExchange, SessionRefusalOverHttpAndWebSocket) {
  EXPECT_EQ(update("/update777/525,0,0,0,1/"),
            std::string("HTTP/1.0 409 SESSION ERROR\r\nContent-Type: text/html\r\n\r\n") + web::kSessionErrorText);

  WebSocketClient ws(port);
  ASSERT_TRUE(ws.upgraded());
  ws.sendText("/update777/525,0,0,0,1/");
  std::string raw = ws.raw().readExactly(140);
  ASSERT_EQ(raw.size(), 140u);
  EXPECT_EQ(raw.substr(0, 6), std::string("\x82\x7E\x00\x88\x01\x99", 6));
  EXPECT_EQ(raw.substr(6), web::kSessionErrorText);
  // The socket stays open for the next request.
  ws.sendText("/update-1/525,0,0,0,1/");
  webtest::Frame f = ws.read();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.first, 0x82);
  EXPECT_EQ(f.payload, std::string("\0\0", 2) + wordsToBytes({13, 7, 525, 0, 0, 0, 1, 3, 0x3830, 0x3830, 9999}));
}

TEST_F(UpdateExchange, EmptyReplies) {
  ASSERT_EQ(newSession(5), 5);
  EXPECT_EQ(update("/update5"), kHeader);  // no slash after the number: no records
  EXPECT_EQ(update("/update-1/"), kHeader);

  WebSocketClient ws(port);
  ASSERT_TRUE(ws.upgraded());
  ws.sendText("/update5");
  EXPECT_EQ(ws.raw().readExactly(4), std::string("\x82\x02\x00\x00", 4));
  ws.sendText("/update-1/525,0,0,0");  // a record without its closing slash is dropped
  EXPECT_EQ(ws.raw().readExactly(4), std::string("\x82\x02\x00\x00", 4));
}

// The board's text words as a page reads them: per slot its index and
// count, and for a shown message its length made even and its text, two
// bytes a word, the first high.
std::vector<int> boardWords(const POrbeckKoekError& board) {
  std::vector<int> words;
  for (int slot = 0; slot < POrbeckKoekError::kSlots; ++slot) {
    char text[POrbeckKoekError::kTextChars + 1];
    const int count = board.copyMessage(slot, text);
    words.push_back(slot);
    words.push_back(count);
    if (count < 1) continue;
    const std::size_t length = (std::strlen(text) + 1) & ~std::size_t{1};
    words.push_back(static_cast<int>(length));
    for (std::size_t i = 0; i < length; i += 2)
      words.push_back(static_cast<std::uint8_t>(text[i]) * 256 + static_cast<std::uint8_t>(text[i + 1]));
  }
  return words;
}

// A request may name the board again and again: each naming shows the
// board as it is at that record, a dismissal earlier in the same request
// and a message posted since the request before included, in every view.
TEST_F(UpdateExchange, EachNamingOfTheBoardShowsItAsItIsThen) {
  auto* board = element<POrbeckKoekError>(ID_ORBECK_KOEK_ERRORS);
  ASSERT_NE(board, nullptr);
  locked([&] {
    board->addMessage("first", 501);
    board->addMessage("an odd one", 502);
    board->addMessage("third", 503);
  });
  const std::vector<int> all = locked([&] { return boardWords(*board); });
  const std::string naming = "11086,0,0,0,1/";
  const std::string dismissSecond = "11086,0,0,0,1,1/";
  const std::string otherView = "11086,1,0,0,1/";
  auto texts = [&](const std::string& records) {
    std::vector<std::vector<int>> out;
    for (const auto& r : splitRecords(bytesToWords(body("/update-1/" + records))))
      out.emplace_back(r.begin() + 8, r.end() - 1);
    return out;
  };
  const auto first = texts(naming + naming + naming + dismissSecond + naming + otherView + naming);
  const std::vector<int> dismissed = locked([&] { return boardWords(*board); });
  ASSERT_NE(dismissed, all);
  EXPECT_EQ(first, (std::vector<std::vector<int>>{all, all, all, dismissed, dismissed, dismissed, dismissed}));

  locked([&] { board->addMessage("posted between", 504); });
  const std::vector<int> posted = locked([&] { return boardWords(*board); });
  ASSERT_NE(posted, dismissed);
  EXPECT_EQ(texts(naming + otherView + naming), (std::vector<std::vector<int>>{posted, posted, posted}));
}

TEST_F(UpdateExchange, LongRepliesGoOutInParts) {
  // A full board of long messages makes records of about 8,400 words each.
  auto* board = element<POrbeckKoekError>(ID_ORBECK_KOEK_ERRORS);
  ASSERT_NE(board, nullptr);
  for (int i = 0; i < POrbeckKoekError::kSlots; ++i) {
    std::string text = std::to_string(i) + std::string(250, static_cast<char>('a' + i % 26));
    board->addMessage(text.c_str(), 1000 + i);
  }
  std::string path = "/update-1/";
  const int records = 20;
  for (int i = 0; i < records; ++i) path += "11086," + std::to_string(i) + ",0,0,1/";

  WebSocketClient ws(port);
  ASSERT_TRUE(ws.upgraded());
  ws.sendText(path);
  std::vector<webtest::Frame> frames;
  for (;;) {
    webtest::Frame f = ws.read();
    ASSERT_TRUE(f.ok);
    frames.push_back(f);
    if (f.first & 0x80) break;
  }
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.front().first, 0x02);  // binary, not final
  for (std::size_t i = 1; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].first, 0x00);
  EXPECT_EQ(frames.back().first, 0x80);  // final continuation
  std::string joined;
  for (const auto& f : frames) {
    EXPECT_LE(f.payload.size(), 2u * (131072 + 9216 + 4)) << "a part stays near the limit";
    joined += f.payload;
  }
  ASSERT_EQ(joined.substr(0, 2), std::string("\0\0", 2));
  const auto split = splitRecords(bytesToWords(joined.substr(2)));
  ASSERT_EQ(split.size(), static_cast<std::size_t>(records));
  EXPECT_GT(joined.size(), 2u * 131072);
  for (int i = 0; i < records; ++i) EXPECT_EQ(split[static_cast<std::size_t>(i)][3], i);

  // Over plain HTTP the same parts are the body as it is.
  const auto plain = splitRecords(bytesToWords(body(path)));
  EXPECT_EQ(plain.size(), static_cast<std::size_t>(records));
}

}  // namespace
