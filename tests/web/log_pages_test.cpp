// The log pages: the colour rules and line pieces of the viewer, and "/log/"
// and "/log/<name>" from the real server on a loopback port over a temporary
// log folder: exact bodies, the order of the list, refused names, escaping,
// and a reader that takes nothing while others are served.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/utf8.h"
#include "tests/support/temp_folder.h"
#include "web/pages/log_pages.h"
#include "web_test_support.h"

using webtest::get;
using webtest::ServerFixture;

namespace {

const std::string kPageHead =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n";
const std::string kNotFound = "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html\r\n\r\nPage not found";
const std::string kEmptyList = "Kovalink log files:<BR/>\n<BR/>\n<BR/>\nEnd of list.<BR/>";

// A record line in the logger's layout: date and time to position 22, a
// blank, the level name right-aligned in positions 24 to 31, then the text.
std::string record(const char* level, const std::string& text) {
  return std::string("2024-02-20 13:45:07.123 ") + level + ": " + text;
}

std::string font(const char* colour, const std::string& text, bool bold = false) {
  return std::string("<font color=\"") + colour + "\">" + (bold ? "<b>" : "") + text + (bold ? "</b>" : "") +
         "</font><BR/>\n";
}

std::string viewHead(const std::string& name) { return kPageHead + "Log file <b>" + name + "</b><BR/>\n<BR/><tt>\n"; }

// The viewer's body for a file of content, read as a client would take it.
std::string view(const testsupport::TempFolder& folder, const std::string& content) {
  std::string path = folder.write("kovalink_view.log", content);
  web::LogViewSource source(std::make_shared<web::OwnedFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  std::string body;
  for (int pieces = 0; pieces < 1000 && source.more(body, 4096); ++pieces) {
  }
  return body;
}

TEST(LogLineColour, LevelsMarkersAndShortLines) {
  struct Case {
    std::string line;
    const char* colour;
    bool bold;
  };
  const Case cases[] = {
      {record("critical", "sound card lost"), "#FF0000", false},
      {record("   error", "send failed"), "#0000FF", false},
      {record(" warning", "late"), "#DF6F00", false},
      {record("    info", "started"), "#009F00", false},
      {record("   debug", "x"), "#A0A0A0", false},
      {record("   trace", "y"), "#808080", false},
      {"2024-02-20 13:45:07.123 --------Trace", "#0000FF", false},
      {"2024-02-20 13:45:07.123 --------End trace", "#0000FF", false},
      {"--------Trace", "#000000", true},
      {"--", "#000000", true},
      {"-x", "#0000FF", false},
      {"abc", "#0000FF", false},
      {"", "#0000FF", false},
      // The base colour comes from position 23, a later test replaces it, and
      // the line is bold only when a test holds and position 24 is '-'.
      {std::string(23, 'x') + "w", "#DF6F00", false},
      {std::string(23, 'x') + "c", "#FF0000", false},
      {std::string(23, 'x') + "d-w", "#DF6F00", true},
      {std::string(23, 'x') + "i-", "#009F00", false},
      {std::string(23, 'x') + "t-xxd", "#A0A0A0", true},
      {std::string(23, 'x') + "xxxxt", "#808080", false},
      {std::string(23, 'x') + "xxxxxi", "#009F00", false},
  };
  for (const Case& c : cases) {
    web::LogLineColour got = web::logLineColour(c.line);
    EXPECT_STREQ(got.colour, c.colour) << '"' << c.line << '"';
    EXPECT_EQ(got.bold, c.bold) << '"' << c.line << '"';
  }
}

TEST(LogLineHtml, MarkupInLinesAndNamesShowsAsText) {
  EXPECT_EQ(web::logLineHtml(record("   error", "<script>alert(1)</script>")),
            font("#0000FF", "2024-02-20 13:45:07.123    error: &lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_EQ(web::logLineHtml("--\"a\" & 'b'"), font("#000000", "--&quot;a&quot; &amp; &#39;b&#39;", true));
  EXPECT_EQ(web::logFileListBody({"kovalink\"><img src=x>", "kovalink_a&b"}),
            "Kovalink log files:<BR/>\n<BR/>\n"
            "<a href=\"kovalink_a%26b\">kovalink_a&amp;b</a><BR/>\n"
            "<a href=\"kovalink%22%3E%3Cimg%20src%3Dx%3E\">kovalink&quot;&gt;&lt;img src=x&gt;</a><BR/>\n"
            "<BR/>\nEnd of list.<BR/>");
}

TEST(LogFileLines, PiecesAndLineEnds) {
  testsupport::TempFolder folder("kovalink_logview");
  // A 600-character line goes in pieces of 256, 256 and 88, each coloured
  // by its own characters, and no character is lost.
  const std::string line = record("critical", std::string(600 - 34, 'a'));
  ASSERT_EQ(line.size(), 600u);
  EXPECT_EQ(view(folder, line + "\n"), font("#FF0000", line.substr(0, 256)) + font("#0000FF", line.substr(256, 256)) +
                                           font("#0000FF", line.substr(512)) + web::kLogFileEnd);
  // Exactly 256 characters stay one line.
  EXPECT_EQ(view(folder, std::string(256, 'b') + "\r\n"), font("#0000FF", std::string(256, 'b')) + web::kLogFileEnd);
  // CR LF pairs and blank lines show nothing; a last line without an end is not shown.
  EXPECT_EQ(view(folder, "one\r\n\r\n\n\rtwo\nthree"),
            font("#0000FF", "one") + font("#0000FF", "two") + web::kLogFileEnd);
  EXPECT_EQ(view(folder, ""), web::kLogFileEnd);
  // Many lines, in pieces of the source far smaller than the file: every one, in order.
  std::string text;
  std::string shown;
  for (int i = 0; i < 1000; ++i) {
    text += record("    info", std::to_string(i)) + "\n";
    shown += font("#009F00", record("    info", std::to_string(i)));
  }
  EXPECT_EQ(view(folder, text), shown + web::kLogFileEnd);
}

// The real server over a temporary log folder.
struct LogRoutes : ::testing::Test {
  LogRoutes() : logs("kovalink_logs") { server.host.logFolder = logs.path + "/Kovalink_Encoder.log"; }
  void SetUp() override { ASSERT_TRUE(server.start()); }
  std::string folder() const { return server.host.logFolder; }
  void write(const std::string& name, const std::string& content) {
    logs.write("Kovalink_Encoder.log/" + name, content);
  }
  std::string get(const std::string& path) { return webtest::get(server.server->port(), path); }

  testsupport::TempFolder logs;
  ServerFixture server;
};

TEST_F(LogRoutes, MissingOrEmptyFolderListsNothing) {
  EXPECT_EQ(get("/log/"), kPageHead + kEmptyList);  // the folder does not exist yet
  ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
  EXPECT_EQ(get("/log/"), kPageHead + kEmptyList);
  EXPECT_EQ(get("/instance1/log/"), kPageHead + kEmptyList);
  write("other.log", "x\n");
  write(".kovalink_hidden", "x\n");
  EXPECT_EQ(get("/log/"), kPageHead + kEmptyList);
}

TEST_F(LogRoutes, ListIsNewestFirstInByteOrder) {
  write("kovalink_2024-02-19_23-59-59.log", "");
  write("kovalink_2024-02-20_08-00-00.log", "");
  write("kovalink_2024-02-20_17-30-05.log", "");
  write("kovalink", "");
  write("Kovalink_2024-02-20_17-30-05.log", "");
  write("kovalink_dir/inner.log", "");  // a folder is not listed
  write("other.log", "");
  ASSERT_EQ(::symlink((folder() + "/other.log").c_str(), (folder() + "/kovalink_link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder() + "/kovalink_pipe").c_str(), 0600), 0);
  const char* newestFirst[] = {
      "kovalink_2024-02-20_17-30-05.log", "kovalink_2024-02-20_08-00-00.log",
      "kovalink_2024-02-19_23-59-59.log", "kovalink",
      "Kovalink_2024-02-20_17-30-05.log",
  };
  std::string body = "Kovalink log files:<BR/>\n<BR/>\n";
  for (const char* name : newestFirst) body += std::string("<a href=\"") + name + "\">" + name + "</a><BR/>\n";
  body += "<BR/>\nEnd of list.<BR/>";
  EXPECT_EQ(get("/log/"), kPageHead + body);
  // Every listed name opens in the viewer.
  for (const char* name : newestFirst) {
    EXPECT_EQ(get(std::string("/log/") + name), viewHead(name) + web::kLogFileEnd) << name;
  }
}

TEST_F(LogRoutes, ViewerColoursEscapesAndSplits) {
  const std::string longLine = record("   error", std::string(566, 'z'));
  write("kovalink_2024-02-20_13-45-07.log", record("critical", "sound card lost") + "\r\n" +
                                                record("   error", "<script>alert(1)</script>") + "\r\n" +
                                                "--------Trace\n" + longLine + "\n" + "unfinished");
  std::string expected = viewHead("kovalink_2024-02-20_13-45-07.log") +
                         font("#FF0000", "2024-02-20 13:45:07.123 critical: sound card lost") +
                         font("#0000FF", "2024-02-20 13:45:07.123    error: &lt;script&gt;alert(1)&lt;/script&gt;") +
                         font("#000000", "--------Trace", true) + font("#0000FF", longLine.substr(0, 256)) +
                         font("#0000FF", longLine.substr(256, 256)) + font("#0000FF", longLine.substr(512, 88)) +
                         web::kLogFileEnd;
  EXPECT_EQ(get("/log/kovalink_2024-02-20_13-45-07.log"), expected);
}

TEST_F(LogRoutes, OnlyListedNamesAreServed) {
  write("kovalink_real.log", record("    info", "hello") + "\n");
  write("other.log", "secret\n");
  write("kovalink_dir/kovalink_inner.log", "secret\n");
  ASSERT_EQ(::symlink("/etc/passwd", (folder() + "/kovalink_passwd").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder() + "/kovalink_pipe").c_str(), 0600), 0);
  // Names with a path in them never reach the viewer.
  for (const char* path : {"/log/..%2F..%2Fetc%2Fpasswd", "/log/../../etc/passwd", "/log//etc/passwd",
                           "/log/kovalink_dir/kovalink_inner.log", "/log/.kovalink", "/log/kovalink_%2E%2E%2Fother.log",
                           "/log/kovalink_dir%2Fkovalink_inner.log", "/log/%2E%2E", "/log/kovalink_real.log%00.txt"}) {
    EXPECT_EQ(get(path), kNotFound) << path;
  }
  // Names that are not in the list: the heading and "File not found", nothing of the file.
  for (const char* name : {"other.log", "kovalink_passwd", "kovalink_pipe", "kovalink_dir", "kovalink_missing.log",
                           "kovalink_real.log?x=1"}) {
    EXPECT_EQ(get(std::string("/log/") + name),
              viewHead(name) + "<font color=#FF0000><b>File not found</b></font> - " + name + "<BR/>\n")
        << name;
  }
  // A name with markup shows as text in the heading and the refusal line.
  EXPECT_EQ(
      get("/log/kovalink<b>x"),
      viewHead("kovalink&lt;b&gt;x") + "<font color=#FF0000><b>File not found</b></font> - kovalink&lt;b&gt;x<BR/>\n");
  EXPECT_EQ(get("/log/kovalink_real.log"),
            viewHead("kovalink_real.log") + font("#009F00", record("    info", "hello")) + web::kLogFileEnd);
}

// A name the list does not hold is shown as it was asked for and nothing
// more (no folder of the machine), as valid UTF-8 in the page that says it is:
// a byte that begins no valid sequence is shown as U+FFFD; then escaped.
TEST_F(LogRoutes, ANameNotFoundIsShownAloneAsValidUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* path;
    std::string shown;
  } cases[] = {
      {"/log/%c0%ae%ff", replacement + replacement + replacement},
      {"/log/kovalink%e2%82%ac.log", "kovalink\xE2\x82\xAC.log"},  // valid: kept
      {"/log/kovalink%e2%82.log", "kovalink" + replacement + replacement + ".log"},
      {"/log/kovalink%ed%a0%80", "kovalink" + replacement + replacement + replacement},  // a surrogate
      {"/log/kovalink%3Cb%3E%ff%22", "kovalink&lt;b&gt;" + replacement + "&quot;"},
  };
  for (const auto& c : cases) {
    const std::string page = get(c.path);
    EXPECT_EQ(page, viewHead(c.shown) + "<font color=#FF0000><b>File not found</b></font> - " + c.shown + "<BR/>\n")
        << c.path;
    EXPECT_TRUE(text::isValidUtf8(page)) << c.path;
    EXPECT_EQ(page.find(logs.path), std::string::npos) << c.path;
  }
}

// Names that need URL encoding: the list links them percent-encoded, the
// viewer decodes the link once and shows the file; a name that itself holds
// "%20" is linked as "%2520" and not decoded twice; a backslash is a
// character of the name like any other.
TEST_F(LogRoutes, NamesWithBlanksQuotesAndPercentSignsAreLinksThatWork) {
  const std::string quoted = "kovalink 2024 \"night\" & day.log";
  const std::string percent = "kovalink%20x.log";
  write(quoted, record("    info", "quoted file") + "\n");
  write(percent, record("    info", "percent file") + "\n");
  write("kovalink x.log", record("    info", "blank file") + "\n");
  write("kovalink\\x.log", record("    info", "backslash file") + "\n");
  const std::string list = get("/log/");
  const std::string quotedLink = "kovalink%202024%20%22night%22%20%26%20day.log";
  EXPECT_NE(list.find("<a href=\"" + quotedLink + "\">kovalink 2024 &quot;night&quot; &amp; day.log</a>"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("<a href=\"kovalink%2520x.log\">kovalink%20x.log</a>"), std::string::npos) << list;
  EXPECT_NE(list.find("<a href=\"kovalink%20x.log\">kovalink x.log</a>"), std::string::npos) << list;
  EXPECT_NE(list.find("<a href=\"kovalink%5Cx.log\">kovalink\\x.log</a>"), std::string::npos) << list;
  EXPECT_EQ(get("/log/kovalink%5Cx.log"),
            viewHead("kovalink\\x.log") + font("#009F00", record("    info", "backslash file")) + web::kLogFileEnd);
  EXPECT_EQ(get("/log/kovalink%5cx.log"),
            viewHead("kovalink\\x.log") + font("#009F00", record("    info", "backslash file")) + web::kLogFileEnd);

  EXPECT_EQ(get("/log/" + quotedLink), viewHead("kovalink 2024 &quot;night&quot; &amp; day.log") +
                                           font("#009F00", record("    info", "quoted file")) + web::kLogFileEnd);
  EXPECT_EQ(get("/log/kovalink%2520x.log"),
            viewHead("kovalink%20x.log") + font("#009F00", record("    info", "percent file")) + web::kLogFileEnd);
  EXPECT_EQ(get("/log/kovalink%20x.log"),
            viewHead("kovalink x.log") + font("#009F00", record("    info", "blank file")) + web::kLogFileEnd);
  // Lower-case hex and a stray "%" read as a browser would send them.
  EXPECT_EQ(get("/log/kovalink%2520x%2elog"),
            viewHead("kovalink%20x.log") + font("#009F00", record("    info", "percent file")) + web::kLogFileEnd);
  EXPECT_NE(get("/log/kovalink%zz.log").find("File not found"), std::string::npos);
}

TEST(LogRoutesSlowReader, OthersAreServedWhileAReaderTakesNothing) {
  testsupport::TempFolder logs("kovalink_logs");
  std::string big;
  const std::string line = record("    info", std::string(200, 'q')) + "\n";
  while (big.size() < (8u << 20)) big += line;
  logs.write("kovalink_big.log", big);
  HttpServerOptions options;
  options.requestMutexWaitMs = 300;  // a held mutex would answer 503 within this
  ServerFixture server(options);
  server.host.logFolder = logs.path;
  ASSERT_TRUE(server.start());
  const int port = server.server->port();

  webtest::RawClient slow(port);
  int small = 4096;
  ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  slow.send("GET /log/kovalink_big.log HTTP/1.0\r\n\r\n");
  ASSERT_FALSE(slow.readExactly(1).empty());  // the viewer is sending
  for (int i = 0; i < 3; ++i) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(get(port, "/log"), "HTTP/1.0 302 Found\r\nLocation: /log/\r\n\r\n");
    EXPECT_EQ(get(port, "/log/"),
              kPageHead +
                  "Kovalink log files:<BR/>\n<BR/>\n"
                  "<a href=\"kovalink_big.log\">kovalink_big.log</a><BR/>\n<BR/>\nEnd of list.<BR/>");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  slow.close();
}

}  // namespace
