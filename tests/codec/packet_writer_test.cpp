#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "codec/packet_writer.h"
#include "tests/codec/codec_reports.h"
#include "tests/codec/packet_sink_double.h"

namespace {

using codec::DataPacketHeader;
using Bytes = std::vector<std::uint8_t>;

Bytes header(const DataPacketHeader& h, std::uint64_t position) {
  Bytes out(codec::kMaxDataHeaderBytes + 1, 0xEE);
  out.resize(codec::writeDataPacketHeader(out.data(), h, position));
  return out;
}

DataPacketHeader sourceOnly(int mode, std::uint32_t sampleCount = 2040) {
  DataPacketHeader h;
  h.encoderMode = mode;
  h.sampleCount = sampleCount;
  h.sourceFlag = true;
  return h;
}

TEST(DataPacketHeader, KnownHeaderBytes) {
  struct Case {
    const char* what;
    DataPacketHeader h;
    std::uint64_t position;
    Bytes bytes;
  };
  DataPacketHeader reset0 = sourceOnly(0);
  reset0.resetState = true;
  DataPacketHeader stamped0 = sourceOnly(0);
  stamped0.timeStamped = true;
  stamped0.timeCode = 86399;
  stamped0.timeOffset = 1234.5f;
  DataPacketHeader stamped3 = sourceOnly(3);
  stamped3.timeStamped = true;
  stamped3.timeCode = 86399;
  stamped3.timeOffset = 1234.5f;
  stamped3.peak = 0.25f;
  DataPacketHeader quiet3 = sourceOnly(3);
  quiet3.peak = 0.25f;
  DataPacketHeader loud3 = sourceOnly(3);
  loud3.peak = 1.0f;
  DataPacketHeader allFlags2 = sourceOnly(2);
  allFlags2.resetState = allFlags2.deltaPair = allFlags2.thirdBlockZero = true;

  const Case cases[] = {
      {"mode 1", sourceOnly(1), 0x12345678, {0x01, 0x02, 0x12, 0x34, 0x56, 0x78, 0x07, 0xF8}},
      {"mode 0", sourceOnly(0), 0x12345678, {0x00, 0x02, 0x24, 0x68, 0xAC, 0xF0, 0x0F, 0xF0}},
      {"mode 0, reset", reset0, 0x92345678, {0x00, 0x43, 0x24, 0x68, 0xAC, 0xF0, 0x0F, 0xF0}},
      {"mode 0 ignores time fields", stamped0, 0x12345678, {0x00, 0x02, 0x24, 0x68, 0xAC, 0xF0, 0x0F, 0xF0}},
      {"mode 3, time fields and peak",
       stamped3,
       0x12345678,
       {0x03, 0x03, 0xA8, 0xBF, 0x82, 0x69, 0x3E, 0x00, 0x09, 0x1A, 0x2B, 0x3C, 0x03, 0xFC, 0x00}},
      {"mode 3, peak 0.25", quiet3, 0x12345678, {0x03, 0x02, 0xC0, 0x01, 0x23, 0x45, 0x67, 0x80, 0x7F, 0x80}},
      {"mode 3, peak 1.0", loud3, 0x12345678, {0x03, 0x02, 0x09, 0x1A, 0x2B, 0x3C, 0x03, 0xFC, 0x00}},
      {"mode 2, every flag", allFlags2, 0x12345678, {0x02, 0x72, 0x12, 0x34, 0x56, 0x78, 0x07, 0xF8}},
      {"position above 2^32 keeps its low bits",
       sourceOnly(1),
       0x712345678ull,
       {0x01, 0x02, 0x12, 0x34, 0x56, 0x78, 0x07, 0xF8}},
  };
  for (const auto& c : cases) EXPECT_EQ(header(c.h, c.position), c.bytes) << c.what;
}

TEST(DataPacketHeader, TimeOffsetFieldIsSixteenthsJustBelowSixteen) {
  const std::pair<float, std::uint32_t> cases[] = {{0.0f, 0},           {1.0f, 15},       {2039.9375f, 32638},
                                                   {65536.0f, 1048575}, {1234.5f, 19751}, {65537.0f, 15}};
  for (auto [offset, field] : cases) EXPECT_EQ(codec::timeOffsetField(offset), field) << offset;
  EXPECT_EQ(codec::timeOffsetField(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(codec::timeOffsetField(std::numeric_limits<float>::infinity()), 0u);
}

TEST(DataPacketHeader, PeakCodeIsTheScaledSquareRoot) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(0.9995f), 0x3F7FDF3Bu);
  const std::pair<float, std::uint32_t> cases[] = {{0.0f, 1},    {0.25f, 1024}, {std::nextafter(0.9995f, 0.0f), 2047},
                                                   {0.9995f, 0}, {2.0f, 0},     {-0.5f, 1}};
  for (auto [peak, code] : cases) EXPECT_EQ(codec::peakCode(peak), code) << peak;
  EXPECT_EQ(codec::peakCode(std::numeric_limits<float>::quiet_NaN()), 0u);

  // Flag 0 shifts the position one bit earlier than flag 1 with its code.
  DataPacketHeader h = sourceOnly(3);
  h.peak = 0.0f;
  const Bytes zero = header(h, 0x12345678);
  EXPECT_EQ(zero, (Bytes{0x03, 0x02, 0x80, 0x11, 0x23, 0x45, 0x67, 0x80, 0x7F, 0x80}));
}

class PacketWriterTest : public ::testing::Test {
 protected:
  codec::testing::CodecReports reports;
  codec::testing::RecordingSink sink;
};

TEST_F(PacketWriterTest, PacketsGoOutAsDataAndPositionsFollowTheSampleCounts) {
  codec::PacketWriter writer(reports.config, sink, 0x100000000ull - 2040);
  const Bytes payload = {1, 2, 3, 4, 5};
  EXPECT_EQ(writer.writePacket(payload.data(), 5, sourceOnly(1)), 13u);
  EXPECT_EQ(writer.streamPosition(), 0u);
  EXPECT_EQ(writer.writePacket(payload.data(), 5, sourceOnly(1, 1000)), 13u);
  EXPECT_EQ(writer.streamPosition(), 1000u);
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(sink.packets[0].bytes, (Bytes{0x01, 0x02, 0xFF, 0xFF, 0xF8, 0x08, 0x07, 0xF8, 1, 2, 3, 4, 5}));
  EXPECT_EQ(sink.packets[1].bytes, (Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8, 1, 2, 3, 4, 5}));
  for (const auto& p : sink.packets) {
    EXPECT_EQ(p.priority, TRP::Priority::Data);
    EXPECT_FALSE(p.viaSend);
  }
}

TEST_F(PacketWriterTest, RandomStartLiesBelowTwoToThe32) {
  codec::PacketWriter a(reports.config, sink), b(reports.config, sink);
  EXPECT_LT(a.streamPosition(), codec::PacketWriter::kPositionModulus);
  EXPECT_LT(b.streamPosition(), codec::PacketWriter::kPositionModulus);
}

// 4,095 bytes is fine; 4,096 fills the buffer exactly: reported but sent whole;
// beyond that the block is dropped, not cut (a cut packet cannot be decoded).
TEST_F(PacketWriterTest, OversizedPacketsAreReportedAndDroppedNotCut) {
  reports.config.instanceSettings.correctionSize = 2;
  reports.config.instanceSettings.correctionOverhead = 1;
  codec::PacketWriter writer(reports.config, sink, 5000);
  const Bytes payload(5000, 0x5A);
  const std::uint32_t h = 8;  // mode 1 header without time fields
  EXPECT_EQ(writer.writePacket(payload.data(), 4095 - h, sourceOnly(1)), 4095u);
  EXPECT_EQ(reports.count("Packet too large! 4095 bytes"), 0u);
  EXPECT_EQ(writer.writePacket(payload.data(), 4096 - h, sourceOnly(1)), 4096u);
  EXPECT_EQ(reports.count("Packet too large! 4096 bytes"), 1u);
  ASSERT_EQ(sink.of(TRP::Priority::Data).size(), 2u);
  EXPECT_EQ(sink.packets[1].bytes.size(), 4096u);

  // The 4,096-byte packet closed a group of two: c = 4,096, too large to send.
  EXPECT_EQ(reports.count("Redundancy packet too large: 4107 bytes"), 1u);
  EXPECT_TRUE(sink.of(TRP::Priority::Recovery).empty());

  const std::uint64_t before = writer.streamPosition();
  EXPECT_EQ(writer.writePacket(payload.data(), 4097 - h, sourceOnly(1)), 0u);
  EXPECT_EQ(reports.count("Packet too large! 4097 bytes"), 1u);
  EXPECT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(writer.redundancyEncoder().storedCount(), 0u);
  EXPECT_EQ(writer.streamPosition(), before + 2040);
  for (const auto& [level, text] : reports.logs()) {
    if (text.rfind("Packet too large!", 0) == 0) {
      EXPECT_EQ(level, 4) << text;
    }
  }
}

}  // namespace
