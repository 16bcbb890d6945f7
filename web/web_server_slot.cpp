#include "web/web_server_slot.h"

#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "web/server/http_server_report.h"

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
  WebHost* host = server_->host();
  web::StopSteps steps = server_->stopSteps();
  server_.reset();
  if (!steps.empty()) {
    // Each step timed: a stop that runs long on a busy machine tells which step it waited on.
    steps.end("freeing the server");
    web::reportToHost(host, AsyncLog::kLevelInfo, 0, "Web interface stopped in {}", steps.text());
  }
  return unsaved;
}
