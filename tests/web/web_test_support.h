// Test helpers for the web server: a raw TCP client for exact bytes, a small
// WebSocket client, a host that stands in for the application record, and a
// fixture that runs the real server on a free loopback port.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/instance_config.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "web/exchange/update_records.h"
#include "web/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_port.h"
#include "tests/support/sanitizer_slowdown.h"

namespace webtest {

// Calls visit(name) for each descriptor open in this process, the walk's own
// directory stream left out.
template <typename Visit>
void forEachOpenFd(Visit visit) {
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) visit(e->d_name);
    }
    closedir(d);
  }
}

inline int countOpenFds() {
  int n = 0;
  forEachOpenFd([&](const char*) { ++n; });
  return n;
}

// What each open descriptor is ("7 -> socket:[1234]"), for a failure's words.
inline std::string openFdsListing() {
  std::string out;
  forEachOpenFd([&](const char* name) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    out += std::string(name) + " -> " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
  });
  return out;
}

using testsupport::freeLoopbackPort;

// A blocking TCP client socket, optionally from a given loopback source address.
class RawClient {
 public:
  RawClient(int port, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source) {
      sockaddr_in s{};
      s.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &s.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the server closes (or the time-out); the whole reply.
  std::string readAll(int timeoutMs = 5000) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Exactly n bytes, or what arrived before the time-out or the end.
  std::string readExactly(std::size_t n, int timeoutMs = 5000) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    while (out.size() < n) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) break;
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Reads through the blank line that ends an HTTP head.
  std::string readHead(int timeoutMs = 5000) {
    std::string out;
    while (out.find("\r\n\r\n") == std::string::npos) {
      std::string c = readExactly(1, timeoutMs);
      if (c.empty()) break;
      out += c;
    }
    return out;
  }
  // True when the server has closed the connection (EOF) within the time.
  bool closedByServer(int timeoutMs = 3000) {
    std::string rest = readAll(timeoutMs);
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The server has ended the connection without a word: nothing to read but
// its end, now.
inline bool endedUnanswered(RawClient& c) {
  pollfd p{c.fd(), POLLIN, 0};
  char byte;
  return ::poll(&p, 1, 0) > 0 && ::recv(c.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// One request on a fresh connection; the whole reply.
inline std::string request(int port, const std::string& bytes, const char* source = nullptr) {
  RawClient c(port, source);
  c.send(bytes);
  return c.readAll();
}
inline std::string get(int port, const std::string& path) { return request(port, "GET " + path + " HTTP/1.0\r\n\r\n"); }

// The list state of the destination rows a client with the GUI index is
// shown: the state words of the list's record (words 8 and 9), 0 when the
// reply has none.
inline std::uint32_t rowsState(int port, int guiIndex = -1) {
  const int list = PARAM_KVLK_OUTPUTCOUNT;
  const std::string reply = get(port, "/update" + std::to_string(guiIndex) + "/" + std::to_string(list) + ",0,0,0,1/");
  const std::size_t body = reply.find("\r\n\r\n");
  if (body == std::string::npos) return 0;
  std::vector<std::uint32_t> words;
  for (std::size_t i = body + 4; i + 1 < reply.size(); i += 2)
    words.push_back(static_cast<std::uint8_t>(reply[i]) | (static_cast<std::uint8_t>(reply[i + 1]) << 8));
  for (std::size_t i = 0; i + 10 <= words.size(); i += 4 + words[i + 1]) {
    if (static_cast<int>(words[i + 2]) == list) return words[i + 8] | (words[i + 9] << 16);
  }
  return 0;
}
// The record that names the rows a client drew, put in front of its row writes.
inline std::string drawnRowsRecord(std::uint32_t state) {
  return std::to_string(PARAM_KVLK_OUTPUTCOUNT) + ",0,0,0,0,3," + std::to_string(state) + "/";
}
// The page number an "/objects.js" reply hands out (0: none).
inline std::uint32_t pageNumberIn(const std::string& script) {
  const std::string lead = "var PAGE_NUMBER = \"";
  const std::size_t at = script.find(lead);
  return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(script.substr(at + lead.size())));
}
// The record that names a request's identity and its page, put first in it.
inline std::string requestIdentityRecord(std::uint32_t identity, std::uint32_t page) {
  return std::to_string(PARAM_KVLK_OUTPUTCOUNT) + ",0,0,0,0," + std::to_string(web::kListOpRequest) + "," +
         std::to_string(identity) + "," + std::to_string(page) + "/";
}
// The same, naming the page's latest answer drawn when its changes were made.
inline std::string requestIdentityRecord(std::uint32_t identity, std::uint32_t page, std::uint32_t drawn) {
  std::string record = requestIdentityRecord(identity, page);
  record.pop_back();
  return record + "," + std::to_string(drawn) + "/";
}

struct Frame {
  std::uint8_t first = 0;
  std::string payload;
  bool ok = false;
};

// RFC 6455 client side: masked frames out, the server's frames in.
class WebSocketClient {
 public:
  static constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

  WebSocketClient(int port, const std::string& path = "/websocket", const std::string& extraHeaders = "")
      : client_(port) {
    client_.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                 extraHeaders + "Sec-WebSocket-Key: " + kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    handshake_ = client_.readHead();
  }
  const std::string& handshake() const { return handshake_; }
  bool upgraded() const { return handshake_.find("101") != std::string::npos; }
  RawClient& raw() { return client_; }

  static std::string frame(std::uint8_t first, const std::string& payload, bool mask = true) {
    std::string f;
    f += static_cast<char>(first);
    std::uint8_t maskBit = mask ? 0x80 : 0;
    if (payload.size() <= 125) {
      f += static_cast<char>(maskBit | payload.size());
    } else if (payload.size() <= 65535) {
      f += static_cast<char>(maskBit | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    } else {
      f += static_cast<char>(maskBit | 127);
      for (int i = 7; i >= 0; --i)
        f += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    if (mask) f.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ (mask ? key[i & 3] : 0));
    return f;
  }
  void send(std::uint8_t first, const std::string& payload, bool mask = true) {
    client_.send(frame(first, payload, mask));
  }
  void sendText(const std::string& payload) { send(0x81, payload); }

  Frame read(int timeoutMs = 5000) {
    Frame f;
    std::string h = client_.readExactly(2, timeoutMs);
    if (h.size() < 2) return f;
    f.first = static_cast<std::uint8_t>(h[0]);
    std::uint64_t len = static_cast<std::uint8_t>(h[1]) & 0x7F;
    if (len == 126 || len == 127) {
      std::string ext = client_.readExactly(len == 126 ? 2 : 8, timeoutMs);
      len = 0;
      for (char c : ext) len = (len << 8) | static_cast<std::uint8_t>(c);
    }
    f.payload = client_.readExactly(static_cast<std::size_t>(len), timeoutMs);
    f.ok = f.payload.size() == len;
    return f;
  }

 private:
  RawClient client_;
  std::string handshake_;
};

// Keeps a request in its worker until the test lets it go, one per
// release, the request mutex let go meanwhile (as the pacing does), so the
// test can have every worker busy.
class WorkerHolds {
 public:
  void hold(RequestContext& ctx) {
    platform::RecursiveTimedMutex& requestMutex = ctx.services->server->requestMutex();
    requestMutex.unlock();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++holding_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return releases_ > 0; });
      --releases_;
      --holding_;
    }
    requestMutex.lock();
  }
  bool waitUntilHolding(int count, long long timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return holding_ >= count; });
  }
  void release(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    releases_ += count;
    changed_.notify_all();
  }
  int holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int holding_ = 0;
  int releases_ = 0;
};

// Collects the log lines of the host's logger.
using CaptureSink = testsupport::CaptureSink;

// Stands in for the application record.
class TestHost : public WebHost {
 public:
  explicit TestHost(std::string allowList = "") : allowList_(std::move(allowList)) {
    config.logger().addSink(log, 0);
    config.logger().enable();
  }
  bool logHas(const std::string& part) {
    config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    return log->contains(part);
  }

  ParamRegistry* webRegistry() override { return withContext ? &registry : nullptr; }
  // The web core never looks inside the model; a stand-in address is enough.
  ModelCommon* webModel() override { return withContext ? reinterpret_cast<ModelCommon*>(modelStandIn) : nullptr; }
  bool webInterfaceEnableSetting() override { return enableSetting; }
  std::size_t copyAllowListText(char* out, std::size_t capacity) override {
    std::lock_guard<std::mutex> wait(judging);
    {
      std::unique_lock<std::mutex> gate(gateMutex_);
      gateOpened_.wait(gate, [&] { return judgementsLeft_ != 0; });
      if (judgementsLeft_ > 0) --judgementsLeft_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = std::min(allowList_.size(), capacity - 1);
    std::memcpy(out, allowList_.data(), n);
    out[n] = '\0';
    return n;
  }
  bool settingsLoaded() override { return loaded.load(); }
  bool saveSettings() override {
    saves.fetch_add(1);
    return !failSaves.load();
  }
  KovalinkInstanceConfig* webInstanceConfig() override { return &config; }
  std::string webLogFolder() override { return logFolder; }

  void setAllowList(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    allowList_ = text;
  }
  // The board texts collected so far (the board is not attached in tests).
  std::vector<std::string> boardTexts() {
    std::vector<std::string> out;
    for (int i = 0; i < UserMessageList::kRingSize; ++i) {
      UserMessage m = config.messages.slot(i);
      if (m.level != kEmptyMessageLevel && m.text[0]) out.emplace_back(m.text);
    }
    return out;
  }
  bool boardHas(const std::string& part) {
    for (const std::string& t : boardTexts()) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Held by a test, the listener's judgement of a new connection waits for
  // it (at its read of the allow-list), so what the client has sent by then
  // has arrived when the connection is judged.
  std::mutex judging;
  // The next count judgements go through, the one after waits for more (-1:
  // every one goes through).
  void letJudgementsThrough(int count) {
    std::lock_guard<std::mutex> gate(gateMutex_);
    judgementsLeft_ = count;
    gateOpened_.notify_all();
  }
  bool withContext = true;
  bool enableSetting = true;
  std::atomic<bool> loaded{true};
  std::atomic<bool> failSaves{false};
  std::atomic<int> saves{0};
  std::string logFolder;  // set before start
  ParamRegistry registry;
  std::shared_ptr<CaptureSink> log = std::make_shared<CaptureSink>();
  KovalinkInstanceConfig config;

 private:
  alignas(64) char modelStandIn[64] = {};
  std::mutex gateMutex_;
  std::condition_variable gateOpened_;
  int judgementsLeft_ = -1;
  std::mutex mutex_;
  std::string allowList_;
};

// How long a test lets a server take to start listening: a hang guard,
// widened on a busy machine.
inline long long listenGuardMs() { return 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor(); }

// Starts the server on a loopback port that was free a moment ago and waits
// until it listens; the port, or 0. That port can be taken before the server
// binds it (by another test's server), and the server would retry it every
// minute: after the guard another free port is tried, three in all.
inline int startListening(platform::AlignedUnique<HttpServer>& server, WebHost& host, WebContext& context,
                          HttpServerOptions options) {
  options.bindAddress = INADDR_LOOPBACK;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (server) server->stop();
    const int port = freeLoopbackPort();
    server = platform::makeAligned<HttpServer>();
    server->start(&host, port, &context, options);
    if (server->waitUntilListening(listenGuardMs())) return port;
  }
  return 0;
}

// The real server on a free loopback port.
class ServerFixture {
 public:
  explicit ServerFixture(HttpServerOptions options = {}, std::string allowList = "")
      : host(std::move(allowList)), options_(std::move(options)) {}
  ~ServerFixture() { stop(); }

  bool start() {
    port = startListening(server, host, context, options_);
    return port != 0;
  }
  void stop() {
    if (server) server->stop();
  }

  TestHost host;
  WebContext context;
  platform::AlignedUnique<HttpServer> server;
  int port = 0;

 private:
  HttpServerOptions options_;
};

}  // namespace webtest
