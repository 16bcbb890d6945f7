// The abstract input source and the hand-over between the audio input and the
// encoder: a derived source pushes demodulated frames into the audio FIFO
// "AudioSource.inputBuffer" (one second at 192 kHz); the encode thread, which
// runs from construction to destruction, waits on the block semaphore for one
// block of rate x 2,040 / 192,000 frames, reads it and hands it to the
// per-block encode pipeline, which queues the packets.
//
// The block semaphore counts frames pushed and not yet claimed. Emptying the
// FIFO (after an overflow) is only requested by the producer; the encode
// thread carries it out between two blocks, discarding exactly the frames
// written up to the request and counting them off the semaphore, so a claim
// of n units always finds n frames.
#pragma once
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

#include "audio/sample_ring.h"
#include "control/demodulated_frame.h"
#include "control/encode_pipeline.h"
#include "control/kovalink_controller.h"
#include "foundation/board_keys.h"
#include "foundation/counting_semaphore.h"
#include "foundation/stream_constants.h"
#include "foundation/report_gate.h"

class KovalinkInstanceConfig;
class TRPSender;

// The encode pipeline's view of a frame FIFO.
class FrameRingReader final : public FrameSource {
 public:
  explicit FrameRingReader(FrameRing& ring) : ring_(ring) {}
  std::uint32_t readFrames(DemodulatedFrame* destination, std::uint32_t requested, std::uint32_t slide) override {
    return ring_.read(destination, requested, slide);
  }
  std::uint64_t framesQueued() const override { return ring_.fillLevel(); }

 private:
  FrameRing& ring_;
};

class AudioSource : public EncoderSource {
 public:
  static constexpr std::uint32_t kFifoFrames = kStreamRingCapacity;
  static constexpr const char* kFifoName = "AudioSource.inputBuffer";
  static constexpr int kFifoResetMessageKey = board_key::kFifoReset;
  static constexpr const char* kLegacyFormatText =
      "You're using a legacy Kovalink stream format. Update all encoders and decoders and then switch to the new "
      "format for improved audio quality and codec behavior.";

  // Packets go out through the sender's packet writer; the sender outlives
  // the source. Without the encode thread (startEncodeThread false) nothing
  // consumes the FIFO but the caller's readFrames: for tests of the FIFO.
  AudioSource(TRPSender* sender, KovalinkInstanceConfig* config, EncoderFactory& factory = EncoderFactory::standard());
  AudioSource(codec::PacketWriter& writer, KovalinkInstanceConfig* config,
              EncoderFactory& factory = EncoderFactory::standard(), bool startEncodeThread = true);
  // Stops the encode thread (at once, also while it waits for frames) and
  // joins it; then the GPS reader and the encoders go.
  ~AudioSource() override;

  // Frames per block at an input rate: rate x 2,040 / 192,000 (integer).
  static std::uint32_t blockFrames(std::uint32_t rate);

  // Producer (the demodulator thread): appends n frames and counts them on the
  // block semaphore. False when the FIFO overflowed: the frames of this push
  // are lost and the FIFO is emptied before the next block.
  bool pushFrames(const DemodulatedFrame* frames, std::uint32_t n);
  // Producer: empty the FIFO of everything written so far (carried out by the
  // encode thread) and send a reset state next.
  void resetInput();

  // Encode thread: copies up to requested frames from the FIFO, consumes at
  // most slide of them, returns how many were copied (see SampleRing::read).
  std::uint32_t readFrames(DemodulatedFrame* destination, std::uint32_t requested, std::uint32_t slide);

  // The demodulator thread publishes these after every cycle.
  void setPilotMeter(float meter) { pipeline_.pilotMeter.exchange(meter); }
  void setPilotFlag(bool detected) { pipeline_.pilotFlag.exchange(detected); }
  // The sound-card source sets it as its last construction step (flag 0x02).
  void setFromSoundcard(bool fromSoundcard) { pipeline_.fromSoundcard.exchange(fromSoundcard); }
  // Audio callback thread: one measurement of the input rate, frames per second.
  void addRateMeasurement(double framesPerSecond) { pipeline_.rateAverages().addMeasurement(framesPerSecond); }

  std::uint32_t rate() const { return rate_; }
  std::uint64_t framesQueued() const { return fifo_.fillLevel(); }
  int semaphoreCount() const { return blockSemaphore_.count(); }
  EncodePipeline& pipeline() { return pipeline_; }
  // The FIFO as the encode pipeline reads it (a test without the encode
  // thread drives the pipeline with it).
  FrameSource& frameReader() { return reader_; }
  KovalinkInstanceConfig* config() const { return config_; }

 private:
  // The FIFO with the consumer-side discard.
  class Fifo : public FrameRing {
   public:
    using FrameRing::FrameRing;
    std::uint64_t writeCount() const { return writeCount_.load(); }
    // Consumer: moves the read counter up to mark; returns the frames skipped.
    std::uint64_t discardTo(std::uint64_t mark);
  };
  static constexpr std::uint64_t kNoResetRequest = std::numeric_limits<std::uint64_t>::max();

  void encodeLoop();
  // Encode thread: carries out a pending FIFO reset; true when there was one.
  bool takeResetRequest();

  KovalinkInstanceConfig* config_;
  const std::uint32_t codecSampleRate_;
  const std::uint32_t rate_;
  Fifo fifo_;
  std::uint32_t fifoRate_ = 0;  // producer only
  std::atomic<std::uint64_t> discardMark_{kNoResetRequest};
  ReportGate overflowGate_;  // producer only
  CountingSemaphore blockSemaphore_;
  EncodePipeline pipeline_;
  // A member of its own, so the encode thread never calls through the source
  // while derived parts are being destroyed.
  FrameRingReader reader_{fifo_};
  std::atomic<bool> encodeRunning_{true};
  std::atomic<bool> encodeDone_{false};
  std::thread encodeThread_;
};
