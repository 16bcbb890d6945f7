// The PortAudio calls the encoder makes, behind one narrow seam: production
// code goes to the real library, tests substitute a scripted sound system to
// drive open and start failures, silent streams and finished streams.
// Only the PortAudio worker calls these (the error text excepted, which reads
// constant texts and may be taken on any thread).
#pragma once
#include <portaudio.h>

class PortaudioApi {
 public:
  virtual ~PortaudioApi() = default;

  virtual PaError initialize() = 0;
  virtual PaError terminate() = 0;
  virtual PaDeviceIndex deviceCount() = 0;
  virtual const PaDeviceInfo* deviceInfo(PaDeviceIndex device) = 0;
  virtual const PaHostApiInfo* hostApiInfo(PaHostApiIndex hostApi) = 0;
  virtual PaDeviceIndex defaultInputDevice() = 0;
  virtual PaDeviceIndex defaultOutputDevice() = 0;
  virtual PaError isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                    double sampleRate) = 0;
  virtual PaError openStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                             double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                             PaStreamCallback* callback, void* userData) = 0;
  virtual PaError setStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* callback) = 0;
  virtual PaError startStream(PaStream* stream) = 0;
  virtual PaError stopStream(PaStream* stream) = 0;
  virtual PaError closeStream(PaStream* stream) = 0;
  // 1 while the stream runs, 0 once it does not, or an error code.
  virtual PaError isStreamActive(PaStream* stream) = 0;
  // ALSA streams only: ask for real-time scheduling of the callback thread.
  virtual void enableRealtimeScheduling(PaStream* stream) = 0;

  // The library itself.
  static PortaudioApi& real();
};

// The text of a PortAudio error code ("Unknown error" for codes it does not know).
const char* portaudioErrorText(PaError error);
