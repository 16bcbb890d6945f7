// A setting written through the web and the settings save that reads it
// exclude each other: the save reads every element under the settings mutex
// (the automatic save of web changes runs on a thread of its own, holding no
// request mutex), so the request applies what it writes under that mutex
// too. Each web path (an update record, a JSON element) writes a real-number
// setting on one thread; the save runs on another once the write is done, the
// two ordered only by a relaxed flag, which orders nothing for the thread
// sanitizer: unless both take the settings mutex, it reports the pair
// whatever the timing. In every build the save holds what the request wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "params/p_float.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "params/settings_file.h"
#include "params/param_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/web/page_host.h"
#include "web/element_kinds.h"
#include "web/exchange/json_answer.h"
#include "web/exchange/json_api.h"
#include "web/exchange/session_table.h"
#include "web/exchange/typed_keys.h"
#include "web/exchange/update_exchange.h"
#include "web/exchange/update_records.h"
#include "web/server/route_services.h"

namespace {

// What a route asks of the server, as far as a write needs it.
class QuietServer final : public web::ServerControl {
 public:
  bool stopping() const override { return false; }
  void markSettingsChanged(int) override {}
  bool takeWebPort(int) override { return false; }
  void reportBadRequestCharacters(std::size_t, const char*) override {}
  void tellOperator(const char*) override {}
  platform::RecursiveTimedMutex& requestMutex() override { return requestMutex_; }
  long long requestMutexWaitMs() const override { return 2000; }
  std::string logFolder() override { return {}; }

 private:
  platform::RecursiveTimedMutex requestMutex_;
};

class QuietJsonServices final : public web::JsonRequestServices {
 public:
  void noteSettingWritten() override {}
  float wavePeak(Param&) override { return 0.0f; }
  bool takeWebPort(int) override { return false; }
};

class Collect final : public web::JsonAnswerSink {
 public:
  void append(const char* text) override { out += text; }
  std::string out;
};

// One slider step up, as the application's arrow key sends it. Whether the
// record wrote.
bool writeByUpdateRecord(ParamRegistry& registry, Param& element, std::string* /*answer*/) {
  QuietServer server;
  web::RouteServices services;
  services.kinds = &web::elementKinds();
  services.server = &server;
  RequestContext ctx;
  ctx.services = &services;
  ctx.registry = &registry;
  const float oneStep = 1.0f;
  std::int32_t bits = 0;
  std::memcpy(&bits, &oneStep, sizeof bits);
  const std::int32_t values[] = {element.id, 0, 0, 0, 1, 2 /* steps */, bits, 1 /* single units */};
  web::RowsOfRequest rows;
  web::KeysOfRequest keys;
  web::UpdateRecord r;
  r.request = &ctx;
  r.element = &element;
  r.id = element.id;
  r.forced = true;
  r.viewBase = web::SessionTable::kSessionlessViewBase;
  r.viewSlot = web::SessionTable::viewSlotOf(r.viewBase, 0);
  r.values = values;
  r.valueCount = static_cast<int>(std::size(values));
  r.rows = &rows;
  r.keys = &keys;
  std::vector<std::uint8_t> buffer(1 << 16);
  web::UpdateReply reply(buffer.data(), static_cast<int>(buffer.size() / 2));
  bool wrote = false;
  web::writeElementRecord(r, reply, wrote);
  return wrote;
}

// Whether the request wrote; its answer.
bool writeByJson(ParamRegistry& registry, Param& element, std::string* answer) {
  QuietJsonServices services;
  Collect out;
  std::string text = "{\"" + std::to_string(element.id) + "\":{\"new_value\":\"2.5\"}}";
  const bool wrote = web::answerJsonText(text.data(), registry, web::elementKinds(),
                                         web::SessionTable::kSessionlessViewBase, services, out);
  *answer = out.out;
  return wrote;
}

struct WritePath {
  const char* what;
  std::function<bool(ParamRegistry&, Param&, std::string*)> write;
  const char* refusal;  // what the answer says of a write refused; null: it says nothing
};
const WritePath kWritePaths[] = {{"an update record", writeByUpdateRecord, nullptr},
                                 {"a JSON element", writeByJson, "\"error\": \"ERROR_SETTINGS_BUSY\" } }"}};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SettingsWriteRace, AWebWriteAndTheSaveThatReadsItExcludeEachOther) {
  for (const WritePath& c : kWritePaths) {
    SCOPED_TRACE(c.what);
    webtest::PageHost host;
    TempFolder folder;
    const std::string file = folder.path + "/Kovalink_Encoder.ini";
    auto* element = host.element<PFloat>(PARAM_KVLK_ResetInterval);
    ASSERT_NE(element, nullptr);
    const float before = element->get();
    std::atomic<bool> written{false};
    std::thread web([&] {
      std::string answer;
      EXPECT_TRUE(c.write(*host.page, *element, &answer)) << answer;
      written.store(true, std::memory_order_relaxed);
    });
    std::thread saver([&] {
      while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
      EXPECT_TRUE(host.page->store().saveSettings(file.c_str()));
    });
    web.join();
    saver.join();
    EXPECT_NE(element->get(), before);
    const std::string line = std::string(element->nameText(0)) + "=" + element->valueText(0) + "\r\n";
    EXPECT_NE(readFile(file).find(line), std::string::npos) << line << readFile(file);
  }
}

// A web write never goes on without the settings mutex: while another
// thread (a save on a slow card) holds it past the write's wait, the write
// applies nothing, and the JSON element says why. In every build, whatever
// the timing: a write applied outside the mutex shows here as a changed
// value. Once the mutex is free the same write applies.
TEST(SettingsWriteRace, AWebWriteThatCannotHaveTheSettingsMutexAppliesNothing) {
  for (const WritePath& c : kWritePaths) {
    SCOPED_TRACE(c.what);
    webtest::PageHost host;
    auto* element = host.element<PFloat>(PARAM_KVLK_ResetInterval);
    ASSERT_NE(element, nullptr);
    const float before = element->get();
    host.page->guard().setWaitMs(20);
    std::promise<void> held, done;
    std::thread save([&] {
      std::lock_guard<platform::RecursiveTimedMutex> lock(host.page->settingsMutex());
      held.set_value();
      done.get_future().wait();
    });
    held.get_future().wait();
    std::string answer;
    EXPECT_FALSE(c.write(*host.page, *element, &answer)) << answer;
    done.set_value();
    save.join();
    EXPECT_EQ(element->get(), before);
    if (c.refusal != nullptr) {
      EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer;
    }
    EXPECT_TRUE(c.write(*host.page, *element, &answer)) << answer;
    EXPECT_NE(element->get(), before);
    if (c.refusal != nullptr) {
      EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
    }
  }
}

// A JSON request is applied whole, under one hold of the settings mutex: a
// save never falls between two of its elements, and a request that cannot
// have the mutex applies nothing. Two-element requests move destination 1 to
// a new address and port that belong together (127.0.0.k and 20000 + k);
// another thread saves whenever a request has ended, trying for the mutex
// without pause so that it takes it at once where a request lets it go. The
// request's wait is shortened to nothing: one that meets the save refuses
// both writes. After every request the pair belongs together, and so does
// every saved file's. With the mutex had per element instead, a save falls
// between the two writes (the file holds the new address with the old
// port) and the second write is refused while the first stays applied.
TEST(SettingsWriteRace, AJsonRequestIsAppliedWholeAgainstSavesInALoop) {
  constexpr int kAppliedWanted = 1000;
  constexpr int kSavesWanted = 300;
  constexpr int kPairs = 200;
  webtest::PageHost host;
  TempFolder folder;
  const std::string file = folder.path + "/Kovalink_Encoder.ini";
  auto* address = host.element<PString>(PARAM_KVLK_IP_0);
  auto* port = host.element<PDec>(PARAM_KVLK_Port_0);
  ASSERT_NE(address, nullptr);
  ASSERT_NE(port, nullptr);
  const auto pairAddress = [](int k) { return "127.0.0." + std::to_string(k); };
  // The pair's number, or -1 when address and port do not belong together.
  const auto pairOf = [&](const std::string& a, long long p) {
    for (int k = 1; k <= kPairs; ++k)
      if (a == pairAddress(k)) return p == 20000 + k ? k : -1;
    return -1;
  };
  ASSERT_TRUE(address->setValue(pairAddress(1).c_str()));
  ASSERT_TRUE(port->setValue(20001));
  host.page->guard().setWaitMs(0);

  std::atomic<int> requestsEnded{0};
  std::atomic<int> saves{0};
  std::atomic<bool> done{false};
  std::atomic<int> tornFiles{0};
  std::string firstTorn;
  std::thread saver([&] {
    // Each save waits for a request to end after the one before it, so
    // that requests go on between the saves.
    int seen = -1;
    while (!done.load()) {
      if (requestsEnded.load() == seen) {
        std::this_thread::yield();
        continue;
      }
      while (!host.page->settingsMutex().try_lock()) {
        if (done.load()) return;
      }
      const bool saved = host.page->store().saveSettings(file.c_str());
      host.page->settingsMutex().unlock();
      EXPECT_TRUE(saved);
      SettingsMap map;
      parseSettingsText(readFile(file), map);
      const std::string a = map.lookup("Orbeck Kovalink Vorored", "Orbeck Kovalink IP 0", "");
      const std::string p = map.lookup("Orbeck Kovalink Vorored", "Orbeck Kovalink Port 0", "");
      if (pairOf(a, std::atoll(p.c_str())) < 0 && tornFiles.fetch_add(1) == 0) firstTorn = a + ":" + p;
      saves.fetch_add(1);
      seen = requestsEnded.load();
    }
  });

  int applied = 0;
  int refused = 0;
  for (int i = 1; applied < kAppliedWanted || saves.load() < kSavesWanted; ++i) {
    const int k = i % kPairs + 1;
    const int before = pairOf(address->get(), port->get());
    std::string text = "{\"" + std::to_string(PARAM_KVLK_IP_0) + "\":{\"new_value\":\"" + pairAddress(k) + "\"},\"" +
                       std::to_string(PARAM_KVLK_Port_0) + "\":{\"new_value\":\"" + std::to_string(20000 + k) +
                       "\"}}";
    QuietJsonServices services;
    Collect out;
    web::answerJsonText(text.data(), *host.page, web::elementKinds(), web::SessionTable::kSessionlessViewBase,
                        services, out);
    requestsEnded.fetch_add(1);
    const int now = pairOf(address->get(), port->get());
    if (now < 0) {
      ADD_FAILURE() << "applied in part, after " << applied << " requests applied: " << address->get() << ":"
                    << port->get() << "; " << out.out;
      break;
    }
    // Applied whole, or refused whole with each write saying why.
    std::size_t busy = 0;
    for (std::size_t at = out.out.find("ERROR_SETTINGS_BUSY"); at != std::string::npos;
         at = out.out.find("ERROR_SETTINGS_BUSY", at + 1))
      ++busy;
    if (busy == 0) {
      ++applied;
      EXPECT_EQ(now, k) << out.out;
    } else {
      ++refused;
      EXPECT_EQ(busy, 2u) << out.out;
      EXPECT_EQ(now, before) << out.out;
    }
  }
  done.store(true);
  saver.join();
  EXPECT_EQ(tornFiles.load(), 0) << "the first: " << firstTorn;
  std::printf("%d requests applied, %d refused, %d saves\n", applied, refused, saves.load());
}

}  // namespace
