#include "net/stream_protector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "foundation/log_sinks.h"
#include "net/stream_key_actions.h"
#include "tests/net/net_test_support.h"

namespace {

constexpr const char* kKeyText = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kOtherKeyText = "f0e0d0c0b0a090807060504030201000";

using Bytes = std::vector<unsigned char>;

struct ProtectorFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  KovalinkInstanceConfig& config = watched.config;

  void setProtection(bool on, const std::string& activeKey) {
    config.instanceSettings.setText(InstanceSettings::kTextActiveStreamKey, activeKey);
    config.instanceSettings.protectStream = on;
  }
  // Protects a copy of packet in a buffer one byte larger.
  static Bytes protect(StreamProtector& p, const Bytes& packet) {
    Bytes buffer(packet.size() + 1, 0xEE);
    std::copy(packet.begin(), packet.end(), buffer.begin());
    int n = p.protect(buffer.data(), static_cast<int>(packet.size()));
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
};

// Decrypts with the openssl command-line tool, independent of the cipher library we use.
bool opensslDecrypt(const std::string& keyHex, const Bytes& cipher, Bytes& plain) {
  char inName[] = "/tmp/kvlk_aes_inXXXXXX";
  int fd = mkstemp(inName);
  if (fd < 0) return false;
  bool ok = write(fd, cipher.data(), cipher.size()) == static_cast<ssize_t>(cipher.size());
  close(fd);
  std::string outName = std::string(inName) + ".out";
  std::string command =
      "openssl enc -d -aes-128-ecb -nopad -K " + keyHex + " -in " + inName + " -out " + outName + " 2>/dev/null";
  ok = ok && std::system(command.c_str()) == 0;
  if (ok) {
    std::ifstream in(outName, std::ios::binary);
    plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(inName);
  std::remove(outName.c_str());
  return ok;
}

bool haveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

}  // namespace

TEST_F(ProtectorFixture, Crc8IsTheSmbusVariant) {
  StreamEncryptor p(&config);
  const std::string digits = "123456789";
  EXPECT_EQ(p.crc8(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()), 0xF4);
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(p.crc8(abc, 3), 0x5F);
  EXPECT_EQ(p.crc8(abc, 0), 0x00);
}

TEST_F(ProtectorFixture, SwitchOffLeavesThePacketAlone) {
  setProtection(false, kKeyText);
  StreamEncryptor p(&config);
  Bytes packet = {3, 'a', 'b', 'c'};
  EXPECT_EQ(protect(p, packet), packet);
}

TEST_F(ProtectorFixture, GoldenPackets) {
  setProtection(true, kKeyText);
  StreamEncryptor p(&config);
  EXPECT_EQ(protect(p, {0x03, 0x61, 0x62, 0x63}), (Bytes{0x03, 0x5F, 0x61, 0x62, 0x63}));
  EXPECT_EQ(protect(p, {0x07}), (Bytes{0x07, 0x00}));

  Bytes seventeen = {0x03};
  for (unsigned char b = 1; b <= 16; ++b) seventeen.push_back(b);
  const Bytes expected = {0x03, 0x11, 0xfd, 0x91, 0x6b, 0x3b, 0x65, 0x88, 0x55,
                          0xd9, 0xfe, 0x38, 0x68, 0x35, 0x28, 0xd8, 0xfa, 0x10};
  EXPECT_EQ(protect(p, seventeen), expected);

  // Capital digits name the same key.
  setProtection(true, "000102030405060708090A0B0C0D0E0F");
  StreamEncryptor upper(&config);
  EXPECT_EQ(protect(upper, seventeen), expected);
}

TEST_F(ProtectorFixture, LayoutForEveryLengthClassDecryptsWithAnIndependentAes) {
  setProtection(true, kKeyText);
  StreamEncryptor p(&config);
  const bool checkWithOpenssl = haveOpenssl();
  std::mt19937 rng(7);
  for (int n : {1, 2, 15, 16, 17, 31, 32, 33, 1400, 4095, 4096}) {
    Bytes packet(static_cast<std::size_t>(n));
    for (auto& b : packet) b = static_cast<unsigned char>(rng());
    Bytes wire = protect(p, packet);
    ASSERT_EQ(wire.size(), static_cast<std::size_t>(n + 1)) << n;
    EXPECT_EQ(wire[0], packet[0]);
    const std::size_t m = static_cast<std::size_t>(n) & ~std::size_t{15};
    // The part after the last whole block stays plain.
    for (std::size_t i = std::max<std::size_t>(m + 1, 2); i <= static_cast<std::size_t>(n); ++i) {
      ASSERT_EQ(wire[i], packet[i - 1]) << n;
    }
    if (m == 0) {
      EXPECT_EQ(wire[1], p.crc8(packet.data() + 1, packet.size() - 1)) << n;
    }
    if (!checkWithOpenssl || m == 0) continue;
    Bytes plain;
    ASSERT_TRUE(opensslDecrypt(kKeyText, Bytes(wire.begin() + 1, wire.begin() + 1 + m), plain));
    ASSERT_EQ(plain.size(), m);
    std::copy(plain.begin(), plain.end(), wire.begin() + 1);
    EXPECT_EQ(wire[1], p.crc8(packet.data() + 1, packet.size() - 1)) << n;
    EXPECT_TRUE(std::equal(packet.begin() + 1, packet.end(), wire.begin() + 2)) << n;
  }
  if (!checkWithOpenssl) GTEST_SKIP() << "openssl not installed: layout checked, decryption not";
}

TEST_F(ProtectorFixture, NoUsableKeySendsNothingAndSaysWhyWithoutFlooding) {
  setProtection(true, "");
  config.instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, "0123");  // not a key
  StreamEncryptor p(&config);
  Bytes packet = {3, 1, 2, 3};
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(protect(p, packet).empty());
  EXPECT_EQ(watched.boardCount(StreamProtector::kNoUsableKeyText), 1);
  EXPECT_LE(watched.boardCount(StreamProtector::kDecodeFailedText), 3);
  EXPECT_GE(watched.boardCount(StreamProtector::kDecodeFailedText), 1);
  EXPECT_LE(watched.logCount(StreamProtector::kDecodeFailedText), 3);
  for (const auto& e : watched.board.entries()) EXPECT_EQ(e.text.find("authenticat"), std::string::npos);

  // A protector without a cipher never sends a packet it would have to encrypt.
  setProtection(true, kKeyText);
  StreamProtector plain(&config);
  EXPECT_TRUE(protect(plain, Bytes(16, 1)).empty());

  // A good key arriving later is used by the very next packet.
  setProtection(true, "");
  StreamEncryptor recovering(&config);
  EXPECT_TRUE(protect(recovering, packet).empty());
  config.instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, kKeyText);
  EXPECT_EQ(protect(recovering, packet).size(), packet.size() + 1);
}

TEST_F(ProtectorFixture, PendingKeyIsTakenOverByTheNextPacket) {
  setProtection(true, kKeyText);
  StreamEncryptor p(&config);
  Bytes packet(33, 0x5A);
  Bytes underFirst = protect(p, packet);
  config.instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, kOtherKeyText);
  Bytes underSecond = protect(p, packet);
  EXPECT_NE(underFirst, underSecond);
  EXPECT_EQ(config.instanceSettings.text(InstanceSettings::kTextActiveStreamKey), kOtherKeyText);
  EXPECT_TRUE(config.instanceSettings.textEmpty(InstanceSettings::kTextPendingStreamKey));

  setProtection(true, kOtherKeyText);
  StreamEncryptor fresh(&config);
  EXPECT_EQ(protect(fresh, packet), underSecond);
}

TEST_F(ProtectorFixture, KeyTextsAreCheckedBeforeTheyBecomePending) {
  struct Case {
    const char* text;
    bool accepted;
    bool reported;
  };
  // Exactly 32 hexadecimal digits, either case, as the refusal says.
  const Case cases[] = {{"000102030405060708090A0B0C0D0E0F", true, false},
                        {"000102030405060708090a0b0c0d0e0f", true, false},
                        {"000102030405060708090a0b0c0d0e0", false, true},
                        {"000102030405060708090a0b0c0d0e0z", false, true},
                        {"000102030405060708090a0b0c0d0e0f0", false, true},
                        {"00010203040506070809 a0b0c0d0e0f", false, true},
                        {"", false, false}};
  EXPECT_NE(std::string(StreamProtector::kDecodeFailedText)
                .find("a key is exactly " + std::to_string(StreamKey::kKeyTextChars) + " hexadecimal digits"),
            std::string::npos);
  // An accepted key is confirmed on the board and in the log, without the
  // key: active while protection is on, else stored until it is.
  const std::string confirmed = "The stream key typed in New hash is now active.";
  const std::string stored =
      "The stream key typed in New hash is stored. It will protect the stream once \"Password protect stream\" is "
      "YES.";
  for (const bool protectionOn : {true, false}) {
    const std::string& said = protectionOn ? confirmed : stored;
    const std::string& unsaid = protectionOn ? stored : confirmed;
    for (const Case& c : cases) {
      config.instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, "");
      int before = watched.boardCount(StreamProtector::kDecodeFailedText);
      const int saidBefore = watched.boardCount(said);
      const int unsaidBefore = watched.boardCount(unsaid);
      EXPECT_EQ(StreamKey::activateStreamKeyText(config, c.text, protectionOn), c.accepted) << c.text;
      EXPECT_EQ(config.instanceSettings.text(InstanceSettings::kTextPendingStreamKey), c.accepted ? c.text : "");
      EXPECT_EQ(watched.boardCount(StreamProtector::kDecodeFailedText) - before, c.reported ? 1 : 0) << c.text;
      EXPECT_EQ(watched.boardCount(said) - saidBefore, c.accepted ? 1 : 0) << c.text;
      EXPECT_EQ(watched.boardCount(unsaid) - unsaidBefore, 0) << c.text;
    }
  }
  EXPECT_EQ(watched.boardCount("000102030405060708090A0B0C0D0E0F"), 0);
  EXPECT_EQ(watched.logCount(confirmed), 2);
  EXPECT_EQ(watched.logCount(stored), 2);
  for (const std::string& line : watched.logLines())
    EXPECT_EQ(line.find("000102030405060708090A0B0C0D0E0F"), std::string::npos) << line;
}

TEST_F(ProtectorFixture, PasswordKeyIsShownOnceAndNeverLogged) {
  std::string key = StreamKey::deriveKeyFromPassword("password", config, true);
  EXPECT_EQ(key, "d6dff455e03d1bbef47a591f051a646c");
  EXPECT_EQ(config.instanceSettings.text(InstanceSettings::kTextPendingStreamKey), key);
  EXPECT_EQ(watched.boardCount("New stream key: " + key + "\nSet this key on your server"), 1);
  // While protection is off the key is stored, and the board says so.
  EXPECT_EQ(StreamKey::deriveKeyFromPassword("password", config, false), key);
  EXPECT_EQ(watched.boardCount("New stream key: " + key + "\nIt is stored and will protect the stream once "
                               "\"Password protect stream\" is YES."),
            1);
  EXPECT_EQ(watched.boardCount("New stream key: " + key + "\n"), 2);
  EXPECT_EQ(watched.boardCount("authenticat"), 0);
  for (const std::string& line : watched.logLines()) EXPECT_EQ(line.find(key), std::string::npos) << line;

  EXPECT_EQ(StreamKey::deriveKeyFromPassword("", config, true), "d330820ca91f7a268cff460a6f48b62a");
}

// What the operator typed, and each press on it, is told once in the log: a
// key of the wrong length is a slip of the operator's input, an error on the
// board and a warning in the log, never a failure that raises an alarm; a
// key activated and a key derived from a password each leave one line,
// without the key.
TEST(StreamKeyReports, EachKeyActionLeavesOneLogLineAndAWrongKeyIsAnInputError) {
  KovalinkInstanceConfig config;  // the board is not attached: its ring keeps each entry's level
  auto records = std::make_shared<testsupport::CaptureSink>(false);
  config.logger().addSink(records, 0);
  config.logger().enable();
  const auto logged = [&] {
    config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    std::vector<AsyncLog::LogRecord> out = records->records();
    records->clear();
    return out;
  };
  const auto boardLevelOf = [&](const std::string& part) {
    for (int i = 0; i < UserMessageList::kRingSize; ++i) {
      const UserMessage m = config.messages.slot(i);
      if (m.level != kEmptyMessageLevel && std::string(m.text).find(part) != std::string::npos) return m.level;
    }
    return -1;
  };
  const std::string key = "000102030405060708090a0b0c0d0e0f";
  const struct {
    const char* note;
    std::function<void()> act;
    std::string line;  // the one log line
    int logLevel;
  } cases[] = {
      {"a key of the wrong length", [&] { EXPECT_FALSE(StreamKey::activateStreamKeyText(config, "0123", true)); },
       StreamProtector::kDecodeFailedText, kInputErrorLogLevel},
      {"a key activated", [&] { EXPECT_TRUE(StreamKey::activateStreamKeyText(config, key, true)); },
       "The stream key typed in New hash is now active.", AsyncLog::kLevelInfo},
      {"a key derived", [&] { EXPECT_EQ(StreamKey::deriveKeyFromPassword("password", config, true).size(), 32u); },
       StreamKey::kKeyDerivedText, AsyncLog::kLevelInfo},
      {"a key derived while protection is off",
       [&] { EXPECT_EQ(StreamKey::deriveKeyFromPassword("password", config, false).size(), 32u); },
       StreamKey::kKeyDerivedStoredText, AsyncLog::kLevelInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    c.act();
    const std::vector<AsyncLog::LogRecord> lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::string(lines[0].text).find(c.line), 0u) << lines[0].text;
    EXPECT_EQ(lines[0].level, c.logLevel);
    EXPECT_EQ(std::string(lines[0].text).find(key), std::string::npos) << lines[0].text;
    EXPECT_EQ(std::string(lines[0].text).find("d6dff455e03d1bbef47a591f051a646c"), std::string::npos);
  }
  EXPECT_EQ(boardLevelOf(StreamProtector::kDecodeFailedText), static_cast<int>(kInputErrorBoardLevel));
  EXPECT_NE(kInputErrorBoardLevel, BoardLevel::kFailure);
  EXPECT_LT(kInputErrorLogLevel, AsyncLog::kLevelError);
  config.logger().stop();
}

// Without a working crypto library there is no random key: the protector's
// construction writes the critical line, which reaches the log before the
// process ends with exit code 1.
TEST(ProtectorStartUpDeathTest, CryptoLibraryThatCannotStartEndsTheProcessAfterItsLogLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto failingStart = [] {
    KovalinkInstanceConfig config;
    config.logger().addSink(std::make_shared<AsyncLog::StdoutLogSink>(stderr), AsyncLog::kLevelInfo);
    config.logger().enable();
    StreamProtector::setCryptoStart([]() -> int { return -1; });
    StreamProtector protector(&config);
  };
  EXPECT_EXIT(failingStart(), ::testing::ExitedWithCode(StreamProtector::kCryptoStartFailedExitCode),
              "critical: Failed to initialize sodium - cannot proceed!");
  // A working library: the protector is built (the replacement lived only in the child).
  KovalinkInstanceConfig config;
  StreamProtector protector(&config);
  EXPECT_FALSE(protector.keysLoaded());
}
