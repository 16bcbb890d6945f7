// The serial layer on a pseudo-terminal: names, raw 8N1 at any baud rate,
// bounded reads, cancelling and putting the settings back.
#include "platform/serial_port.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

TEST(SerialPort, DevicePathOfPortNames) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"COM1", "/dev/ttyS0"}, {"COM3:", "/dev/ttyS2"},          {"COM12:", "/dev/ttyS11"}, {"COM0:", ""}, {"COM", ""},
      {"COM:", ""},           {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"COMX", "COMX"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SerialPort::devicePath(c.name), c.path) << c.name;
}

TEST(SerialPort, RefusesWhatIsNoTerminal) {
  platform::SerialPort port;
  int error = 0;
  EXPECT_FALSE(port.open("/dev/null", error));
  EXPECT_EQ(error, ENOTTY);
  EXPECT_FALSE(port.open("/dev/kovalink-no-such-device", error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(port.open("COM0:", error));
  EXPECT_EQ(error, ENODEV);
  EXPECT_FALSE(port.isOpen());
}

struct TerminalPair : ::testing::Test {
  int master = -1;
  std::string slave;
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
  }
  void TearDown() override {
    if (master >= 0) close(master);
  }
  termios settings() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
};

TEST_F(TerminalPair, RawEightNoneOneAtARateWithoutAConstantAndBackOnClose) {
  const termios before = settings();
  platform::SerialPort port;
  int error = 0;
  ASSERT_TRUE(port.open(slave, error)) << error;
  ASSERT_TRUE(port.configure(56000, error)) << error;
  EXPECT_EQ(port.currentBaud(), 56000);
  const termios raw = settings();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  port.close();
  const termios after = settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(TerminalPair, ReadsWaitBoundedAndCanBeCancelled) {
  platform::SerialPort port;
  int error = 0;
  ASSERT_TRUE(port.open(slave, error));
  ASSERT_TRUE(port.configure(9600, error));
  std::uint8_t buffer[64];

  auto t0 = std::chrono::steady_clock::now();
  platform::SerialReadResult r = port.read(buffer, sizeof(buffer), 50);
  EXPECT_EQ(r.status, platform::SerialReadResult::Status::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));

  const std::string text(100, 'x');
  ASSERT_EQ(write(master, text.data(), text.size()), 100);
  r = port.read(buffer, sizeof(buffer), 250);
  ASSERT_EQ(r.status, platform::SerialReadResult::Status::Data);
  EXPECT_EQ(r.bytes, 64u);  // never more than asked for
  r = port.read(buffer, sizeof(buffer), 250);
  ASSERT_EQ(r.status, platform::SerialReadResult::Status::Data);
  EXPECT_EQ(r.bytes, 36u);

  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.cancelRead();
  });
  r = port.read(buffer, sizeof(buffer), 5000);
  canceller.join();
  EXPECT_EQ(r.status, platform::SerialReadResult::Status::Cancelled);  // not the 5 s time-out

  // A cancel that comes before the read is kept for it.
  port.cancelRead();
  EXPECT_EQ(port.read(buffer, sizeof(buffer), 5000).status, platform::SerialReadResult::Status::Cancelled);

  // The other end hanging up ends the reads.
  close(master);
  master = -1;
  r = port.read(buffer, sizeof(buffer), 250);
  EXPECT_TRUE(r.status == platform::SerialReadResult::Status::EndOfFile ||
              r.status == platform::SerialReadResult::Status::Failed);
}

}  // namespace
