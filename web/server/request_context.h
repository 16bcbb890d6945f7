// The state of the connection a worker is serving, handed to every route.
#pragma once
#include <functional>

#include "web/server/client_socket.h"

class ParamRegistry;
class ModelCommon;
struct SampleHistoryState;

namespace web {
struct RouteServices;
}

struct RequestContext {
  const web::RouteServices* services = nullptr;  // what the routes reach of the server
  int worker = 0;                                // 0..9: whose slot, buffers and output state
  web::ClientSocket socket;                      // the client connection and its plain reply
  char* path = nullptr;             // NUL-terminated inside the worker's receive buffer, after "/instance<N>"
  bool upgraded = false;            // the 101 reply went out: replies are framed
  bool simulatedWebSocket = false;  // the first path began with "FAKEWEBSOCKET"
  bool webSocketMode = false;       // upgraded or simulated: served frame by frame
  bool closing = false;             // the connection ends after this request step
  bool routeFrame = false;          // the frame just read carries a request
  bool connectionLost = false;      // a receive of the frame reader failed
  bool ownOrigin = true;            // no foreign Origin or Referer on the request head
  int instanceIndex = 0;
  ParamRegistry* registry = nullptr;
  ModelCommon* model = nullptr;
  // Set by a route whose reply may take long (a file to a slow reader): runs
  // once the request mutex is released, so no client holds the others out.
  std::function<void(RequestContext&)> outsideRequestMutex;
  // A paced route's wait for fresh audio. mayPark: the request can wait
  // outside its route (a plain request the listener handed over waits
  // without its worker; a WebSocket's frame waits on the pacer, which the
  // stop ends); paced: this run comes after that wait. A route that would
  // wait sets waitFor and waitView and ends without a reply; the worker
  // parks the request (or waits), and it is run again, paced, once its wait
  // is over.
  bool mayPark = false;
  bool paced = false;
  SampleHistoryState* waitFor = nullptr;
  int waitView = -1;
};
