// The r-point kernels and the radix stage loops shared by the scalar and the 4-lane stage sources. The
// kernels are written once over an operand type: one complex value (cpx_bin) or a vector of two
// interleaved ones (ZuV4F32), so both forms compute the same operations in the same order.
#pragma once

#include <stddef.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftProcess.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

// The loops over a radix's points are short and fixed: unrolled, the points stay in registers.
#define ZU_FFT_UNROLL _Pragma("GCC unroll 8")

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

// The same operations on two complex values a vector (r0, i0, r1, i1).
inline ZuV4I32 SignEven() {
  return ZuSimd::SetI4((ZuInt32)0x80000000u, 0, (ZuInt32)0x80000000u, 0);
}
inline ZuV4I32 SignOdd() {
  return ZuSimd::SetI4(0, (ZuInt32)0x80000000u, 0, (ZuInt32)0x80000000u);
}
inline ZuV4F32 Add(ZuV4F32 a, ZuV4F32 b) { return ZuSimd::Add(a, b); }
inline ZuV4F32 Sub(ZuV4F32 a, ZuV4F32 b) { return ZuSimd::Sub(a, b); }
inline ZuV4F32 Scale(ZuV4F32 a, float s) { return ZuSimd::Mul(a, ZuSimd::Set(s)); }
inline ZuV4F32 Conj(ZuV4F32 a) { return ZuSimd::XorSign(a, SignOdd()); }
// a times w given as its real parts and its imaginary parts per pair: (ar wr - ai wi, ai wr + ar wi).
inline ZuV4F32 MulSplit(ZuV4F32 a, ZuV4F32 in_re, ZuV4F32 in_im) {
  return ZuSimd::Add(ZuSimd::Mul(a, in_re), ZuSimd::XorSign(ZuSimd::Mul(ZuSimd::SwapPairsApart(a), in_im), SignEven()));
}
// The same product with the sign of the real lanes' term carried by the twiddle's imaginary parts,
// in_imSigned = (-wi, wi, ...): -(ai wi) and ai (-wi) are the same float, and one operation less per
// product where a twiddle serves many points.
inline ZuV4F32 MulFolded(ZuV4F32 a, ZuV4F32 in_re, ZuV4F32 in_imSigned) {
  return ZuSimd::Add(ZuSimd::Mul(a, in_re), ZuSimd::Mul(ZuSimd::SwapPairsApart(a), in_imSigned));
}
inline ZuV4F32 FoldSign(ZuV4F32 in_im) { return ZuSimd::XorSign(in_im, SignEven()); }
// Two complex products pair by pair.
inline ZuV4F32 Mul(ZuV4F32 a, ZuV4F32 w) { return MulSplit(a, ZuSimd::DupEven(w), ZuSimd::DupOdd(w)); }
inline ZuV4F32 Mul(ZuV4F32 a, cpx_bin w) { return MulFolded(a, ZuSimd::Set(w.r), FoldSign(ZuSimd::Set(w.i))); }
template <FftProcessMode Mode>
inline ZuV4F32 RotQuarter(ZuV4F32 a) {
  return ZuSimd::XorSign(ZuSimd::SwapPairsApart(a), Mode == FftProcessMode_Forward ? SignOdd() : SignEven());
}
// A quarter turn then a scale by s, as a product of the swapped value with signed constants: swap(a)
// times (s, -s) is (a.i s, -(a.r s)) bit for bit (forward; (-s, s) inverse), one sign mask less, and a
// swap shared by every scale of the same value.
inline cpx_bin SwapRI(cpx_bin a) { return {a.i, a.r}; }
inline ZuV4F32 SwapRI(ZuV4F32 a) { return ZuSimd::SwapPairsApart(a); }
inline cpx_bin MulLanes(cpx_bin a, cpx_bin k) { return {a.r * k.r, a.i * k.i}; }
inline ZuV4F32 MulLanes(ZuV4F32 a, ZuV4F32 k) { return ZuSimd::Mul(a, k); }
template <FftProcessMode Mode>
inline void RotScale(float s, cpx_bin& out_k) {
  out_k = Mode == FftProcessMode_Forward ? cpx_bin{s, -s} : cpx_bin{-s, s};
}
template <FftProcessMode Mode>
inline void RotScale(float s, ZuV4F32& out_k) {
  out_k = Mode == FftProcessMode_Forward ? ZuSimd::Set4(s, -s, s, -s) : ZuSimd::Set4(-s, s, -s, s);
}

// A twiddle as the direction uses it: conjugated by the inverse.
template <FftProcessMode Mode, class T>
inline T Twiddle(T w) {
  return Mode == FftProcessMode_Forward ? w : Conj(w);
}

template <FftProcessMode Mode, class T>
inline void Dft3(const T* a, T* b) {
  const T s = Add(a[1], a[2]), d = Sub(a[1], a[2]);
  b[0] = Add(a[0], s);
  const T m = Sub(a[0], Scale(s, 0.5f));
  T k;
  RotScale<Mode>(0.8660254f, k);
  const T r = MulLanes(SwapRI(d), k);
  b[1] = Add(m, r);
  b[2] = Sub(m, r);
}

template <FftProcessMode Mode, class T>
inline void Dft4(const T* a, T* b) {
  const T s02 = Add(a[0], a[2]), d02 = Sub(a[0], a[2]), s13 = Add(a[1], a[3]),
          d13 = RotQuarter<Mode>(Sub(a[1], a[3]));
  b[0] = Add(s02, s13);
  b[1] = Add(d02, d13);
  b[2] = Sub(s02, s13);
  b[3] = Sub(d02, d13);
}

template <FftProcessMode Mode, class T>
inline void Dft5(const T* a, T* b) {
  const float c1 = 0.309017f, c2 = -0.809017f, s1 = 0.95105654f, s2 = 0.58778524f;
  const T s14 = Add(a[1], a[4]), d14 = Sub(a[1], a[4]), s23 = Add(a[2], a[3]), d23 = Sub(a[2], a[3]);
  b[0] = Add(a[0], Add(s14, s23));
  const T m1 = Add(a[0], Add(Scale(s14, c1), Scale(s23, c2)));
  const T m2 = Add(a[0], Add(Scale(s14, c2), Scale(s23, c1)));
  // The quarter turns of r1 and r2 folded into the sine constants: the same values, one swap a difference.
  T k1, k2;
  RotScale<Mode>(s1, k1);
  RotScale<Mode>(s2, k2);
  const T e14 = SwapRI(d14), e23 = SwapRI(d23);
  const T r1 = Add(MulLanes(e14, k1), MulLanes(e23, k2));
  const T r2 = Sub(MulLanes(e14, k2), MulLanes(e23, k1));
  b[1] = Add(m1, r1);
  b[4] = Sub(m1, r1);
  b[2] = Add(m2, r2);
  b[3] = Sub(m2, r2);
}

template <FftProcessMode Mode, class T>
inline void Dft8(const T* a, T* b) {
  T e[4] = {a[0], a[2], a[4], a[6]}, o[4] = {a[1], a[3], a[5], a[7]}, E[4], O[4];
  Dft4<Mode>(e, E);
  Dft4<Mode>(o, O);
  const float h = 0.70710677f;
  // O[k] times exp(-+2 pi i k / 8).
  const cpx_bin w1 = Mode == FftProcessMode_Forward ? cpx_bin{h, -h} : cpx_bin{h, h};
  const cpx_bin w3 = Mode == FftProcessMode_Forward ? cpx_bin{-h, -h} : cpx_bin{-h, h};
  O[1] = Mul(O[1], w1);
  O[2] = RotQuarter<Mode>(O[2]);
  O[3] = Mul(O[3], w3);
ZU_FFT_UNROLL
  for (int k = 0; k < 4; ++k) {
    b[k] = Add(E[k], O[k]);
    b[k + 4] = Sub(E[k], O[k]);
  }
}

template <int R, FftProcessMode Mode, class T>
inline void Dft(const T* a, T* b) {
  if (R == 3) Dft3<Mode>(a, b);
  if (R == 4) Dft4<Mode>(a, b);
  if (R == 5) Dft5<Mode>(a, b);
  if (R == 8) Dft8<Mode>(a, b);
}

// Only the first stage, the radix-8 one, has no twiddles.
template <int R>
constexpr bool HasTwiddles() {
  return R != 8;
}

// Block j of a radix-R stage from point in_uFrom to L - 1 by the scalar formula: the block's twiddles at
// twiddles[j (R-1) + q - 1] (none for the radix-8 stage); the inverse scales its outputs by 1/N when it is
// the last complex stage (L = 1).
template <int R, FftProcessMode Mode>
inline void RadixBlock(ZuUInt32 N, ZuUInt32 L, ZuUInt32 j, ZuUInt32 in_uFrom, const cpx_bin* x, const cpx_bin* tw,
                       cpx_bin* y) {
  const ZuUInt32 uStride = N / R;
  const bool bScale = Mode == FftProcessMode_Inverse && L == 1;
  const float fScale = (float)(1.0 / N);
  cpx_bin w[R];
  if (HasTwiddles<R>())
    for (int q = 1; q < R; ++q) w[q] = Twiddle<Mode>(tw[j * (R - 1) + q - 1]);
  for (ZuUInt32 i = in_uFrom; i < L; ++i) {
    cpx_bin a[R], b[R];
    a[0] = x[j * R * L + i];
ZU_FFT_UNROLL
    for (int q = 1; q < R; ++q) {
      a[q] = x[j * R * L + q * L + i];
      if (HasTwiddles<R>()) a[q] = Mul(a[q], w[q]);
    }
    Dft<R, Mode>(a, b);
ZU_FFT_UNROLL
    for (int k = 0; k < R; ++k) y[k * uStride + j * L + i] = bScale ? Scale(b[k], fScale) : b[k];
  }
}

// One radix-R stage by the scalar formula, block after block.
template <int R, FftProcessMode Mode>
inline void RadixStage(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  for (ZuUInt32 j = 0; j < M; ++j) RadixBlock<R, Mode>(N, L, j, 0, x, tw, y);
}

inline ZuV4F32 LoadCpx(const cpx_bin* in_p) { return ZuSimd::Load(&in_p->r); }
inline void StoreCpx(cpx_bin* out_p, ZuV4F32 in_v) { ZuSimd::Store(&out_p->r, in_v); }
// One complex value from each place, a vector.
inline ZuV4F32 LoadCpx2(const cpx_bin* in_pLo, const cpx_bin* in_pHi) {
  return ZuSimd::LoadHalves(&in_pLo->r, &in_pHi->r);
}

// The points of one block from 0 to its last even count, two consecutive points a vector, the block's
// twiddles broadcast (re, im), or none where bTwiddled is false.
template <int R, FftProcessMode Mode, bool bTwiddled>
inline size_t BlockPoints(size_t uStride, size_t uL, const cpx_bin* pIn, const ZuV4F32* re, const ZuV4F32* im,
                          cpx_bin* pOut) {
  size_t i = 0;
  for (; i + 2 <= uL; i += 2) {
    ZuV4F32 a[R], b[R];
    const cpx_bin* pI = pIn + i;
    a[0] = LoadCpx(pI);
ZU_FFT_UNROLL
    for (int q = 1; q < R; ++q) {
      a[q] = LoadCpx(pI + q * uL);
      if (bTwiddled) a[q] = MulFolded(a[q], re[q], im[q]);
    }
    Dft<R, Mode>(a, b);
    cpx_bin* pO = pOut + i;
ZU_FFT_UNROLL
    for (int k = 0; k < R; ++k) StoreCpx(pO + k * uStride, b[k]);
  }
  return i;
}

// A radix-R stage with two consecutive points of a block a vector and the block's twiddles broadcast;
// an odd L leaves each block's last point to the scalar formula. L >= 2 never scales. Block 0's twiddles
// are W^0 = 1 in every plan: its points are not multiplied (which changes only the sign of a zero or a
// non-finite result), so a stage of one block, the first of most plans, has no products at all.
template <int R, FftProcessMode Mode>
inline void RadixStageWithinBlocks(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw,
                                   cpx_bin* y) {
  const size_t uStride = N / R, uL = L;
  for (ZuUInt32 j = 0; j < M; ++j) {
    ZuV4F32 re[R], im[R];
    const cpx_bin* pIn = x + (size_t)j * R * uL;
    cpx_bin* pOut = y + (size_t)j * uL;
    size_t i;
    if (HasTwiddles<R>() && j > 0) {
ZU_FFT_UNROLL
      for (int q = 1; q < R; ++q) {
        const cpx_bin w = Twiddle<Mode>(tw[j * (R - 1) + q - 1]);
        re[q] = ZuSimd::Set(w.r);
        im[q] = FoldSign(ZuSimd::Set(w.i));
      }
      i = BlockPoints<R, Mode, true>(uStride, uL, pIn, re, im, pOut);
    } else {
      i = BlockPoints<R, Mode, false>(uStride, uL, pIn, re, im, pOut);
    }
    if (i < uL) RadixBlock<R, Mode>(N, L, j, (ZuUInt32)i, x, tw, y);
  }
}

// The twiddles of blocks j and j + 1 side by side, split into real parts and sign-carrying imaginary
// parts for MulFolded (none for the radix-8 stage).
template <int R, FftProcessMode Mode>
inline void BlockPairTwiddles(const cpx_bin* tw, ZuUInt32 j, ZuV4F32* out_re, ZuV4F32* out_im) {
  if (!HasTwiddles<R>()) return;
ZU_FFT_UNROLL
  for (int q = 1; q < R; ++q) {
    const ZuV4F32 w = Twiddle<Mode>(LoadCpx2(tw + j * (R - 1) + q - 1, tw + (j + 1) * (R - 1) + q - 1));
    out_re[q] = ZuSimd::DupEven(w);
    out_im[q] = FoldSign(ZuSimd::DupOdd(w));
  }
}

// A radix-R stage with blocks j and j + 1 a vector at the same point, each with its own twiddles, for
// widths that do not pair up; an odd M leaves the last block to the scalar formula. At L = 1 the two
// outputs of each k are neighbours and the inverse scales.
template <int R, FftProcessMode Mode>
inline void RadixStageAcrossBlocks(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw,
                                   cpx_bin* y) {
  const size_t uStride = N / R, uL = L;
  const bool bScale = Mode == FftProcessMode_Inverse && L == 1;
  const float fScale = (float)(1.0 / N);
  ZuUInt32 j = 0;
  for (; j + 2 <= M; j += 2) {
    ZuV4F32 re[R], im[R];
    BlockPairTwiddles<R, Mode>(tw, j, re, im);
    const cpx_bin* pIn0 = x + (size_t)j * R * uL;
    const cpx_bin* pIn1 = pIn0 + R * uL;
    cpx_bin* pOut0 = y + (size_t)j * uL;
    cpx_bin* pOut1 = pOut0 + uL;
    for (size_t i = 0; i < uL; ++i) {
      ZuV4F32 a[R], b[R];
      a[0] = LoadCpx2(pIn0 + i, pIn1 + i);
ZU_FFT_UNROLL
      for (int q = 1; q < R; ++q) {
        a[q] = LoadCpx2(pIn0 + q * uL + i, pIn1 + q * uL + i);
        if (HasTwiddles<R>()) a[q] = MulFolded(a[q], re[q], im[q]);
      }
      Dft<R, Mode>(a, b);
      if (uL == 1) {
ZU_FFT_UNROLL
        for (int k = 0; k < R; ++k) StoreCpx(pOut0 + k * uStride, bScale ? Scale(b[k], fScale) : b[k]);
      } else {
ZU_FFT_UNROLL
        for (int k = 0; k < R; ++k) {
          ZuSimd::StoreLo2(&pOut0[k * uStride + i].r, b[k]);
          ZuSimd::StoreHi2(&pOut1[k * uStride + i].r, b[k]);
        }
      }
    }
  }
  if (j < M) RadixBlock<R, Mode>(N, L, j, 0, x, tw, y);
}

// Any radix-R stage in 4-lane form: within blocks when L pairs up (or there is one block), across
// blocks otherwise. The same operations in the same order as the scalar formula, point by point.
template <int R, FftProcessMode Mode>
inline void RadixStageVector(ZuUInt32 N, ZuUInt32 L, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  if (L % 2 == 0 || M == 1)
    RadixStageWithinBlocks<R, Mode>(N, L, M, x, tw, y);
  else
    RadixStageAcrossBlocks<R, Mode>(N, L, M, x, tw, y);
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
ZU_FFT_UNROLL
    for (int q = 1; q < 4; ++q) a[q] = Mul(x[j * 4 + q], Twiddle<Mode>(pair[2 * (q - 1)]));
    Dft4<Mode>(a, b);
ZU_FFT_UNROLL
    for (int k = 0; k < 4; ++k) y[k * uStride + j] = Mode == FftProcessMode_Inverse ? Scale(b[k], fScale) : b[k];
  }
}

// a times a twiddle pair of a table's split copy at in_pSplit (real parts, then the forward's signed
// imaginary parts): the inverse's conjugate negates those parts, and p + t (-s) is p - t s
// exactly, so the values are those of MulFolded on the plan's pairs.
template <FftProcessMode Mode>
inline ZuV4F32 MulSplitPair(ZuV4F32 a, const cpx_bin* in_pSplit) {
  const ZuV4F32 t = ZuSimd::Mul(ZuSimd::SwapPairsApart(a), LoadCpx(in_pSplit + 2));
  const ZuV4F32 p = ZuSimd::Mul(a, LoadCpx(in_pSplit));
  return Mode == FftProcessMode_Forward ? ZuSimd::Add(p, t) : ZuSimd::Sub(p, t);
}

// A radix-R stage of width 4 (M blocks, M even) and the final radix-4 stage after it in one pass: final
// block k M + j takes output k of the four butterflies of block j, so blocks j and j + 1 run through both
// stages in registers, a vector holding the two blocks at one point, and come out as the final stage's
// twiddle pair (k M + j, k M + j + 1). Both stages read their tables' split copies. The same operations
// in the same order as the two stages apart.
template <int R, FftProcessMode Mode>
inline void RadixWidth4ThenFinal(ZuUInt32 N, ZuUInt32 M, const cpx_bin* x, const cpx_bin* tw, const cpx_bin* twFinal,
                                 cpx_bin* y) {
  const size_t uQuarter = N / 4;
  const float fScale = (float)(1.0 / N);
  const cpx_bin* twSplit = twFinal + SplitTwiddleOffset(3, (ZuUInt32)uQuarter);
  const cpx_bin* twPairs = tw + SplitTwiddleOffset(R - 1, M);
  for (ZuUInt32 j = 0; j < M; j += 2) {
    const cpx_bin* pPair = twPairs + (size_t)(j / 2) * 4 * (R - 1);
    const cpx_bin* pIn0 = x + (size_t)j * R * 4;
    const cpx_bin* pIn1 = pIn0 + R * 4;
    // c[i][k]: output k of point i of blocks j and j + 1.
    ZuV4F32 c[4][R];
ZU_FFT_UNROLL
    for (int i = 0; i < 4; i += 2) {
      ZuV4F32 lo[R], hi[R];
ZU_FFT_UNROLL
      for (int q = 0; q < R; ++q) {
        const ZuV4F32 v0 = LoadCpx(pIn0 + q * 4 + i), v1 = LoadCpx(pIn1 + q * 4 + i);
        lo[q] = ZuSimd::LowHalves(v0, v1);
        hi[q] = ZuSimd::HighHalves(v0, v1);
        if (HasTwiddles<R>() && q > 0) {
          lo[q] = MulSplitPair<Mode>(lo[q], pPair + 4 * (q - 1));
          hi[q] = MulSplitPair<Mode>(hi[q], pPair + 4 * (q - 1));
        }
      }
      Dft<R, Mode>(lo, c[i]);
      Dft<R, Mode>(hi, c[i + 1]);
    }
ZU_FFT_UNROLL
    for (int k = 0; k < R; ++k) {
      const size_t uBlock = (size_t)k * M + j;
      const cpx_bin* pSplit = twSplit + uBlock * 6;
      ZuV4F32 a[4], b[4];
      a[0] = c[0][k];
ZU_FFT_UNROLL
      for (int q = 1; q < 4; ++q) a[q] = MulSplitPair<Mode>(c[q][k], pSplit + 4 * (q - 1));
      Dft4<Mode>(a, b);
ZU_FFT_UNROLL
      for (int q = 0; q < 4; ++q)
        StoreCpx(y + q * uQuarter + uBlock, Mode == FftProcessMode_Inverse ? Scale(b[q], fScale) : b[q]);
    }
  }
}

// The first stage (one block of R0 points a butterfly, no products) and the stage after it (R0 blocks of
// R1 points, width L1 even) in one pass: for points i and i + 1 of the second stage's blocks, the R0 R1
// inputs they depend on go through both stages in registers, a vector holding the two points. The second
// stage's twiddles are broadcast once a call (block 0's are W^0 and skipped, as the stage apart does). The
// same operations in the same order as the two stages apart, with one pass over the buffers less.
template <int R0, int R1, FftProcessMode Mode>
inline void RadixFirstTwoStages(ZuUInt32 N, const cpx_bin* x, const cpx_bin* tw, cpx_bin* y) {
  const size_t uL1 = N / R0 / R1;
  ZuV4F32 re[R0][R1], im[R0][R1];
  for (int j = 1; j < R0; ++j)
    for (int q = 1; q < R1; ++q) {
      const cpx_bin w = Twiddle<Mode>(tw[j * (R1 - 1) + q - 1]);
      re[j][q] = ZuSimd::Set(w.r);
      im[j][q] = FoldSign(ZuSimd::Set(w.i));
    }
  for (size_t i = 0; i + 2 <= uL1; i += 2) {
    // c[q][j]: output j of the first stage's butterfly at point q L1 + i, input q of the second's block j.
    ZuV4F32 c[R1][R0];
    // Every offset is a multiple of the width: derived from a copy the compiler cannot see through, they
    // are recomputed each step rather than held in registers across the loop (R0 R1 of them spilled).
    size_t uStep = uL1;
    __asm__("" : "+r"(uStep));
ZU_FFT_UNROLL
    for (int q = 0; q < R1; ++q) {
      ZuV4F32 a[R0];
      const cpx_bin* pIn = x + q * uStep + i;
ZU_FFT_UNROLL
      for (int p = 0; p < R0; ++p) a[p] = LoadCpx(pIn + p * R1 * uStep);
      Dft<R0, Mode>(a, c[q]);
    }
    __asm__("" : "+r"(uStep));
ZU_FFT_UNROLL
    for (int j = 0; j < R0; ++j) {
      ZuV4F32 a[R1], b[R1];
      a[0] = c[0][j];
ZU_FFT_UNROLL
      for (int q = 1; q < R1; ++q) a[q] = j > 0 ? MulFolded(c[q][j], re[j][q], im[j][q]) : c[q][j];
      Dft<R1, Mode>(a, b);
      cpx_bin* pOut = y + j * uStep + i;
ZU_FFT_UNROLL
      for (int k = 0; k < R1; ++k) StoreCpx(pOut + k * R0 * uStep, b[k]);
    }
  }
}

// One bin of the real-spectrum stage from bin k, the conjugate of its mirror N - k and T_k: forward,
// X = (Z_k + Z*_(N-k)) / 2 - i T_k (Z_k - Z*_(N-k)); inverse, Z = (X_k + X*_(N-k)) / 2 + i T*_k (X_k - X*_(N-k)).
template <FftProcessMode Mode, class T>
inline T RealSpectrumBin(T in_k, T in_mirrorConj, T in_t) {
  const T e = Scale(Add(in_k, in_mirrorConj), 0.5f);
  return Add(e, RotQuarter<Mode>(Mul(Sub(in_k, in_mirrorConj), Twiddle<Mode>(in_t))));
}

// The real-spectrum bins from in_uFrom to N - 1, then (forward) bins 0 and N, whose imaginary parts are 0.
template <FftProcessMode Mode>
inline void RealSpectrumFrom(ZuUInt32 N, ZuUInt32 in_uFrom, const cpx_bin* in, const cpx_bin* T, cpx_bin* out) {
  for (ZuUInt32 k = in_uFrom; k < N; ++k) out[k] = RealSpectrumBin<Mode>(in[k], Conj(in[N - k]), T[k]);
  if (Mode == FftProcessMode_Forward) {
    const cpx_bin z0 = in[0];
    out[0] = {z0.r + z0.i, 0.0f};
    out[N] = {z0.r - z0.i, 0.0f};
  }
}

// The first bin the formula serves: the forward stage writes bin 0 (and N) apart, and its input has no bin N.
template <FftProcessMode Mode>
inline ZuUInt32 RealSpectrumFirstBin() {
  return Mode == FftProcessMode_Forward ? 1u : 0u;
}

}  // namespace Detail
}  // namespace ZuFft
