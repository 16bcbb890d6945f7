#include "web/element_kinds.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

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

// --- building an entry from its class ----------------------------------------
// An entry names its elements' class once, kind<T>(code, pieces...): the class
// gives the check every element of the code passes (fits) and the name the
// check reports. Each piece takes the element as the class it needs, which
// must be T or a base of T; a piece that needs more than T does not compile,
// so the class checked and the class a piece reads can never differ.

template <class T>
bool isA(const Param& element) {
  return dynamic_cast<const T*>(&element) != nullptr;
}

// The element, checked as T by its entry's fits, handed to a piece as P (a
// piece that needs no more than Param takes it as it is).
template <class T, class P>
P& as(Param& element) {
  static_assert(std::is_base_of_v<P, T>, "a piece of this kind needs a class its entry's class does not derive from");
  if constexpr (std::is_same_v<P, Param>) {
    return element;
  } else {
    return static_cast<T&>(element);
  }
}

// The class's name as the compiler spells it in this function's name
// ("... [with T = PBool; ...]", or "[T = PBool]"), without its namespace.
template <class T>
constexpr std::string_view spelledName() {
  const std::string_view f = __PRETTY_FUNCTION__;
  const std::size_t from = f.find("T = ") + 4;
  const std::string_view name = f.substr(from, f.find_first_of(";]", from) - from);
  const std::size_t colons = name.rfind("::");
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}
template <class T>
struct ClassName {
  static constexpr std::string_view spelled = spelledName<T>();
  static constexpr std::array<char, spelled.size() + 1> text = [] {
    std::array<char, spelled.size() + 1> t{};
    for (std::size_t i = 0; i < spelled.size(); ++i) t[i] = spelled[i];
    return t;
  }();
};

// Each output's piece for an entry of class T: the piece as the output calls
// it, from a piece that takes the element as its own class (or not at all).
template <class T, auto Write>
struct RecordPiece;
template <class T, void (*Write)(const UpdateRecord&, UpdateReply&, bool&)>
struct RecordPiece<T, Write> {
  static constexpr RecordWriter piece = Write;
};
template <class T, class P, void (*Write)(const UpdateRecord&, UpdateReply&, bool&, P&)>
struct RecordPiece<T, Write> {
  static void piece(const UpdateRecord& r, UpdateReply& w, bool& wrote) { Write(r, w, wrote, as<T, P>(*r.element)); }
};

template <class T, auto Write>
struct DisplayPiece;
template <class T, int (*Write)(DisplayViews&, const DisplayRecordRequest&, std::uint16_t*)>
struct DisplayPiece<T, Write> {
  static constexpr DisplayWriter piece = Write;
};
template <class T, class P, int (*Write)(DisplayViews&, const DisplayRecordRequest&, std::uint16_t*, P&)>
struct DisplayPiece<T, Write> {
  static int piece(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out) {
    return Write(views, r, out, as<T, P>(*r.element));
  }
};

template <class T, auto Answer>
struct JsonPiece;
template <class T, class P, void (*Answer)(JsonAnswer&, P&, const char*)>
struct JsonPiece<T, Answer> {
  static void piece(JsonAnswer& a, Param& element, const char* newValue) { Answer(a, as<T, P>(element), newValue); }
};

template <class T, auto Declare>
struct DeclarePiece;
template <class T, class P, void (*Declare)(ElementWriter&, P&)>
struct DeclarePiece<T, Declare> {
  static void piece(ElementWriter& w, Param& element) { Declare(w, as<T, P>(element)); }
};

template <class T, auto Call>
struct LegacyPiece;
template <class T, std::string (*Call)(const LegacyWidgetArgs&)>
struct LegacyPiece<T, Call> {
  static constexpr LegacyCall piece = Call;
};
template <class T, class P, std::string (*Call)(const LegacyWidgetArgs&, P&)>
struct LegacyPiece<T, Call> {
  static std::string piece(const LegacyWidgetArgs& a) { return Call(a, as<T, P>(a.element)); }
};

// What an entry lists after its code: the outputs' pieces, by output.
template <auto F>
struct Record {};
template <auto F>
struct Display {};
template <auto F>
struct Json {};
template <auto F>
struct Declare {};
template <auto F>
struct Legacy {
  LegacyLook look;  // its call is the piece
};
template <auto F>
constexpr Record<F> record{};
template <auto F>
constexpr Display<F> display{};
template <auto F>
constexpr Json<F> json{};
template <auto F>
constexpr Declare<F> declare{};
template <auto F>
constexpr Legacy<F> legacy(LegacyLook look) {
  return {look};
}

template <class T, auto F>
constexpr void place(ElementKind& k, Record<F>) {
  k.record = RecordPiece<T, F>::piece;
}
template <class T, auto F>
constexpr void place(ElementKind& k, Display<F>) {
  k.display = DisplayPiece<T, F>::piece;
}
template <class T, auto F>
constexpr void place(ElementKind& k, Json<F>) {
  k.json = JsonPiece<T, F>::piece;
}
template <class T, auto F>
constexpr void place(ElementKind& k, Declare<F>) {
  k.declare = DeclarePiece<T, F>::piece;
}
template <class T, auto F>
constexpr void place(ElementKind& k, Legacy<F> l) {
  k.legacy = l.look;
  k.legacy.call = LegacyPiece<T, F>::piece;
}

// The entry of a type code whose elements are of class T (Param: the pieces
// need nothing beyond it, and any element fits).
template <class T, class... Pieces>
constexpr ElementKind kind(int code, Pieces... pieces) {
  static_assert(std::is_base_of_v<Param, T>, "an element kind's class is an element class");
  ElementKind k;
  k.typeCode = code;
  if constexpr (!std::is_same_v<T, Param>) {
    k.fits = isA<T>;
    k.className = ClassName<T>::text.data();
  }
  (place<T>(k, pieces), ...);
  return k;
}

// --- update records ---------------------------------------------------------
// A slider's number may be typed; the tilt correction's is moved, never typed
// into.
template <class T>
void typedSliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, T& e) {
  writeSliderRecord(r, w, wrote, e, e, true);
}
void movedSliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PFloat& e) {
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

// --- legacy page boxes ------------------------------------------------------
constexpr LegacyLook kSliderBox{.style = "panel2", .describes = true, .textAlign = -2};
constexpr LegacyLook kChoiceBox{.style = "panel2", .describes = true, .textAlign = -1, .settingsCommands = true};
constexpr LegacyLook kCanvasBox{.style = "panel2"};
constexpr auto kLegacyCanvas = legacy<legacyCanvasCall>(kCanvasBox);
constexpr auto kLegacyChoice = legacy<legacyEnumCall>(kChoiceBox);

// The five float sliders are one shape: they differ in whose steps the
// slider takes and whether its number may be typed.
constexpr auto kOwnSteps = declare<ownStepsSliderLine>;
constexpr auto kFixedSteps = declare<fixedStepsSliderLine>;
constexpr auto kTyped = record<typedSliderRecord<PFloat>>;
constexpr auto kMovedOnly = record<movedSliderRecord>;
constexpr ElementKind floatSlider(int code, auto steps, auto typing) {
  return kind<PFloat>(code, typing, json<answerJsonFloat>, steps, legacy<legacySliderCall>(kSliderBox));
}

// Every kind, in type code order.
constexpr ElementKind kKinds[] = {
    kind<Param>(ParamType::Empty, legacy<legacyEmptyCall>({.style = "panel2"})),
    kind<PBool>(ParamType::Bool, record<writeSwitchRecord>, json<answerJsonSwitch>, declare<boolLine>,
                legacy<legacyBoolCall>({.style = "panel2", .describes = true, .textAlign = 2})),
    floatSlider(ParamType::Float, kOwnSteps, kTyped),
    floatSlider(ParamType::FloatDb, kOwnSteps, kTyped),
    floatSlider(ParamType::FloatCoarse, kFixedSteps, kTyped),
    floatSlider(ParamType::FloatOwnSteps, kOwnSteps, kTyped),
    floatSlider(ParamType::Tilt, kFixedSteps, kMovedOnly),
    kind<PInt>(ParamType::Int, record<typedSliderRecord<PInt>>, json<answerJsonInt>, declare<intSliderLine>,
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
    kind<PWave>(ParamType::Wave, record<displayRecord>, display<waveWords>, json<answerJsonWave>,
                declare<waveBlock>, kLegacyCanvas),
    kind<PWave>(ParamType::Wave2, record<displayRecord>, display<unrenderedWaveWords>, declare<waveBlock>,
                kLegacyCanvas),
    kind<PWave>(ParamType::Mpx, record<displayRecord>, display<writeSpectrumRecord>, declare<mpxBlock>,
                kLegacyCanvas),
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
