// The audio input as the application core sees it, on the process-wide
// PortAudio wrapper.
#include <atomic>
#include <memory>

#include "app/soundcard_services.h"
#include "audio/library_messages.h"
#include "audio/portaudio_wrapper.h"
#include "audio/soundcard_audio_source.h"
#include "audio/soundcard_list.h"
#include "foundation/instance_config.h"

namespace {

class PortaudioSoundcards final : public SoundcardServices {
 public:
  void startWorker(KovalinkInstanceConfig* config) override {
    config_.store(config);
    librarymessages::setTarget(config);
    PortaudioWrapper& wrapper = PortaudioWrapper::instance();
    wrapper.setConfig(config);
    wrapper.start();
  }

  void detachWorker(KovalinkInstanceConfig* config) override {
    KovalinkInstanceConfig* expected = config;
    config_.compare_exchange_strong(expected, nullptr);
    librarymessages::clearTarget(config);
    PortaudioWrapper& wrapper = PortaudioWrapper::instance();
    if (wrapper.config() == config) wrapper.setConfig(nullptr);
  }

  void boundStartUp() override { PortaudioWrapper::instance().boundStartUp(); }
  void startUpDone() override { PortaudioWrapper::instance().startUpDone(); }
  void boundWaits() override { PortaudioWrapper::instance().boundWaits(); }

  std::string leftRunning(double seconds) override { return PortaudioWrapper::instance().callLeftRunning(seconds); }
  std::string libraryFailure() override { return PortaudioWrapper::instance().libraryFailure(); }
  std::int64_t libraryHangDueNanos() override { return PortaudioWrapper::instance().hangDueNanos(); }
  bool streamed() override { return PortaudioWrapper::instance().streamed(); }
  std::uint64_t requestsGivenUp() override { return PortaudioWrapper::instance().requestsGivenUp(); }
  bool libraryAnswers() override { return PortaudioWrapper::instance().answering(); }

  std::vector<SoundcardEntry> listSoundcards(int direction) override {
    std::vector<SoundcardEntry> entries;
    for (const SoundcardDevice& device : ::listSoundcards(PortaudioWrapper::instance(), config_.load(), direction)) {
      entries.push_back({device.index, device.label, device.key});
    }
    return entries;
  }

  int findInputSoundcard() override { return ::findInputSoundcard(PortaudioWrapper::instance(), config_.load()); }

  std::unique_ptr<EncoderSource> createSource(TRPSender& sender, int deviceIndex, const std::string& deviceKey,
                                              KovalinkInstanceConfig* config) override {
    auto source = std::make_unique<SoundcardAudioSource>(&sender, deviceIndex, config);
    if (!deviceKey.empty()) source->setDeviceKey(deviceKey);
    return source;
  }

  bool isSoundcardSource(EncoderSource& source) override {
    return dynamic_cast<SoundcardAudioSource*>(&source) != nullptr;
  }

  // The stream closes the old card and opens the new one on its management thread.
  void changeDevice(EncoderSource& source, int deviceIndex, const std::string& deviceKey) override {
    if (auto* soundcard = dynamic_cast<SoundcardAudioSource*>(&source)) soundcard->changeDevice(deviceIndex, deviceKey);
  }

 private:
  std::atomic<KovalinkInstanceConfig*> config_{nullptr};
};

}  // namespace

SoundcardServices& portaudioSoundcards() {
  static PortaudioSoundcards services;
  return services;
}
