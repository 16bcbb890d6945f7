#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/packet_writer.h"
#include "codec/redundancy_encoder.h"
#include "tests/codec/codec_reports.h"
#include "tests/codec/erasure_solver.h"
#include "tests/codec/packet_sink_double.h"

namespace {

using codec::RedundancyEncoder;
using codec::testing::SentPacket;
using Bytes = std::vector<std::uint8_t>;

class RedundancyTest : public ::testing::Test {
 protected:
  void setKM(int k, int m) {
    reports.config.instanceSettings.correctionSize = k;
    reports.config.instanceSettings.correctionOverhead = m;
  }
  // A data packet of `length` bytes that looks like one (mode 1 flags byte).
  static Bytes packet(std::uint32_t length, std::uint8_t fill) {
    Bytes p(length, fill);
    p[0] = 1;
    p[1] = 0x02;
    return p;
  }
  void add(RedundancyEncoder& enc, const Bytes& p, std::uint64_t position, std::uint32_t count = 2040) {
    enc.addPacket(p.data(), static_cast<std::uint32_t>(p.size()), position, count);
  }
  std::vector<SentPacket> recovery() const { return sink.of(TRP::Priority::Recovery); }

  codec::testing::CodecReports reports;
  codec::testing::RecordingSink sink;
};

TEST_F(RedundancyTest, RecoveryHeaderBytes) {
  Bytes out(12, 0xEE);
  EXPECT_EQ(RedundancyEncoder::writeHeader(out.data(), 1, 0x12345678, 2040, 0, 4, 2), 11u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 11),
            (Bytes{0x01, 0x89, 0x1A, 0x2B, 0x3C, 0x03, 0xFC, 0x00, 0x02, 0x01, 0x00}));
  EXPECT_EQ(RedundancyEncoder::writeHeader(out.data(), 3, 0x12345678, 2040, 1, 4, 2), 11u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 11),
            (Bytes{0x03, 0x89, 0x1A, 0x2B, 0x3C, 0x03, 0xFC, 0x00, 0x82, 0x01, 0x00}));
  EXPECT_EQ(out[11], 0xEE);
}

TEST_F(RedundancyTest, BlockSizeRoundsUpToEightAndStopsAtTheBuffer) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0},       {1, 8},       {8, 8},       {1003, 1008},
                                                           {4088, 4088}, {4089, 4096}, {4096, 4096}, {5000, 4096}};
  for (auto [longest, c] : cases) EXPECT_EQ(RedundancyEncoder::blockBytes(longest), c) << longest;
}

// Lengths 1,000, 1,003 and 997 (c = 1,008), one of 1,008 and one that needs a
// two-byte pad; the pad code sits in bits 2-3 of byte 1 of the stored copy only.
TEST_F(RedundancyTest, StoredCopiesArePaddedWithTheirPadLength) {
  setKM(5, 1);
  RedundancyEncoder enc(reports.config, sink);
  const std::uint32_t lengths[] = {1000, 1003, 997, 1008, 700};
  std::vector<Bytes> sent;
  for (std::uint32_t i = 0; i < 5; ++i) {
    sent.push_back(packet(lengths[i], static_cast<std::uint8_t>(0x11 * (i + 1))));
    add(enc, sent.back(), 7000 + i);
  }
  ASSERT_EQ(recovery().size(), 1u);
  EXPECT_EQ(recovery()[0].bytes.size(), 11u + 1008u);
  struct Expect {
    std::uint8_t padCode;
    std::uint32_t pad;
  };
  const Expect expect[] = {{1, 8}, {1, 5}, {1, 11}, {0, 0}, {2, 308}};
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint8_t* s = enc.slot(i);
    EXPECT_EQ(s[1], 0x02 | expect[i].padCode << 2) << i;
    EXPECT_TRUE(std::equal(sent[i].begin() + 2, sent[i].end(), s + 2)) << i;
    const std::uint32_t lengthBytes = expect[i].padCode;
    for (std::uint32_t p = lengths[i]; p < 1008 - lengthBytes; ++p) ASSERT_EQ(s[p], 0) << i << " byte " << p;
    if (expect[i].padCode == 1) {
      EXPECT_EQ(s[1007], expect[i].pad) << i;
    }
    if (expect[i].padCode == 2) {
      EXPECT_EQ(s[1006], expect[i].pad >> 8);
      EXPECT_EQ(s[1007], expect[i].pad & 0xFF);
    }
  }
  // Recovery block 0 is the XOR of the padded blocks.
  for (std::uint32_t p = 0; p < 1008; ++p) {
    std::uint8_t x = 0;
    for (std::uint32_t i = 0; i < 5; ++i) x ^= enc.slot(i)[p];
    ASSERT_EQ(recovery()[0].bytes[11 + p], x) << p;
  }
}

TEST_F(RedundancyTest, APadOfOneByteIsItsOwnLength) {
  setKM(2, 1);
  RedundancyEncoder enc(reports.config, sink);
  add(enc, packet(15, 0xAB), 0);
  add(enc, packet(16, 0xCD), 2040);
  EXPECT_EQ(enc.slot(0)[15], 1);
  EXPECT_EQ(enc.slot(0)[1], 0x02 | 0x04);
  EXPECT_EQ(enc.slot(1)[1], 0x02);
}

TEST_F(RedundancyTest, RecoveryPacketsFollowTheGroupWithTheirHeaders) {
  setKM(3, 2);
  reports.config.instanceSettings.encoderMode = 3;
  RedundancyEncoder enc(reports.config, sink);
  add(enc, packet(40, 1), 0x12345678, 2040);
  add(enc, packet(50, 2), 0x12345678 + 2040, 2040);
  EXPECT_TRUE(recovery().empty());
  add(enc, packet(30, 3), 0x12345678 + 4080, 1234);
  const auto rec = recovery();
  ASSERT_EQ(rec.size(), 2u);
  for (std::uint32_t j = 0; j < 2; ++j) {
    Bytes h(11);
    RedundancyEncoder::writeHeader(h.data(), 3, 0x12345678, 1234, j, 3, 2);
    EXPECT_EQ(Bytes(rec[j].bytes.begin(), rec[j].bytes.begin() + 11), h);
    EXPECT_EQ(rec[j].bytes.size(), 11u + 56u);
    EXPECT_EQ(rec[j].stamp, -1);
    EXPECT_TRUE(rec[j].viaSend);
  }
  EXPECT_EQ(enc.storedCount(), 0u);
}

TEST_F(RedundancyTest, OnePacketGroupsSendCopiesOfThePaddedPacket) {
  setKM(1, 3);
  RedundancyEncoder enc(reports.config, sink);
  add(enc, packet(21, 9), 100);
  const auto rec = recovery();
  ASSERT_EQ(rec.size(), 3u);
  for (const auto& r : rec) EXPECT_TRUE(std::equal(r.bytes.begin() + 11, r.bytes.end(), enc.slot(0)));
}

// Switching the redundancy off or changing k or m starts a new group: no old
// packet is ever sent under an old group position.
TEST_F(RedundancyTest, ChangingKOrMClearsTheOpenGroup) {
  struct Step {
    int k, m;
    std::uint32_t stored;  // after adding one packet
  };
  setKM(4, 2);
  RedundancyEncoder enc(reports.config, sink);
  add(enc, packet(20, 1), 0);
  add(enc, packet(20, 2), 1);
  EXPECT_EQ(enc.storedCount(), 2u);
  const Step steps[] = {{0, 2, 0}, {4, 2, 1}, {4, 2, 2}, {3, 2, 1}, {3, 0, 0}, {3, 2, 1}, {3, 3, 1}, {3, 3, 2}};
  std::uint64_t position = 100;
  for (const Step& s : steps) {
    setKM(s.k, s.m);
    add(enc, packet(20, 3), position);
    EXPECT_EQ(enc.storedCount(), s.stored) << s.k << "/" << s.m;
    if (s.stored == 1) {
      EXPECT_EQ(enc.groupPosition(), position);
    }
    ++position;
  }
  EXPECT_TRUE(recovery().empty());
  add(enc, packet(20, 4), position);
  ASSERT_EQ(recovery().size(), 3u);
  EXPECT_EQ(recovery()[0].bytes[1], 0x80);  // marker, then the group's first position (106)
  EXPECT_EQ(recovery()[0].bytes[4], 106 >> 1);
}

TEST_F(RedundancyTest, TooManyPacketsPerGroupAreReportedOnce) {
  setKM(200, 57);
  RedundancyEncoder enc(reports.config, sink);
  for (int i = 0; i < 600; ++i) add(enc, packet(20, 1), i);
  EXPECT_EQ(enc.storedCount(), 0u);
  EXPECT_TRUE(recovery().empty());
  EXPECT_EQ(reports.count("Failed to generate data for redundant blocks"), 1u);
  ASSERT_EQ(reports.board().size(), 1u);
  EXPECT_EQ(reports.board()[0], "Failed to generate data for redundant blocks");
  for (const auto& [level, text] : reports.logs()) EXPECT_EQ(level, 3) << text;

  setKM(200, 56);  // valid again: groups fill
  add(enc, packet(20, 1), 0);
  EXPECT_EQ(enc.storedCount(), 1u);
}

TEST_F(RedundancyTest, GroupsOfLongPacketsSendNoRecoveryPackets) {
  setKM(2, 2);
  RedundancyEncoder enc(reports.config, sink);
  add(enc, packet(4080, 1), 0);
  add(enc, packet(100, 2), 1);
  EXPECT_EQ(recovery().size(), 2u);  // c = 4,080: 4,091 bytes
  add(enc, packet(4081, 1), 2);
  add(enc, packet(100, 2), 3);
  EXPECT_EQ(recovery().size(), 2u);  // c = 4,088: 4,099 bytes each
  EXPECT_EQ(reports.count("Redundancy packet too large: 4099 bytes"), 2u);
}

// Removes the padding the way a receiver does: pad code from byte 1, pad
// length from the last one or two bytes.
Bytes unpad(Bytes block) {
  const int code = block[1] >> 2 & 3;
  std::size_t pad = 0;
  if (code == 1) pad = block.back();
  if (code == 2) pad = std::size_t{block[block.size() - 2]} << 8 | block.back();
  block[1] &= static_cast<std::uint8_t>(~0x0C);
  block.erase(block.end() - static_cast<std::ptrdiff_t>(std::min(pad, block.size())), block.end());
  return block;
}

// Through the packet writer: any m of a group's k + m packets may be lost and
// the data packets come back byte for byte.
TEST_F(RedundancyTest, LostDataPacketsAreRebuiltFromTheRecoveryPackets) {
  const int k = 4, m = 2;
  setKM(k, m);
  codec::PacketWriter writer(reports.config, sink, 777);
  std::mt19937 rng(5);
  Bytes payload(1500);
  for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
  codec::DataPacketHeader header;
  header.encoderMode = 3;
  header.sampleCount = 2040;
  header.sourceFlag = true;
  header.peak = 0.1f;
  for (int block = 0; block < 3 * k; ++block) {
    const std::uint32_t length = 20 + rng() % 1300;  // pads of one and two bytes
    header.resetState = block % 5 == 0;
    writer.writePacket(payload.data(), length, header);
  }
  const auto data = sink.of(TRP::Priority::Data);
  const auto rec = sink.of(TRP::Priority::Recovery);
  ASSERT_EQ(data.size(), 3u * k);
  ASSERT_EQ(rec.size(), 3u * m);
  codec::testing::ErasureSolver solver(k, m);
  for (int g = 0; g < 3; ++g) {
    const std::size_t c = rec[g * m].bytes.size() - 11;
    std::vector<Bytes> blocks;
    for (int i = 0; i < k; ++i) {
      Bytes b = data[g * k + i].bytes;
      const std::size_t pad = c - b.size();
      const int code = pad == 0 ? 0 : pad < 256 ? 1 : 2;
      b[1] |= static_cast<std::uint8_t>(code << 2);
      b.resize(c, 0);
      if (code == 1) b[c - 1] = static_cast<std::uint8_t>(pad);
      if (code == 2) {
        b[c - 2] = static_cast<std::uint8_t>(pad >> 8);
        b[c - 1] = static_cast<std::uint8_t>(pad);
      }
      blocks.push_back(b);
    }
    for (int j = 0; j < m; ++j) blocks.emplace_back(rec[g * m + j].bytes.begin() + 11, rec[g * m + j].bytes.end());
    for (unsigned mask = 0; mask < (1u << (k + m)); ++mask) {
      if (__builtin_popcount(mask) != k) continue;
      std::vector<const std::uint8_t*> have(k + m, nullptr);
      for (int b = 0; b < k + m; ++b)
        if (mask >> b & 1) have[b] = blocks[b].data();
      const auto rebuilt = solver.recover(have, static_cast<int>(c));
      ASSERT_EQ(rebuilt.size(), static_cast<std::size_t>(k));
      for (int i = 0; i < k; ++i)
        ASSERT_EQ(unpad(rebuilt[i]), data[g * k + i].bytes) << "group " << g << " mask " << mask;
    }
  }
}

}  // namespace
