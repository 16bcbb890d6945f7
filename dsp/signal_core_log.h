// The log line that says which code level runs (and whether KOVALINK_CODE_LEVEL
// capped it). Kept apart so the core itself needs no logger.
#pragma once

namespace AsyncLog {
class Logger;
}

namespace dsp {

// Logs codeLevelReport() at level 2 (info), or at level 3 when the cap variable
// held something other than 0 to 5. Call after the core is initialised.
void logCodeLevel(AsyncLog::Logger& logger);

}  // namespace dsp
