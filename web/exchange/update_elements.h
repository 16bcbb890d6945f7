// The record writers of the control elements, one per kind of record; the
// element kinds' table (web/element_kinds.cpp) picks them by type code. Each
// applies the write a record carries (values 5 onward), then writes the
// element's record when it wrote, was forced or changed. Each is handed the
// element as the class of its kind.
#pragma once

class PBool;
class PButton;
class POrbeckKoekError;
class PListManager;
class ParamSlider;
class ParamTextfield;
template <typename T>
class ValueParam;

namespace web {

struct UpdateRecord;
class UpdateReply;

// Switches and check boxes.
void writeSwitchRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PBool& element);
// What a slider's number may be typed as: a whole number, a decimal one, or
// not at all (a typed value is ignored).
enum class TypedSliderText { kNone, kWhole, kDecimal };
// Sliders of floats and of whole numbers. A typed text that is no number of
// the slider's form is refused: nothing applied, the record says so.
void writeSliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, ParamSlider& slider, ParamTextfield& field,
                       TypedSliderText typed);
// Decimal and hexadecimal number fields. A typed text that is no number is
// refused: nothing applied, the record says so.
void writeNumberRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, ValueParam<long long>& element, bool hex);
// Texts. A secret is sent as "*" (or "") only.
void writeTextRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, ParamTextfield& field);
// Groups and headings: no write.
void writeHeadingRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote);
// Choices: the option value comes in two 16-bit halves.
void writeOptionRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, ValueParam<int>& element, int widgetCode);
// Buttons: each press number of a view runs once (a repeated request does
// not press again).
void writeButtonRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PButton& button);
// The message board: values from 5 on dismiss slots (-1 all).
void writeMessageBoardRecord(const UpdateRecord& r, UpdateReply& w, POrbeckKoekError& board);
// The list manager: remove (1) or activate (2) the item at a position. The
// edit reaches the running sender and the settings file like any write.
void writeListManagerRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PListManager& list);

}  // namespace web
