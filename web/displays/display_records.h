// The update records of the display elements: the composite spectrum, the
// waveform scopes, the meters and their dB scale, and the reception display.
// Each writer is given one record request of an "/update" request and writes
// its record, 16-bit words from the widget type on, without the closing 9999
// that the record loop appends; it returns the words written (0: no record).
// The longest record (a 2,048-column scope) is kMaxRecordWords.
#pragma once
#include <cstdint>

#include "web/displays/display_views.h"

class Param;
class PWave;
class PMpx;

namespace web {

class ElementKinds;
class PDisplayOne;
class PDisplayTwo;
class PReceiver;

struct DisplayRecordRequest {
  Param* element = nullptr;
  const std::int32_t* values = nullptr;  // value 0 the element ID, 1 the view index, 2 width, 3 height, 4 forced
  int valueCount = 0;
  int viewSlot = 0;      // of this record (base view slot plus view index, kept within 0..30)
  int baseViewSlot = 0;  // of the session
  bool forced = false;
  bool changed = false;  // the element's change flags for the view slot, as taken
};

namespace WidgetType {
constexpr std::uint16_t kWave = 1;
constexpr std::uint16_t kMpx = 2;
constexpr std::uint16_t kDisplayOne = 5;
constexpr std::uint16_t kDisplayTwo = 6;
constexpr std::uint16_t kReceiver = 24;
constexpr std::uint16_t kDisplayDbs = 26;
}  // namespace WidgetType

// The record of a display element, by its type code in the table of kinds.
int writeDisplayRecord(const ElementKinds& kinds, DisplayViews& views, const DisplayRecordRequest& request,
                       std::uint16_t* out);

// The writers of the kinds, handed the element as the class of its kind.
int writeSpectrumRecord(DisplayViews& views, const DisplayRecordRequest& request, std::uint16_t* out, PMpx& spectrum);
// A waveform that does not render gets the record of an element not drawn.
int writeWaveRecord(DisplayViews& views, const DisplayRecordRequest& request, std::uint16_t* out, PWave& wave,
                    bool renders);
int writeMeterOneRecord(const DisplayRecordRequest& request, std::uint16_t* out, PDisplayOne& meter);
int writeMeterTwoRecord(const DisplayRecordRequest& request, std::uint16_t* out, PDisplayTwo& meter);
int writeMeterScaleRecord(const DisplayRecordRequest& request, std::uint16_t* out);
int writeReceiverRecord(const DisplayRecordRequest& request, std::uint16_t* out, PReceiver& receiver);

// The span word of a waveform record: seconds x 2,048, rounded.
std::uint16_t spanWord(float seconds);

}  // namespace web
