#include "params/settings_store.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/board_keys.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "foundation/log_record.h"
#include "params/element_table.h"
#include "params/p_enum.h"
#include "params/settings_guard.h"
#include "params/settings_model.h"
#include "platform/clock.h"
#include "platform/error_text.h"

namespace {

constexpr const char* kVororedSection = "Orbeck Kovalink Vorored";
constexpr const char* kLegacyEnabledKey = "Orbeck Kovalink Enabled";
constexpr const char* kVersionKey = "Orbeck Kovalink  version";
constexpr const char* kMigratedVersion = "3";
constexpr const char* kPresetSection = "Preset info";
constexpr const char* kSoftwareVersionKey = "Software version";
// The largest single-precision number below 9.7: a file version "9.7", once
// held in single precision, reaches it.
constexpr float kUnescapeFromVersion = 9.6999989f;
constexpr BoardLevel kBoardLevelWarning = BoardLevel::kError;
constexpr BoardLevel kBoardLevelFailure = BoardLevel::kFailure;

std::string systemFailure(const std::string& what, int error) {
  return what + ": " + platform::systemErrorText(error) + " (" + std::to_string(error) + ")";
}

// The software version of a file's "Preset info": the decimal number at the
// start of the text (0 when there is none), in single precision.
float fileSoftwareVersion(const std::string& text) {
  if (text.empty()) return 0.0f;
  return std::strtof(text.c_str(), nullptr);
}

}  // namespace

void SettingsStore::buildSettingsMap(SettingsMap& map, int group) {
  int first = 0;
  int end = 0;
  table_.groupRange(group, &first, &end);
  std::string droppedFrom;
  for (int i = first; i < end && i < static_cast<int>(table_.elements().size()); ++i) {
    Param* element = table_.elements()[static_cast<size_t>(i)].get();
    if (element == nullptr || !element->isSavable()) continue;
    const char* text = element->valueText(0);
    if (text == nullptr) continue;
    std::string value(text);
    if (element->typeCode == ParamType::String) {
      escapeBackslashes(value);
      // A line feed is written as the reader's escape; a carriage return
      // cannot be kept in a line of the file.
      std::string escaped;
      escaped.reserve(value.size());
      for (char c : value) {
        if (c == '\n') {
          escaped += "\\n";
        } else if (c == '\r') {
          if (!droppedFrom.empty()) droppedFrom += ", ";
          droppedFrom += element->nameText(0);
        } else {
          escaped += c;
        }
      }
      value.swap(escaped);
    }
    map.set(element->sectionText(), element->nameText(0), value);
  }
  if (!droppedFrom.empty())
    report(AsyncLog::kLevelWarning, kBoardLevelWarning, board_key::kSettingsText,
           "Settings file: a carriage return cannot be saved and was left out of: " + droppedFrom);
}

void SettingsStore::serialiseSettings(std::string& out, int group) {
  out.clear();
  platform::TimedLock lock(guard_.mutex(), guard_.waitMs());
  SettingsMap map;
  buildSettingsMap(map, group);
  out = formatSettingsText(map);
}

bool SettingsStore::saveSettings(const char* fileName) {
  // Never written without the settings mutex: a save that cannot get it
  // fails and stays pending.
  std::unique_lock<platform::RecursiveTimedMutex> lock(guard_.mutex(), std::defer_lock);
  for (int attempt = 0; attempt < kSaveLockAttempts && !lock.owns_lock(); ++attempt)
    lock.try_lock_for(std::chrono::milliseconds(guard_.waitMs()));
  if (!lock.owns_lock()) {
    report(AsyncLog::kLevelError, kBoardLevelFailure, board_key::kSettingsSave,
           "The settings file was not saved: the settings stayed locked");
    return false;
  }
  std::string text;
  serialiseSettings(text, ID_SAVE_TOTALINI);
  if (fileName == nullptr) return false;
  if (!writeSettingsFile(fileName, text)) return false;
  saved_ = true;
  savedText_ = std::move(text);
  return true;
}

void SettingsStore::markSaved() {
  serialiseSettings(savedText_, ID_SAVE_TOTALINI);
  saved_ = true;
}

bool SettingsStore::changedSinceSaved() {
  std::string text;
  serialiseSettings(text, ID_SAVE_TOTALINI);
  return !saved_ || text != savedText_;
}

bool SettingsStore::writeSettingsFile(const std::string& fileName, const std::string& text) {
  SettingsFileSystem& fs = *fileSystem_;
  const std::string newName = fileName + ".NEW";
  const std::string backupName = fileName + ".bak";
  const std::string folder = folderOf(fileName);
  const auto fail = [&](const std::string& what, int error) {
    report(AsyncLog::kLevelError, kBoardLevelFailure, board_key::kSettingsSave,
           systemFailure("The settings file was not saved: " + what, error));
    return false;
  };

  const int fd = fs.openForWrite(newName);
  if (fd < 0) return fail("cannot create " + newName, -fd);
  int error = fs.writeAll(fd, text.data(), text.size());
  if (error == 0) error = fs.sync(fd);
  const int closeError = fs.close(fd);
  if (error == 0) error = closeError;
  if (error != 0) {
    fs.remove(newName);
    return fail("cannot write " + newName, error);
  }

  // A file that could not be read is moved aside, never saved over.
  if (!keepBeforeSave_.empty()) {
    if (fs.exists(keepBeforeSave_)) {
      const std::string kept = unreadableKeepName(keepBeforeSave_, platform::wallTicks() / platform::kTicksPerSecond);
      error = fs.rename(keepBeforeSave_, kept);
      if (error != 0) {
        fs.remove(newName);
        return fail("cannot keep " + keepBeforeSave_ + " as " + kept, error);
      }
      report(AsyncLog::kLevelWarning, kBoardLevelWarning, board_key::kSettingsRead,
             "The settings file " + keepBeforeSave_ + " that could not be read is kept as " + kept);
    }
    keepBeforeSave_.clear();
  }
  if (fs.exists(fileName)) {
    fs.remove(backupName);
    // F stays as it was when this fails; the next save writes .NEW again.
    error = fs.rename(fileName, backupName);
    if (error != 0) return fail("cannot move " + fileName + " to " + backupName, error);
    // F is missing when this fails; the reader then takes the .bak file.
    error = fs.rename(newName, fileName);
    if (error != 0) return fail("cannot move " + newName + " to " + fileName, error);
  } else {
    error = fs.rename(newName, fileName);
    if (error != 0) return fail("cannot move " + newName + " to " + fileName, error);
  }
  error = fs.syncFolder(folder);
  if (error != 0) {
    // The new file is in place; whether it survives a power cut is not
    // known, so the save stays pending and is tried again.
    report(AsyncLog::kLevelError, kBoardLevelFailure, board_key::kSettingsSave,
           systemFailure(
               "The settings file " + fileName + " was saved; folder sync failed: cannot flush the folder " + folder,
               error));
    return false;
  }
  fs.remove(backupName);
  return true;
}

void SettingsStore::importSettingsFile(const char* fileName) {
  platform::TimedLock lock(guard_.mutex(), guard_.waitMs());
  guard_.setImporting(true);
  for (int step = 0; step < kImportWebWaitSteps && guard_.webProcessing(); ++step)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SettingsMap map;
  SettingsReadReport read;
  const bool taken = readIniFile(fileName, map, *fileSystem_, &read);
  if (taken) {
    // Garbage, a foreign file or an empty one: none of our sections.
    bool known = false;
    for (std::size_t i = 0; i < table_.elements().size() && !known; ++i) {
      const Param* element = table_.elements()[i].get();
      if (element == nullptr || !element->isSavable()) continue;
      const ParamNameRecord* section = element->sectionRecord();
      known = section != nullptr && map.sections.count(section->preferredText()) != 0;
    }
    if (!known && !table_.elements().empty()) {
      read.problem += (read.problem.empty() ? "" : "; ") + read.taken + " holds no known section";
      if (read.keep.empty()) read.keep = read.taken;
    }
  }
  if (taken) applySettingsMap(map, ID_SAVE_TOTALINI);
  if (!read.problem.empty()) {
    keepBeforeSave_ = read.keep;
    report(AsyncLog::kLevelError, kBoardLevelFailure, board_key::kSettingsRead,
           "Settings file: " + read.problem + ". Defaults stand for what could not be read; " + read.keep +
               " is kept as " + read.keep + ".unreadable-<date> before it is saved over");
  }
  guard_.setImporting(false);
}

void SettingsStore::applySettingsMap(const SettingsMap& map, int group) {
  platform::TimedLock lock(guard_.mutex(), guard_.waitMs());
  const bool wholeFile = group == ID_SAVE_TOTALINI;
  // A file with the legacy enable key set and no stream version is a
  // stream version "3" file.
  if (wholeFile && map.lookup(kVororedSection, kLegacyEnabledKey, "0") != "0" &&
      map.lookup(kVororedSection, kVersionKey, "").empty()) {
    if (Param* streamVersion = table_.getById(PARAM_KVLK_Version)) streamVersion->setFromText(0, kMigratedVersion);
  }
  // Files of software versions from 9.7 on (and files without a version)
  // carry escaped string values.
  const float version = fileSoftwareVersion(map.lookup(kPresetSection, kSoftwareVersionKey, ""));
  const bool unescape = version == 0.0f || version >= kUnescapeFromVersion;

  int first = 0;
  int end = 0;
  table_.groupRange(group, &first, &end);
  for (int i = first; i < end && i < static_cast<int>(table_.elements().size()); ++i) {
    Param* element = table_.elements()[static_cast<size_t>(i)].get();
    if (element == nullptr || !element->isSavable() || !element->isLoadable(wholeFile)) continue;
    const char* current = element->valueText(0);
    if (current == nullptr) continue;
    const ParamNameRecord* section = element->sectionRecord();
    const ParamNameRecord* name = element->nameRecord(0);
    if (section == nullptr || name == nullptr) continue;
    const bool isString = element->typeCode == ParamType::String;
    std::string fallback(current);
    if (isString && unescape) escapeBackslashes(fallback);
    std::string text = map.lookupRecords(*section, *name, fallback);
    if (isString && unescape) unescapeSettingText(text);
    element->setFromText(0, text.c_str());
  }
}

SettingsStore::SettingsStore(ElementTable& table, SettingsGuard& guard, SettingsModel* model)
    : table_(table), guard_(guard), model_(model), fileSystem_(&PosixSettingsFileSystem::instance()) {}

void SettingsStore::setFileSystem(SettingsFileSystem* fs) {
  fileSystem_ = fs != nullptr ? fs : &PosixSettingsFileSystem::instance();
}

void SettingsStore::report(int logLevel, BoardLevel boardLevel, int boardKey, const std::string& text) {
  KovalinkInstanceConfig* config = model_ != nullptr ? model_->instanceConfig() : nullptr;
  reportReplacingAndLog(config, boardLevel, boardKey, logLevel, "{}", text);
}
