// Constant trigonometric tables of the generic code level.
#pragma once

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

}  // namespace dsp
