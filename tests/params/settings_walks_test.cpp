#include <cstring>
#include <fstream>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "settings_test_support.h"

namespace {

struct WalksTest : EncoderPageFixture {
  WalksTest() {
    model.config = std::make_unique<KovalinkInstanceConfig>();
    // As at start-up: commit, then three enable walks.
    registry->walks().commitSettings();
    registry->walks().refreshAll();
  }

  PBool* boolean(int id) { return element<PBool>(id); }
  bool enabled(int id) { return registry->getById(id)->enabled; }
  bool active(int id) { return registry->getById(id)->active; }
  PListManager* list() { return element<PListManager>(PARAM_KVLK_OUTPUTCOUNT); }

  // Clears every flag an element raises, and the owner's.
  void clearAllFlags() {
    for (auto& e : registry->elements()) {
      for (int v = 0; v < kViewSlotCount; ++v) {
        e->changedInView[v] = false;
        e->enabledChangedInView[v] = false;
        e->layoutChangedInView[v] = false;
      }
    }
    owner.valueChanged = false;
  }
  bool anyFlagRaised() {
    for (auto& e : registry->elements())
      for (int v = 0; v < kViewSlotCount; ++v)
        if (e->changedInView[v] || e->enabledChangedInView[v] || e->layoutChangedInView[v]) return true;
    return owner.valueChanged;
  }
  void importText(const std::string& text) {
    TempFolder folder;
    const std::string file = folder.file("settings.ini");
    std::ofstream(file, std::ios::binary) << text;
    registry->store().importSettingsFile(file.c_str());
  }
};

TEST_F(WalksTest, WalksCoverThePageInBuilderOrder) {
  for (int kind = 0; kind < 3; ++kind) {
    DefinitionWalkContext context = registry->walks().freshContext();
    if (kind == 0) registry->walks().syncStatusElements(context);
    if (kind == 1) registry->walks().refreshElements(context);
    if (kind == 2) registry->walks().readSections(context);
    EXPECT_EQ(context.position, registry->elementCount()) << kind;
    EXPECT_STREQ(context.section.name, "Input sound card") << kind;
  }
}

TEST_F(WalksTest, SecondWalkChangesNothing) {
  clearAllFlags();
  DefinitionWalkContext context = registry->walks().freshContext();
  registry->walks().refreshElements(context);
  registry->walks().syncStatusElements();
  EXPECT_FALSE(anyFlagRaised());

  // Also with the switches on that make further rules apply.
  element<PEnum>(PARAM_KVLK_Version)->setValue(3);
  boolean(PARAM_KVLK_PlusEnabled)->setValue(true);
  boolean(PARAM_KVLK_VariableBitrate)->setValue(true);
  boolean(PARAM_KVLK_gps_stamping_enabled)->setValue(true);
  boolean(PARAM_KVLK_Enabled_0 + 4)->setValue(true);
  registry->walks().finishWebRequest(true);
  clearAllFlags();
  registry->walks().refreshAll();
  registry->walks().syncStatusElements();
  EXPECT_FALSE(anyFlagRaised());
}

TEST_F(WalksTest, WebInterfaceSwitch) {
  EXPECT_TRUE(enabled(PARAM_WebserverPort));
  boolean(PARAM_WebserverEnable)->setValue(false);
  registry->walks().refreshAll();
  EXPECT_FALSE(enabled(PARAM_WebserverPort));
  EXPECT_FALSE(enabled(PARAM_WebServer_Whitelist));
  EXPECT_FALSE(registry->getById(PARAM_WebserverPort)->isSourceSelectable());
  boolean(PARAM_WebserverEnable)->setValue(true);
  registry->walks().refreshAll();
  EXPECT_TRUE(enabled(PARAM_WebserverPort));
  EXPECT_TRUE(enabled(PARAM_WebServer_Whitelist));
}

TEST_F(WalksTest, StreamVersionPlusAndVariableBitRate) {
  const struct {
    int version;  // option value: 0..3 for "1".."4"
    bool plus, vbr;
    bool plusEnabled, v0Active, v1Active, plusActive, vbrEnabled, vbrSettingsEnabled;
  } cases[] = {
      {0, true, true, false, true, false, false, false, false},
      {1, true, true, false, false, true, false, false, false},
      {2, false, false, false, false, true, false, false, false},
      {3, false, true, true, false, true, false, false, false},
      {3, true, false, true, false, false, true, true, false},
      {3, true, true, true, false, false, true, true, true},
  };
  for (const auto& c : cases) {
    element<PEnum>(PARAM_KVLK_Version)->setValue(c.version);
    boolean(PARAM_KVLK_PlusEnabled)->setValue(c.plus);
    boolean(PARAM_KVLK_VariableBitrate)->setValue(c.vbr);
    registry->walks().refreshAll();
    const std::string at = "version " + std::to_string(c.version) + " plus " + std::to_string(c.plus);
    EXPECT_EQ(enabled(PARAM_KVLK_PlusEnabled), c.plusEnabled) << at;
    EXPECT_EQ(active(PARAM_KVLK_Bitrate_V0), c.v0Active) << at;
    EXPECT_EQ(active(PARAM_KVLK_Bitrate_V1), c.v1Active) << at;
    EXPECT_EQ(active(PARAM_KVLK_Bitrate_V4PLUS), c.plusActive) << at;
    EXPECT_EQ(enabled(PARAM_KVLK_VariableBitrate), c.vbrEnabled) << at;
    EXPECT_EQ(active(PARAM_KVLK_VariableBitrate), c.vbrEnabled) << at;  // follows its enabled flag
    EXPECT_EQ(enabled(PARAM_KVLK_VariableBitrateBits), c.vbrSettingsEnabled) << at;
    EXPECT_EQ(enabled(PARAM_KVLK_VariableBitrateQuality), c.vbrSettingsEnabled) << at;
  }
  // A selector whose activity follows its enabled flag is left alone.
  Param* v0 = registry->getById(PARAM_KVLK_Bitrate_V0);
  v0->activeFollowsEnabled = true;
  v0->active = true;
  registry->walks().syncStatusElements();
  EXPECT_TRUE(v0->active);
}

TEST_F(WalksTest, GpsRules) {
  const int gpsElements[] = {PARAM_KVLK_GpsNmeaDeviceSelection, PARAM_KVLK_GpsNmeaDeviceName,
                             PARAM_KVLK_GpsNmeaDeviceBaudrate,  PARAM_KVLK_GpsStampingDelay,
                             ID_OPEN_KVLK_GPS_STATUS,           NOSAVEPARAM_has_gps_lock,
                             NOSAVEPARAM_has_nmea_timestamps,   NOSAVEPARAM_has_nmea_timestamps_timestamp,
                             NOSAVEPARAM_has_gps_encoderOffset, NOSAVEPARAM_gpsStatus_stamperSampleRate};
  for (int id : gpsElements) EXPECT_FALSE(enabled(id)) << id;

  boolean(PARAM_KVLK_gps_stamping_enabled)->setValue(true);
  element<PEnum>(PARAM_KVLK_GpsNmeaDeviceSelection)->setValue(3);  // COM3
  registry->walks().refreshAll();
  EXPECT_TRUE(enabled(PARAM_KVLK_GpsNmeaDeviceSelection));
  EXPECT_FALSE(enabled(PARAM_KVLK_GpsNmeaDeviceName));
  EXPECT_TRUE(enabled(PARAM_KVLK_GpsNmeaDeviceBaudrate));
  EXPECT_TRUE(enabled(PARAM_KVLK_GpsStampingDelay));
  EXPECT_TRUE(enabled(NOSAVEPARAM_has_nmea_timestamps));
  EXPECT_FALSE(enabled(NOSAVEPARAM_has_nmea_timestamps_timestamp));  // no NMEA data yet

  element<PEnum>(PARAM_KVLK_GpsNmeaDeviceSelection)->setValue(-1);  // "Custom input"
  GpsStampStatistics s;
  s.nmeaData = true;
  model.config->setGpsStatistics(s);
  registry->walks().refreshAfterApply(3);
  EXPECT_TRUE(enabled(PARAM_KVLK_GpsNmeaDeviceName));
  EXPECT_TRUE(enabled(NOSAVEPARAM_has_nmea_timestamps_timestamp));
  EXPECT_TRUE(enabled(NOSAVEPARAM_gpsStatus_stamperSampleRate));
}

TEST_F(WalksTest, SecurityRules) {
  EXPECT_FALSE(enabled(PARAM_KVLK_PasswordProtectStream));
  EXPECT_FALSE(enabled(PARAM_KVLK_Key));
  EXPECT_FALSE(enabled(NOSAVEPARAM_KVLK_Password_Apply));
  EXPECT_FALSE(enabled(NOSAVEPARAM_KVLK_Hash_Apply));
  element<PButton>(NOSAVEPARAM_KVLK_Password_Apply)->press(3);
  EXPECT_TRUE(model.passwordViews.empty());

  // A typed password enables its button only after a commit and a refresh.
  element<PString>(NOSAVEPARAM_KVLK_Password)->setValue("secret words");
  registry->walks().refreshAll();
  EXPECT_FALSE(enabled(NOSAVEPARAM_KVLK_Password_Apply));
  registry->walks().finishWebRequest(true);
  EXPECT_STREQ(model.block.newPassword, "secret words");
  EXPECT_TRUE(enabled(NOSAVEPARAM_KVLK_Password_Apply));
  element<PButton>(NOSAVEPARAM_KVLK_Password_Apply)->press(3);
  EXPECT_EQ(model.passwordViews, std::vector<int>{3});

  element<PString>(NOSAVEPARAM_KVLK_Hash)->setValue("00112233445566778899aabbccddeeff");
  registry->walks().finishWebRequest(true);
  EXPECT_TRUE(enabled(NOSAVEPARAM_KVLK_Hash_Apply));
  element<PButton>(NOSAVEPARAM_KVLK_Hash_Apply)->press(5);
  EXPECT_EQ(model.hashViews, std::vector<int>{5});

  // With a key present the switch is enabled; with it on, the key as well.
  model.setStreamKey("00112233445566778899aabbccddeeff");
  registry->walks().refreshAll();
  EXPECT_TRUE(enabled(PARAM_KVLK_PasswordProtectStream));
  EXPECT_FALSE(enabled(PARAM_KVLK_Key));
  boolean(PARAM_KVLK_PasswordProtectStream)->setValue(true);
  registry->walks().refreshAll();
  EXPECT_TRUE(enabled(PARAM_KVLK_Key));
  EXPECT_FALSE(registry->getById(PARAM_KVLK_Key)->isEditableInView(-1));
}

TEST_F(WalksTest, DestinationRowAndTiltRules) {
  for (int id : {PARAM_KVLK_IP_0 + 8, PARAM_KVLK_Port_0 + 8, PARAM_KVLK_Interface_0 + 8}) EXPECT_FALSE(enabled(id));
  EXPECT_TRUE(enabled(PARAM_KVLK_Enabled_0 + 8));
  boolean(PARAM_KVLK_Enabled_0 + 8)->setValue(true);
  registry->walks().refreshAll();
  for (int id : {PARAM_KVLK_IP_0 + 8, PARAM_KVLK_Port_0 + 8, PARAM_KVLK_Interface_0 + 8}) EXPECT_TRUE(enabled(id));

  EXPECT_FALSE(enabled(PARAM_inputtilt_rc));
  boolean(PARAM_inputtilt_on)->setValue(true);
  registry->walks().refreshAll();
  EXPECT_TRUE(enabled(PARAM_inputtilt_rc));
  // Elements without a rule are enabled.
  for (int id : {static_cast<int>(PARAM_INPUT1_Gain), static_cast<int>(NOSAVEPARAM_INPUT1_Device),
                 static_cast<int>(ID_OPEN_SYSTEM_INFO), static_cast<int>(INPUT_WAVE2)})
    EXPECT_TRUE(enabled(id)) << id;
}

// The limit is the margin plus the stream rate that the values give, after
// each change, as a start with the same values shows it: a recovery group the
// code cannot build (k + m above 256) sends no recovery packets.
TEST_F(WalksTest, RateLimitShowsMarginPlusTheStreamRateOfTheValuesAsTheyAre) {
  auto* margin = element<PInt>(PARAM_KVLK_TRPMaxBytesPerSecond);
  // The defaults: 320 kbit/s with 64 + 4 packets of error correction.
  EXPECT_EQ(margin->displayOffset, 340);
  EXPECT_STREQ(margin->describe(0, 0), "Limit rate below|440 kbit/s");

  const struct {
    int id;
    long long value;
    const char* shown;
  } steps[] = {
      {PARAM_KVLK_RedundancyPacketDelay, 255, "Limit rate below|420 kbit/s"},     // 255 + 4: refused
      {PARAM_KVLK_RedundancyPacketOverhead, 96, "Limit rate below|420 kbit/s"},   // 255 + 96: refused
      {PARAM_KVLK_RedundancyPacketDelay, 64, "Limit rate below|900 kbit/s"},      // 320 x 160 / 64
      {PARAM_KVLK_RedundancyPacketDelay, 255, "Limit rate below|420 kbit/s"},     // refused again
      {PARAM_KVLK_RedundancyPacketDelay, 200, "Limit rate below|420 kbit/s"},     // 200 + 96: refused
      {PARAM_KVLK_RedundancyPacketOverhead, 56, "Limit rate below|510 kbit/s"},   // 320 x 256 / 200, rounded up
      {PARAM_KVLK_RedundancyPacketOverhead, 0, "Limit rate below|420 kbit/s"},    // no recovery
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.shown);
    margin->takeChanged(kOverflowViewSlot);
    element<PInt>(step.id)->setValue(step.value);
    // As a web request ends: the commit and the enable walks.
    registry->walks().finishWebRequest(true);
    EXPECT_STREQ(margin->describe(0, 0), step.shown);
    EXPECT_EQ(model.block.correctionSize, element<PInt>(PARAM_KVLK_RedundancyPacketDelay)->get());
    // A page built afresh on the same values (a start) shows the same, from
    // the values alone: before they are applied, no stream rate is known.
    FakeSettingsModel again;
    again.block = model.block;
    again.block.totalRate = 0;
    ParamOwner owner;
    FixedSoundcardList cards{testSoundcards()};
    ParamRegistry started(&again, &owner, cards);
    EXPECT_STREQ(static_cast<PInt*>(started.getById(PARAM_KVLK_TRPMaxBytesPerSecond))->describe(0, 0), step.shown);
  }
  EXPECT_TRUE(margin->takeChanged(kOverflowViewSlot));
  registry->walks().syncStatusElements();
  EXPECT_FALSE(margin->takeChanged(kOverflowViewSlot));
}

TEST_F(WalksTest, ChangedRowsAreMarkedUsed) {
  list()->setValue(3);
  // Counting mode: the used count grows, the value is the larger.
  element<PString>(PARAM_KVLK_IP_0 + 5)->setValue("a.example");
  registry->walks().syncStatusElements();
  EXPECT_EQ(list()->usedCount, 1);
  EXPECT_EQ(list()->get(), 3);
  EXPECT_TRUE(list()->entryUsed[5]);
  // Not counted twice.
  element<PDec>(PARAM_KVLK_Port_0 + 5)->setValue(9000);
  registry->walks().syncStatusElements();
  EXPECT_EQ(list()->usedCount, 1);
  // A row changed to hold nothing an operator wrote ("Automatic", the
  // defaults) is not counted; a row counted that comes to hold nothing no
  // longer counts, as a file of the rows would give them back.
  element<PEnum>(PARAM_KVLK_Interface_0 + 7)->setFromText(0, "Automatic");
  element<PDec>(PARAM_KVLK_Port_0 + 8)->setValue(9000);
  element<PDec>(PARAM_KVLK_Port_0 + 8)->setValue(8854);
  registry->walks().syncStatusElements();
  EXPECT_EQ(list()->usedCount, 1);
  EXPECT_FALSE(list()->entryUsed[7]);
  EXPECT_FALSE(list()->entryUsed[8]);
  element<PString>(PARAM_KVLK_IP_0 + 6)->setValue("b.example");
  registry->walks().syncStatusElements();
  EXPECT_EQ(list()->usedCount, 2);
  element<PString>(PARAM_KVLK_IP_0 + 6)->setValue("");
  element<PDec>(PARAM_KVLK_Port_0 + 5)->setValue(8854);
  registry->walks().syncStatusElements();
  EXPECT_FALSE(list()->entryUsed[6]);
  EXPECT_TRUE(list()->entryUsed[5]);  // its address is left
  EXPECT_EQ(list()->usedCount, 1);
  EXPECT_EQ(list()->get(), 3);

  // Index mode (after a list edit): the value covers the changed row.
  list()->listEdited = true;
  element<PString>(PARAM_KVLK_IP_0 + 9)->setValue("b.example");
  registry->walks().syncStatusElements();
  EXPECT_EQ(list()->get(), 10);
  element<PString>(PARAM_KVLK_IP_0 + 1)->setValue("c.example");
  registry->walks().syncStatusElements();
  EXPECT_EQ(list()->get(), 10);
  element<PEnum>(PARAM_KVLK_Interface_0 + 20)->setFromText(0, "Automatic");
  registry->walks().syncStatusElements();
  EXPECT_EQ(list()->get(), 10);
}

TEST_F(WalksTest, InterfaceNamesFollowTheInterfaceChoice) {
  std::strcpy(model.block.interfaceName[3], "before");
  element<PString>(PARAM_KVLK_IP_0 + 3)->setValue("host.example");
  registry->walks().syncStatusElements();
  EXPECT_STREQ(model.block.interfaceName[3], "before");
  element<PEnum>(PARAM_KVLK_Interface_0 + 3)->setFromText(0, "eth1");
  registry->walks().syncStatusElements();
  EXPECT_STREQ(model.block.interfaceName[3], "eth1");
  element<PEnum>(PARAM_KVLK_Interface_0 + 3)->setFromText(0, std::string(80, 'n').c_str());
  registry->walks().syncStatusElements();
  EXPECT_EQ(std::string(model.block.interfaceName[3]), std::string(64, 'n'));
  // "Automatic" names no interface: the destination sends through the system's route.
  element<PEnum>(PARAM_KVLK_Interface_0 + 3)->setFromText(0, "Automatic");
  registry->walks().syncStatusElements();
  EXPECT_STREQ(model.block.interfaceName[3], "");
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_Interface_0 + 3)->get(), ParamRegistry::kAutomaticInterface);
}

TEST_F(WalksTest, ImportedRowsKeepTheirInterfacesAndAreAllShown) {
  importText(
      "[Orbeck Kovalink Vorored]\n"
      "Orbeck Kovalink Enabled 0=1\nOrbeck Kovalink IP 0=a.example\nOrbeck Kovalink Interface 0=eth0\n"
      "Orbeck Kovalink Enabled 1=1\nOrbeck Kovalink IP 1=b.example\nOrbeck Kovalink Interface 1=eth1\n"
      "Orbeck Kovalink Interface 6=eth1\n");
  // The status walk alone (a web request's refresh) sees all three rows.
  registry->walks().syncStatusElements();
  EXPECT_STREQ(model.block.interfaceName[0], "eth0");
  EXPECT_STREQ(model.block.interfaceName[1], "eth1");
  EXPECT_STREQ(model.block.interfaceName[6], "eth1");
  EXPECT_EQ(list()->usedCount, 3);
  EXPECT_EQ(list()->get(), 3);
  for (int n : {0, 1, 6}) EXPECT_TRUE(list()->entryUsed[static_cast<size_t>(n)]) << n;
}

// A row read without an interface of its own (no key, or an empty one, as
// files written before the choice existed hold) sends through the system's
// route and shows "Automatic", as a row added on the page does; a name the
// system does not offer is kept as not detected; none counts as a setting.
TEST_F(WalksTest, ImportedRowsWithoutAnInterfaceShowAutomatic) {
  importText(
      "[Orbeck Kovalink Vorored]\n"
      "Orbeck Kovalink Enabled 0=1\nOrbeck Kovalink IP 0=a.example\n"
      "Orbeck Kovalink Enabled 1=1\nOrbeck Kovalink IP 1=b.example\nOrbeck Kovalink Interface 1=\n"
      "Orbeck Kovalink Enabled 2=1\nOrbeck Kovalink IP 2=c.example\nOrbeck Kovalink Interface 2=  \n"
      "Orbeck Kovalink Enabled 3=1\nOrbeck Kovalink IP 3=d.example\nOrbeck Kovalink Interface 3=gone7\n");
  registry->walks().syncStatusElements();
  const struct {
    int row;
    bool automatic;
    const char* shown;
  } cases[] = {
      {0, true, "Automatic"}, {1, true, "Automatic"}, {2, true, "Automatic"}, {3, false, "---"}, {9, true, "Automatic"},
  };
  for (const auto& c : cases) {
    auto* nic = element<PEnum>(PARAM_KVLK_Interface_0 + c.row);
    EXPECT_EQ(nic->get() == ParamRegistry::kAutomaticInterface, c.automatic) << c.row;
    EXPECT_STREQ(nic->displayText(), c.shown) << c.row;
    EXPECT_STREQ(model.block.interfaceName[c.row], c.automatic ? "" : "gone7") << c.row;
  }
  EXPECT_TRUE(element<PEnum>(PARAM_KVLK_Interface_0 + 3)->notDetected);
  EXPECT_FALSE(registry->rows().holdsSetting(9));
}

TEST_F(WalksTest, CommitCopiesIntoTheModel) {
  const int appliedBefore = model.applyCount;
  element<PBool>(PARAM_WebserverEnable)->setValue(false);
  element<PDec>(PARAM_WebserverPort)->setValue(8181);
  element<PString>(PARAM_WebServer_Whitelist)->setValue("192.168.0.0/16");
  element<PEnum>(PARAM_KVLK_Version)->setValue(0);
  element<PEnum>(PARAM_KVLK_Bitrate_V0)->setValue(384);
  element<PEnum>(PARAM_KVLK_VariableBitrateBits)->setValue(4);
  element<PFloat>(PARAM_KVLK_ResetInterval)->setValue(1.5f);
  element<PInt>(PARAM_KVLK_RedundancyPacketDelay)->setValue(20);
  element<PInt>(PARAM_KVLK_TRPMaxBytesPerSecond)->setValue(50);
  element<PBool>(PARAM_KVLK_gps_stamping_enabled)->setValue(true);
  element<PEnum>(PARAM_KVLK_GpsNmeaDeviceSelection)->setValue(7);
  element<PString>(PARAM_KVLK_GpsNmeaDeviceName)->setValue("/dev/ttyUSB0");
  element<PEnum>(PARAM_KVLK_GpsNmeaDeviceBaudrate)->setValue(4800);
  element<PBool>(PARAM_KVLK_Enabled_0 + 2)->setValue(true);
  element<PString>(PARAM_KVLK_IP_0 + 2)->setValue("far.example");
  element<PDec>(PARAM_KVLK_Port_0 + 2)->setValue(9002);
  element<PEnum>(PARAM_KVLK_Interface_0 + 2)->setFromText(0, "eth0");
  element<PEnum>(PARAM_KVLK_Interface_0 + 4)->setFromText(0, "gone0");
  element<PFloatDb>(PARAM_INPUT1_Gain)->setValue(2.0f);
  element<PBool>(PARAM_inputtilt_on)->setValue(true);
  element<PFloat>(PARAM_inputtilt_rc)->setValue(-1.25f);
  registry->walks().commitSettings();

  EXPECT_EQ(model.applyCount, appliedBefore + 1);
  EXPECT_FALSE(model.webEnabled);
  EXPECT_EQ(model.webPort, 8181);
  EXPECT_STREQ(model.webAllowList, "192.168.0.0/16");
  const EncoderSettingsBlock& b = model.block;
  EXPECT_EQ(b.encoderMode, 0);
  EXPECT_EQ(b.bitRateV1, 384);
  EXPECT_EQ(b.vbrNoiseLevel, 4);
  EXPECT_EQ(b.keyframeInterval, 1.5f);
  EXPECT_EQ(b.correctionSize, 20);
  EXPECT_EQ(b.rateMargin, 50);
  EXPECT_TRUE(b.gpsEnabled);
  EXPECT_EQ(b.gpsDevice, 7);
  EXPECT_STREQ(b.gpsDeviceName, "/dev/ttyUSB0");
  EXPECT_EQ(b.gpsBaudRate, 4800);
  EXPECT_TRUE(b.enabled[2]);
  EXPECT_STREQ(b.host[2], "far.example");
  EXPECT_EQ(b.port[2], 9002);
  EXPECT_EQ(b.interfaceChoice[2], 0x0A000001);
  EXPECT_STREQ(b.interfaceName[2], "eth0");
  EXPECT_EQ(b.interfaceChoice[4], kNoEnumValue);
  EXPECT_STREQ(b.interfaceName[4], "gone0");
  EXPECT_EQ(b.inputGain, 2.0f);
  EXPECT_TRUE(b.tiltEnabled);
  EXPECT_EQ(b.tiltTimeConstant, -1.25f);
  // The application's write-back: 384 kbit/s with 20 + 4 packets.
  EXPECT_EQ(b.totalRate, 461);
}

TEST_F(WalksTest, TextsReachTheModelOnlyWhenEdited) {
  struct Case {
    int id;
    char* field;
  };
  EncoderSettingsBlock& b = model.block;
  const Case cases[] = {{PARAM_WebServer_Whitelist, model.webAllowList},
                        {PARAM_KVLK_GpsNmeaDeviceName, b.gpsDeviceName},
                        {PARAM_KVLK_IP_0 + 1, b.host[1]},
                        {NOSAVEPARAM_KVLK_Password, b.newPassword},
                        {NOSAVEPARAM_KVLK_Hash, b.newHashKey}};
  for (const Case& c : cases) {
    auto* text = element<PString>(c.id);
    // Written on the model's side: an unedited element leaves it alone.
    std::strcpy(c.field, "model side");
    EXPECT_FALSE(text->modified) << c.id;
    registry->walks().commitSettings();
    EXPECT_STREQ(c.field, "model side") << c.id;
    // Edited: copied once, and the flag is taken.
    text->setValue("edited");
    EXPECT_TRUE(text->modified) << c.id;
    registry->walks().commitSettings();
    EXPECT_STREQ(c.field, "edited") << c.id;
    EXPECT_FALSE(text->modified) << c.id;
    std::strcpy(c.field, "model again");
    registry->walks().commitSettings();
    EXPECT_STREQ(c.field, "model again") << c.id;
  }
}

TEST_F(WalksTest, StreamKeyChangeReachesTheEncoderOnce) {
  auto* key = element<PString>(PARAM_KVLK_Key);
  key->setValue("00112233445566778899aabbccddeeff");
  registry->walks().commitSettings();
  EXPECT_EQ(model.keysSet, std::vector<std::string>{"00112233445566778899aabbccddeeff"});
  EXPECT_STREQ(model.block.streamKey, "00112233445566778899aabbccddeeff");
  EXPECT_TRUE(model.block.keyPresent);
  registry->walks().commitSettings();
  key->setValue("00112233445566778899aabbccddeeff");
  registry->walks().commitSettings();
  EXPECT_EQ(model.keysSet.size(), 1u);
  // The 33rd byte stays the terminator whatever wrote the block.
  model.block.streamKey[32] = 'x';
  registry->walks().syncStatusElements();
  EXPECT_EQ(model.block.streamKey[32], '\0');
  EXPECT_EQ(std::strlen(model.block.streamKey), 32u);
  EXPECT_EQ(model.keysSet.size(), 1u);
}

TEST_F(WalksTest, DestinationSlotOperations) {
  element<PBool>(PARAM_KVLK_Enabled_0 + 2)->setValue(true);
  element<PString>(PARAM_KVLK_IP_0 + 2)->setValue("two.example");
  element<PDec>(PARAM_KVLK_Port_0 + 2)->setValue(9002);
  element<PEnum>(PARAM_KVLK_Interface_0 + 2)->setFromText(0, "gone0");
  registry->walks().commitSettings();

  registry->rows().copyDestinationSlot(2, 1);
  EXPECT_TRUE(element<PBool>(PARAM_KVLK_Enabled_0 + 1)->get());
  EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0 + 1)->get(), "two.example");
  EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0 + 1)->get(), 9002);
  EXPECT_STREQ(element<PEnum>(PARAM_KVLK_Interface_0 + 1)->valueText(0), "gone0");
  EXPECT_TRUE(model.block.enabled[1]);
  EXPECT_STREQ(model.block.host[1], "two.example");
  EXPECT_STREQ(model.block.interfaceName[1], "gone0");
  EXPECT_STREQ(model.block.host[2], "two.example");  // the source keeps its row

  registry->rows().clearDestinationSlot(2);
  EXPECT_FALSE(element<PBool>(PARAM_KVLK_Enabled_0 + 2)->get());
  EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0 + 2)->get(), "");
  EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0 + 2)->get(), 8854);
  // The emptied row sends through the system's route, and shows so.
  EXPECT_FALSE(element<PEnum>(PARAM_KVLK_Interface_0 + 2)->notDetected);
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_Interface_0 + 2)->get(), ParamRegistry::kAutomaticInterface);
  EXPECT_STREQ(element<PEnum>(PARAM_KVLK_Interface_0 + 2)->valueText(0), "Automatic");
  EXPECT_FALSE(model.block.enabled[2]);
  EXPECT_STREQ(model.block.host[2], "");
  EXPECT_EQ(model.block.port[2], 8854);
  EXPECT_EQ(model.block.interfaceChoice[2], ParamRegistry::kAutomaticInterface);
  EXPECT_STREQ(model.block.interfaceName[2], "");

  // Deactivating a row changes no value and does not count as a setting.
  registry->rows().setDestinationSlotState(4, false);
  for (int base : {PARAM_KVLK_Enabled_0, PARAM_KVLK_IP_0, PARAM_KVLK_Port_0, PARAM_KVLK_Interface_0})
    EXPECT_FALSE(active(base + 4));
  element<PString>(PARAM_KVLK_IP_0 + 4)->setValue("x");
  registry->rows().setDestinationSlotState(4, true);
  registry->walks().readSections();
  EXPECT_FALSE(list()->entryUsed[4]);
}

TEST_F(WalksTest, RemovingARowShiftsTheSettingsBlock) {
  const char* hosts[] = {"a.example", "b.example", "c.example"};
  for (int n = 0; n < 3; ++n) {
    element<PBool>(PARAM_KVLK_Enabled_0 + n)->setValue(true);
    element<PString>(PARAM_KVLK_IP_0 + n)->setValue(hosts[n]);
  }
  registry->walks().finishWebRequest(true);
  ASSERT_EQ(list()->get(), 3);
  // The operator removes the middle row: the block then no longer holds
  // b.example, and row 2 is off, so the settings application removes the
  // destinations that ran for rows 1 and 2 and adds c.example for row 1.
  ASSERT_TRUE(list()->removeListItem(3, 1));
  registry->walks().finishWebRequest(true);
  EXPECT_EQ(list()->get(), 2);
  EXPECT_STREQ(model.block.host[0], "a.example");
  EXPECT_STREQ(model.block.host[1], "c.example");
  EXPECT_TRUE(model.block.enabled[1]);
  EXPECT_FALSE(model.block.enabled[2]);
  EXPECT_STREQ(model.block.host[2], "");
}

TEST_F(WalksTest, GpsStatusTexts) {
  const struct {
    bool nmea;
    int lock, stamped, latest;
    float offset, samples;
    const char* time;
    bool lockOn;
    const char* offsetText;
    const char* samplesText;
  } cases[] = {
      {true, 1, 3600, 3603, 0.0012f, 192000.04f, "1:00:00", true, "0.001 seconds", "192000.0 samples"},
      {true, 2, 3600, 3610, 0.0f, 1.0f, "1:00:10 (not matched to pulse)", false, "0.000 seconds", "1.0 samples"},
      {false, 4, 86399, 0, 0.5f, 192000.0f, "23:59:59", false, "0.500 seconds", ""},
      {true, 0, 3603, 3600, 0.0f, 0.0f, "1:00:00 (not matched to pulse)", false, "0.000 seconds", "0.0 samples"},
  };
  for (const auto& c : cases) {
    GpsStampStatistics s;
    s.nmeaData = c.nmea;
    s.lockState = c.lock;
    s.stampedSecond = c.stamped;
    s.latestNmeaSecond = c.latest;
    s.remainingOffset = c.offset;
    s.averageSamplesBetweenNmea = c.samples;
    model.config->setGpsStatistics(s);
    registry->walks().formatStatusTexts();
    EXPECT_STREQ(element<PString>(NOSAVEPARAM_has_nmea_timestamps_timestamp)->get(), c.time);
    EXPECT_STREQ(registry->walks().gpsStatus().nmeaTimeText, c.time);
    EXPECT_EQ(element<PBool>(NOSAVEPARAM_has_gps_lock)->get(), c.lockOn);
    EXPECT_EQ(registry->walks().gpsStatus().gpsLock, c.lockOn);
    EXPECT_EQ(element<PBool>(NOSAVEPARAM_has_nmea_timestamps)->get(), c.nmea);
    EXPECT_STREQ(element<PString>(NOSAVEPARAM_has_gps_encoderOffset)->get(), c.offsetText);
    EXPECT_STREQ(element<PString>(NOSAVEPARAM_gpsStatus_stamperSampleRate)->get(), c.samplesText);
  }
}

TEST_F(WalksTest, RefreshAfterApplyAndTheRequestClose) {
  registry->walks().refreshAfterApply(7);
  EXPECT_EQ(model.releasedViews, std::vector<int>{7});
  EXPECT_EQ(owner.waveTimeOffset.load(), 0.0f);
  EXPECT_STREQ(registry->walks().gpsStatus().remainingOffsetText, "0.000 seconds");

  const int applied = model.applyCount;
  registry->walks().finishWebRequest(false);
  EXPECT_EQ(model.applyCount, applied);
  registry->walks().finishWebRequest(true);
  EXPECT_EQ(model.applyCount, applied + 1);
  // While an import runs a change is still committed.
  registry->guard().setImporting(true);
  registry->walks().finishWebRequest(true);
  registry->guard().setImporting(false);
  EXPECT_EQ(model.applyCount, applied + 2);
  EXPECT_FALSE(registry->guard().webProcessing());
}

struct SoundcardChoiceTest : EncoderPageFixture {
  SoundcardChoiceTest() : EncoderPageFixture(testSoundcards()) {}
  PEnum* device() { return element<PEnum>(NOSAVEPARAM_INPUT1_Device); }
  // As at start-up: the card start-up chose, the import, the commit.
  void startUp(const char* stored) {
    build();
    model.block.inputDevice = 5;
    if (stored != nullptr) {
      TempFolder folder;
      const std::string file = folder.file("settings.ini");
      std::ofstream(file, std::ios::binary) << "[Input sound card]\nDevice ID=" << stored << "\n";
      registry->store().importSettingsFile(file.c_str());
    }
    registry->walks().commitSettings();
  }
};

TEST_F(SoundcardChoiceTest, NoStoredCardTakesTheStartUpChoice) {
  ASSERT_EQ(registry->inputDevices().size(), 2u);
  EXPECT_EQ(registry->inputDevices()[0].value, 3);
  const struct {
    const char* stored;
    int element;
    const char* saved;
    const char* key;  // what the input looks for: only a card not detected carries it
  } cases[] = {
      {nullptr, 5, "Loopback (JACK Audio Connection Kit)", ""},
      {"", 5, "Loopback (JACK Audio Connection Kit)", ""},
      {"No sound cards found", 5, "Loopback (JACK Audio Connection Kit)", ""},
      {"Line In (Test Card) (ALSA)", 3, "Line In (Test Card) (ALSA)", ""},
      {"Unplugged (ALSA)", kNoEnumValue, "Unplugged (ALSA)", "Unplugged (ALSA)"},
  };
  for (const auto& c : cases) {
    startUp(c.stored);
    EXPECT_EQ(device()->get(), c.element) << (c.stored ? c.stored : "(no file)");
    EXPECT_EQ(model.block.inputDevice, c.element);
    EXPECT_STREQ(device()->valueText(0), c.saved);
    EXPECT_STREQ(model.block.inputDeviceKey, c.key);
  }
}

// The page is built before the sound system answers: the cards come later
// and the choice ends as if they had been there from the start (the same
// table as above), through a list that came back empty in between.
TEST_F(SoundcardChoiceTest, CardsListedAfterTheImportEndAsIfListedBefore) {
  const struct {
    const char* stored;
    int element;
    const char* saved;
    const char* key;
    // While no card is listed: the saved text and the choice's last option.
    const char* waitingText;
    const char* waitingLabel;
  } cases[] = {
      {nullptr, 5, "Loopback (JACK Audio Connection Kit)", "", "No sound cards found", "No sound cards found"},
      {"", 5, "Loopback (JACK Audio Connection Kit)", "", "", ""},  // no choice: shown as nothing
      {"No sound cards found", 5, "Loopback (JACK Audio Connection Kit)", "", "No sound cards found",
       "No sound cards found"},
      {"Line In (Test Card) (ALSA)", 3, "Line In (Test Card) (ALSA)", "", "Line In (Test Card) (ALSA)",
       "Line In (Test Card) (ALSA) (not detected)"},
      {"Unplugged (ALSA)", kNoEnumValue, "Unplugged (ALSA)", "Unplugged (ALSA)", "Unplugged (ALSA)",
       "Unplugged (ALSA) (not detected)"},
  };
  for (const auto& c : cases) {
    const std::string name = c.stored ? c.stored : "(no file)";
    soundcards = FixedSoundcardList({});
    model.block.inputDevice = -1;
    build();
    if (c.stored != nullptr) {
      TempFolder folder;
      const std::string file = folder.file("settings.ini");
      std::ofstream(file, std::ios::binary) << "[Input sound card]\nDevice ID=" << c.stored << "\n";
      registry->store().importSettingsFile(file.c_str());
    }
    registry->walks().commitSettings();
    // Nothing listed yet: the stored card waits as not detected.
    EXPECT_STREQ(device()->optionLabel(device()->optionCount() - 1), c.waitingLabel) << name;
    EXPECT_STREQ(device()->valueText(0), c.waitingText) << name;
    // A list still empty changes nothing of it.
    registry->setInputDevices({});
    registry->walks().commitSettings();
    EXPECT_STREQ(device()->optionLabel(device()->optionCount() - 1), c.waitingLabel) << name;

    device()->takeChanged(0);
    registry->setInputDevices(testSoundcards());
    EXPECT_TRUE(device()->takeChanged(0)) << name << ": the views are told";
    model.block.inputDevice = 5;  // the card start-up chose
    registry->walks().commitSettings();
    EXPECT_EQ(device()->get(), c.element) << name;
    EXPECT_EQ(model.block.inputDevice, c.element) << name;
    EXPECT_STREQ(device()->valueText(0), c.saved) << name;
    EXPECT_STREQ(model.block.inputDeviceKey, c.key) << name;
    // The page offers the cards (and a stored card not among them, marked).
    ASSERT_EQ(registry->inputDevices().size(), 2u);
    ASSERT_EQ(device()->optionCount(), c.element == kNoEnumValue ? 3 : 2) << name;
    EXPECT_STREQ(device()->optionLabel(0), "Line In (Test Card) (ALSA)");
    EXPECT_STREQ(device()->optionLabel(1), "Loopback (JACK Audio Connection Kit)");
    if (c.element == kNoEnumValue) {
      EXPECT_STREQ(device()->optionLabel(2), "Unplugged (ALSA) (not detected)");
    }
  }
}

// A card listed again under another device number keeps being the choice;
// one the new list lacks is kept by its key, as not detected.
TEST_F(SoundcardChoiceTest, ANewListKeepsTheChoiceByItsKey) {
  startUp("Line In (Test Card) (ALSA)");
  ASSERT_EQ(device()->get(), 3);
  registry->setInputDevices({{7, "Loopback (JACK Audio Connection Kit)", "Loopback (JACK Audio Connection Kit)"},
                             {8, "Line In (Test Card) (ALSA)", "Line In (Test Card) (ALSA)"}});
  EXPECT_EQ(device()->get(), 8);
  EXPECT_FALSE(device()->notDetected);
  registry->setInputDevices({{7, "Loopback (JACK Audio Connection Kit)", "Loopback (JACK Audio Connection Kit)"}});
  EXPECT_EQ(device()->get(), kNoEnumValue);
  EXPECT_TRUE(device()->notDetected);
  EXPECT_STREQ(device()->valueText(0), "Line In (Test Card) (ALSA)");
  EXPECT_STREQ(device()->optionLabel(1), "Line In (Test Card) (ALSA) (not detected)");
  registry->walks().commitSettings();
  EXPECT_STREQ(model.block.inputDeviceKey, "Line In (Test Card) (ALSA)");
}

}  // namespace
