#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

namespace {

float Bound(float in_f, float in_fMin, float in_fMax) {
  if (!(in_f >= in_fMin)) return in_fMin;
  return in_f > in_fMax ? in_fMax : in_f;
}

// 10^(gain / 40) by the bit-level power of the design; the gain is already within +-96 dB.
float FastAmplitude(float in_fGain) {
  const float g = in_fGain * 0.025f;
  if (g < -37.0f) return 0.0f;
  if (g == 0.0f) return 1.0f;
  const ZuUInt32 i = (ZuUInt32)(in_fGain * 696658.8f + 1065353216.0f);
  const ZuUInt32 mBits = 0x3F800000u | (i & 0x007FFFFFu), eBits = i & 0xFF800000u;
  float m, e;
  memcpy(&m, &mBits, 4);
  memcpy(&e, &eBits, 4);
  return ((0.32518977f * m + 0.020805772f) * m + 0.65304345f) * e;
}

}  // namespace

void ComputeBiquadDesign(FilterType in_eType, float in_fSampleRate, float in_fFreq, float in_fGain, float in_fQ,
                         ZU::ZuBiquadCoefficients& out_c) {
  out_c = ZU::ZuBiquadCoefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const ZuUInt32 uType = (ZuUInt32)in_eType;
  if (uType > FilterType_HighShelfQ || !(in_fSampleRate >= 2.0f)) return;
  const float fs = in_fSampleRate;
  const float f = Bound(in_fFreq, 1.0f, 0.45f * fs);
  const float gain = Bound(in_fGain, -96.0f, 96.0f);
  const float q = Bound(in_fQ, 0.01f, 1e30f);
  const float w = 6.2831855f * f / fs;
  const float cw = cosf(w), sw = sinf(w);
  const float alpha = sw / (2.0f * q);
  const float A = FastAmplitude(gain);
  const float sqrt2 = 1.4142135f;
  float B0, B1, B2, A0, A1, A2;
  switch (in_eType) {
    case FilterType_LowShelf:
    case FilterType_LowShelfQ: {
      const float R = in_eType == FilterType_LowShelf ? sqrt2 * sw * sqrtf(A) : 2.0f * sqrtf(A) * alpha;
      B0 = A * ((A + 1) - (A - 1) * cw + R);
      B1 = 2 * A * ((A - 1) - (A + 1) * cw);
      B2 = A * ((A + 1) - (A - 1) * cw - R);
      A0 = (A + 1) + (A - 1) * cw + R;
      A1 = -2 * ((A - 1) + (A + 1) * cw);
      A2 = (A + 1) + (A - 1) * cw - R;
      break;
    }
    case FilterType_HighShelf:
    case FilterType_HighShelfQ: {
      const float R = in_eType == FilterType_HighShelf ? sqrt2 * sw * sqrtf(A) : 2.0f * sqrtf(A) * alpha;
      B0 = A * ((A + 1) + (A - 1) * cw + R);
      B1 = -2 * A * ((A - 1) + (A + 1) * cw);
      B2 = A * ((A + 1) + (A - 1) * cw - R);
      A0 = (A + 1) - (A - 1) * cw + R;
      A1 = 2 * ((A - 1) - (A + 1) * cw);
      A2 = (A + 1) - (A - 1) * cw - R;
      break;
    }
    case FilterType_Peaking:
      B0 = 1 + alpha * A;
      B1 = -2 * cw;
      B2 = 1 - alpha * A;
      A0 = 1 + alpha / A;
      A1 = -2 * cw;
      A2 = 1 - alpha / A;
      break;
    case FilterType_LowPass: {
      const float T = tanf(3.1415927f * f / fs), K = 1.0f / T;
      const float G = 1.0f / (K * K + 1 + sqrt2 * K);
      B0 = G;
      B1 = 2 * G;
      B2 = G;
      A0 = 1;
      A1 = 2 * G * (1 - K * K);
      A2 = G * (K * K + 1 - sqrt2 * K);
      break;
    }
    case FilterType_HighPass: {
      const float T = tanf(3.1415927f * f / fs);
      const float H = 1.0f / (T * T + 1 + sqrt2 * T);
      B0 = H;
      B1 = -2 * H;
      B2 = H;
      A0 = 1;
      A1 = -2 * H * (1 - T * T);
      A2 = H * (T * T + 1 - sqrt2 * T);
      break;
    }
    case FilterType_BandPass:
      B0 = alpha;
      B1 = 0;
      B2 = -alpha;
      A0 = 1 + alpha;
      A1 = -2 * cw;
      A2 = 1 - alpha;
      break;
    default:  // notch
      B0 = 1;
      B1 = -2 * cw;
      B2 = 1;
      A0 = 1 + alpha;
      A1 = -2 * cw;
      A2 = 1 - alpha;
      break;
  }
  out_c.fB0 = B0 / A0;
  out_c.fB1 = B1 / A0;
  out_c.fB2 = B2 / A0;
  out_c.fA1 = A1 / A0;
  out_c.fA2 = A2 / A0;
}

namespace SIMD {

// The derived entries are expanded in double precision and rounded once: poles near 1 (the meter's
// shelving stage at high rates) lose too much when each step rounds to single precision.
void SetMonoBlock(float* out_p, float in_b0, float in_b1, float in_b2, float in_a1, float in_a2) {
  const double b0 = in_b0, b1 = in_b1, b2 = in_b2, a1 = in_a1, a2 = in_a2;
  const double h0 = b0, h1 = b1 - a1 * h0, h2 = b2 - a1 * h1 - a2 * h0, h3 = -a1 * h2 - a2 * h1;
  double c[8][4] = {{h0, h0, h0, h0}, {0, 0, 0, h1}, {0, 0, h1, h2}, {0, h1, h2, h3}};
  double* C4 = c[4];
  double* C5 = c[5];
  double* C6 = c[6];
  double* C7 = c[7];
  C4[0] = b1;
  C4[1] = b2 - a1 * b1;
  C4[2] = -a1 * C4[1] - a2 * b1;
  C4[3] = -a1 * C4[2] - a2 * C4[1];
  C5[0] = b2;
  C5[1] = -a1 * b2;
  C5[2] = -a1 * C5[1] - a2 * b2;
  C5[3] = -a1 * C5[2] - a2 * C5[1];
  C6[0] = -a1;
  C6[1] = a1 * a1 - a2;
  C6[2] = -a1 * C6[1] + a2 * a1;
  C6[3] = -a1 * C6[2] - a2 * C6[1];
  C7[0] = -a2;
  C7[1] = a1 * a2;
  C7[2] = -a1 * C7[1] + a2 * a2;
  C7[3] = -a1 * C7[2] - a2 * C7[1];
  for (int r = 0; r < 8; ++r)
    for (int l = 0; l < 4; ++l) out_p[r * 4 + l] = (float)c[r][l];
}

namespace {

// Stage j > 0 on stage j-1's last output, whose last two lanes stage j-1 still holds broadcast.
inline void LaterStage(MonoStage* io_pStages, ZuSimd::V4F32* io_pOut, int j) {
  using namespace ZuSimd;
  const MonoStage& prev = io_pStages[j - 1];
  const V4F32 v = io_pOut[j - 1];
  io_pOut[j] = io_pStages[j].Step(v, Set(Lane(v, 0)), Set(Lane(v, 1)), prev.y2, prev.y1);
}

// Stages J..1, the later first; unrolled by the template so that every stage's state stays in
// registers.
template <int J>
struct LaterStages {
  static void Run(MonoStage* io_pStages, ZuSimd::V4F32* io_pOut) {
    LaterStage(io_pStages, io_pOut, J);
    LaterStages<J - 1>::Run(io_pStages, io_pOut);
  }
};
template <>
struct LaterStages<0> {
  static void Run(MonoStage*, ZuSimd::V4F32*) {}
};

inline void FirstStage(MonoStage* io_pStages, ZuSimd::V4F32* io_pOut, const float* in_p) {
  using namespace ZuSimd;
  io_pOut[0] = io_pStages[0].Step(Load(in_p), Set(in_p[0]), Set(in_p[1]), Set(in_p[2]), Set(in_p[3]));
}

// N stages in turn over each group of four frames, skewed: in step t stage j filters group t - j,
// so the stages of one step are independent and their chains of adds overlap (stage after stage on
// the same group would leave each waiting for the whole chain of the one before). The later stages
// run first, so stage j still finds stage j-1's output of group t - j. Each stage does the same
// operations on the same groups in the same order: the same bits.
template <int N>
void CascadeMono(const float* const* in_ppBlocks, float* const* io_ppStates, const float* in_pIn, float* out_pOut,
                 ZuUInt32 in_uFrames) {
  using namespace ZuSimd;
  MonoStage st[N];
  V4F32 out[N];
  for (int j = 0; j < N; ++j) {
    st[j].From(in_ppBlocks[j], io_ppStates[j]);
    out[j] = Set(0.0f);
  }
  const ZuUInt32 uGroups = in_uFrames / 4, uSteps = uGroups + N - 1;
  // The steps where some stages have no group: filling and draining the skew.
  auto partial = [&](ZuUInt32 t) {
    for (int j = N - 1; j >= 0; --j) {
      if (t < (ZuUInt32)j || t - j >= uGroups) continue;
      if (j == 0)
        FirstStage(st, out, in_pIn + 4 * t);
      else
        LaterStage(st, out, j);
      if (j == N - 1) Store(out_pOut + 4 * (t - j), out[j]);
    }
  };
  ZuUInt32 t = 0;
  for (; t < uSteps && t < (ZuUInt32)(N - 1); ++t) partial(t);
  for (; t < uGroups; ++t) {
    LaterStages<N - 1>::Run(st, out);
    FirstStage(st, out, in_pIn + 4 * t);
    Store(out_pOut + 4 * (t - (N - 1)), out[N - 1]);
  }
  for (; t < uSteps; ++t) partial(t);
  for (int j = 0; j < N; ++j) st[j].Store(io_ppStates[j]);
}

}  // namespace

void ProcessMonoBlock(const float* in_pBlock, float* io_pState, const float* in_pIn, float* out_pOut,
                      ZuUInt32 in_uFrames) {
  CascadeMono<1>(&in_pBlock, &io_pState, in_pIn, out_pOut, in_uFrames);
}

void ProcessMonoCascade(const float* const* in_ppBlocks, float* const* io_ppStates, ZuUInt32 in_uCount,
                        const float* in_pIn, float* out_pOut, ZuUInt32 in_uFrames) {
  if (in_uCount == 0) {
    if (out_pOut != in_pIn) memmove(out_pOut, in_pIn, in_uFrames * sizeof(float));
    return;
  }
  for (ZuUInt32 first = 0; first < in_uCount; first += 4) {
    const ZuUInt32 n = in_uCount - first < 4 ? in_uCount - first : 4;
    const float* pIn = first == 0 ? in_pIn : out_pOut;
    switch (n) {
      case 1: CascadeMono<1>(in_ppBlocks + first, io_ppStates + first, pIn, out_pOut, in_uFrames); break;
      case 2: CascadeMono<2>(in_ppBlocks + first, io_ppStates + first, pIn, out_pOut, in_uFrames); break;
      case 3: CascadeMono<3>(in_ppBlocks + first, io_ppStates + first, pIn, out_pOut, in_uFrames); break;
      default: CascadeMono<4>(in_ppBlocks + first, io_ppStates + first, pIn, out_pOut, in_uFrames); break;
    }
  }
}

namespace {

// The map of in_uGroups groups: column j (the six output memories, the first stage's two input
// memories, then the 4 in_uGroups inputs) as rows 0-5 the output memories after the last group and
// rows 6, 7 the last stage's output at the end of the first two groups (when there are three). The
// inputs' columns are stored by lane permutation: for the group's inputs x in one vector, entry
// 8 + 4 g + s holds in lane r the coefficient of x[r ^ s], so the group's terms are four products
// of x with its lanes swapped, not four broadcasts.
void BuildDecimatorMap(const double (*in_c)[5], ZuUInt32 in_uGroups, ZuSimd::V4F32 (*out_pMap)[2]) {
  const ZuUInt32 kStages = MonoDecimator4::kStages, uInputs = 4 * in_uGroups;
  float cols[20][8];
  for (ZuUInt32 col = 0; col < 8 + uInputs; ++col) {
    // m: y[n-1], y[n-2] of each stage, then x[n-1], x[n-2] of the first.
    double m[8] = {0, 0, 0, 0, 0, 0, 0, 0}, rows[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (col < 8) m[col] = 1.0;
    for (ZuUInt32 k = 0; k < uInputs; ++k) {
      double x = col == 8 + k ? 1.0 : 0.0;
      const double xIn = x;
      double x1 = m[6], x2 = m[7];
      for (ZuUInt32 j = 0; j < kStages; ++j) {
        const double y = in_c[j][0] * x + in_c[j][1] * x1 + in_c[j][2] * x2 + in_c[j][3] * m[2 * j] +
                         in_c[j][4] * m[2 * j + 1];
        // The next stage's input memories are this one's output memories (before the update).
        x1 = m[2 * j];
        x2 = m[2 * j + 1];
        m[2 * j + 1] = m[2 * j];
        m[2 * j] = y;
        x = y;
      }
      m[7] = m[6];
      m[6] = xIn;
      if (k % 4 == 3 && k / 4 + 1 < in_uGroups) rows[6 + k / 4] = m[2 * (kStages - 1)];
    }
    for (ZuUInt32 r = 0; r < 6; ++r) rows[r] = m[r];
    for (ZuUInt32 r = 0; r < 8; ++r) cols[col][r] = (float)rows[r];
  }
  alignas(16) float f[8];
  for (ZuUInt32 col = 0; col < 8 + uInputs; ++col) {
    const ZuUInt32 g = col < 8 ? 0 : (col - 8) / 4, s = col < 8 ? 0 : (col - 8) % 4;
    for (ZuUInt32 r = 0; r < 8; ++r) f[r] = col < 8 ? cols[col][r] : cols[8 + 4 * g + ((r & 3u) ^ s)][r];
    out_pMap[col][0] = ZuSimd::Load(f);
    out_pMap[col][1] = ZuSimd::Load(f + 4);
  }
}

// The terms of G groups of inputs: each group's vector and its three lane swaps, the even swaps
// into a, the odd ones into b.
template <ZuUInt32 G>
struct DecimatorInputs {
  static void Accumulate(const ZuSimd::V4F32 (*in_pCols)[2], const float* in_p, ZuSimd::V4F32& io_aLo,
                         ZuSimd::V4F32& io_aHi, ZuSimd::V4F32& io_bLo, ZuSimd::V4F32& io_bHi) {
    using namespace ZuSimd;
    DecimatorInputs<G - 1>::Accumulate(in_pCols, in_p, io_aLo, io_aHi, io_bLo, io_bHi);
    const ZuUInt32 k = 4 * (G - 1);
    const V4F32 x0 = Load(in_p + k), x1 = SwapPairs(x0), x2 = SwapHalves(x0), x3 = SwapPairs(x2);
    io_aLo = Add(io_aLo, Mul(in_pCols[k][0], x0));
    io_aHi = Add(io_aHi, Mul(in_pCols[k][1], x0));
    io_bLo = Add(io_bLo, Mul(in_pCols[k + 1][0], x1));
    io_bHi = Add(io_bHi, Mul(in_pCols[k + 1][1], x1));
    io_aLo = Add(io_aLo, Mul(in_pCols[k + 2][0], x2));
    io_aHi = Add(io_aHi, Mul(in_pCols[k + 2][1], x2));
    io_bLo = Add(io_bLo, Mul(in_pCols[k + 3][0], x3));
    io_bHi = Add(io_bHi, Mul(in_pCols[k + 3][1], x3));
  }
};
template <>
struct DecimatorInputs<0> {
  static void Accumulate(const ZuSimd::V4F32 (*)[2], const float*, ZuSimd::V4F32&, ZuSimd::V4F32&, ZuSimd::V4F32&,
                         ZuSimd::V4F32&) {}
};

// G groups: the output memories in lo (first and second stage) and hi (lanes 0, 1: the last stage;
// 2, 3: its earlier groups' outputs), the first stage's input memories in x1, x2.
template <ZuUInt32 G>
inline void DecimatorStep(const ZuSimd::V4F32 (*in_pMap)[2], const float* in_p, ZuSimd::V4F32& io_lo, ZuSimd::V4F32& io_hi,
                          ZuReal32& io_x1, ZuReal32& io_x2) {
  using namespace ZuSimd;
  // The part that does not wait on the last step's outputs, in two sums.
  V4F32 u = Set(io_x1);
  V4F32 aLo = Mul(in_pMap[6][0], u), aHi = Mul(in_pMap[6][1], u);
  u = Set(io_x2);
  V4F32 bLo = Mul(in_pMap[7][0], u), bHi = Mul(in_pMap[7][1], u);
  DecimatorInputs<G>::Accumulate(in_pMap + 8, in_p, aLo, aHi, bLo, bHi);
  const V4F32 s0 = Set(Lane(io_lo, 0)), s1 = Set(Lane(io_lo, 1)), s2 = Set(Lane(io_lo, 2)), s3 = Set(Lane(io_lo, 3)),
              s4 = Set(Lane(io_hi, 0)), s5 = Set(Lane(io_hi, 1));
  io_lo = Add(Add(aLo, bLo), Add(Add(Add(Mul(in_pMap[0][0], s0), Mul(in_pMap[1][0], s1)),
                                     Add(Mul(in_pMap[2][0], s2), Mul(in_pMap[3][0], s3))),
                                 Add(Mul(in_pMap[4][0], s4), Mul(in_pMap[5][0], s5))));
  io_hi = Add(Add(aHi, bHi), Add(Add(Add(Mul(in_pMap[0][1], s0), Mul(in_pMap[1][1], s1)),
                                     Add(Mul(in_pMap[2][1], s2), Mul(in_pMap[3][1], s3))),
                                 Add(Mul(in_pMap[4][1], s4), Mul(in_pMap[5][1], s5))));
  io_x1 = in_p[4 * G - 1];
  io_x2 = in_p[4 * G - 2];
}

}  // namespace

void MonoDecimator4::SetStages(const float* const* in_ppBlocks) {
  // b0, b1, b2, -a1, -a2: lane 0 of C0 and C4..C7 of each block.
  double c[kStages][5];
  for (ZuUInt32 j = 0; j < kStages; ++j) {
    const float* b = in_ppBlocks[j];
    c[j][0] = b[0];
    c[j][1] = b[16];
    c[j][2] = b[20];
    c[j][3] = b[24];
    c[j][4] = b[28];
  }
  BuildDecimatorMap(c, 1, m_vMap1);
  BuildDecimatorMap(c, 3, m_vMap3);
}

void MonoDecimator4::Process(float* const* io_ppStates, const float* in_pIn, float* out_pOut,
                             ZuUInt32 in_uGroups) const {
  using namespace ZuSimd;
  ZuReal32 x1 = io_ppStates[0][0], x2 = io_ppStates[0][1];
  V4F32 lo = Set4(io_ppStates[0][2], io_ppStates[0][3], io_ppStates[1][2], io_ppStates[1][3]);
  V4F32 hi = Set4(io_ppStates[2][2], io_ppStates[2][3], 0.0f, 0.0f);
  ZuUInt32 g = 0;
  // Three groups a step: one recursion for twelve frames, and the map's eight rows all used.
  for (; g + 3 <= in_uGroups; g += 3) {
    DecimatorStep<3>(m_vMap3, in_pIn + 4 * g, lo, hi, x1, x2);
    out_pOut[g] = Lane(hi, 2);
    out_pOut[g + 1] = Lane(hi, 3);
    out_pOut[g + 2] = Lane(hi, 0);
  }
  for (; g < in_uGroups; ++g) {
    DecimatorStep<1>(m_vMap1, in_pIn + 4 * g, lo, hi, x1, x2);
    out_pOut[g] = Lane(hi, 0);
  }
  io_ppStates[0][0] = x1;
  io_ppStates[0][1] = x2;
  io_ppStates[0][2] = io_ppStates[1][0] = Lane(lo, 0);
  io_ppStates[0][3] = io_ppStates[1][1] = Lane(lo, 1);
  io_ppStates[1][2] = io_ppStates[2][0] = Lane(lo, 2);
  io_ppStates[1][3] = io_ppStates[2][1] = Lane(lo, 3);
  io_ppStates[2][2] = Lane(hi, 0);
  io_ppStates[2][3] = Lane(hi, 1);
}

ZURESULT BiquadMultiCoefs::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uChannels, bool in_bMonoProcess) {
  Term(in_pAllocator);
  ZuUInt32 uFlags = m_uCoefFlags & ~7u;
  if (in_bMonoProcess || (in_uChannels & 1u)) uFlags |= 1u;
  if (!in_bMonoProcess && (in_uChannels & 2u)) uFlags |= 2u;
  if (!in_bMonoProcess && in_uChannels >= 4) uFlags |= 4u;
  m_uCoefFlags = uFlags;
  const ZuUInt32 uFloats = ((uFlags & 1u) ? 32 : 0) + ((uFlags & 2u) ? 24 : 0) + ((uFlags & 4u) ? 5 : 0);
  if (uFloats == 0) return ZU_Success;
  m_pCoefs = static_cast<float*>(in_pAllocator->Malign(uFloats * sizeof(float), 16, __FILE__, __LINE__));
  if (!m_pCoefs) return ZU_InsufficientMemory;
  memset(m_pCoefs, 0, uFloats * sizeof(float));
  m_uSize = uFloats * sizeof(float);
  return ZU_Success;
}

void BiquadMultiCoefs::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pCoefs) in_pAllocator->Free(m_pCoefs);
  m_pCoefs = nullptr;
  m_uSize = 0;
}

void BiquadMultiCoefs::ComputeCoefs(FilterType in_eType, float in_fSampleRate, float in_fFreq, float in_fGain,
                                    float in_fQ) {
  ZU::ZuBiquadCoefficients c;
  ComputeBiquadDesign(in_eType, in_fSampleRate, in_fFreq, in_fGain, in_fQ, c);
  _SetCoefs(*this, c.fB0, c.fB1, c.fB2, c.fA1, c.fA2);
}

void _SetCoefs(BiquadMultiCoefs& io_coefs, float b0, float b1, float b2, float a1, float a2) {
  if (!io_coefs.m_pCoefs) return;
  if (io_coefs.MonoOffset() >= 0) SetMonoBlock(io_coefs.m_pCoefs + io_coefs.MonoOffset(), b0, b1, b2, a1, a2);
  if (io_coefs.PairOffset() >= 0) {
    const double B0 = b0, B1 = b1, B2 = b2, A1 = a1, A2 = a2;
    const double pair[6][2] = {{0, B0},          {B0, B1 - A1 * B0},      {B1, B2 - A1 * B1},
                               {B2, -A1 * B2},   {-A1, A1 * A1 - A2},     {-A2, A1 * A2}};
    float* p = io_coefs.m_pCoefs + io_coefs.PairOffset();
    for (int v = 0; v < 6; ++v) {
      p[v * 4 + 0] = p[v * 4 + 2] = (float)pair[v][0];
      p[v * 4 + 1] = p[v * 4 + 3] = (float)pair[v][1];
    }
  }
  if (io_coefs.QuadOffset() >= 0) {
    float* q = io_coefs.m_pCoefs + io_coefs.QuadOffset();
    q[0] = b0;
    q[1] = b1;
    q[2] = b2;
    q[3] = -a1;
    q[4] = -a2;
  }
}

namespace {

ZuUInt32 StateFloats(ZuUInt32 in_uChannels) {
  return (in_uChannels / 4) * 16 + ((in_uChannels & 2u) ? 16 : 0) + ((in_uChannels & 1u) ? 4 : 0);
}


// The last frames that do not fill a vector, by the direct recursion: nothing is read or written
// past the plane and the state continues exactly.
void ProcessTail(const float* in_k, float* io_pState, ZuUInt32 in_uStride, float* io_p, ZuUInt32 in_uFrom,
                 ZuUInt32 in_uTo) {
  float x1 = io_pState[0], x2 = io_pState[in_uStride], y1 = io_pState[2 * in_uStride], y2 = io_pState[3 * in_uStride];
  for (ZuUInt32 i = in_uFrom; i < in_uTo; ++i) {
    const float x = io_p[i];
    const float y = in_k[0] * x + in_k[1] * x1 + in_k[2] * x2 + in_k[3] * y1 + in_k[4] * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    io_p[i] = y;
  }
  io_pState[0] = x1;
  io_pState[in_uStride] = x2;
  io_pState[2 * in_uStride] = y1;
  io_pState[3 * in_uStride] = y2;
}

// The pair block: two frames of two channels per step, each output lane a combination of the two
// new inputs and the state (the coefficient vectors hold the second frame's expansion).
struct PairCoefs {
  static PairCoefs From(const float* p) {
    using namespace ZuSimd;
    return PairCoefs{Load(p), Load(p + 4), Load(p + 8), Load(p + 12), Load(p + 16), Load(p + 20)};
  }
  ZuSimd::V4F32 kx1, kx0, kxm1, kxm2, kym1, kym2;
};
// The pair's state from the last step, (a frame 0, a frame 1, b frame 0, b frame 1) of the inputs and
// of the outputs, each held as its odd lanes (the previous samples) and its even lanes (the ones
// before) duplicated: the form the step multiplies, made once per value. The memories hold x1, x2,
// y1, y2 rows with channel a in lane 0 and b in lane 1.
struct PairState {
  static PairState From(const float* s) {
    using namespace ZuSimd;
    return PairState{Set4(s[0], s[0], s[1], s[1]), Set4(s[4], s[4], s[5], s[5]), Set4(s[8], s[8], s[9], s[9]),
                     Set4(s[12], s[12], s[13], s[13])};
  }
  void Store(float* s) const {
    using namespace ZuSimd;
    s[0] = Lane(xo, 0);
    s[1] = Lane(xo, 2);
    s[4] = Lane(xe, 0);
    s[5] = Lane(xe, 2);
    s[8] = Lane(yo, 0);
    s[9] = Lane(yo, 2);
    s[12] = Lane(ye, 0);
    s[13] = Lane(ye, 2);
  }
  ZuSimd::V4F32 xo, xe, yo, ye;
};
// One step from the input's odd and even lanes duplicated (two frames of each channel as the state
// holds them); returns the outputs likewise.
inline ZuSimd::V4F32 PairStep(const PairCoefs& k, PairState& st, ZuSimd::V4F32 in_xo, ZuSimd::V4F32 in_xe) {
  using namespace ZuSimd;
  V4F32 y = Mul(k.kx1, in_xo);
  y = Add(y, Mul(k.kx0, in_xe));
  y = Add(y, Mul(k.kxm1, st.xo));
  y = Add(y, Mul(k.kxm2, st.xe));
  y = Add(y, Mul(k.kym1, st.yo));
  y = Add(y, Mul(k.kym2, st.ye));
  st.xo = in_xo;
  st.xe = in_xe;
  st.yo = DupOdd(y);
  st.ye = DupEven(y);
  return y;
}
inline ZuSimd::V4F32 PairStep(const PairCoefs& k, PairState& st, ZuSimd::V4F32 in_x) {
  return PairStep(k, st, ZuSimd::DupOdd(in_x), ZuSimd::DupEven(in_x));
}

// Filters J..1 of a pair cascade on the previous ones' last outputs (as their states hold them), the
// later first; unrolled by the template so that the states stay in registers.
template <int J>
struct LaterPairSteps {
  static void Run(const PairCoefs* in_pK, PairState* io_pSt, ZuSimd::V4F32* io_pOut) {
    io_pOut[J] = PairStep(in_pK[J], io_pSt[J], io_pSt[J - 1].yo, io_pSt[J - 1].ye);
    LaterPairSteps<J - 1>::Run(in_pK, io_pSt, io_pOut);
  }
};
template <>
struct LaterPairSteps<0> {
  static void Run(const PairCoefs*, PairState*, ZuSimd::V4F32*) {}
};

// N pair filters in turn over the whole vectors of two planes, skewed as the mono cascade is: a step
// is one frame pair (two frames of both channels), and in step t filter j takes step t - j from
// filter j-1's output of step t-1, so one step's filters are independent and their chains overlap.
// Each filter still runs the same steps in the same order with the same operations: the same bits.
template <int N>
class PairCascade {
 public:
  PairCascade(BiquadFilterMultiSIMD* const* in_ppFilters, float* io_pA, float* io_pB)
      : m_ppFilters(in_ppFilters), m_pA(io_pA), m_pB(io_pB) {
    for (int j = 0; j < N; ++j) {
      const BiquadMultiCoefs& c = in_ppFilters[j]->m_coefs;
      m_k[j] = PairCoefs::From(c.m_pCoefs + c.PairOffset());
      m_st[j] = PairState::From(in_ppFilters[j]->m_memories.m_pMemories);
      m_out[j] = ZuSimd::Set(0.0f);
    }
    m_pending = ZuSimd::Set(0.0f);
  }

  void Run(ZuUInt32 in_uPadded) {
    using namespace ZuSimd;
    const ZuUInt32 uSteps = in_uPadded / 2, uLag = N - 1, uTotal = uSteps + uLag;
    ZuUInt32 t = 0;
    // Filling the skew, up to an even step so that the whole steps below start on a vector.
    for (; t < uTotal && (t < uLag || (t & 1u)); ++t) Partial(t, uSteps);
    for (; t + 1 < uSteps; t += 2) {
      const V4F32 a = Load(m_pA + 2 * t), b = Load(m_pB + 2 * t);
      const V4F32 y0 = Whole(LowHalves(a, b)), y1 = Whole(HighHalves(a, b));
      if (uLag % 2 == 0) {
        Emit(2 * (t - uLag), y0, y1);
      } else {
        Emit(2 * (t - uLag - 1), m_pending, y0);
        m_pending = y1;
      }
    }
    for (; t < uTotal; ++t) Partial(t, uSteps);
    for (int j = 0; j < N; ++j) m_st[j].Store(m_ppFilters[j]->m_memories.m_pMemories);
  }

 private:
  // Every filter has a step: the later ones first, so that filter j still finds filter j-1's last output.
  ZuSimd::V4F32 Whole(ZuSimd::V4F32 in_x) {
    LaterPairSteps<N - 1>::Run(m_k, m_st, m_out);
    m_out[0] = PairStep(m_k[0], m_st[0], in_x);
    return m_out[N - 1];
  }
  void Partial(ZuUInt32 t, ZuUInt32 in_uSteps) {
    using namespace ZuSimd;
    for (int j = N - 1; j >= 0; --j) {
      if (t < (ZuUInt32)j || t - j >= in_uSteps) continue;
      const ZuUInt32 s = t - j;
      if (j > 0) {
        m_out[j] = PairStep(m_k[j], m_st[j], m_st[j - 1].yo, m_st[j - 1].ye);
      } else {
        const ZuUInt32 f = 2 * (s & ~1u);
        const V4F32 a = Load(m_pA + f), b = Load(m_pB + f);
        m_out[0] = PairStep(m_k[0], m_st[0], (s & 1u) ? HighHalves(a, b) : LowHalves(a, b));
      }
      if (j == N - 1) {
        if (s & 1u)
          Emit(2 * (s - 1), m_pending, m_out[j]);
        else
          m_pending = m_out[j];
      }
    }
  }
  // The outputs of two steps (frames f..f+3) back into the planes.
  void Emit(ZuUInt32 f, ZuSimd::V4F32 in_first, ZuSimd::V4F32 in_second) {
    using namespace ZuSimd;
    Store(m_pA + f, LowHalves(in_first, in_second));
    Store(m_pB + f, HighHalves(in_first, in_second));
  }

  BiquadFilterMultiSIMD* const* m_ppFilters;
  float* m_pA;
  float* m_pB;
  PairCoefs m_k[N];
  PairState m_st[N];
  ZuSimd::V4F32 m_out[N];
  ZuSimd::V4F32 m_pending;
};

template <int N>
void CascadePairs(BiquadFilterMultiSIMD* const* in_ppFilters, float* io_pA, float* io_pB, ZuUInt32 in_uPadded) {
  PairCascade<N> cascade(in_ppFilters, io_pA, io_pB);
  cascade.Run(in_uPadded);
}

}  // namespace

bool DirectCoefs(const BiquadMultiCoefs& in_coefs, float* out_k) {
  const float* p = in_coefs.m_pCoefs;
  if (in_coefs.QuadOffset() >= 0) {
    p += in_coefs.QuadOffset();
    for (int i = 0; i < 5; ++i) out_k[i] = p[i];
    return true;
  }
  if (in_coefs.PairOffset() >= 0) {
    p += in_coefs.PairOffset();
    for (int i = 0; i < 5; ++i) out_k[i] = p[4 + 4 * i];
    return true;
  }
  if (in_coefs.MonoOffset() >= 0) {
    p += in_coefs.MonoOffset();
    out_k[0] = p[0];
    for (int i = 1; i < 5; ++i) out_k[i] = p[12 + 4 * i];
    return true;
  }
  return false;
}

float* ChannelState(BiquadMultiMemories& io_mem, ZuUInt32 in_uChannel, ZuUInt32& out_uStride) {
  const ZuUInt32 uQuads = io_mem.m_uChannels / 4;
  out_uStride = 4;
  if (in_uChannel < uQuads * 4) return io_mem.m_pMemories + (in_uChannel / 4) * 16 + (in_uChannel & 3u);
  const ZuUInt32 uRest = in_uChannel - uQuads * 4;
  const bool bPair = (io_mem.m_uChannels & 2u) != 0;
  if (bPair && uRest < 2) return io_mem.m_pMemories + uQuads * 16 + uRest;
  out_uStride = 1;
  return io_mem.m_pMemories + uQuads * 16 + (bPair ? 16 : 0);
}

void ProcessBufferMono_(InPlaceBuffer& io_buffer, ZuUInt32 in_uFrames, ZuUInt32 in_uChannel, BiquadMultiCoefs& in_coefs,
                        BiquadMultiMemories& io_mem) {
  if (!in_coefs.m_pCoefs || in_coefs.MonoOffset() < 0 || !io_mem.m_pMemories || in_uChannel >= io_mem.m_uChannels)
    return;
  const ZuUInt32 uMain = in_uFrames & ~3u;
  ZuUInt32 uStride;
  float* pState = ChannelState(io_mem, in_uChannel, uStride);
  float state[4] = {pState[0], pState[uStride], pState[2 * uStride], pState[3 * uStride]};
  ProcessMonoBlock(in_coefs.m_pCoefs + in_coefs.MonoOffset(), state, io_buffer.pIo, io_buffer.pIo, uMain);
  for (int k = 0; k < 4; ++k) pState[k * uStride] = state[k];
  if (uMain < in_uFrames) {
    float k[5];
    DirectCoefs(in_coefs, k);
    ProcessTail(k, pState, uStride, io_buffer.pIo, uMain, in_uFrames);
  }
}

void ProcessBufferAll(InPlaceBuffer* io_pBuffers, ZuUInt32 in_uFrames, BiquadMultiCoefs& in_coefs,
                      BiquadMultiMemories& io_mem) {
  using namespace ZuSimd;
  if (!in_coefs.m_pCoefs || !io_mem.m_pMemories) return;
  const ZuUInt32 uChannels = io_mem.m_uChannels;
  const ZuUInt32 uPadded = in_uFrames & ~3u;  // whole vectors; the rest per sample below
  ZuUInt32 c = 0;
  if (in_coefs.QuadOffset() >= 0) {
    const float* q = in_coefs.m_pCoefs + in_coefs.QuadOffset();
    const V4F32 b0 = Set(q[0]), b1 = Set(q[1]), b2 = Set(q[2]), na1 = Set(q[3]), na2 = Set(q[4]);
    for (; c + 4 <= uChannels; c += 4) {
      float* s = io_mem.m_pMemories + (c / 4) * 16;
      V4F32 x1 = Load(s), x2 = Load(s + 4), y1 = Load(s + 8), y2 = Load(s + 12);
      float* p0 = io_pBuffers[c].pIo;
      float* p1 = io_pBuffers[c + 1].pIo;
      float* p2 = io_pBuffers[c + 2].pIo;
      float* p3 = io_pBuffers[c + 3].pIo;
      for (ZuUInt32 i = 0; i < uPadded; i += 4) {
        // Four frames of the four channels, one vector per frame.
        V4F32 f0 = Load(p0 + i), f1 = Load(p1 + i), f2 = Load(p2 + i), f3 = Load(p3 + i);
        Transpose4(f0, f1, f2, f3);
        V4F32* frames[4] = {&f0, &f1, &f2, &f3};
        for (int k = 0; k < 4; ++k) {
          const V4F32 x = *frames[k];
          const V4F32 y = Add(Add(Add(Mul(b0, x), Mul(b1, x1)), Add(Mul(b2, x2), Mul(na1, y1))), Mul(na2, y2));
          x2 = x1;
          x1 = x;
          y2 = y1;
          y1 = y;
          *frames[k] = y;
        }
        Transpose4(f0, f1, f2, f3);
        Store(p0 + i, f0);
        Store(p1 + i, f1);
        Store(p2 + i, f2);
        Store(p3 + i, f3);
      }
      Store(s, x1);
      Store(s + 4, x2);
      Store(s + 8, y1);
      Store(s + 12, y2);
    }
  }
  if (in_coefs.PairOffset() >= 0 && c + 2 <= uChannels) {
    const PairCoefs k = PairCoefs::From(in_coefs.m_pCoefs + in_coefs.PairOffset());
    float* s = io_mem.m_pMemories + (c / 4) * 16;
    PairState st = PairState::From(s);
    float* pa = io_pBuffers[c].pIo;
    float* pb = io_pBuffers[c + 1].pIo;
    for (ZuUInt32 i = 0; i < uPadded; i += 4) {
      const V4F32 a = Load(pa + i), b = Load(pb + i);
      const V4F32 first = PairStep(k, st, LowHalves(a, b)), second = PairStep(k, st, HighHalves(a, b));
      Store(pa + i, LowHalves(first, second));
      Store(pb + i, HighHalves(first, second));
    }
    st.Store(s);
    c += 2;
  }
  float k[5];
  if (uPadded < in_uFrames && c > 0 && DirectCoefs(in_coefs, k)) {
    for (ZuUInt32 v = 0; v < c; ++v) {
      ZuUInt32 uStride;
      float* pState = ChannelState(io_mem, v, uStride);
      ProcessTail(k, pState, uStride, io_pBuffers[v].pIo, uPadded, in_uFrames);
    }
  }
  for (; c < uChannels; ++c) ProcessBufferMono_(io_pBuffers[c], in_uFrames, c, in_coefs, io_mem);
}

void ProcessCascade(BiquadFilterMultiSIMD* const* in_ppFilters, ZuUInt32 in_uCount, float* io_pBuffer,
                    ZuUInt32 in_uFrames, ZuUInt32 in_uChannelStride) {
  bool bPairs = true;
  for (ZuUInt32 j = 0; j < in_uCount && bPairs; ++j) {
    const BiquadFilterMultiSIMD& f = *in_ppFilters[j];
    bPairs = f.m_memories.m_uChannels == 2 && f.m_memories.m_pMemories && f.m_coefs.m_pCoefs && f.m_coefs.PairOffset() >= 0;
  }
  if (!bPairs) {
    for (ZuUInt32 j = 0; j < in_uCount; ++j) in_ppFilters[j]->ProcessBuffer(io_pBuffer, in_uFrames, in_uChannelStride);
    return;
  }
  float* planes[2] = {io_pBuffer, io_pBuffer + in_uChannelStride};
  const ZuUInt32 uPadded = in_uFrames & ~3u;
  for (ZuUInt32 first = 0; first < in_uCount; first += 4) {
    BiquadFilterMultiSIMD* const* pGroup = in_ppFilters + first;
    const ZuUInt32 n = in_uCount - first < 4 ? in_uCount - first : 4;
    switch (n) {
      case 1: CascadePairs<1>(pGroup, planes[0], planes[1], uPadded); break;
      case 2: CascadePairs<2>(pGroup, planes[0], planes[1], uPadded); break;
      case 3: CascadePairs<3>(pGroup, planes[0], planes[1], uPadded); break;
      default: CascadePairs<4>(pGroup, planes[0], planes[1], uPadded); break;
    }
    // The frames past the last whole vector, stage after stage, as each filter alone ends its buffer.
    float k[5];
    for (ZuUInt32 j = 0; j < n && uPadded < in_uFrames; ++j) {
      if (!DirectCoefs(pGroup[j]->m_coefs, k)) continue;
      for (ZuUInt32 v = 0; v < 2; ++v) {
        ZuUInt32 uStride;
        float* pState = ChannelState(pGroup[j]->m_memories, v, uStride);
        ProcessTail(k, pState, uStride, planes[v], uPadded, in_uFrames);
      }
    }
  }
}

template <typename Coefs, typename Memories>
ZURESULT BiquadFilter<Coefs, Memories>::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uChannels,
                                             bool in_bMonoProcess) {
  if (m_memories.m_pMemories) in_pAllocator->Free(m_memories.m_pMemories);
  m_memories.m_pMemories = nullptr;
  m_memories.m_uSize = 0;
  m_memories.m_uChannels = in_uChannels;
  const ZuUInt32 uFloats = StateFloats(in_uChannels);
  if (uFloats > 0) {
    m_memories.m_pMemories = static_cast<float*>(in_pAllocator->Malign(uFloats * sizeof(float), 16, __FILE__, __LINE__));
    if (!m_memories.m_pMemories) {
      m_memories.m_uChannels = 0;
      return ZU_Fail;
    }
    memset(m_memories.m_pMemories, 0, uFloats * sizeof(float));
    m_memories.m_uSize = uFloats * sizeof(float);
  }
  const ZURESULT res = m_coefs.Init(in_pAllocator, in_uChannels, in_bMonoProcess);
  if (res != ZU_Success) {
    if (m_memories.m_pMemories) in_pAllocator->Free(m_memories.m_pMemories);
    m_memories = Memories();
  }
  return res;
}

template <typename Coefs, typename Memories>
void BiquadFilter<Coefs, Memories>::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_memories.m_pMemories) in_pAllocator->Free(m_memories.m_pMemories);
  m_memories = Memories();
  m_coefs.Term(in_pAllocator);
}

template <typename Coefs, typename Memories>
void BiquadFilter<Coefs, Memories>::Reset() {
  if (m_memories.m_pMemories) memset(m_memories.m_pMemories, 0, m_memories.m_uSize);
}

template <typename Coefs, typename Memories>
void BiquadFilter<Coefs, Memories>::ProcessBuffer(float* io_pBuffer, ZuUInt32 in_uFrames, ZuUInt32 in_uChannelStride) {
  InPlaceBuffer buffers[256];
  const ZuUInt32 uChannels = m_memories.m_uChannels < 256 ? m_memories.m_uChannels : 256;
  for (ZuUInt32 c = 0; c < uChannels; ++c) buffers[c].pIo = io_pBuffer + (ZuUIntPtr)c * in_uChannelStride;
  const ZuUInt32 uSaved = m_memories.m_uChannels;
  m_memories.m_uChannels = uChannels;
  ProcessBufferAll(buffers, in_uFrames, m_coefs, m_memories);
  m_memories.m_uChannels = uSaved;
}

template class BiquadFilter<BiquadMultiCoefs, BiquadMultiMemories>;

void BiquadMonoCoefs::ComputeCoefs(FilterType in_eType, float in_fSampleRate, float in_fFreq, float in_fGain,
                                   float in_fQ) {
  ZU::ZuBiquadCoefficients c;
  ComputeBiquadDesign(in_eType, in_fSampleRate, in_fFreq, in_fGain, in_fQ, c);
  SetCoefs(c);
}

void BiquadFilter<BiquadMonoCoefs, BiquadMonoMemories>::ProcessBuffer(float* io_pBuffer, ZuUInt32 in_uFrames) {
  ProcessMonoCascade(this, 1, io_pBuffer, in_uFrames);
}

void ProcessMonoCascade(BiquadFilter<BiquadMonoCoefs, BiquadMonoMemories>* io_pFilters, ZuUInt32 in_uCount,
                        float* io_pBuffer, ZuUInt32 in_uFrames) {
  const ZuUInt32 uWhole = in_uFrames & ~3u;
  for (ZuUInt32 first = 0; first < in_uCount; first += 4) {
    const ZuUInt32 n = in_uCount - first < 4 ? in_uCount - first : 4;
    const float* blocks[4];
    float* states[4];
    for (ZuUInt32 j = 0; j < n; ++j) {
      blocks[j] = io_pFilters[first + j].m_coefs.m_pCoefs;
      states[j] = io_pFilters[first + j].m_memories.m_memories;
    }
    ProcessMonoCascade(blocks, states, n, io_pBuffer, io_pBuffer, uWhole);
  }
  if (uWhole == in_uFrames) return;
  // Each filter alone pads its own input with zeros up to the whole vector, so the padding frames
  // enter every stage as zeros; the last stage's output stays in them.
  alignas(16) float tail[4];
  const ZuUInt32 uRest = in_uFrames - uWhole;
  for (ZuUInt32 k = 0; k < 4; ++k) tail[k] = k < uRest ? io_pBuffer[uWhole + k] : 0.0f;
  for (ZuUInt32 j = 0; j < in_uCount; ++j) {
    for (ZuUInt32 k = uRest; k < 4; ++k) tail[k] = 0.0f;
    io_pFilters[j].Process(tail, tail, 4);
  }
  memcpy(io_pBuffer + uWhole, tail, sizeof(tail));
}

}  // namespace SIMD
}  // namespace DSP
