#include "web/element_kinds.h"

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/param_ids.h"
#include "params/param.h"
#include "params/widget_codes.h"
#include "web/displays/display_records.h"
#include "web/displays/meter_readings.h"
#include "web/displays/reception_display.h"
#include "web/exchange/display_update.h"
#include "web/exchange/json_answer.h"
#include "web/exchange/update_elements.h"
#include "web/exchange/update_exchange.h"
#include "web/exchange/update_records.h"
#include "web/kinds/kind_entry.h"
#include "web/kinds/script_elements.h"
#include "web/pages/legacy_widgets.h"
#include "web/pages/objects_elements.h"

namespace web {

namespace {

using namespace kind_entry;

// --- update records ---------------------------------------------------------
// A slider's number may be typed, as a whole number or a decimal one as the
// element holds it (the tilt correction's in seconds).
void wholeSliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PInt& e) {
  writeSliderRecord(r, w, wrote, e, e, TypedSliderText::kWhole);
}
void decimalSliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PFloat& e) {
  writeSliderRecord(r, w, wrote, e, e, TypedSliderText::kDecimal);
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
void ownStepsSliderLine(ElementWriter& w, PFloat& e) { w.sliderLine(e, e, true); }
void fixedStepsSliderLine(ElementWriter& w, PFloat& e) { w.sliderLine(e, e, false); }
void intSliderLine(ElementWriter& w, PInt& e) { w.intSliderLine(e, e); }
void hexLine(ElementWriter& w, PInt& e) { w.numberLine(e, "AddHex", "%llx"); }
void decLine(ElementWriter& w, PInt& e) { w.numberLine(e, "AddDec", "%lld"); }
void choiceLine(ElementWriter& w, PEnum& e) { w.enumLine(e, 0); }
void actionChoiceLine(ElementWriter& w, PEnum& e) { w.enumLine(e, 1); }
void headerLine(ElementWriter& w, Param&) { w.headerLine(); }
void stringLine(ElementWriter& w, PTextBase& e) { w.stringLine(e); }
void displayTextLine(ElementWriter& w, PTextBase& e) { w.displayTextLine(e); }
void buttonLine(ElementWriter& w, Param&) { w.buttonLine(); }
void linkLine(ElementWriter& w, ScriptLinkTarget& e) { w.linkLine(e); }
void listLine(ElementWriter& w, PListManager& e) { w.listManagerLine(e); }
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

// --- legacy page boxes ------------------------------------------------------
constexpr LegacyLook kSliderBox{.style = "panel2", .describes = true, .textAlign = -2};
constexpr LegacyLook kChoiceBox{.style = "panel2", .describes = true, .textAlign = -1, .settingsCommands = true};
constexpr LegacyLook kCanvasBox{.style = "panel2"};
constexpr auto kLegacyCanvas = legacy<legacyCanvasCall>(kCanvasBox);
constexpr auto kLegacyChoice = legacy<legacyEnumCall>(kChoiceBox);

// The five float sliders are one shape: they differ in whose steps the
// slider takes.
constexpr auto kOwnSteps = declare<ownStepsSliderLine>;
constexpr auto kFixedSteps = declare<fixedStepsSliderLine>;
constexpr auto kTyped = record<decimalSliderRecord>;
constexpr ElementKind floatSlider(int code, auto steps) {
  return kind<PFloat>(code, kTyped, json<answerJsonFloat>, steps, legacy<legacySliderCall>(kSliderBox));
}

// Every kind, in type code order.
constexpr ElementKind kKinds[] = {
    kind<Param>(ParamType::Empty, legacy<legacyEmptyCall>({.style = "panel2"})),
    kind<PBool>(ParamType::Bool, record<writeSwitchRecord>, json<answerJsonSwitch>, declare<boolLine>,
                legacy<legacyBoolCall>({.style = "panel2", .describes = true, .textAlign = 2})),
    floatSlider(ParamType::Float, kOwnSteps),
    floatSlider(ParamType::FloatDb, kOwnSteps),
    floatSlider(ParamType::FloatCoarse, kFixedSteps),
    floatSlider(ParamType::FloatOwnSteps, kOwnSteps),
    floatSlider(ParamType::Tilt, kFixedSteps),
    kind<PInt>(ParamType::Int, record<wholeSliderRecord>, json<answerJsonInt>, declare<intSliderLine>,
               legacy<legacySliderCall>(kSliderBox)),
    kind<PInt>(ParamType::Hex, record<hexRecord>, json<answerJsonInt>, declare<hexLine>,
               legacy<legacyHexCall>({.style = "panel2", .describes = true})),
    kind<PInt>(ParamType::Dec, record<decRecord>, json<answerJsonInt>, declare<decLine>,
               legacy<legacyDecCall>({.style = "panel2", .describes = true})),
    kind<PEnum>(ParamType::Enum, record<choiceRecord>, json<answerJsonChoice>, declare<choiceLine>, kLegacyChoice),
    kind<PEnum>(ParamType::EnumPlain, record<choiceRecord>, kLegacyChoice),
    kind<PEnum>(ParamType::EnumAction, record<actionChoiceRecord>, declare<actionChoiceLine>, kLegacyChoice),
    kind<Param>(ParamType::SubLevel, record<writeHeadingRecord>, declare<headerLine>),
    kind<PTextBase>(ParamType::String, record<writeTextRecord>, json<answerJsonText>, declare<stringLine>,
                    legacy<legacyStringCall>({.style = "panel2", .describes = true, .textAlign = -1})),
    kind<ScriptPercentageFlag>(ParamType::Curve, declare<curveBlock>, kLegacyCanvas),
    kind<PDisplayOne>(ParamType::MeterOne, record<displayRecord>, display<meterOneWords>, declare<meterOneLine>,
                      kLegacyCanvas),
    kind<PDisplayTwo>(ParamType::MeterTwo, record<displayRecord>, display<meterTwoWords>, declare<meterTwoLine>,
                      kLegacyCanvas),
    kind<ScriptDbScale>(ParamType::DbScale, record<displayRecord>, display<meterScaleWords>, declare<dbScaleLine>),
    kind<PWave>(ParamType::Wave, record<displayRecord>, display<waveWords>, json<answerJsonWave>, declare<waveBlock>,
                kLegacyCanvas),
    kind<PWave>(ParamType::Wave2, record<displayRecord>, display<unrenderedWaveWords>, declare<waveBlock>,
                kLegacyCanvas),
    kind<PMpx>(ParamType::Mpx, record<displayRecord>, display<writeSpectrumRecord>, declare<mpxBlock>, kLegacyCanvas),
    kind<Param>(ParamType::Canvas24, kLegacyCanvas),
    kind<Param>(ParamType::Canvas25, kLegacyCanvas),
    kind<Param>(ParamType::Bands, declare<bandsBlock>, kLegacyCanvas),
    kind<Param>(ParamType::Canvas27, kLegacyCanvas),
    kind<Param>(ParamType::Canvas28, kLegacyCanvas),
    kind<PButton>(ParamType::Button, record<writeButtonRecord>, json<answerJsonButton>, declare<buttonLine>,
                  legacy<legacyButtonCall>({.style = "panel2", .describes = true, .textAlign = 3})),
    kind<Param>(ParamType::Canvas31, kLegacyCanvas),
    kind<Param>(ParamType::Canvas32, kLegacyCanvas),
    kind<Param>(ParamType::Hr, record<writeHeadingRecord>, declare<headerLine>,
                legacy<legacyOpenButtonCall>({.style = "closed", .describes = true})),
    kind<Param>(ParamType::Rf, declare<rfBlock>, kLegacyCanvas),
    kind<PTextBase>(ParamType::DisplayText, record<writeTextRecord>, declare<displayTextLine>),
    kind<Param>(ParamType::Spectrum, declare<spectrumBlock>, kLegacyCanvas),
    kind<PEnum>(ParamType::EnumList, kLegacyChoice),
    kind<POrbeckKoekError>(ParamType::MessageList, record<boardRecord>, json<answerJsonBoard>, declare<boardBlock>),
    kind<PReceiver>(ParamType::Receiver, record<displayRecord>, display<receiverWords>, declare<receiverBlock>,
                    kLegacyCanvas),
    kind<ScriptLinkTarget>(ParamType::Link, declare<linkLine>,
                           legacy<legacyLinkPiece>({.style = nullptr, .describes = true})),
    kind<PListManager>(ParamType::ListManager, record<writeListManagerRecord>, json<answerJsonListCount>,
                       declare<listLine>,
                       legacy<legacyListCountCall>({.style = "panel2", .describes = true, .rowsFollow = true})),
};

constexpr ElementKinds kTable{kKinds};

}  // namespace

const ElementKinds& elementKinds() { return kTable; }

}  // namespace web
