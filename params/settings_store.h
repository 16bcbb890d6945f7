// The settings file of the page: the text of the savable elements, the safe
// save, and the import with its legacy migration and unescaping.
#pragma once

#include <string>

#include "foundation/user_message_list.h"
#include "params/param_ids.h"
#include "params/settings_file.h"

class ElementTable;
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
  // The settings as they are now count as saved: start-up calls it once it
  // has read and applied the file, so only a later change needs a save.
  void markSaved();
  // Whether the settings differ from what was last saved or marked saved
  // (true before either).
  bool changedSinceSaved();

 private:
  // The logger and board of the model's instance, when there are.
  void report(int logLevel, BoardLevel boardLevel, int boardKey, const std::string& text);
  // The file text, with the string values' escapes; reports a carriage
  // return it drops from a string value.
  void buildSettingsMap(SettingsMap& map, int group);
  bool writeSettingsFile(const std::string& fileName, const std::string& text);

  ElementTable& table_;
  SettingsGuard& guard_;
  SettingsModel* model_;
  SettingsFileSystem* fileSystem_;
  std::string keepBeforeSave_;  // the file the next save must move aside first
  bool saved_ = false;
  std::string savedText_;  // the text last saved or marked saved
};
