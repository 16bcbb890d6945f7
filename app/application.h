// The process as the entry point runs it: it builds the application record,
// the model and the registry on the main thread, starts the run thread, which
// completes start-up (message board, settings import and application, web
// server, then the sound cards: listed, handed to the settings page, the card
// chosen) and signals "ready", then runs the main loop until a stop is
// requested and waits for the run thread's shut-down.
//
// A stop request (a stop signal, or the tray menu's Exit) sets the quit flag
// first and rings the run thread second. The quit flag is never reset, so a
// stop requested while the process is still starting is acted on once
// start-up is complete. Once started, the run thread sleeps until there is
// something to do: the stop, news of the sound library or of a refused tilt
// input (KovalinkInstanceConfig::tellNews), or a moment that falls due (a
// restart, a library call's hang bound, a retry).
//
// Start-up is bounded: the settings are imported and the web interface
// starts before start-up asks the sound library anything (the library
// initialises beside them), so it serves whatever the sound system does.
// Until start-up is complete every wait on the sound library is bounded; a
// call that does not return is told at once, the cards listed meanwhile are
// listed again once the library answers, and the sound card opens then (its
// retries).
//
// The stop is bounded: from the request on, every wait on the sound library
// is bounded, and a guard ends the process when the stop has not finished
// within the options' stopBoundSeconds, after logging the step it was stuck in and what
// was left running and saving the settings.
//
// A sound library that ends itself inside a call, or whose call has not
// returned within its hang bound (a minute), is left behind (never called
// again) and told on the log and the board, and the process restarts itself:
// it stops as for a stop signal (the settings are saved, the web port is
// freed) and the entry point starts the program again in its place, which
// opens the card anew. Restarts back off: the first comes at once, and each
// that follows the last within a few minutes waits longer after it (10 s,
// then twice as long each time, up to a minute), so a sound server that dies
// again soon after costs seconds while a library that fails at every start
// has the program restart about once a minute. Only starts that failed count:
// one whose card opened and gave audio for a second begins the count
// again, so every death of a sound server under a running stream costs
// seconds. The note the new start gets says when and why the last one came
// and how many came in a row. A stop
// (a stop signal, the tray's Exit) at any moment ends the process instead
// (status 0), and the log says that no restart follows: one taken before
// the restart is decided (just before the stop line of the log) cancels it;
// from the decision on, the signal thread takes none, so one that comes is
// still pending at the exec (the process ends instead) or in the new start
// (which ends before it starts anything).
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_paths.h"
#include "app/app_state.h"
#include "app/stop_guard.h"
#include "app/tray_icon.h"
#include "foundation/doorbell.h"
#include "audio/tilt.h"
#include "platform/event.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "web/http_server.h"
#include "web/server/web_host.h"
#include "web/web_server_slot.h"

class KovalinkInstanceConfig;
class ParamRegistry;
namespace AsyncLog {
class Logger;
}
class SoundcardServices;

// The main thread's queue of work (the message loop of the hidden window).
class MainLoop {
 public:
  void post(std::function<void()> work);
  // Wakes the loop so it tests the quit flag (work that does nothing).
  void wake();
  // Runs posted work in order until quit is set; the flag is tested before
  // the first piece of work and after each one.
  void run(const std::atomic<bool>& quit);

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::function<void()>> queue_;
  bool woken_ = false;
};

// The program's web server follows the web port written through the web.
inline HttpServerOptions programWebOptions() {
  HttpServerOptions options;
  options.followsWebPortSetting = true;
  return options;
}

// How restarts for a failed sound library back off. The first comes at once;
// one that follows the last restart by less than quietSeconds waits until
// firstDelaySeconds after it, the next in a row twice as long, and so on up
// to longestDelaySeconds; after quietSeconds without a restart the count
// starts again, and so it does after a start that streamed.
struct RestartBackoff {
  double firstDelaySeconds = 10.0;
  double longestDelaySeconds = 60.0;
  double quietSeconds = 300.0;
};

// When a restart is due (steady time), how many came in a row with it, and
// the restarts of the last 5 minutes, it among them: their steady times, as
// the restart carries them to the next start (a server that dies again and
// again shows as one, though none of its restarts waits).
struct RestartPlan {
  std::int64_t dueNanos = 0;
  int inARow = 1;
  std::vector<std::int64_t> recent;
};

struct ApplicationOptions {
  SoundcardServices* soundcards = nullptr;  // null: the real audio input
  ModelOptions model;
  HttpServerOptions web = programWebOptions();
  // From the stop request to the end of the process, whatever the sound
  // system does (0: no bound, for tests that keep the process).
  double stopBoundSeconds = 4.0;
  // The restart that started this process (taken from its environment).
  std::optional<platform::RestartNote> restartedAfter;
  // What the environment held of a restart's texts that no restart of this
  // process wrote (set by hand, copied): ignored, and said once on the log.
  std::string restartNoteIgnored;
  RestartBackoff restartBackoff;
};

class Application {
 public:
  // How soon the run thread looks again at what it could not do at once (a
  // lock held, a refused tilt input recorded just before).
  static constexpr std::int64_t kRetryNanos = platform::kNanosPerSecond;
  static constexpr std::size_t kDialogTextChars = 16382;  // an edit field of the configuration dialog
  static constexpr const char* kNoSoundcardText = "Cannot retrieve default soundcard";
  static constexpr const char* kStoppingText = "Kovalink stopping.";
  static constexpr const char* kInterruptText = "Received interrupt signal, shutting down";
  static constexpr const char* kAboutPath = "/files/AboutKovalinkEncoder.html";
  static constexpr int kTiltProblemLevel = 1;
  // How long the end of the stop waits for a sound-library call given up on.
  static constexpr double kLibrarySettleSeconds = 0.5;
  // How long the sound cards' hand-over waits for the web requests and the
  // settings (then it is tried again a second later).
  static constexpr long long kSoundcardLockWaitMs = 2000;
  static constexpr const char* kLeftRunningText =
      "Left behind at the stop: the sound library's thread, inside {}; the sound library is not shut down";
  static constexpr const char* kStopBoundText = "The stop did not finish within {} s: stuck {}{}; {}";
  static constexpr const char* kLibraryLeftText =
      "Left behind at the stop: the sound library, which {}; it is not shut down";
  static constexpr const char* kRestartText =
      "Kovalink restarts itself ({}; restart {} in the last 5 minutes): the settings are saved and the new start "
      "opens the sound card again";
  // The span the restarts are counted in, and the carried text that hands
  // their times to the next start (the note names only the last).
  static constexpr double kRecentRestartsSeconds = 300.0;
  static constexpr const char* kRecentRestartsName = "RECENT_RESTARTS";
  static constexpr std::size_t kRecentRestartsKept = 100;
  static constexpr const char* kRestartLaterText =
      "The sound library {}: Kovalink restarts itself in {:.0f} s to open the sound card again "
      "(restart {} in a row; the last came {:.0f} s ago)";
  static constexpr const char* kRestartedText = "Kovalink restarted itself: {}";
  static constexpr const char* kLibraryFailedReason = "the sound library {}";
  static constexpr const char* kStoppedInsteadText =
      "Kovalink does not restart itself: a stop came; it ends here (status 0)";
  static constexpr const char* kWebDialogBusyText =
      "Configure web interface: the settings stayed busy; the port and allow-list are as they were";
  static constexpr const char* kRestartNoteIgnoredText =
      "Ignored from the environment: {}: only a restart Kovalink makes of itself hands these on, "
      "so this start finds its settings file and log folder itself";

  explicit Application(ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Everything after the banner: model and registry, run thread, "ready",
  // the main loop, the run thread's end. Returns 0.
  int run();

  // The stop-signal path (any thread): logs kInterruptText while the model
  // exists, sets the quit flag, signals the stop event, wakes the main loop.
  void interruptStop();
  // Starts the thread that takes the stop signals (blocked in every thread)
  // and stops the application on each; the entry point calls it once, before
  // run(). Throws when the signals cannot be watched.
  void takeStopSignals();

  // The restart for a failed sound library, asked for at nowNanos (steady
  // time) by a process that started from last (none: a first start): at once
  // and first in a row, unless last came less than the back-off's quiet time
  // ago and this start did not stream (its card did not open and deliver for
  // a second: SoundcardServices::streamed); then one more in a row, due
  // when its delay after last has passed. A note from the future counts as now.
  static RestartPlan planRestart(std::int64_t nowNanos, const std::optional<platform::RestartNote>& last,
                                 bool streamed, const RestartBackoff& backoff);

  // Records the problems the audio callback flagged (it cannot take the
  // problem record's lock): a refused tilt input becomes the level-1 problem
  // text. The run thread calls it when the callback flags one, at most once
  // a retry interval, and at shut-down.
  static void recordPendingProblems(KovalinkInstanceConfig& config);

  // Work for the main thread; runs after start-up is complete.
  void postToMainThread(std::function<void()> work) { mainLoop_.post(std::move(work)); }

  // --- the tray menu's commands (main thread) -----------------------------------
  // "Open web interface", "View log files", "About Kovalink": the local page
  // address on the loopback address and the model's web port. It is logged
  // and opened in a browser only when a display is present. Returns it.
  std::string openLocalPage(const char* path);
  std::string openWebInterface() { return openLocalPage("/"); }
  std::string viewLogFiles() { return openLocalPage("/log/"); }
  std::string aboutKovalink() { return openLocalPage(kAboutPath); }
  // "Configure web interface": the texts the dialog shows (web port, allow-list);
  // false before the registry exists.
  bool configureWebInterface(std::string& portText, std::string& allowListText);
  // The dialog's OK: both texts into their elements, commit and apply, the
  // web server replaced on the new port and allow-list, the settings file saved.
  // False when nothing was written: no registry yet, or the settings mutex
  // was not had within its wait (logged).
  bool reconfigureWebInterface(const std::string& portText, const std::string& allowListText);
  // "Exit": quit flag, then stop event.
  void exitProgram();

  // --- for the owner and tests ----------------------------------------------------
  AppState& appState() { return appState_; }
  bool quitRequested() const { return quitFlag_.load(); }
  // The doorbell the run thread sleeps on (for tests that ring in its gap).
  Doorbell& runBell() { return runBell_; }
  // Whether the stop left a thread inside a call that did not return (logged):
  // the process then ends without waiting for it.
  bool leftBehind() const { return leftBehind_.load(); }
  // Whether the operator asked for the stop (a stop signal, the tray's Exit).
  bool stopAsked();
  // The decision, made once (by the stop before its stop line, or at the
  // stop's bound) and answered alike afterwards: why the process is to start
  // again in its place, or empty when it is to end (the stop was no restart,
  // or the operator asked for it first). From a decision to restart on, no
  // stop signal is taken (see restartInPlace).
  std::string decideRestart();
  // Starts the program again in this process's place for reason (the note
  // the new start reads, with the count of restarts in a row), carrying the
  // model's paths (the new start reads the same settings file and logs into
  // the same folder whatever became of the program file or the redirect
  // file); a stop signal pending ends the process with status 0 instead
  // (stopInsteadOfRestart). When the start fails, says so and ends with
  // status 1.
  [[noreturn]] static void restartInPlace(const std::string& reason, const platform::CarriedTexts& paths,
                                          int inARow = 1);
  // The paths with the restarts of the last 5 minutes (RestartPlan::recent,
  // as RestartGate::recent holds them) for the next start.
  static platform::CarriedTexts withRecentRestarts(const platform::CarriedTexts& paths, const std::string& recent);
  // A stop came once the log had stopped, at or after the decision to
  // restart (in the new start too): the log folder the paths name and
  // standard error say that no restart follows, and the process ends with
  // status 0.
  [[noreturn]] static void stopInsteadOfRestart(const platform::CarriedTexts& paths);
  // The entry point's end after run(): the restart when it is decided, the
  // end at once when a call was left behind or a name look-up is still out,
  // else status back.
  int finish(int status);
  HttpServer* webServer();
  const TrayIcon& tray() const { return tray_; }

 private:
  void runThread();
  // Message board, settings import and application (no sound card chosen
  // yet), web server: nothing here waits on the sound library.
  void startUp();
  // Run thread: the sound cards listed and the default one found (bounded
  // while the process starts), the list handed to the settings page and the
  // card chosen. When a request ran out of time meanwhile, the library has
  // not answered: the list says nothing about the cards, so nothing is taken
  // (the card stays held, no missing card is told) and soundcardsPending_ has
  // the run thread take them once the library answers. A missing default card
  // is told by the first take the library answered.
  void takeSoundcards();
  void startUpFailed(const std::exception& e);
  void shutDown();
  // A stop was requested: the sound library's waits get their bound, the guard is armed.
  void boundTheStop();
  // The guard's action at the bound: logs, saves when the stop has not, ends
  // (or restarts) the process.
  [[noreturn]] void abandonStop();
  // Run thread, at news and when the restart falls due: when the sound
  // library has failed, the restart is asked for once it is due. True when it was (the run thread stops).
  bool restartWhenTheLibraryFailed(KovalinkInstanceConfig& config);
  // A stop asked for by the operator (a stop signal, the tray's Exit): no restart.
  void noteStopAsked();
  // The stop, just before its stop line: a restart asked for is decided, and
  // the log says when a stop came first and none follows.
  void settleRestart(AsyncLog::Logger& log);
  void setStopStep(const char* step);

  ApplicationOptions options_;
  AppPaths carriedPaths_;  // the record the restart this process started from carried
  SoundcardServices& soundcards_;
  AppState appState_;
  std::atomic<bool> quitFlag_{false};
  Doorbell runBell_;  // the run thread sleeps on it: rung by the stop and the model's news
  platform::Event readyEvent_;  // auto-reset, signalled once by the run thread
  MainLoop mainLoop_;
  TrayIcon tray_;
  WebContext webContext_;
  std::mutex webServerMutex_;  // the run thread's start and stop against the dialog's replacement
  WebServerSlot webServer_;
  bool webServerClosed_ = false;
  // Held while the model is used off the run thread and while the run thread
  // takes it for destruction.
  std::mutex modelMutex_;
  std::thread runThread_;
  // What the guard reaches at the bound: the step of start-up or stop under
  // way, the log and the registry while they exist, whether the stop saved.
  struct StopRecord {
    std::mutex mutex;
    const char* step = "starting up";
    KovalinkInstanceConfig* config = nullptr;
    ParamRegistry* registry = nullptr;
    std::string settingsFile;
    platform::CarriedTexts paths;  // the model's paths, as a restart carries them
    bool started = false;          // start-up complete: the settings may have changed since the import
    bool saved = false;
  };
  StopRecord stopRecord_;
  // Stop or restart: whichever comes first wins. Never held long: the stop
  // signal path takes it while the guard's action holds the stop record.
  struct RestartGate {
    std::mutex mutex;
    std::string reason;      // the stop is a restart, for this reason
    int inARow = 1;          // the restart's count of restarts in a row
    std::string recent;      // the restarts of the last 5 minutes, as carried (RestartPlan::recent)
    bool stopAsked = false;  // by the operator: it wins over a restart
    std::optional<std::string> decision;  // decideRestart's answer, once given
  };
  RestartGate gate_;
  // Joined in the destructor's body, after the guard: it reaches both.
  std::unique_ptr<platform::StopSignalThread> stopSignals_;
  std::atomic<bool> leftBehind_{false};
  RestartPlan restartPlan_{-1, 1, {}};  // run thread: the restart for a failed library, once planned
  bool soundcardsPending_ = false;  // run thread: the sound cards are to be listed again
  bool soundcardsAnswered_ = false;  // run thread: a listing the library answered was taken
  // Last: disarmed and joined before anything it reaches goes.
  StopGuard stopGuard_{[this] { abandonStop(); }};
};
