#include "dsp/signal_core_log.h"

#include <string>

#include "dsp/signal_core.h"
#include "foundation/logger.h"

namespace dsp {

void logCodeLevel(AsyncLog::Logger& logger) {
  const std::string report = codeLevelReport();
  logger.log(codeLevelChoice().capInvalid ? AsyncLog::kLevelWarning : AsyncLog::kLevelInfo, "{}", report);
}

}  // namespace dsp
