#include "web/web_server_slot.h"

#include "foundation/board_report.h"
#include "foundation/instance_config.h"

bool WebServerSlot::start(WebHost* host, int port, WebContext* context, const HttpServerOptions& options) {
  stop();
  server_ = platform::makeAligned<HttpServer>();
  if (!server_) {
    if (KovalinkInstanceConfig* config = host ? host->webInstanceConfig() : nullptr) {
      reportBoardAndLog(*config, BoardLevel::kFailure, HttpServer::kWebBoardKeyResources, AsyncLog::kLevelCritical,
                        "Web interface cannot start: not enough memory");
    }
    return false;
  }
  server_->start(host, port, context, options);
  return true;
}

bool WebServerSlot::stop() {
  if (!server_) return false;
  server_->stop();
  bool unsaved = server_->unsavedChanges(0);
  server_.reset();
  return unsaved;
}
