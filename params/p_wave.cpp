#include "params/p_wave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "params/param_ids.h"

namespace {

float clampSpan(float s) { return std::clamp(s, PWave::kMinimumSpan, PWave::kMaximumSpan); }

}  // namespace

PWave::PWave(ParamOwner* owner, char* viewTextArea, int id, SampleHistoryState* history_, PWave* master_,
             bool replyFlag_, float initialSpan, bool shortSpanEnabled_, bool fixedWindow_, const ParamKey& key,
             const ParamNameRecord& section, const ParamNameRecord& name)
    : ValueParam<float>(owner, viewTextArea, id, ParamType::Wave, ParamLabelList(""), key, section, name),
      replyFlag(replyFlag_),
      history(history_),
      shortSpanEnabled(shortSpanEnabled_),
      master(master_),
      fixedWindow(fixedWindow_) {
  assignAll(initialSpan);
  const bool named = nameText_[0] != '\0';
  savable = named;
  loadable = named;
  skipInReducedSave = named;
  layoutHint2 = 100;
  for (int i = 0; i < kViewSlotCount; ++i) {
    lastRedrawPosition[i] = -1;
    lastSpan[i] = -1.0f;
  }
}

bool PWave::hasOwnTypeCode() const {
  return typeCode == ParamType::Wave || typeCode == ParamType::Mpx || typeCode == ParamType::Wave3;
}

float PWave::get() const { return master != nullptr ? master->get() : current; }

bool PWave::setValue(float v) {
  if (!std::isfinite(v)) return false;
  return ValueParam<float>::setValue(v);
}

bool PWave::refusesText(int, const char* text) { return std::isnan(static_cast<float>(std::atof(text))); }

float PWave::parse(int, const char* text) { return clampSpan(static_cast<float>(std::atof(text))); }

float PWave::fromNormalised(int, float x) { return clampSpan(x * 1024.0f); }

float PWave::toNormalised(int) { return get() * (1.0f / 1024.0f); }

const char* PWave::valueText(int) {
  if (!savable) return "";
  std::snprintf(valueTextBuffer, kViewTextBytes - kValueTextOffset, "%f", static_cast<double>(get()));
  return valueTextBuffer;
}

const char* PWave::displayText() {
  thread_local char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%.5f", static_cast<double>(get()));
  return buffer;
}

bool PWave::updateLive(int view, int) {
  if (!isViewSlot(view)) return true;
  bool decision = false;
  if (master != nullptr && master->followCount[view] > 0) {
    --master->followCount[view];
    decision = master->redrawDecision[view];
  } else {
    if (history != nullptr) {
      const float s = std::clamp(get(), -kRedrawSeconds, kRedrawSeconds);
      const int w = static_cast<int>(std::fabs(s) * rate());
      const int position = history->readIndex[view].load(std::memory_order_relaxed);
      int a = position - lastRedrawPosition[view];
      if (a < 0) a += history->capacity.load(std::memory_order_relaxed);
      decision = a > w;
      if (decision) lastRedrawPosition[view] = position;
    }
    redrawDecision[view] = decision;
    followCount[view] = 3;
  }
  const float span = get();
  if (span != lastSpan[view]) {
    lastSpan[view] = span;
    spanChanged = true;
    decision = true;
  }
  if (decision) markChanged(view);
  return true;
}

bool PWave::ensureHistory(int, float extraSeconds, int sampleCount) {
  if (history == nullptr) return false;
  const float r = rate();
  const int n = std::max(sampleCount, 0);
  int extra = 0;
  if (!(static_cast<float>(n) / std::max(1.0f, r) > 0.1f)) {
    const float e = r * extraSeconds;
    extra = e > 0.0f && e < static_cast<float>(SampleHistoryState::kMaxRequestedLength) ? static_cast<int>(e) : 0;
  }
  const long long need = static_cast<long long>(history->mode.load(std::memory_order_relaxed)) * 65536 + n + extra;
  history->request(need);  // capped there
  return need <= history->capacity.load(std::memory_order_relaxed);
}

int PWave::takeNewSampleCount(int view) {
  if (!isViewSlot(view) || history == nullptr) return -1;
  const int c = history->scopeElapsed[view].exchange(0);
  const float r = rate();
  const float t = static_cast<float>(c) / std::max(1.0f, r);
  if (spanChanged) {
    spanChanged = false;
    return -1;
  }
  if (!(t > 0.0f)) return -1;
  return static_cast<int>(t * r + 0.5f);
}

bool PWave::isShortSpan() {
  if (master != nullptr) return master->isShortSpan();
  if (!shortSpanEnabled) return false;
  const float s = get();
  const float r = rate();
  const float samples = s > 0.0f ? s * r : std::fabs(s);
  const int n = samples < 2147483647.0f ? static_cast<int>(samples) : 2147483647;
  if (static_cast<float>(n) / std::max(1.0f, r) > 0.1f) return false;
  return s <= shortSpanLimit;
}

PMpx::PMpx(ParamOwner* owner, char* viewTextArea, SampleHistoryState* history_)
    : PWave(owner, viewTextArea, OUTPUT_FM_MPX, history_, nullptr, true, kSpanSamples, true, false, ParamKey(""),
            ParamNameRecord(""), ParamNameRecord("")) {
  typeCode = ParamType::Mpx;
}
