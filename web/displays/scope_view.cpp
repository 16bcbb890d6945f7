#include "web/displays/scope_view.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>

#include "audio/old_samples.h"
#include "params/p_wave.h"
#include "web/displays/display_views.h"
#include "web/displays/scope_spans.h"

namespace web {
namespace {

constexpr int kLastViewPosition = SampleHistoryState::kViewSlots - 1;

std::int32_t wrapInto(std::int64_t position, std::int32_t size) {
  if (size <= 0) return 0;
  std::int64_t r = position % size;
  if (r < 0) r += size;
  return static_cast<std::int32_t>(r);
}

// Holds the history's ring in use for one view position, by the histories'
// reader protocol: the ring it names is not freed while held.
class RingHold {
 public:
  RingHold(OldSamples& history, int view) : view_(view) {
    history.reading[view].store(true);
    ring_ = history.ring.load();
    for (;;) {
      ring_->readers[view].fetch_add(1);
      SampleHistoryRing* again = history.ring.load();
      if (again == ring_) break;
      ring_->readers[view].fetch_sub(1);
      ring_ = again;
    }
    history.reading[view].store(false);
    size_ = std::min(history.capacity.load(), ring_->size);
  }
  ~RingHold() { ring_->readers[view_].fetch_sub(1); }
  RingHold(const RingHold&) = delete;
  RingHold& operator=(const RingHold&) = delete;

  std::int32_t size() const { return size_; }
  float at(std::int32_t i) const { return ring_->data[i].load(std::memory_order_relaxed); }

 private:
  int view_;
  SampleHistoryRing* ring_;
  std::int32_t size_;
};

// Whether the rows of steps dots from py by sy are py + k * sy exactly (so
// they keep py's sub-row phase): sy is +-1; py - k is exact for py >= k;
// py + k is exact while it stays below the next power of two (and py is at
// least 1).
bool rowsStepExactly(float py, float sy, int steps) {
  if (sy != 1.0f && sy != -1.0f) return false;
  return sy < 0.0f || (py >= 1.0f && exponentOf(py) == exponentOf(py + static_cast<float>(steps)));
}

// A bound above the x of every dot stepped from px (each x the one before
// plus f / d, rounded): the start plus f plus the rounding of every sum (at
// most half a unit in the last place of the largest, each).
float highestStepX(float px, float f, int steps) {
  const float reach = px + f * 1.000001f + 1.0f;
  const float unit = std::bit_cast<float>(static_cast<std::uint32_t>(std::max(exponentOf(reach) - 23, 1)) << 23);
  return px + f * 1.000001f + unit * static_cast<float>(steps + 4);
}

// A line steeper than a row per dot (|sy| exactly 1) whose dots all fall in
// one eighth of a column: the dots the step loop would place lie on whole
// rows apart with one sub-row phase, so their marks follow from the first
// and the last. False when that cannot be shown without stepping: the dots'
// x may cross an eighth, or a row sum may round.
bool steepRunFits(float px, float py, float f, float sx, float sy, int steps) {
  if (!rowsStepExactly(py, sy, steps)) return false;
  return static_cast<int>((px + sx) * 8.0f) == static_cast<int>(highestStepX(px, f, steps) * 8.0f);
}

// The dots of a trace, gathered per eighth of a column: a level keeps only
// the topmost and bottommost row it touched in a column, so of the dots at
// one sub-pixel place only the highest and the lowest row count. Each group
// is drawn once when the trace leaves its eighth (a trace that comes back
// opens another group; the marks are the same).
class DotGroups {
 public:
  explicit DotGroups(DisplayRaster& raster) : raster_(raster) { reset(); }

  // The dot plot() would place at (x, y): x at least 0, so int(x * 8) is
  // its column times 8 plus its eighth.
  void dot(float x, float y) {
    enter(static_cast<int>(x * 8.0f));
    dotHere(y);
  }
  // count dots at x and rows y, y + step, ... (step +1 or -1).
  void run(float x, float y, int count, int step) {
    enter(static_cast<int>(x * 8.0f));
    runHere(y, count, step);
  }
  // The same in the eighth last entered.
  void runHere(float y, int count, int step) {
    const int row = static_cast<int>(y);
    const int last = row + step * (count - 1);
    take(phaseOf(y, row), std::min(row, last), std::max(row, last));
  }
  void dotHere(float y) {
    const int row = static_cast<int>(y);
    take(phaseOf(y, row), row, row);
  }
  // The column times 8 plus the eighth that the next dots fall in.
  void enter(int eighth) {
    if (eighth == eighth_) return;
    flush();
    eighth_ = eighth;
  }
  void flush() {
    for (unsigned rest = used_; rest != 0; rest &= rest - 1) {
      const int v = std::countr_zero(rest);
      raster_.plotSpan(eighth_ >> 3, eighth_ & 7, v, low_[v], high_[v]);
      low_[v] = INT_MAX;
      high_[v] = INT_MIN;
    }
    used_ = 0;
  }

 private:
  static int phaseOf(float y, int row) { return static_cast<int>((y - static_cast<float>(row)) * 8.0f) & 7; }
  void take(int v, int low, int high) {
    used_ |= 1u << v;
    low_[v] = std::min(low_[v], low);
    high_[v] = std::max(high_[v], high);
  }
  void reset() {
    for (int v = 0; v < 8; ++v) {
      low_[v] = INT_MAX;
      high_[v] = INT_MIN;
    }
    used_ = 0;
  }

  DisplayRaster& raster_;
  int eighth_ = -1;
  unsigned used_ = 0;  // bit v: a dot of sub-row phase v was taken
  int low_[8];         // per sub-row phase, the topmost row taken (INT_MAX: none)
  int high_[8];        // and the bottommost
};

// Rows lo8 / 8 to hi8 / 8 at sub-row place v (rows times 8 plus the place)
// joined to the place's span of the eighth.
void widenSpan(int v, int lo8, int hi8, int* low8, int* high8, unsigned& taken) {
  taken |= 1u << v;
  low8[v] = std::min(low8[v], lo8);
  high8[v] = std::max(high8[v], hi8);
}

// The rows a rising line steps from y (at least 0) by whole rows, steps
// times, each the one before plus 1 rounded: into low8 and high8 (per
// sub-row place, rows times 8 plus the place), a run per power of two
// crossed. Below the next power of two the sums are exact and keep y's
// place; the step that crosses it rounds once.
void risingRows(float y, int steps, int* low8, int* high8, unsigned& taken) {
  while (steps > 0) {
    if (y >= 1.0f) {
      const float bound = std::bit_cast<float>(static_cast<std::uint32_t>(exponentOf(y) + 1) << 23);
      const float gap = bound - y;  // exact: y lies in [bound / 2, bound)
      int room = static_cast<int>(gap);
      if (static_cast<float>(room) == gap) --room;  // y + room must stay below the bound
      const int run = std::min(room, steps);
      if (run > 0) {
        const int y8 = static_cast<int>(y * 8.0f);
        widenSpan(y8 & 7, y8 + 8, y8 + 8 * run, low8, high8, taken);
        y += static_cast<float>(run);
        steps -= run;
        continue;
      }
    }
    y += 1.0f;
    --steps;
    const int y8 = static_cast<int>(y * 8.0f);
    widenSpan(y8 & 7, y8, y8, low8, high8, taken);
  }
}

}  // namespace

float ScopeView::zoomFactor(std::int32_t steps) { return std::pow(kZoomStep, static_cast<float>(steps)); }

bool ScopeView::applyZoom(PWave& element, float factor) {
  if (element.typeCode == ParamType::Mpx) return false;
  bool changed;
  if (element.master != nullptr) {
    changed = applyZoom(*element.master, factor);
  } else {
    float span = element.get() * factor;
    if (std::isnan(span)) return false;
    if (span >= kMaxSpanSeconds) span = kMaxSpanSeconds;
    if (span > kSkippedSpanLow && span < kSkippedSpanHigh) span = kSkippedSpanTarget;
    span = std::max(span, kMinSpanSeconds);
    changed = element.setValue(span);
  }
  if (changed) element.spanChanged = true;
  return changed;
}

int ScopeView::viewPosition(const PWave& element, int viewSlot) {
  const int offset = element.master != nullptr ? 1 : 0;
  return std::clamp(viewSlot + offset, 0, kLastViewPosition);
}

void ScopeView::trackViewPosition(PWave& element, OldSamples& history, int viewSlot, std::int32_t n) {
  const int p = viewPosition(element, viewSlot);
  element.viewDelay[p] = 0.0f;
  const float rate = history.sampleRate.load();
  const float perSecond = std::max(1.0f, rate);
  const std::int32_t mode = std::max(1, history.mode.load());
  std::int32_t d = 0;
  std::int32_t size = std::min(history.capacity.load(), history.ring.load()->size);
  if (element.master != nullptr) {
    const int q = viewPosition(*element.master, viewSlot);
    element.viewDelay[p] = element.master->viewDelay[q];
    d = static_cast<std::int32_t>(element.viewDelay[p] * perSecond);
  } else {
    if (n == 0) return;
    RingHold hold(history, p);
    size = hold.size();
    const std::int32_t head = history.readIndex[p].load();
    if (static_cast<float>(n) / perSecond > kTriggerRegionSeconds) {
      history.scopeLevel[p].store(0.0f);
      d = 0;
    } else {
      const std::int32_t lag =
          element.fixedWindow ? std::max(static_cast<std::int32_t>(kFixedLagSeconds * rate), n) : n;
      std::int32_t u = history.scopeSearchPosition[p].load();
      std::int32_t v = wrapInto(static_cast<std::int64_t>(u) + n / 4, size);
      const std::int32_t e = wrapInto(static_cast<std::int64_t>(head) - lag - kNewestGap * mode, size);
      const float coefficient = std::min(kMaxSmoothing, (2400.0f / static_cast<float>(n)) * kSmoothing);
      if (wrapInto(static_cast<std::int64_t>(e) - v, size) > size / 2) u = v = e;
      u = wrapInto(u, size);
      std::int32_t best = u;
      float b = history.scopeLevel[p].load();
      if (element.shortSpanLimit > element.get()) {
        for (std::int32_t i = u; i != v; i = (i + 1 == size ? 0 : i + 1)) {
          b = b * (1.0f - coefficient) + hold.at(i) * coefficient;
        }
        float peak = 0.0f;
        for (std::int32_t i = v; i != e; i = (i + 1 == size ? 0 : i + 1)) {
          b = b * (1.0f - coefficient) + hold.at(i) * coefficient;
          if (b >= peak) {
            peak = b;
            best = i;
          }
        }
      }
      history.scopeSearchPosition[p].store(e);
      history.scopeLevel[p].store(b);
      d = wrapInto(static_cast<std::int64_t>(head) - (static_cast<std::int64_t>(best) + n / 2), size);
    }
  }
  // How far the picture's right edge moved since this view's last picture;
  // more than half a ring written in between makes the next one whole.
  const std::int32_t w = history.writeIndex.load();
  const std::int64_t written = static_cast<std::int64_t>(w) - history.lastSeenWriteIndex.load() +
                               static_cast<std::int64_t>(history.wrapCount.exchange(0)) * size;
  history.lastSeenWriteIndex.store(w);
  if (written > size / 2) {
    history.scopeLastStart[p].store(-1);
    history.scopeElapsed[p].store(-1);
  } else {
    const std::int32_t edge = history.readIndex[p].load() - d;
    std::int32_t diff = edge - history.scopeLastStart[p].load();
    history.scopeLastStart[p].store(edge);
    if (diff < 0) diff += size;
    const std::int32_t count = history.scopeElapsed[p].load();
    if (edge < 0 || diff < 0 || count < 0) {
      history.scopeElapsed[p].store(-1);
    } else {
      history.scopeElapsed[p].store(count + diff);
    }
  }
  if (element.master == nullptr) element.viewDelay[p] = static_cast<float>(d) / perSecond;
}

void ScopeView::render(DisplayViews& views, int viewSlot, int width, int height, PWave& element, OldSamples& history,
                       bool forced) {
  DisplayRaster& raster = views.raster();
  raster.setScroll(0, 0);
  // A render that draws nothing (the history is still growing to the span)
  // leaves blank columns, not the last picture of another element or view.
  raster.clearColumns(width + 4, true);
  const float rate = history.sampleRate.load();
  const float spanSamples = element.get() * rate;
  const std::int32_t n = spanSamples > 0.0f && spanSamples < 2147483520.0f ? static_cast<std::int32_t>(spanSamples) : 0;
  const int p = viewPosition(element, viewSlot);
  // Renders of one element for one view wait for each other a while; after
  // that the render goes on (the request mutex still keeps the raster safe).
  const bool locked = element.viewMutex[p].try_lock_for(std::chrono::milliseconds(kViewLockMs));
  struct Unlock {
    PWave& e;
    int p;
    bool locked;
    ~Unlock() {
      if (locked) e.viewMutex[p].unlock();
    }
  } unlock{element, p, locked};

  if (!element.ensureHistory(p, 0.0f, n)) return;
  float* scratch = views.scratch();
  if (!scratch || n > views.scratchSamples()) {
    if (!scratch) views.reportMissing(DisplayViews::Missing::kScratch);
    return;
  }
  trackViewPosition(element, history, viewSlot, n);
  const std::int32_t moved = forced ? -1 : element.takeNewSampleCount(p);
  std::int32_t old = moved > 0 && moved < n ? n - moved : 0;
  if (element.isShortSpan()) old = 0;
  const float f = static_cast<float>(width - 1) / static_cast<float>(std::max(1, n));
  // Samples that span three columns are drawn again (all of them at width 1).
  const double overlap = f > 0.0f ? std::trunc(static_cast<double>(kOverlapColumns) / f + 0.5) : 4294967296.0;
  const std::int32_t first = static_cast<std::int32_t>(std::max(0.0, static_cast<double>(old) - overlap));

  const std::int32_t mode = std::max(1, history.mode.load());
  const float anchor = element.viewDelay[p];
  std::int64_t start = static_cast<std::int64_t>(history.readIndex[p].load()) - n -
                       static_cast<std::int64_t>(std::trunc(rate * anchor + 0.5f));
  if (anchor == 0.0f) start -= static_cast<std::int64_t>(kNewestGap) * mode;
  const std::int32_t from = std::max(first - 1, 0);
  if (n > from) {
    const std::int64_t end = start + n;
    const std::int32_t got = history.readBack(p, wrapInto(end, history.capacity.load()), n - from, scratch + from);
    if (got > 0 && mode > 1) {
      for (std::int32_t i = from; i < from + got; ++i) scratch[i] *= static_cast<float>(mode);
    }
  }
  buildColumns(views, width, height, n, first);
}

void ScopeView::buildColumns(DisplayViews& views, int width, int height, std::int32_t n, std::int32_t first) {
  DisplayRaster& raster = views.raster();
  const float* x = views.scratch();
  raster.clearColumns(width + 4, true);
  const float f = static_cast<float>(width - 1) / static_cast<float>(std::max(1, n));
  // No samples (the rate is not known yet): nothing to place, start at 0.
  raster.setScroll(width - (static_cast<std::int32_t>(static_cast<float>(first) * f + 0.5f) + 4),
                   n > 0 ? static_cast<std::int32_t>((static_cast<std::int64_t>(width - 1) * first + n - 1) / n) : 0);
  if (n <= 0 || !x) return;

  const int margin = height / 7;
  const int usable = height - 2 * margin;
  const int centre = usable > 0 ? margin + (usable - 1) / 2 : margin;
  const float scale = static_cast<float>(usable - 1) / kRowsPerFullScale;
  const float lowest = static_cast<float>(height - 2);
  const float middle = static_cast<float>(height / 2);
  auto rowOf = [&](float v) {
    float y = static_cast<float>(centre) - v * scale;
    if (y > -kRowLimit && y < kRowLimit) return std::min(std::max(y, 0.0f), lowest);
    return middle;
  };

  // Every sample's dot, and the dots along a line steeper than a row per
  // dot between two samples (stepped from the sample before), as a trace
  // of 2 x 2 dots would mark them.
  DotGroups dots(raster);
  // The dots of the line from sample c - 1 (row py) to sample c (row cy),
  // each stepped as the line steps them.
  auto lineDots = [&](std::int32_t c, float py, float cy) {
    const float dy = cy - py;
    const float d = std::max(f, std::fabs(dy));
    if (c <= 0 || d <= 1.0f) return;
    float px = static_cast<float>(c - 1) * f;
    const int steps = static_cast<int>(d);
    // dy / d: d is |dy| when the line is steeper than it is wide, so +-1.
    const float sy = std::fabs(dy) >= f ? std::copysign(1.0f, dy) : dy / d;
    const int step = sy > 0.0f ? 1 : -1;
    // Every dot's x lies between px and the bound, so when both are in
    // one eighth so are the dots, whatever their sums.
    const int from = static_cast<int>(px * 8.0f);
    const bool exactRows = rowsStepExactly(py, sy, steps);
    if (exactRows && from == static_cast<int>(highestStepX(px, f, steps) * 8.0f)) {
      dots.run(px, py + sy, steps, step);
      return;
    }
    const float sx = f / d;
    if (steepRunFits(px, py, f, sx, sy, steps)) {
      dots.run(px + sx, py + sy, steps, step);
    } else if (exactRows) {
      // Only the x of each dot needs its own sum: the rows are whole
      // steps apart, so the dots go as runs, one per eighth crossed.
      float xk = px + sx;
      float runX = xk;
      int runFirst = 1;
      int key = static_cast<int>(xk * 8.0f);
      for (int k = 2; k <= steps; ++k) {
        xk += sx;
        const int next = static_cast<int>(xk * 8.0f);
        if (next != key) {
          dots.run(runX, py + sy * static_cast<float>(runFirst), k - runFirst, step);
          runFirst = k;
          runX = xk;
          key = next;
        }
      }
      dots.run(runX, py + sy * static_cast<float>(runFirst), steps + 1 - runFirst, step);
    } else {
      for (int k = 0; k < steps; ++k) {
        px += sx;
        py += sy;
        dots.dot(px, py);
      }
    }
  };

  const std::int32_t q = std::max(0, first - 1);
  float py = rowOf(x[q]);
  if (f >= 1.0f) {
    // Fewer samples than columns: every line is stepped.
    for (std::int32_t c = first; c < n; ++c) {
      const float cy = rowOf(x[c]);
      lineDots(c, py, cy);
      dots.dot(static_cast<float>(c) * f, cy);
      py = cy;
    }
    dots.flush();
    return;
  }
  // The line into the first sample starts at the sample before, which has
  // no dot of its own.
  if (first > 0) {
    const float cy = rowOf(x[first]);
    lineDots(first, py, cy);
    py = cy;
  }
  // A sample's dot and the line from it to the next sample are one span of
  // rows at the sample's sub-row place when the line's rows step exactly
  // and its dots stay in the sample's eighth (almost every line of a long
  // picture); other lines are stepped. Per eighth, each sub-row place keeps
  // its topmost and bottommost row, as rows times 8 plus the place.
  ScopeSpanChunk chunk;
  chunk.centre = static_cast<float>(centre);
  chunk.scale = scale;
  chunk.lowest = lowest;
  chunk.middle = middle;
  chunk.rowLimit = kRowLimit;
  chunk.f = f;
  chunk.fWide = f * 1.000001f;
  ScopeSpans spans;
  int eighth = -1;
  int low8[8], high8[8];
  unsigned taken = 0;  // bit v: sub-row place v has a span in this eighth
  auto flushEighth = [&] {
    for (; taken != 0; taken &= taken - 1) {
      const int v = std::countr_zero(taken);
      raster.plotSpan(eighth >> 3, eighth & 7, v, low8[v] >> 3, high8[v] >> 3);
      low8[v] = INT_MAX;
      high8[v] = INT_MIN;
    }
  };
  for (int v = 0; v < 8; ++v) {
    low8[v] = INT_MAX;
    high8[v] = INT_MIN;
  }
  for (std::int32_t c = first; c < n; c += chunk.count) {
    chunk.x = x + c;
    chunk.first = c;
    chunk.count = static_cast<int>(std::min<std::int32_t>(ScopeSpanChunk::kMaxSamples, n - c));
    chunk.hasNext = c + chunk.count < n;
    // Half the unit in the last place of the x sums of a line from the
    // chunk's last sample: the most that each sum of any line in it rounds.
    const float reach = static_cast<float>(c + chunk.count) * f + chunk.fWide + 1.0f;
    chunk.unit = std::bit_cast<float>(static_cast<std::uint32_t>(std::max(exponentOf(reach) - 24, 1)) << 23);
    scopeSpans(chunk, spans);
    int next = 0;
    for (int i = 0; i < chunk.count; ++i) {
      if (spans.eighth[i] != eighth) {
        if (eighth >= 0) flushEighth();
        eighth = spans.eighth[i];
      }
      widenSpan(spans.low8[i] & 7, spans.low8[i], spans.high8[i], low8, high8, taken);
      if (next < spans.steppedCount && spans.stepped[next] == i) {
        const float cy = spans.row[i];
        if (spans.steppedInEighth[next]) {
          risingRows(cy, static_cast<int>(spans.row[i + 1] - cy), low8, high8, taken);
        } else {
          lineDots(c + i + 1, cy, spans.row[i + 1]);
        }
        ++next;
      }
    }
  }
  if (eighth >= 0) flushEighth();
  dots.flush();
}

}  // namespace web
