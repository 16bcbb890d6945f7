// Feeds bytes to the request intake of a server that is never started: the
// client's side of a socket pair sends them and ends its side, the server
// serves the connection on this thread (no routes: it has no context) into a
// plain reply as its workers do, the rest of the reply is sent as the reply
// sender would (as the client takes it), and what arrived is read and dropped.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "web/http_server.h"

namespace fuzzing {

inline HttpServer& intakeServer() {
  static HttpServer* server = new HttpServer();  // kept for the process: no threads, no port
  return *server;
}

inline void serveBytes(const std::uint8_t* data, std::size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
  // The client sends and reads on threads of its own, so neither a long
  // request nor a long reply waits on a full buffer.
  std::thread sender([fd = pair[0], data, size] {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  std::thread reader([fd = pair[0]] {
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  });
  if (auto reply = intakeServer().serveOneConnection(0, pair[1])) {
    while (reply->pump() == web::PlainReply::State::kSending) {
      pollfd room{pair[1], POLLOUT, 0};
      if (::poll(&room, 1, 10000) <= 0) break;  // a hang guard: the reader takes everything
    }
  }
  ::shutdown(pair[1], SHUT_RDWR);
  sender.join();
  reader.join();
  ::close(pair[1]);
  ::close(pair[0]);
}

}  // namespace fuzzing
