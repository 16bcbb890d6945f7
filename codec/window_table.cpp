#include "codec/window_table.h"

#include <cmath>

namespace codec {
namespace {

struct StoredEntry {
  int row;
  int index;
  double value;
};

// Entries whose stored value differs by a few units in the last place from a
// correctly rounded evaluation of the rule. Decoders hold these exact values.
constexpr StoredEntry kStoredExceptions[] = {
    {3, 29, 0.9121478174124759},   {5, 1, 0.1876195561652701},   {5, 30, 0.1876195561652702},
    {8, 25, 0.9121478174124759},   {9, 28, 0.33496035634279264}, {9, 29, 0.20005589807849705},
    {10, 2, 0.17699536567765894},  {11, 5, 0.5056241569502449},  {12, 1, 0.09705804782001232},
    {12, 4, 0.32837008264367007},  {12, 23, 0.805272948172839},  {12, 28, 0.2260255541194191},
    {13, 4, 0.2935196743096615},   {13, 8, 0.7358584741199335},  {13, 9, 0.8332150352843972},
    {13, 28, 0.20467443138615082}, {14, 3, 0.1876195561652701},  {14, 10, 0.8556711534196174},
    {14, 28, 0.1876195561652702},  {15, 21, 0.798146050066696},  {15, 26, 0.32453211727809644},
    {15, 27, 0.24220230900035922}, {16, 5, 0.29667655524959724}, {16, 12, 0.889028736438684},
    {16, 20, 0.8215687519719249},  {16, 21, 0.7425813097165117}, {16, 27, 0.22307521722518425},
};

// One Hamming value, each operation in double from left to right. The cosine is
// taken in extended precision and rounded once, which gives the correctly
// rounded double for every argument this table uses.
double hamming(int m, int points) {
  double angle = 2 * M_PI;
  angle = angle * m;
  angle = angle / (points - 1);
  double c = static_cast<double>(std::cos(static_cast<long double>(angle)));
  return 0.54 - 0.46 * c;
}

struct Tables {
  WindowRows<double> d;
  WindowRows<float> f;

  Tables() {
    for (int k = 0; k < static_cast<int>(kWindowRows); ++k) {
      const int points = 2 * k;
      for (int i = 0; i < static_cast<int>(kWindowLength); ++i) {
        double v = 1.0;
        if (k >= 1 && i < k) {
          v = hamming(i, points);
        } else if (k >= 1 && i >= static_cast<int>(kWindowLength) - k) {
          v = hamming(i - (static_cast<int>(kWindowLength) - points), points);
        }
        d[k][i] = v;
      }
    }
    for (const StoredEntry& e : kStoredExceptions) d[e.row][e.index] = e.value;
    for (std::size_t k = 0; k < kWindowRows; ++k)
      for (std::size_t i = 0; i < kWindowLength; ++i) f[k][i] = static_cast<float>(d[k][i]);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

template <>
const WindowRows<double>& windowTable<double>() {
  return tables().d;
}

template <>
const WindowRows<float>& windowTable<float>() {
  return tables().f;
}

}  // namespace codec
