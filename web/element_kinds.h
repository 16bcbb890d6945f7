// One descriptor per element kind: for each type code, what every output of
// the web interface does with an element of that kind (its update record,
// its JSON answer, its "/objects.js" declaration and its legacy page widget).
// Each output implements its pieces once, in its own file; the table in
// element_kinds.cpp picks them per kind, so a new kind is one entry there.
// A kind's pieces need the element to be of one class, which its entry names
// once: the compiler refuses a piece that needs a class the entry's class
// does not derive from, and every element of a page is checked against its
// kind's class once (checkElementKinds) before the pieces are handed it.
#pragma once
#include <cstdint>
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
  ClassCheck fits = nullptr;  // null: the pieces need nothing beyond Param
  const char* className = "";  // of the class fits checks
  RecordWriter record = nullptr;    // null: no record
  DisplayWriter display = nullptr;  // the drawn kinds' record words
  JsonServer json = nullptr;        // null: unsupported
  Declarer declare = nullptr;       // null: the plain widget line
  LegacyLook legacy;
};

// The descriptor of a type code; a code no kind has gets an empty one.
const ElementKind& elementKind(int typeCode);

// Checks every element of the page against its kind, once, before any output
// writes one: false at the first element whose class does not fit its type
// code, with mismatch saying which ("element <id> (<name>) of type code
// <code> is no <class>").
bool checkElementKinds(const ElementTable& page, std::string& mismatch);

}  // namespace web
