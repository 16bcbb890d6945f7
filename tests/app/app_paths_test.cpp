#include "app/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_test_support.h"

namespace {

using app_testing::TempFolder;

PathEnvironment environment(std::optional<std::string> home, std::optional<std::string> program,
                            std::string common = "/nonexistent/kovalink") {
  PathEnvironment e;
  e.home = std::move(home);
  e.programFile = std::move(program);
  e.commonFolder = std::move(common);
  return e;
}

struct NameCase {
  const char* what;
  std::optional<std::string> home;
  std::optional<std::string> program;
  const char* settingsFile;
  const char* logFolder;
  const char* programName;
  const char* redirectFile;
};

TEST(AppPaths, NamesFollowHomeAndProgramFile) {
  const NameCase cases[] = {
      {"plain binary", "/h", "/usr/bin/kovalink", "/h/Kovalink_Encoder.ini", "/h/Kovalink_Encoder.log",
       "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      {"own name", "/h", "/opt/Studio2.exe", "/h/Studio2.ini", "/h/Studio2.log", "Studio2",
       "/nonexistent/kovalink/Studio2.ini"},
      {"default name with extension", "/h", "/opt/Kovalink_Encoder.exe", "/h/Kovalink_Encoder.ini",
       "/h/Kovalink_Encoder.log", "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      {"known program", "/h", "/opt/Pralvik.exe", "/h/Kovalink_Encoder.ini", "/h/Kovalink_Encoder.log",
       "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      // The program file kovalink takes the default names wherever it lies:
      // a dot in a folder name changes no name.
      {"versioned install folder", "/h", "/opt/kovalink-4.1.2/kovalink", "/h/Kovalink_Encoder.ini",
       "/h/Kovalink_Encoder.log", "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      {"clone in a versioned folder", "/home/op", "/home/op/src/v1.2/build/kovalink", "/home/op/Kovalink_Encoder.ini",
       "/home/op/Kovalink_Encoder.log", "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      {"temporary folder", "/h", "/tmp/tmp.XYZ/kovalink", "/h/Kovalink_Encoder.ini", "/h/Kovalink_Encoder.log",
       "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      {"dot in the home folder's name", "/home/j.op", "/home/j.op/.local/bin/kovalink",
       "/home/j.op/Kovalink_Encoder.ini", "/home/j.op/Kovalink_Encoder.log", "Kovalink_Encoder",
       "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      {"known program in a versioned folder", "/h", "/opt/kovalink-4.1.2/Pralvik.exe", "/h/Kovalink_Encoder.ini",
       "/h/Kovalink_Encoder.log", "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      // A copy under a file name of its own keeps that name; only the file
      // name's own extension counts.
      {"named copy", "/h", "/usr/local/bin/kovalink-studio2", "/h/kovalink-studio2.ini", "/h/kovalink-studio2.log",
       "kovalink-studio2", "/nonexistent/kovalink/kovalink-studio2.ini"},
      {"named copy in a versioned folder", "/h", "/opt/kovalink-4.1.2/kovalink-studio2", "/h/kovalink-studio2.ini",
       "/h/kovalink-studio2.log", "kovalink-studio2", "/nonexistent/kovalink/kovalink-studio2.ini"},
      {"own name with extension in a versioned folder", "/h", "/opt/v1.2/Studio2.exe", "/h/Studio2.ini",
       "/h/Studio2.log", "Studio2", "/nonexistent/kovalink/Studio2.ini"},
      {"dots in the file name", "/h", "/opt/v1.2/studio.v2.bin", "/h/studio.v2.ini", "/h/studio.v2.log", "studio.v2",
       "/nonexistent/kovalink/studio.v2.ini"},
      {"relative program file", "/h", "kovalink-studio2", "/h/kovalink-studio2.ini", "/h/kovalink-studio2.log",
       "kovalink-studio2", "/nonexistent/kovalink/kovalink-studio2.ini"},
      {"name that is all extension", "/h", "/opt/v1.2/.hidden", "/h/Kovalink_Encoder.ini", "/h/Kovalink_Encoder.log",
       "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      {"program file unreadable", "/h", std::nullopt, "/h/Kovalink_Encoder.ini", "/h/Kovalink_Encoder.log",
       "Kovalink_Encoder", "/nonexistent/kovalink/Kovalink_Encoder.ini"},
      {"no home", std::nullopt, "/usr/bin/kovalink", "Kovalink_Encoder.ini", "Kovalink_Encoder.log", "Kovalink_Encoder",
       "Kovalink_Encoder.ini"},
      {"empty home", "", "/opt/Studio2.exe", "Studio2.ini", "Studio2.log", "Studio2", "Studio2.ini"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    AppPaths paths;
    paths.resolveDataPath(environment(c.home, c.program));
    EXPECT_EQ(paths.settingsFile, c.settingsFile);
    EXPECT_EQ(paths.logFolder, c.logFolder);
    EXPECT_EQ(paths.programName, c.programName);
    EXPECT_EQ(paths.redirectFile, c.redirectFile);
  }
}

// Once an upgrade has replaced or deleted the program file, the kernel names
// it with " (deleted)" added: no part of its name, so the program keeps its
// settings and log names (a named copy, or in a folder whose name holds a dot).
TEST(AppPaths, AProgramFileReplacedOrDeletedKeepsItsName) {
  TempFolder folder;
  folder.write("real (deleted)", "a program whose own name ends so");
  folder.write("other", "");
  struct stat real {};
  ASSERT_EQ(::stat((folder.path + "/real (deleted)").c_str(), &real), 0);
  struct Case {
    const char* what;
    std::string link;
    const char* programFile;  // what the link gives
    const char* programName;
  };
  const Case cases[] = {
      {"deleted, dot in a folder", "/opt/kovalink-4.1.2/kovalink (deleted)", "/opt/kovalink-4.1.2/kovalink",
       "Kovalink_Encoder"},
      {"deleted, dot in the home folder", "/home/op/.local/bin/kovalink (deleted)", "/home/op/.local/bin/kovalink",
       "Kovalink_Encoder"},
      {"deleted, no dot", "/usr/bin/kovalink (deleted)", "/usr/bin/kovalink", "Kovalink_Encoder"},
      {"deleted, own name", "/opt/Studio2.exe (deleted)", "/opt/Studio2.exe", "Studio2"},
      {"deleted, named copy in a versioned folder", "/opt/kovalink-4.1.2/kovalink-studio2 (deleted)",
       "/opt/kovalink-4.1.2/kovalink-studio2", "kovalink-studio2"},
      {"in place", "/opt/kovalink-4.1.2/kovalink", "/opt/kovalink-4.1.2/kovalink", "Kovalink_Encoder"},
      {"the mark alone", " (deleted)", " (deleted)", " (deleted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = AppPaths::programFileFromLink(c.link, real.st_dev, real.st_ino);
    EXPECT_EQ(file, c.programFile);
    AppPaths paths;
    paths.resolveDataPath(environment("/h", file));
    EXPECT_EQ(paths.programName, c.programName);
    EXPECT_EQ(paths.settingsFile, std::string("/h/") + c.programName + ".ini");
  }
  // A program whose own file name ends so keeps it whole; another file of
  // that name is not the program.
  const std::string named = folder.path + "/real (deleted)";
  EXPECT_EQ(AppPaths::programFileFromLink(named, real.st_dev, real.st_ino), named);
  struct stat other {};
  ASSERT_EQ(::stat((folder.path + "/other").c_str(), &other), 0);
  EXPECT_EQ(AppPaths::programFileFromLink(named, other.st_dev, other.st_ino), folder.path + "/real");
}

// A restart carries the record whole; the new start takes it as it is, or
// resolves anew when a text of it is missing.
TEST(AppPaths, ARestartCarriesTheRecordWhole) {
  TempFolder common;
  common.write("kovalink-studio2.ini", "UserPath=/cfg/enc.ini\n");
  AppPaths first;
  first.resolveDataPath(environment("/h", "/opt/kovalink-4.1.2/kovalink-studio2", common.path));
  ASSERT_EQ(first.settingsFile, "/cfg/enc.ini");
  const platform::CarriedTexts carried = first.carried();
  AppPaths next;
  ASSERT_TRUE(next.takeCarried(carried));
  EXPECT_EQ(next.settingsFile, first.settingsFile);
  EXPECT_EQ(next.redirectFile, first.redirectFile);
  EXPECT_EQ(next.logFolder, "/cfg/enc.log");
  EXPECT_EQ(next.programName, "kovalink-studio2");
  for (const auto& [name, text] : carried) {
    SCOPED_TRACE(name);
    platform::CarriedTexts partial = carried;
    partial.erase(name);
    AppPaths untouched;
    untouched.settingsFile = "before";
    EXPECT_FALSE(untouched.takeCarried(partial));
    EXPECT_EQ(untouched.settingsFile, "before");
  }
}

TEST(AppPaths, HomeFromTheEnvironment) {
  TempFolder home;
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved ? saved : "";
  ::setenv("HOME", home.path.c_str(), 1);
  AppPaths paths;
  paths.resolveDataPath();
  if (saved)
    ::setenv("HOME", savedHome.c_str(), 1);
  else
    ::unsetenv("HOME");

  // This test program is a program file of a name of its own, without extension.
  const std::optional<std::string> program = AppPaths::currentProgramFile();
  ASSERT_TRUE(program.has_value());
  const std::string expectedName = program->substr(program->rfind('/') + 1);
  ASSERT_EQ(expectedName.find('.'), std::string::npos);
  EXPECT_EQ(paths.programName, expectedName);
  EXPECT_EQ(paths.settingsFile, home.path + "/" + expectedName + ".ini");
  EXPECT_EQ(paths.logFolder, home.path + "/" + expectedName + ".log");
  EXPECT_EQ(paths.redirectFile, std::string(AppPaths::kCommonFolder) + "/" + expectedName + ".ini");
  // Resolving creates nothing.
  EXPECT_TRUE(std::filesystem::is_empty(home.path));
}

TEST(AppPaths, OtherInstancesGetNumberedFilesInTheirFolder) {
  TempFolder home;
  AppPaths paths;
  paths.instance = 1;
  paths.resolveDataPath(environment(home.path, "/usr/bin/kovalink"));
  EXPECT_EQ(paths.settingsFile, home.path + "/Kovalink_Encoder.instances/instance_002.ini");
  EXPECT_EQ(paths.logFolder, home.path + "/Kovalink_Encoder.instances/instance_002.log");
  EXPECT_TRUE(std::filesystem::is_directory(home.path + "/Kovalink_Encoder.instances"));
}

TEST(AppPaths, LongNamesAreCutAt511Characters) {
  const std::string home = "/" + std::string(600, 'h');
  AppPaths paths;
  paths.resolveDataPath(environment(home, "/usr/bin/kovalink"));
  EXPECT_EQ(paths.settingsFile.size(), AppPaths::kTextChars);
  EXPECT_EQ(paths.logFolder.size(), AppPaths::kTextChars);
  EXPECT_EQ(paths.logFolder.substr(paths.logFolder.size() - 3), "log");
}

struct RedirectCase {
  const char* what;
  std::string content;
  mode_t mode;
  const char* settingsFile;  // null: not redirected
  const char* logFolder;
};

TEST(AppPaths, RedirectFileMovesTheSettingsFile) {
  const RedirectCase cases[] = {
      {"line with line end", "UserPath=/cfg/enc.ini\r\n", 0600, "/cfg/enc.ini", "/cfg/enc.log"},
      {"without extension", "UserPath=/cfg/enc", 0644, "/cfg/enc", "/cfg/log"},
      {"trailing control and high bytes", std::string("UserPath=/cfg/a.ini\x01\xC3\xA9\n", 24), 0600, "/cfg/a.ini",
       "/cfg/a.log"},
      {"single character", "UserPath=/", 0600, nullptr, nullptr},
      {"two characters", "UserPath=/x", 0600, "/x", "/x"},
      {"key in lower case", "userpath=/cfg/enc.ini", 0600, nullptr, nullptr},
      {"blank before the key", " UserPath=/cfg/enc.ini", 0600, nullptr, nullptr},
      {"relative path", "UserPath=cfg/enc.ini", 0600, nullptr, nullptr},
      {"group may write", "UserPath=/cfg/enc.ini", 0620, nullptr, nullptr},
      {"others may write", "UserPath=/cfg/enc.ini", 0602, nullptr, nullptr},
      {"empty file", "", 0600, nullptr, nullptr},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder common;
    common.write("Kovalink_Encoder.ini", c.content, c.mode);
    AppPaths paths;
    paths.resolveDataPath(environment("/h", "/usr/bin/kovalink", common.path));
    EXPECT_EQ(paths.redirectFile, common.path + "/Kovalink_Encoder.ini");
    EXPECT_EQ(paths.settingsFile, c.settingsFile ? c.settingsFile : "/h/Kovalink_Encoder.ini");
    EXPECT_EQ(paths.logFolder, c.logFolder ? c.logFolder : "/h/Kovalink_Encoder.log");
  }
}

TEST(AppPaths, RedirectNamingTheSameFileChangesNothing) {
  TempFolder common;
  common.write("Kovalink_Encoder.ini", "UserPath=/h/Kovalink_Encoder.ini\n");
  AppPaths paths;
  paths.resolveDataPath(environment("/h", "/usr/bin/kovalink", common.path));
  EXPECT_EQ(paths.settingsFile, "/h/Kovalink_Encoder.ini");
  EXPECT_EQ(paths.logFolder, "/h/Kovalink_Encoder.log");
}

}  // namespace
