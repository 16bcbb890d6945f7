// Damaged and missing packets: the mode-0 code builder refuses histograms it
// cannot hold, the test decoder refuses damaged sections with a reason (never
// a crash, an unbounded allocation or an undefined shift), and after a lost,
// refused or never-seen block it decodes nothing until the next reset state,
// from which on it matches a decoder that saw the whole stream exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/legacy_entropy_coder.h"
#include "codec/prefix_code.h"
#include "tests/codec/stream_encoder.h"
#include "tests/codec/test_decoder.h"

namespace codec::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant bit first, as the coders write.
class Bits {
 public:
  void put(std::uint64_t value, std::uint32_t n) {
    for (std::uint32_t i = n; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (used_ % 8)));
      ++used_;
    }
  }
  void ones(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) put(1, 1);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::uint32_t used_ = 0;
};

TEST(LegacyCodeTree, RefusesMoreDescribedBinsThanTheRangeHolds) {
  std::uint64_t h[kLegacyHistogramBins];
  for (std::uint32_t j = 0; j < kLegacyHistogramBins; ++j) h[j] = (j * 7 + 3) % 16;
  for (std::int32_t m : {0, 1, 2, 4, 8, 14, 15, 16, 32}) {
    LegacyEntropyCoder coder;
    coder.setParameters(EntropyParameters{8, m});
    for (std::uint32_t t = 0; t <= kLegacyHistogramBins + 1; ++t) {
      const bool fits = t >= 1 && t <= kLegacyHistogramBins && static_cast<std::int32_t>(t) <= m + 1;
      ASSERT_EQ(coder.buildLegacyCodeTree(h, t), fits) << "M " << m << " T " << t;
      if (!fits) continue;
      // Every symbol of -(M + 1)..M + 1 has a code, and the code is complete.
      double kraft = 0.0;
      for (std::int32_t s = -(m + 1); s <= m + 1; ++s) {
        const LegacyCode& c = coder.code(s);
        ASSERT_GT(c.length, 0u) << "M " << m << " T " << t << " symbol " << s;
        kraft += std::ldexp(1.0, -static_cast<int>(c.length));
      }
      EXPECT_DOUBLE_EQ(kraft, 1.0) << "M " << m << " T " << t;
    }
  }
}

// Damaged sections, each with the reason the decoder gives.
TEST(DamagedSections, AreRefusedWithTheirReason) {
  // Mode 0, M = 16: T = 1 with h[0] = 15 gives zero the one-bit code 1.
  Bits runTooLong;
  runTooLong.put(0x0F, 8);
  runTooLong.put(1, 1);  // a zero
  runTooLong.ones(40);   // a run field of 40 ones: 2^39 zeros
  runTooLong.put(0, 8);
  Bits runPastEnd;
  runPastEnd.put(0x0F, 8);
  runPastEnd.put(1, 1);
  runPastEnd.ones(9);  // 256 zeros after the first of 100
  runPastEnd.put(0, 8);
  Bits cutInHistogram;
  cutInHistogram.put(0xF, 4);
  Bits wideHistogram;  // T = 16 with M = 4
  wideHistogram.put(0xF, 4);
  for (int j = 0; j < 16; ++j) wideHistogram.put(1, 4);
  wideHistogram.put(0, 32);

  struct LegacyCase {
    const char* name;
    Bytes bytes;
    std::uint32_t count;
    std::int32_t range;
    bool zeroRuns;
    const char* error;
  };
  const LegacyCase legacyCases[] = {
      {"run field of 40 ones", runTooLong.bytes(), 408, 16, true, "a zero run passed the end of the block"},
      {"run past the end", runPastEnd.bytes(), 100, 16, true, "a zero run passed the end of the block"},
      {"cut in the histogram", cutInHistogram.bytes(), 408, 16, false, "the section ends in its histogram"},
      {"T beyond M + 1", wideHistogram.bytes(), 408, 4, false, "code construction failed"},
  };
  for (const LegacyCase& c : legacyCases) {
    const DecodedBlock d = decodeLegacySection(c.bytes.data(), c.bytes.size(), c.count, c.range, 8, c.zeroRuns);
    EXPECT_FALSE(d.ok) << c.name;
    EXPECT_EQ(d.error, c.error) << c.name;
    EXPECT_LE(d.values.size(), c.count) << c.name;
  }

  // Modes 1 to 3: a description whose code holds the zero-run symbol; its
  // run field indexes a list of 40 run lengths.
  const std::uint32_t groups[] = {12, 3};
  PrefixCodeEntry table[kCodeTableEntries];
  PrefixCodeBuilder builder;
  ASSERT_TRUE(builder.build(groups, 2, 0, 320, true, table));
  const PrefixCodeEntry& run = table[kSymbolZeroRun + kCodeTableOffset];
  ASSERT_GT(run.length, 0u);
  auto symbolBlock = [&](std::uint32_t runOnes) {
    Bits b;
    b.put(1, 8);  // two groups described
    b.put(12, 3);
    b.put(3, 3);
    b.put(0, 3);  // no escapes
    b.put(run.code, run.length);
    b.ones(runOnes);
    b.put(0, 1);
    b.put(0, 16);
    return b.bytes();
  };
  struct SymbolCase {
    const char* name;
    Bytes bytes;
    std::uint32_t count;
    const char* error;
  };
  const SymbolCase symbolCases[] = {
      {"run index beyond the list", symbolBlock(45), 816, "a zero run beyond the run list"},
      {"run index at the list's end", symbolBlock(40), 816, "a zero run beyond the run list"},
      {"run past the end", symbolBlock(3), 10, "a zero run passed the end of the block"},
      {"cut in the description", Bytes{0x01}, 816, "the block ends in its description"},
  };
  for (const SymbolCase& c : symbolCases) {
    const DecodedBlock d = decodeSymbols(c.bytes.data(), c.bytes.size(), c.count, 320, 1, 8);
    EXPECT_FALSE(d.ok) << c.name;
    EXPECT_EQ(d.error, c.error) << c.name;
    EXPECT_LE(d.values.size(), c.count) << c.name;
  }
  // The same description with a run that fits reads back.
  const Bytes good = symbolBlock(0);
  const DecodedBlock d = decodeSymbols(good.data(), good.size(), 5, 320, 1, 8);
  EXPECT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.runs, std::vector<std::uint32_t>{5});
}

// A stream of every mode with a reset state every 21 blocks.
struct Stream {
  int mode;
  int bitRate;
  std::vector<Bytes> packets;
  std::vector<bool> reset;
};

Stream encodeStream(int mode, int bitRate, int blocks) {
  KovalinkInstanceConfig config;
  auto& s = config.instanceSettings;
  s.encoderMode = mode;
  s.bitRate = bitRate;
  s.keyframeInterval = 0.22f;  // 42,240 frames: a reset state every 21 blocks
  auto encoder = std::make_unique<StreamEncoder>(config);
  auto block = std::make_unique<EncodedBlock>();
  std::vector<TestFrame> frames(kBlockFrames);
  std::mt19937 rng(static_cast<unsigned>(mode * 7 + 1));
  std::normal_distribution<double> noise(0.0, 0.02);
  Stream out{mode, bitRate, {}, {}};
  std::uint64_t t = 0;
  for (int b = 0; b < blocks; ++b) {
    for (TestFrame& f : frames) {
      const double x = static_cast<double>(t++) / 192000.0;
      f.left = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * x) + noise(rng));
      f.right = static_cast<float>(0.25 * std::sin(2 * M_PI * 660 * x) + noise(rng));
      f.quad = static_cast<float>(0.01 * std::sin(2 * M_PI * 150 * x));
      f.pilot = static_cast<float>(std::fmod(19000.0 * x, 1.0));
      f.rds = static_cast<float>(0.03 * std::sin(2 * M_PI * 1187.5 * x));
      f.mpx = 0.45f * (f.left + f.right);
    }
    EXPECT_TRUE(encoder->encode(frames.data(), *block));
    out.packets.push_back(block->packet);
    out.reset.push_back(block->resetLength != 0);
  }
  return out;
}

const std::vector<Stream>& streams() {
  static const std::vector<Stream> all = [] {
    std::vector<Stream> v;
    for (auto [mode, rate] : {std::pair{0, 128}, {0, 320}, {1, 320}, {2, 256}, {3, 320}})
      v.push_back(encodeStream(mode, rate, 45));
    return v;
  }();
  return all;
}

// The whole stream decoded in order: the reference.
std::vector<DecodedPacket> decodeAll(const Stream& s) {
  auto decoder = std::make_unique<TestDecoder>();
  std::vector<DecodedPacket> out(s.packets.size());
  for (std::size_t i = 0; i < s.packets.size(); ++i)
    EXPECT_TRUE(decoder->decode(s.packets[i].data(), s.packets[i].size(), out[i])) << i << ": " << out[i].error;
  return out;
}

bool same(const DecodedPacket& a, const DecodedPacket& b) {
  if (a.position != b.position || a.n != b.n || a.qS[0] != b.qS[0] || a.qS[1] != b.qS[1]) return false;
  for (int c = 0; c < 3; ++c) {
    if (a.codes[c] != b.codes[c]) return false;
    if (std::memcmp(a.signals[c].data(), b.signals[c].data(), a.signals[c].size() * sizeof(double)) != 0) return false;
  }
  return true;
}

std::size_t nextReset(const Stream& s, std::size_t from) {
  while (from < s.packets.size() && !s.reset[from]) ++from;
  return from;
}

// Feeds packets [from, end) except those `skip` names; every packet before the
// first reset state at or after `resumeAt` must be refused with a reason, every
// one from it on must equal the reference.
void expectResumesAtReset(const Stream& s, const std::vector<DecodedPacket>& reference, std::size_t from,
                          std::size_t skip, const std::string& what) {
  auto decoder = std::make_unique<TestDecoder>();
  DecodedPacket d;
  const std::size_t resume = nextReset(s, std::max(from, skip == SIZE_MAX ? from : skip + 1));
  ASSERT_LT(resume, s.packets.size()) << what;
  for (std::size_t i = from; i < s.packets.size(); ++i) {
    if (i == skip) continue;
    const bool ok = decoder->decode(s.packets[i].data(), s.packets[i].size(), d);
    if (i < resume && (skip == SIZE_MAX || i > skip)) {
      EXPECT_FALSE(ok) << what << ": packet " << i << " decoded before the reset state at " << resume;
      EXPECT_EQ(d.error, "waiting for a reset state: a block before this one is missing") << what << " " << i;
    } else {
      ASSERT_TRUE(ok) << what << ": packet " << i << ": " << d.error;
      EXPECT_TRUE(same(d, reference[i])) << what << ": packet " << i << " differs from the whole stream's";
    }
  }
}

TEST(StreamResumption, AJoiningDecoderStartsAtTheNextResetState) {
  for (const Stream& s : streams()) {
    const std::vector<DecodedPacket> reference = decodeAll(s);
    ASSERT_TRUE(s.reset[0]);
    for (std::size_t from : {std::size_t{1}, std::size_t{5}, std::size_t{20}, std::size_t{21}, std::size_t{33}}) {
      expectResumesAtReset(s, reference, from, SIZE_MAX,
                           "mode " + std::to_string(s.mode) + " joined at " + std::to_string(from));
    }
  }
}

TEST(StreamResumption, ALostBlockStopsDecodingUntilTheNextResetState) {
  for (const Stream& s : streams()) {
    const std::vector<DecodedPacket> reference = decodeAll(s);
    for (std::size_t lost : {std::size_t{2}, std::size_t{20}, std::size_t{21}, std::size_t{40}}) {
      expectResumesAtReset(s, reference, 0, lost,
                           "mode " + std::to_string(s.mode) + " without packet " + std::to_string(lost));
    }
  }
}

// Damaged packets: cut at every length, bytes changed at random. The decoder
// may take a damage it cannot see (a changed RDS or pilot byte), refuses the
// rest with a reason, never crashes, and is exact again from the next reset.
TEST(StreamResumption, DamagedPacketsAreRefusedAndTheStreamResumes) {
  for (const Stream& s : streams()) {
    const std::vector<DecodedPacket> reference = decodeAll(s);
    std::mt19937 rng(static_cast<unsigned>(s.mode + 100));
    int refused = 0;
    int trials = 0;
    // A reset packet and the packet after it.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}}) {
      std::vector<Bytes> damaged;
      const Bytes& p = s.packets[at];
      for (std::size_t length = 0; length < p.size(); length += (length < 64 ? 1 : 61))
        damaged.emplace_back(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(length));
      for (int k = 0; k < 40; ++k) {
        Bytes q = p;
        const int flips = 1 + k % 4;
        for (int f = 0; f < flips; ++f) q[rng() % q.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        damaged.push_back(std::move(q));
      }
      for (const Bytes& q : damaged) {
        ++trials;
        auto decoder = std::make_unique<TestDecoder>();
        DecodedPacket d;
        for (std::size_t i = 0; i < at; ++i) ASSERT_TRUE(decoder->decode(s.packets[i].data(), s.packets[i].size(), d));
        if (!decoder->decode(q.data(), q.size(), d)) {
          ++refused;
          EXPECT_FALSE(d.error.empty());
          EXPECT_FALSE(decoder->synchronised());
        }
        const std::size_t resume = nextReset(s, at + 1);
        for (std::size_t i = resume; i < resume + 3; ++i) {
          ASSERT_TRUE(decoder->decode(s.packets[i].data(), s.packets[i].size(), d))
              << "mode " << s.mode << " packet " << i << ": " << d.error;
          EXPECT_TRUE(same(d, reference[i])) << "mode " << s.mode << " packet " << i;
        }
      }
    }
    EXPECT_GT(refused, trials / 2) << "mode " << s.mode;
  }
}

// A mode-0 section whose T exceeds M + 1 inside a real packet: refused, where
// it once wrote before the code table.
TEST(StreamResumption, LegacyPacketWithTooManyBinsIsRefused) {
  const Stream& s = streams()[0];
  ASSERT_EQ(s.mode, 0);
  auto decoder = std::make_unique<TestDecoder>();
  DecodedPacket d;
  ASSERT_TRUE(decoder->decode(s.packets[0].data(), s.packets[0].size(), d)) << d.error;
  ASSERT_LT(decoder->legacyRange(), 15);
  // Mode 0: 8 header bytes, 41 reset-state bytes, pilot phase, RDS field.
  Bytes p = s.packets[0];
  const std::size_t rds = 8 + 41 + 2;
  const std::size_t section = rds + 3 + ((p[rds] & 0x3Fu) + 7) / 8;
  ASSERT_LT(section, p.size());
  p[section] = static_cast<std::uint8_t>(p[section] | 0xF0);  // T = 16
  auto fresh = std::make_unique<TestDecoder>();
  EXPECT_FALSE(fresh->decode(p.data(), p.size(), d));
  EXPECT_EQ(d.error, "a coded block does not decode: code construction failed");
  // A 62-byte cut of the same packet.
  p.resize(62);
  EXPECT_FALSE(fresh->decode(p.data(), p.size(), d));
  EXPECT_FALSE(d.error.empty());
}

}  // namespace
}  // namespace codec::testing
