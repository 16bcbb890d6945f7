// Where the bytes of a request step go: the client's socket and the
// PlainReply of the request (or of the WebSocket frame) that holds what the
// client has not taken yet. It travels in the request's context, so every
// sender writes into the reply of the request it serves and nothing is
// looked up elsewhere. Without a reply the bytes are sent on the socket
// under its send time-out.
#pragma once

namespace web {

class PlainReply;

struct ClientSocket {
  ClientSocket() = default;
  ClientSocket(int socket) : fd(socket) {}  // a bare socket: sent on directly
  ClientSocket(int socket, PlainReply* into) : fd(socket), reply(into) {}

  int fd = -1;
  PlainReply* reply = nullptr;
};

}  // namespace web
