// The generated script "/objects.js": per request it gives the page its
// session (GUI index), sends the fixed prelude and declares every element of
// the settings page in page order, each with its labels, state, value and
// help, so that the browser application can build its widget table. The
// browser rejects the whole script for one wrong character: every text lands
// escaped inside its string, and no declaration is ever cut.
#pragma once
#include <cstddef>

#include "web/server/client_socket.h"

class Param;
class ParamRegistry;
struct RequestContext;

namespace web {

class ElementKinds;
class HelpTextTable;

inline constexpr const char* kObjectsScriptContentType = "application/javascript; charset=UTF-8";

// Writes source as the inside of a double-quoted script string: a backslash
// before each double quote, single quote and backslash, backslash-n and
// backslash-r for the two line breaks, every other byte as it is. At most
// bound characters, then a NUL (destination holds bound + 1 bytes; a bound of
// 0 or less writes the NUL alone). An escape pair that does not fit whole is
// left out, so the text never ends in a lone backslash. Returns the count.
int escapeJsString(const char* source, char* destination, int bound);
// The characters escapeJsString writes for source without a bound.
std::size_t escapedLength(const char* source);

// Appends text to the terminated text held in buffer (size bytes): as much of
// it as fits before the last byte; the buffer stays terminated. Returns the
// characters appended.
std::size_t appendBounded(char* buffer, std::size_t size, const char* text);

// A worker's script area and the connection the script leaves on. Texts
// gather in the area and leave in whole pieces: after an element when more
// than kSendAbove characters are held, before any append that would not fit,
// and at the end.
class ScriptOutput {
 public:
  static constexpr std::size_t kAreaChars = 65535;  // the area holds kAreaChars + 1 bytes
  static constexpr std::size_t kSendAbove = 32768;

  ScriptOutput(ClientSocket socket, char* area);

  void append(const char* text);
  // The text escaped with escapeJsString; whole, unless its escaped form alone
  // exceeds the area (then it is cut between two characters).
  void appendEscaped(const char* text);
  // After each element: sends when more than kSendAbove characters are held.
  void endElement();
  // Sends what is held.
  void finish();

  const char* text() const { return area_; }
  std::size_t length() const { return length_; }
  int sendCount() const { return sends_; }

 private:
  void send();

  ClientSocket socket_;
  char* area_;
  std::size_t length_ = 0;
  int sends_ = 0;
};

// One element's declaration lines (its kind's, from the table of kinds) and
// its help line, for view slot `view`. Nothing for an element with a
// negative ID or an alias.
void writeElementDeclaration(ScriptOutput& out, Param& element, int view, const HelpTextTable& help,
                             const ElementKinds& kinds);
// Every element of the registry in page order, then the rest of the area.
void writeElementDeclarations(ScriptOutput& out, const ParamRegistry& registry, int view, const HelpTextTable& help,
                              const ElementKinds& kinds);

// The route "/objects.js": GUI index 0 takes a new session, -1 the sessionless
// view, any other is looked up (unknown: the 409 reply alone); then the
// header, the two variable lines, the prelude and the declarations. Runs
// under the server's request mutex.
void writeObjectsJs(RequestContext& ctx, int guiIndex);

}  // namespace web
