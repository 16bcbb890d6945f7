// The instance configuration hub: defaults, status sharing, texts.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/instance_config.h"

namespace {

// Every setting in effect before the first application, as name=value lines
// in the order of the setting lists, then the instance's other settings.
std::string renderSettingDefaults(const InstanceSettings& s) {
  std::ostringstream out;
#define KOVALINK_RENDER(type, name, ...) out << #name << "=" << s.name.load() << "\n";
  KOVALINK_PAGE_SETTINGS(KOVALINK_RENDER)
  KOVALINK_DERIVED_SETTINGS(KOVALINK_RENDER)
  KOVALINK_RENDER(int, servicePriority)
  KOVALINK_RENDER(int, inputPriority)
  KOVALINK_RENDER(int, encodePriority)
  KOVALINK_RENDER(bool, gpsResetRequest)
  KOVALINK_RENDER(bool, singleBlock)
#undef KOVALINK_RENDER
  return out.str();
}

}  // namespace

TEST(KovalinkInstanceConfig, DefaultsRightAfterConstruction) {
  KovalinkInstanceConfig config;
  const InstanceSettings& s = config.instanceSettings;
  // The settings the encoder runs with before the first application.
  std::ifstream in(std::string(KOVALINK_TEST_DATA_DIR) + "/instance_defaults.txt", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  ASSERT_FALSE(golden.str().empty());
  EXPECT_EQ(renderSettingDefaults(s), golden.str());
  for (int i = 0; i < InstanceSettings::kTextCount; ++i) EXPECT_TRUE(s.textEmpty(i));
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
