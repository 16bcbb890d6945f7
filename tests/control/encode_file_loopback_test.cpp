// End to end on loopback: kovalink_encode_file sends ten seconds of a stereo
// test signal in each encoder mode; this test receives the packets, removes
// the stream protection where a key was given, decodes every data packet with
// the codec's test decoder and checks the recovery packets against the
// erasure code of the data packets received.
//
// Run by encode_file_loopback.sh, which names the tool in KOVALINK_ENCODE_FILE;
// without it the test is skipped.
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/demodulated_frame.h"
#include "codec/cauchy256.h"
#include "tests/codec/test_decoder.h"
#include "tests/control/control_test_support.h"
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
  static void SetUpTestSuite() {
    char name[] = "/tmp/kovalink-encode-file-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    inputPath_ = name;
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::vector<DemodulatedFrame> chunk(kRate);
    for (std::uint32_t s = 0; s < kSeconds; ++s) {
      for (std::uint32_t i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(s * kRate + i) / kRate;
        DemodulatedFrame& fr = chunk[i];
        fr.left = static_cast<float>(leftAt(t));
        fr.right = static_cast<float>(rightAt(t));
        fr.quad = static_cast<float>(0.01 * std::sin(2 * M_PI * 400 * t));
        fr.pilot = static_cast<float>(std::fmod(19000.0 * t, 1.0));
        fr.rds = static_cast<float>(0.03 * std::sin(2 * M_PI * 1187.5 * t));
        fr.mpx = static_cast<float>(0.45 * (fr.left + fr.right));
      }
      ASSERT_EQ(std::fwrite(chunk.data(), sizeof(DemodulatedFrame), kRate, f), kRate);
    }
    std::fclose(f);
  }
  static void TearDownTestSuite() {
    if (!inputPath_.empty()) std::remove(inputPath_.c_str());
  }

  void SetUp() override {
    const char* tool = std::getenv("KOVALINK_ENCODE_FILE");
    if (!tool || access(tool, X_OK) != 0) GTEST_SKIP() << "KOVALINK_ENCODE_FILE does not name the tool";
    tool_ = tool;
  }

  // Runs the tool against a loopback receiver; returns its exit status and
  // the datagrams received.
  int run(const std::vector<std::string>& options, std::vector<Packet>& received) {
    nettest::LoopbackReceiver receiver;
    std::vector<std::string> args = {tool_, inputPath_, "--dest", "127.0.0.1:" + receiver.portText()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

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
    if (posix_spawn(&pid, tool_.c_str(), nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    done.store(true);
    collector.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(std::stoi(std::string(kKey + 2 * i, 2), nullptr, 16));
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
  const ModeRun runs[] = {
      {0, 320, 4, 2, true}, {1, 320, 8, 2, false}, {2, 256, 5, 1, true}, {3, 320, 10, 3, true}};
  for (const ModeRun& r : runs) {
    SCOPED_TRACE(r.mode);
    std::vector<std::string> options = {"--mode",   std::to_string(r.mode), "--bitrate", std::to_string(r.bitRate),
                                        "--k",      std::to_string(r.k),    "--m",       std::to_string(r.m)};
    if (r.key) {
      options.push_back("--key");
      options.push_back(kKey);
    }
    std::vector<Packet> wire;
    ASSERT_EQ(run(options, wire), 0);
    const Findings f = analyse(wire, r.key, r.mode);
    EXPECT_EQ(f.dataPackets, static_cast<int>(kBlocks));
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

}  // namespace
