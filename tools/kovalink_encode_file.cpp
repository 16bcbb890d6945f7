// Encodes a recording of demodulated frames and sends the stream to one UDP
// destination: the encoder's offline path, for tests, benchmarks and
// operators who want to check a recording.
//
//   kovalink_encode_file IN.f32 --mode N --bitrate K --dest HOST:PORT
//                        [--key HEX32] [--k K --m M] [--reset-interval S]
//                        [--realtime] [--verbose]
//
// IN.f32 holds interleaved 32-bit floats, six per frame at 192 kHz: left,
// right, quad, pilot phase (cycles), rds, mpx. The frames go through the audio
// source's FIFO and encode thread as the demodulator's would, at full speed
// (never overrunning the FIFO) or, with --realtime, at the pace of the signal.
// The packets carry the sound-card source flag, as every production packet does.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_source.h"
#include "codec/legacy_encoder.h"
#include "foundation/instance_config.h"
#include "foundation/log_sinks.h"
#include "net/trp_sender.h"
#include "platform/clock.h"

namespace {

constexpr std::uint32_t kChunkFrames = 3072;  // one demodulator cycle
constexpr std::int64_t kSettleNanos = 300'000'000;
constexpr std::int64_t kDrainLimitNanos = 10'000'000'000;

struct Options {
  std::string input;
  int mode = -1;
  int bitRate = 0;
  std::string host;
  std::string port;
  std::string key;
  int k = 0;
  int m = 0;
  float resetInterval = 5.0f;
  bool realtime = false;
  bool verbose = false;
};

void usage() {
  std::fprintf(stderr,
               "usage: kovalink_encode_file IN.f32 --mode N --bitrate K --dest HOST:PORT [--key HEX32] "
               "[--k K --m M] [--reset-interval S] [--realtime] [--verbose]\n");
}

bool parseInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno || !end || *end || end == text || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

bool isHexKey(const std::string& key) {
  if (key.size() != 32) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Returns an error text, or empty when the options are usable.
std::string parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--mode") {
      const char* v = value();
      if (!v || !parseInt(v, 0, 3, o.mode)) return "--mode takes an encoder mode from 0 to 3";
    } else if (a == "--bitrate") {
      const char* v = value();
      if (!v || !parseInt(v, 1, 65535, o.bitRate)) return "--bitrate takes kbit/s from 1 to 65535";
    } else if (a == "--dest") {
      const char* v = value();
      if (!v) return "--dest takes HOST:PORT";
      std::string d = v;
      std::size_t colon = d.rfind(':');
      int port = 0;
      if (colon == std::string::npos || colon == 0 || !parseInt(d.c_str() + colon + 1, 1, 65535, port))
        return "--dest takes HOST:PORT with a port from 1 to 65535";
      o.host = d.substr(0, colon);
      if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
      o.port = std::to_string(port);
    } else if (a == "--key") {
      const char* v = value();
      if (!v || !isHexKey(v)) return "--key takes 32 hexadecimal digits";
      o.key = v;
    } else if (a == "--k") {
      const char* v = value();
      if (!v || !parseInt(v, 0, 255, o.k)) return "--k takes 0 to 255 data packets per group";
    } else if (a == "--m") {
      const char* v = value();
      if (!v || !parseInt(v, 0, 255, o.m)) return "--m takes 0 to 255 recovery packets per group";
    } else if (a == "--reset-interval") {
      const char* v = value();
      char* end = nullptr;
      const double s = v ? std::strtod(v, &end) : -1.0;
      if (!v || !end || *end || !(s >= 0.0 && s <= 3600.0)) return "--reset-interval takes 0 to 3600 seconds";
      o.resetInterval = static_cast<float>(s);
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (!a.empty() && a[0] == '-') {
      return "unknown option " + a;
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      return "more than one input file";
    }
  }
  if (o.input.empty()) return "no input file";
  if (o.mode < 0) return "--mode is required";
  if (o.bitRate <= 0) return "--bitrate is required";
  if (o.host.empty()) return "--dest is required";
  if ((o.k == 0) != (o.m == 0)) return "--k and --m go together";
  if (o.k + o.m > 256) return "--k plus --m may not exceed 256";
  if (o.mode == 0 && !codec::legacyBitRateServed(o.bitRate))
    return "encoder mode 0 carries " + std::to_string(codec::kLegacyMinBitRateKbps) + " to " +
           std::to_string(codec::kLegacyMaxBitRateKbps) + " kbit/s";
  return {};
}

// Waits until the value stops changing for a while (or a limit passes).
template <class Read>
void waitUntilSettled(Read read) {
  const std::int64_t limit = platform::steadyNanos() + kDrainLimitNanos;
  auto last = read();
  std::int64_t since = platform::steadyNanos();
  while (platform::steadyNanos() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = read();
    if (now != last) {
      last = now;
      since = platform::steadyNanos();
    } else if (platform::steadyNanos() - since >= kSettleNanos) {
      return;
    }
  }
}

// The frames come from the file, pushed by this program's main thread.
class FileAudioSource final : public AudioSource {
 public:
  using AudioSource::AudioSource;
  void start() override {}
  void stop() override {}
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string error = parse(argc, argv, o);
  if (!error.empty()) {
    std::fprintf(stderr, "kovalink_encode_file: %s\n", error.c_str());
    usage();
    return 2;
  }
  std::FILE* in = std::fopen(o.input.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "kovalink_encode_file: cannot open %s: %s\n", o.input.c_str(), std::strerror(errno));
    return 1;
  }

  auto config = std::make_shared<KovalinkInstanceConfig>();
  config->logger().addSink(std::make_shared<AsyncLog::StdoutLogSink>(stderr),
                           o.verbose ? AsyncLog::kLevelDebug : AsyncLog::kLevelWarning);
  config->logger().enable();
  InstanceSettings& s = config->instanceSettings;
  s.encoderMode.store(o.mode);
  s.bitRate.store(o.bitRate);
  s.correctionSize.store(o.k);
  s.correctionOverhead.store(o.m);
  s.keyframeInterval.store(o.resetInterval);
  if (!o.key.empty()) {
    s.setText(InstanceSettings::kTextActiveStreamKey, o.key);
    s.protectStream.store(true);
  }

  int status = 0;
  std::uint64_t frames = 0;
  {
    TRPSender sender(*config);
    sender.setPauseAfterAddMs(0);
    sender.addDestination(o.host, o.port, "", false);
    const std::int64_t addLimit = platform::steadyNanos() + kDrainLimitNanos;
    while (!sender.destinationCommandsIdle() && platform::steadyNanos() < addLimit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (sender.destinationCount() != 1) {
      std::fprintf(stderr, "kovalink_encode_file: destination %s:%s could not be opened\n", o.host.c_str(),
                   o.port.c_str());
      std::fclose(in);
      return 1;
    }

    auto source = std::make_unique<FileAudioSource>(&sender, config.get());
    source->setFromSoundcard(true);
    const std::uint32_t block = AudioSource::blockFrames(source->rate());
    std::vector<DemodulatedFrame> chunk(kChunkFrames);
    const std::int64_t start = platform::steadyNanos();
    for (;;) {
      const std::size_t got = std::fread(chunk.data(), sizeof(DemodulatedFrame), kChunkFrames, in);
      if (got == 0) break;
      // Never more than the FIFO takes: a full FIFO would be emptied.
      while (source->framesQueued() + got > AudioSource::kFifoFrames)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (o.realtime) {
        const std::int64_t due = start + static_cast<std::int64_t>(frames * 1'000'000'000ull / source->rate());
        const std::int64_t wait = due - platform::steadyNanos();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
      }
      source->pushFrames(chunk.data(), static_cast<std::uint32_t>(got));
      frames += got;
    }
    if (std::ferror(in)) {
      std::fprintf(stderr, "kovalink_encode_file: read error on %s\n", o.input.c_str());
      status = 1;
    }
    // Every whole block has been read once fewer than a block's frames wait;
    // destroying the source lets the block in hand finish.
    while (source->framesQueued() >= block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    source.reset();
    waitUntilSettled([&] { return sender.statistics().bytesSent; });
    const Networking::SenderStatistics st = sender.statistics();
    std::printf("%llu frames, %llu blocks, %llu bytes sent", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(frames / block), static_cast<unsigned long long>(st.bytesSent));
    if (sender.ringFullDrops() || sender.rateLimiterDrops())
      std::printf(", %llu packets dropped", static_cast<unsigned long long>(sender.ringFullDrops() + sender.rateLimiterDrops()));
    std::printf("\n");
  }
  std::fclose(in);
  config->logger().waitUntilIdle(2000);
  config->logger().stop();
  return status;
}
