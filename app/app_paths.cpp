#include "app/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

// This program's own file: the default names wherever it is installed.
constexpr char kProgramFileName[] = "kovalink";
// Program files of the maker's other programs and builds: they share the
// default settings and log names instead of getting names of their own.
constexpr std::array<const char*, 16> kKnownProgramNames = {
    "Kovalink.exe",         "Kovalink_x64.exe",         "Kovalink_arm64.exe",
    "Kovalink_Encoder.exe", "Kovalink_Encoder_x64.exe", "Kovalink_Encoder_arm64.exe",
    "Kovalink_Decoder.exe", "Kovalink_Decoder_x64.exe", "Kovalink_Decoder_arm64.exe",
    "Orbeck_Kovalink.exe",  "Orbeck_Kovalink_x64.exe",  "Pralvik.exe",
    "Pralvik_x64.exe",      "Pralvik_Plugin.dll",       "Pralvik_Plugin_x64.dll",
    "Pralvik_Plugin.rpi",
};

constexpr std::size_t kMaxProgramFileChars = 4095;
// What the kernel adds to /proc/self/exe's link once the program file is gone.
constexpr char kDeletedMark[] = " (deleted)";
// The record's texts a restart carries, by name.
struct CarriedField {
  const char* name;
  std::string AppPaths::*field;
};
constexpr CarriedField kCarriedFields[] = {
    {"SETTINGS_FILE", &AppPaths::settingsFile},
    {"REDIRECT_FILE", &AppPaths::redirectFile},
    {"LOG_FOLDER", &AppPaths::logFolder},
    {"PROGRAM_NAME", &AppPaths::programName},
};

// Appends with the 511-character bound of every path text.
void appendBounded(std::string& text, const std::string& tail) {
  if (text.size() >= AppPaths::kTextChars) return;
  text.append(tail, 0, AppPaths::kTextChars - text.size());
}

// The program name the rule gives a program file, or empty for the default:
// a file of a known name takes the default, a copy under a name of its own
// takes that name without its extension. Only the file name counts: a dot in
// a folder name (a versioned install folder, a clone in ~/src/v1.2) changes
// no name.
std::string programNameOf(const std::optional<std::string>& programFile) {
  if (!programFile || programFile->size() > kMaxProgramFileChars) return {};
  const std::size_t slash = programFile->rfind('/');
  const std::string fileName = programFile->substr(slash == std::string::npos ? 0 : slash + 1);
  if (AppPaths::isKnownProgramName(fileName)) return {};
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// The settings file a redirect file names, when it names one we may use.
std::optional<std::string> readRedirect(const std::string& redirectFile) {
  if (redirectFile.empty()) return std::nullopt;
  const int fd = ::open(redirectFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  char buffer[AppPaths::kRedirectReadBytes];
  ssize_t got = -1;
  // A file others may write could send the settings anywhere: ignored.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    got = ::read(fd, buffer, sizeof buffer);
  }
  ::close(fd);
  if (got <= 0) return std::nullopt;
  // Trailing bytes outside 0x20..0x7F (line ends, control characters) go.
  std::size_t length = static_cast<std::size_t>(got);
  while (length > 0) {
    const auto byte = static_cast<unsigned char>(buffer[length - 1]);
    if (byte >= 0x20 && byte <= 0x7F) break;
    --length;
  }
  const std::string content(buffer, length);
  const std::string key = AppPaths::kRedirectKey;
  if (content.size() < key.size() + 2 || content.compare(0, key.size(), key) != 0) return std::nullopt;
  std::string target = content.substr(key.size(), AppPaths::kTextChars);
  if (target.front() != '/') return std::nullopt;
  return target;
}

}  // namespace

bool AppPaths::isKnownProgramName(const std::string& fileName) {
  if (fileName == kProgramFileName) return true;
  for (const char* known : kKnownProgramNames) {
    if (fileName == known) return true;
  }
  return false;
}

std::optional<std::string> AppPaths::currentProgramFile() {
  char buffer[kMaxProgramFileChars + sizeof kDeletedMark + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  const std::string link(buffer, static_cast<std::size_t>(n));
  struct stat program {};
  const std::string file =
      ::stat("/proc/self/exe", &program) == 0 ? programFileFromLink(link, program.st_dev, program.st_ino) : link;
  if (file.size() > kMaxProgramFileChars) return std::nullopt;
  return file;
}

std::string AppPaths::programFileFromLink(const std::string& link, std::uint64_t device, std::uint64_t inode) {
  const std::size_t mark = sizeof kDeletedMark - 1;
  if (link.size() <= mark || link.compare(link.size() - mark, mark, kDeletedMark) != 0) return link;
  struct stat named {};
  if (::stat(link.c_str(), &named) == 0 && named.st_dev == device && named.st_ino == inode) return link;
  return link.substr(0, link.size() - mark);
}

platform::CarriedTexts AppPaths::carried() const {
  platform::CarriedTexts texts;
  for (const CarriedField& f : kCarriedFields) texts[f.name] = this->*f.field;
  return texts;
}

bool AppPaths::takeCarried(const platform::CarriedTexts& texts) {
  for (const CarriedField& f : kCarriedFields) {
    if (texts.find(f.name) == texts.end()) return false;
  }
  for (const CarriedField& f : kCarriedFields) this->*f.field = texts.at(f.name).substr(0, kTextChars);
  return true;
}

void AppPaths::resolveDataPath() {
  PathEnvironment environment;
  if (const char* home = std::getenv("HOME")) environment.home = home;
  environment.commonFolder = kCommonFolder;
  environment.programFile = currentProgramFile();
  resolveDataPath(environment);
}

void AppPaths::resolveDataPath(const PathEnvironment& environment) {
  settingsFile.clear();
  redirectFile.clear();
  if (environment.home && !environment.home->empty()) {
    appendBounded(settingsFile, *environment.home + "/");
    appendBounded(redirectFile, environment.commonFolder + "/");
  }
  std::string name = programNameOf(environment.programFile);
  programName = name.empty() ? kDefaultProgramName : name;
  appendBounded(settingsFile, programName);
  appendBounded(redirectFile, programName);
  instanceFileName(settingsFile);
  instanceFileName(redirectFile);

  if (std::optional<std::string> target = readRedirect(redirectFile)) {
    if (*target != settingsFile) settingsFile = *target;
  }

  logFolder = settingsFile;
  if (logFolder.size() >= 3) logFolder.replace(logFolder.size() - 3, 3, "log");
}

void AppPaths::instanceFileName(std::string& text) const {
  if (instance > 0) {
    appendBounded(text, ".instances");
    ::mkdir(text.c_str(), 0700);  // an existing folder is fine; a failure shows at the first save
    char number[32];
    std::snprintf(number, sizeof number, "/instance_%03d", instance + 1);
    appendBounded(text, number);
  }
  appendBounded(text, ".ini");
}
