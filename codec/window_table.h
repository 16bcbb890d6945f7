// The 17 taper windows from which the predictors shape their history before
// the autocorrelation: row k holds the rising half of a 2k-point Hamming window
// at its start, the falling half at its end and 1.0 in between; row 0 is all 1.0.
#pragma once
#include <cstddef>

namespace codec {

constexpr std::size_t kWindowRows = 17;
constexpr std::size_t kWindowLength = 32;

template <class T>
using WindowRows = T[kWindowRows][kWindowLength];

// Built once on first use; the float table is the double table rounded entry by entry.
template <class T>
const WindowRows<T>& windowTable();

}  // namespace codec
