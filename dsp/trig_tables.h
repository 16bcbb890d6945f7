// Constant trigonometric tables.
#pragma once

#include <cstdint>

namespace dsp {

// sin(2 pi k / 1024), k = 0..256, nearest float: the quarter-wave sine table of
// sine order 10 that specs of orders 6 to 10 read.
extern const float quarterSine1024[257];

// Row j for a = j pi / 32: C0, S1, S2, C3 with sin a = S1 + S2 (S1 the nearest
// double, S2 the float nearest the rest) and cos a = C0 + C3 (C3 a signed power
// of two, 0 where cos a = 0, +-1/2 where |cos a| = 2^-1/2).
extern const double sinCosTable64[64][4];

// Entry 0 is 0; entry i is the 25-bit piece of 4/pi * 2^200 with the bit
// weights 2^(225 - 25 i) down to 2^(201 - 25 i).
extern const double fourOverPiPieces[50];

// Large arguments of the faster levels' sine and cosine. Row j for a =
// 2 pi j / 256: C0, S1, S2, C3 in floats, sin a = S1 + S2, cos a = C0 + C3 (C3 a
// signed power of two, +-1 where |cos a| = 2^-1/2, 0 where cos a = 0).
// cosSinTable256[j] is sinCosTable256[(j + 64) mod 256].
extern const float sinCosTable256[256][4];
extern const float cosSinTable256[256][4];

// Row e (a float's biased exponent): the 96 bits after the binary point of
// 2^(e - 150) / (2 pi), most significant word first.
extern const uint32_t invTwoPiWindows[256][3];

}  // namespace dsp
