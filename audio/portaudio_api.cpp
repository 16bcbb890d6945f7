#include "audio/portaudio_api.h"

#include <pa_linux_alsa.h>

#include "audio/library_messages.h"

namespace {

class RealPortaudio final : public PortaudioApi {
 public:
  PaError initialize() override {
    // The libraries talk while PortAudio looks for cards; PortAudio puts a
    // JACK error callback of its own in place once it reaches a server.
    librarymessages::install();
    const PaError error = Pa_Initialize();
    librarymessages::install();
    return error;
  }
  PaError terminate() override { return Pa_Terminate(); }
  PaDeviceIndex deviceCount() override { return Pa_GetDeviceCount(); }
  const PaDeviceInfo* deviceInfo(PaDeviceIndex device) override { return Pa_GetDeviceInfo(device); }
  const PaHostApiInfo* hostApiInfo(PaHostApiIndex hostApi) override { return Pa_GetHostApiInfo(hostApi); }
  PaDeviceIndex defaultInputDevice() override { return Pa_GetDefaultInputDevice(); }
  PaDeviceIndex defaultOutputDevice() override { return Pa_GetDefaultOutputDevice(); }
  PaError isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                            double sampleRate) override {
    return Pa_IsFormatSupported(input, output, sampleRate);
  }
  PaError openStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                     void* userData) override {
    return Pa_OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
  }
  PaError setStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* callback) override {
    return Pa_SetStreamFinishedCallback(stream, callback);
  }
  PaError startStream(PaStream* stream) override { return Pa_StartStream(stream); }
  PaError stopStream(PaStream* stream) override { return Pa_StopStream(stream); }
  PaError closeStream(PaStream* stream) override { return Pa_CloseStream(stream); }
  PaError isStreamActive(PaStream* stream) override { return Pa_IsStreamActive(stream); }
  void enableRealtimeScheduling(PaStream* stream) override { PaAlsa_EnableRealtimeScheduling(stream, 1); }
};

}  // namespace

PortaudioApi& PortaudioApi::real() {
  static RealPortaudio api;
  return api;
}

const char* portaudioErrorText(PaError error) { return Pa_GetErrorText(error); }
