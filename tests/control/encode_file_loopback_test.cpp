// End to end on loopback: kovalink_encode_file sends ten seconds of a stereo
// test signal in each encoder mode; this test receives the packets, removes
// the stream protection where a key was given, decodes every data packet with
// the codec's test decoder and checks the recovery packets against the
// erasure code of the data packets received. The tool's bad inputs and an
// unreachable destination (in a network namespace of its own, where nothing
// is reachable) end with status 1 and one line; a lossy link drops data
// packets, which the recovery packets rebuild.
//
// Run by encode_file_loopback.sh, which names the tool in KOVALINK_ENCODE_FILE;
// without it the test is skipped.
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/cauchy256.h"
#include "control/demodulated_frame.h"
#include "tests/codec/erasure_solver.h"
#include "tests/codec/test_decoder.h"
#include "tests/control/control_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/net/net_test_support.h"

extern char** environ;

namespace {

using Packet = std::vector<unsigned char>;

constexpr std::uint32_t kRate = 192000;
constexpr std::uint32_t kBlock = 2040;
constexpr std::uint32_t kSeconds = 10;
constexpr std::uint32_t kFrames = kRate * kSeconds;
constexpr std::uint32_t kBlocks = kFrames / kBlock;  // 941; the last 360 frames stay in the FIFO
constexpr std::uint32_t kDecimation = 5;
constexpr std::size_t kRecoveryHeaderBytes = 11;
const char* const kKey = "000102030405060708090a0b0c0d0e0f";

double leftAt(double t) { return 0.4 * std::sin(2 * M_PI * 1000 * t) + 0.1 * std::sin(2 * M_PI * 5300 * t); }
double rightAt(double t) { return 0.3 * std::sin(2 * M_PI * 1500 * t + 0.3) + 0.05 * std::sin(2 * M_PI * 210 * t); }

class EncodeFileLoopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { inputPath_ = writeRecording(kSeconds * kRate); }
  static void TearDownTestSuite() {
    if (!inputPath_.empty()) std::remove(inputPath_.c_str());
  }

  // A recording of the test signal, `frames` frames long; NaN (or infinity,
  // every third stretch) in every field of the frames the stretches cover.
  static std::string writeRecording(std::uint32_t frames,
                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& stretches = {}) {
    char name[] = "/tmp/kovalink-encode-file-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::FILE* f = std::fopen(name, "wb");
    EXPECT_NE(f, nullptr);
    std::vector<DemodulatedFrame> chunk(kRate);
    for (std::uint32_t at = 0; at < frames; at += kRate) {
      const std::uint32_t n = std::min(kRate, frames - at);
      for (std::uint32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(at + i) / kRate;
        DemodulatedFrame& fr = chunk[i];
        fr.left = static_cast<float>(leftAt(t));
        fr.right = static_cast<float>(rightAt(t));
        fr.quad = static_cast<float>(0.01 * std::sin(2 * M_PI * 400 * t));
        fr.pilot = static_cast<float>(std::fmod(19000.0 * t, 1.0));
        fr.rds = static_cast<float>(0.03 * std::sin(2 * M_PI * 1187.5 * t));
        fr.mpx = static_cast<float>(0.45 * (fr.left + fr.right));
        for (std::size_t k = 0; k < stretches.size(); ++k) {
          const auto [first, count] = stretches[k];
          if (at + i < first || at + i >= first + count) continue;
          const float bad = k % 3 == 2 ? INFINITY : NAN;
          fr.left = fr.right = fr.quad = fr.pilot = fr.rds = fr.mpx = bad;
        }
      }
      EXPECT_EQ(std::fwrite(chunk.data(), sizeof(DemodulatedFrame), n, f), n);
    }
    std::fclose(f);
    return name;
  }

  void SetUp() override {
    const char* tool = std::getenv("KOVALINK_ENCODE_FILE");
    if (!tool || access(tool, X_OK) != 0) GTEST_SKIP() << "KOVALINK_ENCODE_FILE does not name the tool";
    tool_ = tool;
  }

  // What the tool printed.
  struct Output {
    std::string out;
    std::string err;
  };

  // Runs the tool against a loopback receiver; returns its exit status and
  // the datagrams received. `input` replaces the ten-second recording;
  // `isolated` runs the tool in a network namespace of its own. A run whose
  // receiving socket the kernel reports as having dropped datagrams says
  // nothing of the tool (which is deterministic), so it is run again, at most
  // twice; the counts checked afterwards show a loss that stays.
  int run(const std::vector<std::string>& options, std::vector<Packet>& received, Output* output = nullptr,
          const std::string& input = {}, bool isolated = false) {
    int status = -1;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      received.clear();
      unsigned long dropped = 0;
      status = runOnce(options, received, output, input, isolated, dropped);
      if (dropped == 0) break;
      std::printf("the receiving socket dropped %lu datagrams in run %d\n", dropped, attempt);
    }
    return status;
  }

  int runOnce(const std::vector<std::string>& options, std::vector<Packet>& received, Output* output,
              const std::string& input, bool isolated, unsigned long& dropped) {
    nettest::LoopbackReceiver receiver;
    // Room for a whole burst of recovery packets: the receiver must not be what loses them.
    const int room = 64 << 20;
    if (setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
      setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    std::vector<std::string> args = {tool_, input.empty() ? inputPath_ : input, "--dest",
                                     "127.0.0.1:" + receiver.portText()};
    if (isolated) args.insert(args.begin(), {"/usr/bin/unshare", "-n"});
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char outName[] = "/tmp/kovalink-encode-file-out-XXXXXX";
    char errName[] = "/tmp/kovalink-encode-file-err-XXXXXX";
    close(mkstemp(outName));
    close(mkstemp(errName));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outName, O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errName, O_WRONLY | O_TRUNC, 0600);

    std::atomic<bool> done{false};
    std::thread collector([&] {
      for (;;) {
        Packet p = receiver.receive(200);
        if (!p.empty()) {
          received.push_back(std::move(p));
        } else if (done.load()) {
          return;
        }
      }
    });
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    done.store(true);
    collector.join();
    dropped = socketDrops(receiver.port());
    Output o{readText(outName), readText(errName)};
    std::remove(outName);
    std::remove(errName);
    if (output) *output = o;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The kernel's count of datagrams dropped at the loopback UDP socket bound
  // to `port` (the last column of /proc/net/udp).
  static unsigned long socketDrops(int port) {
    char local[32];
    std::snprintf(local, sizeof(local), "0100007F:%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address;
      fields >> slot >> address;
      if (address != local) continue;
      std::string field, last;
      while (fields >> field) last = field;
      return std::strtoul(last.c_str(), nullptr, 10);
    }
    return 0;
  }

  static std::string readText(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::string inputPath_;
  std::string tool_;
};

std::string EncodeFileLoopback::inputPath_;

// Undoes the stream protection: decrypts the whole 16-byte blocks from offset
// 1, checks the CRC-8 byte and removes it.
bool unprotect(const Packet& wire, Packet& plain) {
  if (wire.size() < 2) return false;
  Packet q = wire;
  const std::size_t n = wire.size() - 1;  // the unprotected length
  const std::size_t encrypted = n & ~std::size_t{15};
  if (encrypted) {
    std::uint8_t key[16];
    for (int i = 0; i < 16; ++i)
      key[i] = static_cast<std::uint8_t>(std::stoi(std::string(kKey + 2 * i, 2), nullptr, 16));
    CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption aes(key, sizeof(key));
    aes.ProcessData(q.data() + 1, q.data() + 1, encrypted);
  }
  std::uint8_t crc = 0;
  for (std::size_t i = 2; i < q.size(); ++i) {
    crc ^= q[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  if (crc != q[1]) return false;
  plain.assign(1, q[0]);
  plain.insert(plain.end(), q.begin() + 2, q.end());
  return true;
}

// What the stream analysis found.
struct Findings {
  int dataPackets = 0;
  int decoded = 0;
  int positionSteps = 0;
  int recoveryPackets = 0;
  int recoveryVerified = 0;
  double snrDb = 0;
};

Findings analyse(const std::vector<Packet>& wire, bool protectedStream, int mode) {
  Findings f;
  std::vector<Packet> data;
  std::vector<Packet> recovery;
  for (const Packet& w : wire) {
    Packet p;
    if (protectedStream) {
      if (!unprotect(w, p)) {
        ADD_FAILURE() << "a packet of " << w.size() << " bytes does not decrypt";
        continue;
      }
    } else {
      p = w;
    }
    EXPECT_EQ(p[0], mode);
    ((p[1] & 0x80) ? recovery : data).push_back(std::move(p));
  }
  f.dataPackets = static_cast<int>(data.size());
  f.recoveryPackets = static_cast<int>(recovery.size());

  // Every data packet decodes; positions advance by the sample counts.
  auto decoder = std::make_unique<codec::testing::TestDecoder>();
  codec::testing::DecodedPacket decoded;
  std::map<std::uint32_t, const Packet*> byPosition;
  std::uint32_t previousPosition = 0, previousCount = 0;
  double signal = 0, error = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const Packet& p = data[i];
    EXPECT_NE(p[1] & 0x02, 0) << "source flag";
    if (!decoder->decode(p.data(), p.size(), decoded)) {
      ADD_FAILURE() << "data packet " << i << " does not decode";
      continue;
    }
    ++f.decoded;
    byPosition[decoded.position] = &p;
    if (f.decoded > 1 && decoded.position == previousPosition + previousCount) ++f.positionSteps;
    previousPosition = decoded.position;
    previousCount = decoded.sampleCount;
    if (i < 50) continue;  // the rate control settles first
    for (std::uint32_t j = 0; j < decoded.n; ++j) {
      const double t = static_cast<double>(i * kBlock + j * kDecimation) / kRate;
      const double l = leftAt(t), r = rightAt(t);
      signal += l * l + r * r;
      error += (l - decoded.signals[0][j]) * (l - decoded.signals[0][j]) +
               (r - decoded.signals[1][j]) * (r - decoded.signals[1][j]);
    }
  }
  f.snrDb = 10 * std::log10(signal / std::max(error, 1e-30));

  // Recovery packets: recompute each from the group's data packets.
  codec::ErasureWorkspace workspace;
  for (const Packet& r : recovery) {
    std::size_t bit = 9;
    const auto groupPosition = static_cast<std::uint32_t>(controltest::readBits(r, bit, 32));
    const auto sampleCount = static_cast<std::uint32_t>(controltest::readBits(r, bit, 16));
    const int index = static_cast<int>(controltest::readBits(r, bit, 8));
    const int k = static_cast<int>(controltest::readBits(r, bit, 8));
    const int m = static_cast<int>(controltest::readBits(r, bit, 8));
    const std::size_t c = r.size() - kRecoveryHeaderBytes;
    std::vector<Packet> padded;
    bool complete = true;
    for (int i = 0; i < k && complete; ++i) {
      auto it = byPosition.find(groupPosition + static_cast<std::uint32_t>(i) * sampleCount);
      if (it == byPosition.end()) {
        complete = false;
        break;
      }
      Packet s = *it->second;
      const std::size_t pad = c - s.size();
      if (pad > 0) {
        s.resize(c, 0);
        if (pad < 256) {
          s[1] |= 0x04;
          s[c - 1] = static_cast<std::uint8_t>(pad);
        } else {
          s[1] |= 0x08;
          s[c - 2] = static_cast<std::uint8_t>(pad >> 8);
          s[c - 1] = static_cast<std::uint8_t>(pad);
        }
      }
      padded.push_back(std::move(s));
    }
    if (!complete) continue;  // the group's data packets were not all received
    std::vector<const std::uint8_t*> blocks;
    for (const Packet& s : padded) blocks.push_back(s.data());
    std::vector<std::uint8_t> out(c * static_cast<std::size_t>(m));
    EXPECT_EQ(codec::erasureEncode(workspace, k, m, blocks.data(), out.data(), static_cast<int>(c)), 0);
    if (std::equal(out.begin() + static_cast<std::ptrdiff_t>(c * index),
                   out.begin() + static_cast<std::ptrdiff_t>(c * (index + 1)), r.begin() + kRecoveryHeaderBytes))
      ++f.recoveryVerified;
  }
  return f;
}

struct ModeRun {
  int mode;
  int bitRate;
  int k;
  int m;
  bool key;
};

TEST_F(EncodeFileLoopback, EveryModeDecodesAndRecovers) {
  const ModeRun runs[] = {{0, 320, 4, 2, true}, {1, 320, 8, 2, false}, {2, 256, 5, 1, true}, {3, 320, 10, 3, true}};
  for (const ModeRun& r : runs) {
    SCOPED_TRACE(r.mode);
    std::vector<std::string> options = {"--mode", std::to_string(r.mode), "--bitrate", std::to_string(r.bitRate),
                                        "--k",    std::to_string(r.k),    "--m",       std::to_string(r.m)};
    if (r.key) {
      options.push_back("--key");
      options.push_back(kKey);
    }
    std::vector<Packet> wire;
    Output out;
    ASSERT_EQ(run(options, wire, &out), 0) << out.out << out.err;
    const Findings f = analyse(wire, r.key, r.mode);
    EXPECT_EQ(f.dataPackets, static_cast<int>(kBlocks)) << out.out << out.err;
    EXPECT_EQ(f.decoded, f.dataPackets);
    EXPECT_EQ(f.positionSteps, f.dataPackets - 1);
    EXPECT_EQ(f.recoveryPackets, static_cast<int>(kBlocks) / r.k * r.m);
    EXPECT_EQ(f.recoveryVerified, f.recoveryPackets);
    EXPECT_GT(f.snrDb, 30.0);
    std::printf("mode %d: %d data packets, %d recovery packets, SNR %.1f dB\n", r.mode, f.dataPackets,
                f.recoveryPackets, f.snrDb);
  }
}

TEST_F(EncodeFileLoopback, RefusesWhatItCannotSend) {
  std::vector<Packet> wire;
  EXPECT_EQ(run({"--mode", "4", "--bitrate", "320"}, wire), 2);
  EXPECT_EQ(run({"--mode", "3", "--bitrate", "320", "--k", "200", "--m", "100"}, wire), 2);
  EXPECT_EQ(run({"--mode", "3", "--bitrate", "320", "--key", "00112233"}, wire), 2);
  EXPECT_EQ(run({"--mode", "0", "--bitrate", "544"}, wire), 2);  // beyond the legacy format
  EXPECT_TRUE(wire.empty());
}

// Status 1 and one line naming the fault for each input the tool cannot take
// and for a destination it cannot reach.
TEST_F(EncodeFileLoopback, BadInputsEndWithOneLine) {
  testsupport::TempFolder folder;
  const std::string second = writeRecording(kRate);
  struct Case {
    const char* name;
    std::string input;
    bool isolated;
    std::string line;
  };
  const Case cases[] = {
      {"empty file", folder.write("empty.f32", ""), false, "empty.f32 is empty"},
      {"shorter than a frame", folder.write("short.f32", std::string(10, '\1')), false,
       "short.f32 is shorter than one frame (10 of 24 bytes)"},
      {"not whole frames", folder.write("cut.f32", std::string(24 * 3000 + 7, '\0')), false,
       "cut.f32 is not a whole number of 24-byte frames (72007 bytes, 7 left over)"},
      {"missing file", folder.file("missing.f32"), false, "missing.f32: No such file or directory"},
      {"unreachable destination", second, true, "not reached: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Packet> wire;
    Output out;
    EXPECT_EQ(run({"--mode", "1", "--bitrate", "320"}, wire, &out, c.input, c.isolated), 1);
    EXPECT_TRUE(wire.empty());
    EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
    EXPECT_NE(out.err.find(c.line), std::string::npos) << out.err;
    EXPECT_EQ(out.err.rfind("kovalink_encode_file: ", 0), 0u) << out.err;
  }
  std::remove(second.c_str());
}

// The summary: packets and bytes that left, exact counts of non-finite
// samples, and a last recovery group the file ended inside.
TEST_F(EncodeFileLoopback, SummaryCountsWhatLeftAndWhatWasReplaced) {
  // 3 s: 282 blocks; groups of 4 leave two data packets without recovery.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> stretches = {{1000, 500}, {50000, 2040}, {100000, 1}};
  const std::string input = writeRecording(3 * kRate, stretches);
  std::vector<Packet> wire;
  Output out;
  ASSERT_EQ(run({"--mode", "2", "--bitrate", "256", "--k", "4", "--m", "2"}, wire, &out, input), 0) << out.err;
  std::remove(input.c_str());
  std::size_t bytes = 0;
  for (const Packet& p : wire) bytes += p.size();
  const std::string expected = "576000 frames, 282 blocks, " + std::to_string(wire.size()) + " packets and " +
                               std::to_string(bytes) + " bytes sent, " + std::to_string((500 + 2040 + 1) * 6) +
                               " non-finite samples replaced by 0, last recovery group incomplete (2 of 4 data "
                               "packets, no recovery packets), 720 frames after the last whole block not sent\n";
  EXPECT_EQ(out.out, expected);
  EXPECT_EQ(wire.size(), 282u + 280u / 4u * 2u);
}

// The largest group (k = 1, m = 255) at full speed: no packet is dropped.
TEST_F(EncodeFileLoopback, TheLargestGroupLosesNoPacket) {
  const std::string input = writeRecording(kRate);
  std::vector<Packet> wire;
  Output out;
  ASSERT_EQ(run({"--mode", "3", "--bitrate", "320", "--k", "1", "--m", "255"}, wire, &out, input), 0) << out.err;
  std::remove(input.c_str());
  int data = 0;
  for (const Packet& p : wire) data += (p[1] & 0x80) ? 0 : 1;
  EXPECT_EQ(data, 94);
  EXPECT_EQ(wire.size(), 94u * 256u);
  EXPECT_EQ(out.out.find("dropped"), std::string::npos) << out.out;
}

// The stream position of a data packet, from its header.
std::uint32_t dataPosition(const Packet& p) {
  std::size_t bit = 8;
  if (p[0] == 0) {
    bit += 7;
  } else {
    bit = 16 + ((p[1] & 0x01) ? 37 : 0);
    if (p[0] == 3 && controltest::readBits(p, bit, 1)) bit += 11;
  }
  return static_cast<std::uint32_t>(controltest::readBits(p, bit, 32));
}

struct Group {
  int k = 0;
  int m = 0;
  std::size_t blockBytes = 0;
  std::uint32_t position = 0;
  std::uint32_t step = 0;
  std::map<int, Packet> recovery;  // index -> payload
};

// Rebuilds a data packet from its padded block: the padding flag tells how
// many bytes were added.
Packet unpad(std::vector<std::uint8_t> block) {
  std::size_t pad = 0;
  if (block[1] & 0x04) pad = block.back();
  if (block[1] & 0x08) pad = (std::size_t{block[block.size() - 2]} << 8) | block.back();
  block[1] &= static_cast<std::uint8_t>(~0x0C);
  block.resize(block.size() - pad);
  return block;
}

struct LossFigures {
  int sent = 0;       // data packets the tool sent
  int dropped = 0;    // dropped on the link
  int rebuilt = 0;    // rebuilt from recovery packets
  int decodable = 0;  // blocks expected to decode
  int decoded = 0;
};

// Drops data packets by `drop`, rebuilds what the recovery packets allow and
// decodes in stream order; every decoded block must equal the lossless one.
LossFigures decodeThroughLoss(const std::vector<Packet>& wire, const std::set<std::size_t>& drop,
                              const std::vector<codec::testing::DecodedPacket>& lossless) {
  LossFigures f;
  std::vector<Packet> data;
  std::map<std::uint32_t, Group> groups;
  for (const Packet& p : wire) {
    if (!(p[1] & 0x80)) {
      data.push_back(p);
      continue;
    }
    std::size_t bit = 9;
    Group g;
    g.position = static_cast<std::uint32_t>(controltest::readBits(p, bit, 32));
    g.step = static_cast<std::uint32_t>(controltest::readBits(p, bit, 16));
    const int index = static_cast<int>(controltest::readBits(p, bit, 8));
    g.k = static_cast<int>(controltest::readBits(p, bit, 8));
    g.m = static_cast<int>(controltest::readBits(p, bit, 8));
    g.blockBytes = p.size() - kRecoveryHeaderBytes;
    Group& at = groups.emplace(g.position, g).first->second;
    at.recovery[index] = Packet(p.begin() + kRecoveryHeaderBytes, p.end());
  }
  f.sent = static_cast<int>(data.size());
  std::map<std::uint32_t, Packet> arrived;  // by position
  std::map<std::uint32_t, std::size_t> indexOf;
  for (std::size_t i = 0; i < data.size(); ++i) {
    indexOf[dataPosition(data[i])] = i;
    if (drop.count(i)) {
      ++f.dropped;
    } else {
      arrived[dataPosition(data[i])] = data[i];
    }
  }
  for (auto& [position, g] : groups) {
    std::vector<Packet> padded(static_cast<std::size_t>(g.k));
    std::vector<const std::uint8_t*> blocks(static_cast<std::size_t>(g.k + g.m), nullptr);
    int missing = 0;
    for (int i = 0; i < g.k; ++i) {
      auto it = arrived.find(position + static_cast<std::uint32_t>(i) * g.step);
      if (it == arrived.end()) {
        ++missing;
        continue;
      }
      Packet s = it->second;
      const std::size_t pad = g.blockBytes - s.size();
      if (pad > 0) {
        s.resize(g.blockBytes, 0);
        if (pad < 256) {
          s[1] |= 0x04;
          s[g.blockBytes - 1] = static_cast<std::uint8_t>(pad);
        } else {
          s[1] |= 0x08;
          s[g.blockBytes - 2] = static_cast<std::uint8_t>(pad >> 8);
          s[g.blockBytes - 1] = static_cast<std::uint8_t>(pad);
        }
      }
      padded[static_cast<std::size_t>(i)] = std::move(s);
      blocks[static_cast<std::size_t>(i)] = padded[static_cast<std::size_t>(i)].data();
    }
    if (missing == 0 || missing > g.m) continue;
    for (auto& [index, payload] : g.recovery) blocks[static_cast<std::size_t>(g.k + index)] = payload.data();
    codec::testing::ErasureSolver solver(g.k, g.m);
    const auto rebuilt = solver.recover(blocks, static_cast<int>(g.blockBytes));
    EXPECT_FALSE(rebuilt.empty()) << "group at " << position << " with " << missing << " lost";
    for (int i = 0; i < g.k && !rebuilt.empty(); ++i) {
      const std::uint32_t p = position + static_cast<std::uint32_t>(i) * g.step;
      if (arrived.count(p)) continue;
      Packet back = unpad(rebuilt[static_cast<std::size_t>(i)]);
      EXPECT_EQ(back, data[indexOf[p]]) << "rebuilt packet at " << p;
      arrived[p] = std::move(back);
      ++f.rebuilt;
    }
  }
  // Expected: a block decodes when it arrived or was rebuilt and no block
  // since the last reset state before it is missing.
  auto decoder = std::make_unique<codec::testing::TestDecoder>();
  codec::testing::DecodedPacket d;
  bool chain = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto it = arrived.find(dataPosition(data[i]));
    const bool present = it != arrived.end();
    const bool reset = present && (data[i][1] & 0x40);
    chain = present && (reset || chain);
    if (!present) continue;
    f.decodable += chain ? 1 : 0;
    const bool ok = decoder->decode(it->second.data(), it->second.size(), d);
    EXPECT_EQ(ok, chain) << "data packet " << i << ": " << d.error;
    if (!ok) continue;
    ++f.decoded;
    bool same =
        d.codes[0] == lossless[i].codes[0] && d.codes[1] == lossless[i].codes[1] && d.codes[2] == lossless[i].codes[2];
    for (int c = 0; c < 3 && same; ++c)
      same = std::memcmp(d.signals[c].data(), lossless[i].signals[c].data(), d.signals[c].size() * sizeof(double)) == 0;
    EXPECT_TRUE(same) << "data packet " << i << " differs from the lossless decoding";
  }
  return f;
}

TEST_F(EncodeFileLoopback, LossyLinkIsRebuiltFromRecoveryPackets) {
  const ModeRun runs[] = {{0, 320, 8, 3, false}, {1, 320, 8, 3, false}, {2, 256, 8, 3, false}, {3, 320, 8, 3, false}};
  for (const ModeRun& r : runs) {
    SCOPED_TRACE(r.mode);
    std::vector<Packet> wire;
    ASSERT_EQ(run({"--mode", std::to_string(r.mode), "--bitrate", std::to_string(r.bitRate), "--k", std::to_string(r.k),
                   "--m", std::to_string(r.m), "--reset-interval", "1"},
                  wire),
              0);
    std::vector<std::size_t> dataIndex;
    std::vector<codec::testing::DecodedPacket> lossless;
    auto decoder = std::make_unique<codec::testing::TestDecoder>();
    for (const Packet& p : wire) {
      if (p[1] & 0x80) continue;
      lossless.emplace_back();
      ASSERT_TRUE(decoder->decode(p.data(), p.size(), lossless.back())) << lossless.back().error;
    }
    const std::size_t n = lossless.size();
    ASSERT_EQ(n, kBlocks);

    // The loss patterns: independent losses of 1 % and 5 %, and bursts of 3.
    std::mt19937 rng(static_cast<unsigned>(r.mode + 1));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    struct Pattern {
      const char* name;
      std::set<std::size_t> drop;
    };
    std::vector<Pattern> patterns = {{"1 %", {}}, {"5 %", {}}, {"bursts of 3", {}}};
    for (std::size_t i = 0; i < n; ++i) {
      if (uniform(rng) < 0.01) patterns[0].drop.insert(i);
      if (uniform(rng) < 0.05) patterns[1].drop.insert(i);
    }
    for (std::size_t i = 5; i + 3 < n; i += 30 + rng() % 40)
      for (std::size_t j = 0; j < 3; ++j) patterns[2].drop.insert(i + j);
    for (const Pattern& pattern : patterns) {
      const LossFigures f = decodeThroughLoss(wire, pattern.drop, lossless);
      EXPECT_EQ(f.decoded, f.decodable) << pattern.name;
      EXPECT_EQ(f.sent, static_cast<int>(n));
      EXPECT_GT(f.rebuilt, 0) << pattern.name;
      std::printf("mode %d, %s: %d of %d data packets dropped, %d rebuilt, %d of %d blocks decoded\n", r.mode,
                  pattern.name, f.dropped, f.sent, f.rebuilt, f.decoded, f.sent);
    }
    // Bursts of 3 with m = 3, at most one per group: every block decodes.
    {
      std::set<std::size_t> burst;
      for (std::size_t g = 1; g * 8 + 8 < n; g += 3)
        for (std::size_t j = 0; j < 3; ++j) burst.insert(g * 8 + 2 + j);
      const LossFigures f = decodeThroughLoss(wire, burst, lossless);
      EXPECT_EQ(f.rebuilt, f.dropped);
      EXPECT_EQ(f.decoded, f.sent);
    }

    // A decoder joining at packet 100 decodes from the next reset state on.
    auto late = std::make_unique<codec::testing::TestDecoder>();
    codec::testing::DecodedPacket d;
    std::size_t i = 0;
    int refused = 0;
    for (const Packet& p : wire) {
      if (p[1] & 0x80) continue;
      if (i++ < 100) continue;
      if (!late->decode(p.data(), p.size(), d)) {
        ++refused;
        EXPECT_EQ(refused, static_cast<int>(i) - 100) << "a refusal after the first decoded block";
      }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LE(refused, 95);  // a reset state at least every second
    std::printf("mode %d: a decoder joining at block 100 decodes from block %d on\n", r.mode, 100 + refused);
  }
}

}  // namespace
