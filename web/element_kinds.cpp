#include "web/element_kinds.h"

#include <array>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/param.h"
#include "params/widget_codes.h"
#include "web/display_records.h"
#include "web/display_update.h"
#include "web/json_answer.h"
#include "web/meter_readings.h"
#include "web/reception_display.h"
#include "web/legacy_widgets.h"
#include "web/objects_elements.h"
#include "web/objects_script.h"
#include "web/update_elements.h"
#include "web/update_exchange.h"
#include "web/update_records.h"

namespace web {

namespace {

// The element as the class its kind's pieces need; null when it is not one.
template <class T>
T* as(Param& element) {
  return dynamic_cast<T*>(&element);
}

// The JSON piece of a kind whose class the element must have.
template <class T, void (*Answer)(JsonAnswer&, T&, const char*)>
bool json(JsonAnswer& a, Param& element, const char* newValue) {
  T* e = as<T>(element);
  if (e == nullptr) return false;
  Answer(a, *e, newValue);
  return true;
}

// --- update records ---------------------------------------------------------
void sliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) { writeSliderRecord(r, w, wrote, true); }
// The tilt correction's slider is moved, never typed into.
void untypedSliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) { writeSliderRecord(r, w, wrote, false); }
void switchRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) {
  writeSwitchRecord(r, w, wrote, as<PBool>(*r.element));
}
void hexRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) {
  writeNumberRecord(r, w, wrote, as<ValueParam<long long>>(*r.element), true);
}
void decRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) {
  writeNumberRecord(r, w, wrote, as<ValueParam<long long>>(*r.element), false);
}
void choiceRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) {
  writeOptionRecord(r, w, wrote, as<ValueParam<int>>(*r.element), WidgetCode::ENUM);
}
void actionChoiceRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) {
  writeOptionRecord(r, w, wrote, as<ValueParam<int>>(*r.element), WidgetCode::ENUMACTION2);
}
void boardRecord(const UpdateRecord& r, UpdateReply& w, bool&) {
  writeMessageBoardRecord(r, w, as<POrbeckKoekError>(*r.element));
}
void listRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) {
  writeListManagerRecord(r, w, wrote, as<PListManager>(*r.element));
}
void displayRecord(const UpdateRecord& r, UpdateReply& w, bool&) { writeDisplayElementRecord(r, w); }

// --- display record words ---------------------------------------------------
int meterOneWords(DisplayViews&, const DisplayRecordRequest& r, std::uint16_t* out) {
  return writeMeterOneRecord(r, out, as<PDisplayOne>(*r.element));
}
int meterTwoWords(DisplayViews&, const DisplayRecordRequest& r, std::uint16_t* out) {
  return writeMeterTwoRecord(r, out, as<PDisplayTwo>(*r.element));
}
int meterScaleWords(DisplayViews&, const DisplayRecordRequest& r, std::uint16_t* out) {
  return writeMeterScaleRecord(r, out);
}
int receiverWords(DisplayViews&, const DisplayRecordRequest& r, std::uint16_t* out) {
  return writeReceiverRecord(r, out, as<PReceiver>(*r.element));
}
int spectrumWords(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out) {
  return writeSpectrumRecord(views, r, out, as<PWave>(*r.element));
}
int waveWords(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out) {
  return writeWaveRecord(views, r, out, as<PWave>(*r.element), true);
}
// Nothing renders the second waveform kind (no element of it exists): it gets
// the record of an element not drawn.
int unrenderedWaveWords(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out) {
  return writeWaveRecord(views, r, out, as<PWave>(*r.element), false);
}

// --- "/objects.js" declarations -----------------------------------------------
bool boolLine(ElementWriter& w, Param& e) { return w.boolLine(as<PBool>(e)); }
bool ownStepsSliderLine(ElementWriter& w, Param&) { return w.sliderLine(true); }
bool fixedStepsSliderLine(ElementWriter& w, Param&) { return w.sliderLine(false); }
bool intSliderLine(ElementWriter& w, Param&) { return w.intSliderLine(); }
bool hexLine(ElementWriter& w, Param& e) { return w.numberLine(as<PInt>(e), "AddHex", "%llx"); }
bool decLine(ElementWriter& w, Param& e) { return w.numberLine(as<PInt>(e), "AddDec", "%lld"); }
bool choiceLine(ElementWriter& w, Param& e) { return w.enumLine(as<PEnum>(e), 0); }
bool actionChoiceLine(ElementWriter& w, Param& e) { return w.enumLine(as<PEnum>(e), 1); }
bool headerLine(ElementWriter& w, Param&) { return w.headerLine(); }
bool stringLine(ElementWriter& w, Param& e) { return w.stringLine(as<PTextBase>(e)); }
bool displayTextLine(ElementWriter& w, Param& e) { return w.displayTextLine(as<PTextBase>(e)); }
bool buttonLine(ElementWriter& w, Param&) { return w.buttonLine(); }
bool linkLine(ElementWriter& w, Param& e) { return w.linkLine(as<ScriptLinkTarget>(e)); }
bool listLine(ElementWriter& w, Param& e) { return w.listManagerLine(as<PInt>(e)); }
bool waveBlock(ElementWriter& w, Param&) { return w.waveBlock(); }
bool mpxBlock(ElementWriter& w, Param&) { return w.canvasBlock("MPX", ElementWriter::kCanvas); }
bool bandsBlock(ElementWriter& w, Param&) { return w.canvasBlock("MBBANDS", ElementWriter::kCanvas); }
bool rfBlock(ElementWriter& w, Param&) { return w.canvasBlock("RF", ElementWriter::kCanvas); }
bool spectrumBlock(ElementWriter& w, Param&) { return w.canvasBlock("SPECTRUM", ElementWriter::kSpectrumCanvas); }
bool receiverBlock(ElementWriter& w, Param&) { return w.canvasBlock("KOVALINKRECEIVER", ElementWriter::kCanvas); }
bool boardBlock(ElementWriter& w, Param&) { return w.boardBlock(); }
bool curveBlock(ElementWriter& w, Param& e) { return w.curveBlock(as<ScriptPercentageFlag>(e)); }
bool meterOneLine(ElementWriter& w, Param& e) { return w.meterLine(as<ScriptMeterColour>(e), "AddDisplayOne"); }
bool meterTwoLine(ElementWriter& w, Param& e) { return w.meterLine(as<ScriptMeterColour>(e), "AddDisplayTwo"); }
bool dbScaleLine(ElementWriter& w, Param& e) { return w.dbScaleLine(as<ScriptDbScale>(e)); }

// --- legacy widgets -----------------------------------------------------------
std::string boolCall(const LegacyWidgetArgs& a) { return legacyBoolCall(a, as<PBool>(a.element)); }
std::string hexCall(const LegacyWidgetArgs& a) { return legacyHexCall(a, as<PInt>(a.element)); }
std::string decCall(const LegacyWidgetArgs& a) { return legacyDecCall(a, as<PInt>(a.element)); }
std::string choiceCall(const LegacyWidgetArgs& a) { return legacyEnumCall(a, as<PEnum>(a.element)); }
std::string stringCall(const LegacyWidgetArgs& a) { return legacyStringCall(a, as<PTextBase>(a.element)); }
std::string listCall(const LegacyWidgetArgs& a) { return legacyListCountCall(a, as<PInt>(a.element)); }
std::string linkPiece(const LegacyWidgetArgs& a) { return legacyLinkPiece(a, as<ScriptLinkTarget>(a.element)); }

constexpr LegacyLook kLegacySlider{.call = legacySliderCall, .style = "panel2", .describes = true, .textAlign = -2};
constexpr LegacyLook kLegacyChoice{
    .call = choiceCall, .style = "panel2", .describes = true, .textAlign = -1, .settingsCommands = true};
constexpr LegacyLook kLegacyCanvas{.call = legacyCanvasCall, .style = "panel2"};
constexpr LegacyLook kLegacyNone{};

// Every kind, in type code order.
constexpr ElementKind kKinds[] = {
    {.typeCode = ParamType::Empty, .legacy = {.call = legacyEmptyCall, .style = "panel2"}},
    {.typeCode = ParamType::Bool,
     .record = switchRecord,
     .json = json<ValueParam<bool>, answerJsonSwitch>,
     .declare = boolLine,
     .legacy = {.call = boolCall, .style = "panel2", .describes = true, .textAlign = 2}},
    {.typeCode = ParamType::Float,
     .record = sliderRecord,
     .json = json<PFloat, answerJsonFloat>,
     .declare = ownStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::FloatDb,
     .record = sliderRecord,
     .json = json<PFloat, answerJsonFloat>,
     .declare = ownStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::FloatCoarse,
     .record = sliderRecord,
     .json = json<PFloat, answerJsonFloat>,
     .declare = fixedStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::FloatOwnSteps,
     .record = sliderRecord,
     .json = json<PFloat, answerJsonFloat>,
     .declare = ownStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::Tilt,
     .record = untypedSliderRecord,
     .json = json<PFloat, answerJsonFloat>,
     .declare = fixedStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::Int,
     .record = sliderRecord,
     .json = json<PInt, answerJsonInt>,
     .declare = intSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::Hex,
     .record = hexRecord,
     .json = json<PInt, answerJsonInt>,
     .declare = hexLine,
     .legacy = {.call = hexCall, .style = "panel2", .describes = true}},
    {.typeCode = ParamType::Dec,
     .record = decRecord,
     .json = json<PInt, answerJsonInt>,
     .declare = decLine,
     .legacy = {.call = decCall, .style = "panel2", .describes = true}},
    {.typeCode = ParamType::Enum,
     .record = choiceRecord,
     .json = json<PEnum, answerJsonChoice>,
     .declare = choiceLine,
     .legacy = kLegacyChoice},
    {.typeCode = ParamType::EnumPlain, .record = choiceRecord, .legacy = kLegacyChoice},
    {.typeCode = ParamType::EnumAction,
     .record = actionChoiceRecord,
     .declare = actionChoiceLine,
     .legacy = kLegacyChoice},
    {.typeCode = ParamType::SubLevel, .record = writeHeadingRecord, .declare = headerLine, .legacy = kLegacyNone},
    {.typeCode = ParamType::String,
     .record = writeTextRecord,
     .json = json<PTextBase, answerJsonText>,
     .declare = stringLine,
     .legacy = {.call = stringCall, .style = "panel2", .describes = true, .textAlign = -1}},
    {.typeCode = ParamType::Curve, .declare = curveBlock, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::MeterOne,
     .record = displayRecord,
     .display = meterOneWords,
     .declare = meterOneLine,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::MeterTwo,
     .record = displayRecord,
     .display = meterTwoWords,
     .declare = meterTwoLine,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::DbScale,
     .record = displayRecord,
     .display = meterScaleWords,
     .declare = dbScaleLine,
     .legacy = kLegacyNone},
    {.typeCode = ParamType::Wave,
     .record = displayRecord,
     .display = waveWords,
     .json = json<PWave, answerJsonWave>,
     .declare = waveBlock,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Wave2,
     .record = displayRecord,
     .display = unrenderedWaveWords,
     .declare = waveBlock,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Mpx,
     .record = displayRecord,
     .display = spectrumWords,
     .declare = mpxBlock,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas24, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas25, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Bands, .declare = bandsBlock, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas27, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas28, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Button,
     .record = writeButtonRecord,
     .json = json<PButton, answerJsonButton>,
     .declare = buttonLine,
     .legacy = {.call = legacyButtonCall, .style = "panel2", .describes = true, .textAlign = 3}},
    {.typeCode = ParamType::Canvas31, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas32, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Hr,
     .record = writeHeadingRecord,
     .declare = headerLine,
     .legacy = {.call = legacyOpenButtonCall, .style = "closed", .describes = true}},
    {.typeCode = ParamType::Rf, .declare = rfBlock, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::DisplayText, .record = writeTextRecord, .declare = displayTextLine, .legacy = kLegacyNone},
    {.typeCode = ParamType::Spectrum, .declare = spectrumBlock, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::EnumList, .legacy = kLegacyChoice},
    {.typeCode = ParamType::MessageList,
     .record = boardRecord,
     .json = json<POrbeckKoekError, answerJsonBoard>,
     .declare = boardBlock,
     .legacy = kLegacyNone},
    {.typeCode = ParamType::Receiver,
     .record = displayRecord,
     .display = receiverWords,
     .declare = receiverBlock,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Link,
     .declare = linkLine,
     .legacy = {.call = linkPiece, .style = nullptr, .describes = true}},
    {.typeCode = ParamType::ListManager,
     .record = listRecord,
     .json = json<PInt, answerJsonListCount>,
     .declare = listLine,
     .legacy = {.call = listCall, .style = "panel2", .describes = true, .rowsFollow = true}},
};

constexpr int kCodeLimit = 64;  // every type code is below it

// Where each type code's descriptor is in kKinds; -1 for a code no kind has.
constexpr std::array<int, kCodeLimit> kIndex = [] {
  std::array<int, kCodeLimit> index{};
  index.fill(-1);
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i) {
    // A second entry for a code would not compile: throwing is not constant.
    if (index[kKinds[i].typeCode] != -1) throw "two entries for one type code";
    index[kKinds[i].typeCode] = i;
  }
  return index;
}();

constexpr ElementKind kNoKind{};

}  // namespace

const ElementKind& elementKind(int typeCode) {
  if (typeCode < 0 || typeCode >= kCodeLimit || kIndex[typeCode] < 0) return kNoKind;
  return kKinds[kIndex[typeCode]];
}

}  // namespace web
