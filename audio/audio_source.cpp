#include "audio/audio_source.h"

#include <algorithm>

#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "net/trp_sender.h"
#include "platform/thread.h"

namespace {

std::uint32_t positiveRate(std::int32_t rate) { return rate > 0 ? static_cast<std::uint32_t>(rate) : 0; }

}  // namespace

std::uint64_t AudioSource::Fifo::discardTo(std::uint64_t mark) {
  const std::uint64_t r = readCount_.load();
  if (mark <= r) return 0;
  readCount_.store(mark);
  return mark - r;
}

AudioSource::AudioSource(TRPSender* sender, KovalinkInstanceConfig* config, EncoderFactory& factory)
    : AudioSource(sender->packetWriter(), config, factory) {}

AudioSource::AudioSource(codec::PacketWriter& writer, KovalinkInstanceConfig* config, EncoderFactory& factory,
                         bool startEncodeThread)
    : config_(config),
      codecSampleRate_(positiveRate(config->instanceTuning.channelRate)),
      rate_(positiveRate(config->instanceTuning.inputSampleRate.load())),
      fifo_(kFifoName, config),
      pipeline_(config, writer, factory) {
  InstanceSettings& s = config_->instanceSettings;
  if (s.encoderMode.load() < 2) {
    reportBoardAndLog(*config_, BoardLevel::kNotice, 0, AsyncLog::kLevelInfo, kLegacyFormatText);
  }
  if (!startEncodeThread) {
    encodeDone_.store(true);
    return;
  }
  encodeThread_ = platform::startThread("Kovalink encode", s.encodePriority.load(), config_->affinityMask,
                                        [this] { encodeLoop(); });
}

AudioSource::~AudioSource() {
  encodeRunning_.exchange(false);
  // Sticky: also reaches a loop that is between its test of the flag and its wait.
  blockSemaphore_.interrupt();
  if (encodeThread_.joinable()) encodeThread_.join();
  pipeline_.gpsSynchronizer().stop();
}

std::uint32_t AudioSource::blockFrames(std::uint32_t rate) {
  return static_cast<std::uint32_t>(std::uint64_t{rate} * stream::kBlockFrames / stream::kInputRateHz);
}

bool AudioSource::pushFrames(const DemodulatedFrame* frames, std::uint32_t n) {
  if (rate_ != fifoRate_) {
    fifoRate_ = rate_;
    resetInput();
  }
  const std::uint32_t put = fifo_.push(frames, n);
  // Every frame written is counted, also those of an overflowing push: the
  // reset counts them off again when it discards them.
  if (put > 0) blockSemaphore_.release(static_cast<int>(put));
  if (put == n) return true;

  const bool firstOfEpisode = discardMark_.load() == kNoResetRequest;
  resetInput();
  if (firstOfEpisode && overflowGate_.open(platform::steadyNanos())) {
    const char* text = "Input buffer full, resetting buffers in audiosource";
    reportReplacingAndLog(*config_, BoardLevel::kFailure, kFifoResetMessageKey, AsyncLog::kLevelError, text);
  }
  return false;
}

void AudioSource::resetInput() { discardMark_.store(fifo_.writeCount()); }

std::uint32_t AudioSource::readFrames(DemodulatedFrame* destination, std::uint32_t requested, std::uint32_t slide) {
  return fifo_.read(destination, requested, slide);
}

bool AudioSource::takeResetRequest() {
  const std::uint64_t mark = discardMark_.exchange(kNoResetRequest);
  if (mark == kNoResetRequest) return false;
  const std::uint64_t skipped = fifo_.discardTo(mark);
  if (skipped > 0) blockSemaphore_.release(-static_cast<int>(skipped));
  pipeline_.restartAfterInputReset();
  return true;
}

void AudioSource::encodeLoop() {
  const std::uint32_t n = blockFrames(rate_);
  // A rate whose block the buffers cannot hold encodes nothing; the loop
  // then only waits for the stop.
  const bool usable = n >= 1 && n <= EncodePipeline::kMaxBlockFrames && rate_ >= codecSampleRate_;
  if (!usable) {
    config_->logger().log(AsyncLog::kLevelCritical, "Input sample rate {} cannot be encoded", rate_);
  }
  const int units = usable ? static_cast<int>(n) : std::numeric_limits<int>::max();
  while (encodeRunning_.load()) {
    takeResetRequest();
    blockSemaphore_.wait(units);
    if (!encodeRunning_.load()) break;
    if (takeResetRequest()) {
      // The units just claimed may belong to discarded frames: give them back
      // and wait for a block of frames written after the reset.
      blockSemaphore_.release(units);
      continue;
    }
    pipeline_.encodeBlock(reader_, n, rate_);
  }
  encodeDone_.store(true);
}
