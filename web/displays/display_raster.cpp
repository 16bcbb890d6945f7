#include "web/displays/display_raster.h"

#include <algorithm>

#include "web/displays/scope_levels.h"

namespace web {

DisplayRaster::DisplayRaster()
    : top_(platform::makeAlignedArray<std::int32_t>(kLevels * kColumns)),
      bottom_(platform::makeAlignedArray<std::int32_t>(kLevels * kColumns)),
      upperMark_(platform::makeAlignedArray<std::int32_t>(kColumns)),
      lowerMark_(platform::makeAlignedArray<std::int32_t>(kColumns)) {
  computeScopeLevels(dotLevels_);
  if (!valid()) return;
  std::fill_n(top_.get(), kLevels * kColumns, kEmptyTop);
  std::fill_n(bottom_.get(), kLevels * kColumns, kEmptyBottom);
  std::fill_n(upperMark_.get(), kColumns, kEmptyUpperMark);
  std::fill_n(lowerMark_.get(), kColumns, kEmptyLowerMark);
}

void DisplayRaster::clearColumns(int count, bool withMarks) {
  if (count > kColumns) count = kColumns;
  const int firstLevel = withMarks ? 0 : 1;
  for (int level = firstLevel; level < kLevels; ++level) {
    for (int c = 0; c < count; ++c) {
      topAt(level, c) = kEmptyTop;
      bottomAt(level, c) = kEmptyBottom;
    }
  }
  if (!withMarks) return;
  for (int c = 0; c < count; ++c) {
    upperMark_[c] = kEmptyUpperMark;
    lowerMark_[c] = kEmptyLowerMark;
  }
}

void completeSpan(std::int32_t t1, std::int32_t t2, std::int32_t t3, std::int32_t b1, std::int32_t b2, std::int32_t b3,
                  std::uint16_t out[6]) {
  constexpr std::int32_t kNone = DisplayRaster::kEmptyTop;
  if (t2 == kNone) t2 = t1;
  if (t3 == kNone) t3 = t2;
  if (b3 == 0) b3 = t3;
  if (b2 == 0) b2 = b3;
  if (b1 == 0) b1 = b2;
  // Backwards a zero counts as missing for tops too (a trace on row 0).
  if (b2 == 0) b2 = b1;
  if (b3 == 0) b3 = b2;
  if (t3 == 0) t3 = b3;
  if (t2 == 0) t2 = t3;
  if (t1 == 0) t1 = t2;
  out[0] = static_cast<std::uint16_t>(t1);
  out[1] = static_cast<std::uint16_t>(t2);
  out[2] = static_cast<std::uint16_t>(t3);
  out[3] = static_cast<std::uint16_t>(b3 + 1);
  out[4] = static_cast<std::uint16_t>(b2 + 1);
  out[5] = static_cast<std::uint16_t>(b1 + 1);
}

}  // namespace web
