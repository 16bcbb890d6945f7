// build/kovalink as the JACK tests run it: in a home folder of its own with a
// settings file that chooses the JACK device "system" and one destination on
// 127.0.0.1, on the named JACK server, its console in a file; stopped with
// SIGTERM by its recorded PID.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace jacktest {

inline std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class KovalinkProcess {
 public:
  // The JACK device "system", one destination on 127.0.0.1:port, no web interface.
  static std::string destinationSettings(int port) {
    return "[Orbeck Kovalink Vorored]\r\nOrbeck Kovalink Enabled 0=1\r\nOrbeck Kovalink IP 0=127.0.0.1\r\n"
           "Orbeck Kovalink Port 0=" +
           std::to_string(port) +
           "\r\n[Input sound card]\r\nDevice ID=system (JACK Audio Connection Kit)\r\n[Web interface]\r\nPort=0\r\n";
  }
  KovalinkProcess(const std::string& exe, const std::string& server, int port)
      : KovalinkProcess(exe, server, destinationSettings(port)) {}
  // The same with a settings file of the caller's.
  KovalinkProcess(const std::string& exe, const std::string& server, const std::string& settings) {
    char name[] = "/tmp/kovalink-jack-XXXXXX";
    home_ = mkdtemp(name);
    std::ofstream ini(home_ / "Kovalink_Encoder.ini", std::ios::binary);
    ini << settings;
    ini.close();
    std::vector<std::string> env = {"HOME=" + home_.string(), "JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1",
                                    "PATH=/usr/bin:/bin"};
    for (const char* keep : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "KOVALINK_CODE_LEVEL"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = exe;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, home_.c_str());
    const std::string out = (home_ / "out.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_APPEND, 0600);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~KovalinkProcess() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  bool running() const { return pid_ > 0; }
  // Ends it with SIGTERM; its exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  std::string log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home_ / "Kovalink_Encoder.log", ec)) {
      text += readAll(entry.path());
    }
    return text;
  }
  std::string output() const { return readAll(home_ / "out.txt"); }

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  int status_ = -1;
};

inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace jacktest
