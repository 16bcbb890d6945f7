#include <gtest/gtest.h>

#include "params/param_ids.h"

namespace {

TEST(ParamIds, BoundsAndSpecialValues) {
  EXPECT_EQ(ID_IDCOUNT, 14042);
  EXPECT_EQ(ID_NONE, -1);
  struct Case {
    int id;
    const char* name;
  };
  const Case cases[] = {
      {0, "PARAM_CpuQuality"},
      {14041, "ID_HE_MAIN"},
      {14042, "ID_IDCOUNT"},
      {-1, "ID_NONE"},
      {14043, "Unknown ID"},
      {-2, "Unknown ID"},
      {566, "Unknown ID"},
      {4317 + 99, "PARAM_KVLK_IP_99"},
      {4217, "PARAM_KVLK_Enabled_0"},
      {4316, "PARAM_KVLK_Enabled_99"},
      {4417, "PARAM_KVLK_Port_0"},
      {4653, "PARAM_KVLK_Interface_0"},
      {4752, "PARAM_KVLK_Interface_99"},
      {525, "PARAM_WebserverPort"},
      {4121, "PARAM_WebServer_Whitelist"},
      {5350, "PARAM_KVLK_Key"},
      {11284, "NOSAVEPARAM_KVLK_Password"},
      {11286, "NOSAVEPARAM_KVLK_Hash"},
      {6760, "PARAM_KVLK_GpsNmeaDeviceName"},
      {11078, "NOSAVEPARAM_SWVERSION"},
      {13025, "NOSAVEPARAM_has_nmea_timestamps_timestamp"},
      {13037, "NOSAVEPARAM_has_gps_encoderOffset"},
      {13041, "NOSAVEPARAM_gpsStatus_stamperSampleRate"},
      {11086, "ID_ORBECK_KOEK_ERRORS"},
      {10251, "OUTPUT_FM_MPX"},
      {10390, "INPUT_WAVE_DETILTED"},
      {9051, "NOSAVEPARAM_INPUT1_Device"},
      {458, "PARAM_inputtilt_rc"},
      {10387, "ID_SAVE_TOTALINI"},
      {10384, "ID_SAVE_AUDIO"},
      {11069, "ID_SAVE_REPAIR_NOPNR"},
      {12262, "NOSAVEPARAM_SWUPTIME"},
      {13570, "ID_OPEN_SYSTEM_INFO"},
      {10169, "ID_OPEN_INPUTSOUNDCARDTILT2"},
  };
  for (const Case& c : cases) EXPECT_STREQ(paramIdName(c.id), c.name) << c.id;
  // The destination families end at n = 99: the number after them is not
  // one of ours.
  EXPECT_STRNE(paramIdName(4517), "PARAM_KVLK_Port_100");
  EXPECT_STRNE(paramIdName(4517), "PARAM_KVLK_Port_99");
}

TEST(ParamIds, EnumeratorsCarryTheirNumbers) {
  EXPECT_EQ(PARAM_KVLK_OUTPUTCOUNT, 6998);
  EXPECT_EQ(PARAM_KVLK_Port_99, 4516);
  EXPECT_EQ(PARAM_KVLK_Bitrate_V4PLUS, 8089);
  EXPECT_EQ(PARAM_KVLK_GpsNmeaDeviceBaudrate, 8213);
  EXPECT_EQ(ID_SUBLEVEL_KVLK_SECURITY, 11792);
  EXPECT_EQ(OUTPUT_FM_WAVE, 10252);
  EXPECT_EQ(INPUT_WAVE2, 10389);
  EXPECT_EQ(ID_ORBECK_KOEK_ERRORS, 11086);
  // Every name maps back to its own number.
  const int ids[] = {PARAM_WebserverEnable,           PARAM_KVLK_Version,
                     PARAM_KVLK_PlusEnabled,          PARAM_KVLK_VariableBitrateQuality,
                     PARAM_KVLK_TRPMaxBytesPerSecond, NOSAVEPARAM_KVLK_Password_Apply,
                     NOSAVEPARAM_has_gps_lock,        PARAM_INPUT1_Gain};
  const char* names[] = {"PARAM_WebserverEnable",           "PARAM_KVLK_Version",
                         "PARAM_KVLK_PlusEnabled",          "PARAM_KVLK_VariableBitrateQuality",
                         "PARAM_KVLK_TRPMaxBytesPerSecond", "NOSAVEPARAM_KVLK_Password_Apply",
                         "NOSAVEPARAM_has_gps_lock",        "PARAM_INPUT1_Gain"};
  for (size_t i = 0; i < std::size(ids); ++i) EXPECT_STREQ(paramIdName(ids[i]), names[i]);
}

}  // namespace
