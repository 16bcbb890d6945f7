#include "net/trp_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/net/net_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct TrpFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  KovalinkInstanceConfig& config = watched.config;
  nettest::LoopbackReceiver receiver;

  void addReceiver(TRPSender& sender) {
    sender.setPauseAfterAddMs(0);
    sender.addDestination(receiver.host(), receiver.port(), "");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sender.destinationCount() == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(sender.destinationCount(), 1);
  }
};

std::uint32_t positionField(const Bytes& p) {
  return static_cast<std::uint32_t>(p[2]) << 24 | static_cast<std::uint32_t>(p[3]) << 16 |
         static_cast<std::uint32_t>(p[4]) << 8 | p[5];
}

}  // namespace

TEST_F(TrpFixture, RecoveryEntryQueuesThePacketWhateverTheStamp) {
  TRPSender sender(config);
  EXPECT_LT(sender.streamPosition(), std::uint64_t{1} << 32);
  addReceiver(sender);
  const Bytes packet = {3, 0x80, 1, 2, 3, 4, 5};
  sender.send(packet.data(), static_cast<std::uint32_t>(packet.size()), -1, TRP::Priority::Recovery);
  sender.send(packet.data(), static_cast<std::uint32_t>(packet.size()), 123456789, TRP::Priority::Recovery);
  sender.enqueuePacket(packet.data(), static_cast<std::uint32_t>(packet.size()), TRP::Priority::Data);
  auto got = receiver.receiveN(3);
  ASSERT_EQ(got.size(), 3u);
  for (const Bytes& g : got) EXPECT_EQ(g, packet);
}

TEST_F(TrpFixture, DataPacketsCarryTheWrappingPositionAndGroupsAddRecoveryPackets) {
  config.instanceSettings.correctionSize = 2;
  config.instanceSettings.correctionOverhead = 1;
  config.instanceSettings.encoderMode = 1;
  const std::uint64_t start = (std::uint64_t{1} << 32) - 10;
  TRPSender sender(config, start);
  addReceiver(sender);
  const Bytes payload(100, 0x33);
  codec::DataPacketHeader header;
  header.encoderMode = 1;
  header.sampleCount = 20;
  header.sourceFlag = true;
  std::vector<std::uint32_t> lengths;
  for (int i = 0; i < 4; ++i)
    lengths.push_back(sender.writePacket(payload.data(), static_cast<std::uint32_t>(payload.size()), header));
  EXPECT_EQ(sender.streamPosition(), 70u);
  auto got = receiver.receiveN(6);
  // Four data packets, and one recovery packet after each group of two.
  ASSERT_EQ(got.size(), 6u);
  const std::size_t dataAt[] = {0, 1, 3, 4};
  const std::uint32_t positions[] = {0xFFFFFFF6u, 10u, 30u, 50u};
  for (int i = 0; i < 4; ++i) {
    const Bytes& p = got[dataAt[i]];
    ASSERT_EQ(p.size(), lengths[static_cast<std::size_t>(i)]);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(positionField(p), positions[i]) << i;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), p.end() - static_cast<long>(payload.size())));
  }
  for (std::size_t r : {std::size_t{2}, std::size_t{5}}) {
    EXPECT_EQ(got[r][0], 1);
    EXPECT_EQ(got[r][1] & 0x80, 0x80) << "recovery marker";
  }
}
