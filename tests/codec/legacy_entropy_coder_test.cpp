// The legacy entropy coder: the sections of known blocks byte for byte, the
// histogram scaling, failures from M = 256 on, the bound on the output area,
// and random blocks read back by the test decoder.
#include "codec/legacy_entropy_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/codec/codec_reports.h"
#include "tests/codec/test_decoder.h"

namespace codec::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// M = 16 and R = 8: the values at 320 kbit/s.
constexpr EntropyParameters kAt320{8, 16};

Bytes section(LegacyEntropyCoder& coder, const std::vector<std::int32_t>& values, bool third,
              std::uint32_t capacity = 4096) {
  Bytes out(capacity + 16, 0xEE);
  const std::uint32_t n =
      third
          ? coder.writeLegacyThirdBlock(values.data(), static_cast<std::uint32_t>(values.size()), out.data(), capacity)
          : coder.writeLegacyBlock(values.data(), static_cast<std::uint32_t>(values.size()), out.data(), capacity);
  out.resize(std::min(n, capacity));
  return out;
}

TEST(LegacyEntropyCoder, KnownSections) {
  LegacyEntropyCoder coder;
  coder.setParameters(kAt320);

  // A pair of 816 zeros: h[0] = 816 scales (s = 18, f = 19) to 15, T = 1, and
  // the symbol 0 gets the one-bit code 1.
  Bytes zeros = section(coder, std::vector<std::int32_t>(816, 0), false);
  Bytes expected(103, 0xFF);
  expected[0] = 0x0F;
  EXPECT_EQ(zeros, expected);
  EXPECT_EQ(coder.code(0).length, 1u);
  EXPECT_EQ(coder.code(0).bits, 1u);

  struct Case {
    std::vector<std::int32_t> values;
    bool third;
    Bytes bytes;
  };
  const std::vector<std::int32_t> nine = {0, 0, 0, 0, 0, 0, 0, 0, 7};
  const Case cases[] = {
      // Nothing counted: T = 1; escape 17 has the code 11010, then 40 in 8 bits.
      {{40}, false, {0x00, 0xD1, 0x40}},
      // h[0] = 8, h[7] = 1: T = 8; run fields 1110 after the first zero, 110 after the sixth.
      {nine, true, {0x78, 0x00, 0x00, 0x00, 0x1F, 0x73}},
      // The pair writer has no run fields.
      {nine, false, {0x78, 0x00, 0x00, 0x00, 0x1F, 0xF6}},
  };
  for (const Case& c : cases) EXPECT_EQ(section(coder, c.values, c.third), c.bytes);
  EXPECT_EQ(coder.code(7).bits, 0b011u);
  EXPECT_EQ(coder.code(7).length, 3u);
}

TEST(LegacyEntropyCoder, HistogramScaling) {
  struct Case {
    std::vector<std::int32_t> values;
    std::int32_t range;
    std::uint32_t t;
    std::vector<std::uint64_t> h;  // h[0..t-1]
  };
  auto repeat = [](std::initializer_list<std::pair<std::int32_t, int>> parts) {
    std::vector<std::int32_t> v;
    for (auto [value, n] : parts) v.insert(v.end(), n, value);
    return v;
  };
  const Case cases[] = {
      {repeat({{0, 15}, {3, 2}, {-3, 1}}), 16, 4, {15, 0, 0, 3}},  // no scaling at 15
      {repeat({{0, 816}}), 16, 1, {15}},                           // s = 18, f = 19
      // c = 5000: s = 3; 5000 * 4 / 1024 = 19 is too large, so f = 3; the ones vanish.
      {repeat({{0, 5000}, {1, 100}}), 16, 1, {14}},
      {repeat({{0, 1100}, {-2, 600}, {15, 80}}), 16, 16, {15, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      // Magnitudes 16 and beyond are not counted; M limits the bins described.
      {repeat({{20, 30}, {5, 2}}), 16, 6, {0, 0, 0, 0, 0, 2}},
      {repeat({{3, 4}, {9, 4}}), 4, 4, {0, 0, 0, 4}},
  };
  for (const Case& c : cases) {
    std::uint64_t h[kLegacyHistogramBins];
    const std::uint32_t t =
        LegacyEntropyCoder::describeHistogram(c.values.data(), static_cast<std::uint32_t>(c.values.size()), c.range, h);
    EXPECT_EQ(t, c.t);
    EXPECT_EQ(std::vector<std::uint64_t>(h, h + t), c.h);
  }
}

TEST(LegacyEntropyCoder, WideRangeCodesUncountedMagnitudesWithWeightOneLeaves) {
  // M = 32 (360 to 400 kbit/s): magnitudes 16 to 32 describe no bin and keep
  // codes of their own; beyond 32 they are escaped with 9 bits.
  LegacyEntropyCoder coder;
  coder.setParameters(EntropyParameters{9, 32});
  const std::vector<std::int32_t> values = {16, -20, 32, -32, 0, 25, 33, -300, 17, 0};
  const Bytes bytes = section(coder, values, false);
  EXPECT_EQ(bytes[0] >> 4, 0);  // T - 1 = 0
  const DecodedBlock d = decodeLegacySection(bytes.data(), bytes.size(), 10, 32, 9, false);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.values, values);
  EXPECT_EQ(d.escapeCount, 2u);
  EXPECT_EQ(d.bytes, bytes.size());
  for (std::int32_t s : {16, 20, 25, 32}) EXPECT_EQ(coder.code(s).length, coder.code(-s).length);
}

TEST(LegacyEntropyCoder, RangeOf256FailsEveryBlock) {
  CodecReports reports;
  LegacyEntropyCoder coder(&reports.config.logger());
  coder.setParameters(EntropyParameters{10, 256});  // 544 kbit/s
  std::vector<std::int32_t> values(408);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i % 7) - 3;
  Bytes out(4096, 0xEE);
  EXPECT_EQ(coder.writeLegacyBlock(values.data(), 408, out.data(), 4096), 0u);
  EXPECT_EQ(coder.writeLegacyThirdBlock(std::vector<std::int32_t>(408, 0).data(), 408, out.data(), 4096), 0u);
  EXPECT_EQ(reports.count("Failed to write histogram, discarding data blok"), 1u);
  EXPECT_EQ(reports.count("Failed to write histogram, discarding data block"), 1u);
  // With T = 4 the list overflows in the step that inserts the counted bins.
  EXPECT_EQ(reports.count("SortedList exceeded capacity"), 1u);

  // M = 128 (480 to 543 kbit/s) still fits.
  coder.setParameters(EntropyParameters{10, 128});
  EXPECT_GT(coder.writeLegacyBlock(values.data(), 408, out.data(), 4096), 0u);
}

TEST(LegacyEntropyCoder, NothingIsWrittenPastTheCapacity) {
  CodecReports reports;
  LegacyEntropyCoder coder(&reports.config.logger());
  coder.setParameters(kAt320);
  const std::vector<std::int32_t> zeros(816, 0);
  Bytes out(200, 0xEE);
  EXPECT_EQ(coder.writeLegacyBlock(zeros.data(), 816, out.data(), 50), 103u);
  EXPECT_EQ(out[0], 0x0F);
  EXPECT_EQ(out[49], 0xFF);
  EXPECT_TRUE(std::all_of(out.begin() + 50, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(reports.count("Huff resulted in too many bytes, 103 / 50"), 1u);
  EXPECT_EQ(coder.writeLegacyBlock(zeros.data(), 816, out.data(), 0), 103u);
  EXPECT_EQ(out[0], 0x0F);  // untouched by the call with no room
}

// Random blocks of each legacy range, with zero stretches of every length,
// read back exactly by the test decoder.
TEST(LegacyEntropyCoder, RandomBlocksReadBack) {
  std::mt19937 rng(7);
  for (const EntropyParameters p : {EntropyParameters{8, 16}, EntropyParameters{9, 32}, EntropyParameters{9, 64},
                                    EntropyParameters{10, 128}, EntropyParameters{5, 1}}) {
    LegacyEntropyCoder coder;
    coder.setParameters(p);
    const std::int32_t limit = (1 << p.escapeWidth) - 1;
    for (int trial = 0; trial < 40; ++trial) {
      const std::uint32_t n = 1 + rng() % 900;
      std::vector<std::int32_t> values(n);
      std::geometric_distribution<int> magnitude(trial % 2 ? 0.5 : 0.05);
      for (std::uint32_t i = 0; i < n;) {
        if (rng() % 3 == 0) {
          const std::uint32_t run = std::min<std::uint32_t>(n - i, 1 + rng() % 70);
          i += run;  // already zero
        } else {
          const std::int32_t m = std::min(magnitude(rng), limit);
          values[i++] = rng() % 2 ? m : -m;
        }
      }
      for (bool third : {false, true}) {
        const Bytes bytes = section(coder, values, third, 16384);
        const DecodedBlock d = decodeLegacySection(bytes.data(), bytes.size(), n, p.legacyRange, p.escapeWidth, third);
        ASSERT_TRUE(d.ok) << d.error << " M " << p.legacyRange << " trial " << trial;
        EXPECT_EQ(d.values, values);
        EXPECT_EQ(d.bytes, bytes.size());
      }
    }
  }
}

}  // namespace
}  // namespace codec::testing
