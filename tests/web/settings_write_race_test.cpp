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
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "params/p_float.h"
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

}  // namespace
