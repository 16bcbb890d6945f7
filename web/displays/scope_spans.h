// The per-sample part of the scope's column builder, over a chunk of
// samples: each sample's row, its eighth of a column, and the span of rows
// that its dot and the line to the next sample mark at its sub-row place,
// when that line steps whole rows exactly and stays in the sample's eighth.
// Other lines are left to the caller to step. A portable version and an
// SSE2 one (the x86-64 baseline) that gives the same words.
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace web {

struct ScopeSpanChunk {
  static constexpr int kMaxSamples = 256;

  const float* x = nullptr;  // samples first .. first + count - 1, and first + count when hasNext
  std::int32_t first = 0;    // index of x[0] in the picture
  int count = 0;             // 1..kMaxSamples
  bool hasNext = false;      // the chunk's last sample has a line after it
  // Row of a value v: centre - v * scale, limited to 0..lowest when inside
  // +-rowLimit, else middle.
  float centre = 0.0f, scale = 0.0f, lowest = 0.0f, middle = 0.0f, rowLimit = 0.0f;
  float f = 0.0f;      // columns per sample, below 1
  float fWide = 0.0f;  // f * 1.000001: a line's dots reach at most this far right, plus their rounding
  float unit = 0.0f;   // the most an x sum of a line in the chunk rounds by
};

struct ScopeSpans {
  // Per sample: rows times 8 plus the sub-row place (the same in both).
  std::int32_t low8[ScopeSpanChunk::kMaxSamples];
  std::int32_t high8[ScopeSpanChunk::kMaxSamples];
  std::int32_t eighth[ScopeSpanChunk::kMaxSamples];  // column times 8 plus the eighth
  float row[ScopeSpanChunk::kMaxSamples + 1];        // the sample's row (and the next one's)
  // Samples whose line is left to step (their spans hold only their dot),
  // in order, and whether that line's dots stay in the sample's eighth
  // (1: a rising line whose sums round where it crosses a power of two).
  std::int32_t stepped[ScopeSpanChunk::kMaxSamples];
  std::uint8_t steppedInEighth[ScopeSpanChunk::kMaxSamples];
  int steppedCount = 0;
};

// The biased binary exponent of a positive float.
inline int exponentOf(float v) { return static_cast<int>((std::bit_cast<std::uint32_t>(v) >> 23) & 0xFF); }

// The row of value v.
inline float scopeRowOf(const ScopeSpanChunk& k, float v) {
  const float y = k.centre - v * k.scale;
  return y > -k.rowLimit && y < k.rowLimit ? std::min(std::max(y, 0.0f), k.lowest) : k.middle;
}

// The span of sample i of the chunk from the rows of it and the next.
inline void scopeSpanOf(const ScopeSpanChunk& k, ScopeSpans& out, int i) {
  const float cy = out.row[i];
  const float dy = out.row[i + 1] - cy;
  const float ady = std::fabs(dy);
  const float px = static_cast<float>(k.first + i) * k.f;
  const int eighth = static_cast<int>(px * 8.0f);
  const int y8 = static_cast<int>(cy * 8.0f);
  const int steep = ady > 1.0f;
  const int up = dy > 0.0f;
  const int steps = static_cast<int>(ady) & -steep;
  // The line's dots end left of the eighth's right edge, whatever their sums:
  // they reach px + f at most, plus unit per sum; the four more units cover
  // the rounding of this sum itself.
  const float limit = static_cast<float>(eighth + 1) * 0.125f;
  const int inEighth = px + k.fWide + k.unit * static_cast<float>(steps + 4) < limit;
  // A rising line's sums are exact below the next power of two (a falling
  // one's always are, down to row 0).
  const int risesExactly = (cy >= 1.0f) & (exponentOf(cy) == exponentOf(cy + static_cast<float>(steps)));
  int lo = y8 - ((8 * steps) & (up - 1));
  int hi = y8 + ((8 * steps) & -up);
  if (steep & ~(inEighth & (risesExactly | (up ^ 1)))) {
    lo = hi = y8;
    out.steppedInEighth[out.steppedCount] = static_cast<std::uint8_t>(inEighth);
    out.stepped[out.steppedCount++] = i;
  }
  out.low8[i] = lo;
  out.high8[i] = hi;
  out.eighth[i] = eighth;
}

void scopeSpansPortable(const ScopeSpanChunk& chunk, ScopeSpans& out);
void scopeSpansSse2(const ScopeSpanChunk& chunk, ScopeSpans& out);

// The version for this build.
inline void scopeSpans(const ScopeSpanChunk& chunk, ScopeSpans& out) {
#if defined(__SSE2__)
  scopeSpansSse2(chunk, out);
#else
  scopeSpansPortable(chunk, out);
#endif
}

}  // namespace web
