// The display renders of the web interface on a composite signal (pilot,
// stereo subcarrier, RDS and programme tones): a spectrum at 1,024 x 400, a
// forced 10 s scope at width 2,048 and a scrolling 0.025 s scope, then 13
// sessions rendering at once, one at a time under one mutex as the request
// mutex serialises them, at the web threads' lowest priority, while a
// writer at the highest priority stores one encoder block every 10.625 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/old_samples.h"
#include "dsp/fft.h"
#include "params/p_wave.h"
#include "platform/aligned.h"
#include "platform/thread.h"
#include "web/displays/display_records.h"
#include "web/displays/display_views.h"
#include "web/element_kinds.h"

namespace {

constexpr float kRate = 192000.0f;
constexpr int kBlock = 2040;  // one encoder block at 192 kHz
constexpr int kSessions = 13;

struct Composite {
  long long t = 0;
  void fill(float* out, int n) {
    for (int i = 0; i < n; ++i, ++t) {
      const double s = static_cast<double>(t) / kRate;
      const double tau = 2.0 * std::numbers::pi;
      out[i] = static_cast<float>(0.3 * std::sin(tau * 1000 * s) + 0.08 * std::sin(tau * 19000 * s) +
                                  0.2 * std::sin(tau * 38000 * s) * std::sin(tau * 700 * s) +
                                  0.03 * std::sin(tau * 57000 * s));
    }
  }
};

struct Displays {
  Displays()
      : views(std::make_unique<web::DisplayViews>(nullptr)),
        viewText(static_cast<std::size_t>(kViewTextBytes) * kViewSlotCount) {
    history.sampleRate.store(kRate);
    history.request(2100000);
    history.prepareGrowth();
    feed(kBlock);
    history.commitIfIdle();
    feed(static_cast<int>(10.5f * kRate));
  }

  void feed(int samples) {
    std::vector<float> block(kBlock);
    for (int done = 0; done < samples; done += kBlock) {
      signal.fill(block.data(), kBlock);
      history.write(block.data(), kBlock);
    }
    for (auto& r : history.readIndex) r.store(history.position.load());
  }

  int record(Param& e, int view, std::int32_t width, std::int32_t height, bool forced) {
    std::int32_t values[5] = {e.id, 0, width, height, forced ? 1 : 0};
    web::DisplayRecordRequest r;
    r.element = &e;
    r.values = values;
    r.valueCount = 5;
    r.viewSlot = view;
    r.baseViewSlot = view;
    r.forced = forced;
    r.changed = true;
    return web::writeDisplayRecord(web::elementKinds(), *views, r, out.data());
  }

  std::unique_ptr<web::DisplayViews> views;
  std::vector<char> viewText;
  std::vector<std::uint16_t> out = std::vector<std::uint16_t>(web::kMaxRecordWords + 16);
  ParamOwner owner;
  OldSamples history{1, false};
  Composite signal;
};

Displays& displays() {
  static Displays* d = [] {
    dsp::acquireFftSpecs([](std::int32_t, std::int32_t) {});
    return new Displays;
  }();
  return *d;
}

void BM_RenderSpectrum1024x400(benchmark::State& state) {
  Displays& d = displays();
  PMpx mpx(&d.owner, d.viewText.data(), &d.history);
  for (auto _ : state) benchmark::DoNotOptimize(d.record(mpx, 3, 1024, 400, true));
}
BENCHMARK(BM_RenderSpectrum1024x400)->Unit(benchmark::kMillisecond);

void BM_RenderScopeForced10s2048(benchmark::State& state) {
  Displays& d = displays();
  PWave wave(&d.owner, d.viewText.data(), 10252, &d.history, nullptr, false, 10.0f, true, false, ParamKey(""),
             ParamNameRecord(""), ParamNameRecord(""));
  for (auto _ : state) benchmark::DoNotOptimize(d.record(wave, 3, 2048, 400, true));
}
BENCHMARK(BM_RenderScopeForced10s2048)->Unit(benchmark::kMillisecond);

// A scope that scrolls: between two pictures a thirtieth of a second of new
// samples (the browser's pace) arrives; only their columns are drawn.
void BM_RenderScopeScrolling25ms(benchmark::State& state) {
  Displays& d = displays();
  PWave wave(&d.owner, d.viewText.data(), 10252, &d.history, nullptr, false, 0.025f, false, false, ParamKey(""),
             ParamNameRecord(""), ParamNameRecord(""));
  d.record(wave, 3, 1024, 300, true);
  for (auto _ : state) {
    state.PauseTiming();
    d.feed(6400);
    state.ResumeTiming();
    benchmark::DoNotOptimize(d.record(wave, 3, 1024, 300, false));
  }
}
BENCHMARK(BM_RenderScopeScrolling25ms)->Unit(benchmark::kMillisecond);

// Thirteen sessions, each rendering its spectrum and a scrolling 0.2 s scope
// as fast as it can, against a writer that stores one block per 10.625 ms:
// renders per second, the slowest render and the blocks whose write came
// more than one block period late.
void BM_RenderThirteenSessions(benchmark::State& state) {
  Displays& d = displays();
  for (auto _ : state) {
    std::vector<std::unique_ptr<PWave>> scopes;
    std::vector<std::unique_ptr<PMpx>> spectra;
    for (int s = 0; s < kSessions; ++s) {
      scopes.push_back(std::make_unique<PWave>(&d.owner, d.viewText.data(), 10252, &d.history, nullptr, false, 0.2f,
                                               false, false, ParamKey(""), ParamNameRecord(""), ParamNameRecord("")));
      spectra.push_back(std::make_unique<PMpx>(&d.owner, d.viewText.data(), &d.history));
    }
    std::mutex requestMutex;
    std::atomic<bool> stop{false};
    std::atomic<long long> renders{0};
    std::atomic<long long> slowestMicros{0};
    std::atomic<long long> blocks{0};
    std::atomic<long long> missed{0};
    std::thread writer = platform::startThread("bench writer", platform::kPriorityHighest, 0, [&] {
      std::vector<float> block(kBlock);
      const auto period = std::chrono::nanoseconds(10625000);
      auto due = std::chrono::steady_clock::now();
      while (!stop.load()) {
        due += period;
        std::this_thread::sleep_until(due);
        if (std::chrono::steady_clock::now() - due > period) missed.fetch_add(1);
        d.signal.fill(block.data(), kBlock);
        d.history.write(block.data(), kBlock);
        blocks.fetch_add(1);
      }
    });
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s) {
      sessions.push_back(platform::startThread("bench session", platform::kPriorityLowest, 0, [&, s] {
        const int view = 2 * s + 3;
        std::vector<std::uint16_t> out(web::kMaxRecordWords + 16);
        bool first = true;
        while (!stop.load()) {
          const auto t0 = std::chrono::steady_clock::now();
          {
            std::lock_guard<std::mutex> lock(requestMutex);
            d.history.readIndex[view].store(d.history.position.load());
            std::int32_t values[5] = {0, 0, 1024, 400, first ? 1 : 0};
            web::DisplayRecordRequest r;
            r.values = values;
            r.valueCount = 5;
            r.viewSlot = r.baseViewSlot = view;
            r.forced = first;
            r.changed = true;
            r.element = spectra[s].get();
            web::writeDisplayRecord(web::elementKinds(), *d.views, r, out.data());
            r.element = scopes[s].get();
            web::writeDisplayRecord(web::elementKinds(), *d.views, r, out.data());
          }
          first = false;
          const long long us =
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
          long long was = slowestMicros.load();
          while (us > was && !slowestMicros.compare_exchange_weak(was, us)) {
          }
          renders.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the browser's 30 pictures a second
        }
      }));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop.store(true);
    for (auto& t : sessions) t.join();
    writer.join();
    state.counters["renders_per_s"] = static_cast<double>(renders.load()) / 3.0;
    state.counters["slowest_ms"] = static_cast<double>(slowestMicros.load()) / 1000.0;
    state.counters["blocks"] = static_cast<double>(blocks.load());
    state.counters["blocks_missed"] = static_cast<double>(missed.load());
  }
}
BENCHMARK(BM_RenderThirteenSessions)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
