// The instance configuration hub: defaults, status sharing, texts.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/instance_config.h"

TEST(KovalinkInstanceConfig, DefaultsRightAfterConstruction) {
  KovalinkInstanceConfig config;
  const InstanceSettings& s = config.instanceSettings;
  EXPECT_EQ(s.bitRate.load(), 320);
  EXPECT_EQ(s.encoderMode.load(), 3);
  EXPECT_EQ(s.gpsBaudRate.load(), 9600);
  EXPECT_EQ(s.gpsDevice.load(), -1);
  EXPECT_EQ(s.servicePriority.load(), 0);
  EXPECT_EQ(s.inputPriority.load(), 1);
  EXPECT_EQ(s.encodePriority.load(), 2);
  EXPECT_EQ(s.vbrNoiseLevel.load(), 32);
  EXPECT_EQ(s.vbrMaximum.load(), 0);
  EXPECT_EQ(s.rateLimit.load(), 0);
  EXPECT_EQ(s.correctionSize.load(), 0);
  EXPECT_EQ(s.correctionOverhead.load(), 0);
  EXPECT_FLOAT_EQ(s.inputGain.load(), 1.0f);
  EXPECT_FLOAT_EQ(s.tiltTimeConstant.load(), 5.0f);
  EXPECT_FLOAT_EQ(s.keyframeInterval.load(), 5.0f);
  EXPECT_FLOAT_EQ(s.gpsUsbDelay.load(), 0.0f);
  for (bool flag : {s.tiltEnabled.load(), s.protectStream.load(), s.gpsEnabled.load(), s.gpsResetRequest.load(),
                    s.plusMode.load(), s.variableBitRate.load(), s.singleBlock.load()}) {
    EXPECT_FALSE(flag);
  }
  for (int i = 0; i < InstanceSettings::kTextCount; ++i) EXPECT_TRUE(s.textEmpty(i));
  const InstanceTuning& t = config.instanceTuning;
  EXPECT_EQ(t.inputSampleRate.load(), 192000);
  EXPECT_EQ(t.peakWindow, 192000);
  EXPECT_EQ(t.channelRate, 38400);
  EXPECT_EQ(t.logFolderLimit, 4096);
  EXPECT_FLOAT_EQ(t.soundcardWait, 1.0f);
  EXPECT_FLOAT_EQ(t.callbackWatchdog, 5.0f);
  EXPECT_EQ(config.affinityMask, 0u);
  EXPECT_EQ(config.controller.load(), nullptr);
  EXPECT_FALSE(config.rawInputHook);
  EXPECT_FALSE(config.processedInputHook);
  EXPECT_FALSE(config.logger().enabled());
  EXPECT_FALSE(config.messages.forwarding());
  EXPECT_EQ(config.receptionTracker.latestPosition.load(), 0u);
  GpsStampStatistics g = config.gpsStatistics();
  EXPECT_FALSE(g.nmeaData);
  EXPECT_EQ(g.lockState, 0);
  EXPECT_FLOAT_EQ(g.float24, 3600.0f);
}

TEST(KovalinkInstanceConfig, StatusIsSharedAndOutlivesTheHubWhileTheModelHoldsIt) {
  auto config = std::make_shared<KovalinkInstanceConfig>();
  EXPECT_FALSE(config->status());
  auto status = std::make_shared<StandaloneKovalinkStatus>(config.get());
  config->setStatus(status);
  EXPECT_EQ(config->status().get(), status.get());
  EXPECT_EQ(status.use_count(), 2);
  config.reset();
  EXPECT_EQ(status.use_count(), 1);
}

TEST(KovalinkInstanceConfig, TextsAreReplacedAndTakenOverWhole) {
  InstanceSettings s;
  s.setText(InstanceSettings::kTextPendingStreamKey, "00112233445566778899aabbccddeeff");
  EXPECT_FALSE(s.textEmpty(InstanceSettings::kTextPendingStreamKey));
  std::string taken = s.exchangeText(InstanceSettings::kTextPendingStreamKey, "");
  s.setText(InstanceSettings::kTextActiveStreamKey, taken);
  EXPECT_TRUE(s.textEmpty(InstanceSettings::kTextPendingStreamKey));
  EXPECT_EQ(s.text(InstanceSettings::kTextActiveStreamKey), "00112233445566778899aabbccddeeff");
  s.setText(7, "ignored");  // out of range: nothing
  EXPECT_EQ(s.text(7), "");
}
