// The encoder's settings page: every element in page order, built from the
// model's values at the time. The walks (settings_walks.cpp) visit the same
// definitions in the same order; both must change together.

#include <cstring>

#include "params/option_tables.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_layout.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/param_registry.h"
#include "params/settings_model.h"

namespace {

constexpr int kPortDigits = 5;
constexpr long long kHighestPort = 65535;

}  // namespace

// One creation step per definition: construct, post-construct, register,
// advance the position.
struct DefinitionBuilder {
    ParamRegistry& registry;
    DefinitionWalkContext& context;
    ParamOwner* owner;
    char* area;

    template <class T>
    T* add(std::unique_ptr<T> element) {
        element->postConstruct();
        T* raw = registry.add(std::move(element));
        ++context.position;
        return raw;
    }
    void section(const char* name) { context.section.set(name); }
    const ParamNameRecord& currentSection() const { return context.section; }

    PHr* heading(int id, const char* text, int columns = 1) {
        return add(std::make_unique<PHr>(owner, area, id, text, columns));
    }
    PSubLevel* group(int id, int level, const char* label) {
        return add(std::make_unique<PSubLevel>(owner, area, id, level, ParamLabelList(label)));
    }
    PBr* lineBreak(int columns) { return add(std::make_unique<PBr>(owner, area, columns)); }

    PBool* boolean(int id, bool value, int style, const char* key, const char* name, const ParamLabelList& labels) {
        return add(std::make_unique<PBool>(owner, area, id, value, style, ParamKey(key), currentSection(),
                                           ParamNameRecord(name), labels));
    }
    PString* text(int id, int maxLength, const char* value, const char* key, const char* name,
                  const ParamLabelList& labels) {
        return add(std::make_unique<PString>(owner, area, id, maxLength, value, ParamKey(key), currentSection(),
                                             ParamNameRecord(name), labels));
    }
    PDec* port(int id, int value, const char* key, const char* name, const char* label) {
        auto element = std::make_unique<PDec>(owner, area, id, kPortDigits, value, ParamKey(key), currentSection(),
                                              ParamNameRecord(name), ParamLabelList(label));
        element->setRange(0, kHighestPort);
        return add(std::move(element));
    }
    PEnum* choice(int id, const OptionTable& table, int value, const char* key, const char* name,
                  const ParamLabelList& labels, int fallback = kNoEnumValue) {
        return add(std::make_unique<PEnum>(owner, area, id, table, false, value, ParamKey(key), currentSection(),
                                           ParamNameRecord(name), labels, fallback));
    }
    // A choice over one of the registry's run-time lists; a stored choice that
    // is not offered is kept as not detected.
    PEnum* listChoice(int id, const std::vector<EnumOption>& list, int scale, int value, const char* key,
                      const char* name, const char* label) {
        return add(std::make_unique<PEnum>(owner, area, id, list.data(), true, static_cast<int>(list.size()), scale,
                                           value, ParamKey(key), currentSection(), ParamNameRecord(name),
                                           ParamLabelList(label)));
    }
    PInt* integer(int id, long long minimum, long long maximum, long long scale, long long value, const char* key,
                  const char* name, const ParamLabelList& labels) {
        return add(std::make_unique<PInt>(owner, area, id, minimum, maximum, scale, value, ParamKey(key),
                                          currentSection(), ParamNameRecord(name), labels));
    }
    PFloat* real(int id, float minimum, float maximum, float normSpan, float value, int decimals, const char* key,
                 const char* name, const ParamLabelList& labels) {
        return add(std::make_unique<PFloat>(owner, area, id, minimum, maximum, normSpan, value, decimals, 1.0f,
                                            ParamKey(key), currentSection(), ParamNameRecord(name), labels, 1.0f));
    }
    // A read-out: neither saved nor edited.
    template <class T>
    T* readOut(T* element) {
        element->setSavable(false);
        element->setEditable(false);
        return element;
    }
};

void ParamRegistry::buildSettingsTree() {
    DefinitionWalkContext context = freshContext();
    buildEncoderSettings(context);
}

void ParamRegistry::buildEncoderSettings(DefinitionWalkContext& context) {
    SettingsModel& m = *model_;
    EncoderSettingsBlock& b = m.settingsBlock();
    DefinitionBuilder d{*this, context, owner, textArea()};
    context.position = 0;
    const auto version = [this] { return static_cast<PEnum*>(getById(PARAM_KVLK_Version))->get(); };

    // Ahead of the tree.
    d.section("Web interface");
    d.heading(ID_OPEN_SYSTEM_INFO, "System info");
    d.heading(ID_OPEN_WAVE_OUTPUT_PVKFP, "Output")->setActiveUnlessLinked(true);
    d.heading(ID_OPEN_FMOUTPUT, "Output signal");
    d.readOut(d.text(NOSAVEPARAM_SWVERSION, 16, kSoftwareVersion, "SWVER", "Software version",
                     ParamLabelList("Software version|%s")));
    d.group(ID_SUBLEVEL_GLOBAL, 0, "Main");
    d.group(ID_SUBLEVEL_GLOBAL_WEB, 1, "Web interface");

    // Web interface.
    d.heading(ID_OPEN_WEB, "Web");
    d.boolean(PARAM_WebserverEnable, m.webEnabled, BoolStyle::Switch, "WebEnab", "Enable web interface",
              ParamLabelList("Enable web interface|%s"));
    d.port(PARAM_WebserverPort, m.webPort, "WebPort", "Port", "Port|%d")->setSourceSelectable(false);
    d.text(PARAM_WebServer_Whitelist, SettingsModel::kWebAllowListChars, m.webAllowList, "WebWhite", "Whitelist",
           ParamLabelList("Whitelist|%s"))
        ->setSourceSelectable(false);

    // Stream and quality.
    d.section("Orbeck Kovalink Vorored");
    d.group(ID_SUBLEVEL_KVLK, 1, "KVLK");
    d.heading(ID_SUBLEVEL_KVLK_PHR_STREAM, "Stream");
    d.heading(ID_SUBLEVEL_KVLK_PHR_TOP, "Stream");
    d.heading(ID_SUBLEVEL_KVLK_PHR, "Quality settings");
    d.choice(PARAM_KVLK_Version, kStreamVersionOptions, b.encoderMode, "KVLKVers", "Orbeck Kovalink  version",
             ParamLabelList("Version|%s"))
        ->forceStoredZero();
    PBool* plus = d.boolean(PARAM_KVLK_PlusEnabled, b.plusMode, BoolStyle::CheckBox, "KVLKPlus",
                            "Use Orbeck Kovalink Plus", ParamLabelList("Encode in Kovalink+ (very low bitrates)|%s"));
    plus->activeFollowsEnabled = true;
    const bool plusOn = plus->isOn();
    d.choice(PARAM_KVLK_Bitrate_V0, kVersionOneBitrateOptions, b.bitRateV1, "KVLKBaud", "Orbeck Kovalink Bitrate",
             ParamLabelList("Bitrate (V1)|%s"))
        ->setActiveUnlessLinked(version() == 0);
    d.choice(PARAM_KVLK_Bitrate_V1, kBitrateOptions, b.bitRate, "KVLKBau1", "Orbeck Kovalink Bitrate V2",
             ParamLabelList("Bitrate|%s"))
        ->setActiveUnlessLinked(version() > 0 && !plusOn);
    d.choice(PARAM_KVLK_Bitrate_V4PLUS, kPlusBitrateOptions, b.bitRatePlus, "KVLKBa4P",
             "Orbeck Kovalink Bitrate Kovalink Plus", ParamLabelList("Bitrate|%s"))
        ->setActiveUnlessLinked(plusOn);
    d.boolean(PARAM_KVLK_VariableBitrate, b.variableBitRate, BoolStyle::CheckBox, "KVLKVBR",
              "Use Orbeck Kovalink Plus variable bitrate", ParamLabelList("Variable bitrate|%s"))
        ->activeFollowsEnabled = true;
    d.choice(PARAM_KVLK_VariableBitrateBits, kVbrNoiseLevelOptions, b.vbrNoiseLevel, "KVLKVBRB",
             "Use Orbeck Kovalink Plus variable bitrate - Noise level", ParamLabelList("VBR noise level|%s"))
        ->activeFollowsEnabled = true;
    d.choice(PARAM_KVLK_VariableBitrateQuality, kVbrMaximumOptions, b.vbrMaximum, "KVLKVBRM",
             "Use Orbeck Kovalink Plus variable bitrate - Maximum bitrate",
             ParamLabelList().set("VBR maximum bitrate|%s", "VBR max|%s", "Max|%s"))
        ->activeFollowsEnabled = true;

    // Error recovery and rate limiter.
    d.heading(ID_SUBLEVEL_KVLK_PHR_RECOVERY, "Error recovery");
    d.real(PARAM_KVLK_ResetInterval, 0.0f, 5.0f, 3600.0f, b.keyframeInterval, 1, "KVLKRInt",
           "Orbeck Kovalink Reset packet interval",
           ParamLabelList().set("Keyframe interval|%.1f sec", "Keyframe|%.1f sec"));
    d.integer(PARAM_KVLK_RedundancyPacketDelay, 0, 255, 4096, b.correctionSize, "KVLKRPD",
              "Orbeck Kovalink Redundancy packet delay",
              ParamLabelList().set("Error correction size / Delay|%d packets", "Error correction|%d packets"));
    d.integer(PARAM_KVLK_RedundancyPacketOverhead, 0, 255, 4096, b.correctionOverhead, "KVLKRPO",
              "Orbeck Kovalink Redundancy packet overhead",
              ParamLabelList().set("Error correction overhead|%d packets", "Overhead|%d packets"));
    d.integer(PARAM_KVLK_TRPMaxBytesPerSecond, 0, 512, 16384, b.rateMargin, "KVLKTMBS", "Orbeck Kovalink Rate limiter",
              ParamLabelList("Limit rate below|%d kbit/s"))
        ->setDisplayOffset(b.totalRate);

    // GPS time stamping.
    d.group(ID_SUBLEVEL_KVLK_GPS, 2, "GPS");
    d.heading(ID_OPEN_KVLK_GPS_SFN, "GPS SFN");
    d.heading(ID_OPEN_KVLK_GPS, "GPS synchronization");
    d.heading(ID_OPEN_KVLK_SETTINGS_GPS, "GPS synchronization");
    d.boolean(PARAM_KVLK_gps_stamping_enabled, b.gpsEnabled, BoolStyle::CheckBox, "KVLKGPEn",
              "Enable GPS time encoding", ParamLabelList("Enable GPS time encoding|%s"));
    d.heading(ID_OPEN_KVLK_GPS_NMEA_PPS, "NMEA");
    d.choice(PARAM_KVLK_GpsNmeaDeviceSelection, kNmeaDeviceOptions, b.gpsDevice, "KVLGPSSe",
             "Orbeck Kovalink GPS NMEA device", ParamLabelList().set("GPS NMEA device|%s", "NMEA device|%s"));
    d.text(PARAM_KVLK_GpsNmeaDeviceName, EncoderSettingsBlock::kGpsDeviceNameChars, b.gpsDeviceName, "KVLGPSDe",
           "Orbeck Kovalink GPS NMEA device name", ParamLabelList("Name|%s"));
    // The model holds -1 until a rate is committed; the element starts on the
    // common NMEA rate instead of pointing at no entry.
    d.choice(PARAM_KVLK_GpsNmeaDeviceBaudrate, kNmeaBaudRateOptions, b.gpsBaudRate, "KVLGPSBa",
             "Orbeck Kovalink GPS NMEA device baud rate", ParamLabelList("Baudrate|%s"), kDefaultNmeaBaudRate);
    d.real(PARAM_KVLK_GpsStampingDelay, -0.0f, 0.25f, 10.0f, b.gpsUsbDelay, 3, "KVLGPSSO",
           "Orbeck Kovalink GPS NMEA USB timestamp reception delay", ParamLabelList("USB reception delay|%.3f s"));
    d.heading(ID_OPEN_KVLK_GPS_STATUS, "Status");
    d.readOut(d.boolean(NOSAVEPARAM_has_gps_lock, gpsLock, BoolStyle::CheckBox, "", "", ParamLabelList("GPS lock|%s")));
    d.readOut(d.boolean(NOSAVEPARAM_has_nmea_timestamps, nmeaData, BoolStyle::CheckBox, "", "",
                        ParamLabelList("NMEA data|%s")))
        ->layoutHint1 = 50;
    d.readOut(d.text(NOSAVEPARAM_has_nmea_timestamps_timestamp, kGpsTextChars, nmeaTimeText, "", "",
                     ParamLabelList("GPS NMEA data|%s")))
        ->layoutHint1 = 50;
    d.readOut(d.text(NOSAVEPARAM_has_gps_encoderOffset, kGpsTextChars, remainingOffsetText, "", "",
                     ParamLabelList("Remaining offset to be compensated|%s")));
    d.readOut(d.text(NOSAVEPARAM_gpsStatus_stamperSampleRate, kGpsTextChars, samplesBetweenNmeaText, "", "",
                     ParamLabelList("Average samples between NMEA|%s")));

    // Stream security. The key, password and hash are secrets: never shown in
    // clear (the settings file keeps the key).
    d.group(ID_SUBLEVEL_KVLK_SECURITY, 2, "Security");
    d.heading(ID_OPEN_KVLK_SECURITY_TOP, "Password Protected Stream");
    d.heading(ID_OPEN_KVLK_SECURITY, "Security");
    d.boolean(PARAM_KVLK_PasswordProtectStream, b.protectStream, BoolStyle::CheckBox, "KVLKPWP",
              "Password protect stream", ParamLabelList().set("Password protect stream|%s", "Protect stream|%s"));
    b.streamKey[EncoderSettingsBlock::kKeyChars] = '\0';
    PString* key = d.text(PARAM_KVLK_Key, EncoderSettingsBlock::kKeyChars, b.streamKey, "KVLKPWKe", "Stream hash key",
                          ParamLabelList().set("Active hash|%s", "Active|%s"));
    key->hidden = true;
    key->setEditable(false)->setSourceSelectable(false);
    PString* password = d.text(NOSAVEPARAM_KVLK_Password, EncoderSettingsBlock::kPasswordChars, b.newPassword, "KVLKPW",
                               "Password (unsaved)", ParamLabelList().set("New password|%s", "Password|%s", "Pwd|%s"));
    password->hidden = true;
    password->setSavable(false)->setSourceSelectable(false);
    d.add(std::make_unique<PButton>(owner, textArea(), NOSAVEPARAM_KVLK_Password_Apply,
                                    [&m](int view) { m.passwordToHash(view); }, ParamLabelList("Password to hash|")));
    PString* hash = d.text(NOSAVEPARAM_KVLK_Hash, EncoderSettingsBlock::kKeyChars, b.newHashKey, "KVLKKE",
                           "Hash key (unsaved)", ParamLabelList().set("New hash|%s", "Hash|%s"));
    hash->hidden = true;
    hash->setSavable(false)->setSourceSelectable(false);
    d.add(std::make_unique<PButton>(owner, textArea(), NOSAVEPARAM_KVLK_Hash_Apply,
                                    [&m](int view) { m.activateHash(view); }, ParamLabelList("Activate hash|")));

    // Destinations.
    d.lineBreak(4);
    d.heading(ID_OPEN_KVLK, "Destinations", 4);
    PListManager* list = d.add(std::make_unique<PListManager>(
        owner, textArea(), PARAM_KVLK_OUTPUTCOUNT, 1, kDestinationRows, 1000, 1, ParamKey("kvlkNofO"),
        context.section, ParamNameRecord("Number of active outputs"), ParamLabelList("Kovalink targets"), 0,
        [this](long long n) { clearDestinationSlot(n); },
        [this](long long from, long long to) { copyDestinationSlot(from, to); },
        [this](long long n, bool active) { setDestinationSlotState(n, active); }));
    bool rowChanged[kDestinationRows] = {};
    for (int n = 0; n < kDestinationRows; ++n) {
        PBool* on = d.boolean(PARAM_KVLK_Enabled_0 + n, b.enabled[n], BoolStyle::Switch,
                              formatScratch("KVOn%03d", n), formatScratch("Orbeck Kovalink Enabled %d", n),
                              ParamLabelList("On|%s"));
        const bool c0 = on->takeChanged(kOverflowViewSlot);
        PString* host = d.text(PARAM_KVLK_IP_0 + n, EncoderSettingsBlock::kHostChars, b.host[n],
                               formatScratch("KVIP%03d", n), formatScratch("Orbeck Kovalink IP %d", n),
                               ParamLabelList("IP|%s"));
        host->setSourceSelectable(false);
        const bool c1 = host->takeChanged(kOverflowViewSlot);
        PDec* port = d.port(PARAM_KVLK_Port_0 + n, b.port[n], formatScratch("KVPo%03d", n),
                            formatScratch("Orbeck Kovalink Port %d", n), "Port|%d");
        port->setSourceSelectable(false);
        const bool c2 = port->takeChanged(kOverflowViewSlot);
        PEnum* nic = d.listChoice(PARAM_KVLK_Interface_0 + n, networkInterfaces, 256, b.interfaceChoice[n],
                                  formatScratch("KVIf%03d", n), formatScratch("Orbeck Kovalink Interface %d", n),
                                  "NIC|%s");
        const bool c3 = nic->takeChanged(kOverflowViewSlot);
        if (c3) copyBounded(b.interfaceName[n], nic->valueText(0), EncoderSettingsBlock::kInterfaceNameChars);
        rowChanged[n] = c0 || c1 || c2 || c3;
    }
    for (int n = 0; n < kDestinationRows; ++n)
        if (rowChanged[n]) list->markEntryUsed(n);

    // Input sound card.
    d.section("Input sound card");
    d.group(ID_SUBLEVEL_SOUNDCARDS_INPUT, 1, "Input");
    d.heading(ID_OPEN_INPUTSOUNDCARD_DEVICE_TOP, "Input");
    d.heading(ID_OPEN_INPUTSOUNDCARD, "Input sound card");
    d.listChoice(NOSAVEPARAM_INPUT1_Device, inputDevices, 64, b.inputDevice, "ScInDevi", "Device ID",
                 "Input Device ID|%s")
        ->setSourceSelectable(false);
    d.heading(ID_OPEN_INPUTSOUNDCARD_GAIN, "Low input level correction");
    d.add(std::make_unique<PFloatDb>(owner, textArea(), PARAM_INPUT1_Gain, 1.0f, 40.0f, 100.0f, b.inputGain, 2, 1.0f,
                                     1.0f, 100.0f, ParamKey("ScInGain"), context.section,
                                     ParamNameRecord("Gain"), ParamLabelList("Input gain|%+.2f dB (%.1f%%)")))
        ->layoutHint1 = 60;
    d.lineBreak(1);
    d.heading(ID_OPEN_INPUTSOUNDCARDTILT, "Input tilt");
    d.boolean(PARAM_inputtilt_on, b.tiltEnabled, BoolStyle::CheckBox, "ScInTiEn", "Tilt correction - Enabled",
              ParamLabelList("Correction enabled|%s"));
    PTilt* tilt = d.add(std::make_unique<PTilt>(owner, textArea(), PARAM_inputtilt_rc, b.tiltTimeConstant,
                                                ParamKey("ScInRc"), context.section,
                                                ParamNameRecord("Tilt correction - RC"), ParamLabelList("RC|%s")));
    tilt->layoutHint1 = 100;
    tilt->setSourceSelectable(false);
    d.heading(ID_OPEN_IO_OUT_WAVE, "Input scope");
    d.heading(ID_OPEN_IO_OUT_MPX, "Input spectrum");
    d.add(std::make_unique<PWave>(owner, textArea(), OUTPUT_FM_WAVE, m.processedHistory(), nullptr, false, 0.025f,
                                  true, false, ParamKey(""), context.section, ParamNameRecord("")));
    d.add(std::make_unique<PMpx>(owner, textArea(), m.rawHistory()))->layoutHint2 = 100;
    d.heading(ID_OPEN_INPUTSOUNDCARDTILT2, "Input & detilted input");
    PWave* tiltWave = d.add(std::make_unique<PWave>(owner, textArea(), INPUT_WAVE2, m.rawHistory(), nullptr, true, 0.2f,
                                                    true, true, ParamKey("ScInTilt"), context.section,
                                                    ParamNameRecord("Tilt correction - waveform display")));
    tiltWave->layoutHint1 = 50;
    tiltWave->layoutHint2 = 300;
    tiltWave->setSavable(false);
    PWave* detilted = d.add(std::make_unique<PWave>(owner, textArea(), INPUT_WAVE_DETILTED, m.processedHistory(),
                                                    getTiltWave(), true, 0.2f, true, true, ParamKey(""),
                                                    context.section, ParamNameRecord("")));
    detilted->layoutHint1 = 50;
    detilted->layoutHint2 = 300;
    d.add(std::make_unique<POrbeckKoekError>(owner, textArea(), ID_ORBECK_KOEK_ERRORS));

    elementCount = static_cast<int>(elements.size());
}
