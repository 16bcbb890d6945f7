// The JSON control interface: "/json<GUI index>/<URL-encoded text>" names
// elements by their parameter ID, optionally with a "new_value" each, and is
// answered with one object holding a member per element named (its errors
// inside it) and one member "error" for the errors of the request itself.
//
// The text is read in one pass without copies: strings are decoded in place
// with every JSON escape; IDs are the strings at depth 1, keys and values the
// strings at depth 2, and arrays are read by no element. A field named twice
// in one element, an array or object given as a field's value and a string
// that cannot be read refuse that element's write (nothing of it applied).
// Every string we answer with is escaped for a JSON string, and secrets are
// never answered in clear.
#pragma once
#include "web/request_context.h"

class Param;
class ParamRegistry;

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
};

// URL-decodes the text in place: "%hh" (a non-hex digit counts 0; a decoded
// zero byte ends the text), "+" to a blank. The text only shrinks.
void urlDecodeInPlace(char* text);

// The JSON text of a "/json" path: after the first '/' that follows the
// prefix; the terminating zero when there is none.
char* jsonTextOfPath(char* path);

// Answers the decoded text (cut in place while it is read) from "{ " to
// " }\n" for the view slot. True when an element write was attempted, so the
// request's completion commits the settings.
bool answerJsonText(char* text, ParamRegistry& registry, int viewSlot, JsonRequestServices& services,
                    JsonAnswerSink& out);

// The "/json" route body: route head (session, pacing, refresh), reply
// header, answer, request completion.
void serveJson(RequestContext& ctx);

}  // namespace web
