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
  // the key is missing. A value is taken exactly as written or told and not
  // taken, by the one rule of its element's kind (each kind's fitOfText):
  //   kind          taken as written           not taken (told)            taken held (told)
  //   whole number  a sign and digits          any other text: trailing    outside the range:
  //   (PInt, PDec,                             words ("24017abc",          the nearer end
  //   PListManager)                            "4000O"), a fraction
  //                                            ("6.5"), a comma ("1,5"),
  //                                            a second number, ""
  //   number        a sign, digits, a point,   any other text ("1,5",      outside the range; the
  //   (PFloat, dB,  an exponent                "2.5 s", "", NaN,           tilt's nearer 0 than
  //   tilt)                                    infinity)                   0.005: that magnitude
  //   switch        0 or 1                     as a whole number           another whole number: 1
  //   choice        an entry's key             any other text (alone: the
  //                                            default is taken, as
  //                                            before)
  //   list entry    any text up to 127 bytes   a longer one
  //   (sound card,  (a network interface this
  //   interface)    machine has not now is
  //                 kept, and said once on the
  //                 log)
  //   text, address any text its field holds   a longer one (a host name
  //                                            cut is another host)
  //   allow-list    as a text; its entries     as a text                   one whose entries are
  //                 that cannot be read are                                all unreadable (it
  //                 told                                                   admits 127.0.0.1 alone)
  // Blanks and tabs round a value that is not a text are no part of it. A
  // key given more than once takes its last value taken as written; with
  // none, its last value taken held; with none either, the element keeps
  // what it held (a choice not offered: its default). So a later value out
  // of range, or an allow-list that admits nobody it names, never moves a
  // setting away from an earlier one written right (a web port given twice
  // never moves the web interface to a port nobody wrote).
  // Each value not taken, or held, is added to told, when given, in words,
  // with its line and the value the element holds once the whole map is
  // applied; said receives what is only said on the log (a network interface
  // this machine has not now).
  void applySettingsMap(const SettingsMap& map, int group = ID_SAVE_TOTALINI, std::vector<std::string>* told = nullptr,
                        std::vector<std::string>* said = nullptr);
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
  // What a key's element took of the values the file gives it.
  struct Taken {
    std::size_t line = 0;  // of the value taken; 0: none
    bool held = false;     // held to its range or reach, not as written
    std::string value;     // the element's text once its key was applied
  };
  // What a setting holds once the file is read, when that is not what its
  // key gave it (value): the rest of the file moves it ("" when it does
  // not).
  static std::string movedSince(Param& element, const std::string& value);
  // Section, NUL, key -> what the element took, for each key the file gives
  // more than once (kept from the settings' apply until the reading is
  // reported).
  std::unordered_map<std::string, Taken> takenLines_;
  bool saved_ = false;
  std::string savedText_;  // the text last saved or marked saved
  // The failure told since the last save that succeeded (a save that cannot
  // take the settings mutex tells it too).
  std::mutex saveFailureMutex_;
  std::string saveFailure_;
};
