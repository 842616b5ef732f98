#include "SoundEngine/Plugins/Effects/ZuRiriDeve/FDN4.h"

#include <math.h>

namespace DSP {

ZURESULT FDN4::Init(IZuPluginMemAlloc* in_pAllocator, const ZuUInt32* in_uDelayLineLength, float in_fDecayTime,
                    float in_fHFDecayRatio, ZuUInt32 in_uSampleRate) {
  for (int i = 0; i < 4; ++i) {
    const ZURESULT res = FDNDelayLine[i].Init(in_pAllocator, in_uDelayLineLength[i]);
    if (res != ZU_Success) return res;
  }
  ChangeDecay(in_fDecayTime, in_fHFDecayRatio, in_uSampleRate);
  return ZU_Success;
}

float FDN4::ComputeMaxStableHFRatio(ZuUInt32 in_uDelayLineLength, float in_fDecayTime, float in_fHFDecayRatio,
                                    ZuUInt32 in_uSampleRate) {
  const double a = -1.7269388197455346 * (double)in_uDelayLineLength / ((double)in_uSampleRate * in_fDecayTime);
  const double r = in_fHFDecayRatio;
  double q = 1.0 - r * r;
  if (a * q > 1.0) q = 1.0 / a;
  return (float)sqrt(1.0 - q);
}

void FDN4::ChangeDecay(float in_fDecayTime, float in_fHFDecayRatio, ZuUInt32 in_uSampleRate) {
  const double FT = (double)in_uSampleRate * in_fDecayTime;
  // No sensible decay: the network stays silent rather than unstable.
  if (!(FT > 0.0) || !(in_fHFDecayRatio >= 0.0f) || isinf(in_fHFDecayRatio)) {
    for (int i = 0; i < 4; ++i) delayLowPassFilter[i].fB0 = delayLowPassFilter[i].fA1 = 0.0f;
    return;
  }
  const double e = ComputeMaxStableHFRatio(FDNDelayLine[3].uDelayLineLength, in_fDecayTime, in_fHFDecayRatio,
                                           in_uSampleRate);
  const double k = 0.5756462732485116 * (1.0 - e * e);
  for (int i = 0; i < 4; ++i) {
    const double x = -3.0 * (double)FDNDelayLine[i].uDelayLineLength / FT;
    const double g = exp2(x * 3.321928094887362);
    double p = k * x;
    if (p > 0.999) p = 0.999;
    delayLowPassFilter[i].fB0 = (float)((1.0 - p) * g);
    delayLowPassFilter[i].fA1 = (float)-p;
  }
}

void FDN4::Term(IZuPluginMemAlloc* in_pAllocator) {
  for (int i = 0; i < 4; ++i) FDNDelayLine[i].Term(in_pAllocator);
}

void FDN4::Reset() {
  for (int i = 0; i < 4; ++i) {
    FDNDelayLine[i].Reset();
    delayLowPassFilter[i].fFFbk1 = 0.0f;
  }
}

namespace {

// The per-sample step of one network (M outputs) with its state in locals, in a fixed order of
// operations; d are the four lines at the current positions, o the outputs.
#define ZU_FDN_STEP(M, d0, d1, d2, d3, b, a, s, x, o1, o2, o3, j)          \
  {                                                                         \
    const float y0 = b[0] * d0[j] - a[0] * s[0];                            \
    const float y1 = b[1] * d1[j] - a[1] * s[1];                            \
    const float y2 = b[2] * d2[j] - a[2] * s[2];                            \
    const float y3 = b[3] * d3[j] - a[3] * s[3];                            \
    s[0] = y0;                                                              \
    s[1] = y1;                                                              \
    s[2] = y2;                                                              \
    s[3] = y3;                                                              \
    o1[j] += y0 - y1 + y2 - y3;                                             \
    if (M > 1) o2[j] += y0 + y1 - y2 - y3;                                  \
    if (M > 2) o3[j] += y0 - y1 - y2 + y3;                                  \
    const float half = (y0 + y1 + y2 + y3) * 0.5f;                          \
    const float xin = x[j];                                                 \
    d0[j] = xin + y1 - half;                                                \
    d1[j] = xin + y2 - half;                                                \
    d2[j] = xin + y3 - half;                                                \
    d3[j] = xin + y0 - half;                                                \
  }

ZuUInt32 ChunkOf(const FDN4& in_n, ZuUInt32 in_uChunk) {
  for (int i = 0; i < 4; ++i) {
    const ZuUInt32 uLeft = in_n.FDNDelayLine[i].uDelayLineLength - in_n.FDNDelayLine[i].uCurOffset;
    if (uLeft < in_uChunk) in_uChunk = uLeft;
  }
  return in_uChunk;
}

void Advance(FDN4& io_n, ZuUInt32 in_uChunk) {
  for (int i = 0; i < 4; ++i) {
    DelayLine& line = io_n.FDNDelayLine[i];
    line.uCurOffset += in_uChunk;
    if (line.uCurOffset == line.uDelayLineLength) line.uCurOffset = 0;
  }
}

void Load(const FDN4& in_n, float* b, float* a, float* s) {
  for (int i = 0; i < 4; ++i) {
    b[i] = in_n.delayLowPassFilter[i].fB0;
    a[i] = in_n.delayLowPassFilter[i].fA1;
    s[i] = in_n.delayLowPassFilter[i].fFFbk1;
  }
}

void Store(FDN4& io_n, const float* s) {
  for (int i = 0; i < 4; ++i) io_n.delayLowPassFilter[i].fFFbk1 = s[i];
}

template <int M>
void Run1(FDN4& io_n, const float* in_pIn, float* const* in_ppOut, ZuUInt32 in_uFrames) {
  float b[4], a[4], s[4];
  Load(io_n, b, a, s);
  ZuUInt32 uDone = 0;
  while (uDone < in_uFrames) {
    const ZuUInt32 uChunk = ChunkOf(io_n, in_uFrames - uDone);
    float* __restrict d0 = io_n.FDNDelayLine[0].pfDelay + io_n.FDNDelayLine[0].uCurOffset;
    float* __restrict d1 = io_n.FDNDelayLine[1].pfDelay + io_n.FDNDelayLine[1].uCurOffset;
    float* __restrict d2 = io_n.FDNDelayLine[2].pfDelay + io_n.FDNDelayLine[2].uCurOffset;
    float* __restrict d3 = io_n.FDNDelayLine[3].pfDelay + io_n.FDNDelayLine[3].uCurOffset;
    const float* __restrict x = in_pIn + uDone;
    float* __restrict o1 = in_ppOut[0] + uDone;
    float* __restrict o2 = M > 1 ? in_ppOut[1] + uDone : nullptr;
    float* __restrict o3 = M > 2 ? in_ppOut[2] + uDone : nullptr;
    for (ZuUInt32 j = 0; j < uChunk; ++j) ZU_FDN_STEP(M, d0, d1, d2, d3, b, a, s, x, o1, o2, o3, j)
    uDone += uChunk;
    Advance(io_n, uChunk);
  }
  Store(io_n, s);
}

// Two networks side by side: their recursions are independent, so their latencies overlap.
template <int M>
void Run2(FDN4& io_a, const float* in_pInA, float* const* in_ppOutA, FDN4& io_b, const float* in_pInB,
          float* const* in_ppOutB, ZuUInt32 in_uFrames) {
  float b[4], a[4], s[4], B[4], A[4], S[4];
  Load(io_a, b, a, s);
  Load(io_b, B, A, S);
  ZuUInt32 uDone = 0;
  while (uDone < in_uFrames) {
    const ZuUInt32 uChunk = ChunkOf(io_b, ChunkOf(io_a, in_uFrames - uDone));
    float* __restrict d0 = io_a.FDNDelayLine[0].pfDelay + io_a.FDNDelayLine[0].uCurOffset;
    float* __restrict d1 = io_a.FDNDelayLine[1].pfDelay + io_a.FDNDelayLine[1].uCurOffset;
    float* __restrict d2 = io_a.FDNDelayLine[2].pfDelay + io_a.FDNDelayLine[2].uCurOffset;
    float* __restrict d3 = io_a.FDNDelayLine[3].pfDelay + io_a.FDNDelayLine[3].uCurOffset;
    float* __restrict e0 = io_b.FDNDelayLine[0].pfDelay + io_b.FDNDelayLine[0].uCurOffset;
    float* __restrict e1 = io_b.FDNDelayLine[1].pfDelay + io_b.FDNDelayLine[1].uCurOffset;
    float* __restrict e2 = io_b.FDNDelayLine[2].pfDelay + io_b.FDNDelayLine[2].uCurOffset;
    float* __restrict e3 = io_b.FDNDelayLine[3].pfDelay + io_b.FDNDelayLine[3].uCurOffset;
    const float* __restrict x = in_pInA + uDone;
    const float* __restrict X = in_pInB + uDone;
    float* __restrict o1 = in_ppOutA[0] + uDone;
    float* __restrict o2 = M > 1 ? in_ppOutA[1] + uDone : nullptr;
    float* __restrict o3 = M > 2 ? in_ppOutA[2] + uDone : nullptr;
    float* __restrict O1 = in_ppOutB[0] + uDone;
    float* __restrict O2 = M > 1 ? in_ppOutB[1] + uDone : nullptr;
    float* __restrict O3 = M > 2 ? in_ppOutB[2] + uDone : nullptr;
    for (ZuUInt32 j = 0; j < uChunk; ++j) {
      ZU_FDN_STEP(M, d0, d1, d2, d3, b, a, s, x, o1, o2, o3, j)
      ZU_FDN_STEP(M, e0, e1, e2, e3, B, A, S, X, O1, O2, O3, j)
    }
    uDone += uChunk;
    Advance(io_a, uChunk);
    Advance(io_b, uChunk);
  }
  Store(io_a, s);
  Store(io_b, S);
}

#undef ZU_FDN_STEP

bool Built(const FDN4& in_n) {
  for (int i = 0; i < 4; ++i)
    if (!in_n.FDNDelayLine[i].pfDelay) return false;
  return true;
}

}  // namespace

void FDN4::Process(const float* in_pIn, float* io_p1, float* io_p2, float* io_p3, ZuUInt32 in_uFrames) {
  if (!Built(*this)) return;
  float* const outs[3] = {io_p1, io_p2, io_p3};
  if (!io_p2)
    Run1<1>(*this, in_pIn, outs, in_uFrames);
  else if (!io_p3)
    Run1<2>(*this, in_pIn, outs, in_uFrames);
  else
    Run1<3>(*this, in_pIn, outs, in_uFrames);
}

void FDN4::ProcessPairAccum(FDN4& io_a, const float* in_pInA, float* const* io_ppOutA, FDN4& io_b, const float* in_pInB,
                            float* const* io_ppOutB, ZuUInt32 in_uOutputs, ZuUInt32 in_uFrames) {
  if (!Built(io_a) || !Built(io_b)) {
    float* const a[3] = {io_ppOutA[0], in_uOutputs > 1 ? io_ppOutA[1] : nullptr, in_uOutputs > 2 ? io_ppOutA[2] : nullptr};
    float* const b[3] = {io_ppOutB[0], in_uOutputs > 1 ? io_ppOutB[1] : nullptr, in_uOutputs > 2 ? io_ppOutB[2] : nullptr};
    io_a.Process(in_pInA, a[0], a[1], a[2], in_uFrames);
    io_b.Process(in_pInB, b[0], b[1], b[2], in_uFrames);
    return;
  }
  if (in_uOutputs <= 1)
    Run2<1>(io_a, in_pInA, io_ppOutA, io_b, in_pInB, io_ppOutB, in_uFrames);
  else if (in_uOutputs == 2)
    Run2<2>(io_a, in_pInA, io_ppOutA, io_b, in_pInB, io_ppOutB, in_uFrames);
  else
    Run2<3>(io_a, in_pInA, io_ppOutA, io_b, in_pInB, io_ppOutB, in_uFrames);
}

}  // namespace DSP
