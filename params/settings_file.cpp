#include "params/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The reader takes at most this many characters per piece (a longer line is
// read as several pieces, each taken as a line of its own).
constexpr std::size_t kLinePieceChars = 32767;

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

void parseSettingsText(const std::string& text, SettingsMap& map) {
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (end - start > kLinePieceChars) end = start + kLinePieceChars;
        std::string piece = text.substr(start, end - start);
        start = end;
        // A NUL ends the text of a piece, as it ends a C string.
        const std::size_t nul = piece.find('\0');
        if (nul != std::string::npos) piece.resize(nul);
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n')) piece.pop_back();
        if (!piece.empty() && piece[0] == '[') {
            const std::size_t close = piece.find(']');
            section = close == std::string::npos ? std::string() : piece.substr(1, close - 1);
            continue;
        }
        const std::size_t equals = piece.find('=');
        if (equals == std::string::npos) continue;
        map.set(section, piece.substr(0, equals), piece.substr(equals + 1));
    }
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool readIniFile(const char* fileName, SettingsMap& map, SettingsFileSystem& fs) {
    if (fileName == nullptr || fileName[0] == '\0') return false;
    const std::string name(fileName);
    std::string text;
    // F, else its ".bak"; then F once more, in case a save put the new file in
    // place between the two attempts.
    if (fs.readAll(name, text) != 0 && fs.readAll(name + ".bak", text) != 0 && fs.readAll(name, text) != 0)
        return false;
    parseSettingsText(text, map);
    return true;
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

int PosixSettingsFileSystem::remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int PosixSettingsFileSystem::syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int PosixSettingsFileSystem::readAll(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.swap(text);
    return 0;
}
