// The element kinds' table against the outputs' kinds as the web interface
// has always served them: which type codes get an update record, display
// record words, a JSON answer, their own declaration and which legacy widget
// box. Real elements reach only some codes; this holds the others too.
// Every element of a page is checked against its kind once: the encoder's
// page passes, a page with an element whose class does not fit its code
// fails and names the element, and the web interface does not start on it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "tests/params/settings_test_support.h"
#include "web/displays/meter_readings.h"
#include "web/element_kinds.h"
#include "web_test_support.h"

namespace {

using Codes = std::set<int>;

constexpr int kCodeLimit = 64;

Codes codesWith(bool (*has)(const web::ElementKind&)) {
  Codes codes;
  for (int code = -1; code <= kCodeLimit; ++code) {
    if (has(web::elementKinds().of(code))) codes.insert(code);
  }
  return codes;
}

TEST(ElementKinds, EachOutputServesTheCodesItAlwaysServed) {
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.record != nullptr; }),
            (Codes{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 18, 19, 20, 21, 22, 23, 30, 40, 46, 50, 51, 54}));
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.display != nullptr; }),
            (Codes{18, 19, 20, 21, 22, 23, 51}));
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.json != nullptr; }),
            (Codes{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 21, 30, 50, 54}));
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.declare != nullptr; }),
            (Codes{2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 16, 17, 18,
                   19, 20, 21, 22, 23, 26, 30, 40, 45, 46, 48, 50, 51, 53, 54}));
  EXPECT_EQ(codesWith([](const web::ElementKind& k) { return k.legacy.call != nullptr; }),
            (Codes{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17, 18, 19, 21,
                   22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 40, 45, 48, 49, 51, 53, 54}));
}

// The legacy box of each code: style, text alignment, whether the entry text
// comes from the label line, and the choices' and the list's particulars.
TEST(ElementKinds, LegacyBoxesAreTheOnesThePagesAlwaysDrew) {
  auto box = [](int code) {
    const web::LegacyLook& l = web::elementKinds().of(code).legacy;
    return std::string(l.style ? l.style : "(own piece)") + " " + std::to_string(l.textAlign) +
           (l.describes ? " label" : "") + (l.settingsCommands ? " commands" : "") + (l.rowsFollow ? " rows" : "");
  };
  const struct {
    int code;
    const char* box;
  } cases[] = {
      {1, "panel2 0"},
      {2, "panel2 2 label"},
      {3, "panel2 -2 label"},
      {7, "panel2 -2 label"},
      {8, "panel2 -2 label"},
      {9, "panel2 0 label"},
      {10, "panel2 0 label"},
      {11, "panel2 -1 label commands"},
      {12, "panel2 -1 label commands"},
      {13, "panel2 -1 label commands"},
      {49, "panel2 -1 label commands"},
      {14, "empty 0"},
      {16, "panel2 -1 label"},
      {20, "empty 0"},
      {21, "panel2 0"},
      {32, "panel2 0"},
      {30, "panel2 3 label"},
      {40, "closed 0 label"},
      {46, "empty 0"},
      {50, "empty 0"},
      {52, "empty 0"},
      {53, "(own piece) 0 label"},
      {54, "panel2 0 label rows"},
      {99, "empty 0"},
      {-5, "empty 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(box(c.code), c.box) << "type code " << c.code;
}

TEST(ElementKinds, EveryDescriptorIsTheOneOfItsCode) {
  for (int code = 0; code < kCodeLimit; ++code) {
    const int found = web::elementKinds().of(code).typeCode;
    EXPECT_TRUE(found == code || found == 0) << "type code " << code << " finds " << found;
  }
}

// An element of any type code and no class of a kind.
struct PlainElement : Param {
  PlainElement(ParamRegistry& r, int id, int code) : Param(nullptr, r.textArea(), id, code, ParamLabelList("Plain|")) {}
};

std::unique_ptr<Param> boolElement(ParamRegistry& r, int id) {
  return std::make_unique<PBool>(nullptr, r.textArea(), id, true, BoolStyle::Switch, ParamKey("k"),
                                 ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList("Switch|%s"));
}
std::unique_ptr<Param> intElement(ParamRegistry& r, int id) {
  return std::make_unique<PInt>(nullptr, r.textArea(), id, 0, 100, 1000, 5, ParamKey("k"), ParamNameRecord("S"),
                                ParamNameRecord("N"), ParamLabelList("Number|%d"));
}
std::unique_ptr<Param> textElement(ParamRegistry& r, int id) {
  return std::make_unique<PString>(nullptr, r.textArea(), id, 64, "text", ParamKey("k"), ParamNameRecord("S"),
                                   ParamNameRecord("N"), ParamLabelList("Text|%s"));
}

TEST(ElementKindCheck, TheEncodersPageFitsItsKinds) {
  ParamOwner owner;
  FakeSettingsModel model;
  model.adapters = testAdapters();
  ParamRegistry page(&model, &owner);
  ASSERT_GT(page.elementCount(), 400);
  std::string mismatch = "untouched";
  EXPECT_TRUE(web::checkElementKinds(web::elementKinds(), page, mismatch));
  EXPECT_EQ(mismatch, "untouched");
  ParamRegistry empty;
  EXPECT_TRUE(web::checkElementKinds(web::elementKinds(), empty, mismatch));
}

// Each case: a page of fitting elements and, last, one element of another
// class carrying the code; the check names that element.
TEST(ElementKindCheck, AnElementWhoseClassDoesNotFitItsCodeFailsThePage) {
  struct Case {
    std::function<std::unique_ptr<Param>(ParamRegistry&)> make;
    int code;
    const char* said;
  };
  const Case cases[] = {
      {[](ParamRegistry& r) { return intElement(r, PARAM_WebserverEnable); }, ParamType::Bool,
       "element 524 (PARAM_WebserverEnable) of type code 2 is no PBool"},
      {[](ParamRegistry& r) { return boolElement(r, PARAM_WebserverPort); }, ParamType::Dec,
       "element 525 (PARAM_WebserverPort) of type code 10 is no PInt"},
      {[](ParamRegistry& r) { return intElement(r, PARAM_KVLK_Key); }, ParamType::String,
       "element 5350 (PARAM_KVLK_Key) of type code 16 is no PTextBase"},
      {[](ParamRegistry& r) { return textElement(r, PARAM_KVLK_Version); }, ParamType::Enum,
       "element 6637 (PARAM_KVLK_Version) of type code 11 is no PEnum"},
      {[](ParamRegistry& r) { return boolElement(r, PARAM_INPUT1_Gain); }, ParamType::FloatDb,
       "element 542 (PARAM_INPUT1_Gain) of type code 4 is no PFloat"},
      {[](ParamRegistry& r) { return intElement(r, PARAM_KVLK_OUTPUTCOUNT); }, ParamType::ListManager,
       "element 6998 (PARAM_KVLK_OUTPUTCOUNT) of type code 54 is no PListManager"},
      {[](ParamRegistry& r) { return std::make_unique<PlainElement>(r, ID_ORBECK_KOEK_ERRORS, 0); },
       ParamType::MessageList, "element 11086 (ID_ORBECK_KOEK_ERRORS) of type code 50 is no POrbeckKoekError"},
      {[](ParamRegistry& r) { return std::make_unique<PlainElement>(r, OUTPUT_FM_WAVE, 0); }, ParamType::Wave,
       "element 10252 (OUTPUT_FM_WAVE) of type code 21 is no PWave"},
      {[](ParamRegistry& r) { return std::make_unique<PlainElement>(r, 11285, 0); }, ParamType::Button,
       "element 11285 (NOSAVEPARAM_KVLK_Password_Apply) of type code 30 is no PButton"},
      {[](ParamRegistry& r) { return std::make_unique<web::PDisplayOne>(nullptr, r.textArea(), 700, 30.0f, 1); },
       ParamType::MeterTwo, "element 700 (Unknown ID) of type code 19 is no PDisplayTwo"},
      {[](ParamRegistry& r) { return std::make_unique<PlainElement>(r, 701, 0); }, ParamType::Link,
       "element 701 (Unknown ID) of type code 53 is no ScriptLinkTarget"},
      {[](ParamRegistry& r) { return std::make_unique<PlainElement>(r, 702, 0); }, ParamType::Curve,
       "element 702 (Unknown ID) of type code 17 is no ScriptPercentageFlag"},
  };
  for (const Case& c : cases) {
    ParamRegistry page;
    page.add(boolElement(page, 100));
    page.add(intElement(page, 101))->typeCode = ParamType::Hex;
    page.add(textElement(page, 102));
    page.add(std::make_unique<PlainElement>(page, 103, ParamType::Hr));  // headings need no more than Param
    std::string mismatch;
    ASSERT_TRUE(web::checkElementKinds(web::elementKinds(), page, mismatch)) << mismatch;
    page.add(c.make(page))->typeCode = c.code;
    EXPECT_FALSE(web::checkElementKinds(web::elementKinds(), page, mismatch)) << c.said;
    EXPECT_EQ(mismatch, c.said);
  }
}

// The web interface is given the page when it starts: a page with an element
// that does not fit is not served, and the log and the board say which.
TEST(ElementKindCheck, TheWebInterfaceDoesNotStartOnAPageThatDoesNotFit) {
  webtest::ServerFixture fixture;
  ParamRegistry& page = fixture.host.registry;
  page.add(boolElement(page, PARAM_WebserverEnable));
  page.add(boolElement(page, PARAM_KVLK_PlusEnabled))->typeCode = ParamType::Dec;
  fixture.server = platform::makeAligned<HttpServer>();
  fixture.server->start(&fixture.host, webtest::freeLoopbackPort(), &fixture.context);
  EXPECT_FALSE(fixture.server->running());
  const char* said =
      "Web interface cannot start: the page's element 8088 (PARAM_KVLK_PlusEnabled) of type code 10 is no PInt";
  EXPECT_TRUE(fixture.host.logHas(said));
  EXPECT_TRUE(fixture.host.boardHas(said));
  EXPECT_EQ(fixture.context.registry.load(), nullptr);

  // The same page with the element of its class is served.
  page.removeLast();
  page.add(intElement(page, PARAM_KVLK_PlusEnabled))->typeCode = ParamType::Dec;
  EXPECT_TRUE(fixture.start());
  EXPECT_EQ(fixture.context.registry.load(), &page);
}

}  // namespace
