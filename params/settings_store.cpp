#include "params/settings_store.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/allow_list_text.h"
#include "foundation/board_keys.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "foundation/log_record.h"
#include "foundation/utf8.h"
#include "params/element_table.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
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
// What the browser shows of a board entry, after its time stamp
// ("YYYY/MM/DD hh:mm:ss ").
constexpr std::size_t kBoardTimeStampChars = 20;
constexpr std::size_t kBoardMessageRoom = POrbeckKoekError::kTextChars - kBoardTimeStampChars;

std::string systemFailure(const std::string& what, int error) {
  return what + ": " + platform::systemErrorText(error) + " (" + std::to_string(error) + ")";
}

// "1 NUL byte", "512 NUL bytes".
std::string countText(std::size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// A range's end as an operator types it: a whole number without a point.
std::string numberText(double v) {
  char buffer[64];
  if (std::trunc(v) == v && std::fabs(v) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
  } else {
    std::snprintf(buffer, sizeof buffer, "%g", v);
  }
  return buffer;
}

// The software version of a file's "Preset info": the decimal number at the
// start of the text (0 when there is none), in single precision.
float fileSoftwareVersion(const std::string& text) {
  if (text.empty()) return 0.0f;
  return std::strtof(text.c_str(), nullptr);
}

// Where a line of the file stands, as its findings begin: "line 7 in [S]: ".
std::string lineIn(std::size_t line, const std::string& section) {
  return "line " + std::to_string(line) + (section.empty() ? "" : " in [" + section + "]") + ": ";
}

// A value of the file for an element that is not a text: blanks and tabs
// round a number are not part of it, as INI files are written by hand. A
// choice is taken as written where that names an entry (the entries' keys
// are the program's own texts).
std::string valueAsRead(Param& element, const std::string& value) {
  const std::string_view trimmed = withoutBlanks(value);
  if (trimmed.size() == value.size()) return value;
  if (const auto* choice = dynamic_cast<const PEnum*>(&element))
    return choice->namesEntry(value) || !choice->namesEntry(trimmed) ? value : std::string(trimmed);
  return std::string(trimmed);
}

}  // namespace

void SettingsStore::buildSettingsMap(SettingsMap& map, int group) {
  int first = 0;
  int end = 0;
  table_.groupRange(group, &first, &end);
  for (int i = first; i < end && i < static_cast<int>(table_.elements().size()); ++i) {
    Param* element = table_.elements()[static_cast<size_t>(i)].get();
    if (element == nullptr || !element->isSavable()) continue;
    const char* text = element->valueText(0);
    if (text == nullptr) continue;
    std::string value(text);
    if (element->typeCode == ParamType::String) {
      escapeSettingText(value);
    }
    map.set(element->sectionText(), element->nameText(0), value);
  }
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
    tellSaveFailure("The settings file was not saved: the settings stayed locked");
    return false;
  }
  std::string text;
  serialiseSettings(text, ID_SAVE_TOTALINI);
  if (fileName == nullptr) return false;
  if (!writeSettingsFile(fileName, text)) return false;
  saved_ = true;
  savedText_ = std::move(text);
  std::lock_guard<std::mutex> told(saveFailureMutex_);
  saveFailure_.clear();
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
    tellSaveFailure(systemFailure("The settings file was not saved: " + what, error));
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

  // A file that could not be read as written is kept, never saved over.
  if (!keepBeforeSave(folder)) {
    fs.remove(newName);
    return false;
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
    tellSaveFailure(systemFailure(
        "The settings file " + fileName + " was saved; folder sync failed: cannot flush the folder " + folder, error));
    return false;
  }
  fs.remove(backupName);
  return true;
}

bool SettingsStore::keepBeforeSave(const std::string& folder) {
  if (keepBeforeSave_.empty()) return true;
  SettingsFileSystem& fs = *fileSystem_;
  if (fs.exists(keepBeforeSave_)) {
    std::string kept;
    int error = keepSettingsFile(fs, keepBeforeSave_, clock_->wallTicks() / platform::kTicksPerSecond, keepUnreadable_,
                                 kept);
    // The kept name must last before the file it keeps is replaced.
    if (error == 0) error = fs.syncFolder(folder);
    if (error != 0) {
      tellSaveFailure(
          systemFailure("The settings file was not saved: cannot keep " + keepBeforeSave_ + " as " + kept, error));
      return false;
    }
    // An entry of its own: the board keeps what was wrong with the file.
    reportBoardAndLog(model_ != nullptr ? model_->instanceConfig() : nullptr, kBoardLevelWarning, 0,
                      AsyncLog::kLevelWarning, "{}",
                      "The settings file " + keepBeforeSave_ + ", as it was at the start, is kept as " + kept);
  }
  keepBeforeSave_.clear();
  return true;
}

SettingsVocabulary SettingsStore::vocabulary() const {
  SettingsVocabulary words;
  for (const auto& held : table_.elements()) {
    const Param* element = held.get();
    if (element == nullptr || !element->isSavable()) continue;
    const char* section = element->sectionText();
    const char* name = element->nameText(0);
    if (section != nullptr && name != nullptr) words.add(section, name);
    const ParamNameRecord* sectionRecord = element->sectionRecord();
    const ParamNameRecord* nameRecord = element->nameRecord(0);
    if (sectionRecord != nullptr && nameRecord != nullptr)
      words.add(sectionRecord->preferredText(), nameRecord->preferredText());
  }
  // Read by the import, though no element is saved under them.
  words.add(kVororedSection, kLegacyEnabledKey);
  words.add(kVororedSection, kVersionKey);
  words.add(kPresetSection, kSoftwareVersionKey);
  return words;
}

void SettingsStore::importSettingsFile(const char* fileName) {
  platform::TimedLock lock(guard_.mutex(), guard_.waitMs());
  guard_.setImporting(true);
  for (int step = 0; step < kImportWebWaitSteps && guard_.webProcessing(); ++step)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SettingsMap map;
  SettingsReadReport read;
  const SettingsVocabulary words = vocabulary();
  const bool taken = readIniFile(fileName, map, *fileSystem_, &read, &words);
  bool known = false;
  if (taken) {
    // Garbage, a foreign file or an empty one: none of our sections.
    for (std::size_t i = 0; i < table_.elements().size() && !known; ++i) {
      const Param* element = table_.elements()[i].get();
      if (element == nullptr || !element->isSavable()) continue;
      const ParamNameRecord* section = element->sectionRecord();
      known = section != nullptr && map.sections.count(section->preferredText()) != 0;
    }
    if (!known && !table_.elements().empty()) {
      read.problem += (read.problem.empty() ? "" : "; ") + read.taken + " holds no known section";
      if (read.faults.nulBytes > 0)
        read.problem += " (" + countText(read.faults.nulBytes, "NUL byte") + ": damage, as a crash can leave)";
      if (read.keep.empty()) read.keep = read.taken;
    }
  }
  // The lines of a file of ours are told one by one; a file of none of our
  // sections is told whole.
  std::vector<std::string> findings;
  std::vector<std::string> said;
  if (taken) applySettingsMap(map, ID_SAVE_TOTALINI, known ? &findings : nullptr, known ? &said : nullptr);
  bool damaged = !read.problem.empty();
  if (taken && known && !read.faults.empty()) {
    const std::vector<std::string> lines = describeLineFaults(read.faults, map);
    damaged = damaged || read.faults.nulBytes > 0 ||
              std::any_of(read.faults.listed.begin(), read.faults.listed.end(), [](const SettingsLineFault& f) {
                return f.kind == SettingsLineFault::Kind::kNoLineEnd;
              });
    findings.insert(findings.begin(), lines.begin(), lines.end());
  }
  if (!findings.empty() && read.keep.empty()) read.keep = read.taken;
  if (!read.problem.empty() || !findings.empty()) {
    keepBeforeSave_ = read.keep;
    keepUnreadable_ = read.keepUnreadable;
    reportRead(read, findings, read.faults.unlisted, damaged);
  }
  // Read as written, so neither on the board nor a reason to keep the file.
  if (KovalinkInstanceConfig* config = model_ != nullptr ? model_->instanceConfig() : nullptr) {
    for (const std::string& line : said)
      config->logger().log(AsyncLog::kLevelWarning, "{}", "Settings file: " + read.taken + " " + line);
  }
  guard_.setImporting(false);
}

template <class Visit>
void SettingsStore::forEachLoadable(Visit visit) {
  for (const auto& held : table_.elements()) {
    Param* element = held.get();
    if (element == nullptr || !element->isSavable() || !element->isLoadable(true)) continue;
    const ParamNameRecord* section = element->sectionRecord();
    const ParamNameRecord* name = element->nameRecord(0);
    if (section != nullptr && name != nullptr) visit(*element, section->preferredText(), name->preferredText());
  }
}

Param* SettingsStore::loadableElement(const std::string& section, const std::string& key) {
  if (loadableByKey_.empty()) {
    forEachLoadable([&](Param& element, const std::string& elementSection, const std::string& elementKey) {
      loadableByKey_.emplace(elementSection + '\0' + elementKey, &element);
    });
  }
  const auto found = loadableByKey_.find(section + '\0' + key);
  return found == loadableByKey_.end() ? nullptr : found->second;
}

std::string SettingsStore::holdsNow(Param& element) {
  const char* value = element.valueText(0);
  const std::string shown = "\"" + shownSettingText(value != nullptr ? value : "") + "\"";
  return element.isDefault() ? "keeps its default, " + shown : "stays " + shown;
}

std::string SettingsStore::missingAfter(const SettingsLineFault& cut, const SettingsMap& map) {
  const ByteOrder before;
  const auto after = [&](const std::string& section, const std::string& key, const std::string& thanSection,
                         const std::string& thanKey) {
    return before(thanSection, section) || (section == thanSection && before(thanKey, key));
  };
  std::size_t missing = 0;
  Param* first = nullptr;
  std::string firstSection;
  std::string firstKey;
  forEachLoadable([&](Param& element, const std::string& section, const std::string& key) {
    if (!after(section, key, cut.cutSection, cut.cutKey)) return;
    const auto s = map.sections.find(section);
    if (s != map.sections.end() && s->second.count(key) != 0) return;
    ++missing;
    if (first == nullptr || after(firstSection, firstKey, section, key)) {
      first = &element;
      firstSection = section;
      firstKey = key;
    }
  });
  if (missing == 0) return "";
  const std::string named = (firstSection == cut.section ? "" : "[" + firstSection + "] ") + firstKey;
  if (missing == 1) return "; 1 setting after it is missing: " + named + " " + holdsNow(*first);
  return "; " + std::to_string(missing) + " settings after it are missing and keep their values (the first, " + named +
         ", " + holdsNow(*first) + ")";
}

std::vector<std::string> SettingsStore::describeLineFaults(const SettingsTextFaults& faults, const SettingsMap& map) {
  using Kind = SettingsLineFault::Kind;
  // A line cut by many NUL runs names its first pieces only.
  constexpr std::size_t kPiecesNamed = 4;
  std::vector<std::string> told;
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  for (const SettingsLineFault& f : faults.listed) {
    switch (f.kind) {
      case Kind::kKeyTwice: {
        // Only ours matter.
        Param* element = loadableElement(f.section, f.key);
        if (element == nullptr) continue;
        // A secret's texts are not told (the board reaches the browser).
        const auto* field = dynamic_cast<const PTextBase*>(element);
        const bool hidden = field != nullptr && field->isHidden();
        const auto given = [&](const std::string& text) { return hidden ? std::string("*") : quoted(text); };
        // The line whose value the setting took (0: none could be taken),
        // and the value it holds when that is not as the line gave it.
        const auto found = takenLines_.find(f.section + '\0' + f.key);
        const Taken taken = found != takenLines_.end() ? found->second : Taken{f.line, false, f.value};
        const std::string moved = hidden ? "" : movedSince(*element, taken.value);
        const std::string outcome =
            taken.line == f.line
                ? " is taken" + (taken.held && !hidden ? " as " + quoted(shownSettingText(taken.value)) : "")
            : taken.line == 0 ? " is not taken, nor any other the file gives it"
                              : " is not taken: the value of line " + std::to_string(taken.line) + " stands";
        told.push_back(lineIn(f.line, f.section) + shownSettingText(f.key) + " is given a second time (line " +
                       std::to_string(f.earlierLine) + " gave " + given(f.earlierValue) + "): the later value " +
                       given(f.value) + outcome + moved);
        continue;
      }
      case Kind::kUnknownKey:
        told.push_back(lineIn(f.line, f.section) + quoted(f.text) + " names no setting of this program: not read");
        continue;
      case Kind::kForeignSection: {
        const std::string lines = f.keyLines == 1 ? "its key line " + quoted(f.firstKeyLine) + " is"
                                                  : "its " + countText(f.keyLines, "key line") + " are";
        const std::string first = f.keyLines == 1 ? "" : " (the first: " + quoted(f.firstKeyLine) + ")";
        if (f.text.empty()) {
          told.push_back(lineIn(f.line, "") + "before the first section, " + lines + " not read" + first);
        } else {
          told.push_back(lineIn(f.line, "") + f.text + " is no section of this program: " + lines + " not read" + first);
        }
        continue;
      }
      case Kind::kNoKeyLine:
        if (f.afterPiece) {
          told.push_back(lineIn(f.line, f.section) + "past the first " + std::to_string(kSettingsLinePieceChars) +
                         " characters of the line, " + quoted(f.text) + " is not read");
        } else {
          told.push_back(lineIn(f.line, f.section) + quoted(f.text) + " has no \"=\": not read");
        }
        continue;
      case Kind::kNoLineEnd: {
        // First: a file that may have been cut is the finding to see.
        told.insert(told.begin(), lineIn(f.line, f.section) + "the file ends in " + quoted(f.text) +
                                      " without a line end, so it may have been cut there: the line is " +
                                      (f.read ? "" : "not ") + "read" + missingAfter(f, map));
        continue;
      }
      case Kind::kNulBytes:
        break;
    }
    // The section is named where a line of it was not read.
    const auto inSection = std::find_if(f.notRead.begin(), f.notRead.end(), [](const SettingsLineFault::Piece& piece) {
      return !piece.endsSection && !piece.section.empty();
    });
    std::string s = lineIn(f.line, inSection != f.notRead.end() ? inSection->section : std::string()) +
                    countText(f.nulBytes, "NUL byte") + " (damage)";
    if (f.notRead.empty()) {
      s += " skipped";
      if (!f.readAfter.empty()) s += " before " + f.readAfter;
      told.push_back(std::move(s));
      continue;
    }
    s += " in";
    for (std::size_t i = 0; i < f.notRead.size() && i < kPiecesNamed; ++i) s += " " + quoted(f.notRead[i].text);
    if (f.notRead.size() > kPiecesNamed) s += " and " + std::to_string(f.notRead.size() - kPiecesNamed) + " more";
    s += ": not read";
    if (std::any_of(f.notRead.begin(), f.notRead.end(),
                    [](const SettingsLineFault::Piece& piece) { return piece.endsSection; }))
      s += ", nor the lines after it up to the next section";
    for (const SettingsLineFault::Piece& piece : f.notRead) {
      if (piece.key.empty()) continue;
      if (Param* element = loadableElement(piece.section, piece.key))
        s += "; " + shownSettingText(piece.key) + " " + holdsNow(*element);
    }
    if (!f.readAfter.empty()) s += "; " + f.readAfter + " after them is read";
    told.push_back(std::move(s));
  }
  loadableByKey_.clear();
  takenLines_.clear();
  return told;
}

void SettingsStore::reportRead(const SettingsReadReport& read, const std::vector<std::string>& findings,
                               std::size_t unlisted, bool damaged) {
  constexpr std::size_t kFindingsLogged = 50;
  const int logLevel = damaged ? AsyncLog::kLevelError : AsyncLog::kLevelWarning;
  const BoardLevel boardLevel = damaged ? kBoardLevelFailure : kBoardLevelWarning;
  const std::string defaults = damaged ? "Defaults stand for what could not be read; " : "";
  const std::string keptLong = read.keep + " is kept as " + read.keep + ".unreadable-<date> before it is saved over";
  KovalinkInstanceConfig* config = model_ != nullptr ? model_->instanceConfig() : nullptr;
  if (config == nullptr) return;
  if (findings.empty()) {
    const std::string text = "Settings file: " + read.problem + ". " + defaults + keptLong;
    config->messages.addReplacing(board_key::kSettingsRead, boardLevel, board_key::kSettingsRead, "{}", text);
    config->logger().log(logLevel, "{}", text);
    return;
  }
  const std::size_t all = findings.size() + unlisted;

  // The board: the file, then as many findings in full as the browser shows
  // of an entry (at least the first), how many more the log has, and where
  // the file is kept (beside itself).
  const std::string head = "Settings file: " + read.problem + (read.problem.empty() ? "" : "; ") + read.taken +
                           " was not read as written: ";
  const std::string keptShort = ". Kept as " + read.keep.substr(read.keep.rfind('/') + 1) +
                                ".unreadable-<date> before it is saved over";
  const auto more = [](std::size_t n) { return "; and " + std::to_string(n) + " more on the log"; };
  std::string listed = findings[0];
  std::size_t shown = 1;
  for (; shown < findings.size(); ++shown) {
    const std::string next = listed + "; " + findings[shown];
    const std::size_t rest = all - shown - 1;
    if (head.size() + next.size() + (rest > 0 ? more(rest).size() : 0) + keptShort.size() > kBoardMessageRoom) break;
    listed = next;
  }
  if (shown < all) listed += more(all - shown);
  config->messages.addReplacing(board_key::kSettingsRead, boardLevel, board_key::kSettingsRead, "{}",
                                head + listed + keptShort);

  // The log, a line each, then the summary.
  for (std::size_t i = 0; i < findings.size() && i < kFindingsLogged; ++i)
    config->logger().log(logLevel, "{}", "Settings file: " + read.taken + " " + findings[i]);
  if (all > kFindingsLogged)
    config->logger().log(logLevel, "{}",
                         "Settings file: " + read.taken + ": " + std::to_string(all - kFindingsLogged) +
                             " more lines or values not taken as written are not listed");
  config->logger().log(logLevel, "{}",
                       "Settings file: " + read.problem + (read.problem.empty() ? "" : "; ") + read.taken +
                           " was not read as written in " + countText(all, "place") +
                           (all == 1 ? " (on the line above). " : " (each on a line above). ") + defaults + keptLong);
}

void SettingsStore::applySettingsMap(const SettingsMap& map, int group, std::vector<std::string>* told,
                                     std::vector<std::string>* said) {
  platform::TimedLock lock(guard_.mutex(), guard_.waitMs());
  static const std::string kNotGiven;
  takenLines_.clear();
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

  // The findings of each element are worded once every element is applied:
  // what an element holds in the end may be moved by the rest of the file
  // (the count of the destinations covers the rows that hold a setting). A
  // finding ends with what the element holds instead of the value (after
  // ": " or "; "), with the value taken held, or as it is.
  enum class Ends { kInstead, kInsteadAfterClause, kHeldTaken, kAsIs };
  struct Finding {
    std::string text;
    Ends ends;
  };
  struct Outcome {
    Param* element;
    Taken taken;
    bool toDefault;
    bool hidden;
    std::vector<Finding> findings;
  };
  std::vector<Outcome> outcomes;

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
    const std::string sectionText = section->preferredText();
    const std::string keyText = name->preferredText();
    const std::string& found = map.lookupRecords(*section, *name, kNotGiven);
    if (&found == &kNotGiven) {
      // An element the file does not name keeps its text as held.
      const std::string held(current);
      element->setFromText(0, held.c_str());
      continue;
    }
    // The values the file gives the key, the last first. A value given
    // again is judged (and told) once, by its last line.
    std::vector<SettingsMap::Given> given = {{found, map.lineOf(sectionText, keyText)}};
    if (const auto* earlier = map.earlierOf(sectionText, keyText)) {
      for (auto e = earlier->rbegin(); e != earlier->rend(); ++e) {
        const auto same = [&](const SettingsMap::Given& g) { return g.value == e->value; };
        if (std::none_of(given.begin(), given.end(), same)) given.push_back(*e);
      }
    }
    const auto* field = isString ? dynamic_cast<const PTextBase*>(element) : nullptr;
    const auto* allowList = dynamic_cast<const PString*>(field);
    const bool hidden = field != nullptr && field->isHidden();
    // Each value as its kind takes it.
    struct Judged {
      const SettingsMap::Given* given;
      std::string text;
      TextFit fit;
      double low = 0.0;
      double high = 0.0;
    };
    std::vector<Judged> judged;
    for (const SettingsMap::Given& g : given) {
      Judged j{&g, isString ? g.value : valueAsRead(*element, g.value), TextFit::kAsWritten};
      if (isString && unescape) unescapeSettingText(j.text);
      j.fit = element->fitOfText(0, j.text.c_str(), &j.low, &j.high);
      judged.push_back(std::move(j));
    }
    const auto held = [](TextFit fit) { return fit == TextFit::kHeldToRange || fit == TextFit::kHeldToReach; };
    // The last value as written; else the last one held, or an allow-list
    // that admits nobody it names (what the program saved reads back).
    auto taken =
        std::find_if(judged.begin(), judged.end(), [](const Judged& j) { return j.fit == TextFit::kAsWritten; });
    if (taken == judged.end()) {
      taken = std::find_if(judged.begin(), judged.end(),
                           [&](const Judged& j) { return held(j.fit) || j.fit == TextFit::kNoEntryReadable; });
    }
    const bool takes = taken != judged.end();
    if (takes) element->setFromText(0, taken->text.c_str());
    // A choice not offered and nothing else to take: the element's own rule
    // for it, its default, as files read before the word was told.
    const auto notOffered =
        std::find_if(judged.begin(), judged.end(), [](const Judged& j) { return j.fit == TextFit::kNotAChoice; });
    const bool toDefault = !takes && notOffered != judged.end();
    if (toDefault) element->setFromText(0, notOffered->text.c_str());
    Outcome outcome{element,
                    {takes ? taken->given->line : 0, takes && held(taken->fit), element->valueText(0)},
                    toDefault,
                    hidden,
                    {}};
    if (given.size() > 1) takenLines_[sectionText + '\0' + keyText] = outcome.taken;
    if (told == nullptr && said == nullptr) continue;

    const auto written = [&](const Judged& j) {
      return (j.given->line > 0 ? lineIn(j.given->line, sectionText) : "[" + sectionText + "] ") + keyText + "=" +
             (hidden ? std::string("*") : shownSettingText(j.text));
    };
    // The entries of an allow-list that admit nobody, as the board shows them.
    const auto unreadableEntries = [](const std::string& text) {
      std::string list;
      for (const std::string& entry : allow_list::entriesOf(text).unreadable)
        list += (list.empty() ? "\"" : ", \"") + shownSettingText(entry) + "\"";
      return list;
    };
    const auto whyHeld = [](const Judged& j) {
      return j.fit == TextFit::kHeldToRange
                 ? " is out of range (" + numberText(j.low) + " to " + numberText(j.high) + ")"
                 : " is nearer 0 than it takes (" + numberText(j.high) + " either side)";
    };
    // The values tried: those after the one taken, or all.
    for (auto j = judged.begin(); j != (takes ? taken : judged.end()); ++j) {
      switch (j->fit) {
        case TextFit::kAsWritten:
          break;
        case TextFit::kRefused:
          outcome.findings.push_back(
              {written(*j) + (dynamic_cast<PFloat*>(element) ? " is not a number" : " is not a whole number"),
               Ends::kInstead});
          break;
        case TextFit::kNotAChoice:
          outcome.findings.push_back({written(*j) + " is not one of its choices", Ends::kInstead});
          break;
        case TextFit::kTooLong:
          outcome.findings.push_back({written(*j) + " is longer than its field holds (" + numberText(j->low) +
                                          " bytes, the field " + numberText(j->high) + "): not read",
                                      Ends::kInsteadAfterClause});
          break;
        case TextFit::kNoEntryReadable:
          outcome.findings.push_back(
              {written(*j) + " holds no entry that can be read (" + unreadableEntries(j->text) + ")", Ends::kInstead});
          break;
        case TextFit::kHeldToRange:
        case TextFit::kHeldToReach:
          outcome.findings.push_back({written(*j) + whyHeld(*j), Ends::kInstead});
          break;
      }
    }
    if (takes) {
      if (held(taken->fit)) outcome.findings.push_back({written(*taken) + whyHeld(*taken), Ends::kHeldTaken});
      if (taken->fit == TextFit::kNoEntryReadable) {
        outcome.findings.push_back({written(*taken) + " holds no entry that can be read (" +
                                        unreadableEntries(taken->text) + "): it is taken, and admits 127.0.0.1 alone",
                                    Ends::kAsIs});
      } else if (allowList != nullptr && allowList->allowList) {
        const std::string entries = unreadableEntries(taken->text);
        if (!entries.empty())
          outcome.findings.push_back(
              {written(*taken) + " holds entries that cannot be read, " + entries + ": they admit nobody",
               Ends::kAsIs});
      }
      const auto* choice = dynamic_cast<const PEnum*>(element);
      if (said != nullptr && choice != nullptr && choice->listOf != nullptr && choice->notDetected &&
          choice->unrecognisedText[0] != '\0')
        said->push_back(written(*taken) + " names no " + choice->listOf +
                        " of this machine now: kept as written, for when it is there again");
    }
    if (!outcome.findings.empty()) outcomes.push_back(std::move(outcome));
  }
  if (told == nullptr) return;
  // The words, with what each element holds now.
  for (Outcome& o : outcomes) {
    Param& element = *o.element;
    const std::string moved = o.hidden ? "" : movedSince(element, o.taken.value);
    std::string instead;
    if (o.taken.line > 0) {
      instead = "it keeps line " + std::to_string(o.taken.line) + "'s value" +
                (o.hidden ? "" : ", \"" + shownSettingText(o.taken.value) + "\"") + moved;
    } else if (o.toDefault) {
      instead = "it takes its default" + (o.hidden ? "" : ", \"" + shownSettingText(o.taken.value) + "\"") + moved;
    } else {
      instead = o.hidden ? "it keeps what it held" : "it " + holdsNow(element);
    }
    for (const Finding& f : o.findings) {
      switch (f.ends) {
        case Ends::kInstead:
          told->push_back(f.text + ": " + instead);
          break;
        case Ends::kInsteadAfterClause:
          told->push_back(f.text + "; " + instead);
          break;
        case Ends::kHeldTaken:
          told->push_back(f.text + ": \"" + shownSettingText(o.taken.value) + "\" is taken" + moved);
          break;
        case Ends::kAsIs:
          told->push_back(f.text);
          break;
      }
    }
  }
}

std::string SettingsStore::movedSince(Param& element, const std::string& value) {
  // A list's count covers its rows that hold a setting once the page is
  // walked, as it is right after the file is read.
  const auto* list = dynamic_cast<const PListManager*>(&element);
  const char* text = element.valueText(0);
  const std::string now = list != nullptr   ? std::to_string(list->countOnceEntriesAreRead())
                          : text != nullptr ? text
                                            : "";
  if (value == now) return "";
  return "; with the rest of the file read it holds \"" + shownSettingText(now) + "\"";
}

SettingsStore::SettingsStore(ElementTable& table, SettingsGuard& guard, SettingsModel* model)
    : table_(table),
      guard_(guard),
      model_(model),
      fileSystem_(&PosixSettingsFileSystem::instance()),
      clock_(&platform::SystemClock::instance()) {}

void SettingsStore::setClock(const platform::Clock* clock) {
  clock_ = clock != nullptr ? clock : &platform::SystemClock::instance();
}

void SettingsStore::setFileSystem(SettingsFileSystem* fs) {
  fileSystem_ = fs != nullptr ? fs : &PosixSettingsFileSystem::instance();
}

void SettingsStore::tellSaveFailure(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(saveFailureMutex_);
    if (text == saveFailure_) return;
    saveFailure_ = text;
  }
  report(AsyncLog::kLevelError, kBoardLevelFailure, board_key::kSettingsSave, text);
}

void SettingsStore::report(int logLevel, BoardLevel boardLevel, int boardKey, const std::string& text) {
  KovalinkInstanceConfig* config = model_ != nullptr ? model_->instanceConfig() : nullptr;
  reportReplacingAndLog(config, boardLevel, boardKey, logLevel, "{}", text);
}
