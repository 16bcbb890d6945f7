// The settings application on a real encoder instance: real controller,
// control thread and packet sender; the sound card and (where the commands
// themselves are looked at) the destination ring are the tests' own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_paths.h"
#include "app/encoder_instance.h"
#include "app_test_support.h"
#include "audio/old_samples.h"
#include "control/kovalink_controller.h"
#include "foundation/instance_config.h"
#include "net/trp_sender.h"
#include "tests/support/sanitizer_slowdown.h"

namespace {

using app_testing::FakeSoundcards;
using app_testing::RecordingDestinations;
using app_testing::TempFolder;
using app_testing::waitFor;
using Networking::DestinationCommand;

void setHost(EncoderSettingsBlock& block, int slot, const char* host, int port, const char* interfaceName = "") {
  block.enabled[slot] = true;
  std::snprintf(block.host[slot], sizeof block.host[slot], "%s", host);
  std::snprintf(block.interfaceName[slot], sizeof block.interfaceName[slot], "%s", interfaceName);
  block.port[slot] = port;
}

struct InstanceFixture : ::testing::Test {
  // destinations: null gives the controller's own packet sender.
  // Each instance gets a configuration of its own (its logger stops with it).
  void build(DestinationCommandSink* destinations) {
    instance.reset();
    config = std::make_unique<KovalinkInstanceConfig>();
    paths.logFolder = folder.file("log");
    paths.settingsFile = folder.file("Kovalink_Encoder.ini");
    instance = std::make_unique<EncoderInstance>(&block, paths, config.get(), soundcards, destinations);
  }
  void SetUp() override { build(&ring); }
  void TearDown() override { instance.reset(); }

  std::string log() {
    config->logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    return app_testing::readLogFolder(paths.logFolder);
  }
  InstanceSettings& settings() { return config->instanceSettings; }
  KovalinkStandaloneEncoderController& controller() { return *instance->controller(); }

  TempFolder folder;
  AppPaths paths;
  EncoderSettingsBlock block;
  std::unique_ptr<KovalinkInstanceConfig> config;
  FakeSoundcards soundcards;
  RecordingDestinations ring;
  std::unique_ptr<EncoderInstance> instance;
};

TEST_F(InstanceFixture, IdleAfterConstructionWithTheStartUpLinesLogged) {
  EXPECT_EQ(config->controller.load(), instance->controller());
  EXPECT_TRUE(controller().running());
  EXPECT_FALSE(controller().requestedEnabled());
  EXPECT_EQ(controller().audioSource(), nullptr);
  EXPECT_NE(instance->processedHistory(), nullptr);
  EXPECT_NE(instance->rawHistory(), nullptr);
  EXPECT_EQ(settings().bitRate.load(), 320);
  EXPECT_FLOAT_EQ(settings().keyframeInterval.load(), 5.0f);
  EXPECT_TRUE(ring.take().empty());
  EXPECT_NE(log().find("info: Starting Kovalink 4.1.2 / build "), std::string::npos);
}

TEST_F(InstanceFixture, FirstApplicationOfTheDefaults) {
  instance->applySettings();

  EXPECT_EQ(block.totalRate, 340);
  EXPECT_EQ(settings().rateLimit.load(), 55000);  // (340 + 100) kbit/s as bytes per second
  EXPECT_EQ(settings().bitRate.load(), 320);
  EXPECT_EQ(settings().encoderMode.load(), 3);
  EXPECT_EQ(settings().correctionSize.load(), 64);
  EXPECT_EQ(settings().correctionOverhead.load(), 4);
  EXPECT_FLOAT_EQ(settings().keyframeInterval.load(), 0.5f);
  EXPECT_FLOAT_EQ(settings().gpsUsbDelay.load(), 0.05f);
  // The block's baud rate before a commit stores the element's equals the
  // mirror's initial value: the instance default stays.
  EXPECT_EQ(settings().gpsBaudRate.load(), 9600);
  EXPECT_FALSE(settings().plusMode.load());
  EXPECT_FALSE(settings().protectStream.load());
  EXPECT_FALSE(block.keyPresent);
  EXPECT_TRUE(settings().gpsResetRequest.load());
  EXPECT_EQ(config->instanceTuning.inputSampleRate.load(), 192000);
  EXPECT_FLOAT_EQ(instance->processedHistory()->sampleRate.load(), 192000.0f);
  EXPECT_FLOAT_EQ(instance->rawHistory()->sampleRate.load(), 192000.0f);

  // The source is made for the block's device (none chosen) and started by
  // the control thread once the encoder is switched on.
  EXPECT_EQ(soundcards.created.load(), 1);
  FakeSoundcards::Source* source = soundcards.lastSource.load();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->deviceIndex.load(), -1);
  EXPECT_TRUE(controller().requestedEnabled());
  EXPECT_TRUE(waitFor([&] { return source->starts.load() == 1; }));
  EXPECT_TRUE(ring.take().empty());  // no destination in use

  // A second application without changes does nothing.
  settings().gpsResetRequest.store(false);
  settings().rateLimit.store(7);  // would be rewritten by any application that writes it
  instance->applySettings();
  EXPECT_EQ(settings().rateLimit.load(), 7);
  EXPECT_FALSE(settings().gpsResetRequest.load());
  EXPECT_EQ(soundcards.created.load(), 1);
  EXPECT_EQ(soundcards.changes.load(), 0);
  EXPECT_TRUE(ring.take().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(source->starts.load(), 1);
  EXPECT_EQ(source->stops.load(), 0);
}

struct RateCase {
  const char* what;
  int mode;
  bool plus;
  bool vbr;
  int k;
  int m;
  int margin;
  int bitRateInEffect;
  int total;
  bool vbrInEffect;
};

TEST_F(InstanceFixture, TotalRateAndRateLimit) {
  block.bitRateV1 = 192;
  block.bitRate = 256;
  block.bitRatePlus = 96;
  const RateCase cases[] = {
      {"k 20, m 3 at 256 kbit/s", 3, false, false, 20, 3, 100, 256, 295, false},
      {"m 0: no recovery packets", 3, false, false, 20, 0, 100, 256, 256, false},
      {"k 0: no recovery packets", 3, false, false, 0, 3, 50, 256, 256, false},
      {"mode 0 takes the version-1 rate", 0, true, true, 64, 4, 100, 192, 204, false},
      {"mode 2 ignores plus", 2, true, true, 64, 4, 100, 256, 272, false},
      {"mode 3 with plus", 3, true, false, 64, 4, 0, 96, 102, false},
      {"mode 3 with plus and variable bit rate", 3, true, true, 1, 1, 10, 96, 192, true},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.what);
    block.encoderMode = c.mode;
    block.plusMode = c.plus;
    block.variableBitRate = c.vbr;
    block.correctionSize = c.k;
    block.correctionOverhead = c.m;
    block.rateMargin = c.margin;
    instance->applySettings();
    EXPECT_EQ(block.totalRate, c.total);
    EXPECT_EQ(settings().bitRate.load(), c.bitRateInEffect);
    EXPECT_EQ(settings().rateLimit.load(), (c.total + c.margin) * 125);
    const bool recovery = c.k > 0 && c.m > 0;
    EXPECT_EQ(settings().correctionSize.load(), recovery ? c.k : 0);
    EXPECT_EQ(settings().correctionOverhead.load(), recovery ? c.m : 0);
    EXPECT_EQ(settings().plusMode.load(), c.mode >= 3 && c.plus);
    EXPECT_EQ(settings().variableBitRate.load(), c.vbrInEffect);
    EXPECT_EQ(settings().encoderMode.load(), c.mode);
  }
}

// A refused group sends no recovery packets, whatever was in effect before:
// what is sent (and the limit the page shows) is what a start with the same
// values sends.
TEST_F(InstanceFixture, RecoveryGroupsAboveTheCodeLimitAreRefusedAndReportedOnce) {
  instance->applySettings();  // 64 + 4 in effect
  block.correctionSize = 200;
  block.correctionOverhead = 100;
  instance->applySettings();
  instance->applySettings();
  EXPECT_EQ(settings().correctionSize.load(), 0);
  EXPECT_EQ(settings().correctionOverhead.load(), 0);
  EXPECT_EQ(block.totalRate, 320);
  EXPECT_EQ(settings().rateLimit.load(), (320 + 100) * 125);
  const std::string refused = "Error correction of 200 data packets with 100 recovery packets refused";
  EXPECT_EQ(app_testing::countOccurrences(log(), refused), 1);
  EXPECT_EQ(config->messages.slot(0).key, EncoderInstance::kBoardKeyCorrectionRefused);

  block.correctionOverhead = 56;  // 256: the largest group
  instance->applySettings();
  EXPECT_EQ(settings().correctionSize.load(), 200);
  EXPECT_EQ(settings().correctionOverhead.load(), 56);
  EXPECT_EQ(block.totalRate, 410);  // 320 x 256 / 200, rounded up

  block.correctionOverhead = 100;  // refused again: reported again
  instance->applySettings();
  EXPECT_EQ(settings().correctionOverhead.load(), 0);
  EXPECT_EQ(block.totalRate, 320);
  EXPECT_EQ(app_testing::countOccurrences(log(), refused), 2);
}

TEST_F(InstanceFixture, DestinationRingCommandsForAddPortChangeAndRemoval) {
  setHost(block, 0, "192.0.2.1", 8854);
  setHost(block, 2, "decoder.example", 9000, "eth1");
  setHost(block, 5, "2001:db8::5", 8855);
  instance->applySettings();
  std::vector<DestinationCommand> commands = ring.take();
  ASSERT_EQ(commands.size(), 3u);
  const struct {
    const char* host;
    std::int32_t port;
    const char* interfaceName;
    int id;
  } adds[] = {{"192.0.2.1", 8854, "", 0}, {"decoder.example", 9000, "eth1", 1}, {"2001:db8::5", 8855, "", 2}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(commands[i].host, adds[i].host);
    EXPECT_EQ(commands[i].port, adds[i].port);
    EXPECT_EQ(commands[i].interfaceName, adds[i].interfaceName);
    EXPECT_EQ(commands[i].qos, 1);
    EXPECT_EQ(commands[i].destinationId, adds[i].id);
    EXPECT_EQ(commands[i].remove, 0);
  }
  EXPECT_EQ(instance->applied().destinationId[2], 1);

  // A new port: the old destination goes, a new one under a new ID comes.
  block.port[5] = 8856;
  instance->applySettings();
  commands = ring.take();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].remove, 1);
  EXPECT_EQ(commands[0].destinationId, 2);
  EXPECT_TRUE(commands[0].host.empty() && commands[0].port == 0 && commands[0].interfaceName.empty());
  EXPECT_EQ(commands[1].remove, 0);
  EXPECT_EQ(commands[1].destinationId, 3);
  EXPECT_EQ(commands[1].host, "2001:db8::5");
  EXPECT_EQ(commands[1].port, 8856);

  // Changes of host or interface do the same; texts compare on 64 characters.
  std::memset(block.host[2], 'h', 64);
  block.host[2][64] = '\0';
  instance->applySettings();
  commands = ring.take();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].destinationId, 1);
  EXPECT_EQ(commands[1].destinationId, 4);
  EXPECT_EQ(commands[1].host, std::string(64, 'h'));

  // Turned off: removal only.
  block.enabled[0] = false;
  instance->applySettings();
  commands = ring.take();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].remove, 1);
  EXPECT_EQ(commands[0].destinationId, 0);
  EXPECT_EQ(instance->applied().destinationId[0], AppliedSettings::kRemovalRequested);

  // The text of a slot not in use is not looked at.
  std::snprintf(block.host[0], sizeof block.host[0], "%s", "198.51.100.9");
  instance->applySettings();
  EXPECT_TRUE(ring.take().empty());
}

TEST_F(InstanceFixture, SwitchingOffDropsEveryDestinationAndResetsTheMirror) {
  setHost(block, 1, "192.0.2.1", 8854);
  setHost(block, 7, "192.0.2.7", 8854);
  instance->applySettings();
  ring.take();
  FakeSoundcards::Source* source = soundcards.lastSource.load();
  ASSERT_TRUE(waitFor([&] { return source->starts.load() == 1; }));

  block.bitRate = 0;
  instance->applySettings();
  std::vector<DestinationCommand> commands = ring.take();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_TRUE(commands[0].remove && commands[0].destinationId == 0);
  EXPECT_TRUE(commands[1].remove && commands[1].destinationId == 1);
  EXPECT_FALSE(controller().requestedEnabled());
  EXPECT_TRUE(waitFor([&] { return source->stops.load() == 1; }));
  EXPECT_EQ(instance->applied().encoderMode, -1);
  EXPECT_EQ(instance->applied().inputDevice, -2);

  // On again: everything is pushed again, the source pointed at the device again.
  block.bitRate = 320;
  instance->applySettings();
  commands = ring.take();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].destinationId, 2);
  EXPECT_EQ(commands[1].destinationId, 3);
  EXPECT_EQ(soundcards.created.load(), 1);
  EXPECT_EQ(soundcards.changes.load(), 1);
  EXPECT_TRUE(controller().requestedEnabled());
  EXPECT_TRUE(waitFor([&] { return source->starts.load() == 2; }));
  EXPECT_NE(log().find("info: Changing soundcard to index -1"), std::string::npos);
}

TEST_F(InstanceFixture, AFullRingLosesNoCommand) {
  // The sender's own ring: 64 entries, more wait behind them.
  Networking::DestinationCommandQueue queue;
  struct QueueSink final : DestinationCommandSink {
    explicit QueueSink(Networking::DestinationCommandQueue& q) : queue(q) {}
    int takeDestinationId() override { return next++; }
    void queueDestinationCommand(const DestinationCommand& command) override { queue.put(command); }
    Networking::DestinationCommandQueue& queue;
    int next = 0;
  } sink(queue);
  build(&sink);

  for (int slot = 0; slot < 100; ++slot) setHost(block, slot, "192.0.2.1", 10000 + slot);
  instance->applySettings();
  EXPECT_EQ(queue.queued(), 100);
  for (int slot = 0; slot < 100; ++slot) {
    EXPECT_EQ(instance->applied().destinationId[slot], slot);
    DestinationCommand command;
    ASSERT_EQ(queue.take(command), Networking::DestinationCommandQueue::Next::kAdd);
    EXPECT_EQ(command.destinationId, slot);
    EXPECT_EQ(command.port, 10000 + slot);
  }
}

TEST_F(InstanceFixture, HundredDestinationsReachTheSender) {
  build(nullptr);
  controller().trpSender().setPauseAfterAddMs(0);
  for (int slot = 0; slot < 100; ++slot) setHost(block, slot, "127.0.0.1", 20000 + slot);
  instance->applySettings();
  EXPECT_TRUE(waitFor([&] { return controller().trpSender().destinationCount() == 100; }, 20000));

  block.port[50] = 30050;  // moved: one removal and one add
  for (int slot = 0; slot < 10; ++slot) block.enabled[slot] = false;
  instance->applySettings();
  EXPECT_TRUE(waitFor([&] { return controller().trpSender().destinationCommandsIdle(); }, 20000));
  EXPECT_EQ(controller().trpSender().destinationCount(), 90);
  EXPECT_NE(log().find("Adding 127.0.0.1:30050 to destinations list"), std::string::npos);
}

TEST_F(InstanceFixture, StreamProtectionNeedsAKey) {
  block.protectStream = true;
  instance->applySettings();
  EXPECT_FALSE(settings().protectStream.load());
  EXPECT_FALSE(block.keyPresent);

  instance->setStreamKey("000102030405060708090a0b0c0d0e0f");
  EXPECT_TRUE(settings().protectStream.load());
  EXPECT_TRUE(block.keyPresent);
  EXPECT_EQ(settings().text(InstanceSettings::kTextPendingStreamKey), "000102030405060708090a0b0c0d0e0f");

  // Taken over by the sender: still a key.
  settings().exchangeText(InstanceSettings::kTextPendingStreamKey, "");
  settings().setText(InstanceSettings::kTextActiveStreamKey, "000102030405060708090a0b0c0d0e0f");
  instance->applySettings();
  EXPECT_TRUE(settings().protectStream.load());
  block.protectStream = false;
  instance->applySettings();
  EXPECT_FALSE(settings().protectStream.load());
  EXPECT_TRUE(block.keyPresent);
}

TEST_F(InstanceFixture, GpsChangesAskForASynchroniserReset) {
  instance->applySettings();
  struct Change {
    const char* what;
    void (*apply)(EncoderSettingsBlock&);
    bool reset;
  };
  const Change changes[] = {
      {"baud rate", [](EncoderSettingsBlock& b) { b.gpsBaudRate = 4800; }, true},
      {"device", [](EncoderSettingsBlock& b) { b.gpsDevice = 3; }, true},
      {"device name", [](EncoderSettingsBlock& b) { std::snprintf(b.gpsDeviceName, 257, "/dev/ttyUSB0"); }, true},
      {"switch", [](EncoderSettingsBlock& b) { b.gpsEnabled = true; }, true},
      {"input device", [](EncoderSettingsBlock& b) { b.inputDevice = 4; }, true},
      {"USB delay", [](EncoderSettingsBlock& b) { b.gpsUsbDelay = 0.2f; }, false},
      {"gain", [](EncoderSettingsBlock& b) { b.inputGain = 2.0f; }, false},
      {"tilt", [](EncoderSettingsBlock& b) { b.tiltEnabled = true; }, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    settings().gpsResetRequest.store(false);
    c.apply(block);
    instance->applySettings();
    EXPECT_EQ(settings().gpsResetRequest.load(), c.reset);
  }
  EXPECT_EQ(settings().gpsBaudRate.load(), 4800);
  EXPECT_EQ(settings().gpsDevice.load(), 3);
  EXPECT_EQ(settings().text(InstanceSettings::kTextGpsDeviceName), "/dev/ttyUSB0");
  EXPECT_TRUE(settings().gpsEnabled.load());
  EXPECT_FLOAT_EQ(settings().gpsUsbDelay.load(), 0.2f);
  EXPECT_FLOAT_EQ(settings().inputGain.load(), 2.0f);
  EXPECT_TRUE(settings().tiltEnabled.load());
  // The device change went to the existing source.
  EXPECT_EQ(soundcards.lastSource.load()->deviceIndex.load(), 4);
  EXPECT_EQ(soundcards.changes.load(), 1);
  EXPECT_NE(log().find("info: Changing soundcard to index 4"), std::string::npos);
}

TEST_F(InstanceFixture, AValueThatIsNotANumberCountsAsChanged) {
  instance->applySettings();
  block.inputGain = std::nanf("");
  instance->applySettings();
  EXPECT_TRUE(std::isnan(settings().inputGain.load()));
  settings().inputGain.store(1.0f);
  instance->applySettings();
  EXPECT_TRUE(std::isnan(settings().inputGain.load()));
}

TEST_F(InstanceFixture, ShutdownStopsTheControlThreadAndTheLogger) {
  instance->applySettings();
  FakeSoundcards::Source* source = soundcards.lastSource.load();
  ASSERT_TRUE(waitFor([&] { return source->starts.load() == 1; }));
  // Silent first: control thread ended, source stopped, logger still on.
  instance->stopEncoding();
  EXPECT_FALSE(controller().running());
  EXPECT_EQ(source->stops.load(), 1);
  EXPECT_FALSE(config->logger().stopped());

  KovalinkStandaloneEncoderController* before = instance->controller();
  instance->shutdown();
  EXPECT_EQ(instance->controller(), nullptr);
  EXPECT_EQ(config->controller.load(), nullptr);
  EXPECT_NE(before, nullptr);
  EXPECT_TRUE(config->logger().stopped());
  instance->applySettings();  // after shut-down: nothing, no crash
  instance->shutdown();
}

}  // namespace

namespace {

// A card chosen in the settings but not there now reaches the source with its
// stored key, so the input can find it when it appears; a card from the list
// goes with its index alone.
TEST_F(InstanceFixture, CardNotDetectedReachesTheSourceWithItsStoredKey) {
  struct Step {
    int index;
    const char* key;
    int created;
    int changes;
  };
  const Step steps[] = {
      {-9999, "system (JACK Audio Connection Kit)", 1, 0},
      {-9999, "USB Audio (ALSA)", 1, 1},  // another missing card: the key alone changed
      {2, "", 1, 2},
      {2, "", 1, 2},  // nothing changed: nothing sent
      {-9999, "USB Audio (ALSA)", 1, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.key) + " " + std::to_string(s.index));
    block.inputDevice = s.index;
    std::snprintf(block.inputDeviceKey, sizeof block.inputDeviceKey, "%s", s.key);
    instance->applySettings();
    EXPECT_EQ(soundcards.created.load(), s.created);
    EXPECT_EQ(soundcards.changes.load(), s.changes);
    ASSERT_NE(soundcards.lastSource.load(), nullptr);
    EXPECT_EQ(soundcards.lastSource.load()->deviceIndex.load(), s.index);
    EXPECT_EQ(soundcards.lastKey, s.key);
  }
}

}  // namespace
