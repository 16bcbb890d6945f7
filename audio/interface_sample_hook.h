// The audio tap that feeds the web interface's displays: every block the
// sound-card source hands it goes into its sample history (see OldSamples),
// which it shares with the encoder instance.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>

#include "audio/old_samples.h"
#include "audio/sample_hook.h"

class InterfaceSampleHook final : public SampleHook {
 public:
  explicit InterfaceSampleHook(std::shared_ptr<OldSamples> history) : history_(std::move(history)) {}
  ~InterfaceSampleHook() override = default;

  void process(const float* samples, std::uint32_t count) override {
    constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max();
    history_->write(samples, static_cast<std::int32_t>(count < kLargest ? count : kLargest));
  }

  OldSamples& history() const { return *history_; }

 private:
  std::shared_ptr<OldSamples> history_;
};
