// Reduction of large arguments of the generic vector sine and cosine modulo pi/2:
// a multi-part pi/4 below 2^30, Payne-Hanek with 4/pi in 25-bit pieces above.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/trig_tables.h"
#include "dsp/vector_math.h"

namespace dsp {
namespace {

constexpr double kFourOverPi = 0x1.45f306dc9c883p+0;
// pi/4 in four parts for |x| < 2^23.
constexpr double kA1 = 0x1.921fb54p-1, kA2 = 0x1.10b4612p-31, kA3 = -0x1.676733cp-61, kA4 = 0x1.1701b839a2520p-89;
// pi/4 in five parts for 2^23 <= |x| < 2^30.
constexpr double kB1 = 0x1.921fap-1, kB2 = 0x1.54443p-21, kB3 = -0x1.73dcap-44, kB4 = -0x1.3b39ap-64,
                 kB5 = 0x1.45c06e0e68948p-87;
// pi/4 in two parts for the Payne-Hanek result (C1 has 23 significant bits).
constexpr double kC1 = 0x1.921fb4p-1, kC2 = 0x1.4442d18469899p-25;
constexpr double kSplitter = 100663296.0;  // 1.5 * 2^26

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double fromBits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// sum + term with its rounding error added to err.
double addCompensated(double sum, double term, double& err) {
  double s = sum + term;
  double bb = s - sum;
  err += (sum - (s - bb)) + (term - bb);
  return s;
}

int32_t quadrant(double signedHalfTurns) {
  int64_t q = static_cast<int64_t>(signedHalfTurns) % 4;
  return static_cast<int32_t>(q < 0 ? q + 4 : q);
}

}  // namespace

int32_t reduceLargeArgument(double x, double out[2]) {
  const double s = std::signbit(x) ? -1.0 : 1.0;
  const double ax = std::fabs(x);
  const int e = static_cast<int>((bitsOf(ax) >> 52) & 0x7ff);

  if (ax < 0x1p30) {
    double m = std::floor(ax * kFourOverPi);
    double n = m + std::fmod(m, 2.0);  // even: |x| - n pi/4 lies in [-pi/4, pi/4)
    double hi, lo;
    if (ax < 0x1p23) {
      double t1 = ax - n * kA1;
      double t2 = t1 - n * kA2;
      double e2 = (t1 - t2) - n * kA2;
      double t3 = t2 - n * kA3;
      double e3 = (t2 - t3) - n * kA3;
      hi = t3;
      lo = (e2 + e3) - n * kA4;
    } else {
      double t1 = ax - n * kB1;
      double t2 = t1 - n * kB2;
      double e2 = (t1 - t2) - n * kB2;
      double t3 = t2 - n * kB3;
      double e3 = (t2 - t3) - n * kB3;
      double c = e2 + e3;
      double w = t3 + c;
      double d = (t3 - w) + c;
      hi = w - n * kB4;
      double e4 = (w - hi) - n * kB4;
      lo = (d + e4) - n * kB5;
    }
    double r = s * hi + s * lo;
    out[0] = r;
    out[1] = s * lo + (s * hi - r);
    return quadrant(s * n / 2.0);
  }

  // Payne-Hanek: |x| 4/pi modulo 8, keeping only the pieces that matter.
  const double* P = fourOverPiPieces;
  const double xp = ax * 0x1p-200;
  const double xH = fromBits(bitsOf(xp) & ~((uint64_t{1} << 27) - 1));  // 26 significant bits
  const double xL = xp - xH;
  const int j0 = ((e - 1052) * 83886) >> 21;  // floor((E - 30) / 25)
  const int rem = (e - 1023) - 29 - 25 * j0;  // 1..25

  double err = 0.0;
  double sum = addCompensated(xL * P[j0], xH * P[j0 + 1], err);
  // Drop the leading part, a multiple of 8 (a whole number of turns).
  const double lead = fromBits(bitsOf(sum + err) & ~((uint64_t{1} << (38 - rem)) - 1));
  sum -= lead;
  sum = addCompensated(sum, xL * P[j0 + 1], err);
  sum = addCompensated(sum, xH * P[j0 + 2], err);
  const double v = ((sum + err) + xL * P[j0 + 2]) + xH * P[j0 + 3];
  const double m = std::floor(v);
  sum -= m;
  if (std::fmod(m, 2.0) != 0.0) sum -= 1.0;  // now in [-1, 1) units of pi/4

  sum = addCompensated(sum, xL * P[j0 + 2], err);
  sum = addCompensated(sum, xH * P[j0 + 3], err);
  sum = addCompensated(sum, xL * P[j0 + 3], err);
  sum = addCompensated(sum, xH * P[j0 + 4], err);
  sum = addCompensated(sum, xL * P[j0 + 4], err);
  sum = addCompensated(sum, xH * P[j0 + 5], err);
  sum = addCompensated(sum, xL * P[j0 + 5] + xH * P[j0 + 6], err);
  sum = addCompensated(sum, xL * P[j0 + 6] + xH * P[j0 + 7], err);
  const double fBefore = sum;
  const double p = xL * P[j0 + 7] + xH * P[j0 + 8];
  const double f = fBefore + p;  // its rounding error is kept through fBefore + p below

  const double h = (f + f * kSplitter) - f * kSplitter;  // leading 26 bits of f
  const double l = ((fBefore - h) + p) + err;
  const double rh = h * kC1;  // exact
  const double rl = kC1 * l + (l + h) * kC2;
  out[0] = s * (rh + rl);
  out[1] = s * ((rh - (rh + rl)) + rl);
  return quadrant(s * std::floor((m + 1.0) / 2.0));
}

}  // namespace dsp
