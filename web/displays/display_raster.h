// The drawing surface the spectrum and scope renderers share: per pixel
// column and brightness level the topmost and bottommost row a trace touched,
// the two mark rows of a scope, and the results of the last scope render.
// The display views own one; a render uses it under the request mutex.
#pragma once
#include <cstdint>

#include "platform/aligned.h"

namespace web {

class DisplayRaster {
 public:
  static constexpr int kColumns = 4096;
  static constexpr int kLevels = 4;  // level 0 takes pixels too faint to show and is never sent
  static constexpr std::int32_t kEmptyTop = 9999;
  static constexpr std::int32_t kEmptyBottom = 0;
  static constexpr std::int32_t kEmptyUpperMark = 0;
  static constexpr std::int32_t kEmptyLowerMark = 9999;

  // Allocates the arrays, every column empty; valid() says whether they could be had.
  DisplayRaster();

  bool valid() const { return top_ && bottom_ && upperMark_ && lowerMark_; }

  std::int32_t& topAt(int level, int column) { return top_[level * kColumns + column]; }
  std::int32_t& bottomAt(int level, int column) { return bottom_[level * kColumns + column]; }
  // Rows above upperMarkAt(column) are marked, and rows from lowerMarkAt(column) down.
  std::int32_t upperMarkAt(int column) const { return upperMark_[column]; }
  std::int32_t lowerMarkAt(int column) const { return lowerMark_[column]; }
  // [eighths down][eighths right][pixel]: the levels a dot spreads over its four pixels.
  const std::uint8_t (&dotLevels() const)[8][8][4] { return dotLevels_; }

  // Where the last scope render left the picture: the columns it moved it
  // left, and the first column it redrew.
  std::int32_t scrollShift() const { return scrollShift_; }
  std::int32_t firstColumn() const { return firstColumn_; }
  void setScroll(std::int32_t shift, std::int32_t first) {
    scrollShift_ = shift;
    firstColumn_ = first;
  }

  // Empties columns 0..count-1 of levels 1..3 (all four levels when
  // withMarks, and the mark rows too).
  void clearColumns(int count, bool withMarks);

  // One anti-aliased 2 x 2 dot at (x columns, y rows), both at least 0.
  void plot(float x, float y) {
    const int col = static_cast<int>(x);
    const int row = static_cast<int>(y);
    const int u = static_cast<int>((x - static_cast<float>(col)) * 8.0f) & 7;
    const int v = static_cast<int>((y - static_cast<float>(row)) * 8.0f) & 7;
    const std::uint8_t* levels = dotLevels_[v][u];
    mark(levels[0], col, row);
    mark(levels[1], col + 1, row);
    mark(levels[2], col, row + 1);
    mark(levels[3], col + 1, row + 1);
  }

  // Dots at one sub-pixel place (eighth u of column col, eighth v of a row)
  // on rows low..high: the same marks as a plot() on each of those rows,
  // because a level keeps only its topmost and bottommost row.
  void plotSpan(int col, int u, int v, int low, int high) {
    const std::uint8_t* levels = dotLevels_[v][u];
    for (int k = 0; k < 4; ++k) markSpan(levels[k], col + (k & 1), low + (k >> 1), high + (k >> 1));
  }

 private:
  void mark(int level, int column, int row) { markSpan(level, column, row, row); }
  void markSpan(int level, int column, int low, int high) {
    if (level < 1 || column < 0 || column >= kColumns) return;
    std::int32_t& t = topAt(level, column);
    std::int32_t& b = bottomAt(level, column);
    if (low < t) t = low;
    if (high > b) b = high;
  }

  platform::AlignedArray<std::int32_t> top_;        // [kLevels][kColumns]
  platform::AlignedArray<std::int32_t> bottom_;     // [kLevels][kColumns]
  platform::AlignedArray<std::int32_t> upperMark_;  // [kColumns]
  platform::AlignedArray<std::int32_t> lowerMark_;  // [kColumns]
  std::uint8_t dotLevels_[8][8][4] = {};
  std::int32_t scrollShift_ = 0;
  std::int32_t firstColumn_ = 0;
};

// The six column words of one column from its tops t[0..2] and bottoms
// b[0..2] of levels 1..3: an empty level takes its neighbour's span, so the
// browser, which paints levels 1, 2, 3 in order, shows the brighter on top.
// Writes t1, t2, t3, b3 + 1, b2 + 1, b1 + 1 as 16-bit words.
void completeSpan(std::int32_t t1, std::int32_t t2, std::int32_t t3, std::int32_t b1, std::int32_t b2, std::int32_t b3,
                  std::uint16_t out[6]);

}  // namespace web
