#include "params/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "foundation/utf8.h"
#include "platform/clock.h"
#include "platform/error_text.h"

namespace {

// The reader takes at most this many characters per piece (a longer line is
// read as several pieces, each taken as a line of its own).
constexpr std::size_t kLinePieceChars = 32767;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkBytes = 3;

}  // namespace

bool ByteOrder::operator()(const std::string& a, const std::string& b) const {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0;
  return a.size() < b.size();
}

const std::string& SettingsMap::lookup(const std::string& section, const std::string& key,
                                       const std::string& fallback) const {
  const auto s = sections.find(section);
  if (s == sections.end()) return fallback;
  const auto k = s->second.find(key);
  return k == s->second.end() ? fallback : k->second;
}

const std::string& SettingsMap::lookupRecords(const ParamNameRecord& section, const ParamNameRecord& key,
                                              const std::string& fallback) const {
  return lookup(section.preferredText(), key.preferredText(), fallback);
}

std::string& escapeBackslashes(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') text.insert(i++, 1, '\\');
  }
  return text;
}

std::string& unescapeSettingText(std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'n') {
      text.replace(i, 2, 1, '\n');
    } else if (text[i + 1] == '\\') {
      text.erase(i, 1);
    }
  }
  return text;
}

std::string formatSettingsText(const SettingsMap& map) {
  std::string text;
  for (const auto& [section, keys] : map.sections) {
    text += '[';
    text += section;
    text += "]\r\n";
    for (const auto& [key, value] : keys) {
      text += key;
      text += '=';
      text += value;
      text += "\r\n";
    }
  }
  return text;
}

std::string shownSettingText(std::string_view s) {
  std::string out(s.substr(0, text::utf8PrefixLength(s, SettingsLineFault::kShownBytes)));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (out.size() < s.size()) out += "\xE2\x80\xA6";  // an ellipsis
  return out;
}

namespace {

// The reader's state across the pieces of a text.
class SettingsTextReader {
 public:
  SettingsTextReader(SettingsMap& map, SettingsTextFaults* faults) : map_(map), faults_(faults) {}

  // One piece: a line, or a part of a line longer than a piece.
  void read(const char* p, std::size_t n) {
    if (std::memchr(p, '\0', n) == nullptr) {
      take(lineText(p, n));
    } else {
      readDamaged(p, n);
    }
  }
  void lineEnded() { ++line_; }

 private:
  // Texts are UTF-8; a line that is not (an older file) is ISO-8859-1,
  // converted and held to the piece length, so it reads back the same.
  static std::string lineText(const char* p, std::size_t n) {
    std::string piece(p, n);
    if (!text::isValidUtf8(piece)) {
      piece = text::toUtf8(piece);
      piece.resize(text::utf8PrefixLength(piece, kLinePieceChars));
    }
    return piece;
  }

  static bool isHeader(const std::string& piece) { return !piece.empty() && piece[0] == '['; }

  // A section header or a key line; any other text is skipped.
  void take(const std::string& piece) {
    if (isHeader(piece)) {
      const std::size_t close = piece.find(']');
      section_ = close == std::string::npos ? std::string() : piece.substr(1, close - 1);
      return;
    }
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos) return;
    setKey(piece.substr(0, equals), piece.substr(equals + 1));
  }

  void setKey(std::string key, std::string value) {
    auto& keys = map_.sections[section_];
    const auto [at, added] = keys.try_emplace(key, value);
    if (faults_ != nullptr) {
      const auto [earlier, first] = keyLines_.try_emplace(section_ + '\0' + key, line_);
      if (!added && !first && at->second != value) {
        SettingsLineFault fault;
        fault.line = line_;
        fault.section = section_;
        fault.key = key;
        fault.earlierLine = earlier->second;
        fault.earlierValue = shownSettingText(at->second);
        fault.value = shownSettingText(value);
        add(std::move(fault));
      }
      earlier->second = line_;
    }
    if (!added) at->second = std::move(value);
  }

  // A piece with NUL bytes in it: the texts between them are read where
  // they are whole (a section header anywhere; a key line that no text
  // precedes and no NUL byte cuts), and the rest is told.
  void readDamaged(const char* p, std::size_t n) {
    SettingsLineFault fault;
    fault.line = line_;
    fault.section = section_;
    bool textBefore = false;
    for (std::size_t i = 0; i < n;) {
      if (p[i] == '\0') {
        const std::size_t from = i;
        while (i < n && p[i] == '\0') ++i;
        fault.nulBytes += i - from;
        continue;
      }
      const void* nul = std::memchr(p + i, '\0', n - i);
      const std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : n;
      const std::string piece = lineText(p + i, end - i);
      const std::size_t close = isHeader(piece) ? piece.find(']') : std::string::npos;
      const std::size_t equals = piece.find('=');
      const bool readable = close != std::string::npos ||
                            (!isHeader(piece) && equals != std::string::npos && !textBefore && end == n);
      if (readable) {
        if (fault.nulBytes > 0 && fault.readAfter.empty())
          fault.readAfter = shownSettingText(close != std::string::npos ? piece.substr(0, close + 1) : piece);
        take(piece);
      } else {
        fault.notRead.push_back(
            {section_, shownSettingText(piece), equals != std::string::npos ? piece.substr(0, equals) : std::string()});
        // A header cut short: what follows it is in no section of ours, as
        // after a header without its "]".
        if (isHeader(piece)) section_.clear();
      }
      textBefore = true;
      i = end;
    }
    if (faults_ == nullptr) return;
    faults_->nulBytes += fault.nulBytes;
    // The pieces of one long line make one fault.
    if (line_ == lastDamagedLine_) {
      if (faults_->listed.empty() || faults_->listed.back().line != line_) return;
      SettingsLineFault& last = faults_->listed.back();
      last.nulBytes += fault.nulBytes;
      if (last.readAfter.empty()) last.readAfter = std::move(fault.readAfter);
      for (auto& piece : fault.notRead) last.notRead.push_back(std::move(piece));
      return;
    }
    lastDamagedLine_ = line_;
    add(std::move(fault));
  }

  void add(SettingsLineFault&& fault) {
    if (faults_->listed.size() < SettingsTextFaults::kMaxListed) {
      faults_->listed.push_back(std::move(fault));
    } else {
      ++faults_->unlisted;
    }
  }

  SettingsMap& map_;
  SettingsTextFaults* faults_;
  std::string section_;
  std::size_t line_ = 1;
  std::size_t lastDamagedLine_ = 0;
  // Section, NUL, key -> the line of its last value (kept when faults are
  // told, to name the line a dropped value stood on).
  std::unordered_map<std::string, std::size_t> keyLines_;
};

}  // namespace

void parseSettingsText(const std::string& text, SettingsMap& map, SettingsTextFaults* faults) {
  SettingsTextReader reader(map, faults);
  std::size_t start = text.compare(0, kByteOrderMarkBytes, kByteOrderMark) == 0 ? kByteOrderMarkBytes : 0;
  while (start < text.size()) {
    // A line ends at LF, CR LF or CR, or at the end of the text. The end is
    // looked for within one piece only: a search to the end of the text for
    // every piece made long lines quadratic.
    const std::size_t window = std::min(text.size() - start, kLinePieceChars);
    const char* const first = text.data() + start;
    const char* const lineEnd =
        std::find_if(first, first + window, [](char c) { return c == '\n' || c == '\r'; });
    std::size_t end = start + static_cast<std::size_t>(lineEnd - first);
    reader.read(first, end - start);
    if (lineEnd != first + window) {
      if (text[end++] == '\r' && end < text.size() && text[end] == '\n') ++end;
      reader.lineEnded();
    }
    start = end;
  }
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool readIniFile(const char* fileName, SettingsMap& map, SettingsFileSystem& fs, SettingsReadReport* report) {
  SettingsReadReport local;
  SettingsReadReport& r = report != nullptr ? *report : local;
  r = SettingsReadReport{};
  if (fileName == nullptr || fileName[0] == '\0') return false;
  const std::string name(fileName);
  std::string text;
  std::uint64_t size = 0;
  // F, else its ".bak"; then F once more, in case a save put the new file in
  // place between the two attempts.
  std::string taken = name;
  int error = fs.readPrefix(name, kSettingsFileMaxBytes + 1, text, size);
  if (error != 0) {
    // A file that is there and cannot be read is not a missing file.
    const bool there = error != ENOENT && fs.exists(name);
    const std::string cannot =
        name + " cannot be opened: " + platform::systemErrorText(error) + " (" + std::to_string(error) + ")";
    taken = name + ".bak";
    error = fs.readPrefix(taken, kSettingsFileMaxBytes + 1, text, size);
    if (error != 0) {
      taken = name;
      error = fs.readPrefix(name, kSettingsFileMaxBytes + 1, text, size);
    }
    if (there && (error != 0 || taken != name)) {
      r.problem = error != 0 ? cannot : cannot + "; " + taken + " was read instead";
      r.keep = name;
    }
    if (error != 0) return false;
  }
  r.taken = taken;
  const auto add = [&](const std::string& what) {
    if (!r.problem.empty()) r.problem += "; ";
    r.problem += what;
    r.keep = r.keep.empty() ? taken : r.keep;
  };
  if (size > kSettingsFileMaxBytes || text.size() > kSettingsFileMaxBytes) {
    add(taken + " is larger than 1 MiB (" + std::to_string(size) + " bytes): only its first 1 MiB was read");
    text.resize(kSettingsFileMaxBytes);
  }
  // A last line without a line end is read like any other, except where the
  // 1 MiB cut ended the text inside it.
  if (size > kSettingsFileMaxBytes) {
    const std::size_t lastLineEnd = text.find_last_of("\r\n");
    text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
  }
  parseSettingsText(text, map, &r.faults);
  return true;
}

std::string unreadableKeepName(const std::string& name, std::int64_t secondsSince1970) {
  const std::tm t = platform::localCalendar(static_cast<std::time_t>(secondsSince1970));
  char date[32];
  std::strftime(date, sizeof date, "%Y%m%d-%H%M%S", &t);
  return name + ".unreadable-" + date;
}

// --- the real file system ----------------------------------------------------

PosixSettingsFileSystem& PosixSettingsFileSystem::instance() {
  static PosixSettingsFileSystem fs;
  return fs;
}

int PosixSettingsFileSystem::openForWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -errno;
  // A file left from an earlier run may carry wider permissions.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

int PosixSettingsFileSystem::writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int PosixSettingsFileSystem::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int PosixSettingsFileSystem::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

bool PosixSettingsFileSystem::exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int PosixSettingsFileSystem::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixSettingsFileSystem::remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int PosixSettingsFileSystem::syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

namespace {

// Appends what fd holds to text until the end of the file or until text holds
// limit bytes. 0, or the errno of the read that failed.
int readInto(int fd, std::string& text, std::size_t limit) {
  char buffer[16384];
  while (text.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - text.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int PosixSettingsFileSystem::readPrefix(const std::string& path, std::size_t limit, std::string& out,
                                        std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // One allocation of at most limit bytes, however large the file.
  std::string text;
  text.reserve(limit);
  const int error = readInto(fd, text, limit);
  ::close(fd);
  if (error != 0) return error;
  const std::size_t got = text.size();
  size = S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > got ? static_cast<std::uint64_t>(st.st_size)
                                                                             : got;
  out.swap(text);
  return 0;
}

int PosixSettingsFileSystem::readAll(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string text;
  const int error = readInto(fd, text, std::numeric_limits<std::size_t>::max());
  ::close(fd);
  if (error != 0) return error;
  out.swap(text);
  return 0;
}
