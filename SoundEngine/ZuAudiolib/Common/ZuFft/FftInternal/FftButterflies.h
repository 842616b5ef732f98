// The r-point kernels and the radix stage loop shared by the scalar and the 4-lane stage sources.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftProcess.h"

namespace ZuFft {
namespace Detail {

inline cpx_bin Add(cpx_bin a, cpx_bin b) { return {a.r + b.r, a.i + b.i}; }
inline cpx_bin Sub(cpx_bin a, cpx_bin b) { return {a.r - b.r, a.i - b.i}; }
inline cpx_bin Mul(cpx_bin a, cpx_bin b) { return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r}; }
inline cpx_bin Conj(cpx_bin a) { return {a.r, -a.i}; }
inline cpx_bin Scale(cpx_bin a, float s) { return {a.r * s, a.i * s}; }
// a times -i (forward) or +i (inverse).
template <FftProcessMode Mode>
inline cpx_bin RotQuarter(cpx_bin a) {
  return Mode == FftProcessMode_Forward ? cpx_bin{a.i, -a.r} : cpx_bin{-a.i, a.r};
}
template <FftProcessMode Mode>
inline cpx_bin Twiddle(cpx_bin w) {
  return Mode == FftProcessMode_Forward ? w : Conj(w);
}

template <FftProcessMode Mode>
inline void Dft3(const cpx_bin* a, cpx_bin* b) {
  const cpx_bin s = Add(a[1], a[2]), d = Sub(a[1], a[2]);
  b[0] = Add(a[0], s);
  const cpx_bin m = Sub(a[0], Scale(s, 0.5f));
  const cpx_bin r = Scale(RotQuarter<Mode>(d), 0.8660254f);
  b[1] = Add(m, r);
  b[2] = Sub(m, r);
}

template <FftProcessMode Mode>
inline void Dft4(const cpx_bin* a, cpx_bin* b) {
  const cpx_bin s02 = Add(a[0], a[2]), d02 = Sub(a[0], a[2]), s13 = Add(a[1], a[3]),
                d13 = RotQuarter<Mode>(Sub(a[1], a[3]));
  b[0] = Add(s02, s13);
  b[1] = Add(d02, d13);
  b[2] = Sub(s02, s13);
  b[3] = Sub(d02, d13);
}

template <FftProcessMode Mode>
inline void Dft5(const cpx_bin* a, cpx_bin* b) {
  const float c1 = 0.309017f, c2 = -0.809017f, s1 = 0.95105654f, s2 = 0.58778524f;
  const cpx_bin s14 = Add(a[1], a[4]), d14 = Sub(a[1], a[4]), s23 = Add(a[2], a[3]), d23 = Sub(a[2], a[3]);
  b[0] = Add(a[0], Add(s14, s23));
  const cpx_bin m1 = Add(a[0], Add(Scale(s14, c1), Scale(s23, c2)));
  const cpx_bin m2 = Add(a[0], Add(Scale(s14, c2), Scale(s23, c1)));
  const cpx_bin r1 = RotQuarter<Mode>(Add(Scale(d14, s1), Scale(d23, s2)));
  const cpx_bin r2 = RotQuarter<Mode>(Sub(Scale(d14, s2), Scale(d23, s1)));
  b[1] = Add(m1, r1);
  b[4] = Sub(m1, r1);
  b[2] = Add(m2, r2);
  b[3] = Sub(m2, r2);
}

template <FftProcessMode Mode>
inline void Dft8(const cpx_bin* a, cpx_bin* b) {
  cpx_bin e[4] = {a[0], a[2], a[4], a[6]}, o[4] = {a[1], a[3], a[5], a[7]}, E[4], O[4];
  Dft4<Mode>(e, E);
  Dft4<Mode>(o, O);
  const float h = 0.70710677f;
  // O[k] times exp(-+2 pi i k / 8).
  const cpx_bin w1 = Mode == FftProcessMode_Forward ? cpx_bin{h, -h} : cpx_bin{h, h};
  const cpx_bin w3 = Mode == FftProcessMode_Forward ? cpx_bin{-h, -h} : cpx_bin{-h, h};
  O[1] = Mul(O[1], w1);
  O[2] = RotQuarter<Mode>(O[2]);
  O[3] = Mul(O[3], w3);
  for (int k = 0; k < 4; ++k) {
    b[k] = Add(E[k], O[k]);
    b[k + 4] = Sub(E[k], O[k]);
  }
}

template <int R, FftProcessMode Mode>
inline void Dft(const cpx_bin* a, cpx_bin* b) {
  if (R == 3) Dft3<Mode>(a, b);
  if (R == 4) Dft4<Mode>(a, b);
  if (R == 5) Dft5<Mode>(a, b);
  if (R == 8) Dft8<Mode>(a, b);
}

// One radix-R stage: block j's twiddles at twiddles[j (R-1) + q - 1]; the inverse scales its outputs
// by 1/N when it is the last complex stage (L = 1).
template <int R, FftProcessMode Mode>
inline void RadixStage(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  const ZuUInt32 uStride = N / R;
  const bool bScale = Mode == FftProcessMode_Inverse && L == 1;
  const float fScale = (float)(1.0 / N);
  for (ZuUInt32 j = 0; j < M; ++j) {
    cpx_bin w[R];
    w[0] = {1.0f, 0.0f};
    for (int q = 1; q < R; ++q) w[q] = tw ? Twiddle<Mode>(tw[j * (R - 1) + q - 1]) : cpx_bin{1.0f, 0.0f};
    for (ZuUInt32 i = 0; i < L; ++i) {
      cpx_bin a[R], b[R];
      a[0] = x[j * R * L + i];
      for (int q = 1; q < R; ++q) a[q] = Mul(x[j * R * L + q * L + i], w[q]);
      Dft<R, Mode>(a, b);
      for (int k = 0; k < R; ++k) y[k * uStride + j * L + i] = bScale ? Scale(b[k], fScale) : b[k];
    }
  }
}

// The final radix-4 stage (L = 1) with the twiddles laid out in pairs of blocks: for blocks j, j+1:
// W^j, W^(j+1), W^2j, W^(2j+2), W^3j, W^(3j+3). Always the last complex stage: the inverse scales.
template <FftProcessMode Mode>
inline void Radix4Final(ZuUInt32 N, ZuUInt32, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  const ZuUInt32 uStride = N / 4;
  const float fScale = Mode == FftProcessMode_Inverse ? (float)(1.0 / N) : 1.0f;
  for (ZuUInt32 j = 0; j < M; ++j) {
    const cpx_bin* pair = tw + (j / 2) * 6 + (j & 1);
    cpx_bin a[4], b[4];
    a[0] = x[j * 4];
    for (int q = 1; q < 4; ++q) a[q] = Mul(x[j * 4 + q], Twiddle<Mode>(pair[2 * (q - 1)]));
    Dft4<Mode>(a, b);
    for (int k = 0; k < 4; ++k) y[k * uStride + j] = Mode == FftProcessMode_Inverse ? Scale(b[k], fScale) : b[k];
  }
}

// The real-spectrum stage: forward, Z (N points) to X[0..N]; inverse, X[0..N] to Z.
template <FftProcessMode Mode>
inline void RealSpectrum(ZuUInt32 N, ZuUInt32, ZuUInt32, const cpx_bin* in, const cpx_bin* T, cpx_bin* out) {
  if (Mode == FftProcessMode_Forward) {
    const cpx_bin z0 = in[0];
    for (ZuUInt32 k = 1; k < N; ++k) {
      const cpx_bin zk = in[k], zc = Conj(in[N - k]);
      const cpx_bin e = Scale(Add(zk, zc), 0.5f);
      const cpx_bin t = Mul(T[k], Sub(zk, zc));
      out[k] = {e.r + t.i, e.i - t.r};  // e - i t
    }
    out[0] = {z0.r + z0.i, 0.0f};
    out[N] = {z0.r - z0.i, 0.0f};
  } else {
    for (ZuUInt32 k = 0; k < N; ++k) {
      const cpx_bin xk = in[k], xc = Conj(in[N - k]);
      const cpx_bin e = Scale(Add(xk, xc), 0.5f);
      const cpx_bin t = Mul(Conj(T[k]), Sub(xk, xc));
      out[k] = {e.r - t.i, e.i + t.r};  // e + i t
    }
  }
}

}  // namespace Detail
}  // namespace ZuFft
