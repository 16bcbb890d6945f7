#include "params/p_int.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/number_text.h"
#include "platform/random.h"

namespace {

// A truncated number held within [low, high] (first the upper bound, then the
// lower one), computed without overflowing the 64-bit result.
long long clampTruncated(double t, long long low, long long high) {
  if (t >= static_cast<double>(high)) return high;
  if (t <= static_cast<double>(low)) return low;
  const long long v = static_cast<long long>(t);
  return std::max(std::min(v, high), low);
}

// A text read as a signed 32-bit decimal number (leading blanks, a sign,
// digits; the rest ignored); out-of-range numbers saturate.
long long readInt32(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return std::clamp<long long>(v, INT32_MIN, INT32_MAX);
}

}  // namespace

PInt::PInt(ParamOwner* owner, char* viewTextArea, int id, long long minimum_, long long maximum_, long long scale_,
           long long defaultValue_, const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
           const ParamLabelList& labels_)
    : ParamTextfield(nullptr),
      ValueParam<long long>(owner, viewTextArea, id, ParamType::Int, labels_, key, section, name),
      minimum(minimum_),
      maximum(maximum_),
      scale(scale_) {
  valuePart = this;
  assignAll(defaultValue_);
}

bool PInt::hasOwnTypeCode() const {
  return typeCode == ParamType::Int || typeCode == ParamType::Hex || typeCode == ParamType::Dec ||
         typeCode == ParamType::ListManager;
}

long long PInt::clampToRange(long long v) const { return std::max(std::min(v, maximum), minimum); }

bool PInt::setValue(long long v) { return ValueParam<long long>::setValue(clampToRange(v)); }

bool PInt::refusesText(int, const char* text) { return !std::isfinite(std::atof(text)); }

long long PInt::parse(int, const char* text) { return clampTruncated(std::trunc(std::atof(text)), minimum, maximum); }

TextFit PInt::fitOfText(int, const char* text, double* low, double* high) {
  if (!isNumberText(text, NumberForm::kWhole)) return TextFit::kRefused;
  *low = static_cast<double>(minimum);
  *high = static_cast<double>(maximum);
  const double t = std::atof(text);
  return t < *low || t > *high ? TextFit::kHeldToRange : TextFit::kAsWritten;
}

long long PInt::fromNormalised(int, float x) {
  const float t = static_cast<float>(static_cast<unsigned long long>(scale)) * x + 0.125f;
  return clampTruncated(std::trunc(static_cast<double>(t)), minimum, maximum);
}

float PInt::toNormalised(int) {
  const float s = static_cast<float>(static_cast<unsigned long long>(scale));
  if (s == 0.0f) return 0.0f;
  return static_cast<float>(current) / s;
}

char* PInt::formatWithLabel(char* buffer, const char* label, long long v) {
  char format[256];
  widenIntegerConversions(label, format, sizeof format);
  return formatInto(buffer, format, v);
}

char* PInt::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  return formatWithLabel(viewBuffer(view), currentLabels.texts[line], current + displayOffset);
}

const char* PInt::valueText(int) {
  std::snprintf(valueTextBuffer, kViewTextBytes - kValueTextOffset, "%lld", current);
  return valueTextBuffer;
}

const char* PInt::displayText() {
  thread_local char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%lld", current + displayOffset);
  return buffer;
}

const char* PInt::editText(int view) {
  if (!isViewSlot(view)) return "";
  char conversion[32];
  conversionOfLabel(currentLabels.texts[0], "di", conversion);
  char* buffer = viewBuffer(view);
  buffer[0] = '\0';
  if (conversion[0] != '\0') formatWithLabel(buffer, conversion, current + displayOffset);
  return buffer;
}

void PInt::postConstruct() {
  const char* described = describe(0, 0);
  const int unitAndNumber = described != nullptr ? lengthAfterBar(described) : 0;
  const int number = static_cast<int>(strnlen(editText(0), 8192));
  const int width = unitAndNumber - number + maxDigits;
  if (width == fieldWidth_) return;
  if (fieldWidth_ != -1) markChanged(kAllViewSlots);
  fieldWidth_ = width;
}

float PInt::positionOf(long long v) const {
  const float range = static_cast<float>(maximum - minimum);
  if (range == 0.0f) return 0.0f;
  return static_cast<float>(v - minimum) / range;
}

bool PInt::setValueFromUser(long long v) {
  if (!setValue(v)) return false;
  refreshLinked();
  return true;
}

bool PInt::setPosition(float p) {
  const float steps = p * span() + 0.5f;
  if (std::isnan(steps)) return false;
  const int whole =
      steps >= 2147483647.0f ? INT32_MAX : (steps <= -2147483648.0f ? INT32_MIN : static_cast<int>(steps));
  return setValueFromUser(minimum + whole);
}

bool PInt::enterText(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  const long long v = readInt32(text) - displayOffset;
  if (v < minimum || v > maximum) return false;
  return setValueFromUser(v);
}

bool PInt::typedRange(double* low, double* high) const {
  *low = static_cast<double>(minimum + displayOffset);
  *high = static_cast<double>(maximum + displayOffset);
  return *low <= *high;
}

void PInt::setDisplayOffset(long long offset) {
  if (offset == displayOffset) return;
  displayOffset = offset;
  markChanged(kAllViewSlots);
}

void PInt::setRange(long long minimum_, long long maximum_) {
  minimum = minimum_;
  maximum = maximum_;
}

namespace {

long long decimalMaximum(int digits) {
  long long m = 1;
  for (int i = 0; i < digits; ++i) m *= 10;
  return m - 1;
}

}  // namespace

PDec::PDec(ParamOwner* owner, char* viewTextArea, int id, int digits, int defaultValue_, const ParamKey& key,
           const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels_)
    : PInt(owner, viewTextArea, id, 0, decimalMaximum(std::clamp(digits, 1, kMaxDigits)),
           decimalMaximum(std::clamp(digits, 1, kMaxDigits)), defaultValue_, key, section, name, labels_) {
  maxDigits = std::clamp(digits, 1, kMaxDigits);
  typeCode = ParamType::Dec;
}

const char* PDec::displayText() {
  thread_local char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%lld", current);
  return buffer;
}

const char* PDec::editText(int view) {
  if (!isViewSlot(view)) return "";
  return formatInto(viewBuffer(view), "%lld", current);
}

bool PDec::enterText(const char* text) {
  if (text == nullptr) return false;
  const char* p = text;
  while (*p != '\0' && !(*p >= '0' && *p <= '9')) ++p;
  if (*p == '\0') return false;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = std::min<long long>(v * 10 + (*p - '0'), INT32_MAX);
  return setValueFromUser(v);
}

PListManager::PListManager(ParamOwner* owner, char* viewTextArea, int id, long long minimum_, long long maximum_,
                           long long scale_, long long defaultValue_, const ParamKey& key,
                           const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels_,
                           int fixedCount_, ClearEntry clearEntry_, CopyEntry copyEntry_,
                           SetEntryActive setEntryActive_, EntryHoldsSetting entryHoldsSetting_)
    : PInt(owner, viewTextArea, id, minimum_, maximum_, scale_, defaultValue_, key, section, name, labels_),
      fixedCount(fixedCount_),
      clearEntry(std::move(clearEntry_)),
      copyEntry(std::move(copyEntry_)),
      setEntryActive(std::move(setEntryActive_)),
      entryHoldsSetting(std::move(entryHoldsSetting_)),
      entryUsed(static_cast<size_t>(std::max<long long>(maximum_, 0)), 0),
      usedCount(fixedCount_),
      stateOrigin_(platform::secureRandomBelow(static_cast<std::uint32_t>(kStates))),
      entryActive_(entryUsed.size(), 0) {
  typeCode = ParamType::ListManager;
}

void PListManager::selectSource(int source) {
  listEdited = false;
  PInt::selectSource(source);
}

bool PListManager::setValue(long long v) {
  v = clampToRange(v);
  const long long before = get();
  const long long driven = std::max(v, minimum);
  const long long n = entryCount();
  // The first row that came into the list or left it.
  long long firstSwitched = kNoRowMoved;
  const auto drive = [&](long long i, bool on) {
    if (activate(i, on)) firstSwitched = std::min(firstSwitched, i);
  };
  if (!listEdited) {
    long long count = 0;
    for (long long i = 0; i < n; ++i) {
      const bool used = entryUsed[static_cast<size_t>(i)] != 0;
      const bool a = count + usedCount < driven;
      drive(i, used || a);
      if (!used && a) ++count;
    }
  } else {
    for (long long i = 0; i < n; ++i) {
      if (i < driven) {
        drive(i, true);
      } else {
        clearAt(i);
        drive(i, false);
      }
    }
  }
  const bool changed = ValueParam<long long>::setValue(v);
  if ((get() != before || firstSwitched != kNoRowMoved) && !holdingMoves_)
    noteMove(firstSwitched != kNoRowMoved ? firstSwitched : std::min(before, get()));
  return changed;
}

void PListManager::noteMove(long long firstRow) {
  firstMoved_[static_cast<std::size_t>(moves_ % kMovesKept)] = std::max(firstRow, 0LL);
  ++moves_;
  markChanged(kAllViewSlots);
}

long long PListManager::firstRowMovedSince(std::uint32_t since) const {
  if (since == 0) return 0;
  // The moves since the state, counted round the states, so a state from
  // before the count wrapped still reads; one ahead of the list, or of
  // another run, reads as very old.
  const std::uint64_t after = (std::uint64_t{state()} + kStates - since) % kStates;
  if (after == 0) return kNoRowMoved;
  if (after > static_cast<std::uint64_t>(kMovesKept) || after > moves_) return 0;
  long long first = kNoRowMoved;
  for (std::uint64_t k = moves_ - after; k < moves_; ++k)
    first = std::min(first, firstMoved_[static_cast<std::size_t>(k % kMovesKept)]);
  return first;
}

void PListManager::entryChanged(long long index) {
  if (index < 0 || index >= entryCount()) return;
  const bool holds = !entryHoldsSetting || entryHoldsSetting(index);
  if (!listEdited) {
    std::uint8_t& used = entryUsed[static_cast<size_t>(index)];
    if ((used != 0) == holds) return;
    used = holds ? 1 : 0;
    usedCount += holds ? 1 : -1;
    setValue(holds ? std::max(usedCount, get()) : get());
  } else if (holds && index >= get()) {
    setValue(index + 1);
  }
}

long long PListManager::countOnceEntriesAreRead() const {
  if (listEdited) return get();
  long long holding = 0;
  for (long long i = 0; i < entryCount(); ++i) holding += !entryHoldsSetting || entryHoldsSetting(i) ? 1 : 0;
  return holding > 0 ? clampToRange(std::max(holding, get())) : get();
}

void PListManager::compact() {
  listEdited = true;
  long long k = 0;
  long long j = 0;
  const long long limit = std::max(get(), minimum);
  for (long long i = 0; i < entryCount(); ++i) {
    if (entryUsed[static_cast<size_t>(i)]) {
      if (k < i) {
        copyTo(i, k);
        activate(k, true);
        clearAt(i);
        activate(i, false);
        noteMove(k);
      }
      ++k;
    } else if (j + usedCount < limit) {
      activate(i, true);
      ++j;
      ++k;
    }
  }
  setValue(k);
}

bool PListManager::removeListItem(int view, long long index) {
  const long long count = get();
  if (!isEditableInView(view) || count <= minimum || index < fixedCount || index >= count) return false;
  if (!listEdited) compact();
  const long long compacted = get();
  for (long long k = index + 1; k < compacted; ++k) {
    copyTo(k, k - 1);
    activate(k - 1, true);
  }
  holdingMoves_ = true;
  setValueFromUser(compacted - 1);
  holdingMoves_ = false;
  const long long c = get();
  clearAt(c);
  activate(c, false);
  noteMove(index);
  return true;
}

bool PListManager::activateListItem(int view, long long index) {
  const long long count = get();
  // The web application always opens the new item at the end; an index
  // beyond the count would leave a blank item outside the list.
  if (!isEditableInView(view) || count >= maximum || index < 0 || index > count) return false;
  if (!listEdited) compact();
  const long long compacted = get();
  // Compaction may have filled the list: nothing can be shifted beyond it.
  if (compacted >= maximum || compacted >= entryCount()) return true;
  for (long long k = compacted; k > index; --k) {
    copyTo(k - 1, k);
    activate(k, true);
  }
  holdingMoves_ = true;
  setValueFromUser(compacted + 1);
  holdingMoves_ = false;
  clearAt(index);
  activate(index, true);
  noteMove(index);
  return true;
}
