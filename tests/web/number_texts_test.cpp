// A number's text over both web paths, the JSON API and "/update", against
// the real server on loopback over the encoder's whole page: the number
// alone, blanks around it, is read as the element reads it (held in its
// range, the web port's own rules); any other text is refused in the
// element's answer, with nothing applied and nothing marked unsaved. The
// cases by name, the forms by themselves, and a seeded walk of random texts
// over every numeric element, checked against the element's own reader on a
// second copy of the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "foundation/utf8.h"
#include "params/destination_rows.h"
#include "params/p_bool.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/param_ids.h"
#include "tests/web/page_host.h"
#include "web/element_kinds.h"
#include "web/exchange/number_text.h"
#include "web/exchange/session_table.h"
#include "web/exchange/update_records.h"
#include "web/pages/web_route_bodies.h"
#include "web/server/reply_texts.h"
#include "web/server/route_services.h"

namespace {

using web::NumberForm;
using webtest::urlEncoded;

constexpr int kSliderTyped = 3;  // a slider record's command: its number typed in
constexpr int kFlagsWord = 7;    // of a record, counted from its type word

// The server's own control with the marks of a written setting counted: a
// write marks the settings unsaved, a refused one must not.
class CountingControl final : public web::ServerControl {
 public:
  void attach(web::ServerControl* own) { own_.store(own); }
  bool stopping() const override { return own_.load()->stopping(); }
  void markSettingsChanged(int instance) override {
    marks.fetch_add(1);
    own_.load()->markSettingsChanged(instance);
  }
  bool takeWebPort(int port) override { return own_.load()->takeWebPort(port); }
  void reportBadRequestCharacters(std::size_t count, const char* from) override {
    own_.load()->reportBadRequestCharacters(count, from);
  }
  void tellOperator(const char* text) override { own_.load()->tellOperator(text); }
  platform::RecursiveTimedMutex& requestMutex() override { return own_.load()->requestMutex(); }
  long long requestMutexWaitMs() const override { return own_.load()->requestMutexWaitMs(); }
  std::string logFolder() override { return own_.load()->logFolder(); }

  std::atomic<int> marks{0};

 private:
  std::atomic<web::ServerControl*> own_{nullptr};
};

// The web interface's own route bodies; "/json" and "/update" reach the
// server through the counting control.
class CountingBodies final : public WebRouteBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind kind) override {
    const web::RouteServices* own = ctx.services;
    control.attach(own->server);
    web::RouteServices counted = *own;
    counted.server = &control;
    ctx.services = &counted;
    WebRouteBodies::sessionRoute(ctx, kind);
    ctx.services = own;
  }
  CountingControl control;
};

// What a request did: the reply's body and how often it marked the settings
// written.
struct Answer {
  std::string body;
  int marks = 0;
};

// One record of an update reply: its words from the type word to the end
// word.
using Record = std::vector<int>;

std::vector<Record> recordsOf(const std::string& bytes) {
  std::vector<int> words;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    words.push_back(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  std::vector<Record> records;
  for (std::size_t i = 0; i + 4 <= words.size();) {
    const std::size_t end = i + 4 + static_cast<std::size_t>(words[i + 1]);
    if (end > words.size() || words[end - 1] != 9999) return {};
    records.emplace_back(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(end));
    i = end;
  }
  return records;
}

// The text a number record carries (its words from 8 on, two bytes each, up
// to the terminating zero).
std::string recordText(const Record& r) {
  std::string text;
  for (std::size_t i = 8; i + 1 < r.size(); ++i) {
    for (int byte : {r[i] >> 8, r[i] & 0xFF}) {
      if (byte == 0) return text;
      text += static_cast<char>(byte);
    }
  }
  return text;
}

// The inside of a JSON string holding the text: quote, backslash and
// control characters escaped (as \u00XX, or by name where escapes says so,
// and then some ordinary characters too, as \u00XX or "\/"); other bytes as
// they are.
template <class Coin>
std::string jsonInside(const std::string& text, Coin&& escapes) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04X", c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      static const std::map<char, const char*> kNamed = {
          {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};
      const auto named = kNamed.find(ch);
      out += named != kNamed.end() && escapes() ? named->second : code;
    } else if (c < 0x80 && escapes()) {
      out += c == '/' ? "\\/" : code;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string jsonInside(const std::string& text) {
  return jsonInside(text, [] { return false; });
}

// ",<byte>" for each byte of the text: a record's typed text; an empty text
// is the single value 0, as the browser application sends it.
std::string typedValues(const std::string& text) {
  if (text.empty()) return ",0";
  std::string out;
  for (const char c : text) out += "," + std::to_string(static_cast<unsigned char>(c));
  return out;
}

class NumberTexts : public ::testing::Test {
 public:
  void SetUp() override {
    options_.routeBodies = &bodies_;
    port_ = webtest::startListening(server_, host_, context_, options_);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { server_->stop(); }

  template <class F>
  auto locked(F f) {
    std::lock_guard<platform::RecursiveTimedMutex> ordered(server_->requestMutex());
    return f();
  }

  // A request, its reply's body after the header, and the marks it made.
  Answer request(const std::string& path, const char* header) {
    const int before = bodies_.control.marks.load();
    const std::string reply = webtest::get(port_, path);
    // Taking the request mutex orders the worker's writes before the
    // test's reads of the page.
    Answer answer = locked([&] { return Answer{reply, bodies_.control.marks.load() - before}; });
    const std::string head = header;
    if (reply.compare(0, head.size(), head) != 0) {
      ADD_FAILURE() << path << " gave no reply header: " << reply.substr(0, 120);
      return answer;
    }
    answer.body.erase(0, head.size());
    return answer;
  }
  // A JSON request of one element, its value's text given as the inside
  // of the JSON string (escaped already).
  Answer json(int id, const std::string& inside) {
    const std::string text = "{\"" + std::to_string(id) + "\":{\"new_value\":\"" + inside + "\"}}";
    return request("/json-1/" + urlEncoded(text), web::kJsonReplyHeader);
  }
  Answer jsonRead(int id) {
    return request("/json-1/" + urlEncoded("{\"" + std::to_string(id) + "\":{}}"), web::kJsonReplyHeader);
  }
  // An update request of one record typing the text: a number field's, or
  // a slider's (its command first); led by the rows as they are, as a page
  // that drew them names them in front of a row's field.
  Answer update(int id, const std::string& text, bool slider = false) {
    const std::string record = std::to_string(id) + ",0,0,0,0," + (slider ? std::to_string(kSliderTyped) : "0") +
                               (text.empty() && slider ? "" : typedValues(text));
    return request("/update-1/" + drawnFor(id) + record + "/", web::kUpdateReplyHeader);
  }
  // A row's field is written by place: a request names the rows as they are
  // in front of it, so the write is judged by its text alone.
  std::string drawnFor(int id) {
    if (DestinationRows::rowOf(id) < 0) return {};
    return webtest::drawnRowsRecord(
        locked([&] { return host_.element<PListManager>(PARAM_KVLK_OUTPUTCOUNT)->state(); }));
  }

  // The JSON answer of an element whose write was refused: its state as a
  // read answers it, with the error inside its object.
  static std::string refusedAnswer(const std::string& read, const std::string& error) {
    return read.substr(0, read.size() - 5) + ", \"error\": \"" + error + "\" } }\n";
  }

  CountingBodies bodies_;
  HttpServerOptions options_;
  webtest::PageHost host_;
  WebContext context_;
  platform::AlignedUnique<HttpServer> server_;
  int port_ = 0;
};

// The forms by themselves.
TEST(NumberTextForms, WhatANumberMayHold) {
  const struct {
    const char* text;
    bool whole, decimal, hex;
  } cases[] = {
      {"0", true, true, true},
      {"42007", true, true, true},
      {" \t\n\v\f\r-12 \r\n", true, true, true},
      {"+7", true, true, true},
      {"007", true, true, true},
      {"", false, false, false},
      {" ", false, false, false},
      {"+", false, false, false},
      {"-", false, false, false},
      {"+-1", false, false, false},
      {"- 1", false, false, false},
      {"4 410", false, false, false},
      {"4\r\n10", false, false, false},
      {"410\x01"
       "99",
       false, false, false},
      {"22O07", false, false, false},
      {"12a", false, false, true},
      {"abc", false, false, true},
      {"1F", false, false, true},
      {"0x1f", false, false, true},
      {"-0X10 ", false, false, true},
      {"0x", false, false, false},
      {"0x0x1", false, false, false},
      {"2.5", false, true, false},
      {"-.5", false, true, false},
      {"3.", false, true, false},
      {"1e3", false, true, true},  // hexadecimal digits, all three
      {"1E-3", false, true, false},
      {"+2.5e+10", false, true, false},
      {".", false, false, false},
      {"e3", false, false, true},
      {"1e", false, false, true},
      {"1e+", false, false, false},
      {"1.5.2", false, false, false},
      {"inf", false, false, false},
      {"nan", false, false, false},
      {"0x1p3", false, false, false},
      {"1,5", false, false, false},
      {"\xEF\xBC\x94", false, false, false},  // a full-width 4
      {"\xC2\xA0"
       "4",
       false, false, false},  // a no-break space: no blank here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web::isNumberText(c.text, NumberForm::kWhole), c.whole) << '"' << c.text << '"';
    EXPECT_EQ(web::isNumberText(c.text, NumberForm::kDecimal), c.decimal) << '"' << c.text << '"';
    EXPECT_EQ(web::isNumberText(c.text, NumberForm::kHex), c.hex) << '"' << c.text << '"';
  }
  EXPECT_FALSE(web::isNumberText(nullptr, NumberForm::kWhole));
}

// Destination 1's port at 30001, over both paths: a text that is no number
// ("abc" is not 0, "22O07" not 22, "410<U+0001>99" not 410) is refused, the
// element answers with its value as it is and says why (over JSON its
// error; in its update record the flag 8), nothing is applied and nothing is
// marked unsaved. A number is taken as the port takes it: blanks around it,
// a sign, held within 0..65535.
TEST_F(NumberTexts, APortTakesOnlyANumber) {
  const int port = PARAM_KVLK_Port_0;
  json(PARAM_KVLK_Enabled_0, "1");
  json(PARAM_KVLK_IP_0, "127.0.0.1");
  constexpr long long kRefused = -1;
  constexpr long long kHeld = 30001;
  const struct {
    const char* what;
    std::string text;
    long long stored;  // kRefused: refused, the port stays at kHeld
  } cases[] = {
      {"letters", "abc", kRefused},
      {"nothing", "", kRefused},
      {"a letter O for a zero", "22O07", kRefused},
      {"a control character inside", std::string("410\x01") + "99", kRefused},
      {"a line end inside", "4\r\n10", kRefused},
      {"a blank inside", "4 410", kRefused},
      {"blanks alone", " \t", kRefused},
      {"a sign alone", "-", kRefused},
      {"two signs", "+-4", kRefused},
      {"a sign apart", "- 4", kRefused},
      {"a letter after it", "42007x", kRefused},
      {"a fraction", "2.5", kRefused},
      {"an exponent", "1e3", kRefused},
      {"hexadecimal", "0x10", kRefused},
      {"full-width digits", "\xEF\xBC\x94\xEF\xBC\x94", kRefused},
      {"a number", "42007", 42007},
      {"blanks around it", " \t42008\r\n ", 42008},
      {"a plus sign", "+22", 22},
      {"leading zeros", "00443", 443},
      {"a minus: the lowest port", "-5", 0},
      {"minus zero", "-0", 0},
      {"above the highest port", "70000", 65535},
      {"beyond 32 bits", "99999999999", 65535},
  };
  const std::string notANumber = web::notANumberError(NumberForm::kWhole);
  const auto held = [&] { return locked([&] { return host_.element<PDec>(port)->get(); }); };
  const auto holdAt = [&](long long v) { return locked([&] { return host_.element<PDec>(port)->setValue(v); }); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    holdAt(kHeld);
    const std::string state = jsonRead(port).body;
    const Answer overJson = json(port, jsonInside(c.text));
    if (c.stored == kRefused) {
      EXPECT_EQ(overJson.body, refusedAnswer(state, notANumber));
      EXPECT_EQ(overJson.marks, 0);
      EXPECT_EQ(held(), kHeld);
    } else {
      EXPECT_EQ(overJson.body.find("error"), std::string::npos) << overJson.body;
      EXPECT_NE(overJson.body.find("\"value\": \"" + std::to_string(c.stored) + "\""), std::string::npos)
          << overJson.body;
      EXPECT_EQ(overJson.marks, 1);
      EXPECT_EQ(held(), c.stored);
    }

    holdAt(kHeld);
    const Answer overUpdate = update(port, c.text);
    const std::vector<Record> records = recordsOf(overUpdate.body);
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_EQ(r[2], port);
    const bool refused = c.stored == kRefused;
    EXPECT_EQ(r[kFlagsWord], 3 | (refused ? web::kRecordFlagNotANumber : 0));
    EXPECT_EQ(recordText(r), std::to_string(refused ? kHeld : c.stored));
    EXPECT_EQ(overUpdate.marks, refused ? 0 : 1);
    EXPECT_EQ(held(), refused ? kHeld : c.stored);
  }

  // "/update" carries the text as one byte a value: a value that is no
  // byte, or a zero byte with more text after it, is not the text sent.
  for (const std::string& values : {std::string(",52,52,311"), std::string(",52,0,52"), std::string(",-52")}) {
    SCOPED_TRACE(values);
    holdAt(kHeld);
    const Answer a = request("/update-1/" + drawnFor(port) + std::to_string(port) + ",0,0,0,0,0" + values + "/",
                             web::kUpdateReplyHeader);
    const std::vector<Record> records = recordsOf(a.body);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][kFlagsWord], 3 | web::kRecordFlagNotANumber);
    EXPECT_EQ(a.marks, 0);
    EXPECT_EQ(held(), kHeld);
  }
  // Six values: a write of nothing typed.
  holdAt(kHeld);
  const Answer empty =
      request("/update-1/" + drawnFor(port) + std::to_string(port) + ",0,0,0,0,0/", web::kUpdateReplyHeader);
  ASSERT_EQ(recordsOf(empty.body).size(), 1u);
  EXPECT_EQ(recordsOf(empty.body)[0][kFlagsWord], 3 | web::kRecordFlagNotANumber);
  EXPECT_EQ(held(), kHeld);
}

// The other kinds that read a number, each by name: the web port (a number
// its own rules refuse is refused as a value, not as no number), a decimal
// slider, a whole-number slider (its typed text as the slider takes it), a
// switch and the message board over JSON.
TEST_F(NumberTexts, EveryKindRefusesATextThatIsNoNumber) {
  const std::string whole = web::notANumberError(NumberForm::kWhole);
  const std::string decimal = web::notANumberError(NumberForm::kDecimal);
  const std::string refusedValue = "ERROR_VALUE_REFUSED";
  const struct {
    int id;
    std::string text;
    std::string jsonError;  // empty: taken
    std::string value;      // the JSON answer's value afterwards
  } cases[] = {
      {PARAM_WebserverPort, "abc", whole, "8080"},
      {PARAM_WebserverPort, "", whole, "8080"},
      {PARAM_WebserverPort, "0", refusedValue, "8080"},
      {PARAM_WebserverPort, "-8080", refusedValue, "8080"},
      {PARAM_WebserverPort, " +8081 ", "", "8081"},
      {PARAM_KVLK_ResetInterval, "2,5", decimal, "2.000000"},
      {PARAM_KVLK_ResetInterval, "inf", decimal, "2.000000"},
      {PARAM_KVLK_ResetInterval, "", decimal, "2.000000"},
      {PARAM_KVLK_ResetInterval, "1e39", refusedValue, "2.000000"},
      {PARAM_KVLK_ResetInterval, " 2.5e0 ", "", "2.500000"},
      {PARAM_KVLK_RedundancyPacketDelay, "2.5", whole, "64"},
      {PARAM_KVLK_RedundancyPacketDelay, "1e2", whole, "64"},
      {PARAM_KVLK_RedundancyPacketDelay, "100", "", "100"},
      {PARAM_WebserverEnable, "yes", whole, "1"},
      {PARAM_WebserverEnable, "", whole, "1"},
      {PARAM_WebserverEnable, " 1 ", "", "1"},
  };
  json(PARAM_KVLK_ResetInterval, "2");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
    const Answer a = json(c.id, jsonInside(c.text));
    EXPECT_NE(a.body.find("\"value\": \"" + c.value + "\""), std::string::npos) << a.body;
    if (c.jsonError.empty()) {
      EXPECT_EQ(a.body.find("error"), std::string::npos) << a.body;
      EXPECT_EQ(a.marks, 1);
    } else {
      EXPECT_NE(a.body.find(", \"error\": \"" + c.jsonError + "\" } }\n"), std::string::npos) << a.body;
      EXPECT_EQ(a.marks, 0);
    }
  }
  // Typed into the sliders over "/update": the decimal form, the whole form.
  const struct {
    int id;
    std::string text;
    bool refused;
  } typed[] = {
      {PARAM_KVLK_ResetInterval, "3,5", true},      {PARAM_KVLK_ResetInterval, "3.5x", true},
      {PARAM_KVLK_ResetInterval, " 3.5 ", false},   {PARAM_KVLK_RedundancyPacketDelay, "12.5", true},
      {PARAM_KVLK_RedundancyPacketDelay, "", true}, {PARAM_KVLK_RedundancyPacketDelay, "+120", false},
  };
  for (const auto& t : typed) {
    SCOPED_TRACE(std::to_string(t.id) + " \"" + t.text + "\"");
    const Answer a = update(t.id, t.text, true);
    const std::vector<Record> records = recordsOf(a.body);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][kFlagsWord] & web::kRecordFlagNotANumber, t.refused ? web::kRecordFlagNotANumber : 0);
    EXPECT_EQ(a.marks, t.refused ? 0 : 1);
  }
  EXPECT_EQ(locked([&] { return host_.model.block.correctionSize; }), 120);
  EXPECT_FLOAT_EQ(locked([&] { return host_.model.block.keyframeInterval; }), 3.5f);

  // The board's slot to dismiss is a number: "abc" dismisses nothing.
  auto* board = host_.element<POrbeckKoekError>(ID_ORBECK_KOEK_ERRORS);
  ASSERT_NE(board, nullptr);
  locked([&] { return board->addMessage("first", 0); });
  const Answer kept = json(ID_ORBECK_KOEK_ERRORS, "abc");
  EXPECT_NE(kept.body.find("\"text\": \"first\""), std::string::npos) << kept.body;
  EXPECT_NE(kept.body.find("\"error\": \"" + whole + "\""), std::string::npos) << kept.body;
  EXPECT_EQ(json(ID_ORBECK_KOEK_ERRORS, "0").body.find("first"), std::string::npos);
}

// --- the property walk --------------------------------------------------------

// The forms as a reader independent of the server's sees them.
bool wellFormed(const std::string& text, NumberForm form) {
  static const std::string blanks = "[ \\t\\n\\v\\f\\r]*";
  static const std::regex whole(blanks + "[+-]?[0-9]+" + blanks);
  static const std::regex decimal(blanks + "[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?" + blanks);
  static const std::regex hex(blanks + "[+-]?(0[xX])?[0-9A-Fa-f]+" + blanks);
  return std::regex_match(text, form == NumberForm::kWhole ? whole : form == NumberForm::kDecimal ? decimal : hex);
}

// Random texts near numbers: a number of the form (blanks around it, a sign,
// digits, for a decimal one a point and an exponent), often changed by a
// character or three (letters, digits, blanks, signs, points, control
// characters, non-ASCII characters), sometimes nothing or characters alone.
class TextMaker {
 public:
  explicit TextMaker(std::uint32_t seed) : rng_(seed) {}

  std::string make(NumberForm form, bool zeroByte) {
    const int kind = pick(20);
    if (kind == 0) return "";
    if (kind == 1) {
      std::string noise;
      for (int n = pick(6) + 1; n > 0; --n) noise += character(zeroByte);
      return noise;
    }
    std::string text = number(form);
    if (kind < 10) {
      for (int n = pick(3) + 1; n > 0; --n) {
        const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1));
        const int op = pick(3);
        if (op == 0 || at == text.size()) {
          text.insert(at, character(zeroByte));
        } else if (op == 1) {
          text.replace(at, 1, character(zeroByte));
        } else {
          text.erase(at, 1);
        }
      }
    }
    return text;
  }
  bool coin(int inTen) { return pick(10) < inTen; }
  std::mt19937& rng() { return rng_; }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string digits(int most, const char* of = "0123456789") {
    std::string d;
    const int n = static_cast<int>(std::char_traits<char>::length(of));
    for (int k = pick(most) + 1; k > 0; --k) d += of[pick(n)];
    return d;
  }
  std::string blanks() {
    static const char kBlanks[] = " \t\n\v\f\r";
    std::string b;
    if (pick(3) == 0)
      for (int n = pick(3) + 1; n > 0; --n) b += kBlanks[pick(6)];
    return b;
  }
  std::string number(NumberForm form) {
    static const char* const kSigns[] = {"", "", "", "+", "-"};
    std::string n = blanks() + kSigns[pick(5)];
    switch (form) {
      case NumberForm::kWhole:
        n += digits(pick(4) == 0 ? 14 : 5);
        break;
      case NumberForm::kHex:
        n += (pick(3) == 0 ? "0x" : "") + digits(pick(4) == 0 ? 12 : 8, "0123456789abcdefABCDEF");
        break;
      case NumberForm::kDecimal: {
        const int shape = pick(4);
        if (shape != 3) n += digits(4);
        if (shape >= 1) n += ".";
        if (shape >= 2) n += digits(4);
        if (pick(5) == 0) n += std::string(pick(2) ? "e" : "E") + kSigns[pick(5)] + digits(2);
        break;
      }
    }
    return n + blanks();
  }
  std::string character(bool zeroByte) {
    static const char kPlain[] = "0123456789abcxyzOoeE+-., \t\n\r";
    switch (pick(6)) {
      case 0:
        return std::string(1, static_cast<char>(zeroByte ? pick(32) : pick(31) + 1));  // control characters
      case 1:
        return pick(2) ? "\xC3\xA9" : "\xEF\xBC\x94";  // e acute, a full-width 4
      case 2:
        return "\x7F";
      default:
        return std::string(1, kPlain[pick(static_cast<int>(sizeof kPlain) - 1)]);
    }
  }

  std::mt19937 rng_;
};

// An element's number as the test compares it.
long double numberOf(Param& e) {
  if (auto* i = dynamic_cast<ValueParam<long long>*>(&e)) return static_cast<long double>(i->get());
  if (auto* f = dynamic_cast<ValueParam<float>*>(&e)) return f->get();
  if (auto* b = dynamic_cast<ValueParam<bool>*>(&e)) return b->get() ? 1 : 0;
  ADD_FAILURE() << "element " << e.id << " holds no number";
  return 0;
}

// The copy of the page element's state that its reader reads: range,
// offset, factor and value, so the reader applied to the copy gives what it
// gives the page's element.
void copyState(Param& from, Param& to) {
  if (auto* f = dynamic_cast<PFloat*>(&from)) {
    auto* t = dynamic_cast<PFloat*>(&to);
    t->minimum = f->minimum;
    t->maximum = f->maximum;
    t->displayFactor = f->displayFactor;
    if (auto* db = dynamic_cast<PFloatDb*>(&from)) dynamic_cast<PFloatDb*>(&to)->referenceLevel = db->referenceLevel;
    t->ValueParam<float>::setValue(f->get());
  } else if (auto* i = dynamic_cast<PInt*>(&from)) {
    auto* t = dynamic_cast<PInt*>(&to);
    t->setRange(i->minimum, i->maximum);
    t->displayOffset = i->displayOffset;
    t->ValueParam<long long>::setValue(i->get());
  } else if (auto* b = dynamic_cast<ValueParam<bool>*>(&from)) {
    dynamic_cast<ValueParam<bool>*>(&to)->setValue(b->get());
  }
}

// A whole number as the C library reads it, held within 32 bits as the web
// paths take it.
long long cWhole(const std::string& text) {
  return std::clamp<long long>(std::strtoll(text.c_str(), nullptr, 10), INT32_MIN, INT32_MAX);
}

// The web port's own rule: a port 1..65535 without a minus.
bool webPortTakes(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return text.find('-') == std::string::npos && v >= 1 && v <= 65535;
}

// A hexadecimal number as the number fields read it: unsigned 32 bits,
// saturating, a minus giving the two's complement.
long long cHex(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  const bool negative = text[at] == '-';
  if (text[at] == '+' || text[at] == '-') ++at;
  errno = 0;
  const unsigned long long m = std::strtoull(text.c_str() + at, nullptr, 16);
  if (errno == ERANGE || m > 0xFFFFFFFFULL) return 0xFFFFFFFFLL;
  return static_cast<long long>(negative ? (0x100000000ULL - m) & 0xFFFFFFFFULL : m);
}

// One path's write of a well-formed text to the reference copy, by the
// element's own reader; false when the text's value is refused (no number
// the element takes: the web port's rule, a decimal beyond single
// precision).
// A decimal text as a finite single-precision number.
bool finiteSingle(const std::string& text) {
  const double d = std::strtod(text.c_str(), nullptr);
  return std::isfinite(d) && std::isfinite(static_cast<float>(d));
}

bool readOnCopy(Param& copy, const std::string& text, bool overJson, bool typedSlider, bool hex) {
  if (copy.id == PARAM_WebserverPort) {
    if (!webPortTakes(text)) return false;
    dynamic_cast<PInt&>(copy).setValue(std::strtoll(text.c_str(), nullptr, 10));
    return true;
  }
  if (typedSlider && !overJson) {
    dynamic_cast<ParamTextfield&>(copy).enterText(text.c_str());
    return true;
  }
  if (auto* f = dynamic_cast<PFloat*>(&copy)) {
    if (!finiteSingle(text)) return false;
    f->setValue(static_cast<float>(std::strtod(text.c_str(), nullptr)));
  } else if (auto* i = dynamic_cast<PInt*>(&copy)) {
    i->setValue(hex && !overJson ? cHex(text) : cWhole(text));
  } else if (auto* b = dynamic_cast<ValueParam<bool>*>(&copy)) {
    b->setValue(cWhole(text) != 0);
  }
  return true;
}

// What the walk counted of one kind of element over one path.
struct Tally {
  int elements = 0;
  int applied = 0;       // well-formed and taken (its value the reader's)
  int moved = 0;         // of those, the ones that changed the value
  int valueRefused = 0;  // well-formed, a value the element refuses
  int notANumber = 0;    // refused as no number
};

// One element's writes over one path, each checked: a well-formed text is
// applied with the value the element's own reader gives a copy (or, where
// the element is not editable in the view, counted as a write with nothing
// changed); any other is refused with the element's error (JSON) or the
// record's flag 8 ("/update"), nothing applied, nothing marked unsaved.
template <class Fixture>
void walkElement(Fixture& f, Param& element, Param& copy, NumberForm form, bool overJson, bool typedSlider,
                 TextMaker& maker, int writes, Tally& tally) {
  const bool hex = form == NumberForm::kHex;
  const NumberForm textForm = overJson && hex ? NumberForm::kWhole : form;  // JSON answers and takes decimal
  for (int k = 0; k < writes; ++k) {
    // A JSON request is UTF-8 (one that is not is refused whole): a change
    // that cut a character is made again.
    std::string text = maker.make(textForm, !overJson);
    while (overJson && !text::isValidUtf8(text)) text = maker.make(textForm, false);
    SCOPED_TRACE("element " + std::to_string(element.id) + (overJson ? " over JSON" : " over /update") + ", text \"" +
                 jsonInside(text) + "\"");
    // A record's text ends at a zero byte: zero bytes at its end are no
    // part of it, one with more text after it makes it no number.
    const std::string carried = text.substr(0, text.find_last_not_of('\0') + 1);
    // A fraction typed over /update that no single-precision number holds
    // ("1e400") is no number of its form there: refused by flag 8, as JSON
    // refuses its value.
    const bool formed = wellFormed(carried, textForm) &&
                        (overJson || !typedSlider || textForm != NumberForm::kDecimal || finiteSingle(carried));
    long double before = 0;
    long double expected = 0;
    bool takes = false;
    f.locked([&] {
      before = numberOf(element);
      copyState(element, copy);
      takes = formed && readOnCopy(copy, carried, overJson, typedSlider, hex);
      const bool editable = element.isEditableInView(web::SessionTable::kSessionlessViewBase);
      expected = takes && editable ? numberOf(copy) : before;
      return 0;
    });
    Answer a;
    if (overJson) {
      a = f.json(element.id, jsonInside(text, [&] { return maker.coin(2); }));
      const bool refusedAsNoNumber = a.body.find("\"error\": \"ERROR_NOT_A_NUMBER") != std::string::npos;
      const bool refusedValue = a.body.find("\"error\": \"ERROR_VALUE_REFUSED\"") != std::string::npos;
      EXPECT_EQ(refusedAsNoNumber, !formed) << a.body;
      EXPECT_EQ(refusedValue, formed && !takes) << a.body;
      if (takes) {
        EXPECT_EQ(a.body.find("error"), std::string::npos) << a.body;
      }
    } else {
      a = f.update(element.id, text, typedSlider);
      const std::vector<Record> records = recordsOf(a.body);
      EXPECT_EQ(records.size(), 1u) << a.body.size();
      if (records.size() == 1) {
        EXPECT_EQ(records[0][kFlagsWord] & web::kRecordFlagNotANumber, formed ? 0 : web::kRecordFlagNotANumber);
      }
    }
    EXPECT_EQ(a.marks, takes ? 1 : 0);
    EXPECT_EQ(f.locked([&] { return numberOf(element); }), expected);
    (takes ? tally.applied : formed ? tally.valueRefused : tally.notANumber) += 1;
    if (takes && expected != before) ++tally.moved;
    if (::testing::Test::HasFailure()) return;
  }
}

// The seed of a walk: KOVALINK_NUMBER_SEED when set (to replay a failure),
// else a fresh one; printed either way.
std::uint32_t walkSeed() {
  if (const char* given = std::getenv("KOVALINK_NUMBER_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

void printTallies(const char* path, const std::map<int, Tally>& tallies) {
  for (const auto& [code, t] : tallies) {
    std::printf(
        "%-8s type %2d: %3d elements, %4d writes: %4d applied (%4d of them moved the value), %4d refused as no "
        "number, %2d well-formed but refused as a value\n",
        path, code, t.elements, t.applied + t.notANumber + t.valueRefused, t.applied, t.moved, t.notANumber,
        t.valueRefused);
  }
}

// Every numeric element of the page, over both paths: the number fields
// (decimal; hexadecimal below), the sliders (whole and decimal, typed over
// "/update"; the tilt correction's over JSON only: its number is not typed),
// the switches over JSON; the list's count is written through the list's
// operations only.
TEST_F(NumberTexts, EveryNumericElementAppliesOnlyANumber) {
  const std::uint32_t seed = walkSeed();
  std::printf("seed %u (KOVALINK_NUMBER_SEED=%u replays it)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  TextMaker maker(seed);
  // A second copy of the page, for the elements' own readers.
  webtest::PageHost reference;
  // Every destination row in use, so its elements are shown.
  std::string rows;
  for (int row = 0; row < ParamRegistry::kDestinationRows; ++row) {
    rows += (row == 0 ? "{\"" : ",\"") + std::to_string(PARAM_KVLK_Enabled_0 + row) + "\":{\"new_value\":\"1\"},\"" +
            std::to_string(PARAM_KVLK_IP_0 + row) + "\":{\"new_value\":\"127.0.0.1\"}";
  }
  request("/json-1/" + urlEncoded(rows + "}"), web::kJsonReplyHeader);
  // The page has no hexadecimal field: one is added to both copies.
  int hexId = 1;
  while (host_.page->getById(hexId) != nullptr || reference.page->getById(hexId) != nullptr) ++hexId;
  const auto hexField = [hexId](ParamRegistry& page) {
    auto e = std::make_unique<PInt>(nullptr, page.textArea(), hexId, 0, 0xFFFFFFFFLL, 0xFFFFFFFFLL, 0, ParamKey("hex"),
                                    ParamNameRecord("Test"), ParamNameRecord("Hex"), ParamLabelList("Hex|%d"));
    e->typeCode = ParamType::Hex;
    std::fill(std::begin(e->editableInView), std::end(e->editableInView), true);
    return e;
  };
  locked([&] { return host_.page->add(hexField(*host_.page)); });
  reference.page->add(hexField(*reference.page));

  // By type code.
  std::map<int, Tally> overJson;
  std::map<int, Tally> overUpdate;
  for (const auto& owned : host_.page->elements()) {
    Param& element = *owned;
    // Only elements a request can name (an ID of their own).
    if (host_.page->getById(element.id) != &element) continue;
    Param* copy = reference.page->getById(element.id);
    ASSERT_NE(copy, nullptr) << element.id;
    const int code = element.typeCode;
    const bool number = code == ParamType::Dec || code == ParamType::Hex;
    const bool slider = code == ParamType::Int || (code >= ParamType::Float && code <= ParamType::Tilt);
    const bool switchOf = code == ParamType::Bool && web::elementKinds().of(code).json != nullptr;
    if (!number && !slider && !switchOf) continue;
    const NumberForm form = code == ParamType::Hex                       ? NumberForm::kHex
                            : dynamic_cast<PFloat*>(&element) != nullptr ? NumberForm::kDecimal
                                                                         : NumberForm::kWhole;
    // The destination rows repeat one another: fewer writes each.
    const int writes = DestinationRows::rowOf(element.id) >= 0 ? 8 : 60;
    ++overJson[code].elements;
    walkElement(*this, element, *copy, form, true, slider, maker, writes, overJson[code]);
    if (!switchOf) {
      ++overUpdate[code].elements;
      walkElement(*this, element, *copy, form, false, slider, maker, writes, overUpdate[code]);
    }
    if (HasFailure()) break;
  }
  printTallies("JSON", overJson);
  printTallies("/update", overUpdate);
  // Every kind met both outcomes on each path, and numbers that moved it.
  for (const auto* tallies : {&overJson, &overUpdate}) {
    for (const auto& [code, t] : *tallies) {
      EXPECT_GT(t.moved, 0) << code;
      EXPECT_GT(t.notANumber, 0) << code;
    }
  }
  EXPECT_EQ(overJson.size(), 7u);
  EXPECT_EQ(overUpdate.size(), 6u);
}

}  // namespace
