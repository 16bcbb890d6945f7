// What the web benchmarks share: a host with no model, allow-list or saved
// settings, and a small WebSocket client that connects to the server on
// loopback and reads whole replies.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "params/param_registry.h"
#include "web/server/web_host.h"

namespace bench_web {

// The server's host: the given registry and nothing else.
class BenchHost : public WebHost {
 public:
  explicit BenchHost(ParamRegistry* registry) : registry_(registry) {}
  ParamRegistry* webRegistry() override { return registry_; }
  ModelCommon* webModel() override { return reinterpret_cast<ModelCommon*>(standIn_); }
  std::size_t copyAllowListText(char* out, std::size_t) override {
    out[0] = '\0';
    return 0;
  }
  bool settingsLoaded() override { return false; }
  bool saveSettings() override { return true; }
  KovalinkInstanceConfig* webInstanceConfig() override { return nullptr; }

 private:
  ParamRegistry* registry_;
  alignas(64) char standIn_[64] = {};
};

// Reads n bytes, waiting at most 5 s for each part; false on an end or time-out.
inline bool readExactly(int fd, char* out, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    ssize_t got = ::recv(fd, out + have, n - have, 0);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// Connects and upgrades; the socket, or -1 when the server refuses.
inline int openWebSocket(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const char* upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ::send(fd, upgrade, std::strlen(upgrade), MSG_NOSIGNAL);
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && readExactly(fd, &c, 1)) head += c;
  return head.find(" 101 ") != std::string::npos ? fd : (::close(fd), -1);
}

}  // namespace bench_web
