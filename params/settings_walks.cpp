// The definition walks over the encoder's page: the status walk, the enable
// walk and the copy into the model. Each visits the definitions in the order
// encoder_settings.cpp builds them and finds its element by page position.
// Also the destination rows' list callbacks and the GPS status texts.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/instance_config.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/param_registry.h"
#include "params/settings_model.h"

namespace {

constexpr int kSecondsPerDay = 86400;
// An NMEA second this far from the stamped one is shown as not matched.
constexpr int kPulseMatchSeconds = 5;

// True when the input-device element names no sound card: nothing stored, or
// the "no sound cards" entry stored.
bool holdsNoSoundcard(const PEnum& device) {
    if (device.get() == kNoSoundcardValue) return true;
    if (!device.notDetected) return false;
    return device.unrecognisedText[0] == '\0' || std::strcmp(device.unrecognisedText, kNoSoundcardsText) == 0;
}

bool offers(const std::vector<EnumOption>& list, int value) {
    for (const EnumOption& option : list)
        if (option.value == value) return true;
    return false;
}

}  // namespace

struct DefinitionWalker {
    ParamRegistry& registry;
    DefinitionWalkContext& context;
    bool refresh;

    // The element of the next definition, expected to carry `id`.
    Param* next(int id) {
        const int p = context.position++;
        Param* element = p < static_cast<int>(registry.elements.size()) ? registry.elements[static_cast<size_t>(p)].get()
                                                                         : nullptr;
        if (element != nullptr && element->id == id) return element;
        registry.walkLayoutMismatch = true;
        return registry.getById(id);
    }
    // A definition the enable walk does not visit (groups, breaks, the
    // message list): position only.
    void pass(int id) {
        const int p = context.position++;
        const Param* element =
            p < static_cast<int>(registry.elements.size()) ? registry.elements[static_cast<size_t>(p)].get() : nullptr;
        if (element == nullptr || element->id != id) registry.walkLayoutMismatch = true;
    }
    // A visited definition: the enable walk sets its enabled flag by rule.
    template <class T = Param>
    T* visit(int id, bool enabledRule = true) {
        Param* element = next(id);
        if (refresh) element->setEnabled(enabledRule);
        return static_cast<T*>(element);
    }
    void section(const char* name) { context.section.set(name); }
};

void ParamRegistry::walkDefinitions(DefinitionWalkContext& context, WalkKind kind) {
    context.position = 0;
    context.groupCount = groupCount;
    if (!isEncoderPage() || context.model == nullptr) return;
    platform::TimedLock lock(settingsMutex_, settingsLockWaitMs);
    SettingsModel& m = *context.model;
    EncoderSettingsBlock& b = m.settingsBlock();
    const bool read = kind == WalkKind::Read;
    DefinitionWalker w{*this, context, kind == WalkKind::Refresh};
    const auto version = [this] { return static_cast<PEnum*>(getById(PARAM_KVLK_Version))->get(); };
    const auto isOn = [this](int id) { return static_cast<PBool*>(getById(id))->isOn(); };

    // Ahead of the tree.
    w.section("Web interface");
    w.visit(ID_OPEN_SYSTEM_INFO);
    w.visit(ID_OPEN_WAVE_OUTPUT_PVKFP)->setActiveUnlessLinked(true);
    w.visit(ID_OPEN_FMOUTPUT);
    w.visit(NOSAVEPARAM_SWVERSION);
    w.pass(ID_SUBLEVEL_GLOBAL);
    w.pass(ID_SUBLEVEL_GLOBAL_WEB);

    // Web interface.
    w.visit(ID_OPEN_WEB);
    auto* webEnable = w.visit<PBool>(PARAM_WebserverEnable);
    const bool webOn = webEnable->isOn();
    auto* webPort = w.visit<PDec>(PARAM_WebserverPort, webOn);
    webPort->setSourceSelectable(false);
    auto* allowList = w.visit<PString>(PARAM_WebServer_Whitelist, webOn);
    allowList->setSourceSelectable(false);
    if (read) {
        m.webEnabled = webEnable->get();
        m.webPort = static_cast<std::int32_t>(webPort->get());
        copyBounded(m.webAllowList, allowList->get(), SettingsModel::kWebAllowListChars);
    }

    // Stream and quality.
    w.section("Orbeck Kovalink Vorored");
    w.pass(ID_SUBLEVEL_KVLK);
    w.visit(ID_SUBLEVEL_KVLK_PHR_STREAM);
    w.visit(ID_SUBLEVEL_KVLK_PHR_TOP);
    w.visit(ID_SUBLEVEL_KVLK_PHR);
    auto* streamVersion = w.visit<PEnum>(PARAM_KVLK_Version);
    auto* plus = w.visit<PBool>(PARAM_KVLK_PlusEnabled, version() >= 3);
    const bool plusOn = plus->isOn();
    auto* rateV0 = w.visit<PEnum>(PARAM_KVLK_Bitrate_V0);
    rateV0->setActiveUnlessLinked(version() == 0);
    auto* rateV1 = w.visit<PEnum>(PARAM_KVLK_Bitrate_V1);
    rateV1->setActiveUnlessLinked(version() > 0 && !plusOn);
    auto* ratePlus = w.visit<PEnum>(PARAM_KVLK_Bitrate_V4PLUS);
    ratePlus->setActiveUnlessLinked(plusOn);
    auto* vbr = w.visit<PBool>(PARAM_KVLK_VariableBitrate, plusOn);
    auto* vbrBits = w.visit<PEnum>(PARAM_KVLK_VariableBitrateBits, isOn(PARAM_KVLK_VariableBitrate));
    auto* vbrMaximum = w.visit<PEnum>(PARAM_KVLK_VariableBitrateQuality, isOn(PARAM_KVLK_VariableBitrate));
    if (read) {
        b.encoderMode = streamVersion->get();
        b.plusMode = plus->get();
        b.bitRateV1 = rateV0->get();
        b.bitRate = rateV1->get();
        b.bitRatePlus = ratePlus->get();
        b.variableBitRate = vbr->get();
        b.vbrNoiseLevel = vbrBits->get();
        b.vbrMaximum = vbrMaximum->get();
    }

    // Error recovery and rate limiter.
    w.visit(ID_SUBLEVEL_KVLK_PHR_RECOVERY);
    auto* keyframe = w.visit<PFloat>(PARAM_KVLK_ResetInterval);
    auto* correctionSize = w.visit<PInt>(PARAM_KVLK_RedundancyPacketDelay);
    auto* correctionOverhead = w.visit<PInt>(PARAM_KVLK_RedundancyPacketOverhead);
    auto* rateMargin = w.visit<PInt>(PARAM_KVLK_TRPMaxBytesPerSecond);
    if (read) {
        b.keyframeInterval = keyframe->get();
        b.correctionSize = static_cast<std::int32_t>(correctionSize->get());
        b.correctionOverhead = static_cast<std::int32_t>(correctionOverhead->get());
        b.rateMargin = static_cast<std::int32_t>(rateMargin->get());
    }
    // The margin is shown as the limit itself: margin + stream rate.
    rateMargin->setDisplayOffset(static_cast<long long>(b.totalRate));

    // GPS time stamping.
    w.pass(ID_SUBLEVEL_KVLK_GPS);
    w.visit(ID_OPEN_KVLK_GPS_SFN);
    w.visit(ID_OPEN_KVLK_GPS);
    w.visit(ID_OPEN_KVLK_SETTINGS_GPS);
    auto* gps = w.visit<PBool>(PARAM_KVLK_gps_stamping_enabled);
    const bool gpsOn = gps->isOn();
    w.visit(ID_OPEN_KVLK_GPS_NMEA_PPS);
    auto* device = w.visit<PEnum>(PARAM_KVLK_GpsNmeaDeviceSelection, gpsOn);
    auto* deviceName = w.visit<PString>(PARAM_KVLK_GpsNmeaDeviceName, device->enabled && device->get() == -1);
    auto* baudRate = w.visit<PEnum>(PARAM_KVLK_GpsNmeaDeviceBaudrate, device->enabled);
    auto* usbDelay = w.visit<PFloat>(PARAM_KVLK_GpsStampingDelay, device->enabled);
    w.visit(ID_OPEN_KVLK_GPS_STATUS, gpsOn);
    w.visit(NOSAVEPARAM_has_gps_lock, gpsOn);
    const bool nmeaOn = w.visit<PBool>(NOSAVEPARAM_has_nmea_timestamps, gpsOn)->isOn();
    w.visit(NOSAVEPARAM_has_nmea_timestamps_timestamp, nmeaOn);
    w.visit(NOSAVEPARAM_has_gps_encoderOffset, nmeaOn);
    w.visit(NOSAVEPARAM_gpsStatus_stamperSampleRate, nmeaOn);
    if (read) {
        b.gpsEnabled = gps->get();
        b.gpsDevice = device->get();
        copyBounded(b.gpsDeviceName, deviceName->get(), EncoderSettingsBlock::kGpsDeviceNameChars);
        b.gpsBaudRate = baudRate->get();
        b.gpsUsbDelay = usbDelay->get();
    }

    // Stream security.
    w.pass(ID_SUBLEVEL_KVLK_SECURITY);
    w.visit(ID_OPEN_KVLK_SECURITY_TOP);
    w.visit(ID_OPEN_KVLK_SECURITY);
    auto* protect = w.visit<PBool>(PARAM_KVLK_PasswordProtectStream, b.keyPresent);
    if (read) b.protectStream = protect->get();
    // The key text stays terminated; a key that changed since the walk began
    // goes to the encoder at once.
    char keySeen[EncoderSettingsBlock::kKeyChars + 1];
    copyBounded(keySeen, b.streamKey, EncoderSettingsBlock::kKeyChars);
    b.streamKey[EncoderSettingsBlock::kKeyChars] = '\0';
    auto* key = w.visit<PString>(PARAM_KVLK_Key, isOn(PARAM_KVLK_PasswordProtectStream));
    key->setEditable(false)->setSourceSelectable(false);
    if (read && key->modified) {
        copyBounded(b.streamKey, key->get(), EncoderSettingsBlock::kKeyChars);
        key->modified = false;
    }
    if (std::strncmp(keySeen, b.streamKey, EncoderSettingsBlock::kKeyChars) != 0) {
        m.setStreamKey(b.streamKey);
        b.streamKey[EncoderSettingsBlock::kKeyChars] = '\0';
    }
    auto* password = w.visit<PString>(NOSAVEPARAM_KVLK_Password);
    password->setSourceSelectable(false)->setSavable(false);
    if (read) copyBounded(b.newPassword, password->get(), EncoderSettingsBlock::kPasswordChars);
    w.visit(NOSAVEPARAM_KVLK_Password_Apply, b.newPassword[0] != '\0');
    auto* hash = w.visit<PString>(NOSAVEPARAM_KVLK_Hash);
    hash->setSourceSelectable(false)->setSavable(false);
    if (read) copyBounded(b.newHashKey, hash->get(), EncoderSettingsBlock::kKeyChars);
    w.visit(NOSAVEPARAM_KVLK_Hash_Apply, b.newHashKey[0] != '\0');

    // Destinations. The change flags of every row are taken before any row is
    // marked used: marking re-drives the list's entries, which clears the
    // rows' flags, and a row not yet walked would lose its change.
    w.pass(ID_NONE);
    w.visit(ID_OPEN_KVLK);
    auto* list = w.visit<PListManager>(PARAM_KVLK_OUTPUTCOUNT);
    const int rows = list->maximum < kDestinationRows ? static_cast<int>(list->maximum) : kDestinationRows;
    bool rowChanged[kDestinationRows] = {};
    for (int n = 0; n < rows; ++n) {
        auto* on = w.visit<PBool>(PARAM_KVLK_Enabled_0 + n);
        const bool c0 = on->takeChanged(kOverflowViewSlot);
        const bool rowOn = on->isOn();
        auto* host = w.visit<PString>(PARAM_KVLK_IP_0 + n, rowOn);
        host->setSourceSelectable(false);
        const bool c1 = host->takeChanged(kOverflowViewSlot);
        auto* port = w.visit<PDec>(PARAM_KVLK_Port_0 + n, rowOn);
        port->setSourceSelectable(false);
        const bool c2 = port->takeChanged(kOverflowViewSlot);
        auto* nic = w.visit<PEnum>(PARAM_KVLK_Interface_0 + n, rowOn);
        const bool c3 = nic->takeChanged(kOverflowViewSlot);
        if (c3 || read) copyBounded(b.interfaceName[n], nic->valueText(0), EncoderSettingsBlock::kInterfaceNameChars);
        if (read) {
            b.enabled[n] = on->get();
            copyBounded(b.host[n], host->get(), EncoderSettingsBlock::kHostChars);
            b.port[n] = static_cast<std::int32_t>(port->get());
            b.interfaceChoice[n] = nic->get();
        }
        rowChanged[n] = c0 || c1 || c2 || c3;
    }
    for (int n = 0; n < rows; ++n)
        if (rowChanged[n]) list->markEntryUsed(n);

    // Input sound card.
    w.section("Input sound card");
    w.pass(ID_SUBLEVEL_SOUNDCARDS_INPUT);
    w.visit(ID_OPEN_INPUTSOUNDCARD_DEVICE_TOP);
    w.visit(ID_OPEN_INPUTSOUNDCARD);
    auto* inputDevice = w.visit<PEnum>(NOSAVEPARAM_INPUT1_Device);
    inputDevice->setSourceSelectable(false);
    if (read) {
        // With no card stored the element takes the card start-up chose, so a
        // fresh installation opens a card.
        if (holdsNoSoundcard(*inputDevice) && b.inputDevice >= 0 && offers(inputDevices, b.inputDevice))
            inputDevice->setValue(b.inputDevice);
        b.inputDevice = inputDevice->get();
    }
    w.visit(ID_OPEN_INPUTSOUNDCARD_GAIN);
    auto* gain = w.visit<PFloatDb>(PARAM_INPUT1_Gain);
    gain->layoutHint1 = 60;
    w.pass(ID_NONE);
    w.visit(ID_OPEN_INPUTSOUNDCARDTILT);
    auto* tiltOn = w.visit<PBool>(PARAM_inputtilt_on);
    auto* tilt = w.visit<PTilt>(PARAM_inputtilt_rc, isOn(PARAM_inputtilt_on));
    tilt->setSourceSelectable(false);
    tilt->layoutHint1 = 100;
    if (read) {
        b.inputGain = gain->get();
        b.tiltEnabled = tiltOn->get();
        b.tiltTimeConstant = tilt->get();
    }
    w.visit(ID_OPEN_IO_OUT_WAVE);
    w.visit(ID_OPEN_IO_OUT_MPX);
    w.visit(OUTPUT_FM_WAVE);
    w.visit(OUTPUT_FM_MPX)->layoutHint2 = 100;
    w.visit(ID_OPEN_INPUTSOUNDCARDTILT2);
    auto* tiltWave = w.visit<PWave>(INPUT_WAVE2);
    tiltWave->layoutHint1 = 50;
    tiltWave->layoutHint2 = 300;
    tiltWave->setSavable(false);
    auto* detilted = w.visit(INPUT_WAVE_DETILTED);
    detilted->layoutHint1 = 50;
    detilted->layoutHint2 = 300;
    w.pass(ID_ORBECK_KOEK_ERRORS);
}

void ParamRegistry::syncStatusElements(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Status); }

void ParamRegistry::syncStatusElements() {
    DefinitionWalkContext context = freshContext();
    syncStatusElements(context);
}

void ParamRegistry::refreshElements(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Refresh); }

void ParamRegistry::readSections(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Read); }

void ParamRegistry::readSections() {
    DefinitionWalkContext context = freshContext();
    readSections(context);
}

void ParamRegistry::commitSettings() {
    if (model_ == nullptr) return;
    // One commit at a time: the copy and the application belong together.
    platform::TimedLock lock(settingsMutex_, settingsLockWaitMs);
    readSections();
    model_->applySettings();
}

void ParamRegistry::refreshAll() {
    platform::TimedLock lock(settingsMutex_, settingsLockWaitMs);
    for (int pass = 0; pass < 3; ++pass) {
        DefinitionWalkContext context = freshContext();
        refreshElements(context);
    }
}

void ParamRegistry::refreshAfterApply(int view) {
    if (model_ == nullptr) return;
    syncStatusElements();
    formatStatusTexts();
    // Outside the settings mutex: it may wait for the histories for seconds.
    model_->releaseIdleHookBuffers(view);
    if (owner != nullptr) owner->waveTimeOffset = 0.0f;
    refreshAll();
}

void ParamRegistry::finishWebRequest(bool changedValues) {
    refreshAll();
    if (!changedValues) return;
    webProcessing = true;
    if (!importing) syncStatusElements();
    webProcessing = false;
    commitSettings();
    refreshAll();
}

PListManager* ParamRegistry::destinationList() const {
    return dynamic_cast<PListManager*>(getById(PARAM_KVLK_OUTPUTCOUNT));
}

void ParamRegistry::clearDestinationSlot(long long index) {
    const int n = static_cast<int>(index);
    if (n < 0 || n >= kDestinationRows) return;
    auto* on = dynamic_cast<PBool*>(getById(PARAM_KVLK_Enabled_0 + n));
    auto* host = dynamic_cast<PString*>(getById(PARAM_KVLK_IP_0 + n));
    auto* port = dynamic_cast<PDec*>(getById(PARAM_KVLK_Port_0 + n));
    auto* nic = dynamic_cast<PEnum*>(getById(PARAM_KVLK_Interface_0 + n));
    if (on == nullptr || host == nullptr || port == nullptr || nic == nullptr) return;
    on->setValue(false);
    host->setValue("");
    port->setValue(EncoderSettingsBlock::kDefaultPort);
    // No entry carries -1: the interface is held as "no choice", without a
    // name left from an earlier occupant of the row.
    const bool textChanged = nic->setNotDetectedText("");
    if (!nic->setValue(EncoderSettingsBlock::kNoChoice) && textChanged) nic->markChanged(kAllViewSlots);
    if (model_ == nullptr) return;
    EncoderSettingsBlock& b = model_->settingsBlock();
    b.enabled[n] = false;
    b.port[n] = EncoderSettingsBlock::kDefaultPort;
    b.interfaceChoice[n] = EncoderSettingsBlock::kNoChoice;
    b.host[n][0] = '\0';
    b.interfaceName[n][0] = '\0';
}

void ParamRegistry::copyDestinationSlot(long long fromIndex, long long toIndex) {
    const int from = static_cast<int>(fromIndex);
    const int to = static_cast<int>(toIndex);
    if (from < 0 || from >= kDestinationRows || to < 0 || to >= kDestinationRows || from == to) return;
    for (int base : {static_cast<int>(PARAM_KVLK_Enabled_0), static_cast<int>(PARAM_KVLK_IP_0),
                     static_cast<int>(PARAM_KVLK_Port_0), static_cast<int>(PARAM_KVLK_Interface_0)}) {
        Param* source = getById(base + from);
        Param* target = getById(base + to);
        if (source == nullptr || target == nullptr) return;
        if (auto* s = dynamic_cast<PBool*>(source)) {
            static_cast<PBool*>(target)->setValue(s->get());
        } else if (auto* s = dynamic_cast<PString*>(source)) {
            static_cast<PString*>(target)->setValue(s->get());
        } else if (auto* s = dynamic_cast<PEnum*>(source)) {
            static_cast<PEnum*>(target)->copyChoiceFrom(*s);
        } else if (auto* s = dynamic_cast<PDec*>(source)) {
            static_cast<PDec*>(target)->setValue(s->get());
        }
    }
    if (model_ == nullptr) return;
    EncoderSettingsBlock& b = model_->settingsBlock();
    b.enabled[to] = b.enabled[from];
    copyBounded(b.host[to], b.host[from], EncoderSettingsBlock::kHostChars);
    b.port[to] = b.port[from];
    b.interfaceChoice[to] = b.interfaceChoice[from];
    copyBounded(b.interfaceName[to], b.interfaceName[from], EncoderSettingsBlock::kInterfaceNameChars);
}

void ParamRegistry::setDestinationSlotState(long long index, bool active) {
    const int n = static_cast<int>(index);
    if (n < 0 || n >= kDestinationRows) return;
    for (int base : {static_cast<int>(PARAM_KVLK_Enabled_0), static_cast<int>(PARAM_KVLK_IP_0),
                     static_cast<int>(PARAM_KVLK_Port_0), static_cast<int>(PARAM_KVLK_Interface_0)}) {
        Param* element = getById(base + n);
        if (element == nullptr) continue;
        element->setActiveUnlessLinked(active);
        element->takeChanged(kOverflowViewSlot);
    }
}

void ParamRegistry::formatStatusTexts() {
    if (!isEncoderPage()) return;
    platform::TimedLock lock(settingsMutex_, settingsLockWaitMs);
    KovalinkInstanceConfig* config = model_->instanceConfig();
    const GpsStampStatistics s = config != nullptr ? config->gpsStatistics() : GpsStampStatistics{};
    nmeaData = s.nmeaData;
    gpsLock = s.lockState == 1;
    static_cast<PBool*>(getById(NOSAVEPARAM_has_nmea_timestamps))->setValue(nmeaData);

    // The NMEA second is shown matched when it lies within 5 s after the
    // stamped one (across midnight too).
    const long long d = ((static_cast<long long>(s.latestNmeaSecond) - s.stampedSecond) % kSecondsPerDay +
                         kSecondsPerDay) % kSecondsPerDay;
    const unsigned t = static_cast<unsigned>(d < kPulseMatchSeconds ? s.stampedSecond : s.latestNmeaSecond);
    std::snprintf(nmeaTimeText, sizeof nmeaTimeText,
                  d < kPulseMatchSeconds ? "%u:%02u:%02u" : "%u:%02u:%02u (not matched to pulse)", t / 3600,
                  (t / 60) % 60, t % 60);
    static_cast<PString*>(getById(NOSAVEPARAM_has_nmea_timestamps_timestamp))->setValue(nmeaTimeText);
    static_cast<PBool*>(getById(NOSAVEPARAM_has_gps_lock))->setValue(gpsLock);
    std::snprintf(remainingOffsetText, sizeof remainingOffsetText, "%.3f seconds",
                  static_cast<double>(s.remainingOffset));
    static_cast<PString*>(getById(NOSAVEPARAM_has_gps_encoderOffset))->setValue(remainingOffsetText);
    if (nmeaData)
        std::snprintf(samplesBetweenNmeaText, sizeof samplesBetweenNmeaText, "%.1f samples",
                      static_cast<double>(s.averageSamplesBetweenNmea));
    else
        samplesBetweenNmeaText[0] = '\0';
    static_cast<PString*>(getById(NOSAVEPARAM_gpsStatus_stamperSampleRate))->setValue(samplesBetweenNmeaText);
}
