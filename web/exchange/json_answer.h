// One JSON request's answer as the element kinds write it: the members and
// their separators, the fields of an element's object, the errors (each
// element's inside its own member, the others gathered into one) and the
// request's write flag; with where the answer goes and what the request may
// do besides reading elements. The answer pieces of each kind (the element kinds'
// table picks them by type code) read a "new_value" and answer the element's
// object; each is handed the element as its class.
#pragma once
#include <string>

#include "web/exchange/typed_keys.h"

class Param;
class PFloat;
class PInt;
class PEnum;
class PTextBase;
class PWave;
class PButton;
class POrbeckKoekError;
template <typename T>
class ValueParam;

namespace web {

// Where the answer goes, piece by piece.
class JsonAnswerSink {
 public:
  virtual ~JsonAnswerSink() = default;
  virtual void append(const char* text) = 0;
};

// What a JSON request may do besides reading elements.
class JsonRequestServices {
 public:
  virtual ~JsonRequestServices() = default;
  // A new value was given to a settings element: the unsaved-changes flag
  // and the auto-save timer of the request's instance.
  virtual void noteSettingWritten() = 0;
  // The recent peak of a waveform element's history, in 16-bit units.
  virtual float wavePeak(Param& wave) = 0;
  // A new web port (1..65535) about to be written: false when the server
  // cannot take it (the write is refused).
  virtual bool takeWebPort(int port) {
    (void)port;
    return true;
  }
  // A button is about to be pressed after values were written in the same
  // request: they become the settings it acts on (and decide whether it is
  // available), as they would at the request's end.
  virtual void commitWrites() {}
  // The sessions, where the request wrote a secret text a press acts on: no
  // page's view typed the text it holds now. Null: none to tell.
  virtual SessionTable* sessions() { return nullptr; }
  // Why a request did nothing (a press with no text of its own to act on):
  // a board notice.
  virtual void tellOperator(const char* text) { (void)text; }
};

class JsonAnswer {
 public:
  // The member of the errors that belong to no element, and of an element's
  // own inside its object.
  static constexpr const char* kErrorMember = "error";

  JsonAnswer(int view, JsonRequestServices& services, JsonAnswerSink& out)
      : view_(view), services_(services), out_(out) {}

  int view() const { return view_; }
  JsonRequestServices& services() { return services_; }
  JsonAnswerSink& out() { return out_; }
  // True once an element write was attempted.
  bool wrote() const { return wrote_; }
  // The secret texts a press acts on that the request wrote so far.
  KeysOfRequest& keys() { return keys_; }

  // Starts a member: its separator.
  void member();
  // An error that belongs to no element. They are gathered and answered at
  // the end as the one member "error" (their texts joined in order), so no
  // member name repeats.
  void error(const std::string& text);
  // Starts an element: it has no errors yet.
  void beginElement();
  // An error of the element being answered: the member "error" inside its
  // object, or the text of its member when it has no object.
  void elementError(const std::string& text);
  // "<id>": { ... with the separator.
  void openAnswer(int id);
  // Starts a member inside the element's object: its separator.
  void objectMember();
  // The element's errors, if any, and the object's closing brace.
  void closeAnswer();
  // The member "<name>": "<the element's errors and text>", for an element
  // answered without an object.
  void elementMember(const std::string& name, const char* text);
  // The member of an element no kind answers.
  void unsupported(int id);
  void field(const char* name, long long value);
  void floatField(const char* name, float value);
  void textField(const char* name, const char* value);
  // Text as the inside of a JSON string, at most limit bytes of it.
  void escaped(const char* text, unsigned long limit = static_cast<unsigned long>(-1));
  void flags(Param& element, bool enabled);
  const char* labelText(Param& element);
  void markWrite();
  // The gathered errors that belong to no element, as the last member.
  void finish();

 private:
  // "<name>": "<text>", both escaped.
  void textMember(const char* name, const std::string& text);

  const int view_;
  JsonRequestServices& services_;
  JsonAnswerSink& out_;
  bool first_ = true;
  bool firstInObject_ = true;
  bool wrote_ = false;
  KeysOfRequest keys_;
  std::string errors_;
  std::string elementErrors_;
};

void answerJsonSwitch(JsonAnswer& a, ValueParam<bool>& e, const char* newValue);
void answerJsonFloat(JsonAnswer& a, PFloat& e, const char* newValue);
void answerJsonInt(JsonAnswer& a, PInt& e, const char* newValue);
// A list's count: answered like a whole number, written only through the
// list's own operations.
void answerJsonListCount(JsonAnswer& a, PInt& e, const char* newValue);
// A choice is named by its entry's key, the text it is answered with; a text
// that is no key is refused ("/update" names the entry by its entry value).
void answerJsonChoice(JsonAnswer& a, PEnum& e, const char* newValue);
// A secret is never answered; writing it works all the same.
void answerJsonText(JsonAnswer& a, PTextBase& e, const char* newValue);
void answerJsonWave(JsonAnswer& a, PWave& e, const char* newValue);
// Only a request that asks for it presses: a read never runs an action.
void answerJsonButton(JsonAnswer& a, PButton& e, const char* newValue);
void answerJsonBoard(JsonAnswer& a, POrbeckKoekError& e, const char* newValue);

}  // namespace web
