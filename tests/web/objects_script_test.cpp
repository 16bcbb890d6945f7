// The declarations of "/objects.js" without the server: escaping, the
// prelude, the line of every element kind, the help lines and the pieces in
// which the script leaves (one record per send on a sequenced-packet pair).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "params/encoder_page.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_layout.h"
#include "params/p_string.h"
#include "params/widget_codes.h"
#include "tests/params/params_test_support.h"
#include "tests/params/settings_test_support.h"
#include "web/displays/meter_readings.h"
#include "web/element_kinds.h"
#include "web/kinds/script_elements.h"
#include "web/pages/help_text_table.h"
#include "web/pages/help_texts.h"
#include "web/pages/objects_script.h"
#include "web/pages/objects_script_prelude.h"

namespace {

using web::escapeJsString;
using web::ScriptOutput;

// The label lines an element is given, for any element class.
template <class Base>
class Described : public Base {
 public:
  template <class... Args>
  explicit Described(std::vector<std::string> lines, Args&&... args)
      : Base(std::forward<Args>(args)...), lines_(std::move(lines)) {}

  char* describe(int view, int line) override {
    if (line < 0 || line >= static_cast<int>(lines_.size())) return nullptr;
    char* buffer = this->viewBuffer(view);
    std::snprintf(buffer, kViewTextBytes, "%s", lines_[static_cast<std::size_t>(line)].c_str());
    return buffer;
  }

 private:
  std::vector<std::string> lines_;
};

// A slider and edit field of any type code whose kind needs nothing more.
class SliderElement : public Param, public ParamSlider, public ParamTextfield {
 public:
  SliderElement(ParamOwner* owner, char* area, int id, int typeCode)
      : Param(owner, area, id, typeCode, ParamLabelList()), ParamTextfield(this) {}

  float position() override { return p; }
  float targetPosition() override { return q; }
  float defaultPosition() override { return 0.0f; }
  float span() override { return steps; }
  bool setPosition(float) override { return false; }
  void stepSizes(int* a, int* b, int* c) override {
    *a = 2;
    *b = 3;
    *c = 4;
  }
  int fieldWidth() override { return 8; }
  const char* editText(int) override { return number.c_str(); }
  bool enterText(const char*) override { return false; }
  bool isEditableInView(int view) const override { return editableHere && view >= 0; }

  float p = 0.25f, q = 0.5f, steps = 40.0f;
  std::string number = "12";
  bool editableHere = true;
};
using ScriptTestElement = Described<SliderElement>;

// A slider of the class its kind needs (PFloat, PInt for whole numbers)
// whose slider and field answer what a case sets.
template <class Number>
class SliderDouble : public Number {
 public:
  template <class... Args>
  explicit SliderDouble(int code, Args&&... args) : Number(std::forward<Args>(args)...) {
    this->typeCode = code;
  }

  float position() override { return p; }
  float targetPosition() override { return q; }
  float span() override { return steps; }
  void stepSizes(int* a, int* b, int* c) override {
    *a = 2;
    *b = 3;
    *c = 4;
  }
  const char* editText(int) override { return number.c_str(); }
  bool typedRange(double*, double*) const override { return false; }

  float p = 0.25f, q = 0.5f, steps = 40.0f;
  std::string number = "12";
};

// The elements of kinds this encoder does not build, with their values.
class CurveElement : public web::ScriptPercentageFlag {
 public:
  CurveElement(ParamOwner* owner, char* area, int id)
      : ScriptPercentageFlag(owner, area, id, ParamType::Curve, ParamLabelList()) {}
  std::uint8_t percentageFlag() const override { return percentage; }
  std::uint8_t percentage = 200;
};
class ScaleElement : public web::ScriptDbScale {
 public:
  ScaleElement(ParamOwner* owner, char* area, int id)
      : ScriptDbScale(owner, area, id, ParamType::DbScale, ParamLabelList()) {}
  float scaleRange() const override { return range; }
  float scaleTop() const override { return top; }
  float range = 30.0f, top = 0.0f;
};
class LinkElement : public web::ScriptLinkTarget {
 public:
  LinkElement(ParamOwner* owner, char* area, int id)
      : ScriptLinkTarget(owner, area, id, ParamType::Link, ParamLabelList()) {}
  const char* linkAddress() const override { return url.c_str(); }
  bool linkIsUpload() const override { return upload; }
  std::string url = "/files/a.bin";
  bool upload = true;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string escaped(const std::string& source, int bound) {
  std::vector<char> out(static_cast<std::size_t>(std::max(bound, 0)) + 1, 'X');
  int n = escapeJsString(source.c_str(), out.data(), bound);
  EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(out.data()));
  return out.data();
}

TEST(ObjectsScriptText, EscapingKeepsEveryTextInsideItsStringLiteral) {
  struct Case {
    std::string source;
    int bound;
    std::string expected;
  };
  const Case cases[] = {
      {"Port", 200, "Port"},
      {"a\"b'c\\d\ne\rf", 200, "a\\\"b\\'c\\\\d\\ne\\rf"},
      {"tab\there \xE9t\xE9", 200, "tab\there \xE9t\xE9"},  // other bytes pass unchanged
      {"</script>", 200, "</script>"},
      {"abc", 0, ""},
      {"abc", -7, ""},
      {"abc", 2, "ab"},
      {repeat("\"", 100), 200, repeat("\\\"", 100)},  // 100 quotes fill the 200 places exactly
      // A pair that does not fit whole is left out: never a lone backslash.
      {repeat("x", 199) + "\"", 200, repeat("x", 199)},
      {"\\\\\\", 5, "\\\\\\\\"},
      {"a\nb", 2, "a"},
  };
  for (const Case& c : cases) {
    std::string out = escaped(c.source, c.bound);
    EXPECT_EQ(out, c.expected) << c.source << " / " << c.bound;
    EXPECT_LE(static_cast<int>(out.size()), std::max(c.bound, 0));
    std::size_t trailing = out.size() - out.find_last_not_of('\\') - 1;
    if (out.find_last_not_of('\\') == std::string::npos) trailing = out.size();
    EXPECT_EQ(trailing % 2, 0u) << "lone backslash at the end: " << c.source;
  }
  EXPECT_EQ(escaped(repeat("\"", 100), 200).size(), 200u);
  EXPECT_EQ(web::escapedLength("a\"b'c\\d\ne\rf\t"), 17u);
  EXPECT_EQ(web::escapedLength(""), 0u);
}

TEST(ObjectsScriptText, BoundedAppendStopsBeforeTheLastByte) {
  struct Case {
    std::string start;
    std::size_t size;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"ab", 10, "cd", "abcd"},
      {"ab", 5, "cdef", "abcd"},
      {"abcd", 5, "x", "abcd"},
      {"", 1, "x", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.size, '\0');
    std::memcpy(buffer.data(), c.start.c_str(), c.start.size() + 1);
    std::size_t n = web::appendBounded(buffer.data(), c.size, c.text.c_str());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    EXPECT_EQ(n, c.expected.size() - c.start.size());
  }
}

// The WIDGETTYPE entries of web/legacy/vocabulary.js, in file order.
std::vector<std::pair<std::string, int>> generatedWidgetCodes() {
  std::ifstream in(std::string(KOVALINK_SOURCE_DIR) + "/web/legacy/vocabulary.js");
  std::vector<std::pair<std::string, int>> codes;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.find("WIDGETTYPE: {") != std::string::npos) {
      inside = true;
    } else if (inside && line.find('}') != std::string::npos) {
      break;
    } else if (inside) {
      const std::size_t colon = line.find(':');
      const std::size_t start = line.find_first_not_of(' ');
      if (colon == std::string::npos || start == std::string::npos) continue;
      codes.emplace_back(line.substr(start, colon - start), std::stoi(line.substr(colon + 1)));
    }
  }
  return codes;
}

TEST(ObjectsScriptText, PreludeIsTheConstantTextOfTheWidgetVocabulary) {
  const std::string prelude(web::objectsScriptPrelude());
  EXPECT_EQ(prelude.size(), 6876u);
  EXPECT_EQ(std::count(prelude.begin(), prelude.end(), '\n'), 201);
  EXPECT_EQ(prelude.find('\r'), std::string::npos);
  EXPECT_EQ(prelude.find('\t'), std::string::npos);
  EXPECT_EQ(prelude.substr(prelude.size() - 3), "}\n\n");
  EXPECT_EQ(prelude.substr(0, 54), "var WIDGETTYPE = [];\nWIDGETTYPE.OMITTED          = 0;\n");

  // The codes as the browsers' generated vocabulary declares them, in its
  // order: the prelude says the same.
  const std::vector<std::pair<std::string, int>> codes = generatedWidgetCodes();
  ASSERT_EQ(codes.size(), std::size(kWidgetCodeNames));
  for (std::size_t k = 0; k < codes.size(); ++k) {
    EXPECT_EQ(codes[k].first, kWidgetCodeNames[k].name);
    EXPECT_EQ(codes[k].second, kWidgetCodeNames[k].code);
  }
  std::string table = "var WIDGETTYPE = [];\n";
  for (auto [name, code] : codes) {
    char line[64];
    std::snprintf(line, sizeof line, "WIDGETTYPE.%-17s= %d;\n", name.c_str(), code);
    table += line;
  }
  table +=
      "\nvar WIDGET = [];\n\nfunction AddWidget(id, enabled, active, labels, value_texts, zoomable, editable)\n{\n";
  EXPECT_EQ(prelude.substr(0, table.size()), table);

  const char* functions[] = {"AddWidget",      "AddSlider",     "AddBool",   "AddEnum",
                             "AddEnumPreset",  "AddButton",     "AddHeader", "AddString",
                             "AddDisplayText", "AddHex",        "AddDec",    "AddDisplayOne",
                             "AddDisplayTwo",  "AddDisplayDbs", "AddLink",   "AddListManager"};
  std::size_t at = 0;
  for (const char* f : functions) {
    std::size_t found = prelude.find(std::string("\nfunction ") + f + "(", at);
    ASSERT_NE(found, std::string::npos) << f;
    at = found + 1;
  }
  const char* lines[] = {
      "\nfunction AddString(id, enabled, active, labels, editable, is_password, text, max_len)\n{\n"
      "    AddWidget(id, enabled, active, labels, [text, text, text], false, editable);\n",
      "\n    switch (switch_type)\n    {\n        case 0:\n            WIDGET[id].type = WIDGETTYPE.BOOL_CHECK;\n"
      "            break;\n",
      "    WIDGET[id].type = (type_action2 ? WIDGETTYPE.ENUMACTION2 : WIDGETTYPE.ENUM);\n",
      "    WIDGET[id].value[1] = {main: -2, extra: -2, overlay: -2, median: -2, color_scheme: -2, gate: -2};    "
      "WIDGET[id].value_average = {main: -2, extra: -2, overlay: -2, median: -2, color_scheme: -2, gate: -2};\n",
      "function AddDisplayDbs(id, enabled, active, range, top)\n{\n    WIDGET[id] = {};\n    WIDGET[id].id = id;\n",
      "    WIDGET[id].text = {label: labels, value: value_texts};\n",
  };
  for (const char* l : lines) EXPECT_NE(prelude.find(l), std::string::npos) << l;
}

// Elements built on a registry of their own; their declarations as text.
struct ObjectsScriptLines : ParamsFixture {
  ObjectsScriptLines() { help->fill(8080, {}); }

  std::string declaration(Param& e, int view = kSessionlessViewSlot) {
    ScriptOutput out(-1, area_.data());
    web::writeElementDeclaration(out, e, view, *help, web::elementKinds());
    EXPECT_EQ(out.sendCount(), 0);
    return std::string(out.text(), out.length());
  }
  // The declaration without its help line.
  std::string lines(Param& e, int view = kSessionlessViewSlot) {
    std::string text = declaration(e, view);
    return text.substr(0, text.find("WIDGET[" + std::to_string(e.id) + "].help = "));
  }
  template <class T>
  T* own(std::unique_ptr<T> e) {
    if constexpr (requires { e->postConstruct(); }) e->postConstruct();
    return add(std::move(e));
  }
  ScriptTestElement* test(int id, int typeCode, std::vector<std::string> lines = {}) {
    return own(std::make_unique<ScriptTestElement>(std::move(lines), &owner, area, id, typeCode));
  }
  // A float slider of the type code, or a whole-number one (type code 8).
  Described<SliderDouble<PFloat>>* floatSlider(int id, int typeCode, std::vector<std::string> lines) {
    return own(std::make_unique<Described<SliderDouble<PFloat>>>(
        std::move(lines), typeCode, &owner, area, id, 0.0f, 1.0f, 1.0f, 0.5f, 0, 1.0f, ParamKey("k"),
        ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList("Gain|%f"), 1.0f));
  }
  Described<SliderDouble<PInt>>* intSlider(int id, std::vector<std::string> lines) {
    return own(std::make_unique<Described<SliderDouble<PInt>>>(std::move(lines), ParamType::Int, &owner, area, id, 0,
                                                               100, 1, 50, ParamKey("k"), ParamNameRecord("S"),
                                                               ParamNameRecord("N"), ParamLabelList("Number|%d")));
  }
  PInt* integer(int id, long long minimum, long long maximum, long long value, const char* label) {
    return own(std::make_unique<PInt>(&owner, area, id, minimum, maximum, 1000, value, ParamKey("k"),
                                      ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList(label)));
  }
  PEnum* choice(int id, const EnumOption* entries, int count, int value, bool keepUnknown = false) {
    return own(std::make_unique<PEnum>(&owner, area, id, entries, keepUnknown, count, 1, value, ParamKey("k"),
                                       ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList("Switch|%s")));
  }
  PString* text(int id, int maxLength, const char* value, ParamLabelList labels) {
    return own(std::make_unique<PString>(&owner, area, id, maxLength, value, ParamKey("k"), ParamNameRecord("S"),
                                         ParamNameRecord("N"), labels));
  }

  std::unique_ptr<web::HelpTextTable> help = std::make_unique<web::HelpTextTable>();
  std::vector<char> area_ = std::vector<char>(ScriptOutput::kAreaChars + 1);
};

const std::string kNoTexts = R"("","","","")";

TEST_F(ObjectsScriptLines, ControlElementsDeclareTheirValueAndState) {
  const EnumOption onOff[] = {{1, "On", "On"}, {0, "Off", "Off"}};
  const EnumOption grouped[] = {{10, "a", "Group \"A\"", 1}, {11, "b", "it's", 0}};

  auto port = own(std::make_unique<PDec>(&owner, area, 525, 5, 8080, ParamKey("WebPort"), ParamNameRecord("Web"),
                                         ParamNameRecord("Port"), ParamLabelList("Port|%d")));
  auto sw = own(std::make_unique<PBool>(&owner, area, 524, true, BoolStyle::Switch, ParamKey("WebEnab"),
                                        ParamNameRecord("Web"), ParamNameRecord("E"),
                                        ParamLabelList("Enable web interface|%s")));
  auto lamp = own(std::make_unique<PBool>(&owner, area, 11771, false, BoolStyle::Status, ParamKey(),
                                          ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList("GPS lock|%s")));
  lamp->showInverted = true;
  auto span = integer(4588, 0, 100, 20, "Span|%d packets");
  auto flat = integer(4589, 7, 7, 7, "Fixed|%d");
  auto hex = integer(77, -100, 100, -2, "Mask|%d");
  hex->typeCode = 9;
  auto onoff = choice(4016, onOff, 2, 1);
  auto action = choice(4017, grouped, 2, 11);
  action->typeCode = 13;
  auto none = choice(4018, nullptr, 0, 0);
  auto address = text(4317, 64, "10.0.0.1", ParamLabelList("Address|%s"));
  auto heading = own(std::make_unique<PHr>(&owner, area, 10051, "Web", 1));
  auto group = own(std::make_unique<PSubLevel>(&owner, area, 10178, 0, ParamLabelList("Main")));
  auto button = own(std::make_unique<PButton>(&owner, area, 11285, nullptr, ParamLabelList("Password to hash|")));
  auto list = own(std::make_unique<PListManager>(&owner, area, 6998, 1, 100, 1000, 3, ParamKey("kvlkNofO"),
                                                 ParamNameRecord("S"), ParamNameRecord("N"),
                                                 ParamLabelList("Kovalink targets|%d"), 0, nullptr, nullptr, nullptr));
  list->setStateOrigin(0);  // its states from 1, as the golden lines name them
  auto shown = own(std::make_unique<PDisplayText>(&owner, area, 13025, 64, "12:00:01", ParamKey(), ParamNameRecord("S"),
                                                  ParamNameRecord("N"), ParamLabelList("NMEA time|%s")));
  auto link =
      own(std::make_unique<Described<LinkElement>>(std::vector<std::string>{"Download|now"}, &owner, area, 53000));
  link->enabled = false;  // a link is always declared enabled and active
  auto unknown = test(7012, 12, {"Meter"});

  struct Case {
    Param* element;
    std::string expected;
  };
  const Case cases[] = {
      {port, "AddDec(525,true,true,[\"Port\",\"\",\"\",\"\"],[\"8080\",\"\",\"\",\"\"],true,\"8080\",5);\n"},
      {sw, "AddBool(524,true,true,[\"Enable web interface\",\"\",\"\",\"\"],[\"YES\",\"\",\"\",\"\"],true,1,1,0);\n"},
      {lamp, "AddBool(11771,true,true,[\"GPS lock\",\"\",\"\",\"\"],[\"NO\",\"\",\"\",\"\"],false,0,2,1);\n"},
      {span,
       "AddSlider(4588,true,true,[\"Span\",\"\",\"\",\"\"],[\"20 packets\",\"\",\"\",\"\"],true,\"20\","
       "0.200000,0.200000,100.0,1,1,1);\n"
       "WIDGET[4588].typed_range = [0,100];\n"},
      {flat,
       "AddSlider(4589,true,true,[\"Fixed\",\"\",\"\",\"\"],[\"7\",\"\",\"\",\"\"],true,\"7\","
       "undefined,undefined,0.0,1,1,1);\n"
       "WIDGET[4589].typed_range = [7,7];\n"},
      {hex, "AddHex(77,true,true,[\"Mask\",\"\",\"\",\"\"],[\"-2\",\"\",\"\",\"\"],true,\"fffffffffffffffe\",20);\n"},
      {onoff,
       "AddEnum(4016,true,true,[\"Switch\",\"\",\"\",\"\"],[\"On\",\"\",\"\",\"\"],"
       "1,[{v:1,l:0,t:\"On\"},{v:0,l:0,t:\"Off\"}],0);\n"},
      {action,
       "AddEnum(4017,true,true,[\"Switch\",\"\",\"\",\"\"],[\"it\\'s\",\"\",\"\",\"\"],"
       "11,[{v:10,l:1,t:\"Group \\\"A\\\"\"},{v:11,l:0,t:\"it\\'s\"}],1);\n"},
      {none,
       "AddEnum(4018,true,true,[\"Switch\",\"\",\"\",\"\"],[\"ENUM NOT INITIALIZED\",\"\",\"\",\"\"],"
       "-9999,[],0);\n"},
      {address, "AddString(4317,true,true,[\"Address\",\"\",\"\",\"\"],true,false,\"10.0.0.1\",64);\n"},
      {heading, "AddHeader(10051,true,true,[\"Web\",\"\",\"\",\"\"],[" + kNoTexts + "]);\n"},
      {group, "AddHeader(10178,true,true,[\"Main\",\"\",\"\",\"\"],[" + kNoTexts + "]);\n"},
      {button, "AddButton(11285,true,true,[\"Password to hash\",\"\",\"\",\"\"],[" + kNoTexts + "]);\n"},
      {list,
       "AddListManager(6998,true,true,[\"Kovalink targets\",\"\",\"\",\"\"],[\"3\",\"\",\"\",\"\"],3,1,100);\n"
       "WIDGET[6998].list_state = 1;\n"},
      {shown,
       "AddDisplayText(13025,true,true,[\"NMEA time\",\"\",\"\",\"\"],[\"12:00:01\",\"\",\"\",\"\"],true,false,"
       "\"12:00:01\",64);\n"},
      {link,
       "AddLink(53000,true,true,[\"Download\",\"\",\"\",\"\"],[\"now\",\"\",\"\",\"\"],\"/files/a.bin\",true);\n"},
      {unknown,
       "AddWidget(7012,true,true,[\"Meter\",\"\",\"\",\"\"],[" + kNoTexts + "],false,false); // No info available\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(*c.element), c.expected) << c.element->id;

  // The enum's tail as the browser must see it.
  EXPECT_NE(lines(*onoff).find(",1,[{v:1,l:0,t:\"On\"},{v:0,l:0,t:\"Off\"}],0);"), std::string::npos);
  // The list declares the state of the rows it declares: a row added moves it on.
  ASSERT_TRUE(list->activateListItem(0, 3));
  EXPECT_NE(lines(*list).find("[\"4\",\"\",\"\",\"\"],4,1,100);\nWIDGET[6998].list_state = 2;\n"), std::string::npos)
      << lines(*list);
}

TEST_F(ObjectsScriptLines, StateTextsFollowTheViewSlot) {
  auto button = own(std::make_unique<PButton>(&owner, area, 11285, nullptr, ParamLabelList("Apply|")));
  auto sw = own(std::make_unique<PBool>(&owner, area, 524, true, BoolStyle::CheckBox, ParamKey("WebEnab"),
                                        ParamNameRecord("Web"), ParamNameRecord("E"), ParamLabelList("On|%s")));
  // Not editable in view 29: an enabled button is declared disabled there; a
  // value element is declared not editable.
  button->editableInView[29] = false;
  sw->editableInView[29] = false;
  sw->availableInView[29] = false;
  EXPECT_EQ(lines(*button, 29), "AddButton(11285,false,true,[\"Apply\",\"\",\"\",\"\"],[" + kNoTexts + "]);\n");
  EXPECT_EQ(lines(*button, 3), "AddButton(11285,true,true,[\"Apply\",\"\",\"\",\"\"],[" + kNoTexts + "]);\n");
  EXPECT_EQ(declaration(*sw, 29),
            "AddBool(524,true,false,[\"On\",\"\",\"\",\"\"],[\"YES\",\"\",\"\",\"\"],false,1,0,0);\n");
  sw->enabled = false;
  EXPECT_EQ(declaration(*sw, 3),
            "AddBool(524,false,true,[\"On\",\"\",\"\",\"\"],[\"YES\",\"\",\"\",\"\"],true,1,0,0);\n");
  // Nothing for a line break (ID -1) or an alias.
  auto br = own(std::make_unique<PBr>(&owner, area, 1));
  auto alias = test(4400, ParamType::Alias, {"Alias|x"});
  EXPECT_EQ(declaration(*br), "");
  EXPECT_EQ(declaration(*alias), "");
}

TEST_F(ObjectsScriptLines, SecretsNeverReachTheScriptAndNoTextAsksForADigest) {
  auto key = text(5350, 32, "00112233445566778899aabbccddeeff", ParamLabelList().set("Active hash|%s", "Active|%s"));
  key->hidden = true;
  auto password = text(11284, 64, "hunter2", ParamLabelList("New password|%s"));
  password->hidden = true;
  const std::string keyLine = declaration(*key);
  EXPECT_EQ(keyLine.substr(0, keyLine.find("WIDGET[")),
            "AddString(5350,true,true,[\"Active hash\",\"Active\",\"\",\"\"],true,false,\"\",32);\n");
  EXPECT_EQ(keyLine.find("0011223344"), std::string::npos);
  const std::string passwordLine = declaration(*password);
  EXPECT_EQ(passwordLine.substr(0, passwordLine.find("WIDGET[")),
            "AddString(11284,true,true,[\"New password\",\"\",\"\",\"\"],true,false,\"\",64);\n");
  EXPECT_EQ(passwordLine.find("hunter2"), std::string::npos);
}

TEST_F(ObjectsScriptLines, SlidersClampTheirPositionsAndTakeTheirSteps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int typeCode;
    float p, q;
    const char* tail;
  };
  const Case cases[] = {
      {3, 0.25f, 0.5f, "0.250000,0.500000,40.0,2,3,4);\n"},
      {4, -0.5f, 1.5f, "0.000000,1.000000,40.0,2,3,4);\n"},
      {6, nan, 0.75f, "0.000000,0.750000,40.0,2,3,4);\n"},
      {5, 0.25f, 0.5f, "0.250000,0.500000,40.0,1,1,10);\n"},  // the element is not asked
      {7, 2.0f, -1.0f, "1.000000,0.000000,40.0,1,1,10);\n"},
  };
  for (const Case& c : cases) {
    auto s = floatSlider(900 + c.typeCode, c.typeCode, {"Gain|x"});
    s->p = c.p;
    s->q = c.q;
    EXPECT_EQ(declaration(*s), "AddSlider(" + std::to_string(900 + c.typeCode) +
                                   ",true,true,[\"Gain\",\"\",\"\",\"\"],[\"x\",\"\",\"\",\"\"],true,\"12\"," + c.tail)
        << c.typeCode;
  }
  // The number text is escaped like every other text; numbers the script
  // could not read are written as 0.
  auto odd = intSlider(950, {"Odd"});
  odd->number = "1\"2";
  odd->steps = std::numeric_limits<float>::infinity();
  odd->p = nan;
  EXPECT_EQ(declaration(*odd), "AddSlider(950,true,true,[\"Odd\",\"\",\"\",\"\"],[" + kNoTexts +
                                   "],true,\"1\\\"2\",0.000000,0.500000,0.0,1,1,1);\n");

  auto tilt = own(std::make_unique<PTilt>(&owner, area, 458, 0.0f, ParamKey("ScInRc"), ParamNameRecord("S"),
                                          ParamNameRecord("N"), ParamLabelList("RC|%s")));
  const std::string line = declaration(*tilt);
  EXPECT_EQ(line.rfind("AddSlider(458,true,true,[\"RC\",\"\",\"\",\"\"],[", 0), 0u) << line;
  // No number of its own to edit: the page starts from the shown one.
  EXPECT_NE(line.find("],true,\"\","), std::string::npos) << line;
  EXPECT_NE(line.find(",10000.0,1,1,10);\n"), std::string::npos) << line;
}

// A slider typed into declares what its field takes, in the unit of its
// number text; the tilt's, which has none, in the unit it is shown in and
// says (microseconds), with the smallest magnitude a number is held to.
TEST_F(ObjectsScriptLines, TypedSlidersDeclareTheRangeTheirFieldTakes) {
  auto keyframe = own(std::make_unique<PFloat>(&owner, area, 4169, 0.0f, 5.0f, 3600.0f, 0.5f, 1, 1.0f, ParamKey("k"),
                                               ParamNameRecord("S"), ParamNameRecord("N"),
                                               ParamLabelList("Keyframe interval|%.1f sec"), 1.0f));
  auto gain = own(std::make_unique<PFloatDb>(&owner, area, 542, 1.0f, 40.0f, 100.0f, 1.0f, 2, 1.0f, 1.0f, 100.0f,
                                             ParamKey("k"), ParamNameRecord("S"), ParamNameRecord("N"),
                                             ParamLabelList("Input gain|%+.2f dB (%.1f%%)")));
  auto limit = integer(4590, 0, 512, 100, "Limit rate below|%d kbit/s");
  limit->setDisplayOffset(340);
  auto tilt = own(std::make_unique<PTilt>(&owner, area, 458, 0.0f, ParamKey("ScInRc"), ParamNameRecord("S"),
                                          ParamNameRecord("N"), ParamLabelList("RC|%s")));
  const auto rangeLine = [this](Param& e) {
    const std::string text = lines(e);
    const std::size_t at = text.find("WIDGET[");
    return at == std::string::npos ? std::string() : text.substr(at);
  };
  EXPECT_EQ(rangeLine(*keyframe), "WIDGET[4169].typed_range = [0,5];\n");
  // The gain's bound, rounded to whole decibels, is a float a little above 32 dB.
  EXPECT_EQ(rangeLine(*gain), "WIDGET[542].typed_range = [0,32.0000003];\n");
  EXPECT_EQ(rangeLine(*limit), "WIDGET[4590].typed_range = [340,852];\n");
  EXPECT_EQ(rangeLine(*tilt),
            "WIDGET[458].typed_range = [-5000000,5000000];\nWIDGET[458].typed_unit = \"\xC2\xB5s\";\n"
            "WIDGET[458].typed_least = 5000;\n");
  // What the range admits, the field takes: its bounds as typed, and not a
  // step beyond them.
  EXPECT_TRUE(gain->enterText("+32.00"));
  EXPECT_FALSE(gain->enterText("32.01"));
  EXPECT_TRUE(gain->enterText("0.00"));
  EXPECT_FALSE(gain->enterText("-0.01"));
  EXPECT_TRUE(keyframe->enterText("5.0"));
  EXPECT_FALSE(keyframe->enterText("5.1"));
  EXPECT_TRUE(limit->enterText("852"));
  EXPECT_FALSE(limit->enterText("853"));
  EXPECT_TRUE(limit->enterText("340"));
  EXPECT_FALSE(limit->enterText("339"));
  EXPECT_TRUE(tilt->enterText("-5000000"));
  EXPECT_FALSE(tilt->enterText("-5000001"));
  EXPECT_TRUE(tilt->enterText("5000000"));
  EXPECT_FALSE(tilt->enterText("5000001"));
}

TEST_F(ObjectsScriptLines, DisplayWidgetsDeclareTheirBlocks) {
  struct Case {
    int typeCode;
    std::string expected;
  };
  const std::string lists = "[" + kNoTexts + "],[" + kNoTexts + "]";
  auto canvas = [&](int id, const char* type, int width) {
    std::string i = std::to_string(id);
    return "AddWidget(" + i + ",true,true," + lists + ",false,false);\nWIDGET[" + i + "].type = WIDGETTYPE." + type +
           ";\nWIDGET[" + i + "].background = \"#808080\";\nWIDGET[" + i +
           "].canvas_max_width = " + std::to_string(width) + ";\n";
  };
  const std::string wave = "AddWidget(21,true,true," + lists +
                           ",true,false);\nWIDGET[21].type = WIDGETTYPE.WAVE;\nWIDGET[21].background = \"#808080\";"
                           "WIDGET[21].display_seconds = 0;\nWIDGET[21].canvas_max_width = 2048;\n";
  std::string wave22 = wave;
  for (std::size_t at; (at = wave22.find("21")) != std::string::npos;) wave22.replace(at, 2, "22");
  const Case cases[] = {
      {21, wave},
      {22, wave22},
      {23, canvas(23, "MPX", 1024)},
      {26, canvas(26, "MBBANDS", 1024)},
      {45, canvas(45, "RF", 1024)},
      {48, canvas(48, "SPECTRUM", 64)},
      {51, canvas(51, "KOVALINKRECEIVER", 1024)},
      {50, "AddWidget(50,true,true," + lists +
               ",false,true);\nWIDGET[50].type = WIDGETTYPE.ORBECKKOEKERROR;\nWIDGET[50].errors = [];\n"
               "for (let i = 0; i < 64; i++) {\n  WIDGET[50].errors[i] = {};\n  WIDGET[50].errors[i].text = \"\";\n"
               "  WIDGET[50].errors[i].id = -1;\n  WIDGET[50].errors[i].count = 0;\n"
               "  WIDGET[50].errors[i].dirty = 0;\n}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(declaration(*test(c.typeCode, c.typeCode)), c.expected) << c.typeCode;

  // The kinds of their own classes: the curve's percentage flag, the meters'
  // colour, the scale's range and top.
  EXPECT_EQ(declaration(*own(std::make_unique<CurveElement>(&owner, area, 17))),
            "AddWidget(17,true,true," + lists +
                ",false,true);\nWIDGET[17].type = WIDGETTYPE.PEQ;\nWIDGET[17].needs_update = true;\n"
                "WIDGET[17].background = \"#808080\";\nWIDGET[17].is_percentage = 200\n"
                "WIDGET[17].canvas_max_width = 2048;\n");
  EXPECT_EQ(declaration(*own(std::make_unique<web::PDisplayOne>(&owner, area, 18, 30.0f, 27))),
            "AddDisplayOne(18,true,true," + lists + ",27);\n");
  EXPECT_EQ(declaration(*own(std::make_unique<web::PDisplayTwo>(&owner, area, 19, 30.0f, 1.0f, -3))),
            "AddDisplayTwo(19,true,true," + lists + ",-3);\n");
  EXPECT_EQ(declaration(*own(std::make_unique<ScaleElement>(&owner, area, 20))),
            "AddDisplayDbs(20,true,true,30.000000,0.000000);\n");
  auto scale = own(std::make_unique<ScaleElement>(&owner, area, 120));
  scale->top = -6.0f;
  scale->range = 24.5f;
  scale->enabled = false;
  EXPECT_EQ(declaration(*scale), "AddDisplayDbs(120,false,true,24.500000,-6.000000);\n");
}

TEST_F(ObjectsScriptLines, LabelListsAlwaysHoldFourWholeLiterals) {
  const std::string q100 = repeat("\"", 100);
  const std::string x150 = repeat("x", 150);
  struct Case {
    std::vector<std::string> lines;
    std::string labels, values;
  };
  const Case cases[] = {
      {{"Port|8080"}, R"("Port","","","")", R"("8080","","","")"},
      {{"no bar"}, R"("no bar","","","")", kNoTexts},
      {{"|only value"}, kNoTexts, R"("only value","","","")"},
      {{"", "second|2"}, R"("","second","","")", R"("","2","","")"},
      {{"a|b|c"}, R"("a","","","")", R"("b|c","","","")"},
      {{x150 + "|" + x150}, "\"" + repeat("x", 100) + R"(","","","")", "\"" + repeat("x", 100) + R"(","","","")"},
      {{"say \"hi\"|it's a\\b\nc\rd"}, R"("say \"hi\"","","","")", R"("it\'s a\\b\nc\rd","","","")"},
      // Four halves of 100 quotes would need 811 characters: the last one is
      // shortened so the list keeps its 802 and its closing quote.
      {{q100, q100, q100, q100},
       "\"" + repeat("\\\"", 100) + "\",\"" + repeat("\\\"", 100) + "\",\"" + repeat("\\\"", 100) + "\",\"" +
           repeat("\\\"", 95) + "\"",
       kNoTexts},
  };
  int id = 300;
  for (const Case& c : cases) {
    auto e = test(++id, 30, c.lines);
    std::string expected = "AddButton(" + std::to_string(id) + ",true,true,[" + c.labels + "],[" + c.values + "]);\n";
    EXPECT_EQ(declaration(*e), expected) << c.lines[0];
    EXPECT_LE(c.labels.size(), 802u);
  }
  // A text element keeps its value out of the value list.
  auto s = text(4121, 1024, "a|b", ParamLabelList("Whitelist|%s"));
  EXPECT_EQ(declaration(*s).rfind("AddString(4121,true,true,[\"Whitelist\",\"\",\"\",\"\"],true,false,\"a|b\",1024);\n"
                                  "WIDGET[4121].help = \"",
                                  0),
            0u);
}

TEST_F(ObjectsScriptLines, EnumerationsListEveryOptionAndAChoiceNotDetected) {
  const EnumOption cards[] = {{3, "Line In", "Line In", 0}, {5, "Loop", "Loop", 0}};
  auto device = choice(9051, cards, 2, 5, true);
  device->setFromText(0, "Gone card");
  EXPECT_EQ(device->get(), kNoEnumValue);
  const std::string line = declaration(*device);
  EXPECT_NE(
      line.find(
          "],-9999,[{v:3,l:0,t:\"Line In\"},{v:5,l:0,t:\"Loop\"},{v:-9999,l:0,t:\"Gone card (not detected)\"}],0);\n"),
      std::string::npos)
      << line;
}

TEST_F(ObjectsScriptLines, HelpLinesFollowTheTableAndKeepTheirTextInsideTheString) {
  auto protect = own(std::make_unique<PBool>(&owner, area, 5349, false, BoolStyle::CheckBox, ParamKey("KVLKPWP"),
                                             ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList("P|%s")));
  EXPECT_EQ(declaration(*protect),
            "AddBool(5349,true,true,[\"P\",\"\",\"\",\"\"],[\"NO\",\"\",\"\",\"\"],true,0,0,0);\n"
            "WIDGET[5349].help = \"Encodes the stream to make it hard for external parties to take over the stream."
            "\\n\\n(We say \\\"make it hard\\\" because in the end, anything can be hacked).\";\n");
  // The apostrophe of a help text is escaped too.
  auto key = text(5350, 32, "", ParamLabelList("Active hash|%s"));
  EXPECT_NE(declaration(*key).find("In general it\\'s a bad idea to show this code..."), std::string::npos);

  struct Case {
    int id;
    bool line;
  };
  // Shown with text; shown but empty (version read-outs); text but not shown;
  // destinations 9 and 10; IDs past the table.
  const Case cases[] = {{525, true},   {4121, true},  {11078, false}, {6637, false},  {524, false},
                        {6679, false}, {4226, true},  {4326, true},   {4426, true},   {4662, false},
                        {4227, false}, {4327, false}, {4653, true},   {13024, false}, {13570, false}};
  for (const Case& c : cases) {
    auto e = test(c.id, 12, {"X"});
    const std::string text = declaration(*e);
    EXPECT_EQ(text.find("WIDGET[" + std::to_string(c.id) + "].help = \"") != std::string::npos, c.line) << c.id;
  }
}

TEST(ObjectsScriptHelp, TheTableGivesFortyEightElementsTheirTextAndTheWebPortNamesThisMachine) {
  auto help = std::make_unique<web::HelpTextTable>();
  const std::string addresses[] = {"192.0.2.7", "198.51.100.3"};
  help->fill(8123, addresses);
  EXPECT_STREQ(help->helpText(525),
               "Web interface port number.\n\nThe port number at which the web interface can be reached. To access "
               "it, go to http://192.0.2.7:8123 or http://198.51.100.3:8123\n\nSo for example, on a local pc with the "
               "web host configured at port 8080 you can use http://127.0.0.1:8080 .");
  help->fill(8080, {});
  EXPECT_NE(std::string(help->helpText(525)).find("go to the address of this pc with this port\n\n"),
            std::string::npos);

  // The QVD wording of the gain and tilt texts, the shared destination texts.
  EXPECT_NE(std::string(help->helpText(542))
                .find("Adjusts the input level to QVD. Input metering should reach around "
                      "0 dB on peaks.Many facilities"),
            std::string::npos);
  EXPECT_NE(std::string(help->helpText(458)).find("The tilt correction filter in Tarvo QVD inverts"),
            std::string::npos);
  EXPECT_EQ(help->helpText(4217), help->helpText(4226));
  EXPECT_STREQ(help->helpText(457), "Enables or disables input tilt correction.");
  EXPECT_STREQ(help->helpText(11285), "Hashes the password.");

  std::set<int> shown;
  for (int id = -5; id < 14100; ++id) {
    if (help->isShown(id) && help->helpText(id)[0] != '\0') shown.insert(id);
  }
  std::set<int> expected = {457,  458,  525,  542,  4016, 4121,  4169,  4588,  4589,
                            4590, 4653, 5349, 5350, 9051, 11284, 11285, 11286, 11287};
  for (int n = 0; n < kDestinationsWithHelp; ++n) {
    expected.insert({4217 + n, 4317 + n, 4417 + n});
  }
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(shown.size(), 48u);
  // The texts the browser is not given: the groups, headings and switches
  // of the tree the encoder page shares.
  std::set<int> kept;
  for (int id = 0; id < web::HelpTextTable::kEntries; ++id) {
    if (!help->isShown(id) && help->helpText(id)[0] != '\0') kept.insert(id);
  }
  EXPECT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept.count(524), 1u);
  // Every text is 7-bit ASCII without a carriage return or a tab.
  for (int id = 0; id < web::HelpTextTable::kEntries; ++id) {
    for (const char* c = help->helpText(id); *c; ++c) {
      ASSERT_TRUE(*c > 0 && *c != '\r' && *c != '\t') << id;
    }
  }
  EXPECT_EQ(help->isShown(6637), 1);
  EXPECT_STREQ(help->helpText(6637), "");
  EXPECT_EQ(help->isShown(524), 0);
  EXPECT_NE(help->helpText(524)[0], '\0');
}

// The records a sequenced-packet socket received, one per send.
class RecordPair {
 public:
  RecordPair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
    int size = 1 << 20;
    ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 18);
      for (;;) {
        ssize_t n = ::recv(fds_[1], buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        records.emplace_back(buffer.data(), static_cast<std::size_t>(n));
      }
    });
  }
  ~RecordPair() { finish(); }
  int socket() const { return fds_[0]; }
  // Closes the sending side and waits for every record.
  void finish() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
    if (reader_.joinable()) reader_.join();
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  std::vector<std::string> records;

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
};

TEST_F(ObjectsScriptLines, TheScriptLeavesWhenMoreThan32768CharactersAreHeld) {
  // Elements whose declarations are 128 characters each: 256 of them hold
  // exactly 32,768, which stays; one character more leaves at once.
  auto sized = [&](int id, std::size_t chars) {
    auto e = test(id, 12, {""});
    std::size_t base = declaration(*e).size();
    registry.removeLast();
    return test(id, 12, {std::string(chars - base, 'x')});
  };
  struct Case {
    std::size_t first;
    std::vector<std::size_t> records;
  };
  const Case cases[] = {{128, {32768 + 128, 128 * 3}}, {129, {32769, 128 * 4}}};
  for (const Case& c : cases) {
    registry.destroy();
    sized(1000, c.first);
    for (int i = 1; i < 260; ++i) sized(1000 + i, 128);
    ASSERT_EQ(registry.elements().size(), 260u);
    RecordPair pair;
    ScriptOutput out(pair.socket(), area_.data());
    web::writeElementDeclarations(out, registry, 29, *help, web::elementKinds());
    pair.finish();
    std::vector<std::size_t> sizes;
    for (const std::string& r : pair.records) sizes.push_back(r.size());
    EXPECT_EQ(sizes, c.records) << c.first;
  }
}

TEST_F(ObjectsScriptLines, AnElementLargerThanTheAreaLeavesWholeInSeveralPieces) {
  std::vector<EnumOption> options;
  for (int i = 0; i < 400; ++i) options.push_back({i, "k" + std::to_string(i), repeat("\"", 100) + std::to_string(i)});
  auto big = choice(9900, options.data(), static_cast<int>(options.size()), 7);
  auto after = test(7, 30, {"After"});
  (void)after;
  RecordPair pair;
  ScriptOutput out(pair.socket(), area_.data());
  web::writeElementDeclarations(out, registry, 29, *help, web::elementKinds());
  pair.finish();
  ASSERT_GE(pair.records.size(), 2u);
  std::string whole;
  for (const std::string& r : pair.records) {
    EXPECT_LE(r.size(), ScriptOutput::kAreaChars);
    whole += r;
  }
  // Every option arrived whole, in order, and the declaration after it too.
  std::size_t at = 0;
  for (int i = 0; i < 400; ++i) {
    std::string item = "{v:" + std::to_string(i) + ",l:0,t:\"" + repeat("\\\"", 100) + std::to_string(i) + "\"}";
    std::size_t found = whole.find(item, at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found + item.size();
  }
  EXPECT_EQ(whole.substr(at),
            "],0);\n"
            "AddButton(7,true,true,[\"After\",\"\",\"\",\"\"],[" +
                kNoTexts + "]);\n");
  (void)big;
}

// The whole encoder page over a model with a stream key set.
struct ObjectsScriptPage : EncoderPageFixture {
  ObjectsScriptPage() {
    std::snprintf(model.block.streamKey, sizeof model.block.streamKey, "%s", "0123456789abcdef0123456789abcdef");
    build();
    help->fill(8080, {});
  }
  std::unique_ptr<web::HelpTextTable> help = std::make_unique<web::HelpTextTable>();
  std::vector<char> area = std::vector<char>(ScriptOutput::kAreaChars + 1);
};

TEST_F(ObjectsScriptPage, TheEncoderPageDeclares471ElementsWith48HelpLinesInPiecesAbove32768) {
  RecordPair pair;
  ScriptOutput out(pair.socket(), area.data());
  web::writeElementDeclarations(out, *registry, 29, *help, web::elementKinds());
  pair.finish();
  ASSERT_GE(pair.records.size(), 2u);
  std::string whole;
  for (std::size_t i = 0; i < pair.records.size(); ++i) {
    if (i + 1 < pair.records.size()) {
      EXPECT_GT(pair.records[i].size(), 32768u) << i;
    }
    whole += pair.records[i];
  }
  int declarations = 0;
  std::set<int> helpIds;
  std::size_t start = 0;
  while (start < whole.size()) {
    std::size_t end = whole.find('\n', start);
    std::string line = whole.substr(start, end - start);
    if (line.rfind("Add", 0) == 0) ++declarations;
    if (line.rfind("WIDGET[", 0) == 0 && line.find("].help = \"") != std::string::npos) {
      helpIds.insert(std::stoi(line.substr(7)));
    }
    start = end + 1;
  }
  EXPECT_EQ(declarations, 471);
  EXPECT_EQ(helpIds.size(), 48u);
  EXPECT_EQ(helpIds.count(525), 1u);
  EXPECT_EQ(helpIds.count(4426), 1u);
  EXPECT_EQ(helpIds.count(4427), 0u);
  EXPECT_EQ(whole.find("0123456789abcdef"), std::string::npos);
  EXPECT_NE(whole.find("AddString(5350,"), std::string::npos);
  EXPECT_NE(whole.find("AddDec(525,true,true,[\"Port\",\"\",\"\",\"\"],[\"8080\",\"\",\"\",\"\"],true,\"8080\",5);\n"),
            std::string::npos);
  // The message board closes the script.
  const std::string end = "  WIDGET[11086].errors[i].dirty = 0;\n}\n";
  EXPECT_EQ(whole.substr(whole.size() - end.size()), end);
}

}  // namespace
