// Test-side erasure decoder: rebuilds the data blocks of a group from any k of
// its k + m blocks. It knows nothing of the coefficients: it learns the code's
// bit matrix by encoding single bits, then solves over GF(2) stripe by stripe.
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

#include "codec/cauchy256.h"

namespace codec::testing {

class ErasureSolver {
 public:
  static constexpr int kMaxColumns = 255 * 8;
  using Row = std::bitset<kMaxColumns>;

  ErasureSolver(int k, int m) : k_(k), m_(m), rows_(static_cast<std::size_t>(k + m) * 8) {
    for (int i = 0; i < k; ++i)
      for (int c = 0; c < 8; ++c) rows_[i * 8 + c].set(i * 8 + c);
    ErasureWorkspace ws;
    std::vector<std::vector<std::uint8_t>> data(k, std::vector<std::uint8_t>(8, 0));
    std::vector<const std::uint8_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    std::vector<std::uint8_t> recovery(static_cast<std::size_t>(m) * 8);
    for (int i = 0; i < k; ++i) {
      for (int c = 0; c < 8; ++c) {
        data[i][c] = 1;
        ok_ = erasureEncode(ws, k, m, ptrs.data(), recovery.data(), 8) == 0 && ok_;
        for (int j = 0; j < m; ++j)
          for (int r = 0; r < 8; ++r)
            if (recovery[j * 8 + r] & 1) rows_[(k + j) * 8 + r].set(i * 8 + c);
        data[i][c] = 0;
      }
    }
  }

  bool probed() const { return ok_; }

  // blocks[b] for b < k is data block b, for b >= k recovery block b - k; null
  // when lost. Returns the k data blocks, or an empty vector when the blocks at
  // hand do not determine them.
  std::vector<std::vector<std::uint8_t>> recover(const std::vector<const std::uint8_t*>& blocks, int blockBytes) const {
    const std::size_t stripe = static_cast<std::size_t>(blockBytes) / 8;
    const int n = k_ * 8;
    std::vector<Row> a;
    std::vector<std::vector<std::uint8_t>> rhs;
    for (int b = 0; b < k_ + m_ && static_cast<int>(a.size()) < n; ++b) {
      if (!blocks[b]) continue;
      for (int r = 0; r < 8; ++r) {
        a.push_back(rows_[b * 8 + r]);
        rhs.emplace_back(blocks[b] + r * stripe, blocks[b] + (r + 1) * stripe);
      }
    }
    if (static_cast<int>(a.size()) < n) return {};
    for (int col = 0; col < n; ++col) {
      int pivot = col;
      while (pivot < n && !a[pivot].test(col)) ++pivot;
      if (pivot == n) return {};
      std::swap(a[pivot], a[col]);
      std::swap(rhs[pivot], rhs[col]);
      for (int r = 0; r < n; ++r) {
        if (r == col || !a[r].test(col)) continue;
        a[r] ^= a[col];
        for (std::size_t p = 0; p < stripe; ++p) rhs[r][p] ^= rhs[col][p];
      }
    }
    std::vector<std::vector<std::uint8_t>> data(k_);
    for (int i = 0; i < k_; ++i)
      for (int c = 0; c < 8; ++c) data[i].insert(data[i].end(), rhs[i * 8 + c].begin(), rhs[i * 8 + c].end());
    return data;
  }

 private:
  int k_;
  int m_;
  bool ok_ = true;
  std::vector<Row> rows_;
};

}  // namespace codec::testing
