// The composite spectrum display: the magnitude spectrum of the newest
// samples of an element's history, windowed (four-term Blackman-Harris) and
// transformed with the forward real FFT, drawn as anti-aliased dots on a
// linear frequency axis up to the element's highest frequency and a
// logarithmic level axis on which the canvas height spans 90 dB.
#pragma once
#include <cstdint>

class PMpx;
class OldSamples;

namespace web {

class DisplayViews;

struct SpectrumGeometry {
  std::int32_t bins;     // frequency bins drawn
  std::int32_t columns;  // columns that carry the picture (the record's width)
  float columnsPerBin;   // horizontal step from one bin to the next
  float hzPerBin;
};

class SpectrumView {
 public:
  static constexpr float kTopLevel = 1.1e8f;          // a three-bin sum that reaches row 0
  static constexpr float kLogFloor = 1e-35f;          // keeps the logarithm finite
  static constexpr float kDepthPerLn = -0.09650988f;  // -log10(x) / 4.5: 4.5 decades per height
  static constexpr float kMaxMagnitude = 4294967296.0f;
  static constexpr std::int32_t kNewestGap = 256;  // newest samples left out, per history mode

  // Samples the element's value asks for: a negative value is a count, a
  // positive one seconds at the history's rate.
  static std::int32_t spanSamples(float value, float rate);
  // Frequency axis for n samples at a history rate (samples per second,
  // 0 while unknown) and mode, for a canvas of width columns.
  static SpectrumGeometry geometry(std::int32_t n, float rate, std::int32_t mode, int highestHz, int width);

  // The row of a three-bin magnitude sum on a canvas of height rows.
  static float levelRow(float sum, int height);

  // Draws the spectrum of element's history for view slot into the raster
  // (columns 0..width-1 cleared first) and returns the columns that carry
  // it. width 1..1024, height 1..1023. history is the element's history.
  static int render(DisplayViews& views, int viewSlot, int width, int height, PMpx& element, OldSamples& history);

  // Steps after the copy: window, transform and plot of the n samples in
  // the scratch. False (nothing drawn, columns cleared) without an analyser
  // or transform of the span's order.
  static bool analyse(DisplayViews& views, std::int32_t n, const SpectrumGeometry& g, int height);
};

}  // namespace web
