// The settings file of the page: the text of the savable elements, the safe
// save, and the import with its legacy migration and unescaping.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/user_message_list.h"
#include "platform/clock.h"
#include "params/param_ids.h"
#include "params/settings_file.h"

class ElementTable;
class Param;
class SettingsGuard;
class SettingsModel;

class SettingsStore {
 public:
  // A save never writes without the settings mutex: it tries this often,
  // then gives up (reported; the caller keeps the save pending).
  static constexpr int kSaveLockAttempts = 3;
  static constexpr int kImportWebWaitSteps = 100;  // of 1 ms

  // model may be null (no reports then).
  SettingsStore(ElementTable& table, SettingsGuard& guard, SettingsModel* model);

  // The file text of the group's savable elements (CR LF line ends).
  void serialiseSettings(std::string& out, int group = ID_SAVE_TOTALINI);
  // Writes the whole file safely under the settings mutex: F.NEW (0600,
  // fsynced), then F to F.bak, F.NEW to F, the folder fsynced, F.bak
  // removed. False when it failed (logged and on the message board; the
  // previous file stays readable) or when fileName is null.
  bool saveSettings(const char* fileName);
  // Reads F (or F.bak) and sets every loadable element from it, under the
  // settings mutex and with the import flag raised. A file that could not
  // be read whole, holds no section of ours, is damaged (NUL bytes), may
  // have been cut (no line end after its last line), gives one of our keys
  // twice, a key or section we do not know or a value out of range is
  // reported (log and board, once) and kept beside itself as it is
  // (name.unreadable-date) before the first save over it.
  void importSettingsFile(const char* fileName);
  // Sets the loadable elements of the group from the map: the legacy
  // migration, then each element from its key, or from its own text when
  // the key is missing. What a value of the file gives its element:
  //   a text longer than its field holds       not taken (never cut)
  //   no number where a number stands: the     not taken
  //     settings file's scan (strtod's, a
  //     switch's strtol's) reads none at its
  //     start ("abc", "", blanks), or reads
  //     NaN or infinity
  //   a number and text after it ("12abc")     taken as the scan reads it (12)
  //   a number outside the element's range     the nearer end taken
  //   a key given more than once               its last value that can be taken; none: the element keeps what it held
  // A value not taken, held to the range or refused is added to told, when
  // given, in words, with its line and what the element keeps instead.
  void applySettingsMap(const SettingsMap& map, int group = ID_SAVE_TOTALINI,
                        std::vector<std::string>* told = nullptr);
  // Replaces the file system the settings file is reached through (tests);
  // null restores the real one.
  void setFileSystem(SettingsFileSystem* fs);
  // Replaces the clock that dates a kept file (tests); null restores the
  // real one.
  void setClock(const platform::Clock* clock);
  // The settings as they are now count as saved: start-up calls it once it
  // has read and applied the file, so only a later change needs a save.
  void markSaved();
  // Whether the settings differ from what was last saved or marked saved
  // (true before either).
  bool changedSinceSaved();

 private:
  // The logger and board of the model's instance, when there are.
  void report(int logLevel, BoardLevel boardLevel, int boardKey, const std::string& text);
  // A save that failed, on the log and the board: once, the same failure
  // again (the stop's final save after its early one, the automatic save's
  // next try) is not told again until a save succeeds.
  void tellSaveFailure(const std::string& text);
  // The file text, with the string values' escapes.
  void buildSettingsMap(SettingsMap& map, int group);
  bool writeSettingsFile(const std::string& fileName, const std::string& text);
  // Keeps the file read at the start beside itself before the first save
  // replaces it (the file stays in place meanwhile). False when it failed
  // (reported; the save does not go on).
  bool keepBeforeSave(const std::string& folder);
  // The sections and keys the savable elements are written and read under,
  // and the keys the import reads besides.
  SettingsVocabulary vocabulary() const;
  // The lines the reader could not take as written, in words, with what the
  // settings they touch hold now; keys given twice only when they are ours.
  // map: what was read (a cut file names the settings missing after the cut).
  std::vector<std::string> describeLineFaults(const SettingsTextFaults& faults, const SettingsMap& map);
  // A cut file: the loadable settings written after where the file ends
  // that it does not give, in words ("" when none).
  std::string missingAfter(const SettingsLineFault& cut, const SettingsMap& map);
  // Calls visit(element, section, key) for each loadable element, with the
  // section and key a file sets it under.
  template <class Visit>
  void forEachLoadable(Visit visit);
  // The loadable element a file's section and key set, or null.
  Param* loadableElement(const std::string& section, const std::string& key);
  // What a setting holds now, in words ("keeps its default, 8854").
  static std::string holdsNow(Param& element);
  // The one report of a reading: the board entry, as much of it in full as
  // fits, and the log, a line for each finding when they do not fit one.
  void reportRead(const SettingsReadReport& read, const std::vector<std::string>& findings, std::size_t unlisted,
                  bool damaged);

  ElementTable& table_;
  SettingsGuard& guard_;
  SettingsModel* model_;
  SettingsFileSystem* fileSystem_;
  const platform::Clock* clock_;
  std::string keepBeforeSave_;  // the file the next save must keep beside itself first
  bool keepUnreadable_ = false;  // that file could not be opened
  // Section, NUL, key -> element (built while a reading is reported).
  std::unordered_map<std::string, Param*> loadableByKey_;
  // Section, NUL, key -> the line whose value the element took (0: none),
  // for each key the file gives more than once (kept from the settings'
  // apply until the reading is reported).
  std::unordered_map<std::string, std::size_t> takenLines_;
  bool saved_ = false;
  std::string savedText_;  // the text last saved or marked saved
  // The failure told since the last save that succeeded (a save that cannot
  // take the settings mutex tells it too).
  std::mutex saveFailureMutex_;
  std::string saveFailure_;
};
