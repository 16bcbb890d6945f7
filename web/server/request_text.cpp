#include "web/server/request_text.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace web {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool endsPath(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::size_t kMaxFileNameChars = 1024;

}  // namespace

int parsePathNumber(const char* text, const char** end) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
    ++p;
  }
  if (end) *end = p;
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool readWebPortText(const char* text, int* port) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  if (*p == '+') ++p;
  long value = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 65535) return false;
  }
  if (p == digits) return false;
  while (isSpace(*p)) ++p;
  if (*p != '\0' || value < 1) return false;
  *port = static_cast<int>(value);
  return true;
}

bool headEndsAt(const char* buffer, std::size_t position, std::size_t count) {
  if (position + 3 < count && buffer[position] == '\r' && buffer[position + 1] == '\n' &&
      buffer[position + 2] == '\r' && buffer[position + 3] == '\n') {
    return true;
  }
  return position + 1 < count && buffer[position] == '\r' && buffer[position + 1] == '\r';
}

std::size_t headEndFrom(const char* buffer, std::size_t from, std::size_t count) {
  for (std::size_t p = from; p + 1 < count; ++p) {
    const void* cr = std::memchr(buffer + p, '\r', count - 1 - p);
    if (cr == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const char*>(cr) - buffer);
    if (headEndsAt(buffer, p, count)) return p;
  }
  return count;
}

RequestMethod parseRequestMethod(const char* head, std::size_t length, std::size_t* pathStart) {
  auto upper = [](char c) { return static_cast<char>(c & ~0x20); };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (length >= 4 && upper(head[0]) == 'G' && upper(head[1]) == 'E' && upper(head[2]) == 'T' && blank(head[3])) {
    *pathStart = 4;
    return RequestMethod::kGet;
  }
  if (length >= 5 && upper(head[0]) == 'P' && upper(head[1]) == 'O' && upper(head[2]) == 'S' && upper(head[3]) == 'T' &&
      blank(head[4])) {
    *pathStart = 5;
    return RequestMethod::kPost;
  }
  return RequestMethod::kNone;
}

std::string_view findWebSocketKey(const char* afterPath) {
  static constexpr char kName[] = "Sec-WebSocket-Key";
  const char* key = ::strcasestr(afterPath, kName);
  if (key == nullptr) return {};
  key += sizeof kName - 1;
  while (*key == ' ' || *key == '\t' || *key == ':') ++key;
  const char* end = key;
  while (!endsPath(*end)) ++end;
  return std::string_view(key, static_cast<std::size_t>(end - key));
}

bool headAsksForWebSocket(const char* head, std::size_t length) {
  std::size_t pathStart = 0;
  if (parseRequestMethod(head, length, &pathStart) == RequestMethod::kNone) return false;
  const char* path = head + pathStart;
  while (*path == ' ' || *path == '\t') ++path;
  if (std::strncmp(path, kFakeWebSocketPrefix, kFakeWebSocketChars) == 0) return true;
  const char* end = path;
  while (!endsPath(*end)) ++end;
  return *end != '\0' && !findWebSocketKey(end).empty();
}

std::string_view findHeaderValue(const char* text, const char* name) {
  std::size_t nameLength = std::strlen(name);
  const char* line = text;
  while (*line) {
    const char* lineEnd = line;
    while (*lineEnd && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    std::string_view view(line, static_cast<std::size_t>(lineEnd - line));
    if (view.size() > nameLength && view[nameLength] == ':' && equalsNoCase(view.substr(0, nameLength), name)) {
      std::string_view value = view.substr(nameLength + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return value;
    }
    line = lineEnd;
    while (*line == '\r' || *line == '\n') ++line;
  }
  return {};
}

std::string_view urlAuthority(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  std::size_t end = rest.find_first_of("/?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

bool requestOriginIsOwn(const char* headers) {
  std::string_view origin = findHeaderValue(headers, "Origin");
  if (origin.empty()) origin = findHeaderValue(headers, "Referer");
  if (origin.empty()) return true;  // scripts and command-line clients name no origin
  std::string_view host = findHeaderValue(headers, "Host");
  std::string_view authority = urlAuthority(origin);
  return !host.empty() && !authority.empty() && equalsNoCase(authority, host);
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void appendPercentEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

int openBeneath(const char* folder, const char* name, bool* refused) {
  *refused = false;
  std::size_t n = std::strlen(name);
  if (n == 0 || n > kMaxFileNameChars || name[0] == '/') {
    *refused = true;
    return -1;
  }
  for (const char* segment = name; *segment;) {
    const char* end = std::strchr(segment, '/');
    std::size_t length = end ? static_cast<std::size_t>(end - segment) : std::strlen(segment);
    if (length == 2 && segment[0] == '.' && segment[1] == '.') {
      *refused = true;
      return -1;
    }
    if (!end) break;
    segment = end + 1;
  }
  int dir = ::open(folder && *folder ? folder : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block the worker
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, name, &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  ::close(dir);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace web
