#include "web/element_kinds.h"

#include <array>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/element_table.h"
#include "params/param_ids.h"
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

// The element as the class its kind's pieces need: checked once per page by
// checkElementKinds, so the pieces cast without asking again.
template <class T>
T& as(Param& element) {
  return static_cast<T&>(element);
}

template <class T>
bool isA(const Param& element) {
  return dynamic_cast<const T*>(&element) != nullptr;
}

// Each output's one cast: its piece for a kind whose elements are of class T.
template <class T, void (*Write)(const UpdateRecord&, UpdateReply&, bool&, T&)>
void recordAs(const UpdateRecord& r, UpdateReply& w, bool& wrote) {
  Write(r, w, wrote, as<T>(*r.element));
}
template <class T, int (*Write)(DisplayViews&, const DisplayRecordRequest&, std::uint16_t*, T&)>
int displayAs(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out) {
  return Write(views, r, out, as<T>(*r.element));
}
template <class T, void (*Answer)(JsonAnswer&, T&, const char*)>
void jsonAs(JsonAnswer& a, Param& element, const char* newValue) {
  Answer(a, as<T>(element), newValue);
}
template <class T, void (*Declare)(ElementWriter&, T&)>
void declareAs(ElementWriter& w, Param& element) {
  Declare(w, as<T>(element));
}
template <class T, std::string (*Call)(const LegacyWidgetArgs&, T&)>
std::string legacyAs(const LegacyWidgetArgs& a) {
  return Call(a, as<T>(a.element));
}

// --- update records ---------------------------------------------------------
template <class T>
void sliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, T& e) {
  writeSliderRecord(r, w, wrote, e, e, true);
}
// The tilt correction's slider is moved, never typed into.
void untypedSliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PFloat& e) {
  writeSliderRecord(r, w, wrote, e, e, false);
}
void hexRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PInt& e) { writeNumberRecord(r, w, wrote, e, true); }
void decRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PInt& e) {
  writeNumberRecord(r, w, wrote, e, false);
}
void choiceRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PEnum& e) {
  writeOptionRecord(r, w, wrote, e, WidgetCode::ENUM);
}
void actionChoiceRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PEnum& e) {
  writeOptionRecord(r, w, wrote, e, WidgetCode::ENUMACTION2);
}
void textRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PTextBase& e) { writeTextRecord(r, w, wrote, e); }
void boardRecord(const UpdateRecord& r, UpdateReply& w, bool&, POrbeckKoekError& e) {
  writeMessageBoardRecord(r, w, e);
}
void displayRecord(const UpdateRecord& r, UpdateReply& w, bool&) { writeDisplayElementRecord(r, w); }

// --- display record words ---------------------------------------------------
int meterOneWords(DisplayViews&, const DisplayRecordRequest& r, std::uint16_t* out, PDisplayOne& e) {
  return writeMeterOneRecord(r, out, e);
}
int meterTwoWords(DisplayViews&, const DisplayRecordRequest& r, std::uint16_t* out, PDisplayTwo& e) {
  return writeMeterTwoRecord(r, out, e);
}
int meterScaleWords(DisplayViews&, const DisplayRecordRequest& r, std::uint16_t* out) {
  return writeMeterScaleRecord(r, out);
}
int receiverWords(DisplayViews&, const DisplayRecordRequest& r, std::uint16_t* out, PReceiver& e) {
  return writeReceiverRecord(r, out, e);
}
int waveWords(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out, PWave& e) {
  return writeWaveRecord(views, r, out, e, true);
}
// Nothing renders the second waveform kind (no element of it exists): it gets
// the record of an element not drawn.
int unrenderedWaveWords(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out, PWave& e) {
  return writeWaveRecord(views, r, out, e, false);
}

// --- "/objects.js" declarations -----------------------------------------------
void boolLine(ElementWriter& w, PBool& e) { w.boolLine(e); }
void ownStepsSliderLine(ElementWriter& w, Param&) { w.sliderLine(true); }
void fixedStepsSliderLine(ElementWriter& w, Param&) { w.sliderLine(false); }
void intSliderLine(ElementWriter& w, Param&) { w.intSliderLine(); }
void hexLine(ElementWriter& w, PInt& e) { w.numberLine(e, "AddHex", "%llx"); }
void decLine(ElementWriter& w, PInt& e) { w.numberLine(e, "AddDec", "%lld"); }
void choiceLine(ElementWriter& w, PEnum& e) { w.enumLine(e, 0); }
void actionChoiceLine(ElementWriter& w, PEnum& e) { w.enumLine(e, 1); }
void headerLine(ElementWriter& w, Param&) { w.headerLine(); }
void stringLine(ElementWriter& w, PTextBase& e) { w.stringLine(e); }
void displayTextLine(ElementWriter& w, PTextBase& e) { w.displayTextLine(e); }
void buttonLine(ElementWriter& w, Param&) { w.buttonLine(); }
void linkLine(ElementWriter& w, ScriptLinkTarget& e) { w.linkLine(e); }
void listLine(ElementWriter& w, PInt& e) { w.listManagerLine(e); }
void waveBlock(ElementWriter& w, Param&) { w.waveBlock(); }
void mpxBlock(ElementWriter& w, Param&) { w.canvasBlock("MPX", ElementWriter::kCanvas); }
void bandsBlock(ElementWriter& w, Param&) { w.canvasBlock("MBBANDS", ElementWriter::kCanvas); }
void rfBlock(ElementWriter& w, Param&) { w.canvasBlock("RF", ElementWriter::kCanvas); }
void spectrumBlock(ElementWriter& w, Param&) { w.canvasBlock("SPECTRUM", ElementWriter::kSpectrumCanvas); }
void receiverBlock(ElementWriter& w, Param&) { w.canvasBlock("KOVALINKRECEIVER", ElementWriter::kCanvas); }
void boardBlock(ElementWriter& w, Param&) { w.boardBlock(); }
void curveBlock(ElementWriter& w, ScriptPercentageFlag& e) { w.curveBlock(e); }
void meterOneLine(ElementWriter& w, PDisplayOne& e) { w.meterLine(e.colour, "AddDisplayOne"); }
void meterTwoLine(ElementWriter& w, PDisplayTwo& e) { w.meterLine(e.colour, "AddDisplayTwo"); }
void dbScaleLine(ElementWriter& w, ScriptDbScale& e) { w.dbScaleLine(e); }

constexpr LegacyLook kLegacySlider{.call = legacySliderCall, .style = "panel2", .describes = true, .textAlign = -2};
constexpr LegacyLook kLegacyChoice{.call = legacyAs<PEnum, legacyEnumCall>,
                                   .style = "panel2",
                                   .describes = true,
                                   .textAlign = -1,
                                   .settingsCommands = true};
constexpr LegacyLook kLegacyCanvas{.call = legacyCanvasCall, .style = "panel2"};
constexpr LegacyLook kLegacyNone{};

// Every kind, in type code order.
constexpr ElementKind kKinds[] = {
    {.typeCode = ParamType::Empty, .legacy = {.call = legacyEmptyCall, .style = "panel2"}},
    {.typeCode = ParamType::Bool,
     .fits = isA<PBool>,
     .className = "PBool",
     .record = recordAs<PBool, writeSwitchRecord>,
     .json = jsonAs<ValueParam<bool>, answerJsonSwitch>,
     .declare = declareAs<PBool, boolLine>,
     .legacy = {.call = legacyAs<PBool, legacyBoolCall>, .style = "panel2", .describes = true, .textAlign = 2}},
    {.typeCode = ParamType::Float,
     .fits = isA<PFloat>,
     .className = "PFloat",
     .record = recordAs<PFloat, sliderRecord<PFloat>>,
     .json = jsonAs<PFloat, answerJsonFloat>,
     .declare = ownStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::FloatDb,
     .fits = isA<PFloat>,
     .className = "PFloat",
     .record = recordAs<PFloat, sliderRecord<PFloat>>,
     .json = jsonAs<PFloat, answerJsonFloat>,
     .declare = ownStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::FloatCoarse,
     .fits = isA<PFloat>,
     .className = "PFloat",
     .record = recordAs<PFloat, sliderRecord<PFloat>>,
     .json = jsonAs<PFloat, answerJsonFloat>,
     .declare = fixedStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::FloatOwnSteps,
     .fits = isA<PFloat>,
     .className = "PFloat",
     .record = recordAs<PFloat, sliderRecord<PFloat>>,
     .json = jsonAs<PFloat, answerJsonFloat>,
     .declare = ownStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::Tilt,
     .fits = isA<PFloat>,
     .className = "PFloat",
     .record = recordAs<PFloat, untypedSliderRecord>,
     .json = jsonAs<PFloat, answerJsonFloat>,
     .declare = fixedStepsSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::Int,
     .fits = isA<PInt>,
     .className = "PInt",
     .record = recordAs<PInt, sliderRecord<PInt>>,
     .json = jsonAs<PInt, answerJsonInt>,
     .declare = intSliderLine,
     .legacy = kLegacySlider},
    {.typeCode = ParamType::Hex,
     .fits = isA<PInt>,
     .className = "PInt",
     .record = recordAs<PInt, hexRecord>,
     .json = jsonAs<PInt, answerJsonInt>,
     .declare = declareAs<PInt, hexLine>,
     .legacy = {.call = legacyAs<PInt, legacyHexCall>, .style = "panel2", .describes = true}},
    {.typeCode = ParamType::Dec,
     .fits = isA<PInt>,
     .className = "PInt",
     .record = recordAs<PInt, decRecord>,
     .json = jsonAs<PInt, answerJsonInt>,
     .declare = declareAs<PInt, decLine>,
     .legacy = {.call = legacyAs<PInt, legacyDecCall>, .style = "panel2", .describes = true}},
    {.typeCode = ParamType::Enum,
     .fits = isA<PEnum>,
     .className = "PEnum",
     .record = recordAs<PEnum, choiceRecord>,
     .json = jsonAs<PEnum, answerJsonChoice>,
     .declare = declareAs<PEnum, choiceLine>,
     .legacy = kLegacyChoice},
    {.typeCode = ParamType::EnumPlain,
     .fits = isA<PEnum>,
     .className = "PEnum",
     .record = recordAs<PEnum, choiceRecord>,
     .legacy = kLegacyChoice},
    {.typeCode = ParamType::EnumAction,
     .fits = isA<PEnum>,
     .className = "PEnum",
     .record = recordAs<PEnum, actionChoiceRecord>,
     .declare = declareAs<PEnum, actionChoiceLine>,
     .legacy = kLegacyChoice},
    {.typeCode = ParamType::SubLevel, .record = writeHeadingRecord, .declare = headerLine, .legacy = kLegacyNone},
    {.typeCode = ParamType::String,
     .fits = isA<PTextBase>,
     .className = "PTextBase",
     .record = recordAs<PTextBase, textRecord>,
     .json = jsonAs<PTextBase, answerJsonText>,
     .declare = declareAs<PTextBase, stringLine>,
     .legacy = {.call = legacyAs<PTextBase, legacyStringCall>, .style = "panel2", .describes = true, .textAlign = -1}},
    {.typeCode = ParamType::Curve,
     .fits = isA<ScriptPercentageFlag>,
     .className = "ScriptPercentageFlag",
     .declare = declareAs<ScriptPercentageFlag, curveBlock>,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::MeterOne,
     .fits = isA<PDisplayOne>,
     .className = "PDisplayOne",
     .record = displayRecord,
     .display = displayAs<PDisplayOne, meterOneWords>,
     .declare = declareAs<PDisplayOne, meterOneLine>,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::MeterTwo,
     .fits = isA<PDisplayTwo>,
     .className = "PDisplayTwo",
     .record = displayRecord,
     .display = displayAs<PDisplayTwo, meterTwoWords>,
     .declare = declareAs<PDisplayTwo, meterTwoLine>,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::DbScale,
     .fits = isA<ScriptDbScale>,
     .className = "ScriptDbScale",
     .record = displayRecord,
     .display = meterScaleWords,
     .declare = declareAs<ScriptDbScale, dbScaleLine>,
     .legacy = kLegacyNone},
    {.typeCode = ParamType::Wave,
     .fits = isA<PWave>,
     .className = "PWave",
     .record = displayRecord,
     .display = displayAs<PWave, waveWords>,
     .json = jsonAs<PWave, answerJsonWave>,
     .declare = waveBlock,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Wave2,
     .fits = isA<PWave>,
     .className = "PWave",
     .record = displayRecord,
     .display = displayAs<PWave, unrenderedWaveWords>,
     .declare = waveBlock,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Mpx,
     .fits = isA<PWave>,
     .className = "PWave",
     .record = displayRecord,
     .display = displayAs<PWave, writeSpectrumRecord>,
     .declare = mpxBlock,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas24, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas25, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Bands, .declare = bandsBlock, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas27, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas28, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Button,
     .fits = isA<PButton>,
     .className = "PButton",
     .record = recordAs<PButton, writeButtonRecord>,
     .json = jsonAs<PButton, answerJsonButton>,
     .declare = buttonLine,
     .legacy = {.call = legacyButtonCall, .style = "panel2", .describes = true, .textAlign = 3}},
    {.typeCode = ParamType::Canvas31, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Canvas32, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Hr,
     .record = writeHeadingRecord,
     .declare = headerLine,
     .legacy = {.call = legacyOpenButtonCall, .style = "closed", .describes = true}},
    {.typeCode = ParamType::Rf, .declare = rfBlock, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::DisplayText,
     .fits = isA<PTextBase>,
     .className = "PTextBase",
     .record = recordAs<PTextBase, textRecord>,
     .declare = declareAs<PTextBase, displayTextLine>,
     .legacy = kLegacyNone},
    {.typeCode = ParamType::Spectrum, .declare = spectrumBlock, .legacy = kLegacyCanvas},
    {.typeCode = ParamType::EnumList, .fits = isA<PEnum>, .className = "PEnum", .legacy = kLegacyChoice},
    {.typeCode = ParamType::MessageList,
     .fits = isA<POrbeckKoekError>,
     .className = "POrbeckKoekError",
     .record = recordAs<POrbeckKoekError, boardRecord>,
     .json = jsonAs<POrbeckKoekError, answerJsonBoard>,
     .declare = boardBlock,
     .legacy = kLegacyNone},
    {.typeCode = ParamType::Receiver,
     .fits = isA<PReceiver>,
     .className = "PReceiver",
     .record = displayRecord,
     .display = displayAs<PReceiver, receiverWords>,
     .declare = receiverBlock,
     .legacy = kLegacyCanvas},
    {.typeCode = ParamType::Link,
     .fits = isA<ScriptLinkTarget>,
     .className = "ScriptLinkTarget",
     .declare = declareAs<ScriptLinkTarget, linkLine>,
     .legacy = {.call = legacyAs<ScriptLinkTarget, legacyLinkPiece>, .style = nullptr, .describes = true}},
    {.typeCode = ParamType::ListManager,
     .fits = isA<PListManager>,
     .className = "PListManager",
     .record = recordAs<PListManager, writeListManagerRecord>,
     .json = jsonAs<PInt, answerJsonListCount>,
     .declare = declareAs<PInt, listLine>,
     .legacy = {.call = legacyAs<PInt, legacyListCountCall>, .style = "panel2", .describes = true, .rowsFollow = true}},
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

bool checkElementKinds(const ElementTable& page, std::string& mismatch) {
  for (const auto& element : page.elements()) {
    const ElementKind& kind = elementKind(element->typeCode);
    if (kind.fits == nullptr || kind.fits(*element)) continue;
    mismatch = "element " + std::to_string(element->id) + " (" + paramIdName(element->id) + ") of type code " +
               std::to_string(element->typeCode) + " is no " + kind.className;
    return false;
  }
  return true;
}

}  // namespace web
