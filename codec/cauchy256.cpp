#include "codec/cauchy256.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <cstring>
#include <numeric>
#include <vector>

#include "codec/cauchy256_kernel.h"
#include "platform/processor_level.h"

namespace codec {
namespace {

constexpr unsigned kFieldPolynomial = 0x187;
constexpr int kFieldSize = 256;
// Rows 1..m-1 of these m get a second pass that lowers their XOR count.
constexpr int kRefinedMaxM = 6;

// The next element of e_0 = a, e_{r+1} = e_r * 2.
constexpr std::uint8_t timesTwo(std::uint8_t e) {
  unsigned v = static_cast<unsigned>(e) << 1;
  if (v & 0x100) v ^= kFieldPolynomial;
  return static_cast<std::uint8_t>(v);
}

class Tables {
 public:
  Tables() {
    buildField();
    buildWeights();
    buildY();
    buildX();
    for (int m = 2; m <= kRefinedMaxM; ++m) buildRefinedRows(m);
  }

  std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return exp_[log_[a] + log_[b]];
  }
  std::uint8_t div(std::uint8_t a, std::uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return exp_[log_[a] + 255 - log_[b]];
  }

  // Range-checked by the caller.
  std::uint8_t coefficient(int m, int row, int column) const {
    if (row == 0) return 1;
    if (m <= kRefinedMaxM) return refined_[m][static_cast<std::size_t>(row - 1) * (kFieldSize - m) + column];
    const std::uint8_t xi = x_[m][column];
    return div(xi, xi ^ y_[row]);
  }

 private:
  void buildField() {
    unsigned v = 1;
    for (int i = 0; i < 255; ++i) {
      exp_[i] = static_cast<std::uint8_t>(v);
      exp_[i + 255] = static_cast<std::uint8_t>(v);
      log_[v] = static_cast<std::uint16_t>(i);
      v = timesTwo(static_cast<std::uint8_t>(v));
    }
    log_[0] = 0;
  }

  // Ones in the 8x8 bit matrix of v: the XORs one coefficient costs.
  void buildWeights() {
    for (int v = 0; v < kFieldSize; ++v) {
      std::uint8_t e = static_cast<std::uint8_t>(v);
      int ones = 0;
      for (int r = 0; r < 8; ++r) {
        ones += std::popcount(static_cast<unsigned>(e));
        e = timesTwo(e);
      }
      weight_[v] = static_cast<std::uint8_t>(ones);
    }
  }

  // Orders the elements by weight with a swapping selection sort. The order of
  // equal weights that the swaps leave is the one the coefficients depend on.
  std::array<std::uint8_t, kFieldSize> weightOrder() const {
    std::array<std::uint8_t, kFieldSize> order;
    std::array<int, kFieldSize> cnt;
    for (int n = 0; n < kFieldSize; ++n) {
      order[n] = static_cast<std::uint8_t>(n);
      cnt[n] = weight_[n];
    }
    for (int x = 0; x < kFieldSize; ++x) {
      int best = x;
      for (int b = x + 1; b < kFieldSize; ++b)
        if (cnt[b] < cnt[best]) best = b;
      std::swap(order[x], order[best]);
      std::swap(cnt[x], cnt[best]);
    }
    return order;
  }

  void buildY() {
    const auto order = weightOrder();
    std::array<bool, kFieldSize> used{};
    used[0] = used[1] = true;
    y_[0] = 0;
    for (int t = 1; t < kFieldSize - 1; ++t) {
      for (int w = 1; w < kFieldSize; ++w) {
        const std::uint8_t a = order[w];
        if (a == 0) continue;
        const std::uint8_t g = div(1 ^ a, a);
        if (used[g]) continue;
        y_[t] = g;
        used[g] = true;
        break;
      }
    }
  }

  // For each m the unused elements sorted by their summed weight against
  // y_1..y_{m-1}; the score only grows with m, so it is kept across m.
  void buildX() {
    std::array<int, kFieldSize> score{};
    std::array<bool, kFieldSize> used{};
    used[0] = used[1] = true;
    for (int m = 1; m < kFieldSize - 1; ++m) {
      if (m >= 2) {
        const std::uint8_t yt = y_[m - 1];
        used[yt] = true;
        for (int b = 0; b < kFieldSize; ++b)
          if (!used[b]) score[b] += weight_[div(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b ^ yt))];
      }
      std::vector<std::uint8_t> free;
      for (int b = 0; b < kFieldSize; ++b)
        if (!used[b]) free.push_back(static_cast<std::uint8_t>(b));
      std::stable_sort(free.begin(), free.end(), [&](std::uint8_t a, std::uint8_t b) { return score[a] < score[b]; });
      auto& xs = x_[m];
      xs[0] = 1;
      std::copy(free.begin(), free.end(), xs.begin() + 1);
    }
  }

  int rowWeightAgainst(const std::vector<std::uint8_t>& row, std::uint8_t d) const {
    int total = 0;
    for (std::uint8_t v : row) total += weight_[div(v, d)];
    return total;
  }

  void buildRefinedRows(int m) {
    const int width = kFieldSize - m;
    std::vector<std::vector<std::uint8_t>> rows(m, std::vector<std::uint8_t>(width, 1));
    for (int t = 1; t < m; ++t)
      for (int i = 0; i < width; ++i) rows[t][i] = div(x_[m][i], x_[m][i] ^ y_[t]);

    // Scale each row by the divisor that makes it cheapest.
    for (int t = 1; t < m; ++t) {
      int bestScore = 0;
      std::uint8_t bestD = 1;
      for (int i = 0; i < width; ++i) {
        const int s = rowWeightAgainst(rows[t], rows[t][i]);
        if (i == 0 || s < bestScore) {
          bestScore = s;
          bestD = rows[t][i];
        }
      }
      for (auto& v : rows[t]) v = div(v, bestD);
    }

    // Cheapest columns first: a group uses the first k columns.
    std::vector<int> cnt(width, 0);
    for (int i = 0; i < width; ++i)
      for (int t = 0; t < m; ++t) cnt[i] += weight_[rows[t][i]];
    for (int i = 0; i < width; ++i) {
      int best = i;
      for (int b = i + 1; b < width; ++b)
        if (cnt[b] < cnt[best]) best = b;
      std::swap(cnt[i], cnt[best]);
      for (int t = 1; t < m; ++t) std::swap(rows[t][i], rows[t][best]);
    }

    auto& out = refined_[m];
    out.reserve(static_cast<std::size_t>(m - 1) * width);
    for (int t = 1; t < m; ++t) out.insert(out.end(), rows[t].begin(), rows[t].end());
  }

  std::array<std::uint8_t, 2 * 255> exp_{};
  std::array<std::uint16_t, kFieldSize> log_{};
  std::array<std::uint8_t, kFieldSize> weight_{};
  std::array<std::uint8_t, kFieldSize - 1> y_{};
  // x_[m][0..255-m]; index 0 and 255 unused.
  std::array<std::array<std::uint8_t, kFieldSize>, kFieldSize - 1> x_{};
  std::array<std::vector<std::uint8_t>, kRefinedMaxM + 1> refined_;
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

void xorPortable(std::uint8_t* dst, const std::uint8_t* const* blocks, std::size_t count, const std::uint8_t* select,
                 std::size_t stripe) {
  detail::combine<16, 12>(dst, blocks, count, select, stripe);
}

ErasureXorKernel chooseKernel(ErasureKernelLevel level) {
  if ((level == ErasureKernelLevel::Best || level == ErasureKernelLevel::Avx512) && detail::processorHasAvx512())
    return detail::erasureXorAvx512();
  if (level != ErasureKernelLevel::Portable && detail::processorHasAvx2()) return detail::erasureXorAvx2();
  return xorPortable;
}

}  // namespace

namespace detail {
ErasureXorKernel erasureXorPortable() { return xorPortable; }
// The process's one processor answer, capped by KOVALINK_CODE_LEVEL; it already
// leaves out what the operating system does not save.
bool processorHasAvx2() { return platform::processorLevel().avx2Kernels(); }
bool processorHasAvx512() { return platform::processorLevel().avx512Kernels(); }
}  // namespace detail

ErasureWorkspace::ErasureWorkspace(int blockCapacityBytes, ErasureKernelLevel level)
    : blockCapacityBytes_(blockCapacityBytes), level_(level), kernel_(chooseKernel(level)), select_{} {
  std::fill(std::begin(wholeBlocks_), std::end(wholeBlocks_), std::uint8_t{1});
  prepareErasureTables();
}

void prepareErasureTables() { (void)tables(); }

std::uint8_t gf256Multiply(std::uint8_t a, std::uint8_t b) { return tables().mul(a, b); }
std::uint8_t gf256Divide(std::uint8_t a, std::uint8_t b) { return tables().div(a, b); }

std::uint8_t erasureCoefficient(int m, int row, int column) {
  if (m < 1 || m > kFieldSize - 2 || row < 0 || row >= m || column < 0 || column >= kFieldSize - m) return 0;
  return tables().coefficient(m, row, column);
}

int erasureEncode(ErasureWorkspace& ws, int k, int m, const std::uint8_t* const* dataBlocks,
                  std::uint8_t* recoveryBlocks, int blockBytes) {
  if (k < 1 || m < 1 || !dataBlocks || !recoveryBlocks || blockBytes < 0 || blockBytes > ws.blockCapacityBytes_)
    return -1;
  const std::size_t bytes = static_cast<std::size_t>(blockBytes);
  if (k == 1) {
    for (int j = 0; j < m; ++j) std::memmove(recoveryBlocks + j * bytes, dataBlocks[0], bytes);
    return 0;
  }

  // Recovery block 0: the whole blocks as one stripe each.
  ws.kernel_(recoveryBlocks, dataBlocks, static_cast<std::size_t>(k), ws.wholeBlocks_, bytes);
  if (m == 1) return 0;
  if (k + m > kErasureMaxBlockCount || blockBytes % kErasureStripes != 0) return -1;

  const Tables& t = tables();
  const std::size_t stripe = bytes / kErasureStripes;
  for (int j = 1; j < m; ++j) {
    // Bit c of a(j, i) * 2^r takes stripe c of block i into stripe r.
    for (int i = 0; i < k; ++i) {
      std::uint8_t v = t.coefficient(m, j, i);
      for (int r = 0; r < kErasureStripes; ++r) {
        ws.select_[r][i] = v;
        v = timesTwo(v);
      }
    }
    std::uint8_t* out = recoveryBlocks + j * bytes;
    for (int r = 0; r < kErasureStripes; ++r)
      ws.kernel_(out + r * stripe, dataBlocks, static_cast<std::size_t>(k), ws.select_[r], stripe);
  }
  return 0;
}

}  // namespace codec
