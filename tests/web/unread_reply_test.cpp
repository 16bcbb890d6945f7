// A reply larger than the socket buffers hold, to a WebSocket client that
// never reads it, holds neither the settings mutex nor the request mutex:
// meanwhile the automatic save writes the file, and another client's
// settings write is applied, answered and saved. Once the client reads, its
// reply is whole. A JSON answer of a text element of megabytes and an update
// reply of many message-board records, each to a real socket on loopback
// that does not read; judged by the file and the write's answer, each waited
// for. Nor does such a reply hold a WebSocket worker: twenty clients that
// never read leave the operator's new WebSocket answered, a reply taken late
// keeps the connection's later frames behind it, and unread WebSocket
// replies count in the bound of bytes the program keeps of replies.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "params/param_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/web/page_host.h"
#include "web/exchange/update_records.h"

namespace {

using Clock = std::chrono::steady_clock;

// A hang guard: what the test waits for comes long before it on any machine.
long long guardMs() { return 60000LL * testsupport::kSlowdown * testsupport::machineLoadFactor(); }

// More than the kernel holds of a reply the client does not read: twice the
// server's send buffer at its largest, and the client's receive buffer.
constexpr int kClientReceiveBytes = 65536;
std::size_t kernelHoldsAtMost() {
  std::size_t sendMax = 4u << 20;
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, most = 0;
  if (in >> least >> initial >> most) sendMax = most;
  return 2 * sendMax + 4 * static_cast<std::size_t>(kClientReceiveBytes);
}

// The page over the real settings store: the automatic save writes a file.
class SavingHost : public webtest::PageHost {
 public:
  explicit SavingHost(std::string settingsFile) : file(std::move(settingsFile)) {}
  bool saveSettings() override {
    saves.fetch_add(1);
    return page->store().saveSettings(file.c_str());
  }
  const std::string file;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class F>
bool waitFor(F condition) {
  const auto end = Clock::now() + std::chrono::milliseconds(guardMs());
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A client with a small receive buffer of its own, so the kernel holds
// little of what it is sent: a WebSocket once upgraded, or a plain request.
class SmallWindowClient {
 public:
  explicit SmallWindowClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kClientReceiveBytes, sizeof kClientReceiveBytes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  virtual ~SmallWindowClient() { ::close(fd_); }
  SmallWindowClient(const SmallWindowClient&) = delete;
  SmallWindowClient& operator=(const SmallWindowClient&) = delete;

  // The first bytes of a reply have arrived (nothing is read).
  bool replyBegun() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(guardMs())) == 1;
  }
  // The server has reset or ended the connection by now (nothing read).
  bool hungUp() {
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // The connection is reset or ended within the guard (nothing read).
  bool hangsUp() {
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, static_cast<int>(guardMs())) > 0;
  }
  // The server ends the connection within the guard, with nothing more to read.
  bool ends() {
    pollfd p{fd_, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, static_cast<int>(guardMs())) > 0 && ::recv(fd_, &byte, 1, 0) == 0;
  }

 protected:
  void send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // Exactly n bytes, or fewer when the connection ends or the guard runs out.
  std::string read(std::size_t n) {
    std::string out;
    const auto end = Clock::now() + std::chrono::milliseconds(guardMs());
    std::string buffer(1 << 16, '\0');
    while (out.size() < n && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t got = ::recv(fd_, buffer.data(), std::min(buffer.size(), n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return out;
  }

  int fd_ = -1;
  bool connected_ = false;
};

class PlainReader : public SmallWindowClient {
 public:
  PlainReader(int port, const std::string& path) : SmallWindowClient(port) {
    if (connected_) send("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  }
};

class WebSocketReader : public SmallWindowClient {
 public:
  explicit WebSocketReader(int port) : SmallWindowClient(port) {
    if (!connected_) return;
    send(
        "GET /websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: " +
        std::string(webtest::WebSocketClient::kSampleKey) + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    while (handshake_.find("\r\n\r\n") == std::string::npos) {
      const std::string c = read(1);
      if (c.empty()) return;
      handshake_ += c;
    }
    upgraded_ = handshake_.compare(0, 12, "HTTP/1.1 101") == 0;
  }

  bool upgraded() const { return upgraded_; }
  const std::string& handshake() const { return handshake_; }
  // One message's frames: each frame's first byte and payload.
  std::vector<std::pair<int, std::string>> readFrames() {
    std::vector<std::pair<int, std::string>> frames;
    for (;;) {
      const std::string h = read(2);
      if (h.size() < 2) return frames;
      std::uint64_t length = static_cast<std::uint8_t>(h[1]) & 0x7F;
      if (length >= 126) {
        const std::string more = read(length == 126 ? 2 : 8);
        length = 0;
        for (const char c : more) length = (length << 8) | static_cast<std::uint8_t>(c);
      }
      frames.emplace_back(static_cast<std::uint8_t>(h[0]), read(static_cast<std::size_t>(length)));
      if ((static_cast<std::uint8_t>(h[0]) & 0x80) != 0) return frames;
    }
  }
  void sendText(const std::string& text) { send(webtest::WebSocketClient::frame(0x81, text)); }
  void sendPing(const std::string& payload) { send(webtest::WebSocketClient::frame(0x89, payload)); }
  // One message: its fragments' payloads joined, and its first opcode.
  std::string readMessage(int* opcode) {
    std::string message;
    *opcode = -1;
    for (;;) {
      const std::string h = read(2);
      if (h.size() < 2) return message;
      if (*opcode < 0) *opcode = static_cast<std::uint8_t>(h[0]) & 0x0F;
      std::uint64_t length = static_cast<std::uint8_t>(h[1]) & 0x7F;
      if (length >= 126) {
        const std::string more = read(length == 126 ? 2 : 8);
        length = 0;
        for (const char c : more) length = (length << 8) | static_cast<std::uint8_t>(c);
      }
      message += read(static_cast<std::size_t>(length));
      if ((static_cast<std::uint8_t>(h[0]) & 0x80) != 0) return message;
    }
  }

 private:
  std::string handshake_;
  bool upgraded_ = false;
};

// The elements a large reply reads, and the request that asks for it.
struct LargeReply {
  const char* route;
  // Readies the host; the frame's text.
  std::function<std::string(SavingHost&, std::size_t bytes)> request;
  // That of the reply's first frame.
  int opcode;
};

// A text element of that many characters: its JSON answer passes the 512 KB
// at which an answer goes out as it grows (the page's own answers stay
// below it).
std::string jsonOfALongText(SavingHost& host, std::size_t bytes) {
  int id = ID_IDCOUNT - 1;
  while (id > 0 && host.page->getById(id) != nullptr) --id;
  auto* text = host.page->add(std::make_unique<PString>(&host.owner, host.page->textArea(), id, static_cast<int>(bytes),
                                                        "", ParamKey("LongText"), ParamNameRecord("Test"),
                                                        ParamNameRecord("Long text"), ParamLabelList("Long text")));
  text->setValue(std::string(bytes, 'x').c_str());
  return "/json-1/{\"" + std::to_string(id) + "\":{}}";
}

// The message board full, asked for again and again in one update request.
std::string updateOfTheBoardRepeated(webtest::PageHost& host, std::size_t bytes) {
  auto* board = host.element<POrbeckKoekError>(ID_ORBECK_KOEK_ERRORS);
  for (int slot = 0; slot < POrbeckKoekError::kSlots; ++slot)
    board->addMessage((std::to_string(slot) + std::string(POrbeckKoekError::kTextChars, 'm')).c_str(), 1000 + slot);
  const std::string record = std::to_string(ID_ORBECK_KOEK_ERRORS) + ",0,0,0,1/";
  const std::size_t records = bytes / (POrbeckKoekError::kSlots * POrbeckKoekError::kTextChars) + 1;
  std::string path = "/update-1/";
  for (std::size_t i = 0; i < records; ++i) path += record;
  return path;
}

const LargeReply kLargeReplies[] = {
    {"a JSON answer", jsonOfALongText, 0x1},
    {"an update reply", updateOfTheBoardRepeated, 0x2},
};

TEST(UnreadReply, HoldsNeitherAnotherClientsWriteNorTheSave) {
  for (const LargeReply& c : kLargeReplies) {
    SCOPED_TRACE(c.route);
    testsupport::TempFolder folder;
    SavingHost host(folder.file("Kovalink_Encoder.ini"));
    const std::string request = c.request(host, kernelHoldsAtMost());
    ASSERT_LT(request.size(), 32000u) << "more than a frame holds";
    HttpServerOptions options;
    options.autoSaveDelayMs = 50;
    options.autoSaveLatestMs = 200;
    // A reply not taken is never given up on while the test waits, and a
    // write waits long for the request mutex: only a reply that holds it
    // makes the write's answer busy.
    options.sendTimeoutMs = 10 * guardMs();
    options.requestMutexWaitMs = guardMs() / 4;
    WebContext context;
    platform::AlignedUnique<HttpServer> server;
    const int port = webtest::startListening(server, host, context, options);
    ASSERT_NE(port, 0);

    // The whole reply, as a client that reads gets it.
    std::string whole;
    int opcode = -1;
    {
      WebSocketReader reader(port);
      ASSERT_TRUE(reader.upgraded());
      reader.sendText(request);
      whole = reader.readMessage(&opcode);
    }
    ASSERT_EQ(opcode, c.opcode);
    ASSERT_GT(whole.size(), kernelHoldsAtMost());

    // The same request from a client that does not read: its reply is begun.
    auto stalled = std::make_unique<WebSocketReader>(port);
    ASSERT_TRUE(stalled->upgraded());
    stalled->sendText(request);
    ASSERT_TRUE(stalled->replyBegun());

    // The automatic save writes the file (or tells that it failed).
    server->markSettingsChanged(0);
    const std::string saveFailed = "Saving the settings changed in the web interface failed";
    EXPECT_TRUE(waitFor([&] { return !readFile(host.file).empty() || host.boardHas(saveFailed); }));
    EXPECT_FALSE(host.boardHas(saveFailed));
    EXPECT_NE(readFile(host.file).find("[Web interface]"), std::string::npos);

    // Another client's write is applied and answered, and saved in turn.
    const std::string write = "{\"" + std::to_string(PARAM_KVLK_Port_0) + "\":{\"new_value\":\"20007\"}}";
    const std::string answer = webtest::get(port, "/json-1/" + webtest::urlEncoded(write));
    const bool applied =
        answer.find("\"value\": \"20007\"") != std::string::npos && answer.find("ERROR") == std::string::npos;
    EXPECT_TRUE(applied) << answer;
    if (applied) {
      EXPECT_TRUE(waitFor([&] {
        return readFile(host.file).find("\r\nOrbeck Kovalink Port 0=20007\r\n") != std::string::npos ||
               host.boardHas(saveFailed);
      }));
      EXPECT_FALSE(host.boardHas(saveFailed));
    }

    // Read at last, the reply is whole.
    int stalledOpcode = -1;
    const std::string late = stalled->readMessage(&stalledOpcode);
    EXPECT_EQ(stalledOpcode, c.opcode);
    EXPECT_EQ(late.size(), whole.size());
    EXPECT_TRUE(late == whole);
    stalled.reset();
    server->stop();
  }
}

// The board named once: a small reply.
std::string boardOnce() { return "/update-1/" + std::to_string(ID_ORBECK_KOEK_ERRORS) + ",0,0,0,1/"; }

// A server over the page, its board full, for clients that never read: no
// reply is given up on for its deadline while the test waits, and a send
// that waits for its reader waits on.
struct UnreadServer {
  explicit UnreadServer(std::size_t boundBytes = std::size_t{64} << 20) {
    large = updateOfTheBoardRepeated(host, kernelHoldsAtMost());
    HttpServerOptions options;
    options.sendTimeoutMs = 10 * guardMs();
    options.replyFloorMs = 10 * guardMs();
    options.pendingReplyBytes = boundBytes;
    port = webtest::startListening(server, host, context, options);
  }
  ~UnreadServer() {
    if (server) server->stop();
  }
  // A message as a client that reads gets it; its opcode must be binary.
  std::string wholeMessage(const std::string& request) {
    WebSocketReader reader(port);
    EXPECT_TRUE(reader.upgraded());
    reader.sendText(request);
    int opcode = -1;
    std::string message = reader.readMessage(&opcode);
    EXPECT_EQ(opcode, 0x2);
    return message;
  }
  // A WebSocket that asks for the large reply and reads nothing: its reply
  // has begun.
  std::unique_ptr<WebSocketReader> unreadLarge() {
    auto reader = std::make_unique<WebSocketReader>(port);
    EXPECT_TRUE(reader->upgraded()) << reader->handshake();
    reader->sendText(large);
    EXPECT_TRUE(reader->replyBegun());
    return reader;
  }

  webtest::PageHost host;
  WebContext context;
  platform::AlignedUnique<HttpServer> server;
  std::string large;  // a request whose reply is more than the kernel takes of it
  int port = 0;
};

// A server, its large and its small reply as a client that reads gets
// them, and a WebSocket that asked for the large one and reads nothing yet.
struct LateReader {
  UnreadServer s;
  std::string whole = s.wholeMessage(s.large);
  std::string small = s.wholeMessage(boardOnce());
  std::unique_ptr<WebSocketReader> late = s.unreadLarge();
};

// Twenty WebSocket clients that never read a large update reply, more than
// there are WebSocket workers, hold none of them: each is upgraded and its
// reply begun, and then a new WebSocket of the operator is upgraded too and
// its exchange answers as before.
TEST(UnreadReply, TwentyWebSocketsThatNeverReadLeaveTheOperatorsNewOneAnswered) {
  constexpr int kCrowd = 20;
  static_assert(kCrowd > HttpServer::kWebSocketWorkerCount);
  UnreadServer s;
  ASSERT_NE(s.port, 0);
  const std::string small = s.wholeMessage(boardOnce());
  ASSERT_FALSE(small.empty());
  std::vector<std::unique_ptr<WebSocketReader>> crowd;
  int upgraded = 0;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<WebSocketReader>(s.port));
    if (!crowd.back()->upgraded()) continue;
    ++upgraded;
    crowd.back()->sendText(s.large);
    EXPECT_TRUE(crowd.back()->replyBegun()) << "client " << i;
  }
  EXPECT_EQ(upgraded, kCrowd) << "the WebSocket workers were held";
  WebSocketReader operatorSocket(s.port);
  ASSERT_TRUE(operatorSocket.upgraded()) << operatorSocket.handshake();
  for (int exchange = 0; exchange < 2; ++exchange) {
    operatorSocket.sendText(boardOnce());
    int opcode = -1;
    const std::string reply = operatorSocket.readMessage(&opcode);
    EXPECT_EQ(opcode, 0x2) << "exchange " << exchange;
    EXPECT_TRUE(reply == small) << "exchange " << exchange << ": " << reply.size() << " bytes, not " << small.size();
  }
}

// A WebSocket whose reply its client takes late keeps its frames in order:
// the pong and the reply to frames it sent meanwhile come after the whole
// reply, each whole, and the connection goes on.
TEST(UnreadReply, AWebSocketsFramesStayInOrderBehindAReplyTakenLate) {
  LateReader r;
  ASSERT_NE(r.s.port, 0);
  r.late->sendPing("first");
  r.late->sendText(boardOnce());
  r.late->sendPing("second");
  const struct {
    int opcode;
    std::string payload;
  } expected[] = {{0x2, r.whole}, {0xA, "first"}, {0x2, r.small}, {0xA, "second"}};
  for (const auto& e : expected) {
    int opcode = -1;
    const std::string message = r.late->readMessage(&opcode);
    EXPECT_EQ(opcode, e.opcode);
    EXPECT_TRUE(message == e.payload) << message.size() << " bytes, not " << e.payload.size();
  }
  // And on: another exchange.
  r.late->sendText(boardOnce());
  int opcode = -1;
  EXPECT_TRUE(r.late->readMessage(&opcode) == r.small);
}

// WebSocket replies nobody takes count in the bound of bytes as plain ones
// do: with a bound that one reply fits, the oldest of the address's unread
// replies is reset once the others would pass it, the newest never.
TEST(UnreadReply, UnreadWebSocketRepliesCountInTheBoundOfBytes) {
  enum Kind { kPlain, kWebSocket };
  const struct {
    const char* what;
    std::vector<Kind> kinds;  // the unread replies in the order asked
  } cases[] = {
      {"WebSocket replies", {kWebSocket, kWebSocket, kWebSocket, kWebSocket}},
      {"a plain reply, then WebSocket replies", {kPlain, kWebSocket, kWebSocket, kWebSocket}},
  };
  std::size_t wholeBytes = 0;
  {
    UnreadServer probe;
    ASSERT_NE(probe.port, 0);
    wholeBytes = probe.wholeMessage(probe.large).size();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One reply fits, with the room of its last piece.
    UnreadServer s(wholeBytes + (std::size_t{2} << 20));
    ASSERT_NE(s.port, 0);
    std::vector<std::unique_ptr<SmallWindowClient>> unread;
    for (const Kind kind : c.kinds) {
      if (kind == kPlain) {
        unread.push_back(std::make_unique<PlainReader>(s.port, s.large));
      } else {
        unread.push_back(s.unreadLarge());
      }
      ASSERT_TRUE(unread.back()->replyBegun());
    }
    EXPECT_TRUE(unread.front()->hangsUp()) << "the oldest unread reply was kept";
    EXPECT_FALSE(unread.back()->hungUp()) << "the newest unread reply was reset";
  }
}

// A WebSocket whose reply its client takes once every WebSocket worker
// serves another page gets its whole reply, then a close frame (its page
// goes on over HTTP) once no worker has come free; the pages holding the
// workers are served on.
TEST(UnreadReply, AWebSocketWhoseReplyWasTakenWithEveryWorkerBusyGetsItWholeThenItsClose) {
  LateReader r;
  ASSERT_NE(r.s.port, 0);
  // Answered once the large reply is written (both need the request mutex):
  // its worker hands it over and is free.
  EXPECT_EQ(webtest::get(r.s.port, boardOnce()).compare(0, 15, "HTTP/1.0 200 OK"), 0);
  std::vector<std::unique_ptr<WebSocketReader>> pages;
  for (int i = 0; i < HttpServer::kWebSocketWorkerCount; ++i) {
    pages.push_back(std::make_unique<WebSocketReader>(r.s.port));
    ASSERT_TRUE(pages.back()->upgraded()) << "page " << i << ": " << pages.back()->handshake();
  }
  int opcode = -1;
  const std::string message = r.late->readMessage(&opcode);
  EXPECT_EQ(opcode, 0x2);
  EXPECT_TRUE(message == r.whole) << message.size() << " bytes, not " << r.whole.size();
  EXPECT_TRUE(r.late->readMessage(&opcode).empty());
  EXPECT_EQ(opcode, 0x8) << "no close frame";
  EXPECT_TRUE(r.late->ends());
  pages.front()->sendText(boardOnce());
  EXPECT_TRUE(pages.front()->readMessage(&opcode) == r.small);
}

// A request that names the board again and again is answered with the
// record the board named once gets, as often as it was named, byte for byte:
// over HTTP one body; over a WebSocket one message (its status first) in
// frames that each end after the record that passed the part's bound.
TEST(UnreadReply, TheBoardNamedManyTimesIsAnsweredWithItsRecordAsOftenByteForByte) {
  constexpr int kNamings = 100;
  UnreadServer s;
  ASSERT_NE(s.port, 0);
  const auto body = [&](const std::string& path) {
    const std::string reply = webtest::get(s.port, path);
    const std::size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
  };
  const std::string record = body(boardOnce());
  ASSERT_GT(record.size(), 16000u);
  std::string many = "/update-1/";
  for (int i = 0; i < kNamings; ++i) many += std::to_string(ID_ORBECK_KOEK_ERRORS) + ",0,0,0,1/";
  std::string expected;
  for (int i = 0; i < kNamings; ++i) expected += record;
  const std::string plain = body(many);
  EXPECT_TRUE(plain == expected) << plain.size() << " bytes, not " << expected.size();

  // The parts: a reply's words count from the frame reserve on, and a part
  // goes once a record has taken them past the part's bound.
  std::vector<std::size_t> parts;
  int words = web::UpdateReply::kReserveWords;
  for (int i = 0; i < kNamings; ++i) {
    words += static_cast<int>(record.size() / 2);
    if (words <= web::UpdateReply::kPartWords) continue;
    parts.push_back(2 * static_cast<std::size_t>(words - web::UpdateReply::kReserveWords));
    words = web::UpdateReply::kReserveWords;
  }
  parts.push_back(2 * static_cast<std::size_t>(words - web::UpdateReply::kReserveWords));
  ASSERT_GT(parts.size(), 2u);
  WebSocketReader reader(s.port);
  ASSERT_TRUE(reader.upgraded());
  reader.sendText(many);
  const auto frames = reader.readFrames();
  ASSERT_EQ(frames.size(), parts.size());
  std::string message;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool last = i + 1 == frames.size();
    EXPECT_EQ(frames[i].first, (last ? 0x80 : 0) | (i == 0 ? 0x2 : 0x0)) << "frame " << i;
    EXPECT_EQ(frames[i].second.size(), parts[i] + (i == 0 ? 2 : 0)) << "frame " << i;
    message += frames[i].second;
  }
  EXPECT_TRUE(message == std::string(2, '\0') + expected) << message.size() << " bytes, not " << expected.size() + 2;
}

}  // namespace
