// Measures of the spectral effects' tests: a sine, the frequency of a spectral peak (Hann window,
// parabolic interpolation on log magnitudes, by a direct DFT over the searched band) and a level.
#pragma once

#include <math.h>

#include <complex>
#include <vector>

namespace ZuTest {

inline std::vector<float> SineWave(size_t in_n, double in_freq, float in_amp = 0.5f, double in_rate = 48000) {
  std::vector<float> v(in_n);
  for (size_t k = 0; k < in_n; ++k) v[k] = in_amp * (float)sin(2 * M_PI * in_freq * (double)k / in_rate);
  return v;
}

// The strongest peak of x[from, from + len) between lo and hi Hz.
inline double PeakFrequency(const std::vector<float>& x, size_t from, size_t len, double rate, double lo, double hi) {
  std::vector<double> mags;
  const double df = rate / (double)len;
  const int k0 = (int)(lo / df), k1 = (int)(hi / df) + 1;
  for (int k = k0; k <= k1; ++k) {
    std::complex<double> s = 0;
    for (size_t n = 0; n < len; ++n)
      s += (0.5 - 0.5 * cos(2 * M_PI * (double)n / (double)len)) * (double)x[from + n] *
           std::polar(1.0, -2 * M_PI * k * (double)n / (double)len);
    mags.push_back(log(std::abs(s) + 1e-30));
  }
  size_t best = 1;
  for (size_t i = 1; i + 1 < mags.size(); ++i)
    if (mags[i] > mags[best]) best = i;
  const double a = mags[best - 1], b = mags[best], c = mags[best + 1];
  return (k0 + (double)best + 0.5 * (a - c) / (a - 2 * b + c)) * df;
}

// Mean power of x[from, from + len) in dB.
inline double RmsDb(const std::vector<float>& x, size_t from, size_t len) {
  double e = 0;
  for (size_t k = from; k < from + len; ++k) e += (double)x[k] * x[k];
  return 10 * log10(e / (double)len + 1e-300);
}

}  // namespace ZuTest
