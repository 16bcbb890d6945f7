// The display renderers and their update records: spectrum, scope, meters and
// the reception display, on real sample histories and the real FFT.
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/old_samples.h"
#include "dsp/fft.h"
#include "foundation/last_problem.h"
#include "foundation/reception_tracker.h"
#include "params/p_wave.h"
#include "web/displays/display_records.h"
#include "web/displays/display_views.h"
#include "web/displays/meter_readings.h"
#include "web/displays/reception_display.h"
#include "web/displays/scope_spans.h"
#include "web/displays/scope_view.h"
#include "web/displays/spectrum_view.h"
#include "web/element_kinds.h"

namespace {

using web::DisplayRaster;
using web::DisplayRecordRequest;
using web::DisplayViews;

constexpr float kRate = 192000.0f;
constexpr int kBase = 3;  // the first session's base view slot

// The server's display state, built as the server builds it.
struct DisplayFixture : ::testing::Test {
  static void SetUpTestSuite() {
    dsp::acquireFftSpecs([](std::int32_t, std::int32_t) {});
  }

  DisplayFixture()
      : views(std::make_unique<DisplayViews>(nullptr)),
        viewText(static_cast<std::size_t>(kViewTextBytes) * kViewSlotCount) {
    history.sampleRate.store(kRate);
    // Room for a 10 s picture, grown as the server grows a history.
    history.request(2100000);
    history.prepareGrowth();
    const float none[16] = {};
    history.write(none, 16);
    history.commitIfIdle();
  }

  // Feeds seconds of a sine (amplitude of full scale) in blocks, as the
  // audio callback would, and points every view at the newest sample.
  void feedSine(float hz, float amplitude, float seconds) {
    std::vector<float> block(1024);
    const int total = static_cast<int>(seconds * kRate);
    for (int done = 0; done < total; done += 1024) {
      for (int i = 0; i < 1024; ++i) {
        block[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * (fedSamples + i) / kRate));
      }
      fedSamples += 1024;
      history.write(block.data(), 1024);
    }
    for (auto& r : history.readIndex) r.store(history.position.load());
  }

  std::vector<std::uint16_t> record(Param& e, std::vector<std::int32_t> values, bool forced = true,
                                    bool changed = false) {
    std::vector<std::uint16_t> out(web::kMaxRecordWords + 16, 0xABCD);
    values.resize(std::max<std::size_t>(values.size(), 5));
    DisplayRecordRequest r;
    r.element = &e;
    r.values = values.data();
    r.valueCount = static_cast<int>(values.size());
    r.viewSlot = kBase + values[1];
    r.baseViewSlot = kBase;
    r.forced = forced;
    r.changed = changed;
    const int n = web::writeDisplayRecord(web::elementKinds(), *views, r, out.data());
    out.resize(n);
    return out;
  }

  static std::vector<std::uint16_t> column(const std::vector<std::uint16_t>& rec, int first, int c, int words) {
    auto at = rec.begin() + first + c * words;
    return {at, at + words};
  }

  std::unique_ptr<DisplayViews> views;
  std::vector<char> viewText;
  ParamOwner owner;
  OldSamples history{1, false};
  long long fedSamples = 0;
};

TEST(SpanCompletion, TableOfColumns) {
  constexpr int N = 9999;
  struct Row {
    const char* what;
    std::int32_t t1, t2, t3, b1, b2, b3;
    std::uint16_t words[6];
  } rows[] = {
      {"level 3 only, rows 40-42", N, N, 40, 0, 0, 42, {9999, 9999, 40, 43, 43, 43}},
      {"level 1 only, rows 10-12", 10, N, N, 12, 0, 0, {10, 10, 10, 11, 11, 13}},
      {"level 1 10-20, level 3 14-15", 10, N, 14, 20, 0, 15, {10, 10, 14, 16, 16, 21}},
      {"nothing drawn", N, N, N, 0, 0, 0, {9999, 9999, 9999, 10000, 10000, 10000}},
      {"level 3 only on row 0", N, N, 0, 0, 0, 0, {9999, 9999, 0, 1, 1, 1}},
  };
  for (const Row& r : rows) {
    std::uint16_t out[6];
    web::completeSpan(r.t1, r.t2, r.t3, r.b1, r.b2, r.b3, out);
    EXPECT_EQ(std::vector<std::uint16_t>(out, out + 6), std::vector<std::uint16_t>(r.words, r.words + 6)) << r.what;
  }
}

TEST(SpectrumGeometry, FrequencyAxisTable) {
  struct Row {
    float rate;
    int width;
    std::int32_t bins, columns;
    float step;
  } rows[] = {
      {192000.0f, 1024, 2645, 1024, 0.38676748f},
      {124000.0f, 1024, 4096, 1024, 1023.0f / 4096.0f},
      {48000.0f, 1024, 4096, 1024, 1023.0f / 4096.0f},
      {0.0f, 1024, 4096, 1024, 1023.0f / 4096.0f},  // rate not known yet
      {192000.0f, 1, 2645, 1, 0.0f},
      {192000.0f, 2, 2645, 2, 1.0f / 2645.0f},
  };
  for (const auto& r : rows) {
    const web::SpectrumGeometry g = web::SpectrumView::geometry(8192, r.rate, 1, 62000, r.width);
    EXPECT_EQ(g.bins, r.bins) << r.rate << " " << r.width;
    EXPECT_EQ(g.columns, r.columns) << r.rate << " " << r.width;
    EXPECT_FLOAT_EQ(g.columnsPerBin, r.step) << r.rate << " " << r.width;
  }
  EXPECT_FLOAT_EQ(web::SpectrumView::geometry(8192, 192000.0f, 1, 62000, 1024).hzPerBin, 23.4375f);
  // Fewer bins than columns: the picture is bins + 1 columns wide.
  EXPECT_EQ(web::SpectrumView::geometry(64, 192000.0f, 1, 62000, 1024).columns, 21);
}

TEST(SpectrumGeometry, LevelRows) {
  EXPECT_FLOAT_EQ(web::SpectrumView::levelRow(1.1e8f, 400), 0.0f);  // the reference level is the top row
  EXPECT_FLOAT_EQ(web::SpectrumView::levelRow(0.0f, 400), 398.9f);  // silence: the bottom
  EXPECT_NEAR(web::SpectrumView::levelRow(1.1e4f, 400), 400.0f * 4.0f / 4.5f, 0.01f);  // 80 dB down
}

TEST_F(DisplayFixture, SpectrumOfSilenceMarksOnlyTheBottomRow) {
  PMpx mpx(&owner, viewText.data(), &history);
  history.write(std::vector<float>(20000, 0.0f).data(), 20000);
  for (auto& r : history.readIndex) r.store(history.position.load());
  const auto rec = record(mpx, {10251, 0, 1024, 400, 1});
  ASSERT_EQ(rec.size(), 8u + 6 * 1024);
  EXPECT_EQ(rec[0], web::WidgetType::kMpx);
  EXPECT_EQ(rec[1], 6 * 1024 + 5);
  EXPECT_EQ(rec[4], 1024);
  EXPECT_EQ(rec[5], 400);
  // Every column holds the bottom row (399) in its brightest level, nothing else.
  for (int c = 0; c < 1024; ++c) {
    const auto w = column(rec, 8, c, 6);
    EXPECT_EQ(w[2], 399) << "column " << c;
    EXPECT_TRUE(w[0] == 399 || w[0] == 9999) << "column " << c;
    EXPECT_TRUE(w[1] == 399 || w[1] == 9999) << "column " << c;
    EXPECT_EQ(std::vector<std::uint16_t>(w.begin() + 3, w.end()), (std::vector<std::uint16_t>{400, 400, 400}))
        << "column " << c;
  }
}

TEST_F(DisplayFixture, PilotToneLandsInItsColumn) {
  PMpx mpx(&owner, viewText.data(), &history);
  feedSine(19000.0f, 0.5f, 0.2f);
  const auto rec = record(mpx, {10251, 0, 1024, 400, 1});
  ASSERT_EQ(rec.size(), 8u + 6 * 1024);
  int best = -1;
  int bestRow = 9999;
  for (int c = 0; c < 1024; ++c) {
    const int t = std::min({rec[8 + 6 * c], rec[8 + 6 * c + 1], rec[8 + 6 * c + 2]});
    if (t < bestRow) bestRow = t, best = c;
  }
  // Bin of 19 kHz, one bin later for the three-bin sum, on 0.38676748 columns a bin.
  const int expected = static_cast<int>((19000.0f / 23.4375f + 1.0f) * 0.38676748f);
  EXPECT_NEAR(best, expected, 1);
  EXPECT_LT(bestRow, 80);  // half of full scale stands well up in the picture
}

TEST_F(DisplayFixture, SpectrumRecordSizes) {
  PMpx mpx(&owner, viewText.data(), &history);
  feedSine(1000.0f, 0.1f, 0.1f);
  struct Row {
    std::int32_t width, height;
    std::uint16_t length, w, h;
  } rows[] = {
      {0, 400, 5, 0, 400},
      {300, 0, 5, 0, 0},
      {-1, -1, 6 * 1024 + 5, 1024, 1023},
      {5000, 200, 6 * 1024 + 5, 1024, 200},
  };
  for (const Row& r : rows) {
    const auto rec = record(mpx, {10251, 0, r.width, r.height, 1});
    ASSERT_GE(rec.size(), 8u);
    EXPECT_EQ(rec[1], r.length) << r.width << "x" << r.height;
    EXPECT_EQ(rec[4], r.w);
    EXPECT_EQ(rec[5], r.h);
    EXPECT_EQ(rec.size(), static_cast<std::size_t>(r.length) + 3);
  }
  EXPECT_TRUE(record(mpx, {10251, 0, 1024, 400, 0}, false, false).empty());  // neither forced nor changed
}

TEST_F(DisplayFixture, MissingAnalyserIsReportedNotFollowed) {
  PMpx mpx(&owner, viewText.data(), &history);
  feedSine(1000.0f, 0.1f, 0.1f);
  DisplayViews bare(nullptr, DisplayViews::Analysis::kWithout);
  std::vector<std::int32_t> values{10251, 0, 1024, 400, 1};
  std::vector<std::uint16_t> out(web::kMaxRecordWords);
  DisplayRecordRequest r;
  r.element = &mpx;
  r.values = values.data();
  r.valueCount = 5;
  r.viewSlot = r.baseViewSlot = kBase;
  r.forced = true;
  ASSERT_EQ(web::writeDisplayRecord(web::elementKinds(), bare, r, out.data()), 8 + 6 * 1024);
  EXPECT_EQ(bare.missingReports(), 1);
  for (int c = 0; c < 1024; c += 97) {
    EXPECT_EQ(column(out, 8, c, 6), (std::vector<std::uint16_t>{9999, 9999, 9999, 10000, 10000, 10000}));
  }
  web::writeDisplayRecord(web::elementKinds(), bare, r, out.data());
  EXPECT_EQ(bare.missingReports(), 1);  // once
}

TEST_F(DisplayFixture, ZoomTable) {
  PWave wave(&owner, viewText.data(), 10252, &history, nullptr, false, 0.025f, true, false, ParamKey(""),
             ParamNameRecord(""), ParamNameRecord(""));
  struct Row {
    float span;
    std::int32_t command;
    float after;
    bool changed;
  } rows[] = {
      {2.0f, 32768, 2.0f, false},
      {5.0f, 32768, 6.4f, true},
      {0.025f, 32769, 0.025f * 1.0333333f, true},
      {0.025f, 32766, 0.025f / (1.0333333f * 1.0333333f), true},
      {5.0013f / 1.0333333f, 32769, 6.4f, true},
      {10.0f, 32769, 10.0f, false},
      {9.9f, 32778, 10.0f, true},
      {0.0025f, 32767, 0.0025f, false},
      {0.003f, 32700, 0.0025f, true},
  };
  for (const Row& r : rows) {
    wave.setValue(r.span);
    wave.spanChanged = false;
    const bool changed = web::ScopeView::applyZoom(wave, web::ScopeView::zoomFactor(r.command - 32768));
    EXPECT_EQ(changed, r.changed) << r.span << " " << r.command;
    EXPECT_NEAR(wave.get(), r.after, 1e-6f) << r.span << " " << r.command;
    EXPECT_EQ(wave.spanChanged, r.changed);
  }
  EXPECT_FLOAT_EQ(web::ScopeView::zoomFactor(1), 1.0333333f);
}

TEST_F(DisplayFixture, ZoomFollowsTheLinkAndSpareTheSpectrum) {
  OldSamples processed{1, false};
  PWave raw(&owner, viewText.data(), 10389, &history, nullptr, true, 0.2f, true, true, ParamKey(""),
            ParamNameRecord(""), ParamNameRecord(""));
  PWave corrected(&owner, viewText.data(), 10390, &processed, &raw, true, 0.2f, true, true, ParamKey(""),
                  ParamNameRecord(""), ParamNameRecord(""));
  raw.spanChanged = corrected.spanChanged = false;
  // A zoom in a record that is neither forced nor changed is applied, and no record is written.
  EXPECT_TRUE(record(corrected, {10390, 0, 800, 300, 0, 32769}, false, false).empty());
  EXPECT_FLOAT_EQ(raw.get(), 0.2f * 1.0333333f);
  EXPECT_FLOAT_EQ(corrected.get(), raw.get());
  EXPECT_TRUE(raw.spanChanged);
  EXPECT_TRUE(corrected.spanChanged);
  // The follower's view position is the next slot, and never past the tables.
  EXPECT_EQ(web::ScopeView::viewPosition(corrected, 3), 4);
  EXPECT_EQ(web::ScopeView::viewPosition(corrected, 30), 30);
  EXPECT_EQ(web::ScopeView::viewPosition(raw, 30), 30);

  PMpx mpx(&owner, viewText.data(), &history);
  EXPECT_FALSE(web::ScopeView::applyZoom(mpx, 2.0f));
  EXPECT_FLOAT_EQ(mpx.get(), -8192.0f);
}

TEST_F(DisplayFixture, ForcedScopeDrawsEveryColumn) {
  PWave wave(&owner, viewText.data(), 10252, &history, nullptr, false, 0.025f, true, false, ParamKey(""),
             ParamNameRecord(""), ParamNameRecord(""));
  feedSine(1000.0f, 0.5f, 0.25f);
  struct Row {
    std::int32_t width, height;
    std::uint16_t w, h;
  } rows[] = {{800, 300, 800, 300}, {3000, 5000, 2048, 2047}};
  for (const Row& r : rows) {
    const auto rec = record(wave, {10252, 0, r.width, r.height, 1});
    ASSERT_EQ(rec.size(), 12u + 8 * r.w);
    EXPECT_EQ(rec[0], web::WidgetType::kWave);
    EXPECT_EQ(rec[1], 8 * r.w + 9);
    EXPECT_EQ(rec[4], r.w);
    EXPECT_EQ(rec[5], r.h);
    EXPECT_EQ(rec[9], r.w - 4);  // scroll
    EXPECT_EQ(rec[10], 0);       // first column
    EXPECT_EQ(rec[11], static_cast<std::uint16_t>(0.025f * 2048 + 0.5f));
  }
  // 3,000 x 5,000 gives the longest record.
  EXPECT_EQ(record(wave, {10252, 0, 3000, 5000, 1})[1], 16393);
}

TEST_F(DisplayFixture, ScopeEnvelopeFollowsTheAmplitude) {
  PWave wave(&owner, viewText.data(), 10252, &history, nullptr, false, 0.2f, true, false, ParamKey(""),
             ParamNameRecord(""), ParamNameRecord(""));
  feedSine(1000.0f, 0.5f, 0.5f);
  const int height = 700;  // margin 100, usable 500 rows, centre row 349
  const auto rec = record(wave, {10252, 0, 1000, height, 1});
  ASSERT_EQ(rec.size(), 12u + 8 * 1000);
  int highest = 9999;
  int lowest = 0;
  for (int c = 0; c < 1000; ++c) {
    const auto w = column(rec, 12, c, 8);
    highest = std::min<int>(highest, w[0]);
    lowest = std::max<int>(lowest, w[5] - 1);
    EXPECT_EQ(w[6], 0);
    EXPECT_EQ(w[7], 9999);
  }
  // Half of full scale reaches a quarter of the usable rows from the centre.
  EXPECT_NEAR(highest, 349 - 125, 2);
  EXPECT_NEAR(lowest, 349 + 125, 2);
}

TEST_F(DisplayFixture, UntouchedScopeColumnIsEmpty) {
  PWave wave(&owner, viewText.data(), 10252, &history, nullptr, false, 0.0025f, false, false, ParamKey(""),
             ParamNameRecord(""), ParamNameRecord(""));
  feedSine(1000.0f, 0.5f, 0.25f);
  // 480 samples over 2,048 columns: the last sample lies left of the last columns.
  const auto rec = record(wave, {10252, 0, 2048, 400, 1});
  ASSERT_EQ(rec.size(), 12u + 8 * 2048);
  EXPECT_EQ(column(rec, 12, 2047, 8), (std::vector<std::uint16_t>{9999, 9999, 9999, 10000, 10000, 10000, 0, 9999}));
}

TEST_F(DisplayFixture, ScrollingScopeDrawsOnlyNewSamples) {
  PWave wave(&owner, viewText.data(), 10252, &history, nullptr, false, 0.2f, true, false, ParamKey(""),
             ParamNameRecord(""), ParamNameRecord(""));
  feedSine(1000.0f, 0.5f, 0.5f);
  wave.spanChanged = false;
  record(wave, {10252, 0, 1000, 300, 1});
  record(wave, {10252, 0, 1000, 300, 0}, false, true);  // takes the count the forced one left
  feedSine(1000.0f, 0.5f, 1024.0f * 10 / kRate);        // ten blocks more
  const auto rec = record(wave, {10252, 0, 1000, 300, 0}, false, true);
  const int n = static_cast<int>(0.2f * kRate);
  const float f = 999.0f / n;
  const int first = n - 10240 - static_cast<int>(3.0f / f + 0.5f);
  ASSERT_GE(rec.size(), 12u);
  EXPECT_EQ(rec[10], static_cast<std::uint16_t>((999LL * first + n - 1) / n));
  EXPECT_EQ(static_cast<std::int16_t>(rec[9]), 1000 - (static_cast<int>(first * f + 0.5f) + 4));
  EXPECT_EQ(rec[1], 8 * (1000 - rec[10]) + 9);
}

TEST_F(DisplayFixture, ScopeBeforeTheRateIsKnownDrawsNothing) {
  history.sampleRate.store(0.0f);
  PWave wave(&owner, viewText.data(), 10252, &history, nullptr, false, 0.025f, true, false, ParamKey(""),
             ParamNameRecord(""), ParamNameRecord(""));
  const auto rec = record(wave, {10252, 0, 500, 300, 1});
  ASSERT_EQ(rec.size(), 12u + 8 * 500);
  EXPECT_EQ(rec[10], 0);
  EXPECT_EQ(column(rec, 12, 250, 8), (std::vector<std::uint16_t>{9999, 9999, 9999, 10000, 10000, 10000, 0, 9999}));
}

// The dot-by-dot line of the scope, kept here as the reference for the
// columns the renderer builds: every sample's dot and, between two samples
// more than a row apart, a dot per row stepped from the sample before.
void referenceColumns(DisplayRaster& raster, const float* x, int width, int height, int n, int first) {
  raster.clearColumns(width + 4, true);
  const float f = static_cast<float>(width - 1) / static_cast<float>(std::max(1, n));
  const int margin = height / 7;
  const int usable = height - 2 * margin;
  const int centre = margin + (usable - 1) / 2;
  const float scale = static_cast<float>(usable - 1) / 65536.0f;
  auto rowOf = [&](float v) {
    const float y = static_cast<float>(centre) - v * scale;
    if (y > -400000.0f && y < 400000.0f) return std::min(std::max(y, 0.0f), static_cast<float>(height - 2));
    return static_cast<float>(height / 2);
  };
  const int q = std::max(0, first - 1);
  float px = static_cast<float>(q) * f;
  float py = rowOf(x[q]);
  for (int c = first; c < n; ++c) {
    const float cx = static_cast<float>(c) * f;
    const float cy = rowOf(x[c]);
    const float dy = cy - py;
    const float d = std::max(f, std::fabs(dy));
    if (c > 0 && d > 1.0f) {
      for (int k = 0; k < static_cast<int>(d); ++k) {
        px += f / d;
        py += dy / d;
        raster.plot(px, py);
      }
    }
    raster.plot(cx, cy);
    px = cx;
    py = cy;
  }
}

// Test signals of the scope, as samples of full scale 32768: flat, smooth,
// steep, clipped, jumping across powers of two and not numbers at all.
void fillScopeSignal(const std::string& signal, float* x, int n, int width, int height, std::uint32_t& seed) {
  const float specials[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 32767.0f, -32768.0f, 0.0f};
  const int margin = height / 7;
  const int usable = height - 2 * margin;
  const float centre = static_cast<float>(margin + (usable - 1) / 2);
  const float scale = static_cast<float>(usable - 1) / 65536.0f;
  const float f = static_cast<float>(width - 1) / static_cast<float>(std::max(1, n));
  for (int i = 0; i < n; ++i) {
    const double t = i / 192000.0;
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const double tau = 2.0 * std::numbers::pi;
    double v = 0.0;
    if (signal == "noise") v = noise;
    if (signal == "sine") v = 0.5 * std::sin(tau * 1000 * t);
    if (signal == "quiet") v = 0.0001 * std::sin(tau * 1000 * t) + 0.00001 * noise;
    if (signal == "square") v = (i / 7) % 2 ? 0.99 : -0.99;
    if (signal == "clipped") v = 3.0 * std::sin(tau * 50 * t);
    if (signal == "ramp") v = (i % 20000) / 10000.0 - 1.0;
    // Full scale up and down at every sample: the longest lines there are.
    // A step up from the last sample of the fourth eighth of every fourth
    // column (the line's dots cross into the fifth eighth, whose marks
    // differ) and down where the column after next begins.
    if (signal == "straddles") {
      const int eighth = static_cast<int>(static_cast<float>(i) * f * 8.0f);
      v = ((eighth >> 3) % 4 == 0 && (eighth & 7) >= 4) || (eighth >> 3) % 4 == 1 ? 0.7 : -0.6;
    }
    // Flat, with a jump every 997 samples: lines alone in their columns.
    if (signal == "steps") v = (i / 997) % 2 ? 0.9 : -0.9;
    if (signal == "alternating") v = (i % 2 ? 1.0 : -1.0) * (0.999 - 0.001 * (seed >> 28));
    if (signal == "composite") {
      v = 0.4 * std::sin(tau * 1000 * t) + 0.09 * std::sin(tau * 19000 * t) +
          0.4 * std::sin(tau * 1000 * t) * std::sin(tau * 38000 * t) + 0.01 * noise;
    }
    x[i] = static_cast<float>(v * 32768.0);
    // Rows that jump across 64, 128, 256 and 512 (and back) by odd amounts.
    if (signal == "powers") x[i] = static_cast<float>(((i * 37) % 23 - 11) * 2900 + noise * 40.0);
    if (signal == "edges") x[i] = (seed >> 29) == 0 ? specials[(seed >> 20) % 8] : static_cast<float>(noise * 50000.0);
    // Lines that rise from rows below 1 (at fractions of a row) and from
    // just below powers of two, to anywhere below.
    if (signal == "risers") {
      const float starts[] = {0.0f, 0.3f, 0.99f, 1.0f, 1.7f, 3.9f, 7.5f, 63.875f, 127.6f, 255.9f, 511.3f, 1023.7f};
      const float row = i % 2 ? starts[(seed >> 16) % 12] + static_cast<float>(seed >> 28) / 64.0f
                              : static_cast<float>((seed >> 8) % static_cast<std::uint32_t>(height));
      x[i] = (centre - row) / scale;
    }
  }
}

// The renderer's columns against the reference, over the test signals at the
// widths, heights and zooms (samples per picture) of real views, and from a
// first column inside the picture as a scrolling render starts. Also where
// samples per column are near 1 (one sample per column, just below and above),
// where lines cross an eighth of a column or a power of two of the rows, and
// chunks of samples that end anywhere.
TEST_F(DisplayFixture, ScopeColumnsEqualTheDotByDotLine) {
  struct Row {
    const char* signal;
    int width, height, n, first;
  } rows[] = {
      {"noise", 2048, 400, 1920000, 0},
      {"noise", 700, 2047, 48000, 0},
      {"composite", 2048, 400, 1920000, 0},
      {"composite", 1024, 1500, 4800, 0},
      {"composite", 2048, 300, 480, 0},
      {"sine", 1000, 700, 38400, 0},
      {"noise", 1, 400, 5000, 0},
      {"quiet", 2048, 400, 1920000, 0},
      {"quiet", 1024, 300, 4800, 100},
      {"square", 2048, 400, 192000, 0},
      {"square", 333, 257, 9999, 17},
      {"clipped", 2048, 400, 960000, 0},
      {"clipped", 64, 2, 3000, 0},
      {"edges", 2048, 400, 480000, 0},
      {"edges", 2, 1, 5000, 0},
      {"edges", 2048, 7, 300, 0},
      {"powers", 1500, 1100, 240000, 0},
      {"powers", 2048, 520, 480000, 123456},
      {"noise", 2048, 400, 2, 0},
      {"noise", 2048, 400, 1, 0},
      {"sine", 2048, 400, 1920000, 1919000},
      {"composite", 1023, 600, 120000, 5},
      {"ramp", 2048, 400, 1920000, 0},
      {"ramp", 300, 2047, 77777, 0},
      {"noise", 2048, 400, 2047, 0},
      {"noise", 2048, 400, 2048, 0},
      {"noise", 2048, 400, 2049, 3},
      {"noise", 2048, 400, 2046, 0},
      {"alternating", 2048, 2047, 60000, 0},
      {"alternating", 1999, 1200, 7001, 259},
      {"risers", 2048, 2047, 60000, 0},
      {"risers", 1024, 1500, 9000, 1},
      {"risers", 517, 400, 123457, 1022},
      {"edges", 2048, 2047, 100000, 0},
      {"composite", 2048, 2047, 240000, 257},
      {"steps", 2048, 400, 1920000, 0},
      {"steps", 1000, 1100, 250000, 0},
      {"steps", 2048, 2047, 30011, 0},
      {"straddles", 2048, 400, 1920000, 0},
      {"straddles", 2048, 1100, 1919999, 0},
      {"straddles", 1500, 2047, 480000, 0},
      {"straddles", 999, 300, 4800, 0},
  };
  std::uint32_t seed = 12345;
  for (const Row& r : rows) {
    float* x = views->scratch();
    fillScopeSignal(r.signal, x, r.n, r.width, r.height, seed);
    web::ScopeView::buildColumns(*views, r.width, r.height, r.n, r.first);
    DisplayRaster& built = views->raster();
    const std::int32_t builtShift = built.scrollShift(), builtFirst = built.firstColumn();
    DisplayRaster reference;
    ASSERT_TRUE(reference.valid());
    referenceColumns(reference, x, r.width, r.height, r.n, r.first);
    const std::string at = std::string(r.signal) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                           " n " + std::to_string(r.n) + " from " + std::to_string(r.first);
    // A column of four rows after the picture may take the last dots' right half.
    for (int level = 1; level < 4; ++level) {
      for (int c = 0; c < r.width + 4; ++c) {
        ASSERT_EQ(built.topAt(level, c), reference.topAt(level, c)) << at << " level " << level << " column " << c;
        ASSERT_EQ(built.bottomAt(level, c), reference.bottomAt(level, c))
            << at << " level " << level << " column " << c;
      }
    }
    const float f = static_cast<float>(r.width - 1) / static_cast<float>(std::max(1, r.n));
    EXPECT_EQ(builtShift, r.width - (static_cast<std::int32_t>(static_cast<float>(r.first) * f + 0.5f) + 4)) << at;
    EXPECT_EQ(builtFirst, static_cast<std::int32_t>((static_cast<std::int64_t>(r.width - 1) * r.first + r.n - 1) / r.n))
        << at;
  }
}

// The portable per-sample spans (for builds without SSE2) give the words the
// SSE2 ones give, over chunks of every length from 1 to the largest, with and
// without a sample after them.
TEST_F(DisplayFixture, ScopeSpanVersionsAgree) {
  struct Row {
    const char* signal;
    int width, height, n;
  } rows[] = {
      {"composite", 2048, 400, 1920000}, {"edges", 2048, 7, 300000}, {"risers", 1024, 2047, 90000},
      {"powers", 1500, 1100, 240000},    {"edges", 2, 1, 5000},      {"alternating", 2048, 2047, 60000},
  };
  std::uint32_t seed = 777;
  for (const Row& r : rows) {
    float* x = views->scratch();
    fillScopeSignal(r.signal, x, r.n, r.width, r.height, seed);
    web::ScopeSpanChunk k;
    const int margin = r.height / 7;
    const int usable = r.height - 2 * margin;
    k.centre = static_cast<float>(usable > 0 ? margin + (usable - 1) / 2 : margin);
    k.scale = static_cast<float>(usable - 1) / 65536.0f;
    k.lowest = static_cast<float>(r.height - 2);
    k.middle = static_cast<float>(r.height / 2);
    k.rowLimit = 400000.0f;
    k.f = static_cast<float>(r.width - 1) / static_cast<float>(r.n);
    k.fWide = k.f * 1.000001f;
    int count = 1;
    for (std::int32_t c = 0; c < r.n; c += k.count, count = count % web::ScopeSpanChunk::kMaxSamples + 1) {
      k.x = x + c;
      k.first = c;
      k.count = std::min(count, r.n - c);
      k.hasNext = c + k.count < r.n && count % 3 != 0;
      k.unit = std::ldexp(1.0f, std::ilogb(static_cast<float>(c + k.count) * k.f + k.fWide + 1.0f) - 23);
      web::ScopeSpans portable, sse2;
      web::scopeSpansPortable(k, portable);
      web::scopeSpansSse2(k, sse2);
      const std::string at = std::string(r.signal) + " from " + std::to_string(c) + " count " + std::to_string(k.count);
      ASSERT_EQ(portable.steppedCount, sse2.steppedCount) << at;
      for (int i = 0; i < portable.steppedCount; ++i) {
        ASSERT_EQ(portable.stepped[i], sse2.stepped[i]) << at;
        ASSERT_EQ(portable.steppedInEighth[i], sse2.steppedInEighth[i]) << at;
      }
      for (int i = 0; i < k.count; ++i) {
        ASSERT_EQ(portable.low8[i], sse2.low8[i]) << at << " sample " << i;
        ASSERT_EQ(portable.high8[i], sse2.high8[i]) << at << " sample " << i;
        ASSERT_EQ(portable.eighth[i], sse2.eighth[i]) << at << " sample " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(portable.row[i]), std::bit_cast<std::uint32_t>(sse2.row[i])) << at;
      }
    }
  }
}

TEST(MeterWords, LevelAndRangeWords) {
  struct {
    float level;
    std::uint16_t word;
  } levels[] = {{0.5f, 8192}, {1.2f, 16384}, {-0.1f, 65535}, {NAN, 0}, {0.0f, 0}, {1.0f, 16384}};
  for (auto r : levels) EXPECT_EQ(web::MeterReadings::levelWord(r.level), r.word) << r.level;
  struct {
    float range;
    std::uint16_t word;
  } ranges[] = {{-20.4f, 20}, {20.5f, 21}, {0.0f, 0}, {40.0f, 40}};
  for (auto r : ranges) EXPECT_EQ(web::MeterReadings::rangeWord(r.range), r.word) << r.range;
}

TEST_F(DisplayFixture, OneChannelMeterRecords) {
  web::PDisplayOne meter(&owner, viewText.data(), 7001, 40.0f, -1);
  struct Row {
    float main, extra, overlay, median;
    std::uint16_t words[5];  // main, extra, overlay, median, scheme
  } rows[] = {
      {0.1f, 0.1f, 1.0f, 0.001f, {8192, 8192, 16384, 65535, 65535}},
      {0.001f, -3.0f, 0.1f, 1.0f, {0, 65535, 8192, 16384, 3}},
      {1.0f, 0.0f, -1.0f, 0.1f, {16384, 0, 65535, 8192, 0}},
  };
  for (const Row& r : rows) {
    meter.readings[web::PDisplayOne::kMain][kBase] = r.main;
    meter.readings[web::PDisplayOne::kExtra][kBase] = r.extra;
    meter.readings[web::PDisplayOne::kOverlay][kBase] = r.overlay;
    meter.readings[web::PDisplayOne::kMedian][kBase] = r.median;
    const auto rec = record(meter, {7001, 0, 120, 33, 1});
    ASSERT_EQ(rec.size(), 16u);
    EXPECT_EQ(std::vector<std::uint16_t>(rec.begin(), rec.begin() + 10),
              (std::vector<std::uint16_t>{5, 13, 7001, 0, 120, 33, 1, 1, 40, 1}));
    EXPECT_EQ(std::vector<std::uint16_t>(rec.begin() + 10, rec.begin() + 15),
              std::vector<std::uint16_t>(r.words, r.words + 5));
    EXPECT_EQ(rec[15], 0);
  }
  EXPECT_TRUE(record(meter, {7001, 0, 120, 33, 0}, false, false).empty());
}

TEST_F(DisplayFixture, NaNReadingIsADisplayProblemOnly) {
  LastProblem::clear();
  web::PDisplayOne one(&owner, viewText.data(), 7002, 0.0f, 2);
  one.readings[web::PDisplayOne::kMain][kBase] = NAN;
  one.readings[web::PDisplayOne::kMedian][kBase] = 5e11f;
  const auto rec = record(one, {7002, 0, 0, 0, 1});
  EXPECT_EQ(rec[10], 0);
  EXPECT_EQ(rec[13], 0);
  EXPECT_EQ(rec[14], 2);
  EXPECT_EQ(LastProblem::level(), LastProblem::kLevelDisplay);
  EXPECT_EQ(LastProblem::count(), 0u);
  const std::string text = LastProblem::text();
  EXPECT_EQ(text.rfind(web::MeterReadings::kNaNText, 0), 0u);
  EXPECT_NE(text.find("1a7002 1m7002 "), std::string::npos);

  web::PDisplayTwo two(&owner, viewText.data(), 7003, 40.0f, 1.0f / std::log(10.0f) / 40.0f, 4);
  two.readings[web::PDisplayTwo::kMain][kBase][0] = 0.5f;
  two.readings[web::PDisplayTwo::kMain][kBase][1] = NAN;
  const auto rec2 = record(two, {7003, 0, 0, 0, 1});
  ASSERT_EQ(rec2.size(), 21u);
  EXPECT_EQ(rec2[10], 0);  // both of the pair count as 0, far below the range
  EXPECT_EQ(rec2[11], 0);
  EXPECT_NE(LastProblem::text().find("2a7003 "), std::string::npos);
  EXPECT_EQ(LastProblem::count(), 0u);
  LastProblem::clear();
}

TEST_F(DisplayFixture, TwoChannelMeterRecords) {
  web::PDisplayTwo meter(&owner, viewText.data(), 7004, 0.0f, 1.0f, 4);
  auto set = [&](int reading, float a, float b) {
    meter.readings[reading][kBase][0] = a;
    meter.readings[reading][kBase][1] = b;
  };
  set(web::PDisplayTwo::kMain, 0.5f, -1.0f);
  set(web::PDisplayTwo::kExtra, 0.25f, 1.5f);
  set(web::PDisplayTwo::kOverlay, 0.5f, 0.25f);
  set(web::PDisplayTwo::kGate, 0.25f, 0.5f);  // equal sums: the overlay goes
  set(web::PDisplayTwo::kMedian, 0.75f, 0.0f);
  meter.holdCountdown[0] = 30.0f;
  int held = 0;
  for (int i = 0; i < 40; ++i) {
    const auto rec = record(meter, {7004, 0, 10, 20, 1});
    ASSERT_EQ(rec.size(), 21u);
    if (i == 0) {
      EXPECT_EQ(std::vector<std::uint16_t>(rec.begin(), rec.begin() + 19),
                (std::vector<std::uint16_t>{6, 18, 7004, 0, 10, 20, 1, 1, 0, 0, 8192, 65535, 4096, 16384, 8192, 4096,
                                            12288, 0, 0}));
      EXPECT_EQ(rec[20], 0);
    }
    held += rec[19];
  }
  EXPECT_EQ(held, 31);  // a countdown of 30 holds the next 31 records
  set(web::PDisplayTwo::kGate, 0.5f, 0.5f);
  const auto gated = record(meter, {7004, 0, 10, 20, 1});
  EXPECT_EQ(gated[14], 8192);
  EXPECT_EQ(gated[18], 1);
  web::PDisplayScale scale(&owner, viewText.data(), 7006);
  EXPECT_EQ(record(scale, {7006, 2, 0, 0, 1}), (std::vector<std::uint16_t>{26, 3, 7006, 2, 1, 1}));
}

TEST_F(DisplayFixture, ReceiverRecords) {
  ReceptionTracker tracker;
  web::PReceiver receiver(&owner, viewText.data(), 7010, &tracker);
  for (int i = 0; i < ReceptionTracker::kSlots; ++i) {
    tracker.slots[i].hasMinOverall = true;
    tracker.slots[i].minOverall = i * 6000;
  }
  tracker.slots[5] = {true, 61000, true, -61000, true, 100000000, true, 7};
  tracker.slots[6] = {false, 61000, false, 0, true, -100000000, false, 3};
  struct Row {
    std::int32_t width, height;
    std::uint16_t w, h, length;
  } rows[] = {{300, 0, 0, 0, 5}, {5000, 2000, 1024, 1023, 4101}, {20, 50, 20, 50, 85}};
  tracker.head = 10;
  for (const Row& r : rows) {
    const auto rec = record(receiver, {7010, 0, r.width, r.height, 1});
    ASSERT_EQ(rec.size(), static_cast<std::size_t>(r.length) + 3);
    EXPECT_EQ(rec[0], web::WidgetType::kReceiver);
    EXPECT_EQ(rec[1], r.length);
    EXPECT_EQ(rec[4], r.w);
    EXPECT_EQ(rec[5], r.h);
  }
  // Write position 10, width 20: entries 1,014..1,023 then 0..9.
  const auto rec = record(receiver, {7010, 0, 20, 50, 1});
  for (int i = 0; i < 20; ++i) {
    const int entry = (1014 + i) % 1024;
    if (entry == 5 || entry == 6) continue;
    EXPECT_EQ(rec[8 + 4 * i], static_cast<std::uint16_t>(std::min(entry, 10000))) << i;
  }
  EXPECT_EQ(column(rec, 8, 1024 - 1014 + 5, 4), (std::vector<std::uint16_t>{10, 0xFFF6, 10000, 0x8007}));
  EXPECT_EQ(column(rec, 8, 1024 - 1014 + 6, 4), (std::vector<std::uint16_t>{0x8000, 0x8000, 0xD8F0, 3}));
  // New entries mark the element changed for every view, reported or not.
  tracker.changed.store(true);
  EXPECT_TRUE(record(receiver, {7010, 0, 20, 50, 0}, false, false).empty());
  EXPECT_FALSE(tracker.changed.load());
  EXPECT_TRUE(receiver.changedInView[17]);
}

}  // namespace
