// The web interface server: the roles meet here. A listener (admission by
// the allow-list, request heads, the requests waiting for a worker by
// address), ten request workers, a bounded pool of WebSocket workers (the
// frames of one connection each), the pacer (paced requests waiting for fresh
// audio), the reply sender (the replies their clients have not taken yet),
// the router (route table), the session table and the auto-saver, with
// the state the route bodies share. One object per running server;
// the application builds it, starts it, stops it and frees it, and replaces it when the operator changes the port or
// the allow-list in the tray dialog.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/blackman_harris.h"
#include "foundation/board_keys.h"
#include "foundation/repeating_report.h"
#include "platform/aligned.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "web/auto_saver.h"
#include "web/displays/display_views.h"
#include "web/exchange/session_table.h"
#include "web/pages/help_text_table.h"
#include "web/server/allow_list.h"
#include "web/server/asset_tables.h"
#include "web/server/http_listener.h"
#include "web/server/http_server_options.h"
#include "web/server/http_server_report.h"
#include "web/server/output_channel.h"
#include "web/server/reply_sender.h"
#include "web/server/request_context.h"
#include "web/server/request_head.h"
#include "web/server/request_pacer.h"
#include "web/server/request_worker.h"
#include "web/server/route_services.h"
#include "web/server/router.h"
#include "web/server/web_host.h"
#include "web/stop_steps.h"

class HttpServer : private web::ConnectionTaker, private web::ServerControl {
 public:
  static constexpr int kWorkerCount = 10;  // plain requests
  // A WebSocket lives as long as its page: its own pool, so open pages never
  // keep requests out; room for every session slot and a few pages
  // reloading. One more is refused (503) and its page falls back to HTTP.
  static constexpr int kWebSocketWorkerCount = 16;
  static constexpr int kAllWorkers = kWorkerCount + kWebSocketWorkerCount;
  static constexpr std::size_t kHeadLimit = web::kHeadLimit;
  static constexpr std::size_t kReceiveBufferBytes = web::RequestWorker::kReceiveBufferBytes;
  static constexpr int kUpdateValueCount = web::RequestWorker::kUpdateValueCount;
  static constexpr std::size_t kScriptBufferBytes = web::RequestWorker::kScriptBufferBytes;
  static constexpr int kLegacyMainPageId = web::LegacyFrameState::kMainPageId;
  static constexpr int kInstanceCount = web::AutoSaver::kInstanceCount;
  static constexpr int kScopeColumns = web::DisplayRaster::kColumns;
  static constexpr int kWebBoardKeyListen = board_key::kWebListen;  // message-board keys of the web server
  static constexpr int kWebBoardKeyAutoSave = board_key::kWebAutoSave;
  static constexpr int kWebBoardKeyAllowList = board_key::kWebAllowList;
  static constexpr int kWebBoardKeyResources = board_key::kWebResources;
  static constexpr int kWebBoardKeyBadCharacters = board_key::kWebBadCharacters;
  static constexpr std::size_t kBadCharacterExcerptChars = 64;

  using WorkerSlot = web::RequestWorker;

  HttpServer();
  ~HttpServer();  // stops a running server
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Brings the object to life: help texts, sessions, the allow-list from the
  // host's text, the analyser, then the auto-save, the worker and the
  // listener threads. The port keeps its low 16 bits; 0 = no listening. Once only.
  void start(WebHost* host, int port, WebContext* context, const HttpServerOptions& options = {});
  // Ends every thread (each joined) and closes every socket and handle.
  // Saves nothing: read unsavedChanges() first and save afterwards.
  void stop();
  // How long each step of the last stop took (empty before a stop).
  const web::StopSteps& stopSteps() const { return stopSteps_; }

  bool running() const { return started_ && !stopped_; }
  std::uint16_t port() const { return port_; }
  bool listening() { return listener_.listening(); }
  // Replies handed to the reply sender since the start.
  std::size_t repliesTakenBySender() const { return replySender_.takenCount(); }
  bool waitUntilListening(long long timeoutMs) { return listener_.waitUntilListening(timeoutMs); }

  // Serves one connection on the calling thread with the slot of worker, as
  // that worker would, and leaves the socket open: drives the request intake
  // without the listener (regression replay and fuzzing). Returns the reply
  // as the worker hands it to the reply sender (a WebSocket's once a frame's
  // reply is not taken at once): the caller sends its rest.
  std::unique_ptr<web::PlainReply> serveOneConnection(int worker, int socket);

  // A setting was written through the web (update exchange, JSON API).
  void markSettingsChanged(int instance) override { autoSaver_.markChanged(instance); }
  // A web client's new web port: true when the server listens there already
  // or has just bound it (it accepts there from now on, and no longer on the
  // old port). False when it cannot: it keeps serving on the old port and
  // the board says why; the caller leaves the setting as it was.
  bool takeWebPort(int port) override;
  bool unsavedChanges(int instance = 0) const { return autoSaver_.unsaved(instance); }

  // What the routes reach of the server; filled by start.
  const web::RouteServices& routeServices() const { return services_; }
  // Sessions, the legacy frame state and the analyser only under the request mutex.
  web::SessionTable& sessions() { return sessions_; }
  web::LegacyFrameState& legacyFrames() { return legacyFrames_; }
  platform::RecursiveTimedMutex& requestMutex() override { return requestMutex_; }
  BlackmanHarris* analyser() { return displays_ ? displays_->analyser() : nullptr; }
  // The display renderers' state; null before the start and after the stop.
  web::DisplayViews* displays() { return displays_.get(); }
  WebHost* host() { return host_; }
  WebContext* context() { return context_; }
  const HttpServerOptions& options() const { return options_; }
  bool stopping() const override { return stopping_.load(std::memory_order_acquire); }
  const web::AllowList& allowList() const { return listener_.allowList(); }  // listener thread only after start

  // The thread names of failure reports.
  static constexpr const char* kListenerName = web::HttpListener::kThreadName;
  static constexpr const char* kAutoSaveName = web::AutoSaver::kThreadName;
  static constexpr const char* kWorkerName = web::RequestWorker::kThreadName;

 private:
  // The listener's side of the workers.
  Handover takeConnection(int socket, std::uint32_t client, const char* head, std::size_t headBytes,
                          bool paced) override;
  bool letGoFinishedReplies() override { return replySender_.letGoFinished(); }
  // The reply sender's side: an open WebSocket whose reply it has sent, to a
  // free WebSocket worker; false when none is free.
  bool giveWebSocket(int socket, const web::OpenWebSocket& open);

  // What only the server does for a route.
  // A request whose text held count bad characters, the first at from: one
  // repeating condition (log line and board entry with the count and an
  // excerpt, then the number of such requests once a minute). Any thread.
  void reportBadRequestCharacters(std::size_t count, const char* from) override;
  void tellOperator(const char* text) override;
  long long requestMutexWaitMs() const override { return options_.requestMutexWaitMs; }
  std::string logFolder() override { return host_ ? host_->webLogFolder() : std::string(); }

  // Reports through the host's logger and message board.
  template <class... A>
  void report(int logLevel, int boardKey, const char* format, const A&... args) {
    web::reportToHost(host_, logLevel, boardKey, format, args...);
  }

  WebHost* host_ = nullptr;
  WebContext* context_ = nullptr;
  HttpServerOptions options_;
  std::uint16_t port_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};

  std::unique_ptr<web::RequestWorker> workers_[kAllWorkers];  // the request workers first
  web::WorkerBuffers* workerBuffers_[kAllWorkers] = {};       // each worker's, as the routes reach them
  const web::WorkerOutputs outputs_{workerBuffers_};
  web::LegacyFrameState legacyFrames_;
  web::RequestWorker::Shared shared_;
  platform::RecursiveTimedMutex requestMutex_;
  std::unique_ptr<web::Router> router_;
  std::vector<std::string> hostNames_;
  web::SessionTable sessions_;
  std::unique_ptr<web::HelpTextTable> helpTexts_;
  web::HttpListener listener_;
  web::RequestPacer pacer_;
  web::ReplySender replySender_;
  web::AutoSaver autoSaver_;
  std::unique_ptr<RepeatingReport> badCharacters_;  // from start to stop
  web::StopSteps stopSteps_;

  std::unique_ptr<web::DisplayViews> displays_;  // with the spectrum analyser
  web::RouteServices services_;
};
