#include "web/display_views.h"

#include "foundation/board_keys.h"
#include "foundation/board_report.h"

namespace web {

DisplayViews::DisplayViews(const DisplayRaster& raster, BlackmanHarris* analyser, KovalinkInstanceConfig* config)
    : raster_(raster),
      scratch_(platform::makeAlignedArray<float>(kScratchSamples)),
      record_(platform::makeAlignedArray<std::uint16_t>(kMaxRecordWords)),
      analyser_(analyser),
      config_(config) {
  if (!scratch_ || !record_) reportMissing(Missing::kScratch);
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
