#include "web/displays/display_records.h"

#include <algorithm>
#include <cmath>

#include "audio/old_samples.h"
#include "foundation/reception_tracker.h"
#include "params/p_wave.h"
#include "web/displays/display_views.h"
#include "web/displays/meter_readings.h"
#include "web/displays/reception_display.h"
#include "web/displays/scope_view.h"
#include "web/displays/spectrum_view.h"
#include "web/kinds/element_kind.h"

namespace web {
namespace {

constexpr std::uint32_t kSpectrumMaxWidth = 1024;
constexpr std::uint32_t kSpectrumMaxHeight = 1023;
constexpr int kScopeMaxWidth = 2048;
constexpr int kScopeMaxHeight = 2047;
constexpr int kReceiverMaxWidth = 1024;
constexpr int kReceiverMaxHeight = 1023;
constexpr std::int32_t kRasterWordLimit = 32767;

std::uint16_t low16(std::int32_t v) { return static_cast<std::uint16_t>(v); }

// Bit 0 active, bit 1 editable, both for the session's base view slot.
std::uint16_t flagsWord(const Param& e, int baseViewSlot) {
  return static_cast<std::uint16_t>((e.isActiveInView(baseViewSlot) ? 1 : 0) |
                                    (e.isEditableInView(baseViewSlot) ? 2 : 0));
}

void writeHead(const DisplayRecordRequest& r, std::uint16_t type, int length, std::uint16_t* out) {
  out[0] = type;
  out[1] = static_cast<std::uint16_t>(length);
  out[2] = low16(r.values[0]);
  out[3] = low16(r.values[1]);
}

// The history behind a display element: the sample history of the audio
// input, which the element sees only by its state.
OldSamples* historyOf(PWave& e) { return dynamic_cast<OldSamples*>(e.history); }

}  // namespace

std::uint16_t spanWord(float seconds) {
  const float w = seconds * 2048.0f + 0.5f;
  if (!(w > 0.0f)) return 0;
  return w < 65535.0f ? static_cast<std::uint16_t>(static_cast<std::int32_t>(w)) : 65535;
}

int writeDisplayRecord(const ElementKinds& kinds, DisplayViews& views, const DisplayRecordRequest& request,
                       std::uint16_t* out) {
  if (!request.element) return 0;
  const DisplayWriter write = kinds.of(request.element->typeCode).display;
  return write ? write(views, request, out) : 0;
}

int writeSpectrumRecord(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out, PMpx& spectrum) {
  const std::int32_t height =
      static_cast<std::int32_t>(std::min(static_cast<std::uint32_t>(r.values[3]), kSpectrumMaxHeight));
  std::int32_t width = static_cast<std::int32_t>(std::min(static_cast<std::uint32_t>(r.values[2]), kSpectrumMaxWidth));
  if (height == 0) width = 0;
  if (!r.forced && !r.changed) return 0;
  Param& e = *r.element;
  OldSamples* history = historyOf(spectrum);
  const bool drawn = e.enabled && e.isActiveInView(r.baseViewSlot) && width > 0 && history;
  if (drawn) width = SpectrumView::render(views, r.viewSlot, width, height, spectrum, *history);
  writeHead(r, WidgetType::kMpx, drawn ? 6 * width + 5 : 5, out);
  out[4] = low16(width);
  out[5] = low16(height);
  out[6] = e.enabled ? 1 : 0;
  out[7] = flagsWord(e, r.baseViewSlot);
  int at = 8;
  if (!drawn) return at;
  DisplayRaster& raster = views.raster();
  for (int c = 0; c < width; ++c) {
    completeSpan(raster.topAt(1, c), raster.topAt(2, c), raster.topAt(3, c), raster.bottomAt(1, c),
                 raster.bottomAt(2, c), raster.bottomAt(3, c), out + at);
    at += 6;
  }
  return at;
}

int writeWaveRecord(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out, PWave& wave, bool renders) {
  const std::int32_t height = std::clamp(r.values[3], 0, kScopeMaxHeight);
  std::int32_t width = std::clamp(r.values[2], 0, kScopeMaxWidth);
  if (height == 0) width = 0;
  Param& e = *r.element;
  // A zoom step applies whatever else the record asks for, before the record test.
  if (r.valueCount >= 6) {
    const std::int64_t steps = static_cast<std::int64_t>(r.values[5]) - ScopeView::kZoomCentre;
    ScopeView::applyZoom(
        wave, ScopeView::zoomFactor(static_cast<std::int32_t>(std::clamp<std::int64_t>(steps, -65536, 65536))));
  }
  if (!r.forced && !r.changed) return 0;
  OldSamples* history = historyOf(wave);
  const bool drawn = width > 0 && e.enabled && e.isActiveInView(r.baseViewSlot) && history && renders;
  DisplayRaster& raster = views.raster();
  if (drawn) ScopeView::render(views, r.viewSlot, width, height, wave, *history, r.forced);
  const int first = drawn ? std::clamp(raster.firstColumn(), 0, width) : 0;
  writeHead(r, WidgetType::kWave, drawn ? 8 * (width - first) + 9 : 5, out);
  out[4] = low16(width);
  out[5] = low16(height);
  out[6] = e.enabled ? 1 : 0;
  out[7] = flagsWord(e, r.baseViewSlot);
  if (!drawn) return 8;
  out[8] = wave.isShortSpan() ? 1 : 0;
  out[9] = low16(raster.scrollShift());
  out[10] = low16(first);
  out[11] = spanWord(wave.get());
  int at = 12;
  for (int c = first; c < width; ++c) {
    auto limited = [](std::int32_t v) { return std::clamp(v, 0, kRasterWordLimit); };
    completeSpan(limited(raster.topAt(1, c)), limited(raster.topAt(2, c)), limited(raster.topAt(3, c)),
                 limited(raster.bottomAt(1, c)), limited(raster.bottomAt(2, c)), limited(raster.bottomAt(3, c)),
                 out + at);
    const int p = c > 0 ? c - 1 : 0;
    out[at + 6] = low16(std::max(raster.upperMarkAt(p), raster.upperMarkAt(c)));
    out[at + 7] = low16(std::min(raster.lowerMarkAt(p), raster.lowerMarkAt(c)));
    at += 8;
  }
  return at;
}

// Words 0 to 9 of both meter records: the head, the element's size, its
// state and its range.
namespace {

template <class Meter>
void writeMeterHead(const DisplayRecordRequest& r, std::uint16_t type, int length, const Meter& meter,
                    std::uint16_t* out) {
  writeHead(r, type, length, out);
  out[4] = low16(r.values[2]);
  out[5] = low16(r.values[3]);
  out[6] = meter.enabled ? 1 : 0;
  out[7] = flagsWord(meter, r.baseViewSlot);
  out[8] = MeterReadings::rangeWord(meter.range);
  out[9] = meter.range > 0.0f ? 1 : 0;
}

}  // namespace

int writeMeterOneRecord(const DisplayRecordRequest& r, std::uint16_t* out, PDisplayOne& meter) {
  if (!r.forced && !r.changed) return 0;
  float level[PDisplayOne::kReadings] = {};
  meter.readMeterOne(r.viewSlot, level);
  writeMeterHead(r, WidgetType::kDisplayOne, 13, meter, out);
  out[10] = MeterReadings::levelWord(level[PDisplayOne::kMain]);
  out[11] = MeterReadings::levelWord(level[PDisplayOne::kExtra]);
  out[12] = MeterReadings::levelWord(level[PDisplayOne::kOverlay]);
  out[13] = MeterReadings::levelWord(level[PDisplayOne::kMedian]);
  int scheme = meter.colour;
  if (scheme == -1) {
    // The scheme follows the extra reading: 0, -1 .. -5 name schemes 0..5.
    const float x = level[PDisplayOne::kExtra];
    scheme = -1;
    for (int k = 0; k <= 5; ++k) {
      if (x == static_cast<float>(-k)) scheme = k;
    }
  }
  out[14] = low16(scheme);
  out[15] = 0;
  return 16;
}

int writeMeterTwoRecord(const DisplayRecordRequest& r, std::uint16_t* out, PDisplayTwo& meter) {
  if (!r.forced && !r.changed) return 0;
  float level[2 * PDisplayTwo::kReadings] = {};
  meter.readMeterTwo(r.viewSlot, level);
  auto at = [&](int reading, int channel) { return level[2 * reading + channel]; };
  const bool gate = at(PDisplayTwo::kGate, 0) + at(PDisplayTwo::kGate, 1) >
                    at(PDisplayTwo::kOverlay, 0) + at(PDisplayTwo::kOverlay, 1);
  const int shown = gate ? PDisplayTwo::kGate : PDisplayTwo::kOverlay;
  writeMeterHead(r, WidgetType::kDisplayTwo, 18, meter, out);
  int w = 10;
  for (int reading : {static_cast<int>(PDisplayTwo::kMain), static_cast<int>(PDisplayTwo::kExtra), shown,
                      static_cast<int>(PDisplayTwo::kMedian)}) {
    out[w++] = MeterReadings::levelWord(at(reading, 0));
    out[w++] = MeterReadings::levelWord(at(reading, 1));
  }
  out[18] = gate ? 1 : 0;
  out[19] = meter.takeHoldColour(1) == 16 ? 1 : 0;
  out[20] = meter.takeHoldColour(2) == 16 ? 1 : 0;
  return 21;
}

int writeMeterScaleRecord(const DisplayRecordRequest& r, std::uint16_t* out) {
  if (!r.forced && !r.changed) return 0;
  writeHead(r, WidgetType::kDisplayDbs, 3, out);
  out[4] = r.element->enabled ? 1 : 0;
  out[5] = flagsWord(*r.element, r.baseViewSlot);
  return 6;
}

int writeReceiverRecord(const DisplayRecordRequest& r, std::uint16_t* out, PReceiver& receiver) {
  const std::int32_t height = std::clamp(r.values[3], 0, kReceiverMaxHeight);
  std::int32_t width = std::clamp(r.values[2], 0, kReceiverMaxWidth);
  if (height == 0) width = 0;
  // Read for every record, written or not: new entries mark every view changed.
  std::int32_t count = 0;
  std::int32_t position = 0;
  const ReceptionSlot* entries = nullptr;
  receiver.readReceptionHistory(&count, &position, &entries);
  if (!r.forced && !r.changed) return 0;
  const bool columns = receiver.enabled && receiver.isActiveInView(r.baseViewSlot) && width > 0 && entries;
  writeHead(r, WidgetType::kReceiver, columns ? 4 * width + 5 : 5, out);
  out[4] = low16(width);
  out[5] = low16(height);
  out[6] = receiver.enabled ? 1 : 0;
  out[7] = flagsWord(receiver, r.baseViewSlot);
  int at = 8;
  if (!columns) return at;
  for (std::int32_t i = 0; i < width; ++i) {
    const std::uint32_t entry =
        (static_cast<std::uint32_t>(position) - static_cast<std::uint32_t>(width) + static_cast<std::uint32_t>(i)) %
        static_cast<std::uint32_t>(count);
    PReceiver::columnWords(entries[entry], out + at);
    at += 4;
  }
  return at;
}

}  // namespace web
