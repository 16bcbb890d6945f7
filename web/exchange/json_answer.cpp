#include "web/exchange/json_answer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/utf8.h"
#include "params/param.h"

namespace web {

namespace {

// Appends text as the inside of a JSON string: quote, backslash and every
// control character escaped, so that it reads back as it is held.
void appendEscaped(JsonAnswerSink& out, const char* text, std::size_t limit = static_cast<std::size_t>(-1)) {
  char chunk[256];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    const std::size_t len = std::strlen(s);
    if (n + len >= sizeof chunk) {
      chunk[n] = '\0';
      out.append(chunk);
      n = 0;
    }
    std::memcpy(chunk + n, s, len);
    n += len;
  };
  for (std::size_t i = 0; text != nullptr && text[i] != '\0' && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char one[8];
    if (c == '"') {
      put("\\\"");
    } else if (c == '\\') {
      put("\\\\");
    } else if (c == '\n') {
      put("\\n");
    } else if (c == '\r') {
      put("\\r");
    } else if (c == '\t') {
      put("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(one, sizeof one, "\\u%04x", c);
      put(one);
    } else if (c >= 0x80) {
      // A UTF-8 sequence whole (never cut by the limit); a byte that begins
      // none is read as ISO-8859-1, so the answer stays valid UTF-8.
      const std::size_t room = strnlen(text + i, std::min<std::size_t>(4, limit - i));
      const std::size_t n = text::utf8SequenceAt(std::string_view(text + i, room), 0);
      if (n == 0) {
        std::snprintf(one, sizeof one, "\\u%04x", c);
      } else {
        std::memcpy(one, text + i, n);
        one[n] = '\0';
        i += n - 1;
      }
      put(one);
    } else {
      one[0] = static_cast<char>(c);
      one[1] = '\0';
      put(one);
    }
  }
  chunk[n] = '\0';
  if (n > 0) out.append(chunk);
}

// Adds text to a list of error texts joined in order.
void joinError(std::string& list, const std::string& text) {
  if (!list.empty()) list += ", ";
  list += text;
}

}  // namespace

void JsonAnswer::member() {
  if (!first_) out_.append(", ");
  first_ = false;
}

void JsonAnswer::error(const std::string& text) { joinError(errors_, text); }

void JsonAnswer::beginElement() { elementErrors_.clear(); }

void JsonAnswer::elementError(const std::string& text) { joinError(elementErrors_, text); }

void JsonAnswer::openAnswer(int id) {
  char head[48];
  std::snprintf(head, sizeof head, "\"%d\": { ", id);
  member();
  out_.append(head);
  firstInObject_ = true;
}

void JsonAnswer::objectMember() {
  if (!firstInObject_) out_.append(", ");
  firstInObject_ = false;
}

void JsonAnswer::textMember(const char* name, const std::string& text) {
  out_.append("\"");
  appendEscaped(out_, name);
  out_.append("\": \"");
  appendEscaped(out_, text.c_str());
  out_.append("\"");
}

void JsonAnswer::closeAnswer() {
  if (!elementErrors_.empty()) {
    objectMember();
    textMember(kErrorMember, elementErrors_);
    elementErrors_.clear();
  }
  out_.append(" }");
}

void JsonAnswer::elementMember(const std::string& name, const char* text) {
  elementError(text);
  member();
  textMember(name.c_str(), elementErrors_);
  elementErrors_.clear();
}

void JsonAnswer::unsupported(int id) { elementMember(std::to_string(id), "ERROR_UNSUPPORTED_PARAMETER_TYPE"); }

void JsonAnswer::finish() {
  if (errors_.empty()) return;
  member();
  textMember(kErrorMember, errors_);
  errors_.clear();
}

void JsonAnswer::field(const char* name, long long value) {
  char text[96];
  std::snprintf(text, sizeof text, "\"%s\": \"%lld\"", name, value);
  objectMember();
  out_.append(text);
}

void JsonAnswer::floatField(const char* name, float value) {
  char text[96];
  std::snprintf(text, sizeof text, "\"%s\": \"%f\"", name, static_cast<double>(value));
  objectMember();
  out_.append(text);
}

void JsonAnswer::textField(const char* name, const char* value) {
  objectMember();
  textMember(name, value);
}

void JsonAnswer::escaped(const char* text, unsigned long limit) { appendEscaped(out_, text, limit); }

void JsonAnswer::flags(Param& element, bool enabled) {
  field("enabled", enabled ? 1 : 0);
  field("active", element.isActiveInView(view_) ? 1 : 0);
}

const char* JsonAnswer::labelText(Param& element) {
  const char* text = element.describe(view_, 0);
  return text != nullptr ? text : "";
}

void JsonAnswer::markWrite() {
  services_.noteSettingWritten();
  wrote_ = true;
}

}  // namespace web
