// Settings files held in memory; a file named in `refused` exists but
// cannot be read (EACCES).
#pragma once
#include <cerrno>
#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "params/settings_file.h"

namespace fuzzing {

class MemoryFileSystem final : public SettingsFileSystem {
 public:
  int openForWrite(const std::string& path) override {
    files[path].clear();
    open_[next_] = path;
    return next_++;
  }
  int writeAll(int fd, const char* data, std::size_t size) override {
    auto it = open_.find(fd);
    if (it == open_.end()) return EBADF;
    files[it->second].append(data, size);
    return 0;
  }
  int sync(int) override { return 0; }
  int close(int fd) override { return open_.erase(fd) ? 0 : EBADF; }
  bool exists(const std::string& path) override { return files.count(path) || refused.count(path); }
  int rename(const std::string& from, const std::string& to) override {
    auto it = files.find(from);
    if (it == files.end()) return ENOENT;
    files[to] = it->second;
    files.erase(from);
    return 0;
  }
  int link(const std::string& from, const std::string& to) override {
    if (exists(to)) return EEXIST;
    auto it = files.find(from);
    if (it == files.end()) return ENOENT;
    files[to] = it->second;
    return 0;
  }
  int copyToNew(const std::string& from, const std::string& to) override { return link(from, to); }
  int remove(const std::string& path) override { return files.erase(path) ? 0 : ENOENT; }
  int syncFolder(const std::string&) override { return 0; }
  int readAll(const std::string& path, std::string& out) override {
    if (refused.count(path)) return EACCES;
    auto it = files.find(path);
    if (it == files.end()) return ENOENT;
    out = it->second;
    return 0;
  }

  std::map<std::string, std::string> files;
  std::set<std::string> refused;

 private:
  std::map<int, std::string> open_;
  int next_ = 3;
};

}  // namespace fuzzing
