#include "web/displays/display_views.h"

#include <new>

#include "audio/blackman_harris.h"
#include "dsp/fft.h"
#include "dsp/signal_core.h"
#include "foundation/board_keys.h"
#include "foundation/board_report.h"

namespace web {

DisplayViews::DisplayViews(KovalinkInstanceConfig* config, Analysis analysis)
    : scratch_(platform::makeAlignedArray<float>(kScratchSamples)),
      record_(platform::makeAlignedArray<std::uint16_t>(kMaxRecordWords)),
      config_(config) {
  if (analysis == Analysis::kWithout) return;
  analysisBuffer_ = platform::makeAlignedArray<std::uint8_t>(BlackmanHarris::kAnalysisBufferBytes);
  const std::int32_t workBytes = dsp::fftWorkBufferSize;
  fftWork_ = workBytes > 0 ? static_cast<std::uint8_t*>(dsp::allocateSignalBuffer(workBytes)) : nullptr;
  try {
    analyser_ = std::make_unique<BlackmanHarris>(BlackmanHarris::Buffers{analysisBuffer_.get(), fftWork_});
  } catch (const std::bad_alloc&) {
    analyser_.reset();
  }
  analyserReady_ = analysisBuffer_ && analyser_ && (workBytes <= 0 || fftWork_);
}

DisplayViews::~DisplayViews() {
  analyser_.reset();
  if (fftWork_) dsp::freeSignalBuffer(fftWork_);
}

void DisplayViews::reportMissing(Missing what) {
  const int index = static_cast<int>(what);
  if (reported_[index].exchange(true)) return;
  reports_.fetch_add(1);
  static constexpr const char* kTexts[] = {
      "Web interface: the spectrum analyser is missing; the spectrum display stays empty",
      "Web interface: no transform of the spectrum's length; the spectrum display stays empty",
      "Web interface: not enough memory for the display samples; the scope and spectrum stay empty",
  };
  reportReplacingAndLog(config_, BoardLevel::kFailure, board_key::kWebDisplays, AsyncLog::kLevelCritical, "{}",
                        kTexts[index]);
}

}  // namespace web
