#include "web/display_views.h"

#include "foundation/instance_config.h"
#include "foundation/logger.h"

namespace web {

DisplayViews::DisplayViews(const DisplayRaster& raster, BlackmanHarris* analyser, KovalinkInstanceConfig* config)
    : raster_(raster),
      scratch_(platform::makeAlignedArray<float>(kScratchSamples)),
      analyser_(analyser),
      config_(config) {
  if (!scratch_) reportMissing(Missing::kScratch);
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
  if (!config_) return;
  config_->logger().log(AsyncLog::kLevelCritical, "{}", kTexts[index]);
  config_->messages.addReplacing(kBoardKey, 3, kBoardKey, "{}", kTexts[index]);
}

}  // namespace web
