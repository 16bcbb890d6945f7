// The element behind a live waveform display (PWave) and the composite
// spectrum display (PMpx): its value is the span shown (seconds when positive,
// a sample count when negative); it decides per view slot when the display is
// redrawn and keeps the sample history large enough.
#pragma once

#include <vector>

#include "foundation/sample_history_state.h"
#include "params/value_param.h"
#include "platform/mutex.h"

class PWave : public ValueParam<float> {
 public:
  static constexpr float kMinimumSpan = 0.0025f;
  static constexpr float kMaximumSpan = 10.0f;
  static constexpr float kRedrawSeconds = 0.03333f;  // at most about 30 redraws a second

  // Saved and loaded exactly when the name record is not empty.
  PWave(ParamOwner* owner, char* viewTextArea, int id, SampleHistoryState* history, PWave* master, bool replyFlag,
        float initialSpan, bool shortSpanEnabled, bool fixedWindow, const ParamKey& key, const ParamNameRecord& section,
        const ParamNameRecord& name);

  // The redraw decision for view slot `view`; marks the view changed when
  // the display must be sent again. Always true.
  bool updateLive(int view, int flag) override;
  const char* valueText(int index) override;  // "%f" of the span ("" when not savable)
  const char* displayText() override;         // "%.5f", cut to 7 characters
  float toNormalised(int index) override;     // span / 1024
  float get() const override;                 // the master's span when there is one
  bool setValue(float v) override;            // NaN and infinities refused
  bool hasOwnTypeCode() const override;
  bool equals(float a, float b) const override { return a == b; }
  void assign(float* destination, float v) override { *destination = v; }
  float parse(int index, const char* text) override;  // atof, held within 0.0025..10
  float fromNormalised(int index, float x) override;  // x * 1024, held within 0.0025..10

  // Raises the history's wanted size for a display of n samples (plus x
  // seconds for short displays); true when the history already holds them.
  virtual bool ensureHistory(int view, float extraSeconds, int sampleCount);
  // New samples counted for the view since the last call; -1 when a full
  // redraw is due.
  virtual int takeNewSampleCount(int view);
  virtual bool isShortSpan();

  // Per-view sample buffers of the scope writer (which sizes them).
  std::vector<float> viewBuffers[2][kViewSlotCount];
  bool replyFlag;
  SampleHistoryState* history;  // not owned
  bool shortSpanEnabled;
  int lastRedrawPosition[kViewSlotCount];
  PWave* master;  // whose span and redraw decisions this one follows, or null
  float viewDelay[kViewSlotCount] = {};
  bool redrawDecision[kViewSlotCount] = {};
  int followCount[kViewSlotCount] = {};
  bool fixedWindow;
  float lastSpan[kViewSlotCount];
  bool spanChanged = true;
  float shortSpanLimit = 0.06f;
  // Held by the scope writer while it works on a view slot's buffers (it
  // waits at most 500 ms).
  platform::RecursiveTimedMutex viewMutex[kViewSlotCount];

 protected:
  bool refusesText(int index, const char* text) override;
  float rate() const { return history != nullptr ? history->sampleRate.load(std::memory_order_relaxed) : 0.0f; }
};

class PMpx : public PWave {
 public:
  static constexpr int kFrequencyLimitHz = 62000;
  static constexpr float kSpanSamples = -8192.0f;

  PMpx(ParamOwner* owner, char* viewTextArea, SampleHistoryState* history);

  bool hasOwnTypeCode() const override { return typeCode == ParamType::Mpx; }
  int takeNewSampleCount(int) override { return 0; }
  bool isShortSpan() override { return shortSpanEnabled; }

  int frequencyLimit = kFrequencyLimitHz;
};
