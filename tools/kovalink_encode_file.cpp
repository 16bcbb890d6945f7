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
//
// Exit status 0 when every packet left for the destination; 1 for an input it
// cannot take (missing, empty, not whole frames), a destination that could
// not be reached, or anything of the recording that did not leave (a block
// not encoded, packets the sender dropped or never sent); 2 for bad options.
// Each failure is one line on stderr; the summary line on stdout counts the
// bytes that left and says what did not. Without --realtime nothing is timed:
// the tool waits for the encoder and the sender however slow they are (a
// sender that makes no progress for kStallNanos is given up on and said).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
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
constexpr std::uint64_t kFrameBytes = sizeof(DemodulatedFrame);
constexpr int kExitFailure = 1;
// A hang guard, not a budget: how long the sender may make no progress at all.
constexpr std::int64_t kStallNanos = 60'000'000'000;

struct Options {
  std::string input;
  int mode = -1;
  int bitRate = 0;
  std::string host;
  std::int32_t port = 0;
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
      if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
      o.port = port;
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

// Waits until done() holds, as long as progress() keeps changing; false when
// it has not changed for kStallNanos.
template <class Done, class Progress>
bool waitWhileProgressing(Done done, Progress progress) {
  auto last = progress();
  std::int64_t since = platform::steadyNanos();
  while (!done()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto now = progress();
    if (now != last) {
      last = now;
      since = platform::steadyNanos();
    } else if (platform::steadyNanos() - since >= kStallNanos) {
      return false;
    }
  }
  return true;
}

// An input that cannot be a recording of whole frames: the reason, or empty.
std::string checkInputSize(const std::string& name, std::uint64_t bytes) {
  if (bytes == 0) return name + " is empty";
  if (bytes < kFrameBytes)
    return name + " is shorter than one frame (" + std::to_string(bytes) + " of " + std::to_string(kFrameBytes) +
           " bytes)";
  if (bytes % kFrameBytes != 0)
    return name + " is not a whole number of " + std::to_string(kFrameBytes) + "-byte frames (" +
           std::to_string(bytes) + " bytes, " + std::to_string(bytes % kFrameBytes) + " left over)";
  return {};
}

// Upper bound of the packets that `blocks` blocks bring: one data packet
// each, and m recovery packets for every group that closes among them.
std::uint64_t packetsOfBlocks(std::uint64_t blocks, int k, int m) {
  if (k <= 0) return blocks;
  return blocks +
         (blocks + static_cast<std::uint64_t>(k) - 1) / static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(m);
}

std::uint64_t countNonFinite(const DemodulatedFrame* frames, std::size_t n) {
  std::uint64_t count = 0;
  const float* v = reinterpret_cast<const float*>(frames);
  for (std::size_t i = 0; i < n * (kFrameBytes / sizeof(float)); ++i) count += std::isfinite(v[i]) ? 0 : 1;
  return count;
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
    return kExitFailure;
  }
  struct stat st {};
  if (::fstat(::fileno(in), &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string bad = checkInputSize(o.input, static_cast<std::uint64_t>(st.st_size));
    if (!bad.empty()) {
      std::fprintf(stderr, "kovalink_encode_file: %s\n", bad.c_str());
      std::fclose(in);
      return kExitFailure;
    }
  }

  // Without --verbose only errors reach stderr: what went wrong is summed up
  // in one line at the end (send errors, replaced samples), not per packet.
  auto config = std::make_shared<KovalinkInstanceConfig>();
  config->logger().addSink(std::make_shared<AsyncLog::StdoutLogSink>(stderr),
                           o.verbose ? AsyncLog::kLevelDebug : AsyncLog::kLevelError);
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
  std::uint64_t nonFinite = 0;
  std::uint64_t leftOverBytes = 0;
  std::uint64_t refusedFrames = 0;
  {
    TRPSender sender(*config);
    sender.setPauseAfterAddMs(0);
    sender.addDestination(o.host, o.port, "", false);
    // The manager carries the add out however long the resolver takes.
    while (!sender.destinationCommandsIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (sender.destinationCount() != 1) {
      std::fprintf(stderr, "kovalink_encode_file: destination %s:%d could not be opened\n", o.host.c_str(),
                   static_cast<int>(o.port));
      std::fclose(in);
      return kExitFailure;
    }

    auto source = std::make_unique<FileAudioSource>(&sender, config.get());
    source->setFromSoundcard(true);
    const std::uint32_t block = AudioSource::blockFrames(source->rate());
    // At most one block at a time, so that the ring can be watched: the
    // blocks these frames complete, plus the one in hand, must find room.
    const std::uint32_t piece = std::min<std::uint32_t>(block, kChunkFrames);
    std::vector<DemodulatedFrame> chunk(piece);
    const std::int64_t start = platform::steadyNanos();
    for (;;) {
      const std::size_t got = std::fread(chunk.data(), 1, piece * kFrameBytes, in);
      if (got == 0) break;
      const std::size_t whole = got / kFrameBytes;
      if (got % kFrameBytes != 0) {
        leftOverBytes = got % kFrameBytes;  // a file that grew or a pipe: the last frame is cut
        if (whole == 0) break;
      }
      nonFinite += countNonFinite(chunk.data(), whole);
      // Never more than the FIFO takes (a full FIFO would be emptied), and never
      // more than the packet ring holds: at full speed the encoder would
      // otherwise outrun the send thread and the ring would drop packets.
      for (;;) {
        const std::uint64_t queued = source->framesQueued() + whole;
        const std::uint64_t packets = packetsOfBlocks(queued / block + 1, o.k, o.m);
        if (queued <= AudioSource::kFifoFrames && sender.queuedPackets() + packets <= Networking::Sender::kRingSlots)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (o.realtime) {
        const std::int64_t due = start + static_cast<std::int64_t>(frames * 1'000'000'000ull / source->rate());
        const std::int64_t wait = due - platform::steadyNanos();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
      }
      // Never refused with the room waited for above; should it be, the frames
      // are lost and the input reset, which the summary says.
      if (!source->pushFrames(chunk.data(), static_cast<std::uint32_t>(whole))) refusedFrames += whole;
      frames += whole;
    }
    if (std::ferror(in)) {
      std::fprintf(stderr, "kovalink_encode_file: read error on %s\n", o.input.c_str());
      status = kExitFailure;
    }
    // Every whole block has been read once fewer than a block's frames wait;
    // destroying the source lets the block in hand finish.
    while (source->framesQueued() >= block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    source.reset();
    // Every packet queued is sent before the sender goes (it would drop what
    // it still holds): waited for by count, however slow the send thread is.
    waitWhileProgressing([&] { return sender.packetsFinished() >= sender.packetsQueued(); },
                         [&] { return sender.packetsFinished(); });
    const std::uint64_t finished = sender.packetsFinished();
    const std::uint64_t unsent = sender.packetsQueued() > finished ? sender.packetsQueued() - finished : 0;
    const Networking::DeliveryTotals sent = sender.deliveries();
    const std::uint64_t blocks = frames / block;
    // A block that made no data packet (its frames refused, or read short) is no clean encode either.
    const std::uint64_t dataPackets = sender.dataPacketsOffered();
    const std::uint64_t unencoded = blocks > dataPackets ? blocks - dataPackets : 0;
    using ull = unsigned long long;
    std::printf("%llu frames, %llu blocks, %llu packets and %llu bytes sent", static_cast<ull>(frames),
                static_cast<ull>(blocks), static_cast<ull>(sent.packets), static_cast<ull>(sent.bytes));
    if (sender.ringFullDrops() || sender.rateLimiterDrops())
      std::printf(", %llu packets dropped", static_cast<ull>(sender.ringFullDrops() + sender.rateLimiterDrops()));
    if (unsent) std::printf(", %llu packets never sent", static_cast<ull>(unsent));
    if (unencoded) std::printf(", %llu blocks not encoded", static_cast<ull>(unencoded));
    if (refusedFrames) std::printf(", %llu frames refused by a full input buffer", static_cast<ull>(refusedFrames));
    if (nonFinite) std::printf(", %llu non-finite samples replaced by 0", static_cast<ull>(nonFinite));
    if (o.k > 0 && blocks % static_cast<std::uint64_t>(o.k) != 0)
      std::printf(", last recovery group incomplete (%llu of %d data packets, no recovery packets)",
                  static_cast<ull>(blocks % static_cast<std::uint64_t>(o.k)), o.k);
    if (frames % block)
      std::printf(", %llu frames after the last whole block not sent", static_cast<ull>(frames % block));
    std::printf("\n");
    if (leftOverBytes) {
      std::fprintf(stderr, "kovalink_encode_file: %s ends inside a frame (%llu bytes left over)\n", o.input.c_str(),
                   static_cast<ull>(leftOverBytes));
      status = kExitFailure;
    } else if (sent.failures > 0 || (blocks > 0 && sent.packets == 0)) {
      std::fprintf(stderr, "kovalink_encode_file: destination %s:%d not reached: %llu of %llu packets failed\n",
                   o.host.c_str(), static_cast<int>(o.port), static_cast<ull>(sent.failures),
                   static_cast<ull>(sent.failures + sent.packets));
      status = kExitFailure;
    } else if (const std::uint64_t dropped = sender.ringFullDrops() + sender.rateLimiterDrops()) {
      // A stream with holes is no clean encode of the recording.
      std::fprintf(stderr, "kovalink_encode_file: %llu packets dropped before they left (%llu by a full ring)\n",
                   static_cast<ull>(dropped), static_cast<ull>(sender.ringFullDrops()));
      status = kExitFailure;
    } else if (unsent) {
      std::fprintf(stderr, "kovalink_encode_file: %llu packets never sent: the sender made no progress for %lld s\n",
                   static_cast<ull>(unsent), static_cast<long long>(kStallNanos / 1'000'000'000));
      status = kExitFailure;
    } else if (unencoded || refusedFrames) {
      std::fprintf(stderr, "kovalink_encode_file: %llu of %llu blocks not encoded (%llu frames refused by a full input buffer)\n",
                   static_cast<ull>(unencoded), static_cast<ull>(blocks), static_cast<ull>(refusedFrames));
      status = kExitFailure;
    }
  }
  std::fclose(in);
  config->logger().waitUntilIdle(2000);
  config->logger().stop();
  return status;
}
