// FFT spec sizes, statuses, header fields, table placement and table
// contents at the generic level.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/fft_generic.h"
#include "dsp/trig_tables.h"
#include "fft_test_support.h"

namespace dsp {
namespace {

using test::OwnedSpec;

struct SizeRow {
  int32_t order, spec, init, work;
};

TEST(FftSpecSize, GenericLevelSizesForOrders1To17And28) {
  const SizeRow rows[] = {
      {1, 152, 0, 0},
      {2, 152, 0, 0},
      {3, 152, 0, 0},
      {4, 152, 0, 0},
      {5, 152, 0, 0},
      {6, 448, 0, 0},
      {7, 1408, 0, 0},
      {8, 2496, 0, 0},
      {9, 4672, 0, 0},
      {10, 9024, 0, 0},
      {11, 17728, 2176, 0},
      {12, 31040, 4224, 0},
      {13, 53568, 8320, 0},
      {14, 141952, 17600, 1088},
      {15, 281472, 35072, 2112},
      {16, 560512, 69952, 4160},
      {17, 1118592, 139712, 8256},
      {28, 1210087872, 268477952, 32832},
  };
  for (const SizeRow& r : rows) {
    int32_t s = -1, i = -1, w = -1;
    ASSERT_EQ(fftSpecSizeGeneric(r.order, kFftDivInverseByN, 1, &s, &i, &w), kDspOk) << r.order;
    EXPECT_EQ(s, r.spec) << "order " << r.order;
    EXPECT_EQ(i, r.init) << "order " << r.order;
    EXPECT_EQ(w, r.work) << "order " << r.order;
  }
}

TEST(FftSpecSize, LargePathTermsOfComplexOrders11To15) {
  const int64_t spec[] = {14464, 20608, 76224, 150208, 298176};
  const int64_t init[] = {0, 0, 1088, 2176, 4288};
  const int64_t work[] = {0, 0, 1024, 2048, 4096};
  for (int m = 11; m <= 15; ++m) {
    int64_t s, i, w;
    largeFftSizeGeneric(m, &s, &i, &w);
    EXPECT_EQ(s, spec[m - 11]) << m;
    EXPECT_EQ(i, init[m - 11]) << m;
    EXPECT_EQ(w, work[m - 11]) << m;
  }
}

TEST(FftSpecSize, ChecksInTheirOrder) {
  int32_t s = 7, i = 7, w = 7;
  EXPECT_EQ(fftSpecSize(-1, 2, 1, &s, &i, &w), kDspBadOrder);
  EXPECT_EQ(fftSpecSize(31, 3, 1, nullptr, nullptr, nullptr), kDspBadOrder);  // order first
  EXPECT_EQ(fftSpecSize(10, 3, 1, &s, &i, nullptr), kDspNullPointer);         // pointer before flag
  EXPECT_EQ(fftSpecSize(10, 3, 1, &s, &i, &w), kDspBadFlag);
  EXPECT_EQ(fftSpecSize(29, 3, 1, &s, &i, &w), kDspBadFlag);  // flag before the level's maximum
  EXPECT_EQ(fftSpecSize(30, 2, 1, &s, &i, &w), kDspBadOrder);
  EXPECT_EQ(fftSpecSizeGeneric(29, 2, 1, &s, &i, &w), kDspBadOrder);  // the generic level's maximum is 28
  EXPECT_EQ(s, 7);                                                    // nothing written on failure
  EXPECT_EQ(i, 7);
  EXPECT_EQ(w, 7);
  for (int32_t flag : {1, 2, 4, 8}) EXPECT_EQ(fftSpecSize(0, flag, 99, &s, &i, &w), kDspOk);
}

TEST(FftInitSpec, ChecksInTheirOrderAndWritesTheOutPointerOnlyOnSuccess) {
  test::Block memory = test::allocate(20000);
  FftSpec* out = reinterpret_cast<FftSpec*>(0x1234);
  FftSpec* const untouched = out;
  EXPECT_EQ(fftInitSpec(nullptr, 40, 3, 1, nullptr, nullptr), kDspNullPointer);
  EXPECT_EQ(fftInitSpec(&out, 31, 2, 1, memory.get(), nullptr), kDspBadOrder);
  EXPECT_EQ(fftInitSpec(&out, -3, 2, 1, memory.get(), nullptr), kDspBadOrder);
  EXPECT_EQ(fftInitSpecGeneric(&out, 29, 2, 1, memory.get(), nullptr), kDspBadOrder);
  EXPECT_EQ(fftInitSpec(&out, 10, 3, 1, nullptr, nullptr), kDspNullPointer);
  auto* header = reinterpret_cast<FftSpec*>(memory.get());
  header->id = 6;
  EXPECT_EQ(fftInitSpec(&out, 10, 3, 7, memory.get(), nullptr), kDspBadFlag);
  EXPECT_EQ(header->id, 0);  // refused by every transform afterwards
  EXPECT_EQ(header->hint, 7);
  EXPECT_EQ(fftInitSpec(&out, 11, 2, 1, memory.get(), nullptr), kDspNullPointer);  // init buffer needed
  EXPECT_NE(header->id, kFftSpecId);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(fftInitSpec(&out, 10, 2, 1, memory.get(), nullptr), kDspOk);  // up to 10 no init buffer
  EXPECT_EQ(out, header);
}

TEST(FftInitSpec, HeaderFieldsFollowTheFlag) {
  struct Row {
    int32_t order, flag, forward, inverse;
    float scale;
  };
  const Row rows[] = {
      {1, 1, 1, 0, 0.5f},         {1, 4, 1, 1, 0.70710677f}, {4, 4, 1, 1, 0.25f},
      {12, 2, 0, 1, 1.0f / 4096}, {12, 8, 0, 0, 0.0f},       {7, 4, 1, 1, static_cast<float>(1.0 / std::sqrt(128.0))},
  };
  for (const Row& r : rows) {
    OwnedSpec s(r.order, r.flag);
    ASSERT_EQ(s.status, kDspOk);
    EXPECT_EQ(s.spec->id, kFftSpecId);
    EXPECT_EQ(s.spec->order, r.order);
    EXPECT_EQ(s.spec->scaleForward, r.forward) << r.order << "/" << r.flag;
    EXPECT_EQ(s.spec->scaleInverse, r.inverse) << r.order << "/" << r.flag;
    EXPECT_EQ(s.spec->scale, r.scale) << r.order << "/" << r.flag;
    EXPECT_EQ(s.spec->hint, 1);
    EXPECT_EQ(s.spec->reserved7[0], 0);
  }
}

TEST(FftInitSpec, PlacesTheSpecAtTheNextBoundary) {
  int32_t s, i, w;
  ASSERT_EQ(fftSpecSize(9, 2, 1, &s, &i, &w), kDspOk);
  test::Block memory = test::allocate(s + 64);
  uint8_t* start = memory.get() + 1;
  FftSpec* spec = nullptr;
  ASSERT_EQ(fftInitSpec(&spec, 9, 2, 1, start, nullptr), kDspOk);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(spec), start + 63);
  // The whole layout fits in the size the query reported, counted from `start`.
  EXPECT_LE(spec->inverseSplitTable + 2 * 512 + 63, static_cast<uint32_t>(s));
}

struct Layout {
  int32_t order;
  uint32_t bitReverse, twiddle, combine, block0, column0, split, inverseSplit;
  int32_t workBytes;
  uint32_t end;
};

TEST(FftInitSpec, TablePlacementOfOrders1To16) {
  const Layout rows[] = {
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 88},
      {6, 0, 0, 0, 0, 0, 128, 256, 0, 384},
      {7, 88, 192, 0, 0, 0, 640, 896, 0, 1152},
      {8, 88, 256, 0, 0, 0, 1088, 1600, 0, 2112},
      {9, 88, 384, 0, 0, 0, 1984, 3008, 0, 4032},
      {10, 88, 640, 0, 0, 0, 3776, 5824, 0, 7872},
      {11, 88, 1152, 0, 0, 0, 7360, 11456, 0, 15552},
      {12, 88, 2176, 8384, 0, 0, 12480, 20672, 0, 28864},
      {13, 88, 4224, 10432, 0, 0, 18624, 35008, 0, 51392},
      {14, 88, 8320, 0, 9920, 10176, 75712, 108480, 1024, 141248},
      {15, 88, 16512, 0, 18112, 18560, 149632, 215168, 2048, 280704},
      {16, 88, 32896, 0, 34496, 35328, 297472, 428544, 4096, 559616},
  };
  for (const Layout& r : rows) {
    OwnedSpec s(r.order, kFftDivInverseByN, 0);
    ASSERT_EQ(s.status, kDspOk) << r.order;
    const FftSpec& h = *s.spec;
    EXPECT_EQ(h.bitReverseTable, r.bitReverse) << r.order;
    EXPECT_EQ(h.twiddleTable, r.twiddle) << r.order;
    EXPECT_EQ(h.combineTwiddles, r.combine) << r.order;
    EXPECT_EQ(h.blockTwiddles[0], r.block0) << r.order;
    EXPECT_EQ(h.columnTwiddles[0], r.column0) << r.order;
    EXPECT_EQ(h.splitTable, r.split) << r.order;
    EXPECT_EQ(h.inverseSplitTable, r.inverseSplit) << r.order;
    EXPECT_EQ(h.workBytes, r.workBytes) << r.order;
    for (uint32_t f :
         {h.reserved13, h.blockTwiddles[1], h.blockTwiddles[2], h.columnTwiddles[1], h.columnTwiddles[2]}) {
      EXPECT_EQ(f, 0u) << r.order;
    }
    // The layout ends where the placement says, inside the reported memory.
    const uint32_t splitBytes = r.order >= 6 ? (2u << r.order) : 0u;
    if (r.order >= 6) {
      EXPECT_EQ(h.inverseSplitTable + splitBytes, r.end) << r.order;
    }
    EXPECT_LE(r.end + 63, static_cast<uint32_t>(s.specBytes)) << r.order;
  }
}

TEST(FftTables, BitReversalLists) {
  alignas(64) uint8_t buffer[256];
  auto* t = reinterpret_cast<int32_t*>(buffer);
  EXPECT_EQ(buildBitReverseTableGeneric(4, buffer), buffer + 64);
  EXPECT_EQ(std::vector<int32_t>(t, t + 5), (std::vector<int32_t>{4, 8, 0, 12, 0}));
  buildBitReverseTableGeneric(5, buffer);
  EXPECT_EQ(std::vector<int32_t>(t, t + 9), (std::vector<int32_t>{4, 16, 12, 24, 0, 28, 20, 8, 0}));
  OwnedSpec s7(7, kFftDivInverseByN, 0);
  const int32_t* order7 = s7.spec->table<int32_t>(s7.spec->bitReverseTable);
  EXPECT_EQ(std::vector<int32_t>(order7, order7 + 17),
            (std::vector<int32_t>{4, 32, 8, 16, 12, 48, 20, 40, 28, 56, 44, 52, 0, 60, 36, 24, 0}));
}

TEST(FftTables, BitReversalPermutesLikeTheBitReversedIndex) {
  alignas(64) uint8_t tableMemory[2 * 1024 + 64];
  for (int32_t m = 2; m <= 11; ++m) {
    const int32_t M = 1 << m;
    buildBitReverseTableGeneric(m, tableMemory);
    const auto* table = reinterpret_cast<const int32_t*>(tableMemory);
    std::vector<float> v(2 * M), copy(2 * M);
    for (int32_t n = 0; n < M; ++n) {
      v[2 * n] = static_cast<float>(n);
      v[2 * n + 1] = static_cast<float>(-n);
    }
    bitReverseCopyGeneric(v.data(), copy.data(), M, table);
    bitReverseInPlaceGeneric(v.data(), M, table);
    for (int32_t n = 0; n < M; ++n) {
      int32_t r = 0;
      for (int32_t b = 0; b < m; ++b) r |= ((n >> b) & 1) << (m - 1 - b);
      ASSERT_EQ(v[2 * n], static_cast<float>(r)) << "m " << m << " n " << n;
      ASSERT_EQ(v[2 * n + 1], static_cast<float>(-r));
      ASSERT_EQ(copy[2 * n], v[2 * n]);
    }
  }
}

// Forward twiddle e^(-2 pi i x / M) in double.
void expectTwiddle(const float* got, double x, double M, double tolerance, const char* what) {
  const double angle = 2.0 * M_PI * x / M;
  EXPECT_NEAR(got[0], std::cos(angle), tolerance) << what << " x " << x << " of " << M;
  EXPECT_NEAR(got[1], -std::sin(angle), tolerance) << what << " x " << x << " of " << M;
}

TEST(FftTables, RadixAndSplitEntries) {
  for (int32_t order : {7, 11, 16}) {
    OwnedSpec s(order, kFftDivInverseByN, 0);
    ASSERT_EQ(s.status, kDspOk);
    const int32_t N = 1 << order;
    // Radix-4 table of the complex transform (leaf length 256 for orders 14-16).
    const int32_t L = order <= 11 ? N / 2 : (order <= 13 ? 1024 : 256);
    const float* r4 = s.spec->table<float>(s.spec->twiddleTable);
    EXPECT_EQ(test::bitsOf(r4[1]), 0x80000000u);  // record 0 is (1, -0, 1, -0, 1, -0)
    const float first[6] = {1, -0.0f, 1, -0.0f, 1, -0.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(test::bitsOf(r4[i]), test::bitsOf(first[i]));
    const float* last = r4 + 6 * (L / 4);
    const float quarter[6] = {0, -1, -1, -0.0f, -0.0f, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(test::bitsOf(last[i]), test::bitsOf(quarter[i])) << order << " " << i;
    for (int32_t j = 0; j <= L / 4; ++j) {
      for (int u = 1; u <= 3; ++u) expectTwiddle(r4 + 6 * j + 2 * (u - 1), u * j, L, 2e-7, "radix-4");
    }
    const float* split = s.spec->table<float>(s.spec->splitTable);
    const float* inverse = s.spec->table<float>(s.spec->inverseSplitTable);
    EXPECT_EQ(split[0], 0.5f);
    EXPECT_EQ(split[1], 0.5f);
    EXPECT_EQ(inverse[0], 1.0f);
    EXPECT_EQ(test::bitsOf(inverse[1]), 0x80000000u);
    for (int32_t k = 0; k < N / 4; ++k) {
      const double t = 2.0 * M_PI * k / N;
      ASSERT_NEAR(split[2 * k], 0.5 * std::cos(t), 1e-7);
      ASSERT_NEAR(split[2 * k + 1], 0.5 - 0.5 * std::sin(t), 1e-7);
      ASSERT_EQ(inverse[2 * k], 2.0f * split[2 * k]);  // both copies of one sine-table entry
      expectTwiddle(inverse + 2 * k, k, N, 2e-7, "inverse split");
    }
  }
}

TEST(FftTables, LargePlanCombineAndColumnTwiddles) {
  OwnedSpec s12(12, kFftDivInverseByN, 0);
  const float* quarter = s12.spec->table<float>(s12.spec->combineTwiddles);
  for (int k = 0; k < 512; ++k) expectTwiddle(quarter + 2 * k, k, 2048, 2e-7, "combine");

  OwnedSpec s14(14, kFftDivInverseByN, 0);
  const float* matrix = s14.spec->table<float>(s14.spec->columnTwiddles[0]);
  for (int i = 0; i < 8; i += 2) {  // first record: W^0 for rows 0 to 3
    EXPECT_EQ(matrix[i], 1.0f);
    EXPECT_EQ(test::bitsOf(matrix[i + 1]), 0x80000000u);
  }
  // 256-value rows, 32 blocks: group g, column c, row r holds W_8192^((4g + r) rev5(c)).
  for (int g = 0; g < 64; ++g) {
    for (int c = 0; c < 32; ++c) {
      int rc = 0;
      for (int b = 0; b < 5; ++b) rc |= ((c >> b) & 1) << (4 - b);
      for (int r = 0; r < 4; ++r, matrix += 2) expectTwiddle(matrix, (4 * g + r) * rc, 8192, 2e-7, "matrix");
    }
  }
  const float* blocks = s14.spec->table<float>(s14.spec->blockTwiddles[0]);
  for (int j = 0; j <= 8; ++j) expectTwiddle(blocks + 6 * j, j, 32, 2e-7, "column transform");
}

TEST(FftTables, StaticQuarterWaveSineIsCorrectlyRounded) {
  for (int k = 0; k <= 256; ++k) {
    const long double exact = sinl(2.0L * 3.14159265358979323846264338327950288L * k / 1024.0L);
    const float got = quarterSine1024[k];
    const float other = exact > got ? std::nextafter(got, 2.0f) : std::nextafter(got, -2.0f);
    EXPECT_LE(fabsl(exact - got), fabsl(exact - other)) << k;
  }
  EXPECT_EQ(quarterSine1024[0], 0.0f);
  EXPECT_EQ(quarterSine1024[256], 1.0f);
}

TEST(FftTables, SinCosRowsAndFourOverPiPieces) {
  const double rows[][4] = {{0, 0, 0, 1},
                            {-0.0048152733278031138, 0.098017140329560604, -1.6345824060817233e-18, 1},
                            {0.20710678118654752, 0.70710678118654757, -4.8336467839381133e-17, 0.5},
                            {0, 1, 0, 0},
                            {0, 0, 0, -1}};
  const int index[] = {0, 1, 8, 16, 32};
  for (int i = 0; i < 5; ++i) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(sinCosTable64[index[i]][c], rows[i][c]) << index[i] << " " << c;
  }
  const long double pi = 3.14159265358979323846264338327950288L;
  // S1 and C0 are the doubles nearest sin a and cos a - C3, S2 the float nearest
  // the rest (long double references: checks within 3e-19 of the exact rule).
  auto nearest = [](double got, long double exact) {
    const long double halfUlp = (std::nextafter(std::fabs(got), 4.0) - std::fabs(got)) / 2.0L;
    return fabsl(exact - got) <= halfUlp + 3e-19L;
  };
  for (int j = 0; j < 64; ++j) {
    const double* r = sinCosTable64[j];
    const long double a = j * pi / 32;
    const long double c = (j == 16 || j == 48) ? 0.0L : cosl(a);
    EXPECT_TRUE(nearest(r[1], j % 32 == 0 ? 0.0L : sinl(a))) << j;
    EXPECT_NEAR(static_cast<double>(static_cast<long double>(r[1]) + r[2] - sinl(a)), 0.0, 3e-19) << j;
    EXPECT_TRUE(nearest(r[0], c - r[3])) << j;
    EXPECT_EQ(r[3] == 0.0, c == 0.0L) << j;
  }
  EXPECT_EQ(fourOverPiPieces[0], 0.0);
  EXPECT_EQ(fourOverPiPieces[1], 0x1.45f306p+200);
  EXPECT_EQ(fourOverPiPieces[2], 0x1.b93910p+175);
  EXPECT_EQ(fourOverPiPieces[3], 0x1.529fc2p+149);
  EXPECT_EQ(fourOverPiPieces[4], 0x1.d5f47cp+123);
  EXPECT_EQ(fourOverPiPieces[16], 0x1.cfe1dp-179);
}

TEST(FftTables, ComputedSineTables) {
  for (int32_t order : {11, 16}) {
    const int32_t Q = (1 << order) / 4;
    std::vector<float> storage(Q + 64 + 16);
    float* table = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
    float* end = buildSineTableGeneric(order, table);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(end), (reinterpret_cast<uintptr_t>(table + Q + 1) + 63) & ~uintptr_t{63});
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_EQ(table[Q], 1.0f);
    for (int32_t k = 0; k <= Q; ++k) {
      // The sine of the float angle, so within a float ulp of the exact value.
      ASSERT_NEAR(table[k], std::sin(2.0 * M_PI * k / (1 << order)), 1.2e-7) << order << " " << k;
    }
  }
  // Below order 11 the builder reads the static table.
  std::vector<float> small(64 + 16);
  float* t6 = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(small.data()) + 63) & ~uintptr_t{63});
  buildSineTableGeneric(6, t6);
  for (int k = 0; k <= 16; ++k) EXPECT_EQ(t6[k], quarterSine1024[16 * k]);
}

}  // namespace
}  // namespace dsp
