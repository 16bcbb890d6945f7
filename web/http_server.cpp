#include "web/http_server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/error_text.h"
#include "params/param_registry.h"
#include "web/element_kinds.h"
#include "web/pages/asset_files.h"
#include "web/pages/help_texts.h"
#include "web/server/http_server_report.h"
#include "web/server/request_text.h"
#include "web/pages/web_route_bodies.h"

namespace {

// The server holds a socket for every waiting head and every reply its
// client has not taken yet, by the thousand: the process may open as many
// handles as the system lets it (the soft limit raised to the hard one).
void raiseHandleLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

HttpServer::HttpServer() : helpTexts_(std::make_unique<web::HelpTextTable>()) {
  services_.output = &outputs_;
  services_.sessions = &sessions_;
  services_.helpTexts = helpTexts_.get();
  services_.kinds = &web::elementKinds();
  services_.legacyFrames = &legacyFrames_;
  services_.server = this;
  shared_.services = &services_;
  shared_.requestMutex = &requestMutex_;
  shared_.stopping = &stopping_;
  shared_.hostNames = &hostNames_;
  shared_.released = [this] {
    listener_.wake();
    replySender_.workerFreed();
  };
  for (int i = 0; i < kAllWorkers; ++i) {
    workers_[i] = std::make_unique<web::RequestWorker>();
    workers_[i]->attach(i, &shared_);
    workerBuffers_[i] = workers_[i].get();
  }
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(WebHost* host, int port, WebContext* context, const HttpServerOptions& options) {
  if (started_) return;
  started_ = true;
  helpTexts_->fill(static_cast<std::uint16_t>(port), web::machineAddressTexts());
  host_ = host;
  context_ = context;
  options_ = options;
  RouteBodies& bodies = options_.routeBodies ? *options_.routeBodies : builtInRouteBodies();
  if (!options_.modernAssets) options_.modernAssets = web::modernAssetTable();
  if (!options_.legacyAssets) options_.legacyAssets = web::legacyAssetTable();

  struct stat st;
  std::string webFolder = options_.workingFolder + "/.web";
  const bool hasWebFolder = ::stat(webFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  router_ = std::make_unique<web::Router>(services_, options_, bodies, hasWebFolder);

  // The outputs take each element as the class of its kind: a page with an
  // element that does not fit is not served at all.
  std::string mismatch;
  if (ParamRegistry* page = host_ ? host_->webRegistry() : nullptr;
      page && !web::checkElementKinds(*services_.kinds, *page, mismatch)) {
    report(AsyncLog::kLevelCritical, kWebBoardKeyResources, "Web interface cannot start: the page's {}", mismatch);
    stopped_ = true;
    return;
  }
  if (context_) {
    context_->registry.store(host_ ? host_->webRegistry() : nullptr);
    context_->model.store(host_ ? host_->webModel() : nullptr);
    context_->appValue.store(host_ ? host_->webContextValue() : 0);
  }
  sessions_.clear();
  // Bad requests have no end to see: the condition is over after a quiet minute.
  badCharacters_ = std::make_unique<RepeatingReport>(
      host_ ? host_->webInstanceConfig() : nullptr, kWebBoardKeyBadCharacters,
      RepeatingReport::QuietEnd{BoardLevel::kNotice, AsyncLog::kLevelInfo,
                                "No request with bad characters in the last minute"});

  stopping_.store(false);
  legacyFrames_.reset();
  port_ = static_cast<std::uint16_t>(port);

  // The display views with the spectrum analyser and its buffers.
  try {
    displays_ = std::make_unique<web::DisplayViews>(host_ ? host_->webInstanceConfig() : nullptr);
  } catch (const std::bad_alloc&) {
    displays_.reset();
  }
  if (!displays_ || !displays_->analyserReady()) {
    report(AsyncLog::kLevelCritical, kWebBoardKeyResources,
           "Web interface: not enough memory for the spectrum analyser; the spectrum display stays empty");
  }
  if (displays_ && displays_->rasterReady()) {
    if (!displays_->scratchReady()) displays_->reportMissing(web::DisplayViews::Missing::kScratch);
    services_.displays = displays_.get();
  }

  if (host_ && !host_->webInterfaceEnableSetting()) {
    report(AsyncLog::kLevelInfo, 0,
           "\"Enable web interface\" is off; the setting has no effect, the web server runs on port {} "
           "(port 0 turns it off)",
           static_cast<int>(port_));
  }

  raiseHandleLimit();
  bool buffersReady = true;
  for (auto& w : workers_) buffersReady = buffersReady && w->valid();
  if (!buffersReady || !listener_.prepare() ||
      !replySender_.start(host_, options_.pendingReplies, options_.pendingReplyBytes,
                          [this](int socket, const web::OpenWebSocket& open) { return giveWebSocket(socket, open); },
                          [this] { listener_.finishedRepliesLetGo(); })) {
    report(AsyncLog::kLevelCritical, kWebBoardKeyResources,
           "Web interface cannot start: not enough memory or file handles");
    stopped_ = true;
    return;
  }

  shared_.router = router_.get();
  shared_.host = host_;
  shared_.context = context_;
  shared_.requestMutexWaitMs = options_.requestMutexWaitMs;
  shared_.headTimeoutMs = options_.headTimeoutMs;
  shared_.webSocketIdleTimeoutMs = options_.webSocketIdleTimeoutMs;
  shared_.replySender = &replySender_;
  shared_.pacer = &pacer_;
  pacer_.start([this](web::PacedRequest&& request) { listener_.returnPaced(std::move(request)); });
  shared_.replyDeadline = web::ReplyDeadline{options_.replyFloorMs, options_.replyBytesPerSecond};
  autoSaver_.start(host_, context_, web::AutoSaver::Timing{options_.autoSaveDelayMs, options_.autoSaveLatestMs});
  // The workers are ready before the listener can hand over a socket.
  for (auto& w : workers_) w->start();
  web::HttpListener::Settings listen;
  listen.bindAddress = options_.bindAddress;
  listen.port = port_;
  listen.headTimeoutMs = options_.headTimeoutMs;
  listen.sendTimeoutMs = options_.sendTimeoutMs;
  listen.listenRetryMs = options_.listenRetryMs;
  if (options_.waitingHeadBytes > 0) listen.waitingBudgetBytes = options_.waitingHeadBytes;
  listener_.start(host_, listen, this, &hostNames_, &stopping_);
}

bool HttpServer::takeWebPort(int port) {
  if (!options_.followsWebPortSetting || port == listener_.port()) return true;
  int errorNumber = 0;
  const char* step = "";
  const int socket = listener_.openListeningSocket(static_cast<std::uint16_t>(port), &errorNumber, &step);
  if (socket < 0) {
    report(AsyncLog::kLevelError, kWebBoardKeyListen,
           "Web interface stays on port {}: it cannot listen on port {} ({} failed: {} ({}))",
           static_cast<int>(listener_.port()), port, step, platform::systemErrorText(errorNumber), errorNumber);
    return false;
  }
  listener_.adoptListeningSocket(socket, static_cast<std::uint16_t>(port));
  return true;
}

void HttpServer::stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  stopSteps_.begin();
  stopping_.store(true, std::memory_order_release);
  // Every thread is told at once, then each is joined. The server's threads
  // run at a low priority: on a busy machine each wake-up waits its turn for
  // a processor, and woken one after another, as each join came, those waits
  // added up to seconds. Woken together, they wait at the same time.
  for (auto& w : workers_) w->interrupt();  // each closes its own connection
  pacer_.beginStop();
  listener_.wake();
  autoSaver_.beginStop();
  replySender_.beginStop();
  stopSteps_.end("telling the threads to stop");
  listener_.join();
  stopSteps_.end("joining the listener");
  autoSaver_.stop();
  stopSteps_.end("joining the auto-save");
  for (int i = 0; i < kWorkerCount; ++i) workers_[i]->join();
  stopSteps_.end("joining the request workers");
  for (int i = kWorkerCount; i < kAllWorkers; ++i) workers_[i]->join();
  stopSteps_.end("joining the WebSocket workers");
  // The replies still in hand end with the server.
  replySender_.stop();
  stopSteps_.end("joining the reply sender");
  // Last: a view's thread may be inside the history's wait, which nothing
  // cuts short. What it would hand back once out of it is reset instead.
  pacer_.stop();
  stopSteps_.end("joining the pacer");
  listener_.release();
  services_.displays = nullptr;
  displays_.reset();
  badCharacters_.reset();
  stopSteps_.end("freeing the display views");
}

web::ConnectionTaker::Handover HttpServer::takeConnection(int socket, std::uint32_t client, const char* head,
                                                          std::size_t headBytes, bool paced) {
  // A worker that has ended for the stop looks free: nothing goes to one.
  if (stopping()) return Handover::kWait;
  const bool webSocket = web::headAsksForWebSocket(head, headBytes);
  const int first = webSocket ? kWorkerCount : 0;
  const int end = webSocket ? kAllWorkers : kWorkerCount;
  for (int i = first; i < end; ++i) {
    if (workers_[i]->claim()) {
      workers_[i]->take(socket, client, head, headBytes, paced);
      return Handover::kTaken;
    }
  }
  return webSocket ? Handover::kFull : Handover::kWait;
}

bool HttpServer::giveWebSocket(int socket, const web::OpenWebSocket& open) {
  if (stopping()) return false;
  for (int i = kWorkerCount; i < kAllWorkers; ++i) {
    if (workers_[i]->claim()) return workers_[i]->takeWebSocket(socket, open);
  }
  return false;
}

void HttpServer::reportBadRequestCharacters(std::size_t count, const char* from) {
  // The client's bytes as plain text: control and non-ASCII bytes as \xHH.
  std::string excerpt;
  for (std::size_t i = 0; from[i] != '\0' && i < kBadCharacterExcerptChars; ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      excerpt += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      excerpt += "\\x";
      excerpt += kHex[c >> 4];
      excerpt += kHex[c & 0xF];
    }
  }
  if (::strnlen(from, kBadCharacterExcerptChars + 1) > kBadCharacterExcerptChars) excerpt += "...";
  if (badCharacters_) {
    badCharacters_->occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning,
                             "Bad character in string - {} in one request, from: {}", count, excerpt);
  }
}

void HttpServer::tellOperator(const char* text) {
  if (KovalinkInstanceConfig* config = host_ ? host_->webInstanceConfig() : nullptr)
    reportBoardAndLog(*config, BoardLevel::kNotice, 0, AsyncLog::kLevelInfo, "{}", text);
}

std::unique_ptr<web::PlainReply> HttpServer::serveOneConnection(int worker, int socket) {
  return workers_[worker]->serveOne(socket);
}
