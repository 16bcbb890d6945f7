#include "web/pages/log_pages.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "foundation/utf8.h"
#include "web/server/output_channel.h"
#include "web/server/plain_reply.h"
#include "web/server/request_text.h"
#include "web/server/route_services.h"

namespace web {
namespace {

constexpr const char* kLogPrefix = "kovalink";
constexpr std::size_t kLogPrefixChars = 8;
constexpr const char* kPageType = "text/html; charset=UTF-8";
constexpr std::size_t kReadBytes = 4096;
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

bool regularEntry(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
        break;
    }
  }
}

void appendShownName(std::string& out, std::string_view name) {
  std::string valid;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = text::utf8SequenceAt(name, i);
    if (n == 0) {
      valid += kReplacementCharacter;
      ++i;
    } else {
      valid.append(name, i, n);
      i += n;
    }
  }
  appendHtmlEscaped(out, valid);
}

bool isLogFileName(std::string_view name) {
  return name.size() >= kLogPrefixChars && ::strncasecmp(name.data(), kLogPrefix, kLogPrefixChars) == 0 &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<std::string> listLogFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return names;
  DIR* dir = ::fdopendir(folderFd);
  if (!dir) {
    ::close(folderFd);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (isLogFileName(entry->d_name) && regularEntry(folderFd, entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // std::string compares its characters as unsigned bytes, the shorter name first on a tie.
  std::sort(names.begin(), names.end());
  return names;
}

std::string logFileListBody(const std::vector<std::string>& ascendingNames) {
  std::string body = kLogListHead;
  for (auto name = ascendingNames.rbegin(); name != ascendingNames.rend(); ++name) {
    body += "<a href=\"";
    appendPercentEncoded(body, *name);  // the viewer decodes it once
    body += "\">";
    appendShownName(body, *name);
    body += "</a><BR/>\n";
  }
  body += kLogListEnd;
  return body;
}

LogLineColour logLineColour(std::string_view piece) {
  auto at = [&](std::size_t i, char c) { return i < piece.size() && piece[i] == c; };
  if (at(0, '-') && at(1, '-')) return {"#000000", true};
  const char* colour = "#0000FF";
  if (piece.size() > 23) {
    switch (piece[23]) {
      case 'c':
        colour = "#FF0000";
        break;
      case 'd':
        colour = "#A0A0A0";
        break;
      case 'i':
        colour = "#009F00";
        break;
      case 't':
        colour = "#808080";
        break;
      case 'w':
        colour = "#DF6F00";
        break;
      default:
        break;
    }
  }
  const char* level = at(24, 'c')   ? "#FF0000"
                      : at(25, 'w') ? "#DF6F00"
                      : at(27, 'd') ? "#A0A0A0"
                      : at(27, 't') ? "#808080"
                      : at(28, 'i') ? "#009F00"
                                    : nullptr;
  if (!level) return {colour, false};
  return {level, at(24, '-')};
}

std::string logLineHtml(std::string_view piece) {
  LogLineColour c = logLineColour(piece);
  std::string line = "<font color=\"";
  line += c.colour;
  line += "\">";
  if (c.bold) line += "<b>";
  appendHtmlEscaped(line, piece);
  if (c.bold) line += "</b>";
  line += "</font><BR/>\n";
  return line;
}

bool LogViewSource::more(std::string& out, std::size_t maxBytes) {
  if (ended_) return false;
  const std::size_t had = out.size();
  char buffer[kReadBytes];
  while (out.size() - had < maxBytes) {
    const ssize_t n = file_ ? ::read(file_->fd, buffer, sizeof buffer) : -1;
    if (n <= 0) {  // the end, or a read error
      out += kLogFileEnd;
      ended_ = true;
      file_.reset();
      break;
    }
    splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view piece) {
      out += logLineHtml(piece);
      return true;
    });
  }
  return true;
}

int openLogFile(const std::string& folder, const char* name) {
  if (folder.empty() || !isLogFileName(name)) return -1;
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return -1;
  // Not blocking, so a named pipe cannot hold the worker; such entries are refused below.
  int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(folderFd);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void writeLogFileList(RequestContext& ctx) {
  std::string folder = ctx.services->server->logFolder();
  ctx.outsideRequestMutex = [folder](RequestContext& c) {
    sendOkHeader(c.socket, kPageType, false);
    std::string body = logFileListBody(listLogFiles(folder));
    sendBytes(c.socket, body.data(), body.size());
  };
}

OwnedFd::~OwnedFd() {
  if (fd >= 0) ::close(fd);
}

void serveLogFile(RequestContext& ctx, const char* name) {
  auto file = std::make_shared<OwnedFd>(openLogFile(ctx.services->server->logFolder(), name));
  std::string heading = "Log file <b>";
  appendShownName(heading, name);
  heading += "</b><BR/>\n<BR/><tt>\n";
  if (file->fd < 0) {
    heading += "<font color=#FF0000><b>File not found</b></font> - ";
    appendShownName(heading, name);
    heading += "<BR/>\n";
  }
  ctx.outsideRequestMutex = [file, heading](RequestContext& c) {
    sendOkHeader(c.socket, kPageType, false);
    if (sendBytes(c.socket, heading.data(), heading.size()) < 0 || file->fd < 0) return;
    // Read from the file on as the client takes the page.
    sendBody(c.socket, std::make_unique<LogViewSource>(file));
  };
}

}  // namespace web
