/*
 * Runs reverberation networks of four delay lines that feed back into one another through one-pole
 * filters. Init makes the lines and ChangeDecay derives the filter coefficients from their
 * lengths, so that the signal fades over the wanted decay time. The process functions add to their
 * outputs and do not overwrite them. One, two or four networks can run at once through Run1, Run2
 * and Run4, which share the same step and order of operations. Each run copies the filter state
 * into locals, works in stretches where no line wraps, and writes the state back at the end.
 */
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/FDN4.h"

#include <math.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

ZURESULT FDN4::Init(IZuPluginMemAlloc* in_pAllocator, const ZuUInt32* in_uDelayLineLength, float in_fDecayTime,
                    float in_fHFDecayRatio, ZuUInt32 in_uSampleRate) {
  for (int i = 0; i < 4; ++i) {
    const ZURESULT res = FDNDelayLine[i].Init(in_pAllocator, in_uDelayLineLength[i]);
    // Lines made before the failing one stay allocated until Term.
    if (res != ZU_Success) return res;
  }
  // Has to follow the lines' Init, because the coefficients depend on their lengths.
  ChangeDecay(in_fDecayTime, in_fHFDecayRatio, in_uSampleRate);
  return ZU_Success;
}

float FDN4::ComputeMaxStableHFRatio(ZuUInt32 in_uDelayLineLength, float in_fDecayTime, float in_fHFDecayRatio,
                                    ZuUInt32 in_uSampleRate) {
  // a * q is the filter pole that ChangeDecay computes as p for a line of this length; the
  // constant is -3 times the one used there.
  const double a = -1.7269388197455346 * (double)in_uDelayLineLength / ((double)in_uSampleRate * in_fDecayTime);
  const double r = in_fHFDecayRatio;
  double q = 1.0 - r * r;
  // Only a ratio above 1 makes q negative and the pole positive. For 4800 samples at 48 kHz and 1
  // s, a is about -0.173: a ratio of 3 gives q = -8 and a pole of 1.38, so q becomes 1 / a = -5.79
  // and the ratio returned is about 2.61.
  if (a * q > 1.0) q = 1.0 / a;
  return (float)sqrt(1.0 - q);
}

void FDN4::ChangeDecay(float in_fDecayTime, float in_fHFDecayRatio, ZuUInt32 in_uSampleRate) {
  // The decay time in samples. The test that follows is written with negations so that a NaN time
  // or ratio also counts as no sensible decay.
  const double FT = (double)in_uSampleRate * in_fDecayTime;
  // No sensible decay: the network stays silent rather than unstable.
  if (!(FT > 0.0) || !(in_fHFDecayRatio >= 0.0f) || isinf(in_fHFDecayRatio)) {
    // With both coefficients at 0 the filters put out 0: the lines still take in the input, but
    // nothing feeds back or reaches the outputs.
    for (int i = 0; i < 4; ++i) delayLowPassFilter[i].fB0 = delayLowPassFilter[i].fA1 = 0.0f;
    return;
  }
  const double e = ComputeMaxStableHFRatio(FDNDelayLine[3].uDelayLineLength, in_fDecayTime, in_fHFDecayRatio,
                                           in_uSampleRate);
  // A ratio of 1 makes k 0, which leaves no filtering, and all frequencies fade alike. Above 1 the
  // pole is positive and high frequencies fade faster; below 1 it is negative and they fade more
  // slowly.
  const double k = 0.5756462732485116 * (1.0 - e * e);
  for (int i = 0; i < 4; ++i) {
    const double x = -3.0 * (double)FDNDelayLine[i].uDelayLineLength / FT;
    // This is 10 to the power x, the gain for one pass through the line. 4800 samples at 48 kHz
    // with a 1 s decay give x = -0.3 and a gain of 0.501; the ten passes in that second multiply
    // to 0.001, which is -60 dB.
    const double g = exp2(x * 3.321928094887362);
    double p = k * x;
    // A pole of 1 or more would keep the filter from ever settling; the cap holds even if rounding
    // brings the limited ratio back to the edge.
    if (p > 0.999) p = 0.999;
    // The factor 1 - p cancels the filter's own gain at zero frequency, so the decay time holds
    // there for any pole. In the example above a ratio of 2 gives p = 0.518 and fB0 = 0.2415, and
    // 0.2415 / (1 - 0.518) is again 0.501.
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
    // The filter memory is signal too: left in place, it would leak the old sound into the next
    // run. The coefficients are kept.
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

// Gives the longest stretch, up to in_uChunk, in which no line of the network reaches its end.
// With 100, 37, 500 and 60 samples left and 64 frames wanted, it is 37. Offsets are kept below the
// line length, so the result is above 0 and the callers' loops move on.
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
    // A stretch from ChunkOf can reach the end but not pass it, so testing for equality is enough.
    if (line.uCurOffset == line.uDelayLineLength) line.uCurOffset = 0;
  }
}

// Copies coefficients and filter memory into locals for the length of a run; Store puts back just
// the memory, as the coefficients do not change.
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

// M is the number of outputs, fixed at compile time, so the step has no output tests left at run
// time and the null o2 and o3 are not touched.
template <int M>
void Run1(FDN4& io_n, const float* in_pIn, float* const* in_ppOut, ZuUInt32 in_uFrames) {
  float b[4], a[4], s[4];
  Load(io_n, b, a, s);
  ZuUInt32 uDone = 0;
  while (uDone < in_uFrames) {
    const ZuUInt32 uChunk = ChunkOf(io_n, in_uFrames - uDone);
    // A line is read and then overwritten at the same position, so a sample comes back after
    // exactly the line's length. The __restrict promise requires that the lines, the input and the
    // outputs do not overlap.
    float* __restrict d0 = io_n.FDNDelayLine[0].pfDelay + io_n.FDNDelayLine[0].uCurOffset;
    float* __restrict d1 = io_n.FDNDelayLine[1].pfDelay + io_n.FDNDelayLine[1].uCurOffset;
    float* __restrict d2 = io_n.FDNDelayLine[2].pfDelay + io_n.FDNDelayLine[2].uCurOffset;
    float* __restrict d3 = io_n.FDNDelayLine[3].pfDelay + io_n.FDNDelayLine[3].uCurOffset;
    const float* __restrict x = in_pIn + uDone;
    float* __restrict o1 = in_ppOut[0] + uDone;
    float* __restrict o2 = M > 1 ? in_ppOut[1] + uDone : nullptr;
    float* __restrict o3 = M > 2 ? in_ppOut[2] + uDone : nullptr;
    // Each line is refilled with the input plus the next line's filtered value minus half the sum
    // of the four. This mix keeps the energy: filtered values 1, 0, 0, 0 with no input go back as
    // -0.5, -0.5, -0.5, 0.5, whose squares again sum to 1. The decay therefore comes from the
    // filters alone.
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
    // The stretch ends at the first wrap among the eight lines, so that one index j serves both
    // networks.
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
    // Both networks write their outputs through __restrict pointers in the same loop, so A and B
    // need separate output buffers.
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

// One step of four networks, one per lane, with the scalar step's operations in its order: D holds
// the four lines' values at this frame and becomes what is written back, O the three outputs.
inline void QuadStep(const ZuSimd::V4F32* b, const ZuSimd::V4F32* a, ZuSimd::V4F32* s, ZuSimd::V4F32* D,
                     const ZuSimd::V4F32& x, ZuSimd::V4F32* O) {
  using namespace ZuSimd;
  const V4F32 y0 = Sub(Mul(b[0], D[0]), Mul(a[0], s[0]));
  const V4F32 y1 = Sub(Mul(b[1], D[1]), Mul(a[1], s[1]));
  const V4F32 y2 = Sub(Mul(b[2], D[2]), Mul(a[2], s[2]));
  const V4F32 y3 = Sub(Mul(b[3], D[3]), Mul(a[3], s[3]));
  s[0] = y0;
  s[1] = y1;
  s[2] = y2;
  s[3] = y3;
  // Grouped from left to right like the scalar expression, because floating-point sums depend on
  // their order. The three outputs are computed whatever M is, and Run4 takes the first M.
  O[0] = Sub(Add(Sub(y0, y1), y2), y3);
  O[1] = Sub(Sub(Add(y0, y1), y2), y3);
  O[2] = Add(Sub(Sub(y0, y1), y2), y3);
  const V4F32 half = Mul(Add(Add(Add(y0, y1), y2), y3), Set(0.5f));
  // D can be overwritten here because y0 to y3 already hold what was read from it.
  D[0] = Sub(Add(x, y1), half);
  D[1] = Sub(Add(x, y2), half);
  D[2] = Sub(Add(x, y3), half);
  D[3] = Sub(Add(x, y0), half);
}

// Four networks in the four lanes. Within a stretch where no line wraps, blocks of four frames read
// each line's four values at once (a line is at least four long, so none of them is written before
// it is read) and transpose them into frames. The even networks (0, 2) add to the even outputs and
// the odd ones to the odd outputs, in that order, as two pairs run one after the other do.
template <int M>
void Run4(FDN4* const* in_ppNets, const float* const* in_ppIn, float* const* in_ppOutEven, float* const* in_ppOutOdd,
          ZuUInt32 in_uFrames) {
  using namespace ZuSimd;
  V4F32 b[4], a[4], s[4];
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const OnePoleFilter* f[4] = {&in_ppNets[0]->delayLowPassFilter[i], &in_ppNets[1]->delayLowPassFilter[i],
                                 &in_ppNets[2]->delayLowPassFilter[i], &in_ppNets[3]->delayLowPassFilter[i]};
    b[i] = Set4(f[0]->fB0, f[1]->fB0, f[2]->fB0, f[3]->fB0);
    a[i] = Set4(f[0]->fA1, f[1]->fA1, f[2]->fA1, f[3]->fA1);
    s[i] = Set4(f[0]->fFFbk1, f[1]->fFFbk1, f[2]->fFFbk1, f[3]->fFFbk1);
  }
  ZuUInt32 uDone = 0;
  while (uDone < in_uFrames) {
    ZuUInt32 uChunk = in_uFrames - uDone;
    #pragma GCC unroll 4
    // The shortest stretch over the sixteen lines, as the four networks advance together.
    for (int n = 0; n < 4; ++n) uChunk = ChunkOf(*in_ppNets[n], uChunk);
    float* d[4][4];  // [network][line]
    const float* x[4];
    #pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
      #pragma GCC unroll 4
      for (int i = 0; i < 4; ++i)
        d[n][i] = in_ppNets[n]->FDNDelayLine[i].pfDelay + in_ppNets[n]->FDNDelayLine[i].uCurOffset;
      x[n] = in_ppIn[n] + uDone;
    }
    float* oe[3];
    float* oo[3];
    #pragma GCC unroll 4
    // Entries from M on stay unset and are not read.
    for (int k = 0; k < M; ++k) {
      oe[k] = in_ppOutEven[k] + uDone;
      oo[k] = in_ppOutOdd[k] + uDone;
    }
    ZuUInt32 j = 0;
    for (; j + 4 <= uChunk; j += 4) {
      V4F32 L[4][4];  // [line][frame], a network per lane once transposed
      #pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        #pragma GCC unroll 4
        // Before the transpose L[i][n] holds four frames of network n; after it L[i][t] holds
        // frame t of the four networks. ZuSimd is spelled out because this file's own Load and
        // Store hide those names.
        for (int n = 0; n < 4; ++n) L[i][n] = ZuSimd::Load(d[n][i] + j);
        Transpose4(L[i][0], L[i][1], L[i][2], L[i][3]);
      }
      V4F32 X[4] = {ZuSimd::Load(x[0] + j), ZuSimd::Load(x[1] + j), ZuSimd::Load(x[2] + j), ZuSimd::Load(x[3] + j)};
      Transpose4(X[0], X[1], X[2], X[3]);
      V4F32 O[3][4];
      #pragma GCC unroll 4
      // Frames run one after another, since the filter memory in s passes from each to the next;
      // the parallel work is across networks, not across time.
      for (int t = 0; t < 4; ++t) {
        V4F32 D[4] = {L[0][t], L[1][t], L[2][t], L[3][t]};
        V4F32 o[3];
        QuadStep(b, a, s, D, X[t], o);
        #pragma GCC unroll 4
        // D now holds the values to feed back, which take the place of those just read.
        for (int i = 0; i < 4; ++i) L[i][t] = D[i];
        #pragma GCC unroll 4
        for (int k = 0; k < M; ++k) O[k][t] = o[k];
      }
      #pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        // A second transpose undoes the first, so each network's four frames lie together again
        // and go back to its own line in one store.
        Transpose4(L[i][0], L[i][1], L[i][2], L[i][3]);
        #pragma GCC unroll 4
        for (int n = 0; n < 4; ++n) ZuSimd::Store(d[n][i] + j, L[i][n]);
      }
      #pragma GCC unroll 4
      for (int k = 0; k < M; ++k) {
        Transpose4(O[k][0], O[k][1], O[k][2], O[k][3]);
        // After the transpose O[k][n] belongs to network n, so 0 and then 2 are added here, and 1
        // and then 3 below.
        ZuSimd::Store(oe[k] + j, Add(Add(ZuSimd::Load(oe[k] + j), O[k][0]), O[k][2]));
        ZuSimd::Store(oo[k] + j, Add(Add(ZuSimd::Load(oo[k] + j), O[k][1]), O[k][3]));
      }
    }
    // The up to three frames left of a stretch, gathered lane by lane: a stretch of 37 makes nine
    // blocks of four and one single frame.
    for (; j < uChunk; ++j) {
      V4F32 D[4];
      #pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) D[i] = Set4(d[0][i][j], d[1][i][j], d[2][i][j], d[3][i][j]);
      V4F32 o[3];
      QuadStep(b, a, s, D, Set4(x[0][j], x[1][j], x[2][j], x[3][j]), o);
      #pragma GCC unroll 4
      for (int i = 0; i < 4; ++i)
        #pragma GCC unroll 4
        for (int n = 0; n < 4; ++n) d[n][i][j] = Lane(D[i], n);
      #pragma GCC unroll 4
      for (int k = 0; k < M; ++k) {
        // The parentheses keep the order of the block version: the first network of the pair, then
        // the second.
        oe[k][j] = (oe[k][j] + Lane(o[k], 0)) + Lane(o[k], 2);
        oo[k][j] = (oo[k][j] + Lane(o[k], 1)) + Lane(o[k], 3);
      }
    }
    uDone += uChunk;
    #pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) Advance(*in_ppNets[n], uChunk);
  }
  #pragma GCC unroll 4
  // Saves the filter memory so that the next call carries on without a break.
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) in_ppNets[n]->delayLowPassFilter[i].fFFbk1 = Lane(s[i], n);
}

#undef ZU_FDN_STEP

// A network with a missing line cannot run; the process functions ask this before they touch a
// line.
bool Built(const FDN4& in_n) {
  for (int i = 0; i < 4; ++i)
    if (!in_n.FDNDelayLine[i].pfDelay) return false;
  return true;
}

}  // namespace

void FDN4::Process(const float* in_pIn, float* io_p1, float* io_p2, float* io_p3, ZuUInt32 in_uFrames) {
  // An unbuilt network adds nothing and leaves the outputs as they were.
  if (!Built(*this)) return;
  // The pointers choose the output count: a null io_p2 means one output, even if io_p3 is given.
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
  // If either network is unbuilt they run one by one, so the built one is still heard.
  if (!Built(io_a) || !Built(io_b)) {
    // Process tells the output count by null pointers, so entries past in_uOutputs are replaced by
    // null and the caller's array is not read there.
    float* const a[3] = {io_ppOutA[0], in_uOutputs > 1 ? io_ppOutA[1] : nullptr, in_uOutputs > 2 ? io_ppOutA[2] : nullptr};
    float* const b[3] = {io_ppOutB[0], in_uOutputs > 1 ? io_ppOutB[1] : nullptr, in_uOutputs > 2 ? io_ppOutB[2] : nullptr};
    io_a.Process(in_pInA, a[0], a[1], a[2], in_uFrames);
    io_b.Process(in_pInB, b[0], b[1], b[2], in_uFrames);
    return;
  }
  // A count of 0 is handled as 1, and a count above 3 as 3.
  if (in_uOutputs <= 1)
    Run2<1>(io_a, in_pInA, io_ppOutA, io_b, in_pInB, io_ppOutB, in_uFrames);
  else if (in_uOutputs == 2)
    Run2<2>(io_a, in_pInA, io_ppOutA, io_b, in_pInB, io_ppOutB, in_uFrames);
  else
    Run2<3>(io_a, in_pInA, io_ppOutA, io_b, in_pInB, io_ppOutB, in_uFrames);
}

// Networks 0 and 2 add to the even outputs, 1 and 3 to the odd ones. The four have to be different
// objects, since each one's state is loaded at the start and written back at the end.
void FDN4::ProcessQuadAccum(FDN4* const* io_ppNets, const float* const* in_ppIn, float* const* io_ppOutEven,
                            float* const* io_ppOutOdd, ZuUInt32 in_uOutputs, ZuUInt32 in_uFrames) {
  bool bBuilt = true;
  for (int n = 0; n < 4; ++n) bBuilt = bBuilt && Built(*io_ppNets[n]);
  if (!bBuilt) {
    // One unbuilt network sends the four through the pair version. Running 0 with 1 and then 2
    // with 3 keeps the order in which Run4 adds to the outputs.
    ProcessPairAccum(*io_ppNets[0], in_ppIn[0], io_ppOutEven, *io_ppNets[1], in_ppIn[1], io_ppOutOdd, in_uOutputs,
                     in_uFrames);
    ProcessPairAccum(*io_ppNets[2], in_ppIn[2], io_ppOutEven, *io_ppNets[3], in_ppIn[3], io_ppOutOdd, in_uOutputs,
                     in_uFrames);
    return;
  }
  if (in_uOutputs <= 1)
    Run4<1>(io_ppNets, in_ppIn, io_ppOutEven, io_ppOutOdd, in_uFrames);
  else if (in_uOutputs == 2)
    Run4<2>(io_ppNets, in_ppIn, io_ppOutEven, io_ppOutOdd, in_uFrames);
  else
    Run4<3>(io_ppNets, in_ppIn, io_ppOutEven, io_ppOutOdd, in_uFrames);
}

}  // namespace DSP
