#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "settings_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_slowdown.h"

namespace {

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Files named like the kept copy of F.
std::vector<std::string> keptCopies(const std::string& folder, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string n = entry.path().filename().string();
    if (n.rfind(name + ".unreadable-", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

std::string golden() { return readBytes(std::string(KOVALINK_TEST_DATA_DIR) + "/default_settings.ini"); }

// The board message that carries key, or "".
std::string boardText(KovalinkInstanceConfig& config, int key) {
  for (int i = 0; i < UserMessageList::kRingSize; ++i) {
    const UserMessage m = config.messages.slot(i);
    if (m.level != kEmptyMessageLevel && m.key == key) return m.text;
  }
  return "";
}

// Whether a board message holds part.
bool onBoard(KovalinkInstanceConfig& config, const std::string& part) {
  for (int i = 0; i < UserMessageList::kRingSize; ++i) {
    const UserMessage m = config.messages.slot(i);
    if (m.level != kEmptyMessageLevel && std::string(m.text).find(part) != std::string::npos) return true;
  }
  return false;
}

struct SettingsFileTest : EncoderPageFixture {
  SettingsFileTest() { freshInstance(); }
  // A new instance record: an empty board, the log captured afresh.
  void freshInstance() {
    model.config = std::make_unique<KovalinkInstanceConfig>();
    log->clear();
    model.config->logger().addSink(log, 0);
    model.config->logger().enable();
  }
  // An empty folder, a new instance record and a new registry.
  void startAfresh() {
    std::filesystem::remove_all(folder.path);
    std::filesystem::create_directories(folder.path);
    freshInstance();
    build();
  }

  // The texts logged so far that contain part.
  std::vector<std::string> logged(const std::string& part) {
    model.config->logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    std::vector<std::string> found;
    for (const AsyncLog::LogRecord& r : log->records()) {
      if (std::string(r.text).find(part) != std::string::npos) found.emplace_back(r.text);
    }
    return found;
  }

  std::string serialised() {
    std::string text;
    registry->store().serialiseSettings(text);
    return text;
  }
  // The file text with element e's line (as the golden file writes it) in
  // its section replaced by lines.
  static void giveLines(std::string& text, Param& e, const std::string& lines) {
    const std::string header = "[" + std::string(e.sectionText()) + "]\r\n";
    const std::string line = "\n" + std::string(e.nameText(0)) + "=" + e.valueText(0) + "\r\n";
    const std::size_t section = text.find(header);
    ASSERT_NE(section, std::string::npos) << header;
    const std::size_t at = text.find(line, section);
    ASSERT_NE(at, std::string::npos) << line;
    text.replace(at + 1, line.size() - 1, lines);
  }
  // reference gives each key (in keys' order) a value other than base's;
  // twice gives it that value and then one that cannot be taken: the two
  // write the same file, and each key is told once, with finding after it.
  void expectTheEarlierValueStands(const std::string& base, const std::string& reference, const std::string& twice,
                                   const std::vector<std::string>& keys, const std::string& finding) {
    std::vector<std::string> toldOfReference;
    const std::string expected = applyWholeFile(reference, toldOfReference);
    EXPECT_TRUE(toldOfReference.empty()) << toldOfReference[0];
    EXPECT_NE(expected, base);
    std::vector<std::string> told;
    EXPECT_EQ(applyWholeFile(twice, told), expected);
    ASSERT_EQ(told.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      EXPECT_NE(told[i].find(": " + keys[i] + finding), std::string::npos) << told[i];
  }
  // A fresh registry given text as a whole file: what it then writes.
  std::string applyWholeFile(const std::string& text, std::vector<std::string>& told) {
    build();
    SettingsMap map;
    parseSettingsText(text, map);
    registry->store().applySettingsMap(map, ID_SAVE_TOTALINI, &told);
    return serialised();
  }
  // The value of one key of the file text.
  static std::string valueIn(const std::string& text, const std::string& section, const std::string& key) {
    SettingsMap map;
    parseSettingsText(text, map);
    return map.lookup(section, key, "<missing>");
  }

  std::shared_ptr<testsupport::CaptureSink> log = std::make_shared<testsupport::CaptureSink>(false);
  TempFolder folder;
  std::string file = folder.file("Kovalink_Encoder.ini");
};

TEST_F(SettingsFileTest, DefaultsGiveTheGoldenFile) {
  const std::string expected = golden();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(serialised(), expected);

  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  EXPECT_EQ(readBytes(file), expected);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists(file + ".NEW"));
  EXPECT_FALSE(exists(file + ".bak"));

  // Keys in byte order: destination 10 before destination 2.
  const size_t k0 = expected.find("Orbeck Kovalink Enabled 0=");
  const size_t k1 = expected.find("Orbeck Kovalink Enabled 1=");
  const size_t k10 = expected.find("Orbeck Kovalink Enabled 10=");
  const size_t k19 = expected.find("Orbeck Kovalink Enabled 19=");
  const size_t k2 = expected.find("Orbeck Kovalink Enabled 2=");
  EXPECT_LT(k0, k1);
  EXPECT_LT(k1, k10);
  EXPECT_LT(k10, k19);
  EXPECT_LT(k19, k2);
  EXPECT_LT(expected.find("Orbeck Kovalink  version="), expected.find("Orbeck Kovalink Bitrate="));
  // Only CR LF line ends.
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == '\n') {
      EXPECT_EQ(expected[i - 1], '\r') << i;
    }
  }
}

// What a stop that cannot ask the web server goes by: whether the settings
// differ from what the file was last given (or start-up read from it).
TEST_F(SettingsFileTest, ChangedSinceSavedFollowsTheSettingsNotTheWrites) {
  EXPECT_TRUE(registry->store().changedSinceSaved());  // nothing saved yet
  registry->store().markSaved();
  EXPECT_FALSE(registry->store().changedSinceSaved());

  PDec* port = element<PDec>(PARAM_KVLK_Port_0);
  port->setValue(45123);
  EXPECT_TRUE(registry->store().changedSinceSaved());
  port->setValue(8854);  // back as the file has it
  EXPECT_FALSE(registry->store().changedSinceSaved());

  port->setValue(45124);
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  EXPECT_FALSE(registry->store().changedSinceSaved());
  EXPECT_EQ(valueIn(readBytes(file), "Orbeck Kovalink Vorored", "Orbeck Kovalink Port 0"), "45124");

  // A save that fails leaves the change counted.
  port->setValue(45125);
  EXPECT_FALSE(registry->store().saveSettings(folder.file("missing/Kovalink_Encoder.ini").c_str()));
  EXPECT_TRUE(registry->store().changedSinceSaved());
}

TEST_F(SettingsFileTest, GoldenFileReadsBackToTheDefaults) {
  writeBytes(file, golden());
  // A registry built from other values takes every value from the file.
  model.block.encoderMode = 0;
  model.block.port[7] = 9000;
  model.block.keyframeInterval = 2.5f;
  model.block.gpsBaudRate = 115200;
  model.webPort = 8181;
  build();
  EXPECT_NE(serialised(), golden());
  registry->store().importSettingsFile(file.c_str());
  EXPECT_EQ(serialised(), golden());
  // Nothing to tell, nothing to keep: saved, the file is the same to the byte.
  EXPECT_EQ(boardText(*model.config, board_key::kSettingsRead), "");
  EXPECT_TRUE(logged("Settings file").empty());
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  EXPECT_TRUE(readBytes(file) == golden());
  EXPECT_TRUE(keptCopies(folder.path, "Kovalink_Encoder.ini").empty());
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_Version)->get(), 3);
  EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_7)->get(), 8854);
  EXPECT_EQ(element<PFloat>(PARAM_KVLK_ResetInterval)->get(), 0.5f);
  EXPECT_FALSE(registry->guard().importing());
  // No row counts as used: row 7, whose port the file changed, went back to
  // its defaults, and reading an element's own text back is no change.
  registry->walks().syncStatusElements();
  auto* list = element<PListManager>(PARAM_KVLK_OUTPUTCOUNT);
  EXPECT_EQ(list->usedCount, 0);
  EXPECT_FALSE(list->entryUsed[7]);
  EXPECT_EQ(list->get(), 1);
}

TEST_F(SettingsFileTest, ChangedValuesSurviveARoundTrip) {
  element<PBool>(PARAM_KVLK_Enabled_0 + 12)->setValue(true);
  element<PString>(PARAM_KVLK_IP_0 + 12)->setValue("studio.example.org");
  element<PDec>(PARAM_KVLK_Port_0 + 12)->setValue(9100);
  element<PEnum>(PARAM_KVLK_Interface_0 + 12)->setFromText(0, "eth1");
  element<PEnum>(PARAM_KVLK_Interface_0 + 13)->setFromText(0, "gone0");  // an adapter not present
  element<PEnum>(PARAM_KVLK_Bitrate_V1)->setValue(512);
  element<PFloat>(PARAM_KVLK_GpsStampingDelay)->setValue(0.125f);
  element<PString>(PARAM_KVLK_Key)->setValue("00112233445566778899aabbccddeeff");
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  const std::string saved = readBytes(file);
  EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", "Orbeck Kovalink Interface 13"), "gone0");
  EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", "Stream hash key"), "00112233445566778899aabbccddeeff");

  build();
  registry->store().importSettingsFile(file.c_str());
  EXPECT_EQ(serialised(), saved);
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_Interface_0 + 12)->get(), static_cast<int>(0xC0A80102u));
  EXPECT_TRUE(element<PEnum>(PARAM_KVLK_Interface_0 + 13)->notDetected);
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_Bitrate_V1)->get(), 512);
}

TEST_F(SettingsFileTest, StringEscapesRoundTrip) {
  auto* name = element<PString>(PARAM_KVLK_GpsNmeaDeviceName);
  auto* allow = element<PString>(PARAM_WebServer_Whitelist);
  ASSERT_TRUE(name->setValue("\\\\.\\pipe\\n=[x]"));
  ASSERT_TRUE(allow->setValue("10.0.0.0/8\n192.168.0.0/16"));
  const std::string text = serialised();
  EXPECT_EQ(valueIn(text, "Orbeck Kovalink Vorored", "Orbeck Kovalink GPS NMEA device name"),
            "\\\\\\\\.\\\\pipe\\\\n=[x]");
  EXPECT_EQ(valueIn(text, "Web interface", "Whitelist"), "10.0.0.0/8\\n192.168.0.0/16");
  // Enum, number and check box texts are written unchanged.
  EXPECT_EQ(valueIn(text, "Orbeck Kovalink Vorored", "Use Orbeck Kovalink Plus variable bitrate - Noise level"),
            "-66 dB");
  writeBytes(file, text);
  build();
  registry->store().importSettingsFile(file.c_str());
  EXPECT_STREQ(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->get(), "\\\\.\\pipe\\n=[x]");
  EXPECT_STREQ(element<PString>(PARAM_WebServer_Whitelist)->get(), "10.0.0.0/8\n192.168.0.0/16");
  EXPECT_EQ(boardText(*model.config, board_key::kSettingsText), "");
}

// Every line end (CR LF, LF, CR, none after the last line, a mix) reads every
// key of the file, through the reader the program uses.
TEST_F(SettingsFileTest, EveryLineEndReadsEveryKey) {
  const std::string crlf = golden();
  SettingsMap expected;
  parseSettingsText(crlf, expected);
  std::size_t keys = 0;
  for (const auto& [section, values] : expected.sections) keys += values.size();
  ASSERT_GT(keys, 400u);

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < crlf.size();) {
    const std::size_t end = crlf.find("\r\n", at);
    lines.push_back(crlf.substr(at, end - at));
    at = end + 2;
  }
  const auto joined = [&](const std::vector<std::string>& ends, bool lastEnd) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      if (i + 1 < lines.size() || lastEnd) text += ends[i % ends.size()];
    }
    return text;
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"CR LF", joined({"\r\n"}, true)},
      {"LF", joined({"\n"}, true)},
      {"CR", joined({"\r"}, true)},
      {"CR LF, none at the end", joined({"\r\n"}, false)},
      {"LF, none at the end", joined({"\n"}, false)},
      {"CR, none at the end", joined({"\r"}, false)},
      {"mixed", joined({"\r\n", "\n", "\r", "\n\r"}, false)},
  };
  ASSERT_EQ(cases[0].text, crlf);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(file, c.text);
    SettingsMap map;
    SettingsReadReport report;
    ASSERT_TRUE(readIniFile(file.c_str(), map, PosixSettingsFileSystem::instance(), &report));
    EXPECT_EQ(report.problem, "");
    EXPECT_TRUE(map.sections == expected.sections);
  }

  // A short file whose only key is its last line, as a script writes one.
  for (const char* text : {"[Web interface]\r\nPort=51339", "[Web interface]\rPort=51339", "[Web interface]\nPort=51339\n",
                           "\xEF\xBB\xBF[Web interface]\r\nPort=51339\r"}) {
    build();
    writeBytes(file, text);
    registry->store().importSettingsFile(file.c_str());
    EXPECT_EQ(element<PDec>(PARAM_WebserverPort)->get(), 51339) << text;
  }
}

// The file is UTF-8: texts go in and come back byte for byte; a file (or a
// line of one) that is not valid UTF-8 is an older file in ISO-8859-1 and its
// texts are converted.
TEST_F(SettingsFileTest, TextsAreUtf8AndOlderFilesKeepTheirTexts) {
  const std::string utf8 = "\xC3\xA9\xE2\x82\xAC\xC2\xB5";  // "é€µ"
  auto* name = element<PString>(PARAM_KVLK_GpsNmeaDeviceName);
  ASSERT_TRUE(name->setValue(utf8.c_str()));
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  EXPECT_EQ(valueIn(readBytes(file), "Orbeck Kovalink Vorored", "Orbeck Kovalink GPS NMEA device name"), utf8);
  build();
  registry->store().importSettingsFile(file.c_str());
  EXPECT_EQ(std::string(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->get()), utf8);

  const struct {
    std::string stored;
    std::string read;
  } cases[] = {
      {"Caf\xE9 \xB5s", "Caf\xC3\xA9 \xC2\xB5s"},           // ISO-8859-1
      {utf8, utf8},                                           // UTF-8
      {"x\xC3", "x\xC3\x83"},                                // a cut sequence is no UTF-8
      {"\xE2\x82\xAC\xFF", "\xC3\xA2\xC2\x82\xC2\xAC\xC3\xBF"},  // nor is a byte that begins none
  };
  for (const auto& c : cases) {
    std::string text = golden();
    text.replace(text.find("GPS NMEA device name=") + 21, 0, c.stored);
    // Another line in UTF-8 stays as it is.
    text.replace(text.find("Whitelist=") + 10, 0, utf8);
    writeBytes(file, text);
    build();
    registry->store().importSettingsFile(file.c_str());
    EXPECT_EQ(std::string(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->get()), c.read) << c.stored;
    EXPECT_EQ(std::string(element<PString>(PARAM_WebServer_Whitelist)->get()), utf8) << c.stored;
  }
  // A text cut to its element's length is never cut inside a character.
  build();
  auto* host = element<PString>(PARAM_KVLK_IP_0);
  std::string euros;
  for (int i = 0; i < host->maxLength; ++i) euros += "\xE2\x82\xAC";
  host->setValue(euros.c_str());
  const std::string kept = host->get();
  EXPECT_GT(kept.size(), static_cast<std::size_t>(host->maxLength) - 3);
  EXPECT_EQ(kept, euros.substr(0, kept.size()));
  EXPECT_EQ(kept.size() % 3, 0u);
}

// A carriage return is kept as the line feed is, escaped on its line: a text
// reads back as it was held, alone or beside a line feed, and a file that
// does not name it leaves it as held.
TEST_F(SettingsFileTest, CarriageReturnsAndLineFeedsReadBackAsHeld) {
  const struct {
    std::string held;
    std::string written;
  } cases[] = {
      {"host\r.example", "host\\r.example"},
      {"a\rb", "a\\rb"},
      {"x\r\ny", "x\\r\\ny"},
      {"\r\r\n\n", "\\r\\r\\n\\n"},
      {"C:\\r\\n\r", "C:\\\\r\\\\n\\r"},  // backslashes before r and n: no escapes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    build();
    ASSERT_TRUE(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->setValue(c.held.c_str()));
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    const std::string saved = readBytes(file);
    EXPECT_NE(saved.find("\r\nOrbeck Kovalink GPS NMEA device name=" + c.written + "\r\n"), std::string::npos);
    build();
    registry->store().importSettingsFile(file.c_str());
    EXPECT_EQ(std::string(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->get()), c.held);
    EXPECT_EQ(serialised(), saved);
    EXPECT_EQ(boardText(*model.config, board_key::kSettingsText), "");
    // A file that does not name the text leaves it as held.
    std::string without = saved;
    without.erase(without.find("Orbeck Kovalink GPS NMEA device name="),
                  std::string("Orbeck Kovalink GPS NMEA device name=\r\n").size() + c.written.size());
    writeBytes(file, without);
    registry->store().importSettingsFile(file.c_str());
    EXPECT_EQ(std::string(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->get()), c.held);
    EXPECT_EQ(serialised(), saved);
  }
}

TEST(SettingsTextTest, EscapeAndUnescape) {
  const struct {
    const char* raw;
    const char* escaped;
  } escapes[] = {{"", ""},
                 {"plain=[x]", "plain=[x]"},
                 {"a\\b", "a\\\\b"},
                 {"\\\\", "\\\\\\\\"},
                 {"a\nb\rc", "a\\nb\\rc"},
                 {"\\n\n", "\\\\n\\n"},
                 {"end\\", "end\\\\"}};
  for (const auto& c : escapes) {
    std::string s = c.raw;
    EXPECT_EQ(escapeSettingText(s), c.escaped);
    EXPECT_EQ(unescapeSettingText(s), c.raw);
  }
  const struct {
    const char* in;
    const char* out;
  } unescapes[] = {{"a\\nb", "a\nb"},  {"\\n\\\\", "\n\\"}, {"\\x", "\\x"},
                   {"end\\", "end\\"}, {"\\\\n", "\\n"},    {"\\\\\\n", "\\\n"},
                   {"a\\rb", "a\rb"},  {"\\r\\n", "\r\n"},   {"\\\\r", "\\r"}};
  for (const auto& c : unescapes) {
    std::string s = c.in;
    EXPECT_EQ(unescapeSettingText(s), c.out) << c.in;
  }
}

TEST(SettingsTextTest, ReaderLineRules) {
  SettingsMap map;
  parseSettingsText(
      "early=1\n"
      "[Web interface] trailing text\r\n"
      "Port=8080\r\r\n"
      "no equals sign\n"
      "Empty=\n"
      "Two=a=b\n"
      " \tSpaced \t= 9 \n"
      "port=10\n"
      "Dup=first\n"
      "Dup=last\n"
      "[Unclosed\n"
      "inside=1\n"
      "[Other]\n"
      "k=v",
      map);
  EXPECT_EQ(map.lookup("", "early", "-"), "1");
  EXPECT_EQ(map.lookup("Web interface", "Port", "-"), "8080");
  EXPECT_EQ(map.lookup("Web interface", "Empty", "-"), "");
  EXPECT_EQ(map.lookup("Web interface", "Two", "-"), "a=b");
  // Blanks and tabs round a key are not part of it; a value is as written.
  EXPECT_EQ(map.lookup("Web interface", "Spaced", "-"), " 9 ");
  EXPECT_EQ(map.lookup("Web interface", "port", "-"), "10");
  EXPECT_EQ(map.lookup("Web interface", "Dup", "-"), "last");
  EXPECT_EQ(map.lookup("Web interface", "no equals sign", "-"), "-");
  EXPECT_EQ(map.lookup("", "inside", "-"), "1");
  EXPECT_EQ(map.lookup("Other", "k", "-"), "v");
  EXPECT_EQ(map.lookup("Missing", "k", "-"), "-");

  // A line longer than 32767 characters is one line: its first piece is
  // read, and what follows it is no key line of its own.
  SettingsMap longLine;
  parseSettingsText("[S]\nk=" + std::string(32765, 'x') + "tail=1\n", longLine);
  EXPECT_EQ(longLine.lookup("S", "k", "-").size(), 32765u);
  EXPECT_EQ(longLine.lookup("S", "tail", "-"), "-");
}

// The first piece of a long line (32767 bytes) cut inside a UTF-8
// character is cut back to the character before: its value reads as the
// UTF-8 it is, not as ISO-8859-1, and what is told past it begins with that
// character. Characters of two, three and four bytes, cut at each of their
// bytes and not cut at all; a line of ISO-8859-1 bytes is still read as that.
TEST(SettingsTextTest, APieceCutInsideACharacterEndsAtTheCharacterBefore) {
  struct Case {
    std::string name;
    std::string value;  // after "k=", on a line of its own in [S]
    std::string read;   // the value read
    std::string told;   // the first bytes told past the first piece
  };
  std::vector<Case> cases;
  const std::string characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};  // é, €, a clef
  for (const std::string& c : characters) {
    for (std::size_t lead = 0; lead < c.size(); ++lead) {
      // "k=", lead ASCII bytes, then the character over and over: the piece
      // ends at one of its bytes (or after it, where the shift is whole).
      const std::size_t room = kSettingsLinePieceChars - 2 - lead;
      std::string value(lead, 'x');
      while (value.size() < 40000) value += c;
      const std::size_t whole = room / c.size() * c.size();
      cases.push_back({std::to_string(c.size()) + "-byte character after " + std::to_string(lead) + " bytes", value,
                       value.substr(0, lead + whole), c});
    }
  }
  // Bytes of ISO-8859-1 ("\xE9" begins a three-byte sequence of UTF-8):
  // the piece is read as ISO-8859-1, converted and held to the piece length.
  std::string latin;
  for (int i = 0; i < 16382; ++i) latin += "\xC3\xA9";
  cases.push_back({"ISO-8859-1", std::string(40000, '\xE9'), latin, "\xC3\xA9"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsMap map;
    SettingsTextFaults faults;
    parseSettingsText("[S]\r\nk=" + c.value + "\r\nnext=1\r\n", map, &faults);
    const std::string& read = map.lookup("S", "k", "-");
    EXPECT_TRUE(read == c.read) << read.size() << " bytes read, " << c.read.size() << " meant";
    EXPECT_EQ(map.lookup("S", "next", "-"), "1");
    ASSERT_EQ(faults.listed.size(), 1u);
    EXPECT_EQ(faults.listed[0].kind, SettingsLineFault::Kind::kNoKeyLine);
    EXPECT_TRUE(faults.listed[0].afterPiece);
    EXPECT_EQ(faults.listed[0].text.substr(0, c.told.size()), c.told);
  }
}

// A long line's rest holds NUL bytes: one rule decides, the damage rule. Up
// to its first NUL byte the rest is never read (not as a key line, not as a
// header); after NUL bytes it is read as anywhere after them: a whole header
// of a section the program reads begins that section, and no key line is
// read (text stood before it on its line).
TEST(SettingsTextTest, NulBytesInALongLinesRestAreReadByTheDamageRule) {
  SettingsVocabulary words;
  words.add("S", "k");
  words.add("S", "c");
  words.add("T", "c");
  const std::string first = "k=" + std::string(kSettingsLinePieceChars - 2, 'v');
  const std::string z(2, '\0');
  const struct {
    const char* name;
    std::string rest;
    const char* section;  // where "c=1" on the next line is read
    bool restKeyRead;     // "c=2" in the rest read (in [S])
  } cases[] = {
      {"a header of ours without NUL bytes", "[T]", "S", false},
      {"NUL bytes, then a header of ours", z + "[T]", "T", false},
      {"text, NUL bytes, then a header of ours", "tail" + z + "[T]", "T", false},
      {"NUL bytes, then a header not of ours", z + "[U]", "S", false},
      {"NUL bytes, then a key line", z + "c=2", "S", false},
      {"a key line without NUL bytes", "c=2", "S", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsMap map;
    SettingsTextFaults faults;
    parseSettingsText("[S]\n" + first + c.rest + "\nc=1\n", map, &faults, &words);
    EXPECT_EQ(map.lookup("S", "k", "-").size(), kSettingsLinePieceChars - 2);
    EXPECT_EQ(map.lookup(c.section, "c", "-"), "1");
    EXPECT_EQ(map.lookup("S", "c", "-") == "2", c.restKeyRead);
    EXPECT_FALSE(faults.empty());
  }
}

// NUL bytes are damage, not the end of a line: what a run leaves whole is
// read (a section header anywhere, a key line after a run that began its
// line), what it cuts is not, and each line with NUL bytes is told once.
TEST(SettingsTextTest, NulBytesAreSkippedAndWhatTheyCutIsNotRead) {
  const std::string z(3, '\0');
  SettingsMap map;
  SettingsTextFaults faults;
  parseSettingsText("[S]\r\n" +                   // line 1
                        z + "a=1\r\n" +           // 2: read
                        "b=2" + z + "\r\n" +      // 3: cut at its end, not read
                        "c=3" + z + "d=4\n" +     // 4: neither half read
                        "e=5" + z + "[T]\r" +     // 5: the header is read
                        z + z + "\n" +            // 6: nothing but NUL bytes
                        "f=1\nf=2\nf=2\n" +       // 7-9: f given twice with another value, then again
                        "[U" + z + "V]\nw=1\n" +  // 10-11: a header cut short: w is in no section
                        "[X]" + z + "y=1\n",      // 12: a key after text on its line is not read
                    map, &faults);
  EXPECT_EQ(map.lookup("S", "a", "-"), "1");
  for (const char* key : {"b", "c", "d", "e"}) EXPECT_EQ(map.lookup("S", key, "-"), "-") << key;
  EXPECT_EQ(map.lookup("T", "f", "-"), "2");
  EXPECT_EQ(map.lookup("", "w", "-"), "1");
  EXPECT_EQ(map.lookup("X", "y", "-"), "-");
  EXPECT_EQ(faults.nulBytes, 24u);
  EXPECT_EQ(faults.unlisted, 0u);
  const struct {
    std::size_t line;
    std::size_t nulBytes;
    const char* readAfter;
    std::vector<std::string> notRead;
  } expected[] = {
      {2, 3, "a=1", {}},           {3, 3, "", {"b=2"}}, {4, 3, "", {"c=3", "d=4"}}, {5, 3, "[T]", {"e=5"}},
      {6, 6, "", {}},              {8, 0, "", {}},      {10, 3, "", {"[U", "V]"}},   {12, 3, "", {"y=1"}},
  };
  // Counted first: a reader that tells more or fewer fails here, not in an index past the end.
  ASSERT_EQ(faults.listed.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const SettingsLineFault& f = faults.listed[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(f.line, expected[i].line);
    EXPECT_EQ(f.nulBytes, expected[i].nulBytes);
    EXPECT_EQ(f.readAfter, expected[i].readAfter);
    std::vector<std::string> texts;
    for (const auto& piece : f.notRead) texts.push_back(piece.text);
    EXPECT_EQ(texts, expected[i].notRead);
  }
  // The key given twice: the dropped value and its line, the one taken.
  const SettingsLineFault& twice = faults.listed[5];
  EXPECT_EQ(twice.section, "T");
  EXPECT_EQ(twice.key, "f");
  EXPECT_EQ(twice.earlierLine, 7u);
  EXPECT_EQ(twice.earlierValue, "1");
  EXPECT_EQ(twice.value, "2");
  // A cut key line names its key and section whole.
  ASSERT_EQ(faults.listed[1].notRead.size(), 1u);
  ASSERT_EQ(faults.listed[7].notRead.size(), 1u);
  EXPECT_EQ(faults.listed[1].notRead[0].key, "b");
  EXPECT_EQ(faults.listed[1].notRead[0].section, "S");
  EXPECT_EQ(faults.listed[7].notRead[0].section, "X");

  // Without a fault list the same is read.
  SettingsMap quiet;
  parseSettingsText("[S]\n" + z + "a=1\nb=2" + z + "\n", quiet);
  EXPECT_EQ(quiet.lookup("S", "a", "-"), "1");
  EXPECT_EQ(quiet.lookup("S", "b", "-"), "-");

  // A file full of damage: the first faults in full, the rest counted.
  std::string many = "[S]\n";
  for (int i = 0; i < 300; ++i) many += "k" + std::to_string(i) + "=1" + z + "\n";
  SettingsTextFaults counted;
  SettingsMap ignored;
  parseSettingsText(many, ignored, &counted);
  EXPECT_EQ(counted.listed.size(), SettingsTextFaults::kMaxListed);
  EXPECT_EQ(counted.unlisted, 300u - SettingsTextFaults::kMaxListed);
  EXPECT_EQ(counted.nulBytes, 900u);

  // Texts are shown short and without control characters.
  EXPECT_EQ(shownSettingText("a\tb\x7F"), "a?b?");
  EXPECT_EQ(shownSettingText(std::string(47, 'x') + "\xE2\x82\xAC"), std::string(47, 'x') + "\xE2\x80\xA6");
}

// A run of NUL bytes longer than the reader's piece of a line is read as a
// short one is: what the run leaves is read or not by the same rules (a key
// line after it when it began its line, a header after it only where it
// names a section of ours), wherever the pieces fall.
TEST(SettingsTextTest, NulBytesLongerThanAPieceAreReadAsAShortRun) {
  using Kind = SettingsLineFault::Kind;
  SettingsVocabulary words;
  for (const char* key : {"b", "k"}) {
    words.add("S", key);
    words.add("T", key);
  }
  // What a reading gives, NUL byte counts aside.
  const auto reading = [&](const std::string& text) {
    SettingsMap map;
    SettingsTextFaults faults;
    parseSettingsText(text, map, &faults, &words);
    std::string out;
    for (const auto& [section, keys] : map.sections)
      for (const auto& [key, value] : keys) out += "[" + section + "] " + key + "=" + value + "\n";
    for (const SettingsLineFault& f : faults.listed) {
      out += "line " + std::to_string(f.line) + " kind " + std::to_string(static_cast<int>(f.kind)) + " after \"" +
             f.readAfter + "\"";
      for (const auto& piece : f.notRead) out += " \"" + piece.text + "\"";
      out += "\n";
    }
    return out + "unlisted " + std::to_string(faults.unlisted);
  };
  const struct {
    const char* name;
    std::string before;  // on the line, before the run
    std::string after;   // after it
  } lines[] = {
      {"a key line that begins its line", "", "b=2"},
      {"a key line after text on its line", "x", "b=2"},
      {"a header of ours", "", "[T]"},
      {"a header not of ours", "", "[Other]"},
      {"a key line cut at its end", "b=2", ""},
  };
  const std::string shortRun(3, '\0');
  // One run ends inside the line's second piece, one exactly where it ends.
  const std::size_t longRuns[] = {40000, kSettingsLinePieceChars};
  for (const auto& line : lines) {
    const auto text = [&](const std::string& run) { return "[S]\n" + line.before + run + line.after + "\nk=1\n"; };
    const std::string expected = reading(text(shortRun));
    EXPECT_NE(expected.find("kind " + std::to_string(static_cast<int>(Kind::kNulBytes))), std::string::npos);
    for (const std::size_t run : longRuns) {
      SCOPED_TRACE(std::string(line.name) + ", " + std::to_string(run) + " NUL bytes");
      EXPECT_EQ(reading(text(std::string(run, '\0'))), expected);
    }
  }
}

// Given what the program reads (its vocabulary), a reading tells the key
// lines it does not know, takes a header after NUL bytes only where it names
// a section of ours, and tells a last line without a line end.
TEST(SettingsTextTest, WhatTheProgramDoesNotReadIsTold) {
  SettingsVocabulary words;
  words.add("S", "a");
  words.add("S", "b");
  words.add("T", "c");
  const std::string z(12, '\0');
  const std::string text = "early=1\n"         // 1: before the first section
                           "late=2\n"          // 2: told with line 1
                           "  [S]\n"           // 3: a header after blanks
                           " a\t=\t1 \n"       // 4: blanks round the key are no part of it
                           "x=1\n" +           // 5: a key S does not have
                           z + "[1]\n" +        // 6: no section of ours: not read, S goes on
                           "b=2\n" +           // 7: read into S
                           z + "[T]\n" +        // 8: a section of ours: read
                           "c=3\n"             // 9
                           "[Other]\n"         // 10: a section not of ours
                           "d=4\n"             // 11: told with line 10
                           "e=5\n"             // 12
                           "[T]\n" +           // 13
                           z + "[Tx\n" +        // 14: begins no section of ours: not read
                           "c=4\n" +           // 15: read into T: c given twice
                           z + "[S\n" +         // 16: a header of ours cut short: not read
                           "a=9\n"             // 17: read into T: a key T does not have
                           "[S]\n"             // 18
                           "b=2";              // 19: no line end: read and told
  SettingsMap map;
  SettingsTextFaults faults;
  parseSettingsText(text, map, &faults, &words);
  EXPECT_EQ(map.lookup("S", "a", "-"), "\t1 ");
  EXPECT_EQ(map.lookup("S", "b", "-"), "2");
  EXPECT_EQ(map.lookup("T", "c", "-"), "4");
  EXPECT_EQ(map.lookup("", "a", "-"), "-");
  EXPECT_EQ(map.sections.count("1"), 0u);
  EXPECT_EQ(map.sections.count("Tx"), 0u);

  using Kind = SettingsLineFault::Kind;
  const struct {
    Kind kind;
    std::size_t line;
    std::string section;
    std::string text;  // shown: the line, the header, or the NUL-damaged piece
  } expected[] = {
      {Kind::kForeignSection, 1, "", ""},      {Kind::kUnknownKey, 5, "S", "x=1"},
      {Kind::kNulBytes, 6, "S", "[1]"},        {Kind::kNulBytes, 8, "S", ""},
      {Kind::kForeignSection, 10, "Other", "[Other]"}, {Kind::kNulBytes, 14, "T", "[Tx"},
      {Kind::kKeyTwice, 15, "T", ""},          {Kind::kNulBytes, 16, "T", "[S"},
      {Kind::kUnknownKey, 17, "T", "a=9"},     {Kind::kNoLineEnd, 19, "S", "b=2"},
  };
  ASSERT_EQ(faults.listed.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const SettingsLineFault& f = faults.listed[i];
    EXPECT_EQ(f.kind, expected[i].kind);
    EXPECT_EQ(f.line, expected[i].line);
    EXPECT_EQ(f.section, expected[i].section);
    if (f.kind == Kind::kNulBytes) {
      EXPECT_EQ(f.notRead.empty() ? std::string() : f.notRead[0].text, expected[i].text);
    } else if (f.kind != Kind::kKeyTwice) {
      EXPECT_EQ(f.text, expected[i].text);
    }
  }
  // Key lines before the first section and of a section not of ours: told
  // once, with their count and the first.
  EXPECT_EQ(faults.listed[0].keyLines, 2u);
  EXPECT_EQ(faults.listed[0].firstKeyLine, "early=1");
  EXPECT_EQ(faults.listed[4].keyLines, 2u);
  EXPECT_EQ(faults.listed[4].firstKeyLine, "d=4");
  // After NUL bytes "[1]", "[Tx" and "[S" (cut) leave their section as it was.
  for (const int at : {2, 5, 7}) {
    ASSERT_EQ(faults.listed[at].notRead.size(), 1u) << at;
    EXPECT_FALSE(faults.listed[at].notRead[0].endsSection) << at;
  }
  EXPECT_EQ(faults.listed[3].readAfter, "[T]");
  // The last line: read, and where it stands in the order the writer keeps.
  EXPECT_TRUE(faults.listed[9].read);
  EXPECT_EQ(faults.listed[9].key, "b");
  EXPECT_EQ(faults.listed[9].cutSection, "S");
  EXPECT_EQ(faults.listed[9].cutKey, "b");

  // A last line of NUL bytes is told as damage only; a blank one, or a line
  // end of any kind after the last line, is nothing to tell.
  for (const char* end : {"\r\n", "\n", "\r", "\r\n  \t"}) {
    SettingsTextFaults none;
    SettingsMap ignored;
    parseSettingsText(std::string("[S]\r\na=1") + end, ignored, &none, &words);
    EXPECT_TRUE(none.empty()) << end;
  }
  SettingsTextFaults nulEnd;
  SettingsMap ignored;
  parseSettingsText("[S]\r\na=1\r\n" + z, ignored, &nulEnd, &words);
  ASSERT_EQ(nulEnd.listed.size(), 1u);
  EXPECT_EQ(nulEnd.listed[0].kind, Kind::kNulBytes);
  // A cut last line that is a header, or text without "=", is not read; the
  // cut lies at its section, or at its text as a key.
  const struct {
    const char* last;
    const char* section;
    const char* key;
  } cuts[] = {{"[Tx", "Tx", ""}, {" b", "S", "b"}};
  for (const auto& cut : cuts) {
    SettingsTextFaults told;
    parseSettingsText(std::string("[S]\r\na=1\r\n") + cut.last, ignored, &told, &words);
    ASSERT_EQ(told.listed.size(), 1u) << cut.last;
    EXPECT_FALSE(told.listed[0].read) << cut.last;
    EXPECT_EQ(told.listed[0].cutSection, cut.section);
    EXPECT_EQ(told.listed[0].cutKey, cut.key);
  }

  // Without a vocabulary a header after NUL bytes is read wherever it
  // stands, and no key is unknown.
  SettingsMap plain;
  SettingsTextFaults plainFaults;
  parseSettingsText(text, plain, &plainFaults);
  EXPECT_EQ(plain.lookup("1", "b", "-"), "2");
  EXPECT_TRUE(std::none_of(plainFaults.listed.begin(), plainFaults.listed.end(), [](const SettingsLineFault& f) {
    return f.kind == Kind::kUnknownKey || f.kind == Kind::kForeignSection;
  }));
}

// Text that is no section header and no key line (a value without "=",
// ":" for "=", stray words, a long line, before the first section or in one)
// is told with its line and section, once however many pieces the reader
// took it in; blank lines are nothing to tell. A long key line is read up to
// the reader's piece, and what follows is told, never read as a key line or
// a header of its own (a line of just the piece's length has nothing after
// it); the lines after it keep their numbers. A last line without a line
// end is told once, as the line the file may have been cut in.
TEST(SettingsTextTest, TextThatIsNoKeyLineIsTold) {
  const auto shown = [](char c) { return std::string(SettingsLineFault::kShownBytes, c) + "\xE2\x80\xA6"; };
  const std::string piece(kSettingsLinePieceChars - 2, 'v');  // after "k="
  const std::string text = "stray\n"                                        // 1
                           "[S]\n"                                          // 2
                           "\n"                                             // 3
                           " \t\n"                                          // 4
                           "a 1\n"                                          // 5
                           "a: 1\r\n"                                       // 6
                           "a=1\n"                                          // 7
                           "; a note\n" +                                   // 8
                           std::string(100000, 'y') + "\n" +               // 9
                           "b=" + std::string(40000, 'z') + "\n" +          // 10
                           "d=" + piece + "a=7\r\n" +                       // 11
                           "e=" + piece + "[Other]\n" +                     // 12
                           "f=" + piece + "\r\n" +                          // 13
                           "g=5\n"                                          // 14
                           "[T]\r"                                          // 15
                           "c 3";                                           // 16
  using Kind = SettingsLineFault::Kind;
  const struct {
    Kind kind;
    std::size_t line;
    std::string section;
    std::string text;
    bool afterPiece;
  } expected[] = {
      {Kind::kNoKeyLine, 1, "", "stray", false},     {Kind::kNoKeyLine, 5, "S", "a 1", false},
      {Kind::kNoKeyLine, 6, "S", "a: 1", false},     {Kind::kNoKeyLine, 8, "S", "; a note", false},
      {Kind::kNoKeyLine, 9, "S", shown('y'), false}, {Kind::kNoKeyLine, 10, "S", shown('z'), true},
      {Kind::kNoKeyLine, 11, "S", "a=7", true},      {Kind::kNoKeyLine, 12, "S", "[Other]", true},
      {Kind::kNoLineEnd, 16, "T", "c 3", false},
  };
  // Told alike with and without a vocabulary.
  SettingsVocabulary words;
  for (const char* key : {"a", "b", "d", "e", "f", "g"}) words.add("S", key);
  words.add("T", "c");
  const SettingsVocabulary* const vocabularies[] = {nullptr, &words};
  for (const SettingsVocabulary* vocabulary : vocabularies) {
    SCOPED_TRACE(vocabulary != nullptr ? "with a vocabulary" : "without one");
    SettingsMap map;
    SettingsTextFaults faults;
    parseSettingsText(text, map, &faults, vocabulary);
    EXPECT_EQ(map.lookup("S", "a", "-"), "1");
    EXPECT_EQ(map.lookup("S", "b", "-").size(), kSettingsLinePieceChars - 2);
    for (const char* key : {"d", "e", "f"}) EXPECT_EQ(map.lookup("S", key, "-"), piece) << key;
    EXPECT_EQ(map.lookup("S", "g", "-"), "5");
    EXPECT_EQ(map.sections.count(""), 0u);
    EXPECT_EQ(map.sections.count("Other"), 0u);
    ASSERT_EQ(faults.listed.size(), std::size(expected));
    EXPECT_EQ(faults.unlisted, 0u);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      SCOPED_TRACE(i);
      const SettingsLineFault& f = faults.listed[i];
      EXPECT_EQ(f.kind, expected[i].kind);
      EXPECT_EQ(f.line, expected[i].line);
      EXPECT_EQ(f.section, expected[i].section);
      EXPECT_EQ(f.text, expected[i].text);
      EXPECT_EQ(f.afterPiece, expected[i].afterPiece);
    }
  }

  // Past the list's bound such lines are counted; the last line without a
  // line end still once.
  std::string many = "[S]\n";
  for (std::size_t i = 0; i < SettingsTextFaults::kMaxListed + 50; ++i) many += "w\n";
  SettingsTextFaults counted;
  SettingsMap ignored;
  parseSettingsText(many + "end", ignored, &counted);
  EXPECT_EQ(counted.listed.size(), SettingsTextFaults::kMaxListed);
  EXPECT_EQ(counted.unlisted, 51u);
}

// A value reads back as the program wrote it: a text with blanks round it
// keeps them; blanks and tabs round a key or a number written by hand are no
// part of it, and are nothing to tell.
TEST_F(SettingsFileTest, ValuesReadAsWrittenAndNumbersAsWrittenByHand) {
  const std::string blanks = " \tStudio [1] \t";
  ASSERT_TRUE(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->setValue(blanks.c_str()));
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  const std::string saved = readBytes(file);
  EXPECT_NE(saved.find("\r\nOrbeck Kovalink GPS NMEA device name=" + blanks + "\r\n"), std::string::npos);
  build();
  registry->store().importSettingsFile(file.c_str());
  EXPECT_EQ(std::string(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->get()), blanks);
  EXPECT_EQ(serialised(), saved);

  writeBytes(file,
             "[Orbeck Kovalink Vorored]\r\n"
             "  Orbeck Kovalink Bitrate V2 =\t512 \r\n"
             "Orbeck Kovalink Reset packet interval = 2.5\t\r\n"
             "\tOrbeck Kovalink Port 3\t= 9100\r\n"
             "Orbeck Kovalink GPS NMEA device name = Studio\r\n"
             "  [Web interface]\r\n"
             " Port = 8181 \r\n");
  build();
  registry->store().importSettingsFile(file.c_str());
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_Bitrate_V1)->get(), 512);
  EXPECT_EQ(element<PFloat>(PARAM_KVLK_ResetInterval)->get(), 2.5f);
  EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0 + 3)->get(), 9100);
  EXPECT_EQ(element<PDec>(PARAM_WebserverPort)->get(), 8181);
  // A text after "=" is as written, its blank included.
  EXPECT_STREQ(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->get(), " Studio");
  EXPECT_EQ(boardText(*model.config, board_key::kSettingsRead), "");
  EXPECT_TRUE(logged("Settings file").empty());
  element<PDec>(PARAM_KVLK_Port_0 + 4)->setValue(9101);
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  EXPECT_TRUE(keptCopies(folder.path, "Kovalink_Encoder.ini").empty());
  EXPECT_EQ(valueIn(readBytes(file), "Orbeck Kovalink Vorored", "Orbeck Kovalink Port 3"), "9100");
}

TEST_F(SettingsFileTest, MissingFileIsReadFromBackup) {
  const std::string text = golden();
  std::string changed = text;
  changed.replace(changed.find("Port=8080"), 9, "Port=8181");
  writeBytes(file + ".bak", changed);
  registry->store().importSettingsFile(file.c_str());
  EXPECT_EQ(element<PDec>(PARAM_WebserverPort)->get(), 8181);

  SettingsMap map;
  EXPECT_FALSE(readIniFile("", map));
  EXPECT_FALSE(readIniFile(folder.file("nothing.ini").c_str(), map));
  EXPECT_TRUE(map.empty());
  // An empty file, or one without our keys, leaves every value as built.
  writeBytes(file, "[Elsewhere]\nx=1\n");
  const std::string before = serialised();
  registry->store().importSettingsFile(file.c_str());
  EXPECT_EQ(serialised(), before);
}

TEST_F(SettingsFileTest, LegacyFilesMigrateToStreamVersionThree) {
  const struct {
    const char* file;
    int version;
  } cases[] = {
      {"[Orbeck Kovalink Vorored]\nOrbeck Kovalink Enabled=1\n", 2},
      {"[Orbeck Kovalink Vorored]\nOrbeck Kovalink Enabled=yes\n", 2},
      {"[Orbeck Kovalink Vorored]\nOrbeck Kovalink Enabled=0\n", 3},
      {"[Orbeck Kovalink Vorored]\nOrbeck Kovalink Enabled=1\nOrbeck Kovalink  version=2\n", 1},
      // Migrated, then set from the empty text, which no option has: the
      // element takes its default.
      {"[Orbeck Kovalink Vorored]\nOrbeck Kovalink Enabled=1\nOrbeck Kovalink  version=\n", 3},
      {"[Other]\nOrbeck Kovalink Enabled=1\n", 3},
  };
  for (const auto& c : cases) {
    build();
    writeBytes(file, c.file);
    registry->store().importSettingsFile(file.c_str());
    EXPECT_EQ(element<PEnum>(PARAM_KVLK_Version)->get(), c.version) << c.file;
  }
}

TEST_F(SettingsFileTest, UnescapingFollowsTheFileVersion) {
  const char* body =
      "[Orbeck Kovalink Vorored]\n"
      "Orbeck Kovalink GPS NMEA device name=a\\\\b\\nc\n";
  const struct {
    const char* preset;
    const char* name;
  } cases[] = {
      {"", "a\\b\nc"},
      {"[Preset info]\nSoftware version=9.6\n", "a\\\\b\\nc"},
      {"[Preset info]\nSoftware version=9.7\n", "a\\b\nc"},
      {"[Preset info]\nSoftware version= 10.2 beta\n", "a\\b\nc"},
      {"[Preset info]\nSoftware version=release\n", "a\\b\nc"},
      {"[Preset info]\nSoftware version=nan\n", "a\\\\b\\nc"},
  };
  for (const auto& c : cases) {
    build();
    element<PString>(PARAM_KVLK_IP_0)->setValue("keep\\me");
    writeBytes(file, std::string(c.preset) + body);
    registry->store().importSettingsFile(file.c_str());
    EXPECT_STREQ(element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->get(), c.name) << c.preset;
    // A string whose key is missing keeps its text either way.
    EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0)->get(), "keep\\me") << c.preset;
  }
}

TEST_F(SettingsFileTest, ValuesFromTheFileAreRangeChecked) {
  writeBytes(file,
             "[Orbeck Kovalink Vorored]\n"
             "Orbeck Kovalink Reset packet interval=nan\n"
             "Orbeck Kovalink GPS NMEA USB timestamp reception delay=inf\n"
             "Orbeck Kovalink Redundancy packet delay=1000\n"
             "Orbeck Kovalink Redundancy packet overhead=-5\n"
             "Orbeck Kovalink Port 4=99999\n"
             "Number of active outputs=500\n"
             "Orbeck Kovalink Bitrate V2=333\n"
             "[Input sound card]\n"
             "Tilt correction - RC=-7.5\n");
  registry->store().importSettingsFile(file.c_str());
  EXPECT_EQ(element<PFloat>(PARAM_KVLK_ResetInterval)->get(), 0.5f);
  EXPECT_EQ(element<PFloat>(PARAM_KVLK_GpsStampingDelay)->get(), 0.05f);
  EXPECT_EQ(element<PInt>(PARAM_KVLK_RedundancyPacketDelay)->get(), 255);
  EXPECT_EQ(element<PInt>(PARAM_KVLK_RedundancyPacketOverhead)->get(), 0);
  EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0 + 4)->get(), 65535);
  EXPECT_EQ(element<PListManager>(PARAM_KVLK_OUTPUTCOUNT)->get(), 100);
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_Bitrate_V1)->get(), 320);  // no such rate: the default
  EXPECT_EQ(element<PFloat>(PARAM_inputtilt_rc)->get(), -5.0f);
  // Each is told: the board has the first ones and names how many more the
  // log lists, a line each.
  const std::string told[] = {
      "line 8 in [Orbeck Kovalink Vorored]: Orbeck Kovalink Bitrate V2=333 is not one of its choices: it takes its "
      "default, \"320\"",
      "line 2 in [Orbeck Kovalink Vorored]: Orbeck Kovalink Reset packet interval=nan is not a number: it keeps its "
      "default, \"0.5\"",
      "line 4 in [Orbeck Kovalink Vorored]: Orbeck Kovalink Redundancy packet delay=1000 is out of range (0 to 255): "
      "\"255\" is taken",
      "line 5 in [Orbeck Kovalink Vorored]: Orbeck Kovalink Redundancy packet overhead=-5 is out of range (0 to 255): "
      "\"0\" is taken",
      "line 3 in [Orbeck Kovalink Vorored]: Orbeck Kovalink GPS NMEA USB timestamp reception delay=inf is not a "
      "number: it keeps its default, \"0.050000001\"",
      "line 6 in [Orbeck Kovalink Vorored]: Orbeck Kovalink Port 4=99999 is out of range (0 to 65535): \"65535\" is "
      "taken",
      "line 7 in [Orbeck Kovalink Vorored]: Number of active outputs=500 is out of range (1 to 100): \"100\" is taken",
      "line 10 in [Input sound card]: Tilt correction - RC=-7.5 is out of range (-5 to 5): \"-5\" is taken",
  };
  const std::string board = boardText(*model.config, board_key::kSettingsRead);
  EXPECT_NE(board.find("Settings file: " + file + " was not read as written: " + told[0] +
                       "; and 7 more on the log. Kept as Kovalink_Encoder.ini.unreadable-<date>"),
            std::string::npos)
      << board;
  for (const std::string& text : told) EXPECT_EQ(logged("Settings file: " + file + " " + text).size(), 1u) << text;
  EXPECT_EQ(logged(" was not read as written in 8 places (each on a line above). " + file + " is kept as ").size(), 1u);
}

// A key given twice keeps the one value that can be taken: a later value
// that is not taken (longer than its field, no number where a number
// stands) leaves the earlier one, never the default, and a later value that
// can be taken is. What each finding says of the key agrees with the
// others; the file is kept before the first save, which writes the value
// that stands.
TEST_F(SettingsFileTest, AKeyGivenTwiceKeepsAValueThatCanBeTaken) {
  // An allow-list of 1,170 bytes; its field holds 1,024.
  std::string allowList;
  for (int i = 100; i < 178; ++i) allowList += "10.20." + std::to_string(i) + ".0/24\n";
  ASSERT_EQ(allowList.size(), 1170u);
  std::string allowListWritten = allowList;
  escapeSettingText(allowListWritten);
  // Host names of 65 and 70 characters; an address field holds 64.
  const std::string host65 = "encoder-" + std::string(45, 'a') + ".example.org";
  const std::string host70 = "encoder-" + std::string(50, 'a') + ".example.org";
  ASSERT_EQ(host65.size(), 65u);
  const std::string web = "[Web interface]";
  const std::string vorored = "[Orbeck Kovalink Vorored]";
  const std::string ip1 = "Orbeck Kovalink IP 1";
  const std::string port0 = "Orbeck Kovalink Port 0";
  const auto at = [](int line, const std::string& section) { return "line " + std::to_string(line) + " in " + section + ": "; };
  // The finding of a key's second line.
  const auto twice = [&](int line, const std::string& section, const std::string& key, int earlierLine,
                         const std::string& earlier, const std::string& later, const std::string& outcome) {
    return at(line, section) + key + " is given a second time (line " + std::to_string(earlierLine) + " gave \"" +
           shownSettingText(earlier) + "\"): the later value \"" + shownSettingText(later) + "\"" + outcome;
  };
  const auto tooLong = [&](int line, const std::string& section, const std::string& key, const std::string& value,
                           const std::string& instead) {
    return at(line, section) + key + "=" + shownSettingText(value) + " is longer than its field holds (" +
           std::to_string(value.size()) + " bytes, the field " + (key == "Whitelist" ? "1024" : "64") +
           "): not read; it " + instead;
  };
  const auto noNumber = [&](int line, const std::string& value, const std::string& instead) {
    return at(line, vorored) + port0 + "=" + value + " is not a whole number: it " + instead;
  };
  const std::string taken = " is taken";
  const auto stands = [](int line) { return " is not taken: the value of line " + std::to_string(line) + " stands"; };
  const auto keeps = [](int line, const std::string& value) {
    return "keeps line " + std::to_string(line) + "'s value, \"" + value + "\"";
  };
  const auto lines = [](const std::string& key, std::initializer_list<std::string> values) {
    std::string text;
    for (const std::string& v : values) text += key + "=" + v + "\r\n";
    return text;
  };
  struct Case {
    std::string name;
    std::string key;    // of the golden line the case replaces
    std::string lines;  // in its place
    std::string allowList;
    std::string ip1;
    int port0;
    std::vector<std::string> told;  // in order
  };
  const std::vector<Case> cases = {
      {"an allow-list, then one longer than its field",
       "Whitelist",
       lines("Whitelist", {"127.0.2.0/24", allowListWritten}),
       "127.0.2.0/24",
       "",
       8854,
       {twice(431, web, "Whitelist", 430, "127.0.2.0/24", allowListWritten, stands(430)),
        tooLong(431, web, "Whitelist", allowList, keeps(430, "127.0.2.0/24"))}},
      {"an address, then one of 65 characters",
       ip1,
       lines(ip1, {"10.2.2.2", host65}),
       "",
       "10.2.2.2",
       8854,
       {twice(119, vorored, ip1, 118, "10.2.2.2", host65, stands(118)),
        tooLong(119, vorored, ip1, host65, keeps(118, "10.2.2.2"))}},
      {"an address, then one of 70 characters",
       ip1,
       lines(ip1, {"10.2.2.2", host70}),
       "",
       "10.2.2.2",
       8854,
       {twice(119, vorored, ip1, 118, "10.2.2.2", host70, stands(118)),
        tooLong(119, vorored, ip1, host70, keeps(118, "10.2.2.2"))}},
      {"an address, then another",
       ip1,
       lines(ip1, {"10.2.2.2", "10.3.3.3"}),
       "",
       "10.3.3.3",
       8854,
       {twice(119, vorored, ip1, 118, "10.2.2.2", "10.3.3.3", taken)}},
      {"an address longer than its field, then one that is not",
       ip1,
       lines(ip1, {host70, "10.3.3.3"}),
       "",
       "10.3.3.3",
       8854,
       {twice(119, vorored, ip1, 118, host70, "10.3.3.3", taken)}},
      {"two addresses longer than their field",
       ip1,
       lines(ip1, {host70, host65}),
       "",
       "",
       8854,
       {twice(119, vorored, ip1, 118, host70, host65, " is not taken, nor any other the file gives it"),
        tooLong(119, vorored, ip1, host65, "keeps its default, \"\""),
        tooLong(118, vorored, ip1, host70, "keeps its default, \"\"")}},
      {"a port, then abc",
       port0,
       lines(port0, {"40123", "abc"}),
       "",
       "",
       40123,
       {twice(318, vorored, port0, 317, "40123", "abc", stands(317)), noNumber(318, "abc", keeps(317, "40123"))}},
      {"a port, then nan",
       port0,
       lines(port0, {"40123", "nan"}),
       "",
       "",
       40123,
       {twice(318, vorored, port0, 317, "40123", "nan", stands(317)), noNumber(318, "nan", keeps(317, "40123"))}},
      {"a port, then abc, then nothing",
       port0,
       lines(port0, {"40123", "abc", ""}),
       "",
       "",
       40123,
       {twice(318, vorored, port0, 317, "40123", "abc", stands(317)),
        twice(319, vorored, port0, 318, "abc", "", stands(317)), noNumber(319, "", keeps(317, "40123")),
        noNumber(318, "abc", keeps(317, "40123"))}},
      {"a port, then another",
       port0,
       lines(port0, {"40123", "40124"}),
       "",
       "",
       40124,
       {twice(318, vorored, port0, 317, "40123", "40124", taken)}},
      // A value out of range after one written right leaves it.
      {"a port, then one out of range",
       port0,
       lines(port0, {"40123", "99999"}),
       "",
       "",
       40123,
       {twice(318, vorored, port0, 317, "40123", "99999", stands(317)),
        at(318, vorored) + port0 + "=99999 is out of range (0 to 65535): it " + keeps(317, "40123")}},
      {"a port out of range, then one in range",
       port0,
       lines(port0, {"99999", "40123"}),
       "",
       "",
       40123,
       {twice(318, vorored, port0, 317, "99999", "40123", taken)}},
      {"a port out of range, then another",
       port0,
       lines(port0, {"99999", "-5"}),
       "",
       "",
       0,
       {twice(318, vorored, port0, 317, "99999", "-5", taken + " as \"0\""),
        at(318, vorored) + port0 + "=-5 is out of range (0 to 65535): \"0\" is taken"}},
      {"abc for a port",
       port0,
       lines(port0, {"abc"}),
       "",
       "",
       8854,
       {noNumber(317, "abc", "keeps its default, \"8854\"")}},
      {"nothing for a port",
       port0,
       lines(port0, {""}),
       "",
       "",
       8854,
       {noNumber(317, "", "keeps its default, \"8854\"")}},
      {"blanks for a port",
       port0,
       lines(port0, {" \t "}),
       "",
       "",
       8854,
       {noNumber(317, "", "keeps its default, \"8854\"")}},
      // A number is read exactly as written: words after it make it none.
      {"a port with words after it",
       port0,
       lines(port0, {"12abc"}),
       "",
       "",
       8854,
       {noNumber(317, "12abc", "keeps its default, \"8854\"")}},
      {"a port, then one with words after it",
       port0,
       lines(port0, {"40123", "12abc"}),
       "",
       "",
       40123,
       {twice(318, vorored, port0, 317, "40123", "12abc", stands(317)), noNumber(318, "12abc", keeps(317, "40123"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    std::string bytes = golden();
    const std::string line = c.key + "=" + (c.key == port0 ? "8854" : "") + "\r\n";
    const std::size_t from = bytes.find("\n" + line);
    ASSERT_NE(from, std::string::npos);
    bytes.replace(from + 1, line.size(), c.lines);
    writeBytes(file, bytes);
    registry->store().importSettingsFile(file.c_str());
    EXPECT_STREQ(element<PString>(PARAM_WebServer_Whitelist)->get(), c.allowList.c_str());
    EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0 + 1)->get(), c.ip1.c_str());
    EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0)->get(), c.port0);
    const std::string board = boardText(*model.config, board_key::kSettingsRead);
    if (c.told.empty()) {
      EXPECT_EQ(board, "");
      EXPECT_TRUE(logged("Settings file").empty());
    } else {
      EXPECT_NE(board.find("Settings file: " + file + " was not read as written: " + c.told[0]), std::string::npos)
          << board;
      for (const std::string& text : c.told) EXPECT_EQ(logged("Settings file: " + file + " " + text).size(), 1u) << text;
      const std::size_t n = c.told.size();
      EXPECT_EQ(logged("Settings file: " + file + " was not read as written in " +
                       (n == 1 ? "1 place (on the line above). " : std::to_string(n) + " places (each on a line above). "))
                    .size(),
                1u);
    }
    // An unrelated change, saved: the file is kept as it was, and the new
    // one holds what was taken.
    element<PFloat>(PARAM_KVLK_GpsStampingDelay)->setValue(0.125f);
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    const std::string saved = readBytes(file);
    EXPECT_EQ(valueIn(saved, "Web interface", "Whitelist"), c.allowList);
    EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", ip1), c.ip1);
    EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", port0), std::to_string(c.port0));
    const std::vector<std::string> kept = keptCopies(folder.path, "Kovalink_Encoder.ini");
    if (c.told.empty()) {
      EXPECT_TRUE(kept.empty());
    } else {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(readBytes(kept[0]) == bytes) << kept[0];
    }
  }
}

// A secret given twice is told without its texts, taken or not: the log and
// the board, which the browser shows, never hold a key.
TEST_F(SettingsFileTest, ASecretGivenTwiceIsToldWithoutItsTexts) {
  const std::string first = "00112233445566778899aabbccddeeff";
  const std::string second = "ffeeddccbbaa99887766554433221100";
  const std::size_t field = static_cast<std::size_t>(element<PString>(PARAM_KVLK_Key)->maxLength);
  const std::string tooLong(field + 1, 'a');
  const std::string at = "line 423 in [Orbeck Kovalink Vorored]: Stream hash key";
  const struct {
    std::string later;
    std::string held;
    std::vector<std::string> told;
  } cases[] = {
      {second, second, {at + " is given a second time (line 422 gave *): the later value * is taken"}},
      {tooLong, first,
       {at + " is given a second time (line 422 gave *): the later value * is not taken: the value of line 422 stands",
        at + "=* is longer than its field holds (" + std::to_string(field + 1) + " bytes, the field " +
            std::to_string(field) + "): not read; it keeps line 422's value"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.later);
    startAfresh();
    std::string bytes = golden();
    const std::string line = "\nStream hash key=\r\n";
    const std::size_t from = bytes.find(line);
    ASSERT_NE(from, std::string::npos);
    bytes.replace(from + 1, line.size() - 1, "Stream hash key=" + first + "\r\nStream hash key=" + c.later + "\r\n");
    writeBytes(file, bytes);
    registry->store().importSettingsFile(file.c_str());
    EXPECT_STREQ(element<PString>(PARAM_KVLK_Key)->get(), c.held.c_str());
    for (const std::string& text : c.told) EXPECT_EQ(logged("Settings file: " + file + " " + text).size(), 1u) << text;
    const std::string board = boardText(*model.config, board_key::kSettingsRead);
    EXPECT_NE(board.find(c.told[0]), std::string::npos) << board;
    for (const std::string& secret : {first, second, tooLong.substr(0, 8)}) {
      EXPECT_TRUE(logged(secret).empty()) << secret;
      EXPECT_EQ(board.find(secret), std::string::npos) << secret;
    }
  }
}

// A later value that cannot be taken as written (out of range, an
// allow-list that admits nobody it names, not a number as written) leaves
// an earlier one written right, whatever the element: a web port given twice
// never moves the web interface to a port nobody wrote, and the operator the
// earlier allow-list admits stays admitted. Alone, a value out of range is
// held and told, an allow-list's unreadable entries are told with the line,
// and what the words say the element holds, it holds, on the log, the board
// and in the file the first save writes; the file is kept before that save.
// A network interface this machine has not now is kept as written and said
// once on the log only.
TEST_F(SettingsFileTest, ALaterValueThatCannotBeTakenAsWrittenLeavesTheEarlierAndTheWordsAgree) {
  const auto at = [](int line, const std::string& section) {
    return "line " + std::to_string(line) + " in [" + section + "]: ";
  };
  const std::string web = "Web interface";
  const std::string vorored = "Orbeck Kovalink Vorored";
  // The finding of a key's second line.
  const auto twice = [&](int line, const std::string& section, const std::string& key, const std::string& earlier,
                         const std::string& later, const std::string& outcome) {
    return at(line, section) + key + " is given a second time (line " + std::to_string(line - 1) + " gave \"" +
           earlier + "\"): the later value \"" + later + "\"" + outcome;
  };
  const auto stands = [](int line) { return " is not taken: the value of line " + std::to_string(line) + " stands"; };
  const auto keeps = [](int line, const std::string& value) {
    return "it keeps line " + std::to_string(line) + "'s value, \"" + value + "\"";
  };
  const std::string outputs = "Number of active outputs";
  const std::string port0 = "Orbeck Kovalink Port 0";
  const std::string overhead = "Orbeck Kovalink Redundancy packet overhead";
  const std::string enabled1 = "Orbeck Kovalink Enabled 1";
  const std::string interface1 = "Orbeck Kovalink Interface 1";
  const std::string longName(300, 'e');
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>>
        given;  // the golden key line, the values in its place
    int id;
    std::string holds;              // the element's value text, in the file the first save writes
    std::vector<std::string> told;  // in order, on the log (the first on the board)
    std::string said = "";          // on the log only
  };
  const std::vector<Case> cases = {
      {"a web port, then one out of range",
       {{"Port", {"21429", "87261"}}},
       PARAM_WebserverPort,
       "21429",
       {twice(430, web, "Port", "21429", "87261", stands(429)),
        at(430, web) + "Port=87261 is out of range (0 to 65535): " + keeps(429, "21429")}},
      {"a web port out of range alone",
       {{"Port", {"87261"}}},
       PARAM_WebserverPort,
       "65535",
       {at(429, web) + "Port=87261 is out of range (0 to 65535): \"65535\" is taken"}},
      {"a web port with words after it",
       {{"Port", {"24017abc"}}},
       PARAM_WebserverPort,
       "8080",
       {at(429, web) + "Port=24017abc is not a whole number: it keeps its default, \"8080\""}},
      {"a destination port, then 99999",
       {{port0, {"21903", "99999"}}},
       PARAM_KVLK_Port_0,
       "21903",
       {twice(318, vorored, port0, "21903", "99999", stands(317)),
        at(318, vorored) + port0 + "=99999 is out of range (0 to 65535): " + keeps(317, "21903")}},
      {"a destination port, then -5",
       {{port0, {"21903", "-5"}}},
       PARAM_KVLK_Port_0,
       "21903",
       {twice(318, vorored, port0, "21903", "-5", stands(317)),
        at(318, vorored) + port0 + "=-5 is out of range (0 to 65535): " + keeps(317, "21903")}},
      {"a destination port with a letter O for a zero",
       {{port0, {"4000O"}}},
       PARAM_KVLK_Port_0,
       "8854",
       {at(317, vorored) + port0 + "=4000O is not a whole number: it keeps its default, \"8854\""}},
      {"two outputs, then 5000",
       {{outputs, {"2", "5000"}}},
       PARAM_KVLK_OUTPUTCOUNT,
       "2",
       {twice(9, vorored, outputs, "2", "5000", stands(8)),
        at(9, vorored) + outputs + "=5000 is out of range (1 to 100): " + keeps(8, "2")}},
      {"two outputs, then -3",
       {{outputs, {"2", "-3"}}},
       PARAM_KVLK_OUTPUTCOUNT,
       "2",
       {twice(9, vorored, outputs, "2", "-3", stands(8)),
        at(9, vorored) + outputs + "=-3 is out of range (1 to 100): " + keeps(8, "2")}},
      // Held to 1, then the two rows on make the count 2: the words say so.
      {"-3 outputs alone, two rows on",
       {{outputs, {"-3"}}, {"Orbeck Kovalink Enabled 0", {"1"}}, {enabled1, {"1"}}},
       PARAM_KVLK_OUTPUTCOUNT,
       "2",
       {at(8, vorored) + outputs +
        "=-3 is out of range (1 to 100): \"1\" is taken; with the rest of the file read it holds \"2\""}},
      {"an overhead of 6, then 100000",
       {{overhead, {"6", "100000"}}},
       PARAM_KVLK_RedundancyPacketOverhead,
       "6",
       {twice(420, vorored, overhead, "6", "100000", stands(419)),
        at(420, vorored) + overhead + "=100000 is out of range (0 to 255): " + keeps(419, "6")}},
      {"an overhead of 6.5",
       {{overhead, {"6.5"}}},
       PARAM_KVLK_RedundancyPacketOverhead,
       "4",
       {at(419, vorored) + overhead + "=6.5 is not a whole number: it keeps its default, \"4\""}},
      {"a reset interval of 1,5",
       {{"Orbeck Kovalink Reset packet interval", {"1,5"}}},
       PARAM_KVLK_ResetInterval,
       "0.5",
       {at(420, vorored) + "Orbeck Kovalink Reset packet interval=1,5 is not a number: it keeps its default, \"0.5\""}},
      {"a switch at 7",
       {{enabled1, {"7"}}},
       PARAM_KVLK_Enabled_0 + 1,
       "1",
       {at(14, vorored) + enabled1 + "=7 is out of range (0 to 1): \"1\" is taken"}},
      {"a switch off, then 7",
       {{enabled1, {"0", "7"}}},
       PARAM_KVLK_Enabled_0 + 1,
       "0",
       {twice(15, vorored, enabled1, "0", "7", stands(14)),
        at(15, vorored) + enabled1 + "=7 is out of range (0 to 1): " + keeps(14, "0")}},
      {"an allow-list, then one of no address",
       {{"Whitelist", {"127.0.2.0/24", "not an address"}}},
       PARAM_WebServer_Whitelist,
       "127.0.2.0/24",
       {twice(431, web, "Whitelist", "127.0.2.0/24", "not an address", stands(430)),
        at(431, web) + "Whitelist=not an address holds no entry that can be read (\"not\", \"an\", \"address\"): " +
            keeps(430, "127.0.2.0/24")}},
      {"an allow-list, then a stray byte",
       {{"Whitelist", {"127.0.2.0/24", "\xFF"}}},
       PARAM_WebServer_Whitelist,
       "127.0.2.0/24",
       {twice(431, web, "Whitelist", "127.0.2.0/24", "\xC3\xBF", stands(430)),
        at(431, web) +
            "Whitelist=\xC3\xBF holds no entry that can be read (\"\xC3\xBF\"): " + keeps(430, "127.0.2.0/24")}},
      {"an allow-list with entries that cannot be read",
       {{"Whitelist", {"127.0.2.0/24 nonsense,300.1.1.1"}}},
       PARAM_WebServer_Whitelist,
       "127.0.2.0/24 nonsense,300.1.1.1",
       {at(430, web) + "Whitelist=127.0.2.0/24 nonsense,300.1.1.1 holds entries that cannot be read, \"nonsense\", "
                       "\"300.1.1.1\": they admit nobody"}},
      {"an allow-list of no address alone",
       {{"Whitelist", {"not an address"}}},
       PARAM_WebServer_Whitelist,
       "not an address",
       {at(430, web) + "Whitelist=not an address holds no entry that can be read (\"not\", \"an\", \"address\"): it is "
                       "taken, and admits 127.0.0.1 alone"}},
      {"an interface longer than its field",
       {{interface1, {longName}}},
       PARAM_KVLK_Interface_0 + 1,
       "Automatic",
       {at(218, vorored) + interface1 + "=" + shownSettingText(longName) +
        " is longer than its field holds (300 bytes, the field 127): not read; it keeps its default, \"Automatic\""}},
      {"an interface this machine has not",
       {{interface1, {"eth99-none"}}},
       PARAM_KVLK_Interface_0 + 1,
       "eth99-none",
       {},
       at(218, vorored) + interface1 +
           "=eth99-none names no network interface of this machine now: kept as written, "
           "for when it is there again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    std::string bytes = golden();
    for (const auto& [key, values] : c.given) {
      const std::string from = "\n" + key + "=";
      const std::size_t start = bytes.find(from);
      ASSERT_NE(start, std::string::npos) << key;
      const std::size_t end = bytes.find("\r\n", start + 1) + 2;
      std::string lines;
      for (const std::string& v : values) lines += key + "=" + v + "\r\n";
      bytes.replace(start + 1, end - start - 1, lines);
    }
    writeBytes(file, bytes);
    registry->store().importSettingsFile(file.c_str());
    Param* e = registry->getById(c.id);
    ASSERT_NE(e, nullptr);
    // The page read into the settings the program runs with, as it goes on
    // after reading the file (its settings given back, for the next case).
    const EncoderSettingsBlock block = model.block;
    const int webPort = model.webPort;
    const std::string allowList = model.webAllowList;
    registry->walks().commitSettings();
    model.block = block;
    model.webPort = webPort;
    std::snprintf(model.webAllowList, sizeof model.webAllowList, "%s", allowList.c_str());
    EXPECT_EQ(std::string(e->valueText(0)), c.holds);
    const std::string board = boardText(*model.config, board_key::kSettingsRead);
    if (c.told.empty()) {
      EXPECT_EQ(board, "");
    } else {
      EXPECT_NE(board.find("Settings file: " + file + " was not read as written: " + c.told[0]), std::string::npos)
          << board;
    }
    for (const std::string& text : c.told) EXPECT_EQ(logged("Settings file: " + file + " " + text).size(), 1u) << text;
    EXPECT_EQ(logged(" was not read as written in ").size(), c.told.empty() ? 0u : 1u);
    EXPECT_EQ(logged(" was not read as written in " + std::to_string(c.told.size()) + " place").size(),
              c.told.empty() ? 0u : 1u);
    if (!c.said.empty()) {
      EXPECT_EQ(logged("Settings file: " + file + " " + c.said).size(), 1u) << c.said;
      EXPECT_EQ(board.find(c.said), std::string::npos);
    }
    // Saved: the file as read is kept (when anything was told), the new one
    // holds the value the words said.
    element<PFloat>(PARAM_KVLK_GpsStampingDelay)->setValue(0.125f);
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    const std::string saved = readBytes(file);
    std::string written = c.holds;
    escapeSettingText(written);
    EXPECT_EQ(valueIn(saved, e->sectionText(), e->nameText(0)), written);
    EXPECT_EQ(keptCopies(folder.path, "Kovalink_Encoder.ini").size(), c.told.empty() ? 0u : 1u);
  }
}

// Every number of the file (whole numbers, fractions, switches) given
// a value and then a text with no number in it keeps the value: the text is
// told with its line and not taken, never read as 0.
TEST_F(SettingsFileTest, EveryNumberGivenTwiceKeepsItsValueOverAText) {
  const std::string base = golden();
  std::string reference = base;  // each number at a value other than its default
  std::string twice = base;      // each then given "abc"
  std::vector<std::string> keys;
  std::map<std::string, int> kinds;  // how many numbers of each kind
  for (const auto& held : registry->elements()) {
    Param* e = held.get();
    if (e == nullptr || !e->isSavable() || !e->isLoadable(true)) continue;
    std::string value;
    const auto other = [](double v, double low, double high) { return v == low ? high : low; };
    char number[64];
    if (auto* i = dynamic_cast<PInt*>(e)) {
      ++kinds["whole"];
      std::snprintf(number, sizeof number, "%lld",
                    static_cast<long long>(other(static_cast<double>(i->defaultValue), static_cast<double>(i->minimum),
                                                 static_cast<double>(i->maximum))));
    } else if (auto* f = dynamic_cast<PFloat*>(e)) {
      ++kinds["fraction"];
      std::snprintf(number, sizeof number, "%.9g", other(f->defaultValue, f->minimum, f->maximum));
    } else if (auto* b = dynamic_cast<PBool*>(e)) {
      ++kinds["switch"];
      std::snprintf(number, sizeof number, "%d", b->defaultValue ? 0 : 1);
    } else {
      continue;
    }
    const auto give = [&](std::string& text, const std::string& lines) { giveLines(text, *e, lines); };
    const std::string given = std::string(e->nameText(0)) + "=" + number + "\r\n";
    give(reference, given);
    give(twice, given + e->nameText(0) + "=abc\r\n");
    // What each is told, by its kind: a fraction is a number, not a whole one.
    keys.push_back(e->nameText(0) +
                   std::string(dynamic_cast<PFloat*>(e) ? "=abc is not a number" : "=abc is not a whole number"));
  }
  // Whole numbers, fractions and switches alike.
  for (const char* kind : {"whole", "fraction", "switch"}) EXPECT_GT(kinds[kind], 0) << kind;
  ASSERT_NE(std::find(keys.begin(), keys.end(), "Orbeck Kovalink Enabled 0=abc is not a whole number"), keys.end());
  ASSERT_NE(std::find(keys.begin(), keys.end(), "Tilt correction - RC=abc is not a number"), keys.end());

  expectTheEarlierValueStands(base, reference, twice, keys, ": it keeps line ");
}

// Every choice of the file that keeps no unknown choice (a bit rate, a mode)
// given a choice it does not offer tells it with its line: alone it takes
// its default, as before, after a choice it offers it keeps that choice. Such
// a text was read as the default without a word.
TEST_F(SettingsFileTest, EveryChoiceGivenOneItDoesNotOfferKeepsAChoiceItOffers) {
  const std::string base = golden();
  std::string reference = base;  // each choice at an entry other than its default
  std::string alone = base;      // each given a choice not offered
  std::string twice = base;      // each given its entry, then a choice not offered
  std::vector<std::string> keys;
  for (const auto& held : registry->elements()) {
    auto* e = dynamic_cast<PEnum*>(held.get());
    if (e == nullptr || !e->isSavable() || !e->isLoadable(true) || e->keepUnknown || e->entryCount < 2) continue;
    const std::string now = e->valueText(0);
    std::string other;
    for (int i = 0; i < e->entryCount && other.empty(); ++i)
      if (e->entries[i].key != now && !e->entries[i].key.empty()) other = e->entries[i].key;
    if (other.empty()) continue;
    const auto give = [&](std::string& text, const std::string& lines) { giveLines(text, *e, lines); };
    const std::string name = e->nameText(0);
    give(reference, name + "=" + other + "\r\n");
    give(alone, name + "=no such choice\r\n");
    give(twice, name + "=" + other + "\r\n" + name + "=no such choice\r\n");
    keys.push_back(name);
  }
  ASSERT_NE(std::find(keys.begin(), keys.end(), "Orbeck Kovalink Bitrate"), keys.end());

  expectTheEarlierValueStands(base, reference, twice, keys, "=no such choice is not one of its choices: it keeps line ");
  std::vector<std::string> told;
  EXPECT_EQ(applyWholeFile(alone, told), base);
  ASSERT_EQ(told.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_NE(told[i].find(": " + keys[i] + "=no such choice is not one of its choices: it takes its default, "),
              std::string::npos)
        << told[i];
  }
}

// The kinds of element the settings file holds; each reads its values by one
// rule, whatever its key.
enum class ValueKind { kWhole, kNumber, kSwitch, kChoice, kListEntry, kText, kAddress, kAllowList };

const char* kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kWhole:
      return "whole number";
    case ValueKind::kNumber:
      return "number";
    case ValueKind::kSwitch:
      return "switch";
    case ValueKind::kChoice:
      return "choice";
    case ValueKind::kListEntry:
      return "list entry";
    case ValueKind::kText:
      return "text";
    case ValueKind::kAddress:
      return "address";
    case ValueKind::kAllowList:
      return "allow-list";
  }
  return "?";
}

// The kind of an element the file holds; false for one of no kind the
// sweep knows (a kind added since, which must join the table).
bool kindOf(Param& e, ValueKind* kind) {
  if (dynamic_cast<PInt*>(&e) != nullptr) {
    *kind = ValueKind::kWhole;
  } else if (dynamic_cast<PFloat*>(&e) != nullptr) {
    *kind = ValueKind::kNumber;
  } else if (dynamic_cast<PBool*>(&e) != nullptr) {
    *kind = ValueKind::kSwitch;
  } else if (auto* choice = dynamic_cast<PEnum*>(&e)) {
    *kind = choice->keepUnknown ? ValueKind::kListEntry : ValueKind::kChoice;
  } else if (auto* text = dynamic_cast<PString*>(&e)) {
    const bool address = e.id >= PARAM_KVLK_IP_0 && e.id < PARAM_KVLK_IP_0 + ParamRegistry::kDestinationRows;
    *kind = text->allowList ? ValueKind::kAllowList : address ? ValueKind::kAddress : ValueKind::kText;
  } else {
    return false;
  }
  return true;
}

// One element the file holds, as the sweep writes it.
struct Held {
  int id;
  ValueKind kind;
  std::string section;
  std::string key;
  std::string written;  // a value other than its default, as the program writes it
  bool hidden;          // a secret: its texts are never told
};

// What a damaged value must give.
enum class Damaged {
  kRefused,     // told and not taken
  kTakenAlone,  // alone: taken, held to its range or reach (an allow-list that admits nobody as it is), and
                // told; after one written right: told, not taken
};

// A damage that fits a kind: its name, the text it gives an element written
// as `written`, the words that tell it, and what it gives.
struct Damage {
  std::string name;
  std::string text;
  std::string why;
  Damaged gives;
};

std::vector<Damage> damagesOf(const Held& h, Param& e) {
  const std::string& w = h.written;
  const std::string longText(1200, 'a');
  switch (h.kind) {
    case ValueKind::kWhole: {
      const auto& whole = dynamic_cast<PInt&>(e);
      const std::string why = " is not a whole number";
      return {{"trailing text", w + "abc", why, Damaged::kRefused},
              {"a letter O for a zero", w + "O", why, Damaged::kRefused},
              {"a fraction", w + ".5", why, Damaged::kRefused},
              {"a decimal comma", w + ",5", why, Damaged::kRefused},
              {"a second number", w + " 7", why, Damaged::kRefused},
              {"empty", "", why, Damaged::kRefused},
              {"out of range", std::to_string(whole.maximum + 1), " is out of range", Damaged::kTakenAlone}};
    }
    case ValueKind::kNumber: {
      const auto& number = dynamic_cast<PFloat&>(e);
      char above[64];
      std::snprintf(above, sizeof above, "%.9g", static_cast<double>(number.maximum) + 1.0);
      const std::string why = " is not a number";
      std::vector<Damage> damages = {{"trailing text", w + "abc", why, Damaged::kRefused},
                                     {"a decimal comma", w + ",5", why, Damaged::kRefused},
                                     {"a second number", w + " 2", why, Damaged::kRefused},
                                     {"empty", "", why, Damaged::kRefused},
                                     {"out of range", above, " is out of range", Damaged::kTakenAlone}};
      if (dynamic_cast<PTilt*>(&e) != nullptr)
        damages.push_back({"nearer 0 than it reaches", "0.001", " is nearer 0 than it takes", Damaged::kTakenAlone});
      return damages;
    }
    case ValueKind::kSwitch: {
      const std::string why = " is not a whole number";
      return {{"trailing text", w + "abc", why, Damaged::kRefused},
              {"a fraction", w + ".5", why, Damaged::kRefused},
              {"a decimal comma", w + ",5", why, Damaged::kRefused},
              {"a second number", w + " 1", why, Damaged::kRefused},
              {"empty", "", why, Damaged::kRefused},
              {"out of range", "7", " is out of range", Damaged::kTakenAlone}};
    }
    case ValueKind::kChoice: {
      const std::string why = " is not one of its choices";
      std::vector<Damage> damages = {{"not a choice", "no such choice", why, Damaged::kRefused},
                                     {"trailing text", w + "abc", why, Damaged::kRefused},
                                     {"too long", longText, why, Damaged::kRefused}};
      if (!dynamic_cast<PEnum&>(e).readsAsEmptyTextValue("")) damages.push_back({"empty", "", why, Damaged::kRefused});
      return damages;
    }
    case ValueKind::kListEntry:
      return {{"too long", longText, " is longer than its field holds", Damaged::kRefused}};
    case ValueKind::kText:
    case ValueKind::kAddress:
      return {{"too long", std::string(static_cast<std::size_t>(dynamic_cast<PString&>(e).maxLength) + 1, 'a'),
               " is longer than its field holds", Damaged::kRefused}};
    case ValueKind::kAllowList:
      return {{"too long", std::string(static_cast<std::size_t>(dynamic_cast<PString&>(e).maxLength) + 1, '1'),
               " is longer than its field holds", Damaged::kRefused},
              {"no entry readable", "not an address", " holds no entry that can be read", Damaged::kTakenAlone},
              {"a stray byte", "\xFF", " holds no entry that can be read", Damaged::kTakenAlone}};
  }
  return {};
}

// A value other than the element's default, as a file gives it.
std::string otherValue(const Held& h, Param& e) {
  const auto other = [](double v, double low, double high) { return v == low ? high : low; };
  char number[64];
  switch (h.kind) {
    case ValueKind::kWhole: {
      const auto& i = dynamic_cast<PInt&>(e);
      std::snprintf(number, sizeof number, "%lld",
                    static_cast<long long>(other(static_cast<double>(i.defaultValue), static_cast<double>(i.minimum),
                                                 static_cast<double>(i.maximum))));
      return number;
    }
    case ValueKind::kNumber: {
      const auto& f = dynamic_cast<PFloat&>(e);
      std::snprintf(number, sizeof number, "%.9g", other(f.defaultValue, f.minimum, f.maximum));
      return number;
    }
    case ValueKind::kSwitch:
      return dynamic_cast<PBool&>(e).defaultValue ? "0" : "1";
    case ValueKind::kChoice:
    case ValueKind::kListEntry: {
      const auto& c = dynamic_cast<PEnum&>(e);
      const std::string now = e.valueText(0);
      for (int i = 0; i < c.entryCount; ++i)
        if (c.entries[i].key != now && !c.entries[i].key.empty()) return c.entries[i].key;
      return now;
    }
    case ValueKind::kText:
      return "Studio 1";
    case ValueKind::kAddress:
      return "192.0.2.17";
    case ValueKind::kAllowList:
      return "127.0.2.0/24";
  }
  return "";
}

// Every element the settings file holds, taken from the page itself, read
// by the rule of its kind: written with a value as the program writes it, it
// is read as written and nothing is told (blanks and tabs round a number
// too); given each damage that fits its kind (trailing text, a fraction or a
// decimal comma where a whole number stands, a second number, out of range,
// too long, not a choice, empty, an allow-list none of whose entries can be
// read), after the value written right that value stands and the damaged one
// is told with its line; alone it is told with its line and not taken (a
// value out of range, or nearer 0 than the tilt's reach, is held and told; an
// allow-list that admits nobody it names is taken, as the program may have
// saved it, and told). One file per damage holds it for every element it
// fits.
TEST_F(SettingsFileTest, EveryElementReadsItsValueAsWrittenOrTellsItWithItsLine) {
  const std::string base = golden();
  // What the program writes of each element given another value.
  std::vector<Held> held;
  std::map<ValueKind, int> kinds;
  build();
  for (const auto& owned : registry->elements()) {
    Param* e = owned.get();
    if (e == nullptr || !e->isSavable() || !e->isLoadable(true)) continue;
    Held h{e->id, ValueKind::kText, e->sectionText(), e->nameText(0), "", false};
    if (!kindOf(*e, &h.kind)) {
      ADD_FAILURE() << h.key << " (type " << e->typeCode << ") is of no kind the sweep knows";
      continue;
    }
    const auto* field = dynamic_cast<PTextBase*>(e);
    h.hidden = field != nullptr && field->isHidden();
    ASSERT_TRUE(e->setFromText(0, otherValue(h, *e).c_str()) || h.kind == ValueKind::kListEntry) << h.key;
    h.written = e->valueText(0);
    if (e->typeCode == ParamType::String) escapeSettingText(h.written);
    ++kinds[h.kind];
    held.push_back(std::move(h));
  }
  // Every kind, and every element of the golden file.
  for (const ValueKind kind : {ValueKind::kWhole, ValueKind::kNumber, ValueKind::kSwitch, ValueKind::kChoice,
                               ValueKind::kListEntry, ValueKind::kText, ValueKind::kAddress, ValueKind::kAllowList})
    EXPECT_GT(kinds[kind], 0) << kindName(kind);
  SettingsMap goldenMap;
  parseSettingsText(base, goldenMap);
  std::size_t goldenKeys = 0;
  for (const auto& [section, keys] : goldenMap.sections) goldenKeys += keys.size();
  EXPECT_EQ(held.size(), goldenKeys);

  const auto line = [](const Held& h, const std::string& value) { return h.key + "=" + value + "\r\n"; };
  const auto give = [&](std::string& text, const Held& h, const std::string& lines) {
    giveLines(text, *registry->getById(h.id), lines);
  };

  // Written right, with blanks and tabs round it where it is no text: read
  // as written, nothing told.
  for (const bool blanks : {false, true}) {
    SCOPED_TRACE(blanks ? "blanks and tabs round it" : "as written");
    build();
    std::string text = base;
    for (const Held& h : held) {
      const bool text_ = h.kind == ValueKind::kText || h.kind == ValueKind::kAddress || h.kind == ValueKind::kAllowList;
      give(text, h, line(h, blanks && !text_ ? " \t" + h.written + "\t " : h.written));
    }
    std::vector<std::string> told;
    const std::string saved = applyWholeFile(text, told);
    EXPECT_TRUE(told.empty()) << told[0];
    for (const Held& h : held) EXPECT_EQ(valueIn(saved, h.section, h.key), h.written) << h.key;
  }

  // The damages, each in a file of its own: after the value written right,
  // and alone.
  std::map<std::string, int> met;  // elements each damage was given to
  std::set<std::string> names;
  build();
  for (const Held& h : held)
    for (const Damage& d : damagesOf(h, *registry->getById(h.id))) names.insert(d.name);
  for (const std::string& name : names) {
    for (const bool after : {true, false}) {
      SCOPED_TRACE(name + (after ? ", after the value written right" : ", alone"));
      build();
      std::string text = base;
      std::vector<std::pair<const Held*, Damage>> given;
      for (const Held& h : held) {
        for (const Damage& d : damagesOf(h, *registry->getById(h.id))) {
          if (d.name != name) continue;
          give(text, h, (after ? line(h, h.written) : "") + line(h, d.text));
          given.emplace_back(&h, d);
        }
      }
      if (after) met[name] = static_cast<int>(given.size());
      // What a value taken alone gives, as the program writes it.
      std::map<int, std::string> heldTo;
      for (const auto& [h, d] : given) {
        if (d.gives != Damaged::kTakenAlone) continue;
        Param* e = registry->getById(h->id);
        e->setFromText(0, d.text.c_str());
        heldTo[h->id] = e->valueText(0);
      }
      SettingsMap map;
      parseSettingsText(text, map);
      std::vector<std::string> told;
      const std::string saved = applyWholeFile(text, told);
      EXPECT_EQ(told.size(), given.size());
      for (const auto& [h, d] : given) {
        SCOPED_TRACE(h->key + "=" + shownSettingText(d.text));
        const std::size_t at = map.lineOf(h->section, h->key);
        const std::string head = "line " + std::to_string(at) + " in [" + h->section + "]: " + h->key + "=";
        const auto finding =
            std::find_if(told.begin(), told.end(), [&](const std::string& t) { return t.rfind(head, 0) == 0; });
        ASSERT_NE(finding, told.end()) << head;
        EXPECT_NE(finding->find(d.why), std::string::npos) << *finding;
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [&](const std::string& t) { return t.rfind(head, 0) == 0; }),
                  1);
        const std::string value = valueIn(saved, h->section, h->key);
        if (after) {
          const std::size_t right = map.earlierOf(h->section, h->key)->front().line;
          EXPECT_NE(finding->find(" it keeps line " + std::to_string(right) + "'s value"), std::string::npos)
              << *finding;
          EXPECT_EQ(value, h->written);
        } else if (d.gives == Damaged::kTakenAlone) {
          EXPECT_NE(finding->find(h->kind == ValueKind::kAllowList ? ": it is taken"
                                                                   : ": \"" + heldTo[h->id] + "\" is taken"),
                    std::string::npos)
              << *finding;
          EXPECT_EQ(value, heldTo[h->id]);
        } else {
          EXPECT_EQ(finding->find(" is taken"), std::string::npos) << *finding;
          EXPECT_EQ(value, valueIn(base, h->section, h->key));
        }
        if (h->hidden) {
          EXPECT_NE(finding->find(h->key + "=*"), std::string::npos) << *finding;
        }
      }
    }
  }
  // Every element met a damage of its kind; each kind's damages, its own.
  for (const Held& h : held) {
    bool damaged = false;
    for (const Damage& d : damagesOf(h, *registry->getById(h.id))) damaged = damaged || met[d.name] > 0;
    EXPECT_TRUE(damaged) << h.key;
  }
  for (const auto& [name, count] : met) std::printf("%-26s given to %3d elements\n", name.c_str(), count);
}

TEST_F(SettingsFileTest, SaveEdgeCases) {
  // A null name writes nothing.
  EXPECT_FALSE(registry->store().saveSettings(nullptr));

  // A save while F is missing creates it and removes a stale backup.
  writeBytes(file + ".bak", "stale");
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  EXPECT_EQ(readBytes(file), golden());
  EXPECT_FALSE(exists(file + ".bak"));

  // A registry without savable elements writes an empty file.
  ParamOwner emptyOwner;
  ParamRegistry empty(&emptyOwner);
  ASSERT_TRUE(empty.store().saveSettings(file.c_str()));
  EXPECT_EQ(readBytes(file), "");
  EXPECT_FALSE(exists(file + ".bak"));

  // A file left with wider permissions is replaced by a 0600 one.
  writeBytes(file + ".NEW", "left over");
  ::chmod((file + ".NEW").c_str(), 0644);
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, SaveNeverWritesWithoutTheSettingsLock) {
  registry->guard().setWaitMs(20);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    registry->settingsMutex().lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    registry->settingsMutex().unlock();
  });
  while (!held) std::this_thread::yield();
  EXPECT_FALSE(registry->store().saveSettings(file.c_str()));
  release = true;
  holder.join();
  EXPECT_FALSE(exists(file));
  EXPECT_NE(boardText(*model.config, board_key::kSettingsSave), "");
  EXPECT_TRUE(registry->store().saveSettings(file.c_str()));
}

// The real file system, with one operation made to fail (or, in crash mode,
// that operation and every later one, as if the process had stopped there);
// with noLinks, as a file system without hard links.
class FaultyFileSystem : public SettingsFileSystem {
 public:
  FaultyFileSystem(int failAt, bool crash) : failAt_(failAt), crash_(crash) {}
  int openForWrite(const std::string& path) override { return fails() ? -EIO : real().openForWrite(path); }
  int writeAll(int fd, const char* data, std::size_t size) override {
    // A failing write leaves half of the text behind.
    if (fails()) return real().writeAll(fd, data, size / 2) == 0 ? ENOSPC : EIO;
    return real().writeAll(fd, data, size);
  }
  int sync(int fd) override { return fails() ? EIO : real().sync(fd); }
  int close(int fd) override {
    if (fails()) {
      real().close(fd);
      return EIO;
    }
    return real().close(fd);
  }
  bool exists(const std::string& path) override { return real().exists(path); }
  int rename(const std::string& from, const std::string& to) override {
    return fails() ? EIO : real().rename(from, to);
  }
  int link(const std::string& from, const std::string& to) override {
    if (fails()) return EIO;
    if (noLinks) return real().exists(to) ? EEXIST : EPERM;
    return real().link(from, to);
  }
  int copyToNew(const std::string& from, const std::string& to) override {
    return fails() ? EIO : real().copyToNew(from, to);
  }
  int remove(const std::string& path) override { return fails() ? EIO : real().remove(path); }
  int syncFolder(const std::string& folder) override { return fails() ? EIO : real().syncFolder(folder); }
  int readAll(const std::string& path, std::string& out) override { return real().readAll(path, out); }

  int operations = 0;
  bool noLinks = false;

 private:
  static SettingsFileSystem& real() { return PosixSettingsFileSystem::instance(); }
  bool fails() {
    const int n = operations++;
    return crash_ ? n >= failAt_ : n == failAt_;
  }
  int failAt_;
  bool crash_;
};

TEST_F(SettingsFileTest, InterruptedSaveLeavesOldOrNewSettings) {
  auto* port = element<PDec>(PARAM_WebserverPort);
  // Operations of a save over an existing file: open, write, sync, close,
  // remove .bak, two renames, folder sync, remove .bak.
  constexpr int kSaveOperations = 9;
  FaultyFileSystem counting(1000, false);
  port->setValue(1000);
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  registry->store().setFileSystem(&counting);
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  EXPECT_EQ(counting.operations, kSaveOperations);

  for (bool crash : {false, true}) {
    for (int step = 0; step < kSaveOperations; ++step) {
      registry->store().setFileSystem(nullptr);
      std::filesystem::remove(file + ".NEW");
      std::filesystem::remove(file + ".bak");
      port->setValue(1000);
      ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
      port->setValue(2000);
      FaultyFileSystem faulty(step, crash);
      registry->store().setFileSystem(&faulty);
      const bool saved = registry->store().saveSettings(file.c_str());
      registry->store().setFileSystem(nullptr);

      SettingsMap map;
      ASSERT_TRUE(readIniFile(file.c_str(), map)) << "crash " << crash << " step " << step;
      const std::string value = map.lookup("Web interface", "Port", "<none>");
      EXPECT_TRUE(value == "1000" || value == "2000") << "crash " << crash << " step " << step << ": " << value;
      EXPECT_EQ(map.sections.size(), 3u) << "crash " << crash << " step " << step;
      if (saved) {
        EXPECT_EQ(value, "2000");
      } else {
        EXPECT_NE(boardText(*model.config, board_key::kSettingsSave), "");
      }
      // The new text is never reported saved unless it is in place.
      if (value == "1000") {
        EXPECT_FALSE(saved) << "crash " << crash << " step " << step;
      }

      // The next save puts everything right.
      ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
      EXPECT_EQ(valueIn(readBytes(file), "Web interface", "Port"), "2000");
      EXPECT_FALSE(exists(file + ".NEW"));
      EXPECT_FALSE(exists(file + ".bak"));
    }
  }
}

// A save that fails is told once however often it is tried again (the
// stop's final save after its early one, the automatic save's next try); a
// save that succeeds ends it, so the next failure is told again, and a
// failure of another kind is told as it comes.
TEST_F(SettingsFileTest, ASaveThatFailsIsToldOnceUntilASaveSucceeds) {
  auto* port = element<PDec>(PARAM_WebserverPort);
  const std::string cannotCreate = "The settings file was not saved: cannot create " + file + ".NEW";
  const struct {
    const char* what;
    int failAt;      // the operation that fails (every later one too); -1: none
    bool saved;
    int createTold;  // the failure to create the new file, told so far
    int toldInAll;   // every failure to save, told so far
  } steps[] = {
      {"the first failure", 0, false, 1, 1},
      {"the same failure again (the stop's final save)", 0, false, 1, 1},
      {"and again", 0, false, 1, 1},
      {"a failure of another kind", 1, false, 1, 2},
      {"the first failure once more", 0, false, 2, 3},
      {"a save that succeeds", -1, true, 2, 3},
      {"the first failure after it", 0, false, 3, 4},
  };
  int value = 1000;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    port->setValue(++value);
    FaultyFileSystem faulty(step.failAt, true);
    registry->store().setFileSystem(step.failAt >= 0 ? &faulty : nullptr);
    EXPECT_EQ(registry->store().saveSettings(file.c_str()), step.saved);
    registry->store().setFileSystem(nullptr);
    EXPECT_EQ(logged(cannotCreate).size(), static_cast<std::size_t>(step.createTold));
    EXPECT_EQ(logged("The settings file was not saved: ").size(), static_cast<std::size_t>(step.toldInAll));
  }
  EXPECT_EQ(valueIn(readBytes(file), "Web interface", "Port"), "1006");
}

TEST_F(SettingsFileTest, TwoThreadsSavingNeverMixTheirFiles) {
  constexpr int kRounds = 25;
  // Each round sets every destination host to one letter under the settings
  // mutex, then saves; a saved file must hold one letter throughout.
  const auto writer = [&](char letter) {
    for (int round = 0; round < kRounds; ++round) {
      {
        std::lock_guard<platform::RecursiveTimedMutex> lock(registry->settingsMutex());
        const std::string host(64, letter);
        for (int n = 0; n < 100; ++n) element<PString>(PARAM_KVLK_IP_0 + n)->setValue(host.c_str());
      }
      EXPECT_TRUE(registry->store().saveSettings(file.c_str()));
    }
  };
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  std::thread reader([&] {
    while (!done) {
      SettingsMap map;
      if (!readIniFile(file.c_str(), map)) continue;
      const auto& section = map.sections["Orbeck Kovalink Vorored"];
      std::set<char> letters;
      int hosts = 0;
      for (int n = 0; n < 100; ++n) {
        const auto it = section.find("Orbeck Kovalink IP " + std::to_string(n));
        if (it == section.end()) continue;
        ++hosts;
        for (char c : it->second) letters.insert(c);
      }
      if (hosts == 0) continue;  // the defaults before the first save
      EXPECT_EQ(hosts, 100);
      EXPECT_EQ(letters.size(), 1u);
      ++checked;
    }
  });
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_GT(checked.load(), 0);
  SettingsMap map;
  ASSERT_TRUE(readIniFile(file.c_str(), map));
  const std::string last = map.lookup("Orbeck Kovalink Vorored", "Orbeck Kovalink IP 99", "");
  EXPECT_TRUE(last == std::string(64, 'a') || last == std::string(64, 'b'));
  EXPECT_EQ(readBytes(file).size(), serialised().size());
  EXPECT_FALSE(exists(file + ".NEW"));
}

// Reads of F fail with this error; everything else is the real file system.
class RefusingReadFileSystem : public SettingsFileSystem {
 public:
  RefusingReadFileSystem(std::string refused, int error) : refused_(std::move(refused)), error_(error) {}
  int openForWrite(const std::string& path) override { return real().openForWrite(path); }
  int writeAll(int fd, const char* data, std::size_t size) override { return real().writeAll(fd, data, size); }
  int sync(int fd) override { return real().sync(fd); }
  int close(int fd) override { return real().close(fd); }
  bool exists(const std::string& path) override { return real().exists(path); }
  int rename(const std::string& from, const std::string& to) override { return real().rename(from, to); }
  int link(const std::string& from, const std::string& to) override { return real().link(from, to); }
  int copyToNew(const std::string& from, const std::string& to) override { return real().copyToNew(from, to); }
  int remove(const std::string& path) override { return real().remove(path); }
  int syncFolder(const std::string& folder) override { return failFolderSync ? EIO : real().syncFolder(folder); }
  int readAll(const std::string& path, std::string& out) override {
    return path == refused_ ? error_ : real().readAll(path, out);
  }
  bool failFolderSync = false;

 private:
  static SettingsFileSystem& real() { return PosixSettingsFileSystem::instance(); }
  std::string refused_;
  int error_;
};


// Each damaged file is reported (naming it and what was wrong), what could be
// read is applied, and the first save keeps the file beside the new one.
TEST_F(SettingsFileTest, DamagedFilesAreReportedAppliedWhereReadableAndKept) {
  std::string changed = golden();
  changed.replace(changed.find("Port=8080"), 9, "Port=8181");
  changed.replace(changed.find("Reset packet interval=0.5"), 25, "Reset packet interval=2.5");
  const std::size_t portLineEnd = changed.find("Port=8181") + 9;
  std::string garbage;
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>(rng() % 256);
  std::string keys = changed;
  while (keys.size() <= 2 * kSettingsFileMaxBytes) keys += "Key " + std::to_string(keys.size()) + "=value\r\n";

  struct Case {
    const char* name;
    std::string bytes;
    int readError;  // 0: the real file is read
    bool withBackup;
    std::string problem;  // "" when the file is sound
    int port;
    float interval;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"sound", changed, 0, false, "", 8181, 2.5f},
      {"byte-order mark", bom + changed, 0, false, "", 8181, 2.5f},
      // The last line is taken like any other, with or without its line end;
      // without one it may have been cut, so it is told.
      {"no line end after the last value", changed.substr(0, portLineEnd), 0, false,
       "the file ends in \"Port=8181\" without a line end", 8181, 2.5f},
      {"binary garbage", garbage, 0, false, "holds no known section", 8080, 0.5f},
      {"no section headers", "Port=8181\r\nOrbeck Kovalink Reset packet interval=2.5\r\n", 0, false,
       "holds no known section", 8080, 0.5f},
      {"empty", "", 0, false, "holds no known section", 8080, 0.5f},
      {"3 MiB on one line", std::string(3 * kSettingsFileMaxBytes, 'x'), 0, false,
       "is larger than 1 MiB (3145728 bytes): only its first 1 MiB was read", 8080, 0.5f},
      {"2 MiB of keys", keys, 0, false, "is larger than 1 MiB (" + std::to_string(keys.size()) + " bytes)", 8181, 2.5f},
      {"unreadable", changed, EACCES, false, "cannot be opened: Permission denied (13)", 8080, 0.5f},
      {"unreadable with a backup", changed, EACCES, true,
       "cannot be opened: Permission denied (13); " + file + ".bak was read instead", 8181, 2.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder.path);
    std::filesystem::create_directories(folder.path);
    build();
    writeBytes(file, c.bytes);
    if (c.withBackup) writeBytes(file + ".bak", changed);
    RefusingReadFileSystem fs(c.readError ? file : std::string(), c.readError);
    registry->store().setFileSystem(&fs);
    registry->store().importSettingsFile(file.c_str());
    EXPECT_EQ(element<PDec>(PARAM_WebserverPort)->get(), c.port);
    EXPECT_EQ(element<PFloat>(PARAM_KVLK_ResetInterval)->get(), c.interval);
    const std::string board = boardText(*model.config, board_key::kSettingsRead);
    if (c.problem.empty()) {
      EXPECT_EQ(board, "");
    } else {
      EXPECT_NE(board.find(c.problem), std::string::npos) << board;
      EXPECT_NE(board.find(file), std::string::npos) << board;
    }

    // A change, saved: the damaged file is kept beside the new one.
    element<PDec>(PARAM_WebserverPort)->setValue(9090);
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    EXPECT_EQ(valueIn(readBytes(file), "Web interface", "Port"), "9090");
    const std::vector<std::string> kept = keptCopies(folder.path, "Kovalink_Encoder.ini");
    if (c.problem.empty()) {
      EXPECT_TRUE(kept.empty());
    } else {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(readBytes(kept[0]) == c.bytes) << kept[0];
    }
    // Kept once: the next save replaces the new file as usual.
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    EXPECT_EQ(keptCopies(folder.path, "Kovalink_Encoder.ini").size(), kept.size());
    registry->store().setFileSystem(nullptr);
  }
}

// Files damaged in part, as a crash leaves them (NUL bytes before a section,
// before the first section, at the end, inside a value, a key or a section
// header, before what is left of a value that looks like a header), cut
// inside their last line (a full disk, a copy that stopped), written by hand
// (blanks round keys and numbers, blank lines, a key or a section the
// program does not know, text that is no key line in each section), a key
// given twice and a port out of range: each is read as far as
// it can be, what was not taken as written is told on the log and the board
// (the file, the line or section, what was wrong), and the first save keeps
// the file as it was before it writes over it.
TEST_F(SettingsFileTest, FilesDamagedInPartAreReadToldAndKept) {
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Two destinations: 1 on at 127.0.0.1:40123, 2 on at 127.0.0.2:40124;
  // the web interface on 8181.
  std::string base = golden();
  base = replaced(base, "Number of active outputs=1\r\n", "Number of active outputs=2\r\n");
  base = replaced(base, "Orbeck Kovalink Enabled 0=0\r\n", "Orbeck Kovalink Enabled 0=1\r\n");
  base = replaced(base, "Orbeck Kovalink IP 0=\r\n", "Orbeck Kovalink IP 0=127.0.0.1\r\n");
  base = replaced(base, "Orbeck Kovalink Port 0=8854\r\n", "Orbeck Kovalink Port 0=40123\r\n");
  base = replaced(base, "Orbeck Kovalink Enabled 1=0\r\n", "Orbeck Kovalink Enabled 1=1\r\n");
  base = replaced(base, "Orbeck Kovalink IP 1=\r\n", "Orbeck Kovalink IP 1=127.0.0.2\r\n");
  base = replaced(base, "Orbeck Kovalink Port 1=8854\r\n", "Orbeck Kovalink Port 1=40124\r\n");
  base = replaced(base, "\r\nPort=8080\r\n", "\r\nPort=8181\r\n");
  const auto nuls = [](std::size_t n) { return std::string(n, '\0'); };
  const auto before = [&](const std::string& line, std::size_t n) { return replaced(base, line, nuls(n) + line); };
  // The file as a copy that stopped after the first bytes of a line leaves it.
  const auto cutAfter = [&](const std::string& lineStart) {
    const std::size_t at = base.find(lineStart);
    EXPECT_NE(at, std::string::npos) << lineStart;
    return base.substr(0, at + lineStart.size());
  };
  // What the program saves after destination 1's port: a cut there leaves
  // those settings as they were.
  const std::string afterPort0 =
      "; 112 settings after it are missing and keep their values (the first, Orbeck Kovalink Port 1, keeps its "
      "default, \"8854\")";
  // A key line of exactly the characters the reader takes of a line.
  std::string longFirstPiece = "Orbeck Kovalink GPS NMEA device name=";
  longFirstPiece.resize(kSettingsLinePieceChars, 'n');
  // A host name of 70 characters; an address field holds 64.
  const std::string longHost = "encoder-" + std::string(50, 'a') + ".example.org";
  // The value of longFirstPiece, for a device name field of 256 bytes.
  const std::string pieceTooLong =
      "line 116 in [Orbeck Kovalink Vorored]: Orbeck Kovalink GPS NMEA device name=" +
      shownSettingText(std::string(kSettingsLinePieceChars, 'n')) +
      " is longer than its field holds (32730 bytes, the field 256): not read; it keeps its default, \"\"";

  struct Case {
    std::string name;
    std::string bytes;
    int port0;    // destination 1's port read
    int webPort;  // the web port read
    std::string told;
    // Destination 2 and the count of destinations read.
    std::string ip1 = "127.0.0.2";
    int port1 = 40124;
    std::string more = "";  // a second finding, on the log after the first
  };
  std::vector<Case> cases = {
      {"undamaged", base, 40123, 8181, ""},
      {"512 NUL bytes before a section", before("[Orbeck Kovalink Vorored]", 512), 40123, 8181,
       "line 6: 512 NUL bytes (damage) skipped before [Orbeck Kovalink Vorored]"},
      {"NUL bytes before the first section", nuls(4096) + base, 40123, 8181,
       "line 1: 4096 NUL bytes (damage) skipped before [Input sound card]"},
      {"4 KB of NUL bytes before [Web interface]", before("[Web interface]", 4096), 40123, 8181,
       "line 427: 4096 NUL bytes (damage) skipped before [Web interface]"},
      // Longer than the reader's piece of a line: told as one.
      {"70000 NUL bytes before a section", before("[Web interface]", 70000), 40123, 8181,
       "line 427: 70000 NUL bytes (damage) skipped before [Web interface]"},
      {"NUL bytes at the end", base + nuls(4096), 40123, 8181, "line 431: 4096 NUL bytes (damage) skipped"},
      {"a NUL byte inside a value",
       replaced(base, "Port 0=40123", "Port 0=40" + nuls(1) + "123"), 8854, 8181,
       "line 317 in [Orbeck Kovalink Vorored]: 1 NUL byte (damage) in \"Orbeck Kovalink Port 0=40\" \"123\": not read; "
       "Orbeck Kovalink Port 0 keeps its default, \"8854\""},
      {"NUL bytes inside a key", replaced(base, "Port 0=40123", "Po" + nuls(3) + "rt 0=40123"), 8854, 8181,
       "line 317 in [Orbeck Kovalink Vorored]: 3 NUL bytes (damage) in \"Orbeck Kovalink Po\" \"rt 0=40123\": not read"},
      {"NUL bytes inside a section header", replaced(base, "[Web interface]", "[Web int" + nuls(16) + "erface]"), 40123,
       8080,
       "line 427: 16 NUL bytes (damage) in \"[Web int\" \"erface]\": not read, nor the "
       "lines after it up to the next section"},
      {"a key given twice", base + "Port=9191\r\n", 40123, 9191,
       "line 431 in [Web interface]: Port is given a second time (line 429 gave \"8181\"): the later value \"9191\" is "
       "taken"},
      {"a port out of range", replaced(base, "\r\nPort=8181\r\n", "\r\nPort=87261\r\n"), 40123, 65535,
       "line 429 in [Web interface]: Port=87261 is out of range (0 to 65535): \"65535\" is taken"},
      // The program ends its file with CR LF: without one the last line may
      // have been cut. It is read as it stands, and told with what the file
      // lacks after it.
      {"cut inside its last line", cutAfter("Orbeck Kovalink Port 0=401"), 401, 8080,
       "line 317 in [Orbeck Kovalink Vorored]: the file ends in \"Orbeck Kovalink Port 0=401\" without a line end, so "
       "it may have been cut there: the line is read" + afterPort0,
       "127.0.0.2", 8854},
      // Cut in the key of destination 2's address: the file still counts two
      // destinations, and so does the list; the second's address and port,
      // not in the file, keep their defaults, and the report names them.
      {"the second destination's lines cut off", cutAfter("Orbeck Kovalink IP 0=127.0.0.1\r\nOrbeck Kovalink IP"),
       8854, 8080,
       "line 118 in [Orbeck Kovalink Vorored]: the file ends in \"Orbeck Kovalink IP\" without a line end, so it may "
       "have been cut there: the line is not read; 312 settings after it are missing and keep their values (the "
       "first, Orbeck Kovalink IP 1, keeps its default, \"\")",
       "", 8854},
      // As INI files are written by hand: blanks and tabs round a key and a
      // number are no part of them. Nothing to tell, nothing to keep.
      {"blanks and tabs round keys and numbers",
       replaced(replaced(base, "Orbeck Kovalink Port 0=40123\r\n", " \tOrbeck Kovalink Port 0 = 40123\t \r\n"),
                "\r\nPort=8181\r\n", "\r\n  Port\t=\t8181 \r\n"),
       40123, 8181, ""},
      {"a key the program does not know",
       replaced(base, "Orbeck Kovalink Port 0=40123\r\n", "Orbeck Kovalink Prot 0=40123\r\n"), 8854, 8181,
       "line 317 in [Orbeck Kovalink Vorored]: \"Orbeck Kovalink Prot 0=40123\" names no setting of this program: "
       "not read"},
      {"a section the program does not read", base + "[Other program]\r\nName=x\r\nSize=2\r\n", 40123, 8181,
       "line 431: [Other program] is no section of this program: its 2 key lines are not read (the first: "
       "\"Name=x\")"},
      // What is left of a value such as "Studio [1]" after NUL bytes took its
      // start is no section: the destinations after it are read.
      {"12 NUL bytes then [1] inside a section",
       replaced(base, "Orbeck Kovalink GPS NMEA device name=\r\n", nuls(12) + "[1]\r\n"), 40123, 8181,
       "line 116 in [Orbeck Kovalink Vorored]: 12 NUL bytes (damage) in \"[1]\": not read"},
      // Blank lines hold nothing: nothing to tell, nothing to keep.
      {"blank lines", replaced(base, "[Orbeck Kovalink Vorored]\r\n", "[Orbeck Kovalink Vorored]\r\n\r\n \t\r\n\t\r\n"),
       40123, 8181, ""},
      {"stray words before the first section", "stray words\r\n" + base, 40123, 8181,
       "line 1: \"stray words\" has no \"=\": not read"},
      // A key line longer than the reader takes: its first piece is read,
      // and what follows is told, never read as a line of its own: not as
      // the key line of destination 2's port (which the file has nowhere
      // else), nor as a header (the destinations after it are read in their
      // section). A line of just the reader's piece is read whole. The
      // value the piece gives is longer than its field holds: told, not taken.
      {"a key line of 40000 characters",
       replaced(base, "Orbeck Kovalink GPS NMEA device name=\r\n",
                "Orbeck Kovalink GPS NMEA device name=" + std::string(40000, 'n') + "\r\n"),
       40123, 8181,
       "line 116 in [Orbeck Kovalink Vorored]: past the first 32767 characters of the line, \"" +
           std::string(SettingsLineFault::kShownBytes, 'n') + "\xE2\x80\xA6\" is not read",
       "127.0.0.2", 40124, pieceTooLong},
      {"a key line past the first piece of a long line",
       replaced(replaced(base, "Orbeck Kovalink Port 1=40124\r\n", ""), "Orbeck Kovalink GPS NMEA device name=\r\n",
                longFirstPiece + "Orbeck Kovalink Port 1=21901\r\n"),
       40123, 8181,
       "line 116 in [Orbeck Kovalink Vorored]: past the first 32767 characters of the line, \"Orbeck Kovalink Port "
       "1=21901\" is not read",
       "127.0.0.2", 8854, pieceTooLong},
      {"a header past the first piece of a long line",
       replaced(base, "Orbeck Kovalink GPS NMEA device name=\r\n", longFirstPiece + "[Other]\r\n"), 40123, 8181,
       "line 116 in [Orbeck Kovalink Vorored]: past the first 32767 characters of the line, \"[Other]\" is not read",
       "127.0.0.2", 40124, pieceTooLong},
      {"a key line of just the reader's piece",
       replaced(base, "Orbeck Kovalink GPS NMEA device name=\r\n", longFirstPiece + "\r\n"), 40123, 8181,
       pieceTooLong},
      // A value longer than its field holds is not taken cut: a host name
      // cut is another host. Destination 2's address keeps its default.
      {"an address longer than its field",
       replaced(base, "Orbeck Kovalink IP 1=127.0.0.2\r\n", "Orbeck Kovalink IP 1=" + longHost + "\r\n"), 40123, 8181,
       "line 118 in [Orbeck Kovalink Vorored]: Orbeck Kovalink IP 1=" + shownSettingText(longHost) +
           " is longer than its field holds (70 bytes, the field 64): not read; it keeps its default, \"\"",
       "", 40124},
      {"an address as long as its field",
       replaced(base, "Orbeck Kovalink IP 1=127.0.0.2\r\n", "Orbeck Kovalink IP 1=" + longHost.substr(6) + "\r\n"),
       40123, 8181, "", longHost.substr(6), 40124},
  };
  // Text that is no key line, as written by hand, in each section: a value
  // given without "=" or with ":" for it, stray words, a line of 1,000,000
  // characters. The lines after it are read in their section.
  const struct {
    const char* text;
    std::string shown;
  } noKeyLines[] = {{"Orbeck Kovalink Port 1 21901", "Orbeck Kovalink Port 1 21901"},
                    {"Orbeck Kovalink Port 1: 21901", "Orbeck Kovalink Port 1: 21901"},
                    {"set by hand, ask before changing", "set by hand, ask before changing"},
                    {nullptr, std::string(SettingsLineFault::kShownBytes, 'x') + "\xE2\x80\xA6"}};
  const std::string longLine(1000000, 'x');
  const struct {
    const char* header;
    const char* name;
    int line;  // the line after the header
  } sections[] = {{"[Input sound card]", "Input sound card", 2},
                  {"[Orbeck Kovalink Vorored]", "Orbeck Kovalink Vorored", 7},
                  {"[Web interface]", "Web interface", 428}};
  for (const auto& line : noKeyLines) {
    const std::string text = line.text != nullptr ? line.text : longLine;
    for (const auto& section : sections) {
      cases.push_back({"no key line in [" + std::string(section.name) + "]: " + line.shown,
                       replaced(base, std::string(section.header) + "\r\n", std::string(section.header) + "\r\n" + text + "\r\n"),
                       40123, 8181,
                       "line " + std::to_string(section.line) + " in [" + section.name + "]: \"" + line.shown +
                           "\" has no \"=\": not read"});
    }
    // In place of destination 2's port line: the port keeps its default.
    if (line.text != nullptr) {
      cases.push_back({"in place of a key line: " + line.shown,
                       replaced(base, "Orbeck Kovalink Port 1=40124\r\n", text + "\r\n"), 40123, 8181,
                       "line 318 in [Orbeck Kovalink Vorored]: \"" + line.shown + "\" has no \"=\": not read",
                       "127.0.0.2", 8854});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    writeBytes(file, c.bytes);
    registry->store().importSettingsFile(file.c_str());
    EXPECT_TRUE(element<PBool>(PARAM_KVLK_Enabled_0)->get());
    EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0)->get(), "127.0.0.1");
    EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0)->get(), c.port0);
    EXPECT_EQ(element<PDec>(PARAM_WebserverPort)->get(), c.webPort);
    EXPECT_TRUE(element<PBool>(PARAM_KVLK_Enabled_0 + 1)->get());
    EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0 + 1)->get(), c.ip1.c_str());
    EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0 + 1)->get(), c.port1);
    EXPECT_EQ(element<PListManager>(PARAM_KVLK_OUTPUTCOUNT)->get(), 2);
    const std::string board = boardText(*model.config, board_key::kSettingsRead);
    if (c.told.empty()) {
      EXPECT_EQ(board, "");
      EXPECT_TRUE(logged("Settings file").empty());
    } else {
      const std::string more = c.more.empty() ? "" : "; and 1 more on the log";
      EXPECT_NE(board.find("Settings file: " + file + " was not read as written: " + c.told + more +
                           ". Kept as Kovalink_Encoder.ini.unreadable-<date> before it is saved over"),
                std::string::npos)
          << board;
      // The log says it once, in the same words, then where the file is kept.
      EXPECT_EQ(logged(c.told).size(), 1u);
      EXPECT_EQ(logged("Settings file: " + file + " " + c.told).size(), 1u);
      if (!c.more.empty()) {
        EXPECT_EQ(logged("Settings file: " + file + " " + c.more).size(), 1u);
      }
      EXPECT_EQ(logged("Settings file: " + file + " was not read as written in " +
                       (c.more.empty() ? "1 place (on the line above). " : "2 places (each on a line above). "))
                    .size(),
                1u);
      EXPECT_EQ(logged(file + " is kept as " + file + ".unreadable-<date> before it is saved over").size(), 1u);
    }

    // An unrelated change, saved: the file is kept as it was, and the new
    // one holds what was read.
    element<PFloat>(PARAM_KVLK_GpsStampingDelay)->setValue(0.125f);
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    const std::string saved = readBytes(file);
    EXPECT_EQ(saved.find('\0'), std::string::npos);
    EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", "Orbeck Kovalink IP 0"), "127.0.0.1");
    EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", "Orbeck Kovalink Port 0"), std::to_string(c.port0));
    EXPECT_EQ(valueIn(saved, "Web interface", "Port"), std::to_string(c.webPort));
    EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", "Orbeck Kovalink IP 1"), c.ip1);
    EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", "Orbeck Kovalink Port 1"), std::to_string(c.port1));
    EXPECT_EQ(valueIn(saved, "Orbeck Kovalink Vorored", "Number of active outputs"), "2");
    const std::vector<std::string> kept = keptCopies(folder.path, "Kovalink_Encoder.ini");
    if (c.told.empty()) {
      EXPECT_TRUE(kept.empty());
    } else {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(readBytes(kept[0]) == c.bytes) << kept[0];
      // Said beside what was wrong, which stays on the board.
      EXPECT_TRUE(onBoard(*model.config, "Settings file: " + file + " was not read as written: " + c.told));
      EXPECT_TRUE(onBoard(*model.config, ", as it was at the start, is kept as " + kept[0]));
      EXPECT_EQ(logged(", as it was at the start, is kept as " + kept[0]).size(), 1u);
    }
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    EXPECT_EQ(keptCopies(folder.path, "Kovalink_Encoder.ini").size(), kept.size());
  }
}

// A destination address "x" and 20,000 "\u00e9": the reader's first piece of
// the line ends before the "\u00e9" it would cut, so the value is read as the
// UTF-8 it is (not as ISO-8859-1, "x\u00c3\u00a9\u00c3\u00a9..."); longer than the address
// field, it is told with its line and not taken, a save writes none of it,
// and the file is kept before that save.
TEST_F(SettingsFileTest, ALongAddressOfAccentsIsReadAsItsUtf8ToldAndNotTaken) {
  const std::string e = "\xC3\xA9";
  std::string address = "x";
  for (int i = 0; i < 20000; ++i) address += e;
  const std::string bytes = "[Orbeck Kovalink Vorored]\r\nOrbeck Kovalink IP 0=" + address + "\r\n";
  writeBytes(file, bytes);
  registry->store().importSettingsFile(file.c_str());
  EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0)->get(), "");
  // "Orbeck Kovalink IP 0=x" leaves 32745 bytes of the piece: 16372 whole characters.
  std::string read = "x";
  std::string rest;
  for (int i = 0; i < 16372; ++i) read += e;
  for (int i = 16372; i < 20000; ++i) rest += e;
  const std::string line = "line 2 in [Orbeck Kovalink Vorored]: ";
  EXPECT_EQ(logged(line + "Orbeck Kovalink IP 0=" + shownSettingText(read) +
                   " is longer than its field holds (32745 bytes, the field 64): not read; it keeps its default, \"\"")
                .size(),
            1u);
  EXPECT_EQ(logged(line + "past the first 32767 characters of the line, \"" + shownSettingText(rest) + "\" is not read")
                .size(),
            1u);
  EXPECT_TRUE(logged("\xC3\x83\xC2\xA9").empty()) << "read as ISO-8859-1";
  ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
  EXPECT_EQ(valueIn(readBytes(file), "Orbeck Kovalink Vorored", "Orbeck Kovalink IP 0"), "");
  const std::vector<std::string> kept = keptCopies(folder.path, "Kovalink_Encoder.ini");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(readBytes(kept[0]) == bytes);
}

// After NUL bytes what looks like a section header may be what is left of a
// value ("Studio [1]", a header cut by the damage): only a whole header that
// names a section of this program begins one. The tail of a value after 12
// NUL bytes, in the section of the destinations, before their lines: a cut
// header (no "]"), "[1]" or a section this program does not read is a damaged
// line, told, and the destinations after it are read in their section; a
// whole header of ours begins its section, and the lines after it are read
// there (keys it does not have, told). Each file is kept as it was.
TEST_F(SettingsFileTest, AfterNulBytesOnlyAWholeHeaderOfOursBeginsASection) {
  std::string base = golden();
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = base.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    base.replace(at, from.size(), to);
  };
  replace("Orbeck Kovalink Enabled 0=0\r\n", "Orbeck Kovalink Enabled 0=1\r\n");
  replace("Orbeck Kovalink IP 0=\r\n", "Orbeck Kovalink IP 0=127.0.0.1\r\n");
  replace("Orbeck Kovalink Port 0=8854\r\n", "Orbeck Kovalink Port 0=40123\r\n");
  replace("\r\nPort=8080\r\n", "\r\nPort=8181\r\n");
  const std::string valueLine = "Orbeck Kovalink GPS NMEA device name=\r\n";  // line 116, before the destinations
  ASSERT_NE(base.find(valueLine), std::string::npos);

  const std::string vorored = "line 116 in [Orbeck Kovalink Vorored]: 12 NUL bytes (damage) in ";
  const std::string notOurs = "\" names no setting of this program: not read";
  struct Case {
    std::string tail;
    std::string told;           // the first finding
    bool destinationRead;       // destination 1 at 127.0.0.1:40123
    std::string nextTold = "";  // the second finding, "" when there is none
  };
  const Case cases[] = {
      {"[", vorored + "\"[\": not read", true},
      {"[Or", vorored + "\"[Or\": not read", true},
      // A cut name of each section.
      {"[Input sou", vorored + "\"[Input sou\": not read", true},
      {"[Orbeck Kovalink Vor", vorored + "\"[Orbeck Kovalink Vor\": not read", true},
      {"[Web int", vorored + "\"[Web int\": not read", true},
      {"[1]", vorored + "\"[1]\": not read", true},
      {"[Other program]", vorored + "\"[Other program]\": not read", true},
      // A whole header of each section.
      {"[Orbeck Kovalink Vorored]", "line 116: 12 NUL bytes (damage) skipped before [Orbeck Kovalink Vorored]", true},
      {"[Input sound card]", "line 116: 12 NUL bytes (damage) skipped before [Input sound card]", false,
       "line 117 in [Input sound card]: \"Orbeck Kovalink IP 0=127.0.0.1" + notOurs},
      {"[Web interface]", "line 116: 12 NUL bytes (damage) skipped before [Web interface]", false,
       "line 117 in [Web interface]: \"Orbeck Kovalink IP 0=127.0.0.1" + notOurs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    startAfresh();
    std::string bytes = base;
    bytes.replace(bytes.find(valueLine), valueLine.size(), std::string(12, '\0') + c.tail + "\r\n");
    writeBytes(file, bytes);
    registry->store().importSettingsFile(file.c_str());

    // What is read: the destination after the damage, or its defaults; the
    // sections before and after it as the file has them.
    EXPECT_TRUE(element<PBool>(PARAM_KVLK_Enabled_0)->get());
    EXPECT_EQ(element<PListManager>(PARAM_KVLK_OUTPUTCOUNT)->get(), 1);
    EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0)->get(), c.destinationRead ? "127.0.0.1" : "");
    EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0)->get(), c.destinationRead ? 40123 : 8854);
    EXPECT_EQ(element<PDec>(PARAM_WebserverPort)->get(), 8181);

    // What is told: the damage first, once, on the log and the board.
    EXPECT_EQ(logged("Settings file: " + file + " " + c.told).size(), 1u);
    EXPECT_NE(boardText(*model.config, board_key::kSettingsRead)
                  .find("Settings file: " + file + " was not read as written: " + c.told),
              std::string::npos)
        << boardText(*model.config, board_key::kSettingsRead);
    if (c.nextTold.empty()) {
      EXPECT_EQ(logged(" was not read as written in 1 place (on the line above)").size(), 1u);
      EXPECT_TRUE(logged("names no setting of this program").empty());
    } else {
      EXPECT_EQ(logged("Settings file: " + file + " " + c.nextTold).size(), 1u);
    }

    // The file kept as it was before the first save writes over it.
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    const std::vector<std::string> kept = keptCopies(folder.path, "Kovalink_Encoder.ini");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(readBytes(kept[0]) == bytes) << kept[0];
    EXPECT_EQ(valueIn(readBytes(file), "Orbeck Kovalink Vorored", "Orbeck Kovalink Port 0"),
              c.destinationRead ? "40123" : "8854");
  }
}

// A wall clock that stands still: every keep falls in the same second.
class StoppedClock final : public platform::Clock {
 public:
  explicit StoppedClock(std::int64_t seconds) : seconds_(seconds) {}
  std::int64_t steadyNanos() const override { return platform::steadyNanos(); }
  std::int64_t wallTicks() const override { return seconds_ * platform::kTicksPerSecond; }

 private:
  std::int64_t seconds_;
};

// Keeping the file read at the start never leaves a moment without it: the
// save is stopped (or one step fails) at each of its steps, on a file system
// with hard links, on one without (a copy), and with a file that could not
// be opened (moved). At every step what a start would read (the file, else
// its backup) is there and is what the start read or what was saved; a
// second start reads it, keeps it again where it is still the damaged file,
// and saves; no kept copy is ever written over, though every keep falls in
// the same second and a copy of that second is there already.
TEST_F(SettingsFileTest, KeepingTheFileNeverLeavesAMomentWithoutIt) {
  const StoppedClock clock(1700000000);
  const std::string earlier = unreadableKeepName(file, 1700000000);
  const std::string earlierBytes = "kept by an earlier start in the same second\r\n";
  std::string damaged = golden();
  damaged.replace(damaged.find("[Web interface]"), 0, std::string(512, '\0'));
  damaged.replace(damaged.find("Port=8080"), 9, "Port=8181");
  std::string backup = golden();
  backup.replace(backup.find("Port=8080"), 9, "Port=8282");

  enum class Mode { kLinks, kCopies, kUnreadable };
  for (const Mode mode : {Mode::kLinks, Mode::kCopies, Mode::kUnreadable}) {
    const bool unreadable = mode == Mode::kUnreadable;
    // What the start reads: the file, or the backup beside one it cannot open.
    const std::string readAtStart = unreadable ? backup : damaged;
    const auto start = [&] {
      // The file cannot be opened while it is the one the test put there.
      RefusingReadFileSystem refusing(unreadable && exists(file) && readBytes(file) == damaged ? file : std::string(),
                                      EACCES);
      build();
      registry->store().setClock(&clock);
      registry->store().setFileSystem(&refusing);
      registry->store().importSettingsFile(file.c_str());
      registry->store().setFileSystem(nullptr);
      element<PDec>(PARAM_KVLK_Port_0 + 5)->setValue(9105);
    };
    const auto fresh = [&] {
      std::filesystem::remove_all(folder.path);
      std::filesystem::create_directories(folder.path);
      writeBytes(file, damaged);
      if (unreadable) writeBytes(file + ".bak", backup);
      writeBytes(earlier, earlierBytes);
    };
    // The steps of the first save: found by counting.
    fresh();
    start();
    FaultyFileSystem counting(1000, false);
    counting.noLinks = mode != Mode::kLinks;
    registry->store().setFileSystem(&counting);
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    registry->store().setFileSystem(nullptr);
    const std::string savedText = serialised();
    // Open, write, sync and close .NEW; keep (the name of the same second
    // taken, then a link; or, refused, a copy or a move); sync the folder;
    // then the usual replacing (where the file was moved, .NEW is renamed in
    // its place, the folder synced and the backup removed).
    EXPECT_EQ(counting.operations, mode == Mode::kLinks ? 12 : mode == Mode::kCopies ? 13 : 11);

    for (const bool crash : {true, false}) {
      for (int step = 0; step < counting.operations; ++step) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << (crash ? " stopped" : " failed")
                                        << " at step " << step);
        fresh();
        start();
        FaultyFileSystem faulty(step, crash);
        faulty.noLinks = mode != Mode::kLinks;
        registry->store().setFileSystem(&faulty);
        const bool saved = registry->store().saveSettings(file.c_str());
        registry->store().setFileSystem(nullptr);

        // What a start reads now.
        const bool fileReadable = exists(file) && !(unreadable && readBytes(file) == damaged);
        const std::string reads = fileReadable ? readBytes(file) : exists(file + ".bak") ? readBytes(file + ".bak") : "<none>";
        EXPECT_TRUE(reads == readAtStart || reads == savedText) << reads.substr(0, 80);
        if (saved) {
          EXPECT_TRUE(reads == savedText);
        }
        if (reads == readAtStart) {
          EXPECT_FALSE(saved);
        }
        // Every kept copy is the file as the start found it, and the earlier
        // one is as it was.
        const auto checkKept = [&] {
          std::size_t copies = 0;
          for (const std::string& kept : keptCopies(folder.path, "Kovalink_Encoder.ini")) {
            if (kept == earlier) {
              EXPECT_TRUE(readBytes(kept) == earlierBytes) << "the copy kept earlier was written over";
            } else {
              EXPECT_TRUE(readBytes(kept) == damaged) << kept;
              EXPECT_EQ(kept.rfind(earlier + "-", 0), 0u) << kept;
              ++copies;
            }
          }
          return copies;
        };
        const std::size_t copies = checkKept();
        if (saved) {
          EXPECT_EQ(copies, 1u);
        }

        // The next start reads what is there and saves.
        start();
        ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
        EXPECT_EQ(valueIn(readBytes(file), "Orbeck Kovalink Vorored", "Orbeck Kovalink Port 5"), "9105");
        EXPECT_FALSE(exists(file + ".bak"));
        EXPECT_FALSE(exists(file + ".NEW"));
        EXPECT_GE(checkKept(), 1u);
      }
    }
  }
  registry->store().setClock(nullptr);
}

TEST_F(SettingsFileTest, AFailedFolderSyncIsReportedAsSavedAndStaysPending) {
  RefusingReadFileSystem fs(std::string(), 0);
  fs.failFolderSync = true;
  element<PDec>(PARAM_WebserverPort)->setValue(8282);
  registry->store().setFileSystem(&fs);
  EXPECT_FALSE(registry->store().saveSettings(file.c_str()));
  registry->store().setFileSystem(nullptr);
  EXPECT_EQ(valueIn(readBytes(file), "Web interface", "Port"), "8282");
  const std::string board = boardText(*model.config, board_key::kSettingsSave);
  EXPECT_NE(board.find("was saved; folder sync failed"), std::string::npos) << board;
  EXPECT_EQ(board.find("not saved"), std::string::npos) << board;
}

// Long lines are read in time linear in their length: a line of 1 MiB takes
// a few milliseconds, not the seconds a search to the end per piece took.
TEST(SettingsText, LongLinesAreReadInPieces) {
  const std::string line = "a=" + std::string(kSettingsFileMaxBytes, 'b');
  SettingsMap map;
  parseSettingsText("[s]\n" + line + "\nc=d\n", map);
  // The first piece is a key; later pieces hold no "=" and are skipped.
  EXPECT_EQ(map.lookup("s", "a", "").size(), 32767u - 2u);
  EXPECT_EQ(map.lookup("s", "c", ""), "d");
  SettingsMap bom;
  parseSettingsText("\xEF\xBB\xBF[s]\r\nk=v\r\n", bom);
  EXPECT_EQ(bom.lookup("s", "k", ""), "v");
}

}  // namespace
