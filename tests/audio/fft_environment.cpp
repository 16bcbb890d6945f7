// The process-wide FFT specs, built once for every audio test as the
// first encoder controller builds them.
#include <gtest/gtest.h>

#include "dsp/fft.h"

namespace {

class FftEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dsp::acquireFftSpecs([](std::int32_t order, std::int32_t status) {
      ADD_FAILURE() << "FFT order " << order << " not built, status " << status;
    });
  }
  void TearDown() override { dsp::releaseFftSpecs(); }
};

[[maybe_unused]] ::testing::Environment* const fftEnvironment = ::testing::AddGlobalTestEnvironment(new FftEnvironment);

}  // namespace
