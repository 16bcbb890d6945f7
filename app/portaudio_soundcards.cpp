// The audio input as the application core sees it, on the process-wide
// PortAudio wrapper.
#include <atomic>

#include "app/soundcard_services.h"
#include "audio/portaudio_wrapper.h"
#include "audio/soundcard_list.h"
#include "foundation/instance_config.h"

namespace {

// Stands in for the sound-card audio source until the audio input provides
// it: keeps the device it is pointed at and whether it was started.
class DeviceOnlySource final : public EncoderSource {
 public:
  explicit DeviceOnlySource(int deviceIndex) : deviceIndex_(deviceIndex) {}
  void start() override { started_.store(true); }
  void stop() override { started_.store(false); }
  bool setExitOnFailure(bool) override { return true; }
  void changeDevice(int deviceIndex) { deviceIndex_.store(deviceIndex); }

 private:
  std::atomic<int> deviceIndex_;
  std::atomic<bool> started_{false};
};

class PortaudioSoundcards final : public SoundcardServices {
 public:
  void startWorker(KovalinkInstanceConfig* config) override {
    config_.store(config);
    PortaudioWrapper& wrapper = PortaudioWrapper::instance();
    wrapper.setConfig(config);
    wrapper.start();
  }

  void detachWorker(KovalinkInstanceConfig* config) override {
    KovalinkInstanceConfig* expected = config;
    config_.compare_exchange_strong(expected, nullptr);
    PortaudioWrapper& wrapper = PortaudioWrapper::instance();
    if (wrapper.config() == config) wrapper.setConfig(nullptr);
  }

  std::vector<SoundcardEntry> listSoundcards(int direction) override {
    std::vector<SoundcardEntry> entries;
    for (const SoundcardDevice& device : ::listSoundcards(PortaudioWrapper::instance(), config_.load(), direction)) {
      entries.push_back({device.index, device.label, device.key});
    }
    return entries;
  }

  int findInputSoundcard() override { return ::findInputSoundcard(PortaudioWrapper::instance(), config_.load()); }

  std::unique_ptr<EncoderSource> createSource(TRPSender&, int deviceIndex, KovalinkInstanceConfig*) override {
    return std::make_unique<DeviceOnlySource>(deviceIndex);
  }

  bool isSoundcardSource(EncoderSource& source) override { return dynamic_cast<DeviceOnlySource*>(&source) != nullptr; }

  void changeDevice(EncoderSource& source, int deviceIndex) override {
    if (auto* soundcard = dynamic_cast<DeviceOnlySource*>(&source)) soundcard->changeDevice(deviceIndex);
  }

 private:
  std::atomic<KovalinkInstanceConfig*> config_{nullptr};
};

}  // namespace

SoundcardServices& portaudioSoundcards() {
  static PortaudioSoundcards services;
  return services;
}
