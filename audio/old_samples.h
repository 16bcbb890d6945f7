// A sample history for the web scope and spectrum displays: the fields that
// the waveform elements read and write without a lock. The audio input owns
// the ring itself and grows it to the wanted size off the audio thread.
#pragma once

#include <atomic>

#include "audio/audio.h"

// An analysis object of the Audio family that uses none of the base's
// geometry; deleting it through an Audio pointer runs its own destructor.
struct OldSamples : public Audio {
    static constexpr int kViewSlots = 31;
    static constexpr int kInitialRingSize = 24000;
    // Sizes asked for by displays are capped here (10 s at 192 kHz and the
    // mode's margin fit well below it).
    static constexpr int kMaxWantedSize = 1 << 22;

    std::atomic<float> sampleRate{0.0f};         // samples per second
    std::atomic<int> ringSize{kInitialRingSize};  // samples held
    std::atomic<int> mode{1};
    std::atomic<int> wantedSize{0};               // readers raise it; the ring grows to it
    // The history's current position as copied for each view slot when the
    // views are refreshed.
    std::atomic<int> publishedPosition[kViewSlots] = {};
    // Samples counted for each view slot by the scope writer; taken (and set
    // to 0) by the waveform element.
    std::atomic<int> newSampleCount[kViewSlots] = {};
};
