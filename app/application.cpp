#include "foundation/last_problem.h"
#include "app/application.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/soundcard_services.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "foundation/user_message_list.h"
#include "params/p_orbeck_koek_error.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "platform/thread.h"
#include "web/thread_guard.h"

extern char** environ;

namespace {

constexpr BoardLevel kNoSoundcardBoardLevel = BoardLevel::kError;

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
    : options_(std::move(options)), soundcards_(options_.soundcards ? *options_.soundcards : portaudioSoundcards()) {}

Application::~Application() {
  // run() joins the run thread; an owner that never ran it has nothing running.
  if (runThread_.joinable()) {
    interruptStop();
    runThread_.join();
  }
}

int Application::run() {
  {
    // Published under the lock the stop-signal path reads it with.
    std::lock_guard<std::mutex> lock(modelMutex_);
    appState_.createModel(soundcards_, options_.model);
  }
  runThread_ = platform::startThread("Run", platform::kPriorityLowest, 0, [this] { runThread(); });
  readyEvent_.wait();
  mainLoop_.run(quitFlag_);
  runThread_.join();
  return 0;
}

void Application::interruptStop() {
  {
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (ModelCommon* model = appState_.model()) {
      model->instanceConfig()->logger().log(AsyncLog::kLevelInfo, kInterruptText);
    }
  }
  quitFlag_.store(true);
  stopEvent_.set();
  mainLoop_.wake();
}

void Application::exitProgram() {
  quitFlag_.store(true);
  stopEvent_.set();
}

HttpServer* Application::webServer() {
  std::lock_guard<std::mutex> lock(webServerMutex_);
  return webServer_.get();
}

void Application::runThread() {
  try {
    startUp();
  } catch (const std::exception& e) {
    // Nothing more can start: reported, and the process stops as if asked to.
    appState_.model()->instanceConfig()->logger().log(AsyncLog::kLevelCritical, "Start-up failed: {}", e.what());
    std::fprintf(stderr, "Kovalink start-up failed: %s\n", e.what());
    quitFlag_.store(true);
    stopEvent_.set();
  }
  readyEvent_.set();
  tray_.addTrayIcon(appState_.model()->instanceConfig());

  KovalinkInstanceConfig& config = *appState_.model()->instanceConfig();
  while (!stopEvent_.wait(kIdleWaitMs)) recordPendingProblems(config);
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

  const int device = soundcards_.findInputSoundcard();
  model.settingsBlock().inputDevice = device;
  if (device < 0) {
    // Start-up goes on: the operator can still reach the web interface.
    reportBoardAndLog(config, kNoSoundcardBoardLevel, 0, AsyncLog::kLevelError, kNoSoundcardText);
  }

  ParamRegistry& registry = *appState_.registry;
  // The board replays what it collected, oldest first, then forwards.
  config.messages.attach(dynamic_cast<POrbeckKoekError*>(registry.getById(ID_ORBECK_KOEK_ERRORS)));

  registry.importSettingsFile(model.paths().settingsFile.c_str());
  model.settingsLoaded.store(true);
  registry.commitSettings();
  registry.refreshAll();

  {
    std::lock_guard<std::mutex> lock(webServerMutex_);
    webServer_.start(&appState_, model.webPort, &webContext_, options_.web);
  }
}

void Application::shutDown() {
  tray_.removeTrayIcon();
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
    // Web changes the automatic save has not written yet.
    if (unsaved) appState_.registry->saveSettings(current.paths().settingsFile.c_str());
    // The sound card's retries and reports end here, so the stop line is the
    // last line of the log.
    current.encoderInstance()->stopEncoding();
    current.instanceConfig()->logger().log(AsyncLog::kLevelInfo, kStoppingText);
    appState_.takeModel(model, registry);
  }
  // Control thread joined, logger stopped, encoder threads ended.
  model.reset();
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

void Application::reconfigureWebInterface(const std::string& portText, const std::string& allowListText) {
  std::lock_guard<std::mutex> lock(modelMutex_);
  ModelCommon* model = appState_.model();
  ParamRegistry* registry = appState_.registry;
  if (!model || !registry) return;
  const std::string port = portText.substr(0, kDialogTextChars);
  const std::string allowList = allowListText.substr(0, kDialogTextChars);
  if (Param* element = registry->getById(PARAM_WebserverPort)) element->setFromText(0, port.c_str());
  if (Param* element = registry->getById(PARAM_WebServer_Whitelist)) element->setFromText(0, allowList.c_str());
  registry->commitSettings();
  {
    std::lock_guard<std::mutex> serverLock(webServerMutex_);
    // The old server is stopped before the new one takes the port.
    if (!webServerClosed_) webServer_.replace(&appState_, model->webPort, &webContext_, options_.web);
  }
  registry->saveSettings(model->paths().settingsFile.c_str());
}
