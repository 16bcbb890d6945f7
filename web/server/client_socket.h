// Where the bytes of a request step go: the client's socket and, for a plain
// HTTP request, the PlainReply that holds what the client has not taken yet.
// It travels in the request's context, so every sender writes into the reply
// of the request it serves and nothing is looked up elsewhere. Without a
// reply (an upgraded WebSocket, whose worker is the connection's own) the
// bytes are sent on the socket under its send time-out; while a route holds
// them back (held), what the kernel does not take at once waits there, to be
// sent once the request mutex is let go.
#pragma once
#include <string>

namespace web {

class PlainReply;

struct ClientSocket {
  ClientSocket() = default;
  ClientSocket(int socket) : fd(socket) {}  // a bare socket: sent on directly
  ClientSocket(int socket, PlainReply* into) : fd(socket), reply(into) {}

  int fd = -1;
  PlainReply* reply = nullptr;
  std::string* held = nullptr;
};

}  // namespace web
