// The web interface server: an IPv4 listener that admits clients by the
// allow-list, ten request workers that read HTTP/1.0 requests and WebSocket
// frames and route them, and the thread that saves settings changed through
// the web. One object per running server; the application builds it, starts
// it, stops it and frees it, and replaces it when the operator changes the
// port or the allow-list in the tray dialog.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "audio/blackman_harris.h"
#include "foundation/board_keys.h"
#include "platform/aligned.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "web/allow_list.h"
#include "web/asset_tables.h"
#include "web/help_text_table.h"
#include "web/output_channel.h"
#include "web/request_context.h"
#include "web/route_bodies.h"
#include "web/session_table.h"
#include "web/web_host.h"

struct HttpServerOptions {
  std::uint32_t bindAddress = 0;      // IPv4, host order; 0 = every local address
  std::string workingFolder = ".";    // holds the ".web" override folder and the "/html/" files
  std::string developerImageFolder;   // "/orbeckimages/"; empty = none
  std::span<const web::EmbeddedFile> modernAssets = web::modernAssetTable();
  std::span<const web::EmbeddedFile> legacyAssets = web::legacyAssetTable();
  WebRouteBodies* routeBodies = nullptr;  // null: the built-in bodies
  long long requestMutexWaitMs = 2000;    // then the request gets 503
  long long headTimeoutMs = 10000;        // request head, and a connection that sends nothing
  long long webSocketIdleTimeoutMs = 120000;
  long long sendTimeoutMs = 10000;
  long long autoSaveDelayMs = 30000;      // after the last change...
  long long autoSaveLatestMs = 300000;    // ...and at the latest after the first unsaved one
  long long listenRetryMs = 60000;
};

class HttpServer {
 public:
  static constexpr int kWorkerCount = 10;
  static constexpr int kKeptSockets = 64;      // the listening socket and 63 waiting connections
  static constexpr int kListenBacklog = 16;
  static constexpr std::size_t kHeadLimit = 32768;
  static constexpr std::size_t kReceiveBufferBytes = 32896;
  static constexpr int kUpdateValueCount = 2048;
  static constexpr std::size_t kScriptBufferBytes = 65664;
  static constexpr int kLegacyMainPageId = 10178;  // ID_SUBLEVEL_GLOBAL
  static constexpr int kInstanceCount = 1;         // only instance 0 exists
  static constexpr int kScopeColumns = 4096;
  static constexpr long long kWorkerPollSliceMs = 250;
  static constexpr long long kLingerMs = 200;       // closing: wait this long for the client's end
  static constexpr int kWebBoardKeyListen = board_key::kWebListen;  // message-board keys of the web server
  static constexpr int kWebBoardKeyAutoSave = board_key::kWebAutoSave;
  static constexpr int kWebBoardKeyAllowList = board_key::kWebAllowList;
  static constexpr int kWebBoardKeyResources = board_key::kWebResources;

  struct WorkerSlot {
    WorkerSlot();
    std::atomic<bool> busy{false};
    platform::Event wake;
    std::mutex socketMutex;  // the worker's close against the stop's shutdown
    int socket = -1;
    int clientState = 0;     // 0 admitted, 1 denied
    char clientAddress[16] = {};
    platform::AlignedArray<char> receiveBuffer;
    web::WorkerOutput output;
    platform::AlignedArray<std::int32_t> updateValues;
    platform::AlignedArray<char> scriptBuffer;
    // What a failure caught inside a request step left behind.
    bool holdsRequestMutex = false;
    bool raisedUseCount = false;
    std::thread thread;
  };

  HttpServer();
  ~HttpServer();  // stops a running server
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Brings the object to life: help texts, sessions, the allow-list from the
  // host's text, the analyser, then the listener, auto-save and ten worker
  // threads. The port keeps its low 16 bits; 0 = no listening. Once only.
  void start(WebHost* host, int port, WebContext* context, const HttpServerOptions& options = {});
  // Ends every thread (each joined) and closes every socket and handle.
  // Saves nothing: read unsavedChanges() first and save afterwards.
  void stop();

  bool running() const { return started_ && !stopped_; }
  std::uint16_t port() const { return port_; }
  bool listening() const { return listeningEvent_.isSet(); }
  bool waitUntilListening(long long timeoutMs) { return listeningEvent_.wait(timeoutMs); }

  // Serves one connection on the calling thread with the slot of worker, as
  // that worker would, and leaves the socket open: drives the request intake
  // without the listener (regression replay and fuzzing).
  void serveOneConnection(int worker, int socket);

  // A setting was written through the web (update exchange, JSON API).
  void markSettingsChanged(int instance);
  bool unsavedChanges(int instance = 0) const;

  // What the route bodies use; sessions, legacy page state and the analyser
  // only under the request mutex, a worker's slot only on its own thread.
  WorkerSlot& workerSlot(int worker) { return *workers_[worker]; }
  web::WorkerOutput& output(int worker) { return workers_[worker]->output; }
  long sendStatusPage(const RequestContext& ctx, int code, const char* title, const char* text);
  long sendNotFound(const RequestContext& ctx);
  web::SessionTable& sessions() { return sessions_; }
  const web::HelpTextTable& helpTexts() const { return *helpTexts_; }
  BlackmanHarris* analyser() { return analyser_.get(); }
  WebHost* host() { return host_; }
  WebContext* context() { return context_; }
  const HttpServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  const web::AllowList& allowList() const { return allowList_; }  // listener thread only after start

  std::atomic<int> legacyPageId{kLegacyMainPageId};
  std::atomic<int> legacyColumnWidth{0};
  std::uint8_t scopeLevels[8][8][4] = {};
  platform::AlignedArray<std::int32_t> scopeTop;         // [4][4096], 9999 = nothing drawn
  platform::AlignedArray<std::int32_t> scopeBottom;      // [4][4096], 0 = nothing drawn
  platform::AlignedArray<std::int32_t> scopeMarkTop;     // [4096]
  platform::AlignedArray<std::int32_t> scopeMarkBottom;  // [4096]

  // The thread names of failure reports.
  static constexpr const char* kListenerName = "HTTP Server";
  static constexpr const char* kAutoSaveName = "HTTP AutoSave";
  static constexpr const char* kWorkerName = "HTTP Worker";

 private:
  struct KeptSocket {
    int socket;
    bool admitted;
    std::uint32_t address;
    std::int64_t acceptedNanos;
  };

  // Thread entries (under the guard) and bodies.
  void listenerThreadProc();
  void autoSaveThreadProc();
  void workerThreadProc(int worker);
  void listenLoop();
  void autoSaveLoop();
  void serveWorker(int worker);

  // Listener.
  int openListeningSocket(int* errorNumber, const char** step);
  void reportListenFailure(const char* step, int errorNumber);
  bool serveListeningSocket();
  void acceptConnections();
  int freeWorker() const;
  void handOver(int index, int worker);
  void removeKept(int index, bool close);
  void closeListenerSockets();
  bool pauseListener(long long ms);
  void reportAllowListProblems();
  void wakeListener();

  // Worker (request_worker.cpp).
  void serveConnection(WorkerSlot& slot, int worker);
  void recoverWorker(WorkerSlot& slot);
  void closeClient(WorkerSlot& slot, bool linger);
  void sendAccessDenied(WorkerSlot& slot);
  enum class Receive { kData, kClosed, kTimeout, kStopping };
  Receive receiveSome(int socket, char* buffer, std::size_t want, std::int64_t deadlineNanos, std::size_t* got);
  Receive receiveExactly(int socket, char* buffer, std::size_t count, std::int64_t deadlineNanos);
  bool upgradeWebSocket(RequestContext& ctx, WorkerSlot& slot, char* pathEnd);
  void readFrame(RequestContext& ctx, WorkerSlot& slot);
  void requestStep(RequestContext& ctx, WorkerSlot& slot);

  // Routes (route_dispatch.cpp).
  void dispatchRoute(RequestContext& ctx);
  void serveFileRoute(RequestContext& ctx);
  void serveLegacyRoute(RequestContext& ctx);
  void serveDeveloperImage(RequestContext& ctx);
  void serveModernAsset(int socket, const char* name, const char* contentType);
  void streamFile(int socket, int fd);
  bool refuseForeignOrigin(RequestContext& ctx);

  // Reports through the host's logger and message board.
  template <class... A>
  void report(int logLevel, int boardKey, const char* format, const A&... args);

  WebHost* host_ = nullptr;
  WebContext* context_ = nullptr;
  HttpServerOptions options_;
  WebRouteBodies* bodies_ = nullptr;
  std::uint16_t port_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  bool webFolder_ = false;
  std::atomic<bool> stopping_{false};

  std::unique_ptr<WorkerSlot> workers_[kWorkerCount];
  platform::RecursiveTimedMutex requestMutex_;
  web::SessionTable sessions_;
  std::unique_ptr<web::HelpTextTable> helpTexts_;

  // Listener state.
  web::AllowList allowList_;
  mutable platform::Event listeningEvent_{true};
  int wakeFd_ = -1;  // eventfd: stop and freed workers wake the listener
  int listenSocket_ = -1;
  KeptSocket kept_[kKeptSockets - 1];  // connections waiting for a worker (listener thread only)
  int keptCount_ = 0;
  int listenErrorReported_ = 0;
  std::thread listenerThread_;

  // Automatic save.
  std::atomic<bool> changed_[kInstanceCount] = {};
  std::mutex changeTimesMutex_;
  std::int64_t firstUnsavedNanos_ = 0;
  std::int64_t lastChangeNanos_ = 0;
  platform::Event autoSaveEvent_;
  std::thread autoSaveThread_;

  // Spectrum analyser and its buffers.
  platform::AlignedArray<std::uint8_t> analysisBuffer_;
  std::uint8_t* fftWork_ = nullptr;
  std::unique_ptr<BlackmanHarris> analyser_;  // allocated on its own 64-byte boundary
};
