#include <sys/socket.h>

#include <cstring>
#include <set>
#include <string>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_layout.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "settings_test_support.h"

namespace {

struct Expected {
  int id;
  int typeCode;
};

// The page ahead of the destination rows, then the page after them.
const Expected kHead[] = {
    {ID_OPEN_SYSTEM_INFO, ParamType::Hr},
    {ID_OPEN_WAVE_OUTPUT_PVKFP, ParamType::Hr},
    {ID_OPEN_FMOUTPUT, ParamType::Hr},
    {NOSAVEPARAM_SWVERSION, ParamType::String},
    {ID_SUBLEVEL_GLOBAL, ParamType::SubLevel},
    {ID_SUBLEVEL_GLOBAL_WEB, ParamType::SubLevel},
    {ID_OPEN_WEB, ParamType::Hr},
    {PARAM_WebserverEnable, ParamType::Bool},
    {PARAM_WebserverPort, ParamType::Dec},
    {PARAM_WebServer_Whitelist, ParamType::String},
    {ID_SUBLEVEL_KVLK, ParamType::SubLevel},
    {ID_SUBLEVEL_KVLK_PHR_STREAM, ParamType::Hr},
    {ID_SUBLEVEL_KVLK_PHR_TOP, ParamType::Hr},
    {ID_SUBLEVEL_KVLK_PHR, ParamType::Hr},
    {PARAM_KVLK_Version, ParamType::Enum},
    {PARAM_KVLK_PlusEnabled, ParamType::Bool},
    {PARAM_KVLK_Bitrate_V0, ParamType::Enum},
    {PARAM_KVLK_Bitrate_V1, ParamType::Enum},
    {PARAM_KVLK_Bitrate_V4PLUS, ParamType::Enum},
    {PARAM_KVLK_VariableBitrate, ParamType::Bool},
    {PARAM_KVLK_VariableBitrateBits, ParamType::Enum},
    {PARAM_KVLK_VariableBitrateQuality, ParamType::Enum},
    {ID_SUBLEVEL_KVLK_PHR_RECOVERY, ParamType::Hr},
    {PARAM_KVLK_ResetInterval, ParamType::Float},
    {PARAM_KVLK_RedundancyPacketDelay, ParamType::Int},
    {PARAM_KVLK_RedundancyPacketOverhead, ParamType::Int},
    {PARAM_KVLK_TRPMaxBytesPerSecond, ParamType::Int},
    {ID_SUBLEVEL_KVLK_GPS, ParamType::SubLevel},
    {ID_OPEN_KVLK_GPS_SFN, ParamType::Hr},
    {ID_OPEN_KVLK_GPS, ParamType::Hr},
    {ID_OPEN_KVLK_SETTINGS_GPS, ParamType::Hr},
    {PARAM_KVLK_gps_stamping_enabled, ParamType::Bool},
    {ID_OPEN_KVLK_GPS_NMEA_PPS, ParamType::Hr},
    {PARAM_KVLK_GpsNmeaDeviceSelection, ParamType::Enum},
    {PARAM_KVLK_GpsNmeaDeviceName, ParamType::String},
    {PARAM_KVLK_GpsNmeaDeviceBaudrate, ParamType::Enum},
    {PARAM_KVLK_GpsStampingDelay, ParamType::Float},
    {ID_OPEN_KVLK_GPS_STATUS, ParamType::Hr},
    {NOSAVEPARAM_has_gps_lock, ParamType::Bool},
    {NOSAVEPARAM_has_nmea_timestamps, ParamType::Bool},
    {NOSAVEPARAM_has_nmea_timestamps_timestamp, ParamType::String},
    {NOSAVEPARAM_has_gps_encoderOffset, ParamType::String},
    {NOSAVEPARAM_gpsStatus_stamperSampleRate, ParamType::String},
    {ID_SUBLEVEL_KVLK_SECURITY, ParamType::SubLevel},
    {ID_OPEN_KVLK_SECURITY_TOP, ParamType::Hr},
    {ID_OPEN_KVLK_SECURITY, ParamType::Hr},
    {PARAM_KVLK_PasswordProtectStream, ParamType::Bool},
    {PARAM_KVLK_Key, ParamType::String},
    {NOSAVEPARAM_KVLK_Password, ParamType::String},
    {NOSAVEPARAM_KVLK_Password_Apply, ParamType::Button},
    {NOSAVEPARAM_KVLK_Hash, ParamType::String},
    {NOSAVEPARAM_KVLK_Hash_Apply, ParamType::Button},
    {ID_NONE, ParamType::Br},
    {ID_OPEN_KVLK, ParamType::Hr},
    {PARAM_KVLK_OUTPUTCOUNT, ParamType::ListManager},
};
const Expected kTail[] = {
    {ID_SUBLEVEL_SOUNDCARDS_INPUT, ParamType::SubLevel},
    {ID_OPEN_INPUTSOUNDCARD_DEVICE_TOP, ParamType::Hr},
    {ID_OPEN_INPUTSOUNDCARD, ParamType::Hr},
    {NOSAVEPARAM_INPUT1_Device, ParamType::Enum},
    {ID_OPEN_INPUTSOUNDCARD_GAIN, ParamType::Hr},
    {PARAM_INPUT1_Gain, ParamType::FloatDb},
    {ID_NONE, ParamType::Br},
    {ID_OPEN_INPUTSOUNDCARDTILT, ParamType::Hr},
    {PARAM_inputtilt_on, ParamType::Bool},
    {PARAM_inputtilt_rc, ParamType::Tilt},
    {ID_OPEN_IO_OUT_WAVE, ParamType::Hr},
    {ID_OPEN_IO_OUT_MPX, ParamType::Hr},
    {OUTPUT_FM_WAVE, ParamType::Wave},
    {OUTPUT_FM_MPX, ParamType::Mpx},
    {ID_OPEN_INPUTSOUNDCARDTILT2, ParamType::Hr},
    {INPUT_WAVE2, ParamType::Wave},
    {INPUT_WAVE_DETILTED, ParamType::Wave},
    {ID_ORBECK_KOEK_ERRORS, ParamType::MessageList},
};

using RegistryBuildTest = EncoderPageFixture;

TEST_F(RegistryBuildTest, PageOrderIdsAndKinds) {
  ASSERT_EQ(registry->elementCount(), 473);
  ASSERT_EQ(registry->elements().size(), 473u);
  EXPECT_TRUE(registry->isEncoderPage());
  const auto& e = registry->elements();
  int p = 0;
  for (const Expected& x : kHead) {
    EXPECT_EQ(e[p]->id, x.id) << "position " << p;
    EXPECT_EQ(e[p]->typeCode, x.typeCode) << "position " << p;
    ++p;
  }
  ASSERT_EQ(p, 55);
  for (int n = 0; n < 100; ++n) {
    const Expected row[] = {{PARAM_KVLK_Enabled_0 + n, ParamType::Bool},
                            {PARAM_KVLK_IP_0 + n, ParamType::String},
                            {PARAM_KVLK_Port_0 + n, ParamType::Dec},
                            {PARAM_KVLK_Interface_0 + n, ParamType::Enum}};
    for (const Expected& x : row) {
      EXPECT_EQ(e[p]->id, x.id) << "position " << p;
      EXPECT_EQ(e[p]->typeCode, x.typeCode) << "position " << p;
      ++p;
    }
  }
  for (const Expected& x : kTail) {
    EXPECT_EQ(e[p]->id, x.id) << "position " << p;
    EXPECT_EQ(e[p]->typeCode, x.typeCode) << "position " << p;
    ++p;
  }
  EXPECT_EQ(p, 473);

  // Every ID but the two line breaks' is in the table, at its position.
  std::set<int> ids;
  int indexed = 0;
  for (int id = 0; id < ID_IDCOUNT; ++id) {
    if (registry->positionOf(id) < 0) continue;
    ++indexed;
    EXPECT_EQ(e[static_cast<size_t>(registry->positionOf(id))]->id, id);
  }
  for (const auto& element : e)
    if (element->id != ID_NONE) ids.insert(element->id);
  EXPECT_EQ(indexed, 471);
  EXPECT_EQ(ids.size(), 471u);
}

TEST_F(RegistryBuildTest, LookupsAndRowKeys) {
  EXPECT_EQ(registry->getById(ID_NONE), nullptr);
  EXPECT_EQ(registry->getById(ID_IDCOUNT), nullptr);
  EXPECT_EQ(registry->getById(PARAM_CpuQuality), nullptr);  // an ID this page has no element for
  EXPECT_EQ(registry->getById(NOSAVEPARAM_SWUPTIME), nullptr);
  EXPECT_EQ(registry->getTiltWave(), registry->getById(INPUT_WAVE2));
  EXPECT_NE(registry->getTiltWave(), nullptr);
  EXPECT_STREQ(registry->getById(ID_OPEN_SYSTEM_INFO)->describe(0, 0), "System info|");
  EXPECT_EQ(registry->getStringById(PARAM_KVLK_IP_0), registry->getById(PARAM_KVLK_IP_0));
  EXPECT_EQ(registry->getStringById(PARAM_KVLK_Port_0), nullptr);

  // First and last of each row kind; 4317 + 100 is the first port.
  const int firstLast[][3] = {
      {4217, PARAM_KVLK_Enabled_0, ParamType::Bool},   {4316, PARAM_KVLK_Enabled_99, ParamType::Bool},
      {4317, PARAM_KVLK_IP_0, ParamType::String},      {4416, PARAM_KVLK_IP_99, ParamType::String},
      {4417, PARAM_KVLK_Port_0, ParamType::Dec},       {4516, PARAM_KVLK_Port_99, ParamType::Dec},
      {4653, PARAM_KVLK_Interface_0, ParamType::Enum}, {4752, PARAM_KVLK_Interface_99, ParamType::Enum}};
  for (const auto& c : firstLast) {
    ASSERT_NE(registry->getById(c[0]), nullptr) << c[0];
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(registry->getById(c[0])->typeCode, c[2]);
  }

  const struct {
    int id;
    const char* key;
    const char* name;
  } row7[] = {{PARAM_KVLK_Enabled_7, "KVOn007", "Orbeck Kovalink Enabled 7"},
              {PARAM_KVLK_IP_7, "KVIP007", "Orbeck Kovalink IP 7"},
              {PARAM_KVLK_Port_7, "KVPo007", "Orbeck Kovalink Port 7"},
              {PARAM_KVLK_Interface_7, "KVIf007", "Orbeck Kovalink Interface 7"}};
  for (const auto& c : row7) {
    Param* p = registry->getById(c.id);
    EXPECT_STREQ(p->key(), c.key);
    EXPECT_STREQ(p->nameText(0), c.name);
    EXPECT_STREQ(p->sectionText(), "Orbeck Kovalink Vorored");
    EXPECT_TRUE(p->isSavable());
  }
  EXPECT_STREQ(registry->getById(PARAM_WebserverPort)->sectionText(), "Web interface");
  EXPECT_STREQ(registry->getById(PARAM_INPUT1_Gain)->sectionText(), "Input sound card");
  EXPECT_STREQ(registry->getById(PARAM_KVLK_Version)->nameText(0), "Orbeck Kovalink  version");
  EXPECT_EQ(registry->elements().back()->id, ID_ORBECK_KOEK_ERRORS);
  EXPECT_NE(dynamic_cast<POrbeckKoekError*>(registry->elements().back().get()), nullptr);
}

TEST_F(RegistryBuildTest, ElementsStartFromTheModelDefaults) {
  auto* list = element<PListManager>(PARAM_KVLK_OUTPUTCOUNT);
  EXPECT_EQ(list->get(), 1);
  EXPECT_EQ(list->minimum, 1);
  EXPECT_EQ(list->maximum, 100);
  EXPECT_EQ(list->usedCount, 0);
  EXPECT_EQ(list->fixedCount, 0);
  // Only the row the count names is in the list, as after reading a file
  // (a first start has none).
  for (int n = 0; n < ParamRegistry::kDestinationRows; ++n) {
    for (int base : {PARAM_KVLK_Enabled_0, PARAM_KVLK_IP_0, PARAM_KVLK_Port_0, PARAM_KVLK_Interface_0})
      EXPECT_EQ(registry->getById(base + n)->active, n == 0) << "row " << n;
  }

  auto* gain = element<PFloatDb>(PARAM_INPUT1_Gain);
  EXPECT_FLOAT_EQ(gain->minimum, 1.0f);
  EXPECT_NEAR(gain->maximum, 39.810717f, 1e-5f);
  EXPECT_EQ(gain->get(), 1.0f);
  EXPECT_EQ(gain->layoutHint1, 60);

  auto* tilt = element<PTilt>(PARAM_inputtilt_rc);
  EXPECT_EQ(tilt->minimum, -5.0f);
  EXPECT_EQ(tilt->maximum, 5.0f);
  EXPECT_EQ(tilt->get(), 5.0f);
  EXPECT_EQ(tilt->decimals, 6);
  EXPECT_FALSE(tilt->isSourceSelectable());

  // The de-tilted display follows the tilt display's span.
  auto* tiltWave = element<PWave>(INPUT_WAVE2);
  auto* detilted = element<PWave>(INPUT_WAVE_DETILTED);
  EXPECT_EQ(detilted->master, tiltWave);
  tiltWave->setValue(0.5f);
  EXPECT_EQ(detilted->get(), 0.5f);
  EXPECT_FALSE(tiltWave->isSavable());
  EXPECT_EQ(tiltWave->history, &model.raw);
  EXPECT_EQ(detilted->history, &model.processed);
  EXPECT_EQ(element<PWave>(OUTPUT_FM_MPX)->layoutHint2, 100);

  auto* version = element<PEnum>(PARAM_KVLK_Version);
  EXPECT_EQ(version->get(), 3);
  EXPECT_STREQ(version->valueText(0), "4");
  EXPECT_EQ(version->stored, 0);  // the one forced stored value
  EXPECT_TRUE(version->storedForced);

  auto* sw = element<PString>(NOSAVEPARAM_SWVERSION);
  EXPECT_STREQ(sw->get(), "4.1.2");
  EXPECT_FALSE(sw->isEditableInView(-1));
  EXPECT_FALSE(sw->isSavable());
  for (int id : {NOSAVEPARAM_KVLK_Password, NOSAVEPARAM_KVLK_Hash}) {
    EXPECT_TRUE(registry->getById(id)->isEditableInView(-1));
    EXPECT_FALSE(registry->getById(id)->isSavable());
  }
  // Secrets are never shown in clear.
  for (int id : {PARAM_KVLK_Key, NOSAVEPARAM_KVLK_Password, NOSAVEPARAM_KVLK_Hash})
    EXPECT_TRUE(element<PString>(id)->hidden) << id;
  EXPECT_FALSE(registry->getById(PARAM_KVLK_Key)->isEditableInView(-1));

  // Ports take 0..65535 only.
  for (int id : {static_cast<int>(PARAM_WebserverPort), PARAM_KVLK_Port_0 + 42}) {
    auto* port = element<PDec>(id);
    EXPECT_EQ(port->maximum, 65535);
    port->setFromText(0, "70000");
    EXPECT_EQ(port->get(), 65535);
  }
  EXPECT_EQ(element<PDec>(PARAM_WebserverPort)->minimum, 0);

  // The baud rate built from -1 stands on a listed rate.
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_GpsNmeaDeviceBaudrate)->get(), 9600);
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_GpsNmeaDeviceSelection)->get(), -1);
  EXPECT_STREQ(element<PEnum>(PARAM_KVLK_GpsNmeaDeviceSelection)->valueText(0), "Other input");
  // A row without an interface of its own sends through the system's
  // route, and shows so.
  auto* nic = element<PEnum>(PARAM_KVLK_Interface_0);
  EXPECT_FALSE(nic->notDetected);
  EXPECT_EQ(nic->get(), ParamRegistry::kAutomaticInterface);
  EXPECT_STREQ(nic->valueText(0), "Automatic");
  EXPECT_STREQ(nic->displayText(), "Automatic");
}

TEST_F(RegistryBuildTest, BitRateSelectorsFollowVersionAndPlus) {
  const struct {
    int encoderMode;
    bool plus;
    bool v0, v1, plusSelector;
  } cases[] = {
      {3, false, false, true, false},
      {0, false, true, false, false},
      {1, false, false, true, false},
      {3, true, false, false, true},
  };
  for (const auto& c : cases) {
    model.block.encoderMode = c.encoderMode;
    model.block.plusMode = c.plus;
    build();
    EXPECT_EQ(registry->getById(PARAM_KVLK_Bitrate_V0)->active, c.v0) << c.encoderMode << c.plus;
    EXPECT_EQ(registry->getById(PARAM_KVLK_Bitrate_V1)->active, c.v1) << c.encoderMode << c.plus;
    EXPECT_EQ(registry->getById(PARAM_KVLK_Bitrate_V4PLUS)->active, c.plusSelector) << c.encoderMode << c.plus;
  }
}

TEST_F(RegistryBuildTest, LongStreamKeyIsCutTo32) {
  std::strcpy(model.block.streamKey, "0123456789abcdef0123456789abcdef");
  std::memcpy(model.block.streamKey + 32, "x", 1);  // no terminator where the key should end
  build();
  EXPECT_STREQ(element<PString>(PARAM_KVLK_Key)->get(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(model.block.streamKey[32], '\0');
}

TEST_F(RegistryBuildTest, NetworkInterfaceList) {
  const auto& list = registry->networkInterfaces();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].value, 0);
  EXPECT_EQ(list[0].key, "Automatic");
  EXPECT_EQ(list[0].label, "Automatic");
  EXPECT_EQ(list[1].key, "eth0");
  EXPECT_EQ(static_cast<unsigned>(list[1].value), 0x0A000001u);
  EXPECT_EQ(list[2].key, "eth1");
  EXPECT_EQ(static_cast<unsigned>(list[2].value), 0xC0A80102u);
  EXPECT_EQ(element<PEnum>(PARAM_KVLK_Interface_0)->entryCount, 3);

  model.adapters = {{"lo", "not an address", "", 1}};
  build();
  ASSERT_EQ(registry->networkInterfaces().size(), 2u);
  EXPECT_EQ(registry->networkInterfaces()[1].value, 0);
  model.adapters.clear();
  build();
  ASSERT_EQ(registry->networkInterfaces().size(), 1u);
}

TEST_F(RegistryBuildTest, FormatScratchRingAndViewDirtyRule) {
  const char* first = registry->formatScratch("KVOn%03d", 1);
  EXPECT_STREQ(first, "KVOn001");
  for (int i = 2; i <= 8; ++i) registry->formatScratch("%d", i);
  const char* ninth = registry->formatScratch("x%d", 9);
  EXPECT_EQ(ninth, first);
  EXPECT_STREQ(first, "x9");

  const struct {
    int view;
    std::vector<int> raised;
  } cases[] = {{5, {5, 6, 30}}, {6, {5, 6, 30}}, {2, {0, 1, 2, 30}}, {30, {30}}};
  for (const auto& c : cases) {
    for (bool& f : registry->layoutDirty()) f = false;
    registry->markViewDirty(c.view);
    std::vector<int> raised;
    for (int i = 0; i < kViewSlotCount; ++i)
      if (registry->layoutDirty()[i]) raised.push_back(i);
    EXPECT_EQ(raised, c.raised) << c.view;
  }
}

TEST_F(RegistryBuildTest, GroupRanges) {
  const struct {
    int group;
    int first, end;
  } cases[] = {
      {ID_SAVE_TOTALINI, 0, 473},
      {ID_SUBLEVEL_GLOBAL, 5, 473},
      {ID_SUBLEVEL_GLOBAL_WEB, 6, 10},
      {ID_SUBLEVEL_KVLK, 11, 455},
      {ID_SUBLEVEL_KVLK_GPS, 28, 43},
      {ID_SUBLEVEL_KVLK_SECURITY, 44, 455},
      {ID_SUBLEVEL_SOUNDCARDS_INPUT, 456, 473},
  };
  for (const auto& c : cases) {
    int first = -1;
    int end = -1;
    EXPECT_TRUE(registry->groupRange(c.group, &first, &end)) << c.group;
    EXPECT_EQ(first, c.first) << c.group;
    EXPECT_EQ(end, c.end) << c.group;
  }
  int first = -1;
  int end = -1;
  EXPECT_FALSE(registry->groupRange(PARAM_WebserverPort, &first, &end));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(end, 0);
}

TEST_F(RegistryBuildTest, DestroyLeavesAnEmptyRegistry) {
  registry->destroy();
  EXPECT_EQ(registry->elementCount(), 0);
  EXPECT_EQ(registry->getById(PARAM_WebserverPort), nullptr);
  EXPECT_TRUE(registry->networkInterfaces().empty());
  EXPECT_FALSE(registry->isEncoderPage());
  registry->walks().refreshAll();  // walks on an empty registry do nothing
  std::string text = "x";
  registry->store().serialiseSettings(text);
  EXPECT_EQ(text, "");
}

// --- option lists and address parsing, without a registry -----------------

std::vector<std::string> sortedLabels(std::vector<std::string> labels) {
  std::vector<EnumOption> list;
  for (const auto& l : labels) list.push_back({0, l, l});
  sortDevicesByHostApi(list);
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.label);
  return out;
}

TEST(SoundcardListTest, SortsByHostApi) {
  using V = std::vector<std::string>;
  EXPECT_EQ(sortedLabels({"B (MME)", "A (MME)", "Microsoft Sound Mapper - Input (MME)"}),
            (V{"Microsoft Sound Mapper - Input (MME)", "A (MME)", "B (MME)"}));
  EXPECT_EQ(sortedLabels({"X (Windows DirectSound)", "X (MME)", "X (WASAPI, exclusive: no)"}),
            (V{"X (WASAPI, exclusive: no)", "X (MME)", "X (Windows DirectSound)"}));
  // Equal in their first 31 characters: the host-API rank decides.
  EXPECT_EQ(sortedLabels({"Line In (High Definition Audio Device A) (MME)",
                          "Line In (High Definition Audio Device B) (WASAPI, exclusive: no)"}),
            (V{"Line In (High Definition Audio Device B) (WASAPI, exclusive: no)",
               "Line In (High Definition Audio Device A) (MME)"}));
  EXPECT_EQ(sortedLabels(
                {"Line In (High Definition Audio Device B) (MME)", "Line In (High Definition Audio Device A) (MME)"}),
            (V{"Line In (High Definition Audio Device A) (MME)", "Line In (High Definition Audio Device B) (MME)"}));
  EXPECT_EQ(sortedLabels({"Stream (via VLC)", "Z ()", "Y (ALSA)"}), (V{"Y (ALSA)", "Z ()", "Stream (via VLC)"}));
  EXPECT_EQ(sortedLabels({"only one"}), (V{"only one"}));
}

TEST(SoundcardListTest, OptionsFromTheProvider) {
  const auto none = buildSoundcardOptions({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].value, -1);
  EXPECT_EQ(none[0].key, "No sound cards found");
  EXPECT_EQ(none[0].label, "No sound cards found");

  const auto cards = buildSoundcardOptions(
      {{7, "Mic (Card) (WASAPI, exclusive: yes)", "Mic (Card) (WASAPI)"}, {2, "Mic (Card) (MME)", "Mic (Card) (MME)"}});
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].value, 7);
  EXPECT_EQ(cards[0].key, "Mic (Card) (WASAPI)");
  EXPECT_EQ(cards[1].value, 2);
  EXPECT_TRUE(NoSoundcards::instance().listSoundcards(SoundcardListProvider::kInput).empty());
}

TEST(ParseAddressTest, FamiliesAndRefusals) {
  unsigned char out[16];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(parseAddress(AF_INET, "192.168.1.2", out));
  EXPECT_EQ(out[0], 0xC0);
  EXPECT_EQ(out[1], 0xA8);
  EXPECT_EQ(out[2], 0x01);
  EXPECT_EQ(out[3], 0x02);
  EXPECT_EQ(out[4], 0xEE);  // four bytes only

  std::memset(out, 0xEE, sizeof out);
  EXPECT_FALSE(parseAddress(AF_INET, "encoder.example.org", out));
  EXPECT_FALSE(parseAddress(AF_INET, "256.1.1.1", out));
  EXPECT_FALSE(parseAddress(AF_INET, nullptr, out));
  EXPECT_FALSE(parseAddress(AF_UNIX, "192.168.1.2", out));
  EXPECT_FALSE(parseAddress(AF_INET6, "192.168.1.2", out));
  for (unsigned char b : out) EXPECT_EQ(b, 0xEE);

  ASSERT_TRUE(parseAddress(AF_INET6, "fe80::1%eth0", out));
  EXPECT_EQ(out[0], 0xFE);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[15], 0x01);
}

}  // namespace
