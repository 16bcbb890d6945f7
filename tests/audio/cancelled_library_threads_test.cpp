// The code the program gives the sound libraries' threads, run on threads that
// are cancelled as the JACK library cancels its client threads: with
// pthread_cancel, asynchronously, so the cancellation lands at any instruction.
// Threads of the test stand for the library's (eight at a time): in a loop each
// reports through the message hooks the program installs (JACK's error and
// info callbacks and ALSA's error handler, as the libraries call them, into the
// real logger), and one of them, as the library's one process thread of a
// stream, also calls the stream callbacks the program gives PortAudio (the
// sound-card source's audio callback with the web interface's sample taps, and
// the stream-finished callback). Four thousand times the test cancels such a
// thread at a random moment and joins it. A cancellation that met a
// `catch (...)` of ours would end the process ("FATAL: exception not
// rethrown"), one that met a noexcept frame std::terminate; one that cut a log
// call short would leave the logger's queue waiting for a record that never
// comes. So the storm runs in a child process that must end by itself with
// status 0 after the logger has still written a line of the main thread's.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>

#include "platform/cancellation_hold.h"
#include "platform/sanitizer.h"
#if KOVALINK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/interface_sample_hook.h"
#include "audio/library_messages.h"
#include "audio/old_samples.h"
#include "audio/soundcard_audio_source.h"
#include "codec/packet_writer.h"
#include "foundation/kovalink_status.h"
#include "input_test_support.h"

namespace {

// Rounds of threads at once (each cancelled on its own): the cancellations
// are kRounds times kThreads. Under the thread sanitizer, whose concern here
// is the races, an eighth of them: its threads start and log so slowly that
// the full storm outlasts a test's time on a busy machine.
constexpr int kRounds = KOVALINK_THREAD_SANITIZER ? 64 : 500;
constexpr int kThreads = 8;
// The longest a round lets a thread run before its cancellation: a few of its
// loops (each a 1,024-frame buffer and four messages).
constexpr int kLongestRunMicros = 400;
constexpr const char* kLastLine = "the storm is over";

// Counts what reaches the log, without keeping it (the storm logs a great deal).
class CountingSink : public AsyncLog::LogSink {
 public:
  void write(const char*, std::uint32_t) override {}
  void writeRecord(const AsyncLog::LogRecord& record) override {
    records.fetch_add(1);
    if (std::string(record.text).starts_with(kLastLine)) lastLineWritten.store(true);
  }
  bool wantsText() const override { return false; }
  void flush() override {}
  std::atomic<std::uint64_t> records{0};
  std::atomic<bool> lastLineWritten{false};
};

class NullSink : public codec::PacketSink {
 public:
  void enqueuePacket(const std::uint8_t*, std::uint32_t, TRP::Priority) override {}
  void send(const std::uint8_t*, std::uint32_t, std::int64_t, TRP::Priority) override {}
};

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct LibraryThread {
  // The user data PortAudio is given (the stream), on the one thread that
  // runs its callbacks, as the library's process thread does; null on the
  // others, which only tell messages.
  void* stream = nullptr;
  const float* input = nullptr;
  std::atomic<std::int64_t> startedAt{0};  // steady nanoseconds, once it runs
};

#if KOVALINK_ADDRESS_SANITIZER
// A cancellation unwinds the frames below without their scopes' ends, so the
// address sanitizer keeps their locals marked out of scope and then reports
// its own end of the thread, which writes there. As the thread ends, its stack
// below this handler's frame is marked usable again; nothing else changes.
void unpoisonTheStackBelow(void*) {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  char* const here = static_cast<char*>(__builtin_frame_address(0));
  if (here > static_cast<char*>(low))
    ASAN_UNPOISON_MEMORY_REGION(low, static_cast<std::size_t>(here - static_cast<char*>(low)));
}
#endif

// The library's loop: its own code only calls ours, as JACK's notification
// and process threads do. Asynchronous cancellation, as JACK's client
// threads, from its first line on. Its frame has nothing to unwind, as a C
// library's has not, so a cancellation that lands between its calls passes
// through it. Not instrumented by the thread sanitizer, as the library's code
// is not.
KOVALINK_LIBRARY_THREAD_ENTRY __attribute__((noinline)) void libraryLoop(LibraryThread& thread) {
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  PaStreamCallbackTimeInfo timeInfo{};
  thread.startedAt.store(nowNanos());
  for (;;) {
    jack_error_callback("JackSocketClientChannel read fail");
    jack_info_callback("JackClient::ShutDown");
    snd_lib_error("pcm.c", 2666, "snd_pcm_open_noupdate", -EPIPE, "Unknown PCM %s", "kovalink_gone");
    if (thread.stream == nullptr) continue;
    streamCallbackTrampoline(thread.input, nullptr, 1024, &timeInfo, paInputOverflow, thread.stream);
    streamFinishedTrampoline(thread.stream);
  }
}

// The library's thread. Under the address sanitizer its cleanup, a C++
// object in this frame, is met only at the loop's call: cancellation is
// asynchronous inside the loop alone (landing in this frame between two
// instructions, it would meet a frame C++ cannot unwind there, and
// std::terminate).
KOVALINK_LIBRARY_THREAD_ENTRY void* libraryThread(void* argument) {
#if KOVALINK_ADDRESS_SANITIZER
  pthread_cleanup_push(unpoisonTheStackBelow, nullptr);
#endif
  libraryLoop(*static_cast<LibraryThread*>(argument));
#if KOVALINK_ADDRESS_SANITIZER
  pthread_cleanup_pop(0);
#endif
  return nullptr;
}

// The storm, in the child: exits 0 when the process outlived every round and
// the logger still writes; otherwise ends as the cancellation ended it.
[[noreturn]] void storm() {
  auto sink = std::make_shared<CountingSink>();
  {
    // The source is megabytes: on the heap, as in the program.
    auto sound = std::make_unique<FakeSoundSystem>();
    KovalinkInstanceConfig& config = *sound->config.get();
    config.logger().addSink(sink, 0);
    config.setStatus(std::make_shared<StandaloneKovalinkStatus>(&config));
    config.rawInputHook = std::make_shared<InterfaceSampleHook>(std::shared_ptr<OldSamples>(new OldSamples(1, false)));
    config.processedInputHook =
        std::make_shared<InterfaceSampleHook>(std::shared_ptr<OldSamples>(new OldSamples(1, true)));
    NullSink packets;
    auto writer = std::make_unique<codec::PacketWriter>(config, packets, 0);
    auto source = std::make_unique<SoundcardAudioSource>(
        *writer, 0, &config, sound->wrapper, platform::SystemClock::instance(), EncoderFactory::standard(), false);
    librarymessages::install();
    librarymessages::setTarget(&config);

    std::vector<float> buffer(1024);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    std::minstd_rand random(20240611);
    for (int round = 0; round < kRounds; ++round) {
      LibraryThread threads[kThreads];
      pthread_t ids[kThreads];
      std::int64_t runNanos[kThreads];
      bool cancelled[kThreads] = {};
      for (int t = 0; t < kThreads; ++t) {
        if (t == 0) threads[t].stream = static_cast<PortAudioSoundcardStream*>(source.get());
        threads[t].input = buffer.data();
        runNanos[t] = static_cast<std::int64_t>(random() % (kLongestRunMicros + 1)) * 1000;
        if (pthread_create(&ids[t], nullptr, libraryThread, &threads[t]) != 0) std::_Exit(3);
      }
      // Each is cancelled its own time after it began to run.
      for (int left = kThreads; left > 0;) {
        for (int t = 0; t < kThreads; ++t) {
          const std::int64_t started = threads[t].startedAt.load();
          if (cancelled[t] || started == 0 || nowNanos() < started + runNanos[t]) continue;
          pthread_cancel(ids[t]);
          cancelled[t] = true;
          --left;
        }
        // The library's threads need the cores this loop would spin on.
        sched_yield();
      }
      // A thread never returns: a join comes back once the cancellation has
      // ended it (glibc 2.36 leaves its status null, not PTHREAD_CANCELED,
      // when the cancellation acts as the hold ends).
      for (pthread_t id : ids) pthread_join(id, nullptr);
    }
    librarymessages::clearTarget(&config);
    // The storm's records first (the queue may be full of them), then a line
    // of the main thread's: a record left half-queued would hold both back.
    config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    config.logger().log(AsyncLog::kLevelInfo, kLastLine);
    config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    std::fprintf(stderr, "%d threads cancelled, %llu records logged\n", kRounds * kThreads,
                 static_cast<unsigned long long>(sink->records.load()));
  }
  std::_Exit(sink->lastLineWritten.load() ? 0 : 5);
}

TEST(CancelledLibraryThreads, TheProgramsCodeOnThreadsCancelledAsynchronouslyNeverEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(storm(), ::testing::ExitedWithCode(0), "threads cancelled, [0-9]+ records logged");
}

}  // namespace
