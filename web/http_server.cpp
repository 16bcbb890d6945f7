#include "web/http_server.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "dsp/fft.h"
#include "dsp/signal_core.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "web/help_texts.h"
#include "web/http_server_report.h"
#include "web/reply_texts.h"
#include "web/scope_levels.h"
#include "web/thread_guard.h"

namespace {
constexpr std::int32_t kScopeEmptyTop = 9999;
constexpr std::int64_t kNanosPerMilli = 1'000'000;
}  // namespace

HttpServer::WorkerSlot::WorkerSlot()
    : receiveBuffer(platform::makeAlignedArray<char>(kReceiveBufferBytes)),
      updateValues(platform::makeAlignedArray<std::int32_t>(kUpdateValueCount)),
      scriptBuffer(platform::makeAlignedArray<char>(kScriptBufferBytes)) {}

HttpServer::HttpServer()
    : scopeTop(platform::makeAlignedArray<std::int32_t>(4 * kScopeColumns)),
      scopeBottom(platform::makeAlignedArray<std::int32_t>(4 * kScopeColumns)),
      scopeMarkTop(platform::makeAlignedArray<std::int32_t>(kScopeColumns)),
      scopeMarkBottom(platform::makeAlignedArray<std::int32_t>(kScopeColumns)),
      helpTexts_(std::make_unique<web::HelpTextTable>()) {
  for (auto& w : workers_) w = std::make_unique<WorkerSlot>();
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(WebHost* host, int port, WebContext* context, const HttpServerOptions& options) {
  if (started_) return;
  started_ = true;
  helpTexts_->fill(static_cast<std::uint16_t>(port), web::machineAddressTexts());
  host_ = host;
  context_ = context;
  options_ = options;
  bodies_ = options_.routeBodies ? options_.routeBodies : &builtInRouteBodies();

  struct stat st;
  std::string webFolder = options_.workingFolder + "/.web";
  webFolder_ = ::stat(webFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);

  if (context_) {
    context_->registry.store(host_ ? host_->webRegistry() : nullptr);
    context_->model.store(host_ ? host_->webModel() : nullptr);
    context_->appValue.store(host_ ? host_->webContextValue() : 0);
  }
  sessions_.clear();

  char text[web::AllowList::kTextChars + 1] = {};
  if (host_) host_->copyAllowListText(text, sizeof text);
  allowList_.load(text);
  reportAllowListProblems();

  stopping_.store(false);
  legacyColumnWidth.store(0);
  legacyPageId.store(kLegacyMainPageId);
  port_ = static_cast<std::uint16_t>(port);

  // The spectrum analyser and its buffers.
  analysisBuffer_ = platform::makeAlignedArray<std::uint8_t>(BlackmanHarris::kAnalysisBufferBytes);
  std::int32_t workBytes = dsp::fftWorkBufferSize;
  fftWork_ = workBytes > 0 ? static_cast<std::uint8_t*>(dsp::allocateSignalBuffer(workBytes)) : nullptr;
  try {
    analyser_ = std::make_unique<BlackmanHarris>(BlackmanHarris::Buffers{analysisBuffer_.get(), fftWork_});
  } catch (const std::bad_alloc&) {
    analyser_.reset();
  }
  if (!analysisBuffer_ || !analyser_ || (workBytes > 0 && !fftWork_)) {
    report(AsyncLog::kLevelCritical, kWebBoardKeyResources,
           "Web interface: not enough memory for the spectrum analyser; the spectrum display stays empty");
  }

  web::computeScopeLevels(scopeLevels);
  if (scopeTop && scopeBottom && scopeMarkTop && scopeMarkBottom) {
    std::fill_n(scopeTop.get(), 4 * kScopeColumns, kScopeEmptyTop);
    std::fill_n(scopeBottom.get(), 4 * kScopeColumns, 0);
    std::fill_n(scopeMarkTop.get(), kScopeColumns, kScopeEmptyTop);
    std::fill_n(scopeMarkBottom.get(), kScopeColumns, 0);
  }

  if (host_ && !host_->webInterfaceEnableSetting()) {
    report(AsyncLog::kLevelInfo, 0,
           "\"Enable web interface\" is off; the setting has no effect, the web server runs on port {} "
           "(port 0 turns it off)",
           static_cast<int>(port_));
  }

  bool buffersReady = true;
  for (auto& w : workers_) {
    buffersReady = buffersReady && w->receiveBuffer && w->output.valid() && w->updateValues && w->scriptBuffer;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!buffersReady || wakeFd_ < 0) {
    report(AsyncLog::kLevelCritical, kWebBoardKeyResources,
           "Web interface cannot start: not enough memory or file handles");
    stopped_ = true;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    return;
  }

  changed_[0].store(false);
  autoSaveEvent_.reset();
  listeningEvent_.reset();
  // The worker slots are ready before the listener can hand over a socket.
  autoSaveThread_ = platform::startThread(kAutoSaveName, platform::kPriorityLowest, 0,
                                          [this] { autoSaveThreadProc(); });
  for (int i = 0; i < kWorkerCount; ++i) {
    WorkerSlot& w = *workers_[i];
    w.busy.store(true);  // until the worker waits for its first connection
    w.wake.reset();
    w.socket = -1;
    w.thread = platform::startThread(kWorkerName, platform::kPriorityLowest, 0, [this, i] { workerThreadProc(i); });
  }
  listenerThread_ = platform::startThread(kListenerName, platform::kPriorityLowest, 0,
                                          [this] { listenerThreadProc(); });
}

void HttpServer::stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  stopping_.store(true, std::memory_order_release);
  wakeListener();
  // Wakes every worker blocked on its connection; each worker closes its own socket.
  for (auto& w : workers_) {
    std::lock_guard<std::mutex> lock(w->socketMutex);
    if (w->socket >= 0) ::shutdown(w->socket, SHUT_RDWR);
  }
  if (listenerThread_.joinable()) listenerThread_.join();
  autoSaveEvent_.set();
  if (autoSaveThread_.joinable()) autoSaveThread_.join();
  for (auto& w : workers_) w->wake.set();
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  analyser_.reset();
  if (fftWork_) dsp::freeSignalBuffer(fftWork_);
  fftWork_ = nullptr;
  analysisBuffer_.reset();
  listeningEvent_.reset();
}

void HttpServer::wakeListener() {
  if (wakeFd_ < 0) return;
  std::uint64_t one = 1;
  ssize_t n = ::write(wakeFd_, &one, sizeof one);
  (void)n;  // a full counter already wakes the listener
}

long HttpServer::sendStatusPage(const RequestContext& ctx, int code, const char* title, const char* text) {
  return output(ctx.worker).sendStatusPage(ctx.upgraded, ctx.socket, code, title, text);
}

long HttpServer::sendNotFound(const RequestContext& ctx) {
  return sendStatusPage(ctx, web::kStatusNotFound, web::kNotFoundTitle, web::kNotFoundText);
}

void HttpServer::markSettingsChanged(int instance) {
  if (instance < 0 || instance >= kInstanceCount) return;
  {
    std::lock_guard<std::mutex> lock(changeTimesMutex_);
    std::int64_t now = platform::steadyNanos();
    if (!changed_[instance].load()) firstUnsavedNanos_ = now;
    lastChangeNanos_ = now;
    changed_[instance].store(true);
  }
  autoSaveEvent_.set();
}

bool HttpServer::unsavedChanges(int instance) const {
  return instance >= 0 && instance < kInstanceCount && changed_[instance].load();
}

// Saves 30 s after the last change and at the latest 5 minutes after the first
// unsaved one; a failed save stays pending and is tried again after the delay.
void HttpServer::autoSaveLoop() {
  const std::int64_t delay = options_.autoSaveDelayMs * kNanosPerMilli;
  const std::int64_t latest = options_.autoSaveLatestMs * kNanosPerMilli;
  bool failing = false;
  while (!stopping()) {
    long long waitMs = options_.autoSaveDelayMs;
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(changeTimesMutex_);
      if (changed_[0].load()) {
        std::int64_t deadline = std::min(lastChangeNanos_ + delay, firstUnsavedNanos_ + latest);
        std::int64_t left = deadline - platform::steadyNanos();
        due = left <= 0;
        waitMs = due ? 0 : (left + kNanosPerMilli - 1) / kNanosPerMilli;
      }
    }
    if (!due) {
      autoSaveEvent_.wait(waitMs);
      continue;  // a change moves the deadline; a time-out is looked at on the next pass
    }
    if (stopping()) return;
    changed_[0].store(false);  // a change during the save is saved by a later pass
    bool saved = true;
    if (context_) {
      context_->useCount.fetch_add(1);
      if (context_->registry.load() && context_->model.load() && host_ && host_->settingsLoaded()) {
        saved = host_->saveSettings();
      }
      context_->useCount.fetch_sub(1);
    }
    if (!saved) {
      {
        std::lock_guard<std::mutex> lock(changeTimesMutex_);
        std::int64_t now = platform::steadyNanos();
        if (!changed_[0].load()) firstUnsavedNanos_ = now;
        lastChangeNanos_ = now;
        changed_[0].store(true);
      }
      if (!failing) {
        report(AsyncLog::kLevelError, kWebBoardKeyAutoSave,
               "Saving the settings changed in the web interface failed; trying again in {} s",
               options_.autoSaveDelayMs / 1000);
      }
      failing = true;
    } else if (failing) {
      report(AsyncLog::kLevelInfo, kWebBoardKeyAutoSave, "The settings changed in the web interface are saved again");
      failing = false;
    }
  }
}

void HttpServer::listenerThreadProc() {
  web::runGuarded(kListenerName, [this] { listenLoop(); },
                  [this](const std::string&) {
                    report(AsyncLog::kLevelCritical, kWebBoardKeyListen,
                           "Web interface listener failed; no new connections until the web server is restarted");
                  });
  closeListenerSockets();
}

void HttpServer::autoSaveThreadProc() {
  web::runGuarded(kAutoSaveName, [this] { autoSaveLoop(); },
                  [this](const std::string&) {
                    report(AsyncLog::kLevelCritical, kWebBoardKeyAutoSave,
                           "Web interface auto-save failed; settings changed in the web interface are saved at exit");
                  });
}

void HttpServer::workerThreadProc(int worker) {
  for (bool done = false; !done;) {
    done = web::runGuarded(kWorkerName, [this, worker] { serveWorker(worker); },
                           [this](const std::string&) {
                             report(AsyncLog::kLevelCritical, 0, "Web interface worker failed and serves again");
                           });
  }
}
