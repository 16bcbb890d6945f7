// One descriptor per element kind: for each type code, what every output of
// the web interface does with an element of that kind (its update record,
// its JSON answer, its "/objects.js" declaration and its legacy page widget).
// Each output implements its pieces once, in its own file; a table of kinds
// (the web interface's is web/element_kinds.cpp, built with kind_entry.h)
// picks them per kind, and each output is handed that table and looks its
// pieces up by the element's type code. A kind's pieces need the element to
// be of one class, which its entry names once: every element of a page is
// checked against its kind's class once (checkElementKinds) before the
// pieces are handed it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class ElementTable;
class Param;

namespace web {

struct UpdateRecord;
class UpdateReply;
struct DisplayRecordRequest;
class DisplayViews;
class JsonAnswer;
class ElementWriter;
struct LegacyWidgetArgs;

// Applies the write an update record carries and writes the element's record.
using RecordWriter = void (*)(const UpdateRecord& r, UpdateReply& w, bool& wrote);
// The words of a display element's record; returns how many it wrote.
using DisplayWriter = int (*)(DisplayViews& views, const DisplayRecordRequest& r, std::uint16_t* out);
// Reads a JSON "new_value" and answers the element.
using JsonServer = void (*)(JsonAnswer& answer, Param& element, const char* newValue);
// The element's declaration lines.
using Declarer = void (*)(ElementWriter& writer, Param& element);
// Whether the element is of the class the kind's pieces need.
using ClassCheck = bool (*)(const Param& element);
// The widget call inside the legacy page's box.
using LegacyCall = std::string (*)(const LegacyWidgetArgs& args);

// How the legacy pages show the kind.
struct LegacyLook {
  LegacyCall call = nullptr;    // null: the "Unknown type" text
  const char* style = "empty";  // the box style; null: the call is the whole piece, unboxed
  bool describes = false;       // the entry text comes from the element's first label line
  int textAlign = 0;
  bool settingsCommands = false;  // a choice that may stand for a command of the settings menu
  bool rowsFollow = false;        // the rows that follow start on a line of their own
};

struct ElementKind {
  int typeCode = 0;
  ClassCheck fits = nullptr;        // null: the pieces need nothing beyond Param
  const char* className = "";       // of the class fits checks
  RecordWriter record = nullptr;    // null: no record
  DisplayWriter display = nullptr;  // the drawn kinds' record words
  JsonServer json = nullptr;        // null: unsupported
  Declarer declare = nullptr;       // null: the plain widget line
  LegacyLook legacy;
};

// A table of kinds, looked up by type code. Built once, as a constant: a
// second entry for one code, or a code past kCodeLimit, does not compile.
class ElementKinds {
 public:
  static constexpr int kCodeLimit = 64;  // every type code is below it

  template <std::size_t N>
  constexpr explicit ElementKinds(const ElementKind (&kinds)[N]) : kinds_(kinds) {
    index_.fill(-1);
    for (std::size_t i = 0; i < N; ++i) {
      const int code = kinds[i].typeCode;
      // Throwing is not constant: such a table is refused by the compiler.
      if (code < 0 || code >= kCodeLimit) throw "a type code outside the table";
      if (index_[code] != -1) throw "two entries for one type code";
      index_[code] = static_cast<int>(i);
    }
  }

  // The descriptor of a type code; a code no kind has gets an empty one.
  const ElementKind& of(int typeCode) const {
    if (typeCode < 0 || typeCode >= kCodeLimit || index_[typeCode] < 0) return kNoKind;
    return kinds_[index_[typeCode]];
  }

 private:
  static constexpr ElementKind kNoKind{};

  std::span<const ElementKind> kinds_;
  std::array<int, kCodeLimit> index_{};
};

// Checks every element of the page against its kind in the table, once,
// before any output writes one: false at the first element whose class does
// not fit its type code, with mismatch saying which ("element <id> (<name>)
// of type code <code> is no <class>").
bool checkElementKinds(const ElementKinds& kinds, const ElementTable& page, std::string& mismatch);

}  // namespace web
