#include "audio/sample_ring.h"

#include "audio/audio_log.h"

namespace sample_ring_detail {

void logPushOverflow(KovalinkInstanceConfig* config, const std::string& name, std::uint32_t count,
                     std::uint32_t written) {
  audioLog(config, AsyncLog::kLevelError, "Buffer too full: cannot write {:d} samples @ {} (writing {})", count,
           name.c_str(), written);
}

void logWindowOverflow(KovalinkInstanceConfig* config, const std::string& name, std::uint32_t windowSize) {
  audioLog(config, AsyncLog::kLevelError, "Buffer too full: cannot write {:d} samples in sliding window @ {}",
           windowSize, name.c_str());
}

void logBadWindow(KovalinkInstanceConfig* config, const std::string& name, std::uint32_t windowSize,
                  std::uint32_t slide) {
  audioLog(config, AsyncLog::kLevelError, "Sliding window of {:d} samples with slide {} refused @ {}", windowSize,
           slide, name.c_str());
}

void logUnderflow(KovalinkInstanceConfig* config, const std::string& name, std::uint32_t requested, std::uint32_t got,
                  std::uint32_t slide) {
  audioLog(config, AsyncLog::kLevelError,
           "Buffer empty, but {:d} samples requested @ {} (reading {} instead, sliding size {})", requested,
           name.c_str(), got, slide);
}

}  // namespace sample_ring_detail
