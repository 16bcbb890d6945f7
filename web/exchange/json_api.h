// The JSON control interface: "/json<GUI index>/<URL-encoded text>" names
// elements by their parameter ID, optionally with a "new_value" each, and is
// answered with one object holding a member per element named (its errors
// inside it) and one member "error" for the errors of the request itself.
//
// The text is read whole as RFC 8259 JSON before anything of it is applied
// (strings decoded in place with every JSON escape): a text that is not one
// object in UTF-8 (text before or after it, a syntax fault: a missing colon,
// comma or bracket, a trailing comma, an unclosed string) or that names an
// element by a number not written plainly is refused whole, with the fault as
// the answer's one member "error". IDs are the names at depth 1, keys and
// values the names and strings at depth 2; arrays are read by no element. A
// field named twice in one element, an array or object given as a field's
// value, a string that cannot be read and an element given as no object
// refuse that element's write (nothing of it applied) and are said in its
// member. Every string we answer with is escaped for a JSON string, and
// secrets are never answered in clear.
#pragma once
#include "web/exchange/json_answer.h"
#include "web/server/request_context.h"

class Param;
class ParamRegistry;

namespace web {

class ElementKinds;

// URL-decodes the text in place: "%hh" (a non-hex digit counts 0; a decoded
// zero byte ends the text), "+" to a blank. The text only shrinks.
void urlDecodeInPlace(char* text);

// The JSON text of a "/json" path: after the first '/' that follows the
// prefix; the terminating zero when there is none.
char* jsonTextOfPath(char* path);

// Answers the decoded text (its strings decoded in place) from "{ " to
// " }\n" for the view slot, each element by its kind in the table. True when
// an element write was attempted, so the request's completion commits the
// settings.
bool answerJsonText(char* text, ParamRegistry& registry, const ElementKinds& kinds, int viewSlot,
                    JsonRequestServices& services, JsonAnswerSink& out);

// The "/json" route body: route head (session, pacing, refresh), reply
// header, answer, request completion.
void serveJson(RequestContext& ctx);

}  // namespace web
