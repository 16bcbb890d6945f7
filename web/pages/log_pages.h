// The log pages: "/log/" lists the log files of the log folder, newest first,
// and "/log/<name>" shows one of them with one coloured HTML line per record.
// Only the files the list shows can be viewed, every name and log line is
// escaped for HTML (a name shown as valid UTF-8), no page names a folder of
// the machine, and the pages are sent after the request mutex is released;
// the viewer's page is read from the file only as its client takes it, so a
// slow reader never holds a worker or other clients.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/plain_reply.h"
#include "web/server/request_context.h"

namespace web {

inline constexpr std::size_t kLogPieceChars = 256;  // a longer line is shown in pieces of this size

inline constexpr const char* kLogListHead = "Kovalink log files:<BR/>\n<BR/>\n";
inline constexpr const char* kLogListEnd = "<BR/>\nEnd of list.<BR/>";
inline constexpr const char* kLogFileEnd = "<BR/>\nEnd of file.<BR/>";

// Appends text with &, <, >, " and ' written as character references, so it
// reads as text both between tags and inside a quoted attribute.
void appendHtmlEscaped(std::string& out, std::string_view text);
// A file name as the pages show it: valid UTF-8 (a byte that begins no valid
// sequence shown as U+FFFD), then escaped as appendHtmlEscaped does.
void appendShownName(std::string& out, std::string_view name);

// True for a name the list shows: a regular file (not a link) of the folder
// whose name begins with "kovalink" in any letter case.
bool isLogFileName(std::string_view name);

// The names of the log files in the folder, sorted by plain byte order
// (ascending). A missing or unreadable folder gives none.
std::vector<std::string> listLogFiles(const std::string& folder);

// The whole list page body for the names (ascending), newest (last) first;
// each links to the viewer by its percent-encoded name.
std::string logFileListBody(const std::vector<std::string>& ascendingNames);

struct LogLineColour {
  const char* colour;
  bool bold;
};
// The colour of one shown piece of a log line, from the level name's
// characters at their fixed positions in the logger's line layout.
LogLineColour logLineColour(std::string_view piece);

// One shown line: "<font color=\"C\">[<b>]piece[</b>]</font><BR/>\n", the
// piece escaped.
std::string logLineHtml(std::string_view piece);

// The shown pieces of a log file's bytes, fed in any parts: CR and LF end a
// line, empty lines show nothing, a line longer than 256 characters goes in
// pieces of 256, and characters after the last line end are not shown.
class LogLineSplitter {
 public:
  // Calls emit(piece) for every piece the bytes complete; false as soon as
  // emit returns false.
  template <class Emit>
  bool feed(std::string_view bytes, Emit emit) {
    for (char c : bytes) {
      if (c == '\r' || c == '\n') {
        if (!piece_.empty() && !flush(emit)) return false;
      } else {
        if (piece_.size() == kLogPieceChars && !flush(emit)) return false;
        piece_ += c;
      }
    }
    return true;
  }

 private:
  template <class Emit>
  bool flush(Emit& emit) {
    const bool more = emit(std::string_view(piece_));
    piece_.clear();
    return more;
  }
  std::string piece_;
};

// Closes a descriptor when the deferred send is done or dropped.
struct OwnedFd {
  explicit OwnedFd(int f) : fd(f) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int fd;
};

// The viewer's page body after its heading, read from the file as the client
// takes it: CR and LF end a line, empty lines show nothing, a line longer
// than 256 characters goes in pieces of 256, characters after the last line
// end are not shown; then the end text.
class LogViewSource final : public ReplyBodySource {
 public:
  explicit LogViewSource(std::shared_ptr<OwnedFd> file) : file_(std::move(file)) {}
  bool more(std::string& out, std::size_t maxBytes) override;

 private:
  std::shared_ptr<OwnedFd> file_;
  LogLineSplitter splitter_;
  bool ended_ = false;
};

// Opens a file of the list for reading; -1 for any other name.
int openLogFile(const std::string& folder, const char* name);

// The route bodies: "/log/" and "/log/<name>" (name percent-decoded once).
void writeLogFileList(RequestContext& ctx);
void serveLogFile(RequestContext& ctx, const char* name);

}  // namespace web
