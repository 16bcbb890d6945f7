#include "web/displays/spectrum_view.h"

#include <algorithm>
#include <cmath>

#include "audio/blackman_harris.h"
#include "audio/old_samples.h"
#include "dsp/fft.h"
#include "params/p_wave.h"
#include "web/displays/display_views.h"

namespace web {

std::int32_t SpectrumView::spanSamples(float value, float rate) {
  const float s = value < 0.0f ? -value : value * rate;
  if (!(s > 0.0f)) return 0;
  return s < 2147483520.0f ? static_cast<std::int32_t>(s) : 2147483520;
}

SpectrumGeometry SpectrumView::geometry(std::int32_t n, float rate, std::int32_t mode, int highestHz, int width) {
  SpectrumGeometry g{};
  const float r = std::max(1.0f, rate / static_cast<float>(std::max(1, mode)));
  const float fraction = std::min(0.5f, static_cast<float>(highestHz) / r);
  g.bins = static_cast<std::int32_t>(static_cast<float>(n) * fraction);
  g.columns = g.bins < width - 1 ? g.bins + 1 : width;
  g.columnsPerBin = static_cast<float>(g.columns - 1) / static_cast<float>(std::max(1, g.bins));
  g.hzPerBin = n > 0 ? r / static_cast<float>(n) : 0.0f;
  return g;
}

float SpectrumView::levelRow(float sum, int height) {
  const float y = kDepthPerLn * std::log(sum / kTopLevel + kLogFloor);
  return std::min(static_cast<float>(height) - 1.1f, std::min(2.0f, std::max(0.0f, y)) * static_cast<float>(height));
}

bool SpectrumView::analyse(DisplayViews& views, std::int32_t n, const SpectrumGeometry& g, int height) {
  BlackmanHarris* analyser = views.analyser();
  float* scratch = views.scratch();
  if (!analyser) {
    views.reportMissing(DisplayViews::Missing::kAnalyser);
    return false;
  }
  if (!scratch) return false;
  const int order = static_cast<int>(std::log(static_cast<double>(std::max(n, 1))) / std::log(2.0) + 0.5);
  const dsp::FftSpec* spec = order >= 1 && order <= BlackmanHarris::kMaxOrder ? dsp::fftSpecByOrder[order] : nullptr;
  if (!spec || !analyser->workBuffer) {
    views.reportMissing(DisplayViews::Missing::kTransform);
    return false;
  }
  analyser->setOrder(order);
  const std::int32_t frame = analyser->frameSize;
  // A span shorter than its frame leaves the rest of the frame at zero.
  if (n < frame) std::fill(scratch + std::max(n, 0), scratch + frame, 0.0f);
  for (std::int32_t k = 0; k < analyser->windowLength; ++k) {
    scratch[k] *= analyser->window[k];
    scratch[frame - 1 - k] *= analyser->window[k];
  }
  dsp::fftForwardInPlace(scratch, spec, static_cast<std::uint8_t*>(analyser->workBuffer));

  DisplayRaster& raster = views.raster();
  const std::int32_t bins = std::min(g.bins, frame / 2 + 1);
  float before2 = 0.0f;
  float before1 = 0.0f;
  float x = 0.0f;
  for (std::int32_t b = 0; b < bins; ++b) {
    const float re = scratch[2 * b];
    const float im = scratch[2 * b + 1];
    float a = 0.5f * std::sqrt(re * re + im * im);
    if (!(a >= 0.0f && a <= kMaxMagnitude)) a = 0.0f;
    const float s = (before2 + before1) + a;
    before2 = before1;
    before1 = a;
    raster.plot(x, levelRow(s, height));
    x += g.columnsPerBin;
  }
  return true;
}

int SpectrumView::render(DisplayViews& views, int viewSlot, int width, int height, PMpx& element, OldSamples& history) {
  DisplayRaster& raster = views.raster();
  raster.clearColumns(width, false);
  const float rate = history.sampleRate.load();
  const std::int32_t mode = std::max(1, history.mode.load());
  const std::int32_t n = spanSamples(element.get(), rate);
  const SpectrumGeometry g = geometry(n, rate, mode, element.frequencyLimit, width);
  float* scratch = views.scratch();
  if (!scratch || n < 1 || static_cast<std::int64_t>(n) * mode > views.scratchSamples() - 2) {
    if (!scratch) views.reportMissing(DisplayViews::Missing::kScratch);
    return g.columns;
  }
  if (viewSlot < 0 || viewSlot >= SampleHistoryState::kViewSlots) viewSlot = SampleHistoryState::kViewSlots - 1;
  // The newest sample copied lies 257 x mode samples before the view's head.
  const std::int32_t head = history.readIndex[viewSlot].load();
  const std::int32_t end = head - kNewestGap * mode;
  const std::int32_t copied = history.readBack(viewSlot, end, n * mode, scratch);
  if (copied == n * mode && mode > 1) {
    for (std::int32_t i = 0; i < n; ++i) scratch[i] = scratch[i * mode] * static_cast<float>(mode);
  }
  if (g.bins < 1) return g.columns;
  analyse(views, n, g, height);
  return g.columns;
}

}  // namespace web
