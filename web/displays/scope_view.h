// The waveform scope display: the recent input signal of a waveform element
// for one browser view, as an envelope per pixel column and brightness level.
// Long spans scroll (only the columns of samples the view has not seen are
// drawn again, with an overlap of three columns); spans of at most the
// element's trigger threshold are whole pictures centred on the peak of the
// low-passed signal, so that a periodic signal stands still. Also the time
// zoom of a waveform element.
#pragma once
#include <cstdint>

class PWave;
class OldSamples;

namespace web {

class DisplayViews;

class ScopeView {
 public:
  static constexpr float kZoomStep = 1.0333333f;
  static constexpr std::int32_t kZoomCentre = 32768;  // zoom command of no step
  static constexpr float kMinSpanSeconds = 0.0025f;
  static constexpr float kMaxSpanSeconds = 10.0f;
  static constexpr float kSkippedSpanLow = 4.9f;  // a span between these two...
  static constexpr float kSkippedSpanHigh = 5.1f;
  static constexpr float kSkippedSpanTarget = 6.4f;     // ...becomes this
  static constexpr float kTriggerRegionSeconds = 0.1f;  // longer pictures never trigger
  static constexpr float kFixedLagSeconds = 0.1f;
  static constexpr float kSmoothing = 0.0234375f;  // times 2,400 / samples, at most 0.25
  static constexpr float kMaxSmoothing = 0.25f;
  static constexpr std::int32_t kNewestGap = 256;  // samples left out of a scrolling picture
  static constexpr std::int32_t kOverlapColumns = 3;
  static constexpr float kRowsPerFullScale = 65536.0f;  // full scale +-32,768 spans the usable rows
  static constexpr float kRowLimit = 400000.0f;         // rows beyond this (and NaN) go to the middle
  static constexpr long long kViewLockMs = 500;

  // 1.0333333 to the power steps, in single precision.
  static float zoomFactor(std::int32_t steps);
  // The zoom of a waveform element: the spectrum refuses, a linked element
  // passes it to its link; true when the span changed (the element, and each
  // on the way along a link, then draws its next picture whole).
  static bool applyZoom(PWave& element, float factor);

  // The view position of an element for a view slot (its own slot, the next
  // one for the element that follows another), kept inside the 31 tables.
  static int viewPosition(const PWave& element, int viewSlot);

  // Draws the columns of element's picture that view slot has not seen into
  // the raster and sets its scrollShift and firstColumn. width 1..2048,
  // height 1..2047; forced draws the whole picture.
  static void render(DisplayViews& views, int viewSlot, int width, int height, PWave& element, OldSamples& history,
                     bool forced);

  // Where the picture's right edge lies for view slot, and how far it moved.
  static void trackViewPosition(PWave& element, OldSamples& history, int viewSlot, std::int32_t samples);

  // Columns of n samples in the scratch, from sample first on.
  static void buildColumns(DisplayViews& views, int width, int height, std::int32_t n, std::int32_t first);
};

}  // namespace web
