#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/cauchy256.h"
#include "codec/cauchy256_vectors.h"
#include "tests/codec/erasure_solver.h"

namespace {

using codec::ErasureKernelLevel;
using codec::ErasureWorkspace;

const std::string kDataDir = std::string(KOVALINK_TEST_DATA_DIR) + "/";

std::vector<std::vector<std::uint8_t>> randomBlocks(int k, int bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<std::uint8_t>> blocks(k, std::vector<std::uint8_t>(bytes));
  for (auto& b : blocks)
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return blocks;
}

std::vector<const std::uint8_t*> pointersTo(const std::vector<std::vector<std::uint8_t>>& blocks) {
  std::vector<const std::uint8_t*> p;
  for (const auto& b : blocks) p.push_back(b.data());
  return p;
}

TEST(Gf256, TwoGeneratesTheFieldOfPolynomial0x187) {
  std::uint8_t v = 1;
  const std::uint8_t expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 0x87, 0x89, 0x95};
  for (std::uint8_t e : expected) {
    EXPECT_EQ(v, e);
    v = codec::gf256Multiply(v, 2);
  }
  std::vector<bool> seen(256, false);
  v = 1;
  for (int i = 0; i < 255; ++i) {
    EXPECT_FALSE(seen[v]) << i;
    seen[v] = true;
    v = codec::gf256Multiply(v, 2);
  }
  EXPECT_EQ(v, 1);
  for (int a = 1; a < 256; ++a)
    EXPECT_EQ(codec::gf256Multiply(codec::gf256Divide(1, static_cast<std::uint8_t>(a)), static_cast<std::uint8_t>(a)),
              1);
}

std::string kernelName(const ::testing::TestParamInfo<ErasureKernelLevel>& info) {
  const char* names[] = {"Best", "Portable", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param)];
}

// Every reference case, with each XOR kernel this processor can run.
class ErasureVectors : public ::testing::TestWithParam<ErasureKernelLevel> {};

TEST_P(ErasureVectors, RecoveryBlocksEqualTheReferenceByteForByte) {
  std::ifstream in(kDataDir + "erasure_vectors.txt");
  ASSERT_TRUE(in) << "reference vectors missing";
  if (GetParam() == ErasureKernelLevel::Avx2 && !codec::detail::processorHasAvx2())
    GTEST_SKIP() << "no AVX2 on this processor";
  if (GetParam() == ErasureKernelLevel::Avx512 && !codec::detail::processorHasAvx512())
    GTEST_SKIP() << "no AVX-512 on this processor";
  std::vector<codec::ErasureVectorCase> cases;
  std::string error;
  ASSERT_TRUE(codec::readErasureVectors(in, cases, error)) << error;
  ASSERT_GE(cases.size(), 30u);
  ErasureWorkspace ws(codec::kErasureBlockCapacityBytes, GetParam());
  for (const auto& c : cases) EXPECT_EQ(codec::checkErasureVector(ws, c), "");
}

INSTANTIATE_TEST_SUITE_P(Kernels, ErasureVectors,
                         ::testing::Values(ErasureKernelLevel::Portable, ErasureKernelLevel::Avx2,
                                           ErasureKernelLevel::Avx512),
                         kernelName);

TEST(ErasureCoefficients, EqualTheObservedTablesForEveryM) {
  std::ifstream in(kDataDir + "erasure_coefficients.txt");
  ASSERT_TRUE(in) << "coefficient tables missing";
  std::vector<int> y;
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    std::vector<int> values;
    if (kind == "rows") {
      int m = 0, row = 0, v = 0;
      words >> m >> row;
      while (words >> v) values.push_back(v);
      ASSERT_EQ(values.size(), static_cast<std::size_t>(256 - m)) << line.substr(0, 20);
      for (int i = 0; i < 256 - m; ++i, ++checked)
        ASSERT_EQ(codec::erasureCoefficient(m, row, i), values[i]) << "m " << m << " row " << row << " col " << i;
    } else if (kind == "y") {
      int v = 0;
      y.push_back(0);
      while (words >> v) y.push_back(v);
    } else if (kind == "x") {
      int m = 0, v = 0;
      words >> m;
      values.push_back(1);
      while (words >> v) values.push_back(v);
      ASSERT_EQ(values.size(), static_cast<std::size_t>(256 - m));
      ASSERT_GE(y.size(), static_cast<std::size_t>(m));
      for (int j = 0; j < m; ++j) {
        for (int i = 0; i < 256 - m; ++i, ++checked) {
          const auto xi = static_cast<std::uint8_t>(values[i]);
          const std::uint8_t expected = j == 0 ? 1 : codec::gf256Divide(xi, xi ^ static_cast<std::uint8_t>(y[j]));
          ASSERT_EQ(codec::erasureCoefficient(m, j, i), expected) << "m " << m << " row " << j << " col " << i;
        }
      }
    }
  }
  EXPECT_GT(checked, 2'700'000u);
}

TEST(ErasureCoefficients, OutsideTheTableAreZero) {
  EXPECT_EQ(codec::erasureCoefficient(0, 0, 0), 0);
  EXPECT_EQ(codec::erasureCoefficient(2, 2, 0), 0);
  EXPECT_EQ(codec::erasureCoefficient(2, 1, 254), 0);
  EXPECT_EQ(codec::erasureCoefficient(255, 0, 0), 0);
  EXPECT_EQ(codec::erasureCoefficient(2, 1, 253), 220);
}

// What each refusal writes follows the order of the checks.
TEST(ErasureEncode, ChecksInOrderAndWritesOnlyWhatPrecedesARefusal) {
  ErasureWorkspace ws;
  const auto data = randomBlocks(3, 4104, 7);
  const auto ptrs = pointersTo(data);
  struct Case {
    const char* what;
    int k, m, bytes, result;
    bool block0IsXor;
  };
  const Case cases[] = {
      {"k + m above 256", 3, 254, 16, -1, true},
      {"block size not a multiple of 8", 3, 2, 12, -1, true},
      {"block size above the workspace", 3, 2, 4104, -1, false},
      {"copy with a block size above the workspace", 1, 2, 4104, -1, false},
      {"no data block", 0, 2, 16, -1, false},
      {"no recovery block", 3, 0, 16, -1, false},
      {"negative block size", 3, 2, -8, -1, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rec(2 * 4104, 0xEE);
    EXPECT_EQ(codec::erasureEncode(ws, c.k, c.m, ptrs.data(), rec.data(), c.bytes), c.result) << c.what;
    const std::size_t xorBytes = c.block0IsXor ? static_cast<std::size_t>(c.bytes) : 0;
    for (std::size_t p = 0; p < rec.size(); ++p) {
      const std::uint8_t expected = p < xorBytes ? data[0][p] ^ data[1][p] ^ data[2][p] : 0xEE;
      ASSERT_EQ(rec[p], expected) << c.what << " byte " << p;
    }
  }
}

TEST(ErasureEncode, OneDataBlockIsCopiedAndOneRecoveryBlockIsParityWithoutFurtherChecks) {
  ErasureWorkspace ws;
  const auto one = randomBlocks(1, 13, 3);
  const auto onePtrs = pointersTo(one);
  std::vector<std::uint8_t> rec(3 * 13);
  ASSERT_EQ(codec::erasureEncode(ws, 1, 3, onePtrs.data(), rec.data(), 13), 0);
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::equal(one[0].begin(), one[0].end(), rec.begin() + j * 13));

  const auto many = randomBlocks(255, 13, 4);
  const auto manyPtrs = pointersTo(many);
  ASSERT_EQ(codec::erasureEncode(ws, 255, 1, manyPtrs.data(), rec.data(), 13), 0);
  for (int p = 0; p < 13; ++p) {
    std::uint8_t x = 0;
    for (const auto& b : many) x ^= b[p];
    EXPECT_EQ(rec[p], x);
  }
}

TEST(ErasureEncode, CapacityOfTheWorkspaceIsInclusive) {
  ErasureWorkspace ws;
  const auto data = randomBlocks(2, codec::kErasureBlockCapacityBytes, 5);
  const auto ptrs = pointersTo(data);
  std::vector<std::uint8_t> rec(2 * codec::kErasureBlockCapacityBytes);
  EXPECT_EQ(codec::erasureEncode(ws, 2, 2, ptrs.data(), rec.data(), codec::kErasureBlockCapacityBytes), 0);
  ErasureWorkspace small(64);
  EXPECT_EQ(codec::erasureEncode(small, 2, 2, ptrs.data(), rec.data(), 72), -1);
  EXPECT_EQ(codec::erasureEncode(small, 1, 2, ptrs.data(), rec.data(), 72), -1);
}

// The kernels against a byte loop, over stripe lengths around every pass and
// vector edge, with empty, single and full stripe selections.
TEST(ErasureXorKernel, EveryStripeLengthAndSelectionMatchesAByteLoop) {
  std::vector<codec::ErasureXorKernel> kernels = {codec::detail::erasureXorPortable()};
  if (codec::detail::processorHasAvx2()) kernels.push_back(codec::detail::erasureXorAvx2());
  if (codec::detail::processorHasAvx512()) kernels.push_back(codec::detail::erasureXorAvx512());
  constexpr std::size_t kMaxStripe = 1100;
  const auto src = randomBlocks(5, 8 * kMaxStripe, 11);
  const auto ptrs = pointersTo(src);
  const std::vector<std::vector<std::uint8_t>> selections = {{0, 0, 0, 0, 0},
                                                             {1, 0, 0, 0, 0},
                                                             {0x80, 0, 0, 0, 0x01},
                                                             {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                             {0x35, 0xC2, 0x00, 0x9A, 0x47}};
  std::vector<std::size_t> stripes;
  for (std::size_t stripe = 0; stripe <= 300; ++stripe) stripes.push_back(stripe);
  for (std::size_t stripe : {383u, 384u, 385u, 511u, 512u, 513u, 700u, 1023u, 1024u, 1025u, 1100u})
    stripes.push_back(stripe);
  for (auto kernel : kernels) {
    for (const auto& select : selections) {
      for (std::size_t stripe : stripes) {
        std::vector<std::uint8_t> out(stripe + 1, 0xAA);
        kernel(out.data(), ptrs.data(), select.size(), select.data(), stripe);
        for (std::size_t p = 0; p < stripe; ++p) {
          std::uint8_t x = 0;
          for (std::size_t i = 0; i < select.size(); ++i)
            for (int c = 0; c < 8; ++c)
              if (select[i] >> c & 1) x ^= src[i][c * stripe + p];
          ASSERT_EQ(out[p], x) << "stripe " << stripe << " byte " << p;
        }
        ASSERT_EQ(out[stripe], 0xAA) << "wrote past the end, stripe " << stripe;
      }
    }
  }
}

// Any k of the k + m blocks give the data back.
TEST(ErasureDecode, EveryChoiceOfLostBlocksIsRecoverable) {
  struct Shape {
    int k, m, bytes;
  };
  for (const Shape s : {Shape{4, 2, 64}, Shape{5, 4, 1008}, Shape{3, 7, 24}, Shape{1, 3, 16}, Shape{6, 1, 48}}) {
    codec::testing::ErasureSolver solver(s.k, s.m);
    ASSERT_TRUE(solver.probed());
    const auto data = randomBlocks(s.k, s.bytes, static_cast<std::uint32_t>(s.k * 100 + s.m));
    const auto ptrs = pointersTo(data);
    ErasureWorkspace ws;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(s.m) * s.bytes);
    ASSERT_EQ(codec::erasureEncode(ws, s.k, s.m, ptrs.data(), rec.data(), s.bytes), 0);
    const int n = s.k + s.m;
    // Every mask that keeps exactly k blocks.
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
      if (__builtin_popcount(mask) != s.k) continue;
      std::vector<const std::uint8_t*> blocks(n, nullptr);
      for (int b = 0; b < n; ++b)
        if (mask & (1u << b)) blocks[b] = b < s.k ? data[b].data() : rec.data() + (b - s.k) * s.bytes;
      EXPECT_EQ(solver.recover(blocks, s.bytes), data) << "k " << s.k << " m " << s.m << " mask " << mask;
    }
  }
}

TEST(ErasureDecode, LargeGroupsRecoverFromRandomLosses) {
  struct Shape {
    int k, m, bytes;
  };
  std::mt19937 rng(99);
  for (const Shape s : {Shape{32, 8, 1400}, Shape{64, 4, 256}, Shape{100, 20, 128}}) {
    codec::testing::ErasureSolver solver(s.k, s.m);
    const auto data = randomBlocks(s.k, s.bytes, 5);
    const auto ptrs = pointersTo(data);
    ErasureWorkspace ws;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(s.m) * s.bytes);
    ASSERT_EQ(codec::erasureEncode(ws, s.k, s.m, ptrs.data(), rec.data(), s.bytes), 0);
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<int> order(s.k + s.m);
      for (int b = 0; b < s.k + s.m; ++b) order[b] = b;
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<const std::uint8_t*> blocks(s.k + s.m, nullptr);
      for (int b = 0; b < s.k + s.m; ++b) blocks[b] = b < s.k ? data[b].data() : rec.data() + (b - s.k) * s.bytes;
      for (int d = 0; d < s.m; ++d) blocks[order[d]] = nullptr;
      EXPECT_EQ(solver.recover(blocks, s.bytes), data) << "k " << s.k << " m " << s.m;
    }
  }
}

}  // namespace
