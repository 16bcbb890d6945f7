#include "params/p_string.h"

#include <cstdio>
#include <cstring>

#include "foundation/allow_list_text.h"
#include "foundation/utf8.h"
#include "params/param_ids.h"

PTextBase::PTextBase(ParamOwner* owner, char* viewTextArea, int id, int typeCode_, int maxLength_,
                     const char* defaultText, const ParamKey& key, const ParamNameRecord& section,
                     const ParamNameRecord& name, const ParamLabelList& labels_)
    : ParamTextfield(nullptr),
      ValueParam<const char*>(owner, viewTextArea, id, ParamType::String, labels_, key, section, name),
      maxLength(maxLength_ < 0 ? 0 : maxLength_) {
  valuePart = this;
  typeCode = typeCode_;
  for (auto& buffer : buffers) buffer.reset(new char[static_cast<size_t>(maxLength) + 1]());
  current = buffers[0].get();
  defaultValue = buffers[1].get();
  stored = buffers[2].get();
  target = buffers[3].get();
  assignAll(defaultText != nullptr ? defaultText : "");
  skipInReducedSave = false;
}

bool PTextBase::equals(const char* a, const char* b) const {
  return std::strncmp(a, b, static_cast<size_t>(maxLength)) == 0;
}

void PTextBase::assign(const char** destination, const char* text) {
  // The copies point into the element's own buffers.
  // Stored as UTF-8 (a text that is not is read as ISO-8859-1), cut at a
  // character boundary.
  char* buffer = const_cast<char*>(*destination);
  const std::string utf8 = text::toUtf8(text);  // a copy: the text may lie in one of our buffers
  const size_t length = text::utf8PrefixLength(utf8, static_cast<size_t>(maxLength));
  std::memcpy(buffer, utf8.data(), length);
  std::memset(buffer + length, 0, static_cast<size_t>(maxLength) + 1 - length);
}

const char* PTextBase::textForViews() const {
  if (!isHidden()) return current;
  return current[0] != '\0' ? "*" : "";
}

char* PTextBase::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  return formatInto(viewBuffer(view), currentLabels.texts[line], textForViews());
}

const char* PTextBase::valueText(int) { return current; }

const char* PTextBase::displayText() { return textForViews(); }

const char* PTextBase::editText(int) { return textForViews(); }

TextFit PTextBase::fitOfText(int, const char* text, double* low, double* high) {
  const std::size_t bytes = text::toUtf8(text != nullptr ? text : "").size();
  if (bytes <= static_cast<std::size_t>(maxLength)) return TextFit::kAsWritten;
  *low = static_cast<double>(bytes);
  *high = maxLength;
  return TextFit::kTooLong;
}

bool PTextBase::enterText(const char* text) {
  if (text == nullptr || !setValue(text)) return false;
  refreshLinked();
  return true;
}

PString::PString(ParamOwner* owner, char* viewTextArea, int id, int maxLength_, const char* defaultText,
                 const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
                 const ParamLabelList& labels_, const std::string& pattern_)
    : PTextBase(owner, viewTextArea, id, ParamType::String, maxLength_, defaultText, key, section, name, labels_),
      pattern(pattern_) {
  if (!pattern.empty()) {
    try {
      compiled = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      compiledOk = false;
      std::fprintf(stderr, "%s: Regular expression \"%s\" does not compile; every text is refused\n", paramIdName(id),
                   pattern.c_str());
      std::fflush(stderr);
    }
  }
}

bool PString::validate(const char* text) {
  if (pattern.empty()) return true;
  return compiledOk && std::regex_match(text, compiled);
}

TextFit PString::fitOfText(int index, const char* text, double* low, double* high) {
  const TextFit fit = PTextBase::fitOfText(index, text, low, high);
  if (fit != TextFit::kAsWritten || !allowList) return fit;
  const allow_list::Entries entries = allow_list::entriesOf(text::toUtf8(text));
  return entries.count > 0 && entries.unreadable.size() == entries.count ? TextFit::kNoEntryReadable : fit;
}

bool PString::setValue(const char* raw) {
  if (raw == nullptr) return false;
  const std::string utf8 = text::toUtf8(raw);
  const char* text = utf8.c_str();
  if (equals(current, text)) return false;
  if (!validate(text)) {
    // A secret is never echoed, not even when it is refused.
    std::fprintf(stderr, "%s: Rejected string \"%s\" because of mismatch with regular expression \"%s\"\n",
                 paramIdName(id), hidden ? "*" : text, pattern.c_str());
    std::fflush(stderr);
    return false;
  }
  assign(&current, text);
  markChanged(kAllViewSlots);
  modified = true;
  return true;
}

PDisplayText::PDisplayText(ParamOwner* owner, char* viewTextArea, int id, int maxLength_, const char* defaultText,
                           const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
                           const ParamLabelList& labels_)
    : PTextBase(owner, viewTextArea, id, ParamType::DisplayText, maxLength_, defaultText, key, section, name, labels_) {
}

bool PDisplayText::setValue(const char* raw) {
  if (raw == nullptr) return false;
  const std::string utf8 = text::toUtf8(raw);
  const char* text = utf8.c_str();
  if (equals(current, text)) return false;
  assign(&current, text);
  markChanged(kAllViewSlots);
  modified = true;
  return true;
}
