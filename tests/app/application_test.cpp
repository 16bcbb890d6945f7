// The model object and the application's start-up, main loop and shut-down,
// in process: real registry, settings file, controller, sender and web
// server (on port 0, so it opens no socket); the tests' own sound cards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/model_common.h"
#include "app_test_support.h"
#include "control/kovalink_controller.h"
#include "foundation/instance_config.h"
#include "foundation/last_problem.h"
#include "params/p_enum.h"
#include "params/p_orbeck_koek_error.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "tests/support/doorbell_gap.h"
#include "tests/support/loopback_port.h"
#include "tests/support/sanitizer_slowdown.h"
#include "tests/support/test_program.h"
#include "tests/web/web_test_support.h"

namespace {

using app_testing::FakeSoundcards;
using app_testing::TempFolder;
using app_testing::waitFor;

// Adapters given by the test, counting how often the table is read.
class FakeAddresses final : public InterfaceAddressSource {
 public:
  bool readRows(std::vector<InterfaceAddressRow>& out) const override {
    ++reads;
    out = rows;
    return true;
  }
  unsigned indexOf(const std::string&) const override { return 2; }
  std::vector<InterfaceAddressRow> rows{{"eth0", AF_INET, "10.0.0.1"}};
  mutable std::atomic<int> reads{0};
};

constexpr const char* kPortZero = "[Web interface]\r\nPort=0\r\n";

struct ModelFixture : ::testing::Test {
  ModelFixture() {
    environment.home = home.path;
    environment.commonFolder = home.file("common");
    environment.programFile = "/usr/bin/kovalink";
    options.pathEnvironment = &environment;
    options.interfaceAddresses = &addresses;
  }
  TempFolder home;
  PathEnvironment environment;
  FakeAddresses addresses;
  ModelOptions options;
  FakeSoundcards soundcards;
};

TEST_F(ModelFixture, FreshModel) {
  auto model = std::make_unique<ModelCommon>(soundcards, options);
  EXPECT_STREQ(model->webAllowList, "");  // only the loopback address until the operator writes a list
  EXPECT_FALSE(model->settingsLoaded.load());
  EXPECT_EQ(model->paths().settingsFile, home.path + "/Kovalink_Encoder.ini");
  EXPECT_EQ(model->paths().logFolder, home.path + "/Kovalink_Encoder.log");
  EXPECT_EQ(model->config()->status(), model->status());
  EXPECT_EQ(soundcards.workerStarts.load(), 1);

  // The adapter list is built on the first count only.
  EXPECT_EQ(addresses.reads.load(), 0);
  EXPECT_EQ(model->interfaceCount(), 1);
  addresses.rows.push_back({"eth1", AF_INET, "10.0.0.2"});
  EXPECT_EQ(model->interfaceCount(), 1);
  EXPECT_EQ(addresses.reads.load(), 1);
  EXPECT_EQ(model->interfaceEntry(0).friendlyName, "eth0");
  EXPECT_EQ(model->interfaceEntry(1).friendlyName, "Invalid index");
  EXPECT_EQ(model->interfaceEntry(-1).ipv4Text, "0.0.0.0");

  // Destroying it joins the control thread and stops the logger before the
  // controller goes; the PortAudio worker no longer reports through it.
  std::shared_ptr<KovalinkInstanceConfig> config = model->config();
  model.reset();
  EXPECT_EQ(soundcards.workerDetaches.load(), 1);
  EXPECT_TRUE(config->logger().stopped());
  EXPECT_EQ(config->controller.load(), nullptr);
}

// A fresh model holds the page's defaults: its settings are those of the
// golden default settings file; what the file cannot show is nothing chosen.
TEST_F(ModelFixture, FreshModelHoldsThePageDefaults) {
  auto model = std::make_unique<ModelCommon>(soundcards, options);
  ParamOwner owner;
  ParamRegistry registry(model.get(), &owner, NoSoundcards::instance());
  std::string text;
  registry.store().serialiseSettings(text);
  const std::filesystem::path tests = std::filesystem::path(KOVALINK_TEST_DATA_DIR).parent_path().parent_path();
  std::ifstream in(tests / "params" / "data" / "default_settings.ini", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  ASSERT_FALSE(golden.str().empty());
  EXPECT_EQ(text, golden.str());

  const EncoderSettingsBlock& b = model->settingsBlock();
  EXPECT_EQ(b.inputDevice, -1);  // no sound card chosen
  EXPECT_EQ(b.gpsBaudRate, -1);  // no baud rate committed
  EXPECT_EQ(b.sampleRate, 192000);
}

TEST_F(ModelFixture, KeyActionsFillTheKeyAndEmptyTheTypedTexts) {
  ParamOwner owner;
  auto model = std::make_unique<ModelCommon>(soundcards, options);
  ParamRegistry registry(model.get(), &owner, soundcards);
  model->setRegistry(&registry);
  EncoderSettingsBlock& b = model->settingsBlock();
  b.protectStream = true;

  std::snprintf(b.newHashKey, sizeof b.newHashKey, "%s", "00112233445566778899aabbccddeeff");
  registry.getById(NOSAVEPARAM_KVLK_Hash)->setFromText(0, b.newHashKey);
  model->activateHash(0);
  EXPECT_STREQ(b.streamKey, "00112233445566778899aabbccddeeff");
  EXPECT_STREQ(registry.getById(PARAM_KVLK_Key)->valueText(0), "00112233445566778899aabbccddeeff");
  EXPECT_STREQ(b.newHashKey, "");
  EXPECT_STREQ(registry.getById(NOSAVEPARAM_KVLK_Hash)->valueText(0), "");
  EXPECT_TRUE(b.keyPresent);
  EXPECT_TRUE(model->config()->instanceSettings.protectStream.load());

  // A refused typed key changes no key and stays in its field to be corrected.
  for (const char* refused : {"not hex", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeefg"}) {
    SCOPED_TRACE(refused);
    std::snprintf(b.newHashKey, sizeof b.newHashKey, "%s", refused);
    registry.getById(NOSAVEPARAM_KVLK_Hash)->setFromText(0, b.newHashKey);
    model->activateHash(0);
    EXPECT_STREQ(b.streamKey, "00112233445566778899aabbccddeeff");
    EXPECT_STREQ(registry.getById(PARAM_KVLK_Key)->valueText(0), "00112233445566778899aabbccddeeff");
    EXPECT_STREQ(b.newHashKey, refused);
    EXPECT_STREQ(registry.getById(NOSAVEPARAM_KVLK_Hash)->valueText(0), refused);
  }
  // An empty field is refused without a report and stays empty.
  b.newHashKey[0] = '\0';
  model->activateHash(0);
  EXPECT_STREQ(b.streamKey, "00112233445566778899aabbccddeeff");

  std::snprintf(b.newPassword, sizeof b.newPassword, "%s", "correct horse");
  model->passwordToHash(0);
  EXPECT_EQ(std::strlen(b.streamKey), 32u);
  EXPECT_STRNE(b.streamKey, "00112233445566778899aabbccddeeff");
  EXPECT_STREQ(b.newPassword, "");
  EXPECT_EQ(model->config()->instanceSettings.text(InstanceSettings::kTextPendingStreamKey), b.streamKey);
  model->setRegistry(nullptr);
  model.reset();
  registry.destroy();
}

// How long a test waits for the application to do what it was asked: a hang
// guard; a busy machine only makes the start-up and the stop slower.
constexpr std::chrono::seconds kHangGuard{120 * testsupport::kSlowdown};

// One application run on its own "main" thread.
struct ApplicationFixture : ModelFixture {
  void start() {
    ApplicationOptions applicationOptions;
    applicationOptions.soundcards = &soundcards;
    applicationOptions.model = options;
    // No guard that would end the test process: a stop that hangs fails the test.
    applicationOptions.stopBoundSeconds = 0.0;
    application = std::make_unique<Application>(applicationOptions);
    result = std::async(std::launch::async, [this] { return application->run(); });
  }
  // Runs work on the main thread (after start-up is complete) and waits for it.
  template <class Work>
  void onMainThread(Work work) {
    std::promise<void> done;
    application->postToMainThread([&] {
      work();
      done.set_value();
    });
    std::future<void> finished = done.get_future();
    if (finished.wait_for(kHangGuard) != std::future_status::ready) {
      // The posted work holds references into this frame: it is waited for
      // even so, and the run's own time-out ends a program that never runs it.
      ADD_FAILURE() << "the main thread never ran the work";
      finished.wait();
    }
  }
  int stop() {
    application->interruptStop();
    EXPECT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    return result.get();
  }
  std::string log() { return app_testing::readLogFolder(home.path + "/Kovalink_Encoder.log"); }
  std::string settingsFile() { return home.path + "/Kovalink_Encoder.ini"; }

  std::unique_ptr<Application> application;
  std::future<int> result;
};

TEST_F(ApplicationFixture, StartsWithoutSoundCardImportsAndAppliesTheSettingsFileAndStops) {
  const std::string settings = std::string(kPortZero) +
                               "[Orbeck Kovalink Vorored]\r\n"
                               "Orbeck Kovalink Enabled 0=1\r\n"
                               "Orbeck Kovalink IP 0=127.0.0.1\r\n"
                               "Orbeck Kovalink Port 0=39123\r\n"
                               "Orbeck Kovalink Redundancy packet delay=20\r\n"
                               "Orbeck Kovalink Redundancy packet overhead=3\r\n"
                               "Use Orbeck Kovalink Plus=1\r\n";  // plus mode: 256 kbit/s
  home.write("Kovalink_Encoder.ini", settings);
  start();
  onMainThread([&] {
    ModelCommon& model = *application->appState().model();
    EXPECT_TRUE(model.settingsLoaded.load());
    EXPECT_EQ(model.webPort, 0);
    EXPECT_EQ(model.settingsBlock().totalRate, 295);
    KovalinkInstanceConfig& config = *model.instanceConfig();
    EXPECT_EQ(config.instanceSettings.correctionSize.load(), 20);
    EXPECT_EQ(config.instanceSettings.correctionOverhead.load(), 3);
    EXPECT_EQ(config.instanceSettings.rateLimit.load(), 395 * 125);
    EXPECT_TRUE(model.encoderInstance()->controller()->requestedEnabled());
    // The board collected the sound-card message before the web interface
    // existed and replayed it into the message list.
    EXPECT_TRUE(config.messages.forwarding());
    auto* board = dynamic_cast<POrbeckKoekError*>(application->appState().registry->getById(ID_ORBECK_KOEK_ERRORS));
    ASSERT_NE(board, nullptr);
    int length = 0;
    const std::uint8_t* bytes = board->serializeMessages(0, &length);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(bytes), length).find("Cannot retrieve default soundcard"),
              std::string::npos);
    ASSERT_NE(application->webServer(), nullptr);
    EXPECT_EQ(application->webServer()->port(), 0);
    EXPECT_TRUE(waitFor([&] { return application->tray().running(); }));
  });
  EXPECT_TRUE(waitFor([&] { return log().find("Adding 127.0.0.1:39123 to destinations list") != std::string::npos; }));

  EXPECT_EQ(stop(), 0);
  const std::string text = log();
  EXPECT_EQ(app_testing::countOccurrences(text, "error: Cannot retrieve default soundcard"), 1);
  EXPECT_NE(text.find("info: Received interrupt signal, shutting down"), std::string::npos);
  const std::string last = "info: Kovalink stopping.\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_FALSE(application->tray().present());
  // Nothing was changed: the file is as it was given.
  std::ifstream in(settingsFile(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), settings);
}

// The run thread sleeps until there is news: a tilt input the audio
// callback refused, told as the callback tells it, is the level-1 problem as
// soon as it is told, and the next one after it was taken is told again.
// (How many news the counter shows is not asked: the sound library's
// failures at the start tell news too, at any moment.)
TEST_F(ApplicationFixture, TheRunThreadTakesARefusedTiltInputWhenItIsTold) {
  home.write("Kovalink_Encoder.ini", kPortZero);
  start();
  onMainThread([&] { EXPECT_TRUE(waitFor([&] { return application->tray().running(); })); });
  KovalinkInstanceConfig& config = *application->appState().model()->instanceConfig();
  const auto refuse = [&config] {
    if (!config.tiltInputRefused.exchange(true)) config.tellNews();
  };
  for (int episode = 0; episode < 2; ++episode) {
    SCOPED_TRACE(episode);
    LastProblem::set(0, "");
    refuse();
    refuse();
    EXPECT_TRUE(waitFor([] { return LastProblem::text() == "TILT: GOT NAN INPUT."; }));
    EXPECT_TRUE(waitFor([&config] { return !config.tiltInputRefused.load(); }));
  }
  EXPECT_EQ(stop(), 0);
}

// News told after the run thread's last look, before it sleeps, wakes it
// and is taken: a tilt input refused in that gap is the level-1 problem at
// once, not at the next news or the stop.
TEST_F(ApplicationFixture, NewsToldBetweenTheRunThreadsLookAndItsSleepIsTaken) {
  home.write("Kovalink_Encoder.ini", kPortZero);
  start();
  onMainThread([&] { EXPECT_TRUE(waitFor([&] { return application->tray().running(); })); });
  KovalinkInstanceConfig& config = *application->appState().model()->instanceConfig();
  LastProblem::set(0, "");
  testsupport::RingInTheGap gap(application->runBell(), [] { return true; }, [&config] {
    if (!config.tiltInputRefused.exchange(true)) config.tellNews();
  });
  config.tellNews();  // news of nothing: the thread looks and sleeps again, with the gap
  ASSERT_TRUE(gap.waitUntilDone());
  EXPECT_TRUE(gap.heard());
  EXPECT_FALSE(gap.lost()) << "the news's ring came back while the thread was between its look and its sleep";
  EXPECT_TRUE(waitFor([] { return LastProblem::text() == "TILT: GOT NAN INPUT."; }));
  EXPECT_EQ(stop(), 0);
}

TEST_F(ApplicationFixture, ConfigurationDialogRestartsTheServerAndSaves) {
  home.write("Kovalink_Encoder.ini", kPortZero);
  soundcards.defaultDevice = 3;
  start();
  onMainThread([&] {
    std::string port, allowList;
    ASSERT_TRUE(application->configureWebInterface(port, allowList));
    EXPECT_EQ(port, "0");
    EXPECT_EQ(allowList, "");
    EXPECT_EQ(application->openWebInterface(), "http://127.0.0.1:0/");
    EXPECT_EQ(application->viewLogFiles(), "http://127.0.0.1:0/log/");
    EXPECT_EQ(application->aboutKovalink(), "http://127.0.0.1:0/files/AboutKovalinkEncoder.html");

    // While another thread holds the settings mutex past the wait, the
    // dialog writes nothing: the save that holds it reads what it held.
    ParamRegistry& registry = *application->appState().registry;
    const long long wait = registry.guard().waitMs();
    registry.guard().setWaitMs(50);
    std::promise<void> held, done;
    std::thread holder([&] {
      std::lock_guard<platform::RecursiveTimedMutex> lock(registry.settingsMutex());
      held.set_value();
      done.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_FALSE(application->reconfigureWebInterface("0", "10.1.0.0/16"));
    done.set_value();
    holder.join();
    registry.guard().setWaitMs(wait);
    EXPECT_STREQ(application->appState().model()->webAllowList, "");
    EXPECT_STREQ(registry.getById(PARAM_WebServer_Whitelist)->valueText(0), "");
    EXPECT_TRUE(waitFor([&] { return log().find(Application::kWebDialogBusyText) != std::string::npos; }));

    EXPECT_TRUE(application->reconfigureWebInterface("0", "10.0.0.0/8"));
    EXPECT_STREQ(application->appState().model()->webAllowList, "10.0.0.0/8");
    ASSERT_NE(application->webServer(), nullptr);
    EXPECT_TRUE(application->webServer()->running());
    // A second server was started: its thread says so once it runs.
    EXPECT_TRUE(
        waitFor([&] { return app_testing::countOccurrences(log(), "info: Web interface is off (port 0)") >= 2; }));
    application->appState().model()->instanceConfig()->logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    EXPECT_EQ(app_testing::countOccurrences(log(), "info: Web interface is off (port 0)"), 2);
    char copy[64];
    EXPECT_EQ(application->appState().copyAllowListText(copy, sizeof copy), 10u);
    EXPECT_STREQ(copy, "10.0.0.0/8");
  });
  std::ifstream in(settingsFile(), std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("Whitelist=10.0.0.0/8\r\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(settingsFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Exit from the tray menu ends the main loop and the run thread.
  onMainThread([&] { application->exitProgram(); });
  EXPECT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("Cannot retrieve default soundcard"), std::string::npos);
  EXPECT_NE(text.find("Tray menu: opening http://127.0.0.1:0/log/"), std::string::npos);
}

TEST_F(ApplicationFixture, AStopRequestedDuringStartUpIsKept) {
  home.write("Kovalink_Encoder.ini", kPortZero);
  ApplicationOptions applicationOptions;
  applicationOptions.soundcards = &soundcards;
  applicationOptions.model = options;
  applicationOptions.stopBoundSeconds = 0.0;
  application = std::make_unique<Application>(applicationOptions);
  application->interruptStop();  // before the model exists: nothing logged
  EXPECT_TRUE(application->quitRequested());
  EXPECT_EQ(application->run(), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("Received interrupt signal"), std::string::npos);
  EXPECT_NE(text.find("info: Kovalink stopping."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(settingsFile() + ".NEW"));
}

TEST_F(ApplicationFixture, WebChangesNotYetSavedAreSavedAtTheStop) {
  home.write("Kovalink_Encoder.ini", kPortZero);
  start();
  onMainThread([&] {
    // What a web request does: the element changes, the commit applies it,
    // the server notes the change for its automatic save (30 s later).
    ParamRegistry& registry = *application->appState().registry;
    registry.getById(PARAM_KVLK_RedundancyPacketDelay)->setFromText(0, "20");
    registry.walks().commitSettings();
    application->webServer()->markSettingsChanged(0);
    EXPECT_EQ(application->appState().model()->settingsBlock().totalRate, 384);  // 320 x 24 / 20
  });
  EXPECT_EQ(stop(), 0);
  std::ifstream in(settingsFile(), std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("Orbeck Kovalink Redundancy packet delay=20\r\n"), std::string::npos);
  EXPECT_NE(saved.find("Port=0\r\n"), std::string::npos);
}

// Start-up with the sound cards' listing held where a sound system that does
// not answer would hold it: the listing waits in the test until let go (or,
// as the library's bounded waits do, until a stop is asked).
struct SoundcardListingFixture : ApplicationFixture {
  // A test that failed half-way still ends its run.
  ~SoundcardListingFixture() override {
    letGo();
    if (result.valid()) {
      application->interruptStop();
      result.wait();
    }
  }
  void holdTheListing() {
    soundcards.duringListing = [this] {
      while (!listingLetGo.load() && !application->quitRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
  }
  void letGo() { listingLetGo.store(true); }
  // An HTTP GET on the loopback address: the whole reply, empty when none came.
  static std::string get(int port, const std::string& path) {
    webtest::RawClient client(port);
    if (!client.connected()) return {};
    client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nConnection: close\r\n\r\n");
    return client.readAll();
  }
  PEnum* deviceChoice() {
    return dynamic_cast<PEnum*>(application->appState().registry->getById(NOSAVEPARAM_INPUT1_Device));
  }
  // Held while a check reads the settings page: a hand-over of the sound
  // cards may still be under way on the run thread.
  platform::RecursiveTimedMutex& settingsMutex() { return application->appState().registry->settingsMutex(); }

  std::atomic<bool> listingLetGo{false};
  std::list<FakeSoundcards> moreCards;  // a test's own, outliving each run
};

// The web interface does not wait for the sound cards: while their listing
// is out it answers on loopback with the settings the file gave; the card's
// source is made but points at no listed card and the encoder is not switched
// on; then the card comes from the list and the source starts on it.
TEST_F(SoundcardListingFixture, TheWebInterfaceServesTheImportedSettingsWhileTheCardsAreListed) {
  const int port = testsupport::freeLoopbackPort();
  home.write("Kovalink_Encoder.ini", "[Web interface]\r\nPort=" + std::to_string(port) +
                                         "\r\n[Input sound card]\r\nDevice ID=USB Card (ALSA)\r\n"
                                         "[Orbeck Kovalink Vorored]\r\nOrbeck Kovalink Port 0=39124\r\n");
  soundcards.entries = {{2, "USB Card (ALSA)", "USB Card (ALSA)"}};
  soundcards.defaultDevice = 2;
  holdTheListing();
  start();
  ASSERT_TRUE(waitFor([&] { return soundcards.listings.load() > 0; }));
  const std::string path = "/json-1/%7B%22" + std::to_string(PARAM_KVLK_Port_0) + "%22%3A%7B%7D%7D";
  std::string reply;
  ASSERT_TRUE(waitFor([&] { return !(reply = get(port, path)).empty(); }, 30000));
  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.0 200 OK"));
  EXPECT_THAT(reply, ::testing::HasSubstr("\"value\": \"39124\""));
  // Said so, or, when something else held the port at the first try, said
  // once the retry listens.
  EXPECT_TRUE(waitFor([&] {
    const std::string text = log();
    return text.find("Web interface listening on port " + std::to_string(port)) != std::string::npos ||
           text.find("Web interface is listening on port " + std::to_string(port) + " again") != std::string::npos;
  }));
  ASSERT_EQ(soundcards.created.load(), 1);
  EXPECT_EQ(soundcards.lastSource.load()->deviceIndex.load(), kNoEnumValue);
  EXPECT_EQ(soundcards.changes.load(), 0);
  EXPECT_EQ(soundcards.lastSource.load()->starts.load(), 0);
  EXPECT_FALSE(application->appState().model()->encoderInstance()->controller()->requestedEnabled());
  EXPECT_EQ(soundcards.listings.load(), 1);

  letGo();
  onMainThread([&] {
    std::lock_guard<platform::RecursiveTimedMutex> lock(settingsMutex());
    EXPECT_EQ(deviceChoice()->get(), 2);
    EXPECT_EQ(soundcards.created.load(), 1);
    EXPECT_EQ(soundcards.changes.load(), 1);
    EXPECT_EQ(soundcards.lastSource.load()->deviceIndex.load(), 2);
    EXPECT_EQ(soundcards.lastKey, "");
    EXPECT_TRUE(application->appState().model()->encoderInstance()->controller()->requestedEnabled());
  });
  EXPECT_TRUE(waitFor([&] { return soundcards.lastSource.load()->starts.load() == 1; }));
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(log().find("Cannot retrieve default soundcard"), std::string::npos);
}

// A stop while the listing is still out ends the start: no card is chosen
// and the source never starts; the stop line is the log's last.
TEST_F(SoundcardListingFixture, AStopWhileTheCardsAreListedChoosesNoCard) {
  home.write("Kovalink_Encoder.ini", kPortZero);
  soundcards.entries = {{2, "USB Card (ALSA)", "USB Card (ALSA)"}};
  soundcards.defaultDevice = 2;
  holdTheListing();
  start();
  ASSERT_TRUE(waitFor([&] { return soundcards.listings.load() > 0; }));
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(soundcards.created.load(), 1);
  EXPECT_EQ(soundcards.changes.load(), 0);
  EXPECT_EQ(soundcards.sourceStarts.load(), 0);
  const std::string text = log();
  const std::string last = "info: Kovalink stopping.\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// Cards listed while the sound library did not answer (a request ran out of
// time: the list came back empty) say nothing about the cards: the start
// claims no missing card, chooses none and does not switch the encoder on
// (the library's own report says what the program waits for). Once the
// library answers they are listed again: a stored card is then found in the
// list, a fresh installation takes the default card, and the card's source
// moves to it; only a card missing then is told. What the file gave counts
// as saved still.
TEST_F(SoundcardListingFixture, CardsListedWithoutAnAnswerAreTakenOnceTheLibraryAnswers) {
  struct Case {
    const char* name;
    bool stored;    // the file names the card
    bool cardThere; // the library lists it once it answers
  };
  for (const Case& c : {Case{"a stored card", true, true}, Case{"a fresh installation", false, true},
                        Case{"no card at all", false, false}}) {
    SCOPED_TRACE(c.name);
    home.write("Kovalink_Encoder.ini",
               std::string(kPortZero) + (c.stored ? "[Input sound card]\r\nDevice ID=USB Card (ALSA)\r\n" : ""));
    std::filesystem::remove_all(home.path + "/Kovalink_Encoder.log");
    FakeSoundcards& cards = moreCards.emplace_back();
    cards.answers = false;
    // The first listing runs out of time.
    cards.duringListing = [&cards] {
      if (cards.listings.load() == 1) ++cards.givenUp;
    };
    ApplicationOptions applicationOptions;
    applicationOptions.soundcards = &cards;
    applicationOptions.model = options;
    applicationOptions.stopBoundSeconds = 0.0;
    application = std::make_unique<Application>(applicationOptions);
    result = std::async(std::launch::async, [this] { return application->run(); });
    onMainThread([&] {
      std::lock_guard<platform::RecursiveTimedMutex> lock(settingsMutex());
      EXPECT_EQ(cards.listings.load(), 1);
      EXPECT_EQ(cards.created.load(), 1);
      EXPECT_EQ(cards.changes.load(), 0);  // no card chosen
      EXPECT_EQ(cards.lastSource.load()->starts.load(), 0);
      EXPECT_FALSE(application->appState().model()->encoderInstance()->controller()->requestedEnabled());
    });
    application->appState().model()->instanceConfig()->logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    EXPECT_EQ(log().find("Cannot retrieve default soundcard"), std::string::npos);
    if (c.cardThere) {
      cards.setEntries({{2, "USB Card (ALSA)", "USB Card (ALSA)"}});
      cards.defaultDevice = 2;
    }
    cards.answer(true);
    ASSERT_TRUE(waitFor([&] { return cards.changes.load() == 1; }));
    onMainThread([&] {
      std::lock_guard<platform::RecursiveTimedMutex> lock(settingsMutex());
      EXPECT_EQ(cards.listings.load(), 2);
      EXPECT_EQ(cards.created.load(), 1);
      EXPECT_TRUE(application->appState().model()->encoderInstance()->controller()->requestedEnabled());
      EXPECT_FALSE(application->appState().registry->store().changedSinceSaved());
      if (!c.cardThere) return;
      EXPECT_EQ(cards.lastSource.load()->deviceIndex.load(), 2);
      EXPECT_EQ(cards.lastKey, "");
      EXPECT_EQ(deviceChoice()->get(), 2);
      EXPECT_FALSE(deviceChoice()->notDetected);
      EXPECT_STREQ(deviceChoice()->valueText(0), "USB Card (ALSA)");
    });
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(app_testing::countOccurrences(log(), "error: Cannot retrieve default soundcard"), c.cardThere ? 0 : 1);
    application.reset();
  }
}

// A restarted start reads the settings file and writes the log folder the
// first start resolved (the restart carries them), not what resolving anew
// would give (the program file renamed " (deleted)" by an upgrade, a
// redirect file changed meanwhile).
TEST_F(ApplicationFixture, ARestartedStartReadsAndLogsWhereTheFirstStartDid) {
  TempFolder first;
  first.write("kovalink.ini",
              std::string(kPortZero) + "[Orbeck Kovalink Vorored]\r\nOrbeck Kovalink Redundancy packet delay=20\r\n");
  AppPaths resolved;
  resolved.settingsFile = first.path + "/kovalink.ini";
  resolved.redirectFile = "/etc/kovalink/kovalink.ini";
  resolved.logFolder = first.path + "/kovalink.log";
  resolved.programName = "kovalink";
  ApplicationOptions applicationOptions;
  applicationOptions.soundcards = &soundcards;
  applicationOptions.model = options;  // would resolve $HOME/Kovalink_Encoder.ini
  applicationOptions.stopBoundSeconds = 0.0;
  applicationOptions.restartedAfter = platform::RestartNote{platform::steadyNanos(), 1, "for a test", resolved.carried()};
  application = std::make_unique<Application>(applicationOptions);
  result = std::async(std::launch::async, [this] { return application->run(); });
  onMainThread([&] {
    ModelCommon& model = *application->appState().model();
    EXPECT_EQ(model.paths().settingsFile, resolved.settingsFile);
    EXPECT_EQ(model.paths().logFolder, resolved.logFolder);
    EXPECT_EQ(model.instanceConfig()->instanceSettings.correctionSize.load(), 20);
  });
  EXPECT_EQ(stop(), 0);
  const std::string text = app_testing::readLogFolder(resolved.logFolder);
  EXPECT_NE(text.find("Kovalink restarted itself: for a test"), std::string::npos);
  EXPECT_NE(text.find("info: Kovalink stopping."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.path + "/Kovalink_Encoder.log"));
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

// The death tests' child runs its test again from the start, with a fixture
// of its own: the parent's folder reaches it through the environment.
constexpr const char* kParentHomeVariable = "KOVALINK_TEST_PARENT_HOME";
std::string parentHome(const std::string& own) {
  if (!std::getenv(kParentHomeVariable)) setenv(kParentHomeVariable, own.c_str(), 1);
  return std::getenv(kParentHomeVariable);
}

// A stop at any moment ends the process with status 0, never with a new
// start, and the log says that no restart follows. Taken before the restart
// is decided (a stop signal, or the tray's Exit, which is no signal), it
// cancels the restart, and the log says so before its stop line. From the
// decision on no stop signal is taken: one that comes is still pending at
// the exec, or in the new start, and ends the process there; the log (of the
// folder the restart carries) then says so after the stop line. Run as the
// entry point runs it (the stop signals blocked, the application's signal
// thread), with a sound library that failed, in a process of its own.
TEST_F(ApplicationFixture, AStopAtTheRestartsDecisionEndsTheProcessAndTheLogSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kNewStart = 3;
  constexpr int kNotTaken = 4;
  constexpr int kNoRestartDecided = 5;
  enum class When { kSignalBefore, kExitBefore, kSignalAtTheExec, kSignalInTheNewStart };
  struct Case {
    const char* what;
    When when;
  };
  const Case cases[] = {
      {"a stop signal before the decision", When::kSignalBefore},
      {"the Exit command before the decision", When::kExitBefore},
      {"a stop signal after the decision, pending at the exec", When::kSignalAtTheExec},
      {"a stop signal pending in the new start", When::kSignalInTheNewStart},
  };
  const std::string folder = parentHome(home.path);
  const auto stopAtTheRestart = [&](When when, const std::string& caseHome) {
    if (std::getenv(platform::kRestartVariable)) {
      // The new start, as the entry point begins.
      const std::optional<platform::RestartNote> note = platform::takeRestartNote();
      if (note && platform::stopSignalPending()) Application::stopInsteadOfRestart(note->carried);
      std::_Exit(kNewStart);
    }
    std::filesystem::create_directories(caseHome);
    std::ofstream(caseHome + "/Kovalink_Encoder.ini", std::ios::binary) << kPortZero;
    environment.home = caseHome;
    soundcards.failure = "ended itself inside Pa_Test (a check of its own failed)";
    platform::blockStopSignals();
    ApplicationOptions applicationOptions;
    applicationOptions.soundcards = &soundcards;
    applicationOptions.model = options;
    applicationOptions.stopBoundSeconds = 0.0;
    Application restarting(applicationOptions);
    // The run thread bounds the waits once it has asked for the restart (the
    // restart's line is on the log), before the stop that follows decides it.
    std::atomic<bool> asked{false};
    soundcards.onBoundWaits = [&] {
      if ((when != When::kSignalBefore && when != When::kExitBefore) || asked.exchange(true)) return;
      if (when == When::kSignalBefore) {
        kill(getpid(), SIGTERM);
      } else {
        restarting.postToMainThread([&] { restarting.exitProgram(); });
      }
      // Until the stop has come (the restart set no quit flag yet).
      if (!waitFor([&] { return restarting.quitRequested(); })) std::_Exit(kNotTaken);
    };
    restarting.takeStopSignals();
    // Returns once the run thread has stopped and the stop decided the restart.
    const int status = restarting.run();
    if (when == When::kSignalAtTheExec) {
      if (restarting.decideRestart().empty()) std::_Exit(kNoRestartDecided);
      kill(getpid(), SIGTERM);
    }
    if (when == When::kSignalInTheNewStart) {
      const std::string reason = restarting.decideRestart();
      if (reason.empty()) std::_Exit(kNoRestartDecided);
      // As though it came just after the restart's last look.
      kill(getpid(), SIGTERM);
      AppPaths paths;
      paths.resolveDataPath(environment);
      platform::restartProcess(reason, paths.carried());
      std::_Exit(kNoRestartDecided);
    }
    std::_Exit(restarting.finish(status));
  };
  for (const Case& c : cases) {
    const std::string caseHome = folder + "/" + std::to_string(static_cast<int>(c.when));
    const bool before = c.when == When::kSignalBefore || c.when == When::kExitBefore;
    EXPECT_EXIT(stopAtTheRestart(c.when, caseHome), ::testing::ExitedWithCode(0),
                before ? ::testing::Matcher<const std::string&>(::testing::_)
                       : ::testing::HasSubstr(Application::kStoppedInsteadText))
        << c.what;
    const std::string text = app_testing::readLogFolder(caseHome + "/Kovalink_Encoder.log");
    const std::size_t restart = text.find("Kovalink restarts itself (the sound library ended itself inside Pa_Test");
    const std::size_t cancelled = text.find(std::string("warning: ") + Application::kStoppedInsteadText);
    const std::size_t stopLine = text.find(std::string("info: ") + Application::kStoppingText);
    ASSERT_NE(restart, std::string::npos) << c.what << "\n" << text;
    ASSERT_NE(cancelled, std::string::npos) << c.what << "\n" << text;
    ASSERT_NE(stopLine, std::string::npos) << c.what << "\n" << text;
    EXPECT_LT(restart, cancelled) << c.what << "\n" << text;
    // Said once, before the stop line while the log runs, else after it.
    EXPECT_EQ(before, cancelled < stopLine) << c.what << "\n" << text;
    EXPECT_EQ(app_testing::countOccurrences(text, Application::kStoppedInsteadText), 1) << c.what << "\n" << text;
  }
  unsetenv(kParentHomeVariable);
}

// Restarts for a failed sound library back off: the first comes at once,
// each that follows the last within the quiet time waits 10 s after it, then
// twice as long each time, up to a minute; after five quiet minutes the
// count starts again, and so it does after a start that streamed (its card
// open and its buffers coming for a few seconds): that start's failure is a
// first restart, at once.
TEST(ApplicationRestart, RestartsInARowBackOff) {
  constexpr std::int64_t kSecond = platform::kNanosPerSecond;
  const std::int64_t now = 5000 * kSecond;
  struct Case {
    const char* what;
    std::optional<std::int64_t> lastAt;
    int lastInARow;
    bool streamed;
    std::int64_t due;
    int inARow;
  };
  const Case cases[] = {
      {"no restart before", std::nullopt, 0, false, now, 1},
      {"the first a second ago", now - kSecond, 1, false, now + 9 * kSecond, 2},
      {"the first 20 s ago (a second death)", now - 20 * kSecond, 1, false, now, 2},
      {"the second 20 s ago (a third death)", now - 20 * kSecond, 2, false, now, 3},
      {"the third 20 s ago", now - 20 * kSecond, 3, false, now + 20 * kSecond, 4},
      {"the fourth 20 s ago", now - 20 * kSecond, 4, false, now + 40 * kSecond, 5},
      {"the tenth 20 s ago", now - 20 * kSecond, 10, false, now + 40 * kSecond, 11},
      {"the tenth 4 min 59 s ago", now - 299 * kSecond, 10, false, now, 11},
      {"the tenth 5 min ago", now - 300 * kSecond, 10, false, now, 1},
      {"the first an hour ago", now - 3600 * kSecond, 1, false, now, 1},
      {"a note from the future", now + 3600 * kSecond, 2, false, now + 20 * kSecond, 3},
      {"the count at its top", now - kSecond, platform::kMaxRestartsInARow, false, now + 59 * kSecond,
       platform::kMaxRestartsInARow},
      {"no restart before, the card streamed", std::nullopt, 0, true, now, 1},
      {"the third 20 s ago, the card streamed since (a fourth death)", now - 20 * kSecond, 3, true, now, 1},
      {"the tenth 6 s ago, the card streamed since", now - 6 * kSecond, 10, true, now, 1},
      {"the count at its top, the card streamed since", now - 6 * kSecond, platform::kMaxRestartsInARow, true, now,
       1},
  };
  for (const Case& c : cases) {
    std::optional<platform::RestartNote> last;
    if (c.lastAt) last = platform::RestartNote{*c.lastAt, c.lastInARow, "the sound library failed", {}};
    const RestartPlan plan = Application::planRestart(now, last, c.streamed, RestartBackoff{});
    EXPECT_EQ(plan.dueNanos, c.due) << c.what;
    EXPECT_EQ(plan.inARow, c.inARow) << c.what;
  }
  // The restarts of five minutes from the first, in seconds: of a library
  // that fails a second after every start (at most one a minute once it has
  // gone on), and of a sound server that dies 20 s after every start (its
  // card streamed each time: each death costs no wait).
  for (const bool streamed : {false, true}) {
    std::optional<platform::RestartNote> last;
    std::vector<double> restarts;
    const std::int64_t failsAfter = (streamed ? 20 : 1) * kSecond;
    for (std::int64_t failedAt = now;;) {
      const RestartPlan plan = Application::planRestart(failedAt, last, streamed, RestartBackoff{});
      if (plan.dueNanos >= now + 300 * kSecond) break;
      restarts.push_back(static_cast<double>(plan.dueNanos - now) / kSecond);
      last = platform::RestartNote{plan.dueNanos, plan.inARow, "the sound library failed", {}};
      failedAt = plan.dueNanos + failsAfter;
    }
    EXPECT_EQ(restarts, streamed ? (std::vector<double>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240,
                                                        260, 280})
                                 : (std::vector<double>{0, 10, 30, 70, 130, 190, 250}));
  }
}

// Each restart counts the restarts of the last 5 minutes, it among them,
// from the times the last start carried (its note's alone where it carried
// none), whether they waited or not: a sound server that dies 10 s after
// every start (its card streamed each time) restarts at once each time, the
// sixth as "restart 6 in the last 5 minutes".
TEST(ApplicationRestart, RestartsOfTheLastFiveMinutesAreCounted) {
  constexpr std::int64_t kSecond = platform::kNanosPerSecond;
  const std::int64_t now = 5000 * kSecond;
  const auto at = [&](int secondsAgo) { return std::to_string(now - secondsAgo * kSecond); };
  struct Case {
    const char* what;
    std::optional<std::int64_t> lastAt;
    std::optional<std::string> carried;
    std::string recent;  // carried on
  };
  const Case cases[] = {
      {"no restart before", std::nullopt, std::nullopt, at(0)},
      {"the last 20 s ago, nothing carried", now - 20 * kSecond, std::nullopt, at(20) + " " + at(0)},
      {"the last 6 min ago, nothing carried", now - 360 * kSecond, std::nullopt, at(0)},
      {"four carried, one of them older than 5 min", now - 20 * kSecond,
       at(400) + " " + at(290) + " " + at(100) + " " + at(20), at(290) + " " + at(100) + " " + at(20) + " " + at(0)},
      {"what is no time ends the list", now - 20 * kSecond, at(100) + " x " + at(20), at(100) + " " + at(0)},
  };
  for (const Case& c : cases) {
    std::optional<platform::RestartNote> last;
    if (c.lastAt) last = platform::RestartNote{*c.lastAt, 1, "the sound library failed", {}};
    if (c.carried) last->carried[Application::kRecentRestartsName] = *c.carried;
    const std::string& recent = c.recent;
    const RestartPlan plan = Application::planRestart(now, last, true, RestartBackoff{});
    EXPECT_EQ(plan.dueNanos, now) << c.what;
    std::string carried;
    for (const std::int64_t t : plan.recent) carried += (carried.empty() ? "" : " ") + std::to_string(t);
    EXPECT_EQ(carried, recent) << c.what;
  }
  // Six deaths 10 s after each start, each start streamed: at once, counted.
  std::optional<platform::RestartNote> last;
  std::int64_t failedAt = now;
  for (int death = 1; death <= 6; ++death) {
    const RestartPlan plan = Application::planRestart(failedAt, last, true, RestartBackoff{});
    EXPECT_EQ(plan.dueNanos, failedAt) << death;
    EXPECT_EQ(plan.recent.size(), static_cast<std::size_t>(death));
    const platform::CarriedTexts carried = Application::withRecentRestarts({{"SETTINGS", "x"}}, [&] {
      std::string text;
      for (const std::int64_t t : plan.recent) text += (text.empty() ? "" : " ") + std::to_string(t);
      return text;
    }());
    EXPECT_EQ(carried.at("SETTINGS"), "x");
    last = platform::RestartNote{plan.dueNanos, plan.inARow, "the sound library failed", carried};
    failedAt = plan.dueNanos + 12 * kSecond;  // a start of 2 s, 10 s of stream
  }
}

// The file the back-off stage records each start in: the start's steady
// time, and its note's time and count of restarts in a row (0 0: no note).
constexpr const char* kBackoffFolderVariable = "KOVALINK_TEST_BACKOFF_FOLDER";
// Set for a stage whose card streams before its library fails.
constexpr const char* kBackoffStreamedVariable = "KOVALINK_TEST_BACKOFF_STREAMED";
constexpr int kBackoffRestarts = 8;
// The back-off at a tenth of its scale: five minutes take 30 s.
// KOVALINK_TEST_BACKOFF_SCALE=1 runs it at full scale (five minutes and more).
double backoffScale() {
  const char* text = std::getenv("KOVALINK_TEST_BACKOFF_SCALE");
  const double scale = text ? std::atof(text) : 0.0;
  return scale >= 1.0 ? scale : 10.0;
}
const double kBackoffScale = backoffScale();
// The quiet time that begins a new row stays five minutes: scaled, a start
// slowed by a sanitizer or a loaded machine (38 s of a tenth scale's 30 s
// have been seen) would begin one. RestartsInARowBackOff covers it.
const RestartBackoff kScaledBackoff{10.0 / kBackoffScale, 60.0 / kBackoffScale, 300.0};

// One start of the program whose sound library fails at every start (after
// its card streamed, when the stage is told so), as the entry point runs it:
// the note of the restart it came from, the application, its end, which
// restarts it in place. The restarts end after kBackoffRestarts.
[[noreturn]] void backoffStage(const std::string& folder) {
  const std::optional<platform::RestartNote> note = platform::takeRestartNote();
  const std::string starts = folder + "/starts.txt";
  int restartsBefore = 0;
  {
    std::ifstream record(starts);
    for (std::string line; std::getline(record, line);) ++restartsBefore;  // the first start's line too
  }
  {
    std::ofstream record(starts, std::ios::app);
    record << platform::steadyNanos() << ' ' << (note ? note->steadyNanos : 0) << ' ' << (note ? note->inARow : 0)
           << '\n';
  }
  if (restartsBefore >= kBackoffRestarts) std::_Exit(0);
  PathEnvironment environment;
  environment.home = folder;
  environment.commonFolder = folder + "/common";
  environment.programFile = "/usr/bin/kovalink";
  FakeAddresses addresses;
  FakeSoundcards soundcards;
  soundcards.failure = "ended itself inside Pa_Initialize (a check of its own failed)";
  soundcards.hasStreamed = std::getenv(kBackoffStreamedVariable) != nullptr;
  ApplicationOptions options;
  options.soundcards = &soundcards;
  options.model.pathEnvironment = &environment;
  options.model.interfaceAddresses = &addresses;
  options.stopBoundSeconds = 0.0;
  options.restartedAfter = note;
  options.restartBackoff = kScaledBackoff;
  Application application(options);
  application.finish(application.run());
  std::_Exit(10);  // no restart
}

// A sound library that fails at every start has the program restart about
// once a minute at most: restarts in a row wait 10, 20, 40 s after the last,
// then a minute each, so no five minutes hold more than seven. Run at a
// tenth of the scale, the real restarts in place carrying their count (run
// on its own by CTest: app.restarts_over_five_minutes).
TEST(RestartsOverFiveMinutes, ALibraryThatFailsAtEveryStartRestartsAboutOnceAMinute) {
  if (const char* folder = std::getenv(kBackoffFolderVariable)) backoffStage(folder);
  TempFolder folder;
  folder.write("Kovalink_Encoder.ini", kPortZero);
  const int status =
      testsupport::runTestProgramAgain("RestartsOverFiveMinutes.ALibraryThatFailsAtEveryStartRestartsAboutOnceAMinute",
                                       std::string(kBackoffFolderVariable) + "=" + folder.path);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::ifstream record(folder.file("starts.txt"));
  std::vector<std::int64_t> restartsAt;  // each restart's steady time
  std::int64_t startedAt = 0, noteAt = 0;
  int inARow = 0;
  while (record >> startedAt >> noteAt >> inARow) {
    if (inARow == 0) continue;  // the first start
    EXPECT_EQ(inARow, static_cast<int>(restartsAt.size()) + 1) << "the count carried across each restart";
    restartsAt.push_back(noteAt);
  }
  ASSERT_EQ(restartsAt.size(), static_cast<std::size_t>(kBackoffRestarts));
  std::string figures;
  double delay = kScaledBackoff.firstDelaySeconds;
  for (std::size_t i = 1; i < restartsAt.size(); ++i) {
    const double apart = static_cast<double>(restartsAt[i] - restartsAt[i - 1]) / platform::kNanosPerSecond;
    EXPECT_GE(apart, delay) << "restart " << i + 1;
    delay = std::min(delay * 2, kScaledBackoff.longestDelaySeconds);
  }
  for (std::int64_t at : restartsAt) {
    figures += " " + std::to_string(static_cast<int>(
                         static_cast<double>(at - restartsAt[0]) / platform::kNanosPerSecond * kBackoffScale + 0.5));
  }
  // No five minutes (of the full scale) hold eight restarts.
  EXPECT_GE(static_cast<double>(restartsAt.back() - restartsAt.front()) / platform::kNanosPerSecond,
            300.0 / kBackoffScale);
  std::printf("restarts at (s after the first, at full scale):%s\n", figures.c_str());
}

// A library that fails only after each start's card streamed (a sound server
// that dies under a running stream, again and again) restarts the program at
// once every time: each restart is the first in a row, none waits (the log
// tells no wait), whatever came before.
TEST(RestartsOverFiveMinutes, StartsThatStreamedRestartAtOnceEveryTime) {
  if (const char* folder = std::getenv(kBackoffFolderVariable)) backoffStage(folder);
  TempFolder folder;
  folder.write("Kovalink_Encoder.ini", kPortZero);
  setenv(kBackoffStreamedVariable, "1", 1);
  const int status =
      testsupport::runTestProgramAgain("RestartsOverFiveMinutes.StartsThatStreamedRestartAtOnceEveryTime",
                                       std::string(kBackoffFolderVariable) + "=" + folder.path);
  unsetenv(kBackoffStreamedVariable);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream record(folder.file("starts.txt"));
  std::int64_t startedAt = 0, noteAt = 0;
  int inARow = 0, restarts = 0;
  while (record >> startedAt >> noteAt >> inARow) {
    if (noteAt == 0) continue;  // the first start
    ++restarts;
    EXPECT_EQ(inARow, 1) << "restart " << restarts;
  }
  EXPECT_EQ(restarts, kBackoffRestarts);
  const std::string text = app_testing::readLogFolder(folder.file("Kovalink_Encoder.log"));
  EXPECT_EQ(app_testing::countOccurrences(text, "Kovalink restarts itself ("), kBackoffRestarts) << text;
  EXPECT_EQ(text.find("Kovalink restarts itself in"), std::string::npos) << text;
  // Each one counted across the restarts in place: none is told as the first.
  for (int n = 1; n <= kBackoffRestarts; ++n) {
    EXPECT_EQ(app_testing::countOccurrences(text, "; restart " + std::to_string(n) + " in the last 5 minutes)"), 1)
        << n << "\n"
        << text;
  }
}

}  // namespace
