#include "params/encoder_page.h"

#include <iterator>

#include "params/option_tables.h"
#include "params/page_help_texts.h"
#include "params/p_bool.h"
#include "params/p_string.h"
#include "params/param_registry.h"

bool PageState::isOn(int id) const { return static_cast<const PBool*>(registry.getById(id))->isOn(); }
int PageState::choice(int id) const { return static_cast<const PEnum*>(registry.getById(id))->get(); }
bool PageState::enabled(int id) const { return registry.getById(id)->enabled; }

void applyLayout(Param& element, const ElementLayout& layout) {
  if (layout.readOut) element.setSavable(false)->setEditable(false);
  if (layout.hidden) static_cast<PString&>(element).hidden = true;
  if (layout.fixedSource) element.setSourceSelectable(false);
  if (layout.unsaved) element.setSavable(false);
  if (layout.locked) element.setEditable(false);
  if (layout.activeFollowsEnabled) element.activeFollowsEnabled = true;
  if (layout.width != 0) element.layoutHint1 = layout.width;
  if (layout.height != 0) element.layoutHint2 = layout.height;
}

namespace {

using K = ElementKind;
using X = DefinitionExtra;
using B = EncoderSettingsBlock;
using G = GpsStatusValues;
namespace H = page_help;

constexpr int kRows = ParamRegistry::kDestinationRows;

// --- rules ----------------------------------------------------------------
bool always(const PageState&) { return true; }
bool webOn(const PageState& s) { return s.isOn(PARAM_WebserverEnable); }
bool versionFour(const PageState& s) { return s.choice(PARAM_KVLK_Version) >= 3; }
bool versionOne(const PageState& s) { return s.choice(PARAM_KVLK_Version) == 0; }
bool plusOn(const PageState& s) { return s.isOn(PARAM_KVLK_PlusEnabled); }
bool plainRate(const PageState& s) { return s.choice(PARAM_KVLK_Version) > 0 && !plusOn(s); }
bool variableRateOn(const PageState& s) { return s.isOn(PARAM_KVLK_VariableBitrate); }
bool gpsOn(const PageState& s) { return s.isOn(PARAM_KVLK_gps_stamping_enabled); }
bool nmeaDeviceOn(const PageState& s) { return s.enabled(PARAM_KVLK_GpsNmeaDeviceSelection); }
bool nmeaDeviceByName(const PageState& s) {
  return nmeaDeviceOn(s) && s.choice(PARAM_KVLK_GpsNmeaDeviceSelection) == -1;
}
bool nmeaOn(const PageState& s) { return s.isOn(NOSAVEPARAM_has_nmea_timestamps); }
bool keyPresent(const PageState& s) { return s.block.keyPresent; }
bool protectOn(const PageState& s) { return s.isOn(PARAM_KVLK_PasswordProtectStream); }
bool passwordTyped(const PageState& s) { return s.block.newPassword[0] != '\0'; }
bool hashTyped(const PageState& s) { return s.block.newHashKey[0] != '\0'; }
bool rowOn(const PageState& s) { return s.isOn(PARAM_KVLK_Enabled_0 + s.row); }
bool tiltOn(const PageState& s) { return s.isOn(PARAM_inputtilt_on); }

constexpr ElementLayout kReadOut{.readOut = true};
constexpr ElementLayout kFixedSource{.fixedSource = true};
constexpr ElementLayout kFollowsEnabled{.activeFollowsEnabled = true};
// The key, password and hash are secrets: never shown in clear (the settings
// file keeps the key).
constexpr ElementLayout kSecretKey{.hidden = true, .fixedSource = true, .locked = true};
constexpr ElementLayout kSecretEntry{.hidden = true, .fixedSource = true, .unsaved = true};

// The model holds -1 until a rate is committed; the baud-rate element starts
// on the common NMEA rate instead of pointing at no entry.
constexpr SettingDefinition kPage[] = {
    // Ahead of the tree.
    {.kind = K::Heading, .id = ID_OPEN_SYSTEM_INFO, .section = "Web interface", .text = "System info", .size = 1},
    {.kind = K::Heading, .id = ID_OPEN_WAVE_OUTPUT_PVKFP, .text = "Output", .size = 1, .activeRule = always},
    {.kind = K::Heading, .id = ID_OPEN_FMOUTPUT, .text = "Output signal", .size = 1, .help = {.text = H::kEmptyHelp}},
    {.kind = K::Text,
     .id = NOSAVEPARAM_SWVERSION,
     .key = "SWVER",
     .name = "Software version",
     .labels = {"Software version|%s"},
     .text = ParamRegistry::kSoftwareVersion,
     .size = 16,
     .layout = kReadOut,
     .help = {.text = H::kEmptyHelp, .shown = true},
     .app = {{.menu = ID_OPEN_SYSTEM_INFO}}},
    {.kind = K::Group, .id = ID_SUBLEVEL_GLOBAL, .labels = {"Main"}, .size = 0, .help = {.text = H::kSystemGroupHelp}},
    {.kind = K::Group,
     .id = ID_SUBLEVEL_GLOBAL_WEB,
     .labels = {"Web interface"},
     .size = 1,
     .help = {.text = H::kWebGroupHelp}},

    // Web interface.
    {.kind = K::Heading, .id = ID_OPEN_WEB, .text = "Web", .size = 1, .help = {.text = H::kWebHeadingHelp}},
    {.kind = K::Switch,
     .id = PARAM_WebserverEnable,
     .key = "WebEnab",
     .name = "Enable web interface",
     .labels = {"Enable web interface|%s"},
     .style = BoolStyle::Switch,
     .field = modelField<&SettingsModel::webEnabled>(),
     .help = {.text = H::kWebSwitchHelp}},
    {.kind = K::Port,
     .id = PARAM_WebserverPort,
     .key = "WebPort",
     .name = "Port",
     .labels = {"Port|%d"},
     .field = modelField<&SettingsModel::webPort>(),
     .enabledRule = webOn,
     .layout = kFixedSource,
     .help = {.shown = true, .webAddresses = true}},
    {.kind = K::Text,
     .id = PARAM_WebServer_Whitelist,
     .key = "WebWhite",
     .name = "Whitelist",
     .labels = {"Whitelist|%s"},
     .field = modelField<&SettingsModel::webAllowList>(),
     .enabledRule = webOn,
     .layout = kFixedSource,
     .extra = X::AllowList,
     .help = {.text = H::kAllowListHelp, .shown = true}},

    // Stream and quality.
    {.kind = K::Group,
     .id = ID_SUBLEVEL_KVLK,
     .section = "Orbeck Kovalink Vorored",
     .labels = {"KVLK"},
     .size = 1,
     .help = {.text = H::kEncoderGroupHelp}},
    {.kind = K::Heading, .id = ID_SUBLEVEL_KVLK_PHR_STREAM, .text = "Stream", .size = 1},
    {.kind = K::Heading, .id = ID_SUBLEVEL_KVLK_PHR_TOP, .text = "Stream", .size = 1},
    {.kind = K::Heading, .id = ID_SUBLEVEL_KVLK_PHR, .text = "Quality settings", .size = 1},
    {.kind = K::Choice,
     .id = PARAM_KVLK_Version,
     .key = "KVLKVers",
     .name = "Orbeck Kovalink  version",
     .labels = {"Version|%s"},
     .options = &kStreamVersionOptions,
     .field = blockField<&B::encoderMode>(),
     .extra = X::StoredZero,
     .help = {.text = H::kEmptyHelp, .shown = true},
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR}}},
    {.kind = K::Switch,
     .id = PARAM_KVLK_PlusEnabled,
     .key = "KVLKPlus",
     .name = "Use Orbeck Kovalink Plus",
     .labels = {"Encode in Kovalink+ (very low bitrates)|%s"},
     .style = BoolStyle::CheckBox,
     .field = blockField<&B::plusMode>(),
     .enabledRule = versionFour,
     .layout = kFollowsEnabled,
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR}}},
    {.kind = K::Choice,
     .id = PARAM_KVLK_Bitrate_V0,
     .key = "KVLKBaud",
     .name = "Orbeck Kovalink Bitrate",
     .labels = {"Bitrate (V1)|%s"},
     .options = &kVersionOneBitrateOptions,
     .field = blockField<&B::bitRateV1>(),
     .activeRule = versionOne,
     .help = {.text = H::kBitRateHelp, .shown = true},
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR}}},
    {.kind = K::Choice,
     .id = PARAM_KVLK_Bitrate_V1,
     .key = "KVLKBau1",
     .name = "Orbeck Kovalink Bitrate V2",
     .labels = {"Bitrate|%s"},
     .options = &kBitrateOptions,
     .field = blockField<&B::bitRate>(),
     .activeRule = plainRate,
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR}}},
    {.kind = K::Choice,
     .id = PARAM_KVLK_Bitrate_V4PLUS,
     .key = "KVLKBa4P",
     .name = "Orbeck Kovalink Bitrate Kovalink Plus",
     .labels = {"Bitrate|%s"},
     .options = &kPlusBitrateOptions,
     .field = blockField<&B::bitRatePlus>(),
     .activeRule = plusOn,
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR}}},
    {.kind = K::Switch,
     .id = PARAM_KVLK_VariableBitrate,
     .key = "KVLKVBR",
     .name = "Use Orbeck Kovalink Plus variable bitrate",
     .labels = {"Variable bitrate|%s"},
     .style = BoolStyle::CheckBox,
     .field = blockField<&B::variableBitRate>(),
     .enabledRule = plusOn,
     .layout = kFollowsEnabled,
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR}}},
    {.kind = K::Choice,
     .id = PARAM_KVLK_VariableBitrateBits,
     .key = "KVLKVBRB",
     .name = "Use Orbeck Kovalink Plus variable bitrate - Noise level",
     .labels = {"VBR noise level|%s"},
     .options = &kVbrNoiseLevelOptions,
     .field = blockField<&B::vbrNoiseLevel>(),
     .enabledRule = variableRateOn,
     .layout = kFollowsEnabled,
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR}}},
    {.kind = K::Choice,
     .id = PARAM_KVLK_VariableBitrateQuality,
     .key = "KVLKVBRM",
     .name = "Use Orbeck Kovalink Plus variable bitrate - Maximum bitrate",
     .labels = {"VBR maximum bitrate|%s", "VBR max|%s", "Max|%s"},
     .options = &kVbrMaximumOptions,
     .field = blockField<&B::vbrMaximum>(),
     .enabledRule = variableRateOn,
     .layout = kFollowsEnabled,
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR}}},

    // Error recovery and rate limiter.
    {.kind = K::Heading, .id = ID_SUBLEVEL_KVLK_PHR_RECOVERY, .text = "Error recovery", .size = 1},
    {.kind = K::Real,
     .id = PARAM_KVLK_ResetInterval,
     .key = "KVLKRInt",
     .name = "Orbeck Kovalink Reset packet interval",
     .labels = {"Keyframe interval|%.1f sec", "Keyframe|%.1f sec"},
     .minimum = 0.0,
     .maximum = 5.0,
     .scale = 3600.0,
     .size = 1,
     .field = blockField<&B::keyframeInterval>(),
     .help = {.text = H::kResetIntervalHelp, .shown = true},
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR_RECOVERY}}},
    {.kind = K::Integer,
     .id = PARAM_KVLK_RedundancyPacketDelay,
     .key = "KVLKRPD",
     .name = "Orbeck Kovalink Redundancy packet delay",
     .labels = {"Error correction size / Delay|%d packets", "Error correction|%d packets"},
     .minimum = 0,
     .maximum = 255,
     .scale = 4096,
     .field = blockField<&B::correctionSize>(),
     .help = {.text = H::kRecoverySpanHelp, .shown = true},
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR_RECOVERY}}},
    {.kind = K::Integer,
     .id = PARAM_KVLK_RedundancyPacketOverhead,
     .key = "KVLKRPO",
     .name = "Orbeck Kovalink Redundancy packet overhead",
     .labels = {"Error correction overhead|%d packets", "Overhead|%d packets"},
     .minimum = 0,
     .maximum = 255,
     .scale = 4096,
     .field = blockField<&B::correctionOverhead>(),
     .help = {.text = H::kRecoveryOverheadHelp, .shown = true},
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR_RECOVERY}}},
    {.kind = K::Integer,
     .id = PARAM_KVLK_TRPMaxBytesPerSecond,
     .key = "KVLKTMBS",
     .name = "Orbeck Kovalink Rate limiter",
     .labels = {"Limit rate below|%d kbit/s"},
     .minimum = 0,
     .maximum = 512,
     .scale = 16384,
     .field = blockField<&B::rateMargin>(),
     .extra = X::LimitWithRate,
     .help = {.text = H::kRateLimitHelp, .shown = true},
     .app = {{.menu = ID_SUBLEVEL_KVLK_PHR_RECOVERY}}},

    // GPS time stamping.
    {.kind = K::Group, .id = ID_SUBLEVEL_KVLK_GPS, .labels = {"GPS"}, .size = 2},
    {.kind = K::Heading, .id = ID_OPEN_KVLK_GPS_SFN, .text = "GPS SFN", .size = 1},
    {.kind = K::Heading, .id = ID_OPEN_KVLK_GPS, .text = "GPS synchronization", .size = 1},
    {.kind = K::Heading,
     .id = ID_OPEN_KVLK_SETTINGS_GPS,
     .text = "GPS synchronization",
     .size = 1,
     .help = {.text = H::kGpsHeadingHelp}},
    {.kind = K::Switch,
     .id = PARAM_KVLK_gps_stamping_enabled,
     .key = "KVLKGPEn",
     .name = "Enable GPS time encoding",
     .labels = {"Enable GPS time encoding|%s"},
     .style = BoolStyle::CheckBox,
     .field = blockField<&B::gpsEnabled>(),
     .help = {.text = H::kGpsSwitchHelp},
     .app = {{.sectionSwitch = ID_OPEN_KVLK_GPS_SFN}}},
    {.kind = K::Heading, .id = ID_OPEN_KVLK_GPS_NMEA_PPS, .text = "NMEA", .size = 1},
    {.kind = K::Choice,
     .id = PARAM_KVLK_GpsNmeaDeviceSelection,
     .key = "KVLGPSSe",
     .name = "Orbeck Kovalink GPS NMEA device",
     .labels = {"GPS NMEA device|%s", "NMEA device|%s"},
     .options = &kNmeaDeviceOptions,
     .field = blockField<&B::gpsDevice>(),
     .enabledRule = gpsOn,
     .help = {.text = H::kGpsDeviceHelp},
     .app = {{.menu = ID_OPEN_KVLK_GPS_NMEA_PPS}}},
    {.kind = K::Text,
     .id = PARAM_KVLK_GpsNmeaDeviceName,
     .key = "KVLGPSDe",
     .name = "Orbeck Kovalink GPS NMEA device name",
     .labels = {"Name|%s"},
     .field = blockField<&B::gpsDeviceName>(),
     .enabledRule = nmeaDeviceByName,
     .help = {.text = H::kGpsDeviceNameHelp},
     .app = {{.menu = ID_OPEN_KVLK_GPS_NMEA_PPS}}},
    {.kind = K::Choice,
     .id = PARAM_KVLK_GpsNmeaDeviceBaudrate,
     .key = "KVLGPSBa",
     .name = "Orbeck Kovalink GPS NMEA device baud rate",
     .labels = {"Baudrate|%s"},
     .options = &kNmeaBaudRateOptions,
     .fallback = kDefaultNmeaBaudRate,
     .field = blockField<&B::gpsBaudRate>(),
     .enabledRule = nmeaDeviceOn,
     .app = {{.menu = ID_OPEN_KVLK_GPS_NMEA_PPS}}},
    {.kind = K::Real,
     .id = PARAM_KVLK_GpsStampingDelay,
     .key = "KVLGPSSO",
     .name = "Orbeck Kovalink GPS NMEA USB timestamp reception delay",
     .labels = {"USB reception delay|%.3f s"},
     .minimum = -0.0,
     .maximum = 0.25,
     .scale = 10.0,
     .size = 3,
     .field = blockField<&B::gpsUsbDelay>(),
     .enabledRule = nmeaDeviceOn,
     .app = {{.menu = ID_OPEN_KVLK_GPS_NMEA_PPS}}},
    {.kind = K::Heading, .id = ID_OPEN_KVLK_GPS_STATUS, .text = "Status", .size = 1, .enabledRule = gpsOn},
    {.kind = K::Switch,
     .id = NOSAVEPARAM_has_gps_lock,
     .labels = {"GPS lock|%s"},
     .style = BoolStyle::CheckBox,
     .field = gpsStatusField<&G::gpsLock>(),
     .enabledRule = gpsOn,
     .layout = kReadOut,
     .app = {{.notification = true, .icon = "fas fa-satellite-dish"},
             {.menu = ID_OPEN_KVLK_GPS_STATUS, .spacersAfter = 1}}},
    {.kind = K::Switch,
     .id = NOSAVEPARAM_has_nmea_timestamps,
     .labels = {"NMEA data|%s"},
     .style = BoolStyle::CheckBox,
     .field = gpsStatusField<&G::nmeaData>(),
     .enabledRule = gpsOn,
     .layout = {.readOut = true, .width = 50},
     .app = {{.menu = ID_OPEN_KVLK_GPS_STATUS, .group = "checkbox"}}},
    {.kind = K::Text,
     .id = NOSAVEPARAM_has_nmea_timestamps_timestamp,
     .labels = {"GPS NMEA data|%s"},
     .field = gpsStatusField<&G::nmeaTimeText>(),
     .enabledRule = nmeaOn,
     .layout = {.readOut = true, .width = 50},
     .app = {{.menu = ID_OPEN_KVLK_GPS_STATUS, .group = "checkbox"}}},
    {.kind = K::Text,
     .id = NOSAVEPARAM_has_gps_encoderOffset,
     .labels = {"Remaining offset to be compensated|%s"},
     .field = gpsStatusField<&G::remainingOffsetText>(),
     .enabledRule = nmeaOn,
     .layout = kReadOut,
     .app = {{.menu = ID_OPEN_KVLK_GPS_STATUS, .advanced = true}}},
    {.kind = K::Text,
     .id = NOSAVEPARAM_gpsStatus_stamperSampleRate,
     .labels = {"Average samples between NMEA|%s"},
     .field = gpsStatusField<&G::samplesBetweenNmeaText>(),
     .enabledRule = nmeaOn,
     .layout = kReadOut,
     .app = {{.menu = ID_OPEN_KVLK_GPS_STATUS, .advanced = true, .spacersAfter = 4}}},

    // Stream security.
    {.kind = K::Group, .id = ID_SUBLEVEL_KVLK_SECURITY, .labels = {"Security"}, .size = 2},
    {.kind = K::Heading, .id = ID_OPEN_KVLK_SECURITY_TOP, .text = "Password Protected Stream", .size = 1},
    {.kind = K::Heading,
     .id = ID_OPEN_KVLK_SECURITY,
     .text = "Security",
     .size = 1,
     .help = {.text = H::kSecurityHeadingHelp}},
    {.kind = K::Switch,
     .id = PARAM_KVLK_PasswordProtectStream,
     .key = "KVLKPWP",
     .name = "Password protect stream",
     .labels = {"Password protect stream|%s", "Protect stream|%s"},
     .style = BoolStyle::CheckBox,
     .field = blockField<&B::protectStream>(),
     .enabledRule = keyPresent,
     .help = {.text = H::kProtectStreamHelp, .shown = true},
     .app = {{.menu = ID_OPEN_KVLK_SECURITY}}},
    {.kind = K::Text,
     .id = PARAM_KVLK_Key,
     .key = "KVLKPWKe",
     .name = "Stream hash key",
     .labels = {"Active hash|%s", "Active|%s"},
     .field = blockField<&B::streamKey>(),
     .enabledRule = protectOn,
     .layout = kSecretKey,
     .extra = X::StreamKey,
     .help = {.text = H::kStreamKeyHelp, .shown = true},
     .app = {{.menu = ID_OPEN_KVLK_SECURITY, .advanced = true}}},
    {.kind = K::Text,
     .id = NOSAVEPARAM_KVLK_Password,
     .key = "KVLKPW",
     .name = "Password (unsaved)",
     .labels = {"New password|%s", "Password|%s", "Pwd|%s"},
     .field = blockField<&B::newPassword>(),
     .layout = kSecretEntry,
     .help = {.text = H::kPasswordHelp, .shown = true},
     .app = {{.menu = ID_OPEN_KVLK_SECURITY, .advanced = true}}},
    {.kind = K::Button,
     .id = NOSAVEPARAM_KVLK_Password_Apply,
     .labels = {"Password to hash|"},
     .enabledRule = passwordTyped,
     .action = &SettingsModel::passwordToHash,
     .help = {.text = H::kPasswordApplyHelp, .shown = true},
     .app = {{.menu = ID_OPEN_KVLK_SECURITY, .advanced = true}}},
    {.kind = K::Text,
     .id = NOSAVEPARAM_KVLK_Hash,
     .key = "KVLKKE",
     .name = "Hash key (unsaved)",
     .labels = {"New hash|%s", "Hash|%s"},
     .field = blockField<&B::newHashKey>(),
     .layout = kSecretEntry,
     .help = {.text = H::kHashHelp, .shown = true},
     .app = {{.menu = ID_OPEN_KVLK_SECURITY, .advanced = true}}},
    {.kind = K::Button,
     .id = NOSAVEPARAM_KVLK_Hash_Apply,
     .labels = {"Activate hash|"},
     .enabledRule = hashTyped,
     .action = &SettingsModel::activateHash,
     .help = {.text = H::kHashApplyHelp, .shown = true},
     .app = {{.menu = ID_OPEN_KVLK_SECURITY, .advanced = true}}},

    // Destinations: the list, then four elements per row.
    {.kind = K::LineBreak, .id = ID_NONE, .size = 4},
    {.kind = K::Heading,
     .id = ID_OPEN_KVLK,
     .text = "Destinations",
     .size = 4,
     .help = {.text = H::kDestinationsHeadingHelp}},
    {.kind = K::DestinationList,
     .id = PARAM_KVLK_OUTPUTCOUNT,
     .key = "kvlkNofO",
     .name = "Number of active outputs",
     .labels = {"Kovalink targets"},
     .minimum = 1,
     .maximum = kRows,
     .scale = 1000,
     .value = 1},
    {.kind = K::Switch,
     .id = PARAM_KVLK_Enabled_0,
     .perRow = true,
     .key = "KVOn%03d",
     .name = "Orbeck Kovalink Enabled %d",
     .labels = {"On|%s"},
     .style = BoolStyle::Switch,
     .field = rowField<&B::enabled>(),
     .help = {.text = H::kDestinationSwitchHelp, .shown = true, .rows = kDestinationsWithHelp},
     .app = {{.menu = PARAM_KVLK_OUTPUTCOUNT}}},
    {.kind = K::Text,
     .id = PARAM_KVLK_IP_0,
     .perRow = true,
     .key = "KVIP%03d",
     .name = "Orbeck Kovalink IP %d",
     .labels = {"IP|%s"},
     .field = rowField<&B::host>(),
     .enabledRule = rowOn,
     .layout = kFixedSource,
     .help = {.text = H::kDestinationAddressHelp, .shown = true, .rows = kDestinationsWithHelp},
     .app = {{.menu = PARAM_KVLK_OUTPUTCOUNT}}},
    {.kind = K::Port,
     .id = PARAM_KVLK_Port_0,
     .perRow = true,
     .key = "KVPo%03d",
     .name = "Orbeck Kovalink Port %d",
     .labels = {"Port|%d"},
     .field = rowField<&B::port>(),
     .enabledRule = rowOn,
     .layout = kFixedSource,
     .help = {.text = H::kDestinationPortHelp, .shown = true, .rows = kDestinationsWithHelp},
     .app = {{.menu = PARAM_KVLK_OUTPUTCOUNT}}},
    {.kind = K::ListChoice,
     .id = PARAM_KVLK_Interface_0,
     .perRow = true,
     .key = "KVIf%03d",
     .name = "Orbeck Kovalink Interface %d",
     .labels = {"NIC|%s"},
     .scale = 256,
     .list = RunTimeList::NetworkInterfaces,
     .field = rowField<&B::interfaceChoice>(),
     .enabledRule = rowOn,
     .extra = X::InterfaceName,
     .help = {.text = H::kDestinationInterfaceHelp, .shown = true, .rows = 1},
     .app = {{.menu = PARAM_KVLK_OUTPUTCOUNT}}},

    // Input sound card.
    {.kind = K::Group,
     .id = ID_SUBLEVEL_SOUNDCARDS_INPUT,
     .section = "Input sound card",
     .labels = {"Input"},
     .size = 1,
     .help = {.text = H::kInputGroupHelp}},
    {.kind = K::Heading, .id = ID_OPEN_INPUTSOUNDCARD_DEVICE_TOP, .text = "Input", .size = 1},
    {.kind = K::Heading,
     .id = ID_OPEN_INPUTSOUNDCARD,
     .text = "Input sound card",
     .size = 1,
     .help = {.text = H::kInputHeadingHelp}},
    {.kind = K::ListChoice,
     .id = NOSAVEPARAM_INPUT1_Device,
     .key = "ScInDevi",
     .name = "Device ID",
     .labels = {"Input Device ID|%s"},
     .scale = 64,
     .list = RunTimeList::InputDevices,
     .field = blockField<&B::inputDevice>(),
     .layout = kFixedSource,
     .extra = X::InputDevice,
     .help = {.text = H::kInputDeviceHelp, .shown = true},
     .app = {{.menu = ID_OPEN_INPUTSOUNDCARD}}},
    {.kind = K::Heading,
     .id = ID_OPEN_INPUTSOUNDCARD_GAIN,
     .text = "Low input level correction",
     .size = 1,
     .help = {.text = H::kGainHeadingHelp}},
    {.kind = K::Gain,
     .id = PARAM_INPUT1_Gain,
     .key = "ScInGain",
     .name = "Gain",
     .labels = {"Input gain|%+.2f dB (%.1f%%)"},
     .minimum = 1.0,
     .maximum = 40.0,
     .scale = 100.0,
     .displayFactor = 100.0,
     .size = 2,
     .field = blockField<&B::inputGain>(),
     .layout = {.width = 60},
     .help = {.text = H::kInputGainHelp, .shown = true},
     .app = {{.menu = ID_OPEN_INPUTSOUNDCARD}}},
    {.kind = K::LineBreak, .id = ID_NONE, .size = 1},
    {.kind = K::Heading,
     .id = ID_OPEN_INPUTSOUNDCARDTILT,
     .text = "Input tilt",
     .size = 1,
     .help = {.text = H::kTiltHeadingHelp}},
    {.kind = K::Switch,
     .id = PARAM_inputtilt_on,
     .key = "ScInTiEn",
     .name = "Tilt correction - Enabled",
     .labels = {"Correction enabled|%s"},
     .style = BoolStyle::CheckBox,
     .field = blockField<&B::tiltEnabled>(),
     .help = {.text = H::kTiltSwitchHelp, .shown = true},
     .app = {{.menu = ID_OPEN_INPUTSOUNDCARDTILT}}},
    {.kind = K::Tilt,
     .id = PARAM_inputtilt_rc,
     .key = "ScInRc",
     .name = "Tilt correction - RC",
     .labels = {"RC|%s"},
     .field = blockField<&B::tiltTimeConstant>(),
     .enabledRule = tiltOn,
     .layout = {.fixedSource = true, .width = 100},
     .help = {.text = H::kTiltTimeConstantHelp, .shown = true},
     .app = {{.menu = ID_OPEN_INPUTSOUNDCARDTILT}}},
    {.kind = K::Heading, .id = ID_OPEN_IO_OUT_WAVE, .text = "Input scope", .size = 1},
    {.kind = K::Heading, .id = ID_OPEN_IO_OUT_MPX, .text = "Input spectrum", .size = 1},
    {.kind = K::Scope,
     .id = OUTPUT_FM_WAVE,
     .scope = {.history = HistoryKind::Processed, .span = 0.025f, .shortSpanEnabled = true},
     .app = {{.menu = ID_OPEN_IO_OUT_WAVE}}},
    {.kind = K::Spectrum, .id = OUTPUT_FM_MPX, .layout = {.height = 100}, .app = {{.menu = ID_OPEN_IO_OUT_MPX}}},
    {.kind = K::Heading,
     .id = ID_OPEN_INPUTSOUNDCARDTILT2,
     .text = "Input & detilted input",
     .size = 1,
     .help = {.text = H::kTiltDisplayHeadingHelp}},
    {.kind = K::Scope,
     .id = INPUT_WAVE2,
     .key = "ScInTilt",
     .name = "Tilt correction - waveform display",
     .layout = {.unsaved = true, .width = 50, .height = 300},
     .scope =
         {.history = HistoryKind::Raw, .replyFlag = true, .span = 0.2f, .shortSpanEnabled = true, .fixedWindow = true},
     .app = {{.menu = ID_OPEN_INPUTSOUNDCARDTILT, .group = "simple"}}},
    {.kind = K::Scope,
     .id = INPUT_WAVE_DETILTED,
     .layout = {.width = 50, .height = 300},
     .scope = {.history = HistoryKind::Processed,
               .followsTilt = true,
               .replyFlag = true,
               .span = 0.2f,
               .shortSpanEnabled = true,
               .fixedWindow = true},
     .app = {{.menu = ID_OPEN_INPUTSOUNDCARDTILT, .group = "simple"}}},
    {.kind = K::MessageList, .id = ID_ORBECK_KOEK_ERRORS, .app = {{.notification = true}}},
};

constexpr int countRowDefinitions() {
  int n = 0;
  for (const SettingDefinition& d : kPage) n += d.perRow ? 1 : 0;
  return n;
}
// Each element kind edits one type of field.
constexpr FieldType fieldTypeOf(ElementKind kind) {
  switch (kind) {
    case K::Switch:
      return FieldType::Bool;
    case K::Text:
      return FieldType::Text;
    case K::Port:
    case K::Choice:
    case K::ListChoice:
    case K::Integer:
      return FieldType::Int32;
    case K::Real:
    case K::Gain:
    case K::Tilt:
      return FieldType::Float;
    default:
      return FieldType::None;
  }
}
constexpr bool fieldsFit() {
  for (const SettingDefinition& d : kPage) {
    if (d.field.type != FieldType::None && d.field.type != fieldTypeOf(d.kind)) return false;
    if ((d.kind == K::Button) != (d.action != nullptr)) return false;
  }
  return true;
}
static_assert(fieldsFit());
// The row definitions follow each other (the builder and the walks make the
// rows from one run of them).
constexpr bool rowsContiguous() {
  int runs = 0;
  for (size_t i = 0; i < std::size(kPage); ++i)
    if (kPage[i].perRow && (i == 0 || !kPage[i - 1].perRow)) ++runs;
  return runs == 1;
}
static_assert(rowsContiguous());
static_assert(countRowDefinitions() == ParamRegistry::kElementsPerRow);
constexpr int kPageElements = static_cast<int>(std::size(kPage)) - countRowDefinitions() +
                              countRowDefinitions() * ParamRegistry::kDestinationRows;

}  // namespace

std::span<const SettingDefinition> encoderPage() { return kPage; }

int encoderPageElementCount() { return kPageElements; }

GpsStatusValues& gpsStatusOf(ParamRegistry& registry) { return registry.walks().gpsStatus(); }

std::span<const SettingDefinition> destinationRowDefinitions() {
  static const std::span<const SettingDefinition> row = [] {
    const std::span<const SettingDefinition> page(kPage);
    size_t first = 0;
    while (!page[first].perRow) ++first;
    return page.subspan(first, ParamRegistry::kElementsPerRow);
  }();
  return row;
}
