// Where the encoder keeps its settings file and its log files, decided once
// per process when the model is built. The home folder stands for the user
// profile; a redirect file in the common folder (read only, never created)
// may move the settings file elsewhere. A restart in place carries the record
// to the new start, which takes it as it is: the program file may have been
// replaced or deleted since, or the redirect file changed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"

// What the rule is computed from; the process's own values in production.
struct PathEnvironment {
  std::optional<std::string> home;         // $HOME; unset or empty: the current directory
  std::string commonFolder;                // holds the optional redirect file
  std::optional<std::string> programFile;  // full name of the program file; unset: unreadable
};

class AppPaths {
 public:
  static constexpr std::size_t kTextChars = 511;          // every name is cut to this
  static constexpr std::size_t kRedirectReadBytes = 520;  // read of the redirect file
  static constexpr const char* kDefaultProgramName = "Kovalink_Encoder";
  static constexpr const char* kCommonFolder = "/etc/kovalink";
  static constexpr const char* kRedirectKey = "UserPath=";

  std::string settingsFile;
  std::string redirectFile;
  std::string logFolder;    // a folder: settingsFile with its last three characters made "log"
  std::string programName;  // the program file's name without its extension, or the default
  int instance = 0;         // 0 in this program; others get a numbered file of their own

  // From $HOME, the common folder and /proc/self/exe.
  void resolveDataPath();
  void resolveDataPath(const PathEnvironment& environment);

  // Completes text (folder, separator, program name) into a settings file name:
  // ".ini", or for an instance above 0 ".instances/instance_NNN.ini" (the folder
  // is created, a failure ignored).
  void instanceFileName(std::string& text) const;

  // Whether a program file name (extension included) is one of the fixed list
  // (this program's own file, kovalink, and the maker's other programs), which
  // all use the default name.
  static bool isKnownProgramName(const std::string& fileName);

  // The program file of this process; unset when it cannot be read.
  static std::optional<std::string> currentProgramFile();
  // The program file a link of /proc/self/exe names: the kernel adds
  // " (deleted)" once the file is gone (replaced or deleted by an upgrade),
  // which is no part of its name, unless the file so named is the program
  // (device and inode).
  static std::string programFileFromLink(const std::string& link, std::uint64_t device, std::uint64_t inode);

  // The record as a restart carries it to the new start.
  platform::CarriedTexts carried() const;
  // Takes the record a restart carried; false, and nothing changed, when a
  // text of it is missing.
  bool takeCarried(const platform::CarriedTexts& texts);
};
