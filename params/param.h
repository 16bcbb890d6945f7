// Root of every element of the settings page: identity, kind, labels, the
// visible/enabled/active states, the per-view-slot change flags and, per view
// slot, when the element was last marked, by which the web interface tells
// each page what changed since it last answered it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "params/param_labels.h"

class ParamRegistry;

// A view slot is one of 31 per-client-view state slots; -1 means all of them.
constexpr int kViewSlotCount = 31;
constexpr int kAllViewSlots = -1;
constexpr int kSessionlessViewSlot = 29;
constexpr int kOverflowViewSlot = 30;  // raised by every mark: sees every change
// The registry's text area: one buffer of this size per view slot.
constexpr int kViewTextBytes = 16386;
// Every value element builds its settings-file text in the second half of
// view slot 0's buffer.
constexpr int kValueTextOffset = 8193;
// Longest text a view-buffer formatter writes (keeps clear of the value text).
constexpr int kViewTextLimit = kValueTextOffset;
// An element keeps at most this many characters of each label text.
constexpr int kElementLabelChars = 99;

constexpr bool isViewSlot(int view) { return view >= 0 && view < kViewSlotCount; }

// The view-slot rule: -1 raises all 31; 0, 1 or 2 raise 0, 1, 2 and 30; an odd
// slot s in 3..29 raises s, s + 1 and 30 (29 raises 29 and 30); an even slot s in
// 4..28 raises s, s - 1 and 30; 30 raises 30. Any other value raises nothing.
void raiseViewSlots(bool* flags, int view);

// Type codes: the int naming an element's kind (sent to the browser). Every
// code any output knows is named here, also those of kinds this encoder never
// builds (the browser and the legacy pages still have widgets for them).
namespace ParamType {
constexpr int Empty = 1;
constexpr int Bool = 2;
constexpr int Float = 3;
constexpr int FloatDb = 4;
constexpr int FloatCoarse = 5;    // slider with the fixed steps
constexpr int FloatOwnSteps = 6;  // slider with its own steps
constexpr int Tilt = 7;
constexpr int Int = 8;
constexpr int Hex = 9;
constexpr int Dec = 10;
constexpr int Enum = 11;
constexpr int EnumPlain = 12;
constexpr int EnumAction = 13;
constexpr int SubLevel = 14;
constexpr int String = 16;
constexpr int Curve = 17;
constexpr int MeterOne = 18;
constexpr int MeterTwo = 19;
constexpr int DbScale = 20;
constexpr int Wave = 21;
constexpr int Wave2 = 22;
constexpr int Mpx = 23;
constexpr int Canvas24 = 24;  // drawn kinds the legacy pages only box
constexpr int Canvas25 = 25;
constexpr int Bands = 26;
constexpr int Canvas27 = 27;
constexpr int Canvas28 = 28;
constexpr int Button = 30;
constexpr int Canvas31 = 31;
constexpr int Canvas32 = 32;
constexpr int Hr = 40;
constexpr int Br = 41;
constexpr int Alias = 43;  // stands for another element; never in the ID table
constexpr int Rf = 45;
constexpr int DisplayText = 46;
constexpr int Spectrum = 48;
constexpr int EnumList = 49;
constexpr int MessageList = 50;
constexpr int Receiver = 51;
constexpr int Wave3 = 52;
constexpr int Link = 53;
constexpr int ListManager = 54;
}  // namespace ParamType

// How an element takes a text of the settings file: the one decision of its
// kind (SettingsStore::applySettingsMap holds the table of kinds).
enum class TextFit {
  kAsWritten,
  // A number outside the element's range: the nearer end is taken (low and
  // high are the range's ends).
  kHeldToRange,
  // A number nearer 0 than the smallest magnitude the element holds: that
  // magnitude, of the same sign, is taken (high is the magnitude).
  kHeldToReach,
  // No number of the element's form (a whole number, a switch's 0 or 1, a
  // decimal one): trailing text, a fraction where a whole number stands, a
  // decimal comma, a second number, an empty text, NaN, infinity. Nothing is
  // set.
  kRefused,
  // A text that names none of a choice's entries, where the choice keeps no
  // unknown one. Nothing is set.
  kNotAChoice,
  // A text longer than the element holds (low is its length in UTF-8
  // bytes, high the most the element holds). Nothing is set: a text cut is
  // another text.
  kTooLong,
  // An allow-list none of whose entries can be read: it admits nobody the
  // operator wrote. Taken only where no value is as written.
  kNoEntryReadable,
};

// What the elements touch of the application record (AppState derives from it).
struct ParamOwner {
  std::atomic<bool> valueChanged{false};  // set by every element change
  ParamRegistry* registry = nullptr;
  // Set once the registry and all elements exist; until then nothing marks
  // the registry.
  std::atomic<bool> registryReady{false};
  // Written by the registry's refresh of a view (0.0) and read by the web
  // interface's live updates; -1.0 until the first refresh.
  std::atomic<float> waveTimeOffset{-1.0f};
  // The clock of the elements' marks (Param::markedSince): a mark takes its
  // time, an answer moves it on (takeAnswerTime) and reads the marks from the
  // time its page's previous answer took.
  std::atomic<std::uint64_t> markClock{1};
  std::uint64_t takeAnswerTime() { return markClock.fetch_add(1) + 1; }
};

// Any object told of changes by four flags. Nothing registers one today; the
// operations still raise them.
struct ParamListener {
  bool valueChanged = false;
  bool enabledChanged = false;
  bool viewDirty = false;
  bool layoutChanged = false;
};

class Param {
 public:
  Param(ParamOwner* owner, char* viewTextArea, int id, int typeCode, const ParamLabelList& labels);
  virtual ~Param();
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;

  // --- state operations -------------------------------------------------
  void markChanged(int view);  // value changed: flags, listeners, sourceState 5, owner
  void setVisible(bool on);
  void setActive(bool on);
  // setActive, unless the active flag follows the enabled flag.
  Param* setActiveUnlessLinked(bool on) {
    if (!activeFollowsEnabled) setActive(on);
    return this;
  }
  void setState(bool on);
  void setEnabled(bool on);
  bool isActiveInView(int view) const;
  // Whether any of the four flags of the view slot (enabled, layout, resend
  // or value change) was raised at or after the mark clock's time `since`
  // (an answer's time: ParamOwner::takeAnswerTime). Always, for an element
  // without an owner.
  bool markedSince(int view, std::uint64_t since) const;
  bool isVisibleInView(int view);
  // The overview test: visible, and while hideWhenDefault rules, enabled and
  // not at the default.
  bool passesOverviewTest();

  // --- virtual interface (base behaviour; kinds override) ---------------
  virtual void updateViewFlags(int threshold, int level, int mask, const int viewMasks[kViewSlotCount],
                               const int editMasks[kViewSlotCount]);
  virtual bool revertIfUnchanged() { return false; }
  // Label line `line` into view slot `view`'s buffer; null past the last line.
  virtual char* describe(int view, int line);
  virtual void postConstruct() {}
  virtual bool takeChanged(int view);
  virtual bool updateLive(int /*view*/, int /*flag*/) { return false; }
  virtual bool isSourceSelectable() const { return false; }
  virtual Param* setSourceSelectable(bool) { return this; }
  virtual void selectSource(int /*source*/) {}
  virtual void reapplySource() {}
  virtual bool isLoadable(bool /*wholeFile*/) const { return false; }
  virtual Param* setLoadable(bool) { return this; }
  virtual Param* setLoadableOnWholeFile(bool) { return this; }
  virtual bool isEditableInView(int /*view*/) const { return false; }
  virtual Param* setEditable(bool) { return this; }
  virtual void markViewDirty(int /*view*/) {}
  virtual bool takeViewDirty(int /*view*/) { return false; }
  virtual const char* sectionText() const { return ""; }
  virtual const ParamNameRecord* sectionRecord() const { return nullptr; }
  virtual const ParamNameRecord* nameRecord(int /*index*/) const { return nullptr; }
  virtual int valueCount() const { return 0; }
  virtual const char* nameText(int /*index*/) const { return ""; }
  virtual bool isSavable() const { return false; }
  virtual Param* setSavable(bool) { return this; }
  virtual const char* valueText(int /*index*/) { return ""; }
  virtual bool setFromText(int /*index*/, const char* /*text*/) { return false; }
  // How setFromText takes the text; low and high are set to the range's ends.
  virtual TextFit fitOfText(int /*index*/, const char* /*text*/, double* /*low*/, double* /*high*/) {
    return TextFit::kAsWritten;
  }
  virtual const char* displayText() { return ""; }
  virtual const char* secondKey() const { return ""; }
  virtual bool isValueElement() const { return false; }
  virtual const char* key() const { return ""; }
  virtual bool isSkippedInReducedSave() const { return false; }
  virtual Param* setSkippedInReducedSave(bool) { return this; }
  virtual float toNormalised(int /*index*/) { return 0.0f; }
  virtual bool setNormalised(int /*index*/, float /*x*/) { return false; }
  virtual bool isDefault() { return false; }

  // The start of view slot `view`'s text buffer.
  char* viewBuffer(int view) const { return viewTextArea + view * kViewTextBytes; }

  // --- fields -------------------------------------------------------------
  ParamOwner* owner;
  int id;
  int typeCode;
  bool visible = true;
  bool shownInView[kViewSlotCount];
  bool availableInView[kViewSlotCount];
  bool enabled = true;
  ParamLabelList labels;         // each text cut to 99 characters
  ParamLabelList currentLabels;  // the texts describe uses
  char* viewTextArea;
  int sourceState = 0;
  bool changedInView[kViewSlotCount] = {};
  bool enabledChangedInView[kViewSlotCount] = {};
  bool layoutChangedInView[kViewSlotCount] = {};
  int layoutHint1 = 100;  // box width on the settings overview page, percent
  int layoutHint2 = 50;   // box height, percent
  bool hideWhenDefault = false;
  bool showEvenIfDefault = false;
  bool listedInOverview = true;
  bool active = true;
  bool activeFollowsEnabled = false;
  bool visibleFollowsEnabled = false;
  bool singleView = false;
  int singleViewSlot = -1;
  std::vector<ParamListener*> listeners;

  // Raises the owner's changed flag.
  void noteOwnerChanged();

 protected:
  // The layout flags of one slot by the view-slot rule (no -1 case).
  void markLayoutChanged(int view);
  // Raises the flags by the view-slot rule and stamps the same slots.
  void raise(bool* flags, int view);

 private:
  std::atomic<std::uint64_t> markedAt_[kViewSlotCount] = {};
};

// The elements the web can change (value elements and buttons): an editable
// flag, per-view editable flags and per-view resend flags.
class EditableParam : public Param {
 public:
  EditableParam(ParamOwner* owner, char* viewTextArea, int id, int typeCode, const ParamLabelList& labels);

  // The Param loop, then the editable mask per view slot.
  void updateViewFlags(int threshold, int level, int mask, const int viewMasks[kViewSlotCount],
                       const int editMasks[kViewSlotCount]) override;
  bool isEditableInView(int view) const override {
    return editable && (view < 0 || (isViewSlot(view) && editableInView[view]));
  }
  // On a change view slot 30 is marked for resending.
  Param* setEditable(bool on) override;
  // Raises the resend flags by the view-slot rule, the listeners' view-dirty
  // flag and the owner's changed flag.
  void markViewDirty(int view) override;
  bool takeViewDirty(int view) override;

  bool editable = true;
  bool editableInView[kViewSlotCount];
  bool viewDirty[kViewSlotCount] = {};
};

// Writes the label text as a printf format with the arguments into `buffer`
// (at most kViewTextLimit bytes) and returns the buffer.
char* formatInto(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
