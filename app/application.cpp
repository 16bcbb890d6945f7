#include "foundation/last_problem.h"
#include "app/application.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <exception>
#include <memory>
#include <sstream>
#include <vector>

#include "app/soundcard_services.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "foundation/log_sinks.h"
#include "foundation/user_message_list.h"
#include "net/host_lookup.h"
#include "params/p_orbeck_koek_error.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "platform/mutex.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "web/server/thread_guard.h"

extern char** environ;

namespace {

constexpr BoardLevel kNoSoundcardBoardLevel = BoardLevel::kError;
// At the stop's bound: how long the settings save may wait for the settings
// and the log for its last lines (a starved log thread takes its time; all
// three stay within the 5 s a stop may take).
constexpr long long kAbandonSettingsWaitMs = 300;
constexpr long long kAbandonLogWaitMs = 600;

bool displayPresent() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Hands the address to the desktop's browser and waits for the opener.
void openInBrowser(const std::string& address) {
  char program[] = "xdg-open";
  std::string argument = address;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// ---- MainLoop ----

void MainLoop::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  condition_.notify_one();
}

void MainLoop::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  condition_.notify_one();
}

void MainLoop::run(const std::atomic<bool>& quit) {
  while (!quit.load()) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait(lock, [&] { return woken_ || !queue_.empty() || quit.load(); });
      woken_ = false;
      if (queue_.empty()) continue;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

// ---- Application ----

Application::Application(ApplicationOptions options)
    : options_(std::move(options)), soundcards_(options_.soundcards ? *options_.soundcards : portaudioSoundcards()) {
  // A restart's new start takes the paths the first start resolved.
  if (options_.restartedAfter && carriedPaths_.takeCarried(options_.restartedAfter->carried)) {
    options_.model.resolvedPaths = &carriedPaths_;
  }
}

Application::~Application() {
  // run() joins the run thread; an owner that never ran it has nothing running.
  if (runThread_.joinable()) {
    interruptStop();
    runThread_.join();
  }
  // The guard first: the signal thread may still arm it, which then does
  // nothing; then the signal thread, which the guard's action reaches.
  stopGuard_.finish();
  stopSignals_.reset();
}

void Application::takeStopSignals() {
  stopSignals_ = std::make_unique<platform::StopSignalThread>([this](int) { interruptStop(); });
}

int Application::run() {
  // The sound library may not answer (a sound server that hangs): start-up
  // goes on without it, and the card opens once it answers.
  soundcards_.boundStartUp();
  {
    // Published under the lock the stop-signal path reads it with.
    std::lock_guard<std::mutex> lock(modelMutex_);
    appState_.createModel(soundcards_, options_.model);
    std::lock_guard<std::mutex> record(stopRecord_.mutex);
    ModelCommon& model = *appState_.model();
    stopRecord_.config = model.instanceConfig();
    stopRecord_.registry = appState_.registry;
    stopRecord_.settingsFile = model.paths().settingsFile;
    stopRecord_.paths = model.paths().carried();
  }
  // Start-up runs at normal priority (the web interface's start must not wait
  // behind every ordinary task of a busy machine); then the run thread idles
  // at the lowest.
  runThread_ = platform::startThread("Run", platform::kPriorityNormal, 0, [this] { runThread(); });
  readyEvent_.wait();
  mainLoop_.run(quitFlag_);
  runThread_.join();
  // Joined here: the process may end at once (something was left behind).
  stopGuard_.finish();
  return 0;
}

void Application::boundTheStop() {
  soundcards_.boundWaits();
  if (options_.stopBoundSeconds > 0.0) stopGuard_.arm(options_.stopBoundSeconds);
}

void Application::setStopStep(const char* step) {
  std::lock_guard<std::mutex> lock(stopRecord_.mutex);
  stopRecord_.step = step;
}

void Application::abandonStop() {
  // Held to the end: the run thread cannot take the log or the registry away meanwhile.
  stopRecord_.mutex.lock();
  StopRecord& r = stopRecord_;
  const std::string library = soundcards_.leftRunning(0.0);
  const char* settings = "the stop had saved the settings";
  if (!r.saved) {
    // Before start-up is complete nothing can have changed the settings the file gave.
    settings = "no settings to save";
    if (r.started && r.registry && appState_.settingsLoaded()) {
      // Saved like the stop saves them: under the settings lock, whoever else
      // holds it. The stuck step may be the one that knows of unsaved web
      // changes, so the settings themselves are compared with the file's.
      std::unique_lock<platform::RecursiveTimedMutex> lock(r.registry->settingsMutex(), std::defer_lock);
      SettingsStore& store = r.registry->store();
      if (!lock.try_lock_for(std::chrono::milliseconds(kAbandonSettingsWaitMs)))
        settings = "the settings could not be saved";
      else if (!store.changedSinceSaved())
        settings = "no settings changed";
      else
        settings = store.saveSettings(r.settingsFile.c_str()) ? "settings saved" : "the settings could not be saved";
    }
  }
  const std::string thread = library.empty() ? "" : ", the sound library's thread inside " + library;
  // Decided before the last lines, so that they can say a stop cancelled it.
  int inARow = 1;
  std::string recent;
  bool restartAsked = false;
  {
    std::lock_guard<std::mutex> lock(gate_.mutex);
    restartAsked = !gate_.reason.empty();
    inARow = gate_.inARow;
    recent = gate_.recent;
  }
  const std::string restart = decideRestart();
  const bool cancelled = restartAsked && restart.empty();
  if (r.config && !r.config->logger().stopped()) {
    AsyncLog::Logger& log = r.config->logger();
    log.log(AsyncLog::kLevelCritical, kStopBoundText, options_.stopBoundSeconds, r.step, thread.c_str(), settings);
    if (cancelled) log.log(AsyncLog::kLevelWarning, kStoppedInsteadText);
    // The stuck step's thread may still report (the sound card's loop ending):
    // the stop line stays the last line of the log.
    log.stopWith(kAbandonLogWaitMs, AsyncLog::kLevelInfo, kStoppingText);
  } else {
    std::fprintf(stderr, "The stop did not finish within %g s: stuck %s%s; %s\n", options_.stopBoundSeconds, r.step,
                 thread.c_str(), settings);
    if (cancelled) stopInsteadOfRestart(r.paths);
  }
  // No stdio flush: a console that does not take its output would hold it.
  // The log's own sinks flush each line they write.
  if (!restart.empty()) restartInPlace(restart, withRecentRestarts(r.paths, recent), inARow);
  platform::endProcessNow(0);
}

void Application::restartInPlace(const std::string& reason, const platform::CarriedTexts& paths, int inARow) {
  // A stop signal that came after the decision was left pending: the
  // process ends as asked. (One that comes after this look is still pending
  // in the new start, which then ends before it starts anything.)
  if (platform::stopSignalPending()) stopInsteadOfRestart(paths);
  const std::string failure = platform::restartProcess(reason, paths, inARow);
  std::fprintf(stderr, "Kovalink could not restart itself: %s\n", failure.c_str());
  platform::endProcessNow(1);
}

void Application::stopInsteadOfRestart(const platform::CarriedTexts& paths) {
  std::fprintf(stderr, "%s\n", kStoppedInsteadText);
  // The model's logger has written its stop line: a logger of its own on the
  // same folder adds this one.
  AppPaths record;
  if (record.takeCarried(paths) && !record.logFolder.empty()) {
    KovalinkInstanceConfig config;
    AsyncLog::setupLogging(config, record.logFolder);
    config.logger().log(AsyncLog::kLevelWarning, kStoppedInsteadText);
    config.logger().stop();
  }
  platform::endProcessNow(0);
}

int Application::finish(int status) {
  if (const std::string reason = decideRestart(); !reason.empty()) {
    // The sound library failed and was left behind: the program starts
    // again in its place, settings saved, and opens the card anew.
    platform::CarriedTexts paths;
    {
      std::lock_guard<std::mutex> lock(stopRecord_.mutex);
      paths = stopRecord_.paths;
    }
    int inARow = 1;
    std::string recent;
    {
      std::lock_guard<std::mutex> lock(gate_.mutex);
      inARow = gate_.inARow;
      recent = gate_.recent;
    }
    restartInPlace(reason, withRecentRestarts(paths, recent), inARow);
  }
  if (leftBehind() || Networking::HostLookup::leftOut() > 0) {
    // A thread is still inside a sound-library call that did not return
    // (the log says which), or a name look-up is still out: the process
    // ends without waiting for it (and without tearing the library down).
    // (The console log flushed each line it wrote; nothing else is pending
    // on standard output.)
    platform::endProcessNow(status);
  }
  return status;
}

void Application::noteStopAsked() {
  std::lock_guard<std::mutex> lock(gate_.mutex);
  gate_.stopAsked = true;
}

bool Application::stopAsked() {
  std::lock_guard<std::mutex> lock(gate_.mutex);
  return gate_.stopAsked;
}

std::string Application::decideRestart() {
  std::lock_guard<std::mutex> lock(gate_.mutex);
  if (gate_.decision) return *gate_.decision;
  if (gate_.reason.empty()) return {};  // no restart asked for (yet): nothing to decide
  // A stop the operator asked for, or a stop signal the signal thread took
  // before this, cancels the restart; from here on it takes none.
  const bool restart = !gate_.stopAsked && (!stopSignals_ || stopSignals_->closeForRestart());
  gate_.decision = restart ? gate_.reason : std::string();
  return *gate_.decision;
}

void Application::settleRestart(AsyncLog::Logger& log) {
  {
    std::lock_guard<std::mutex> lock(gate_.mutex);
    if (gate_.reason.empty()) return;
  }
  if (decideRestart().empty()) log.log(AsyncLog::kLevelWarning, kStoppedInsteadText);
}

RestartPlan Application::planRestart(std::int64_t nowNanos, const std::optional<platform::RestartNote>& last,
                                     bool streamed, const RestartBackoff& backoff) {
  const auto nanos = [](double seconds) { return static_cast<std::int64_t>(seconds * platform::kNanosPerSecond); };
  RestartPlan plan{nowNanos, 1, {}};
  const std::int64_t lastAt = last ? std::min(nowNanos, last->steadyNanos) : nowNanos;
  // A start that streamed served: its failure is the first of a new row.
  if (last && !streamed && nowNanos - lastAt < nanos(backoff.quietSeconds)) {
    // The delay doubles with each restart in a row: the count saturates, the
    // delay stops at the longest.
    double delay = backoff.firstDelaySeconds;
    for (int n = 1; n < last->inARow && delay < backoff.longestDelaySeconds; ++n) delay *= 2.0;
    delay = std::min(delay, backoff.longestDelaySeconds);
    plan = {
        std::max(nowNanos, lastAt + nanos(delay)), std::min(last->inARow, platform::kMaxRestartsInARow - 1) + 1, {}};
  }
  // The restarts of the last 5 minutes, whether they waited or not: those
  // the last start carried (the last alone from a start that carried none).
  if (last) {
    const auto carried = last->carried.find(kRecentRestartsName);
    std::istringstream times(carried != last->carried.end() ? carried->second : std::to_string(lastAt));
    for (std::int64_t at = 0; times >> at;) {
      if (at <= plan.dueNanos && plan.dueNanos - at < nanos(kRecentRestartsSeconds)) plan.recent.push_back(at);
    }
  }
  if (plan.recent.size() >= kRecentRestartsKept)
    plan.recent.erase(plan.recent.begin(), plan.recent.end() - (kRecentRestartsKept - 1));
  plan.recent.push_back(plan.dueNanos);
  return plan;
}

platform::CarriedTexts Application::withRecentRestarts(const platform::CarriedTexts& paths, const std::string& recent) {
  platform::CarriedTexts carried = paths;
  if (!recent.empty()) carried[kRecentRestartsName] = recent;
  return carried;
}

bool Application::restartWhenTheLibraryFailed(KovalinkInstanceConfig& config) {
  const std::string failure = soundcards_.libraryFailure();
  if (failure.empty()) return false;
  const std::int64_t now = platform::steadyNanos();
  if (restartPlan_.dueNanos < 0) {
    // Restarts in a row back off: a library that fails at every start does
    // not have the program start over and over; a start that streamed is
    // none of those.
    restartPlan_ = planRestart(now, options_.restartedAfter, soundcards_.streamed(), options_.restartBackoff);
    if (restartPlan_.dueNanos > now) {
      reportBoardAndLog(config, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical, kRestartLaterText, failure,
                        static_cast<double>(restartPlan_.dueNanos - now) / platform::kNanosPerSecond,
                        restartPlan_.inARow,
                        static_cast<double>(std::max<std::int64_t>(0, now - options_.restartedAfter->steadyNanos)) /
                            platform::kNanosPerSecond);
    }
  }
  if (now < restartPlan_.dueNanos) return false;
  const std::string reason = fmt::format(kLibraryFailedReason, failure);
  {
    std::lock_guard<std::mutex> lock(gate_.mutex);
    if (gate_.stopAsked) return false;
    gate_.reason = reason;
    gate_.inARow = restartPlan_.inARow;
    gate_.recent.clear();
    for (const std::int64_t at : restartPlan_.recent)
      gate_.recent += (gate_.recent.empty() ? "" : " ") + std::to_string(at);
  }
  reportBoardAndLog(config, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical, kRestartText, reason,
                    restartPlan_.recent.size());
  boundTheStop();
  quitFlag_.store(true);
  mainLoop_.wake();
  return true;
}

void Application::interruptStop() {
  noteStopAsked();
  boundTheStop();
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (ModelCommon* model = appState_.model()) {
      model->instanceConfig()->logger().log(AsyncLog::kLevelInfo, kInterruptText);
    }
  }
  quitFlag_.store(true);
  runBell_.ring();
  mainLoop_.wake();
}

void Application::exitProgram() {
  noteStopAsked();
  boundTheStop();
  quitFlag_.store(true);
  runBell_.ring();
}

HttpServer* Application::webServer() {
  std::lock_guard<std::mutex> lock(webServerMutex_);
  return webServer_.get();
}

void Application::startUpFailed(const std::exception& e) {
  // Nothing more can start: reported, and the process stops as if asked to.
  appState_.model()->instanceConfig()->logger().log(AsyncLog::kLevelCritical, "Start-up failed: {}", e.what());
  std::fprintf(stderr, "Kovalink start-up failed: %s\n", e.what());
  quitFlag_.store(true);
  runBell_.ring();
}

void Application::runThread() {
  try {
    startUp();
  } catch (const std::exception& e) {
    startUpFailed(e);
  }
  {
    // The web interface serves from here on: what it changes is the stop's to save.
    std::lock_guard<std::mutex> lock(stopRecord_.mutex);
    stopRecord_.started = true;
    stopRecord_.step = "starting the sound system";
  }
  if (!quitFlag_.load()) {
    try {
      takeSoundcards();
    } catch (const std::exception& e) {
      startUpFailed(e);
    }
  }
  soundcards_.startUpDone();
  readyEvent_.set();
  tray_.addTrayIcon(appState_.model()->instanceConfig());
  platform::setCurrentThreadPriority(platform::kPriorityLowest);

  KovalinkInstanceConfig& config = *appState_.model()->instanceConfig();
  setStopStep("running");
  config.newsBell.store(&runBell_);
  // Asleep until there is news, the stop, or something falls due.
  std::int64_t tiltQuietUntil = 0;  // a refused tilt input is recorded at most once a retry interval
  while (!quitFlag_.load()) {
    const std::uint64_t seen = config.news.load();
    const std::int64_t now = platform::steadyNanos();
    std::int64_t due = -1;
    const auto dueAt = [&due](std::int64_t at) {
      if (at >= 0 && (due < 0 || at < due)) due = at;
    };
    if (config.tiltInputRefused.load()) {
      if (now < tiltQuietUntil) {
        dueAt(tiltQuietUntil);
      } else {
        recordPendingProblems(config);
        tiltQuietUntil = now + kRetryNanos;
      }
    }
    if (restartWhenTheLibraryFailed(config)) break;
    if (restartPlan_.dueNanos > now) dueAt(restartPlan_.dueNanos);
    dueAt(soundcards_.libraryHangDueNanos());
    // Cards the sound library did not list (it did not answer) are taken once it answers.
    if (soundcardsPending_ && soundcards_.libraryAnswers()) {
      try {
        takeSoundcards();
      } catch (const std::exception& e) {
        soundcardsPending_ = false;
        config.logger().log(AsyncLog::kLevelCritical, "The sound cards could not be taken: {}", e.what());
      }
      if (soundcardsPending_) dueAt(now + kRetryNanos);  // a lock was held: taken again later
    }
    const auto ready = [&] { return quitFlag_.load() || config.news.load() != seen; };
    if (due < 0) {
      runBell_.waitUntil(ready);
    } else {
      runBell_.waitUntil(ready, std::chrono::steady_clock::now() + std::chrono::nanoseconds(due - now));
    }
  }
  config.newsBell.store(nullptr);
  recordPendingProblems(config);
  shutDown();
}

void Application::recordPendingProblems(KovalinkInstanceConfig& config) {
  if (config.tiltInputRefused.exchange(false)) {
    LastProblem::set(kTiltProblemLevel, Tilt::kNanInputText);
  }
}

void Application::startUp() {
  ModelCommon& model = *appState_.model();
  KovalinkInstanceConfig& config = *model.instanceConfig();

  ParamRegistry& registry = *appState_.registry;
  // The board replays what it collected, oldest first, then forwards.
  config.messages.attach(dynamic_cast<POrbeckKoekError*>(registry.getById(ID_ORBECK_KOEK_ERRORS)));
  if (options_.restartedAfter) {
    reportBoardAndLog(config, BoardLevel::kWarning, 0, AsyncLog::kLevelWarning, kRestartedText,
                      options_.restartedAfter->reason);
  }
  if (!options_.restartNoteIgnored.empty()) {
    reportBoardAndLog(config, BoardLevel::kWarning, 0, AsyncLog::kLevelWarning, kRestartNoteIgnoredText,
                      options_.restartNoteIgnored);
  }

  // The card is chosen once the sound system has listed the cards (takeSoundcards).
  model.encoderInstance()->holdSoundcard(true);
  registry.store().importSettingsFile(model.paths().settingsFile.c_str());
  model.settingsLoaded.store(true);
  registry.walks().commitSettings();
  registry.walks().refreshAll();
  registry.store().markSaved();

  {
    std::lock_guard<std::mutex> lock(webServerMutex_);
    webServer_.start(&appState_, model.webPort, &webContext_, options_.web);
  }
}

void Application::takeSoundcards() {
  ModelCommon& model = *appState_.model();
  // Asked with no lock held: while the process starts each wait on the
  // library is bounded, and one that runs out is told at once.
  const std::uint64_t givenUpBefore = soundcards_.requestsGivenUp();
  const std::vector<SoundcardEntry> devices = soundcards_.listSoundcards(SoundcardListProvider::kInput);
  const int device = soundcards_.findInputSoundcard();
  // A request ran out of time: the library has not answered (the wrapper has
  // said so), and an empty list or no default card mean nothing yet. The card
  // stays held and is chosen once it answers.
  soundcardsPending_ = soundcards_.requestsGivenUp() != givenUpBefore;
  if (soundcardsPending_) return;
  if (!soundcardsAnswered_ && device < 0) {
    // Start-up goes on: the operator can still reach the web interface.
    reportBoardAndLog(*model.instanceConfig(), kNoSoundcardBoardLevel, 0, AsyncLog::kLevelError, kNoSoundcardText);
  }
  soundcardsAnswered_ = true;
  // A stop takes the model apart: no card is chosen for it.
  if (quitFlag_.load()) return;

  // The list goes in while no web request reads the page and no save or
  // walk runs; they wait a moment, as for another web request.
  std::lock_guard<std::mutex> serverLock(webServerMutex_);
  std::unique_lock<platform::RecursiveTimedMutex> requests;
  if (HttpServer* server = webServer_.get()) {
    requests = std::unique_lock<platform::RecursiveTimedMutex>(server->requestMutex(), std::defer_lock);
    if (!requests.try_lock_for(std::chrono::milliseconds(kSoundcardLockWaitMs))) {
      soundcardsPending_ = true;  // taken again a second later
      return;
    }
  }
  ParamRegistry& registry = *appState_.registry;
  std::unique_lock<platform::RecursiveTimedMutex> settings(registry.settingsMutex(), std::defer_lock);
  if (!settings.try_lock_for(std::chrono::milliseconds(kSoundcardLockWaitMs))) {
    soundcardsPending_ = true;
    return;
  }
  // Nothing changed since the import: the card taken now (a fresh
  // installation's default card) counts as what the file gave.
  const bool unchanged = !registry.store().changedSinceSaved();
  registry.setInputDevices(devices);
  model.settingsBlock().inputDevice = device;
  model.encoderInstance()->holdSoundcard(false);
  registry.walks().commitSettings();
  registry.walks().refreshAll();
  if (unchanged) registry.store().markSaved();
}

void Application::shutDown() {
  tray_.removeTrayIcon();
  // Web changes the automatic save has not written yet are saved first, while
  // the stop has most of its time left: on a busy machine stopping the web
  // server and the save's sync can each take seconds, and a save the guard
  // cuts short leaves the change out of the file.
  bool savedEarly = false;
  {
    std::lock_guard<std::mutex> lock(webServerMutex_);
    HttpServer* server = webServer_.get();
    savedEarly = server != nullptr && server->unsavedChanges();
  }
  if (savedEarly) {
    std::lock_guard<std::mutex> lock(modelMutex_);
    setStopStep("saving the settings");
    appState_.registry->store().saveSettings(appState_.model()->paths().settingsFile.c_str());
  }
  setStopStep("stopping the web server");
  bool unsaved = false;
  {
    std::lock_guard<std::mutex> lock(webServerMutex_);
    webServerClosed_ = true;
    unsaved = webServer_.stop();
  }
  std::unique_ptr<ModelCommon> model;
  std::unique_ptr<ParamRegistry> registry;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    ModelCommon& current = *appState_.model();
    AsyncLog::Logger& log = current.instanceConfig()->logger();
    setStopStep("saving the settings");
    SettingsStore& store = appState_.registry->store();
    // Web changes made since, or all of them when the early save failed.
    if (unsaved && (!savedEarly || store.changedSinceSaved())) store.saveSettings(current.paths().settingsFile.c_str());
    {
      std::lock_guard<std::mutex> record(stopRecord_.mutex);
      stopRecord_.saved = true;
      stopRecord_.step = "stopping the encoder";
    }
    // The sound card's retries and reports end here, so the stop line is the
    // last line of the log.
    current.encoderInstance()->stopEncoding();
    // A sound-library call given up on (a sound server that died or hangs)
    // may still return; if it does not, the process ends without it.
    const std::string left = soundcards_.leftRunning(kLibrarySettleSeconds);
    // A library that ended itself is left as it is, like a call that hangs.
    const std::string failed = soundcards_.libraryFailure();
    if (!left.empty() || !failed.empty()) {
      if (!left.empty()) {
        log.log(AsyncLog::kLevelWarning, kLeftRunningText, left.c_str());
      } else {
        log.log(AsyncLog::kLevelWarning, kLibraryLeftText, failed);
      }
      leftBehind_.store(true);
      settleRestart(log);
      // That thread may still report when it returns; nothing follows the stop line.
      log.stopWith(kAbandonLogWaitMs, AsyncLog::kLevelInfo, kStoppingText);
    } else {
      settleRestart(log);
      log.log(AsyncLog::kLevelInfo, kStoppingText);
    }
    {
      std::lock_guard<std::mutex> record(stopRecord_.mutex);
      stopRecord_.step = "taking the model out of use";
      stopRecord_.config = nullptr;
      stopRecord_.registry = nullptr;
    }
    appState_.takeModel(model, registry);
    if (leftBehind_.load()) {
      // The library's thread may still return into the stream and the
      // encoder it feeds: nothing is taken apart under it. The log is
      // flushed, and the process ends without the teardown (main exits
      // at once when something was left behind).
      (void)model.release();
      (void)registry.release();
      return;
    }
  }
  // Control thread joined, logger stopped, encoder threads ended, each step
  // named for the stop's report.
  if (EncoderInstance* encoder = model->encoderInstance()) {
    encoder->shutdown([this](const char* step) { setStopStep(step); });
  }
  setStopStep("taking the model apart");
  model.reset();
  setStopStep("taking the settings apart");
  if (registry) registry->destroy();
  registry.reset();
}

std::string Application::openLocalPage(const char* path) {
  std::string address;
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    ModelCommon* model = appState_.model();
    if (!model) return {};
    address = "http://127.0.0.1:" + std::to_string(model->webPort) + (path ? path : "/");
    model->instanceConfig()->logger().log(AsyncLog::kLevelInfo, "Tray menu: opening {}", address);
  }
  if (displayPresent()) openInBrowser(address);
  return address;
}

bool Application::configureWebInterface(std::string& portText, std::string& allowListText) {
  std::lock_guard<std::mutex> lock(modelMutex_);
  ParamRegistry* registry = appState_.registry;
  if (!registry) return false;
  Param* port = registry->getById(PARAM_WebserverPort);
  Param* allowList = registry->getById(PARAM_WebServer_Whitelist);
  portText = port ? port->valueText(0) : "";
  allowListText = allowList ? allowList->valueText(0) : "";
  return true;
}

bool Application::reconfigureWebInterface(const std::string& portText, const std::string& allowListText) {
  std::lock_guard<std::mutex> lock(modelMutex_);
  ModelCommon* model = appState_.model();
  ParamRegistry* registry = appState_.registry;
  if (!model || !registry) return false;
  const std::string port = portText.substr(0, kDialogTextChars);
  const std::string allowList = allowListText.substr(0, kDialogTextChars);
  {
    // Written under the settings mutex, as a web write is: the automatic
    // save reads these elements under it. Not had within the wait (a save
    // on a slow card holds it): nothing is written.
    platform::TimedLock settings(registry->settingsMutex(), registry->guard().waitMs());
    if (!settings.locked()) {
      model->instanceConfig()->logger().log(AsyncLog::kLevelWarning, kWebDialogBusyText);
      return false;
    }
    if (Param* element = registry->getById(PARAM_WebserverPort)) element->setFromText(0, port.c_str());
    if (Param* element = registry->getById(PARAM_WebServer_Whitelist)) element->setFromText(0, allowList.c_str());
    registry->walks().commitSettings();
  }
  {
    std::lock_guard<std::mutex> serverLock(webServerMutex_);
    // The old server is stopped before the new one takes the port.
    if (!webServerClosed_) webServer_.replace(&appState_, model->webPort, &webContext_, options_.web);
  }
  registry->store().saveSettings(model->paths().settingsFile.c_str());
  return true;
}
