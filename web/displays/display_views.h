// What the server's display renderers work with, and own: the raster, the
// sample scratch that holds the samples of one render, and the spectrum
// analyser with its buffers. One per running server, built at its start;
// renders run one at a time under the server's request mutex, so nothing here
// is locked and nothing is allocated per request.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/aligned.h"
#include "web/displays/display_raster.h"

class BlackmanHarris;
class KovalinkInstanceConfig;

namespace web {

// The longest display record (a 2,048-column scope), in 16-bit words.
constexpr int kMaxRecordWords = 12 + 8 * 2048;

class DisplayViews {
 public:
  // The longest picture: a scope never shows more samples than a history may
  // be asked to keep, so the scratch holds that many (and the two extra
  // values of a packed half spectrum).
  static constexpr std::int32_t kScratchSamples = (1 << 22) + 2;

  // Whether the views build a spectrum analyser; without one the spectrum
  // stays empty and says so once.
  enum class Analysis { kWith, kWithout };

  // Allocates everything; what could not be had is told by rasterReady(),
  // scratchReady() and analyserReady(). Reports go to config when it is set.
  explicit DisplayViews(KovalinkInstanceConfig* config, Analysis analysis = Analysis::kWith);
  ~DisplayViews();
  DisplayViews(const DisplayViews&) = delete;
  DisplayViews& operator=(const DisplayViews&) = delete;

  bool rasterReady() const { return raster_.valid(); }
  bool scratchReady() const { return scratch_ && record_; }
  // The analyser and every buffer it works in.
  bool analyserReady() const { return analyserReady_; }

  DisplayRaster& raster() { return raster_; }
  float* scratch() { return scratch_.get(); }
  std::int32_t scratchSamples() const { return scratch_ ? kScratchSamples : 0; }
  BlackmanHarris* analyser() { return analyser_.get(); }
  // Room for the longest display record, for callers that copy it on.
  std::uint16_t* recordBuffer() { return record_.get(); }

  // A display that cannot be drawn for want of a resource: log and board,
  // once per kind for the life of this object.
  enum class Missing { kAnalyser, kTransform, kScratch };
  void reportMissing(Missing what);
  int missingReports() const { return reports_.load(); }

 private:
  DisplayRaster raster_;
  platform::AlignedArray<float> scratch_;
  platform::AlignedArray<std::uint16_t> record_;
  platform::AlignedArray<std::uint8_t> analysisBuffer_;
  std::uint8_t* fftWork_ = nullptr;
  std::unique_ptr<BlackmanHarris> analyser_;  // allocated on its own 64-byte boundary
  bool analyserReady_ = false;
  KovalinkInstanceConfig* config_;
  std::atomic<bool> reported_[3] = {};
  std::atomic<int> reports_{0};
};

}  // namespace web
