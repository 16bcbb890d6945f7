// The process-wide web server: at most one runs. The run thread starts it
// after the settings are applied and stops it at the end; the tray dialog's
// OK replaces it with a new one on the model's current port and allow-list.
#pragma once
#include "platform/aligned.h"
#include "web/http_server.h"

class WebServerSlot {
 public:
  // Allocates and starts a server (replacing a running one); false when the
  // allocation failed and no server runs (reported on the host's board).
  bool start(WebHost* host, int port, WebContext* context, const HttpServerOptions& options = {});
  // The tray dialog's OK: the old server is stopped and freed before the new
  // one starts, so the new one can take the same port.
  bool replace(WebHost* host, int port, WebContext* context, const HttpServerOptions& options = {}) {
    return start(host, port, context, options);
  }
  // Stops and frees the running server. True when it held web changes of
  // instance 0 that no automatic save wrote yet: the caller saves them now.
  bool stop();

  HttpServer* get() { return server_.get(); }
  ~WebServerSlot() { stop(); }

 private:
  platform::AlignedUnique<HttpServer> server_;
};
