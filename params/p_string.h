// Bounded text settings (PString), validated against a whole-text ECMAScript
// pattern, and the plain text element of the same family (PDisplayText).
#pragma once

#include <memory>
#include <regex>
#include <string>

#include "params/param_interfaces.h"
#include "params/value_param.h"

// Common part of the text kinds: four owned buffers of maxLength + 1 bytes
// behind the four value copies.
class PTextBase : public ParamTextfield, public ValueParam<const char*> {
 public:
  PTextBase(ParamOwner* owner, char* viewTextArea, int id, int typeCode, int maxLength, const char* defaultText,
            const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
            const ParamLabelList& labels);

  // Label line as a format with the current text (hidden texts masked).
  char* describe(int view, int line) override;
  const char* valueText(int index) override;  // the current text itself
  const char* displayText() override;
  float toNormalised(int) override { return -1.0f; }  // a text has no normalised form
  bool setNormalised(int, float) override { return false; }
  bool equals(const char* a, const char* b) const override;
  void assign(const char** destination, const char* text) override;
  const char* parse(int, const char* text) override { return text; }
  const char* fromNormalised(int, float) override { return current; }

  // A text longer than maxLength in UTF-8 bytes is too long; any other is
  // as written.
  TextFit fitOfText(int index, const char* text, double* low, double* high) override;

  int fieldWidth() override { return maxLength; }
  const char* editText(int view) override;
  // setValue with the typed text; true when it changed the element.
  bool enterText(const char* text) override;

  int maxLength;
  // Set by every accepted change; the copy into the model takes a text only
  // while it is set, and clears it.
  bool modified = false;

 protected:
  // What a browser may see of the current text: "*" for a hidden non-empty
  // text, "" for a hidden empty one, else the text.
  const char* textForViews() const;

 private:
  std::unique_ptr<char[]> buffers[4];
};

class PString : public PTextBase {
 public:
  PString(ParamOwner* owner, char* viewTextArea, int id, int maxLength, const char* defaultText, const ParamKey& key,
          const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels,
          const std::string& pattern = std::string());

  // An equal text is no change (not even validated). A text the pattern
  // refuses leaves the value and writes one line to standard error.
  bool setValue(const char* text) override;
  bool hasOwnTypeCode() const override { return typeCode == ParamType::String; }

  bool isHidden() const override { return hidden; }
  bool secondFlag() const override { return secondaryFlag; }
  // As PTextBase's; an allow-list that holds entries none of which can be
  // read (foundation/allow_list_text.h) is not one.
  TextFit fitOfText(int index, const char* text, double* low, double* high) override;
  // Empty pattern: every text; otherwise the pattern must match the whole text.
  bool validate(const char* text) override;

  std::string pattern;
  std::regex compiled;
  bool compiledOk = true;  // false: the pattern did not compile; every text is refused
  // A secret (stream key, password, hash): describe, displayText and editText
  // give "*" for a non-empty text and "" for an empty one, never the text;
  // valueText (the settings file) and get keep it.
  bool hidden = false;
  bool secondaryFlag = false;
  // The text is the web interface's allow-list of addresses.
  bool allowList = false;
};

class PDisplayText : public PTextBase {
 public:
  PDisplayText(ParamOwner* owner, char* viewTextArea, int id, int maxLength, const char* defaultText,
               const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
               const ParamLabelList& labels);
  bool setValue(const char* text) override;  // no validation
  bool hasOwnTypeCode() const override { return typeCode == ParamType::DisplayText; }
};
