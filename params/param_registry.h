// The one object that owns every element of the settings page: the page
// order, the ID table, the per-view text buffers, the option lists known only
// at run time (network interfaces, sound cards), the GPS status values, the
// settings mutex and the flags that keep a settings import and a web request
// apart. It builds the encoder's page, writes and reads the settings file, and
// runs the walks that keep page, model and running encoder consistent.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/board_keys.h"
#include "foundation/user_message_list.h"
#include "foundation/version.h"
#include "params/enum_option.h"
#include "params/param.h"
#include "params/param_ids.h"
#include "params/settings_file.h"
#include "params/soundcard_list.h"
#include "platform/mutex.h"

class SettingsModel;
class PString;
class PWave;
class PListManager;

// The inputs of every definition walk. Position counts the elements the walk
// has passed; after a complete walk it equals the element count.
struct DefinitionWalkContext {
  SettingsModel* model = nullptr;
  int position = 0;
  ParamNameRecord section{"FAKE DUMMY"};
};

// Converts an address text of family AF_INET or AF_INET6 (the text cut to 65
// characters; an IPv6 scope suffix "%..." is allowed) into 4 or 16 bytes in
// network order. False, and nothing written, for a text that is no address of
// that family or another family.
bool parseAddress(int family, const char* text, unsigned char out[16]);

class ParamRegistry {
 public:
  static constexpr int kFormatBuffers = 8;
  static constexpr int kGpsTextChars = 64;
  static constexpr int kDestinationRows = 100;
  // Each destination row has four elements (the page table is checked
  // against it when it is compiled).
  static constexpr int kElementsPerRow = 4;
  static constexpr long long kSettingsLockWaitMs = 10000;
  // A save never writes without the settings mutex: it tries this often,
  // then gives up (reported; the caller keeps the save pending).
  static constexpr int kSaveLockAttempts = 3;
  static constexpr int kImportWebWaitSteps = 100;  // of 1 ms
  static constexpr const char* kSoftwareVersion = kovalink::kVersionText;
  // Message-board keys of the settings file's reports.
  static constexpr int kBoardKeySettingsSave = board_key::kSettingsSave;
  static constexpr int kBoardKeySettingsText = board_key::kSettingsText;
  static constexpr int kBoardKeySettingsRead = board_key::kSettingsRead;

  // An empty registry (the element kinds' tests build their own elements).
  explicit ParamRegistry(ParamOwner* owner = nullptr);
  // The encoder's registry: the option lists, then every element of the
  // page, built from the model's current values.
  ParamRegistry(SettingsModel* model, ParamOwner* owner, SoundcardListProvider& soundcards = NoSoundcards::instance());
  ~ParamRegistry();
  ParamRegistry(const ParamRegistry&) = delete;
  ParamRegistry& operator=(const ParamRegistry&) = delete;

  // --- elements -----------------------------------------------------------
  // Appends the element to the page order (taking ownership) and enters its
  // position in the ID table unless its ID is -1, its type code is the alias
  // code or the ID is not below ID_IDCOUNT. A second element with the same ID
  // takes over the table entry. Returns the element.
  template <class T>
  T* add(std::unique_ptr<T> element) {
    T* raw = element.get();
    addOwned(std::unique_ptr<Param>(element.release()));
    return raw;
  }

  // The element with that ID; null for an ID outside 0..ID_IDCOUNT-1 or
  // without an element.
  Param* getById(int id) const;
  // The text element with that ID, or null (also for another kind).
  PString* getStringById(int id) const;
  // The tilt waveform element (INPUT_WAVE2), or null.
  PWave* getTiltWave() const;

  // The next child group of the group sectionId after the child afterId
  // (sectionId itself for the first call): a group one level deeper that
  // follows in page order before the next group of the section's level or
  // an outer one, visible (overview test) and listed in the overview. An
  // alias entry places the group registered under its ID; resume (-1
  // before the first call, kept between calls) remembers the alias's
  // position. Null after the last child, and for IDs without an element.
  Param* findNextChild(int sectionId, int afterId, int* resume) const;

  // Raises the page-layout flags by the view-slot rule.
  void markViewDirty(int view);

  // The start of the 31 view text buffers every element writes into.
  char* textArea() { return viewTextArea.get(); }

  // Formats one value into the next of eight buffers; a text stays valid for
  // the next seven calls. Not for concurrent use (the definitions only).
  const char* formatScratch(const char* format, int value);

  // The half-open position range [first, end) of a settings group:
  // ID_SAVE_TOTALINI covers the whole page; a registered group element
  // covers the elements after it up to the next group of the same or an
  // outer level. False (and [0, 0)) for any other ID.
  bool groupRange(int group, int* first, int* end) const;

  // Deletes every element, frees the option lists and leaves an empty
  // registry (shut-down).
  void destroy();

  // --- settings file ------------------------------------------------------
  // The file text of the group's savable elements (CR LF line ends).
  void serialiseSettings(std::string& out, int group = ID_SAVE_TOTALINI);
  // Writes the whole file safely under the settings mutex: F.NEW (0600,
  // fsynced), then F to F.bak, F.NEW to F, the folder fsynced, F.bak
  // removed. False when it failed (logged and on the message board; the
  // previous file stays readable) or when fileName is null.
  bool saveSettings(const char* fileName);
  // Reads F (or F.bak) and sets every loadable element from it, under the
  // settings mutex and with the import flag raised. A file that could not
  // be read whole, or holds no section of ours, is reported and kept aside
  // (name.unreadable-date) before the first save over it.
  void importSettingsFile(const char* fileName);
  // Sets the loadable elements of the group from the map: the legacy
  // migration, then each element from its key, or from its own text when
  // the key is missing.
  void applySettingsMap(const SettingsMap& map, int group = ID_SAVE_TOTALINI);
  // Replaces the file system the settings file is reached through (tests);
  // null restores the real one.
  void setFileSystem(SettingsFileSystem* fs);

  // --- walks ------------------------------------------------------------
  // A context for one walk: position 0, section "FAKE DUMMY".
  DefinitionWalkContext freshContext() const;
  // The status walk: bit-rate selectors' active flags, the rate-limit
  // display offset, the stream-key terminator, the destination rows' change
  // tracking (interface names, used rows) and the fixed properties.
  void syncStatusElements(DefinitionWalkContext& context);
  void syncStatusElements();
  // The enable walk: every element's enabled flag from its rule, then the
  // status walk's derived properties.
  void refreshElements(DefinitionWalkContext& context);
  // Copies the element values into the model's web fields and settings
  // block (with the status walk's derived properties); a changed stream key
  // goes to the model at once.
  void readSections(DefinitionWalkContext& context);
  void readSections();
  // readSections, then the model's applySettings.
  void commitSettings();
  // Three enable walks.
  void refreshAll();
  // Start of every web update exchange and JSON request: status walk, GPS
  // status texts, the model's release of idle history buffers for the view,
  // waveTimeOffset := 0, three enable walks.
  void refreshAfterApply(int view);
  // Close of a web request: after a change refreshAll, the status walk
  // (unless an import runs) under the web-processing flag, commitSettings
  // and refreshAll; without a change refreshAll alone.
  void finishWebRequest(bool changedValues);

  // --- destination rows (the list manager's entry callbacks) -------------
  // Row n back to its fields' defaults (off, empty host, port 8854, no
  // interface) in the settings block and the elements. The settings
  // application then removes what ran for it.
  void clearDestinationSlot(long long n);
  // Row `to` takes row `from`'s elements' values and settings-block fields.
  void copyDestinationSlot(long long from, long long to);
  // The row's four elements active or not; their view-slot-30 change flags
  // are cleared so a list edit does not count as a setting.
  void setDestinationSlotState(long long n, bool active);
  // The GPS status values and read-outs from the instance's statistics.
  void formatStatusTexts();

  // Saving, importing and the walks take it (recursive). Hold it around
  // changes of elements made outside the walks to keep saves consistent.
  platform::RecursiveTimedMutex& settingsMutex() { return settingsMutex_; }
  SettingsModel* model() const { return model_; }
  // True once the definitions built the whole page.
  bool isEncoderPage() const;

  // --- fields -------------------------------------------------------------
  ParamOwner* owner;
  std::unique_ptr<char[]> viewTextArea;          // 31 x kViewTextBytes, zero-filled
  int idTable[ID_IDCOUNT];                       // ID -> page position, -1 = none
  std::vector<std::unique_ptr<Param>> elements;  // page order
  int elementCount = 0;
  bool pageLayoutDirty[kViewSlotCount];

  // Option lists: input sound cards, network interfaces ("Automatic", then
  // the adapters with an IPv4 address).
  std::vector<EnumOption> inputDevices;
  std::vector<EnumOption> networkInterfaces;

  // GPS status values: the read-outs' initial values, rewritten by
  // formatStatusTexts.
  bool gpsLock = false;
  bool nmeaData = false;
  char nmeaTimeText[kGpsTextChars + 1] = {};
  char remainingOffsetText[kGpsTextChars + 1] = {};
  char samplesBetweenNmeaText[kGpsTextChars + 1] = {};

  // Raised while a settings import runs, and while a web request applies a
  // change; each side raises its own before it looks at the other's.
  std::atomic<bool> importing{false};
  std::atomic<bool> webProcessing{false};

  // How long saving, importing and the walks wait for the settings mutex
  // (per attempt).
  long long settingsLockWaitMs = kSettingsLockWaitMs;

 private:
  enum class WalkKind { Status, Refresh, Read };
  friend struct DefinitionWalker;
  friend struct DefinitionBuilder;

  void addOwned(std::unique_ptr<Param> element);
  void buildNetworkInterfaceList();
  void buildSettingsTree();
  void buildEncoderSettings(DefinitionWalkContext& context);
  void walkDefinitions(DefinitionWalkContext& context, WalkKind kind);
  // The logger and board of the model's instance, when there are.
  void report(int logLevel, BoardLevel boardLevel, int boardKey, const std::string& text);
  // The file text, with the string values' escapes; reports a carriage
  // return it drops from a string value.
  void buildSettingsMap(SettingsMap& map, int group);
  bool writeSettingsFile(const std::string& fileName, const std::string& text);
  // The row's interface choice's key into the settings block.
  void copyInterfaceName(int row);

  SettingsModel* model_ = nullptr;
  SettingsFileSystem* fileSystem_;
  std::string keepBeforeSave_;  // the file the next save must move aside first
  platform::RecursiveTimedMutex settingsMutex_;
  std::unique_ptr<char[]> formatBuffers_;  // kFormatBuffers x kViewTextBytes
  int formatIndex_ = 0;
};
