// Small kernels of code levels 1 to 3, included by the level's own file after
// dsp/fft_level_body.h (whose constants, traits and helpers they use), so that
// each is compiled with its level's instruction set.
#pragma once

namespace dsp {
namespace {

template <int64_t M, bool Inverse>
void complexScaled(const float* source, float* destination, float scale) {
  smallComplex<Inverse>(source, destination, M, true, scale);
}
template <int64_t M, bool Inverse>
void complexUnscaled(const float* source, float* destination) {
  smallComplex<Inverse>(source, destination, M, false, 1.0f);
}

// The sections of the level's kernel tables: the real kernels are level 0's.
const FftLevelKernels& smallKernels(bool inverse) {
  static const FftLevelKernels forward = {
      {forwardKernelsGeneric.realScaled[0], forwardKernelsGeneric.realScaled[1], forwardKernelsGeneric.realScaled[2],
       forwardKernelsGeneric.realScaled[3], forwardKernelsGeneric.realScaled[4], forwardKernelsGeneric.realScaled[5]},
      {forwardKernelsGeneric.real[0], forwardKernelsGeneric.real[1], forwardKernelsGeneric.real[2],
       forwardKernelsGeneric.real[3], forwardKernelsGeneric.real[4], forwardKernelsGeneric.real[5]},
      {forwardKernelsGeneric.complexScaled[0], forwardKernelsGeneric.complexScaled[1],
       forwardKernelsGeneric.complexScaled[2], forwardKernelsGeneric.complexScaled[3], complexScaled<16, false>,
       complexScaled<32, false>, nullptr},
      {forwardKernelsGeneric.complex[0], forwardKernelsGeneric.complex[1], forwardKernelsGeneric.complex[2],
       forwardKernelsGeneric.complex[3], complexUnscaled<16, false>, complexUnscaled<32, false>, nullptr},
  };
  static const FftLevelKernels inverseKernels = {
      {inverseKernelsGeneric.realScaled[0], inverseKernelsGeneric.realScaled[1], inverseKernelsGeneric.realScaled[2],
       inverseKernelsGeneric.realScaled[3], inverseKernelsGeneric.realScaled[4], inverseKernelsGeneric.realScaled[5]},
      {inverseKernelsGeneric.real[0], inverseKernelsGeneric.real[1], inverseKernelsGeneric.real[2],
       inverseKernelsGeneric.real[3], inverseKernelsGeneric.real[4], inverseKernelsGeneric.real[5]},
      {inverseKernelsGeneric.complexScaled[0], inverseKernelsGeneric.complexScaled[1],
       inverseKernelsGeneric.complexScaled[2], inverseKernelsGeneric.complexScaled[3], complexScaled<16, true>,
       complexScaled<32, true>, nullptr},
      {inverseKernelsGeneric.complex[0], inverseKernelsGeneric.complex[1], inverseKernelsGeneric.complex[2],
       inverseKernelsGeneric.complex[3], complexUnscaled<16, true>, complexUnscaled<32, true>, nullptr},
  };
  return inverse ? inverseKernels : forward;
}

}  // namespace
}  // namespace dsp
