// How an entry of a kind table is built from its class: kind<T>(code,
// pieces...) names the elements' class once, and the class gives the check
// every element of the code passes (fits) and the name the check reports.
// Each piece takes the element as the class it needs, which must be T or a
// base of T; a piece that needs more than T does not compile, so the class
// checked and the class a piece reads can never differ.
//
//   kind<PInt>(ParamType::Hex, record<hexRecord>, json<answerJsonInt>, declare<hexLine>,
//              legacy<legacyHexCall>({.style = "panel2", .describes = true}))
//
// An entry lists at most one piece per output, after its code: record<F>,
// display<F>, json<F>, declare<F> and legacy<F>(look); a second piece for
// one output does not compile (it would silently replace the first). A
// table's file takes these names in with "using namespace web::kind_entry".
#pragma once
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "params/param.h"
#include "web/kinds/element_kind.h"

namespace web::kind_entry {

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
// The request types are the pieces' own, so the outputs' headers are needed
// only where a table is built.
template <class T, auto Write>
struct RecordPiece;
template <class T, void (*Write)(const UpdateRecord&, UpdateReply&, bool&)>
struct RecordPiece<T, Write> {
  static constexpr RecordWriter piece = Write;
};
template <class T, class Record, class Reply, class P, void (*Write)(const Record&, Reply&, bool&, P&)>
struct RecordPiece<T, Write> {
  static void piece(const Record& r, Reply& w, bool& wrote) { Write(r, w, wrote, as<T, P>(*r.element)); }
};

template <class T, auto Write>
struct DisplayPiece;
template <class T, int (*Write)(DisplayViews&, const DisplayRecordRequest&, std::uint16_t*)>
struct DisplayPiece<T, Write> {
  static constexpr DisplayWriter piece = Write;
};
template <class T, class Views, class Request, class P, int (*Write)(Views&, const Request&, std::uint16_t*, P&)>
struct DisplayPiece<T, Write> {
  static int piece(Views& views, const Request& r, std::uint16_t* out) {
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
template <class T, class Args, class P, std::string (*Call)(const Args&, P&)>
struct LegacyPiece<T, Call> {
  static std::string piece(const Args& a) { return Call(a, as<T, P>(a.element)); }
};

// What an entry lists after its code: the outputs' pieces, each naming
// its output.
enum class Output { kRecord, kDisplay, kJson, kDeclare, kLegacy, kCount };
template <auto F>
struct Record {
  static constexpr Output output = Output::kRecord;
};
template <auto F>
struct Display {
  static constexpr Output output = Output::kDisplay;
};
template <auto F>
struct Json {
  static constexpr Output output = Output::kJson;
};
template <auto F>
struct Declare {
  static constexpr Output output = Output::kDeclare;
};
template <auto F>
struct Legacy {
  static constexpr Output output = Output::kLegacy;
  LegacyLook look;  // its call is the piece
};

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

template <class... Pieces>
constexpr bool onePiecePerOutput() {
  for (int o = 0; o < static_cast<int>(Output::kCount); ++o) {
    if (((Pieces::output == static_cast<Output>(o) ? 1 : 0) + ... + 0) > 1) return false;
  }
  return true;
}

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

// The entry of a type code whose elements are of class T (Param: the pieces
// need nothing beyond it, and any element fits).
template <class T, class... Pieces>
constexpr ElementKind kind(int code, Pieces... pieces) {
  static_assert(std::is_base_of_v<Param, T>, "an element kind's class is an element class");
  static_assert(onePiecePerOutput<Pieces...>(),
                "an entry lists one piece per output: a second would replace the first");
  ElementKind k;
  k.typeCode = code;
  if constexpr (!std::is_same_v<T, Param>) {
    k.fits = isA<T>;
    k.className = ClassName<T>::text.data();
  }
  (place<T>(k, pieces), ...);
  return k;
}

}  // namespace web::kind_entry
