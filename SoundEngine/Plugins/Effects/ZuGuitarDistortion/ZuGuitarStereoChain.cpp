#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarStereoChain.h"

#include <string.h>

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"

namespace DSP {

namespace {

namespace S = ZuSimd;

#define ZU_CHAIN_INLINE inline __attribute__((always_inline))

// Bands in order: the pre-equaliser's three, then the post-equaliser's. Step t of the pass gives band
// k frame t - kDelay[k]. The curve runs on blocks of kBlock frames of the third band's output, each
// once the group of four steps that completes it is done (block b after step b kBlock + kBlock + 3);
// the fourth band's delay leaves room for that (it wants block b's first frame from step
// b kBlock + kBlock + 4 on), and the last band's delay is a multiple of 4 so that its outputs fill
// whole vectors.
const ZuUInt32 kBands = 6;
const ZuUInt32 kBlock = 16;
const ZuUInt32 kFourth = kBlock + 6;
const ZuUInt32 kLast = kFourth + 2;
constexpr ZuUInt32 kDelay[kBands] = {0, 1, 2, kFourth, kFourth + 1, kLast};
// Shaped frames between the third band and the fourth, interleaved: at most kFourth - 2 are in flight.
const ZuUInt32 kRingFrames = 2 * kBlock;
// The last band's output waits for the mix and the blockers in runs of this many frames (a power of 2).
const ZuUInt32 kWetFrames = 64;
static_assert(kRingFrames >= kFourth - 2 && kRingFrames % kBlock == 0 && kLast % 4 == 0, "pass layout");

// Two bands of both channels, lanes (band a L, band a R, band b L, band b R), each lane the
// recursion in its transposed form, y = b0 x + s1, s1' = b1 x - a1 y + s2, s2' = b2 x - a2 y: two
// state vectors instead of four, so that all three pairs stay in registers.
struct BandPair {
  S::V4F32 b0, b1, b2, na1, na2;
  S::V4F32 s1, s2;

  ZU_CHAIN_INLINE S::V4F32 Step(S::V4F32 x) {
    const S::V4F32 y = S::Add(S::Mul(b0, x), s1);
    s1 = S::Add(S::Add(S::Mul(b1, x), s2), S::Mul(na1, y));
    s2 = S::Add(S::Mul(b2, x), S::Mul(na2, y));
    return y;
  }
};

// The bands' memories are those of the direct form (the last two inputs and outputs), which hold
// for any coefficients: near the buffer's edges the pass keeps them too, to start a band's
// transposed state from them and to give them back.
struct History {
  S::V4F32 x1, x2, y1, y2;
};

// What the pass keeps in registers: held in one local of the running function, whose address no
// call sees (a vector in memory may alias the planes' floats, which would force it out of them).
struct Lanes {
  BandPair pairs[3];
  S::V4F32 y[3];
  History h[3];
};

struct PairBlockers;

struct Context {
  const GuitarStereoChain* pChain;
  float* pL;
  float* pR;
  ZuUInt32 uFrames;
  GuitarMixRamp mix;
  CZuDistortion::Ramp ramp;
  float* pMem[kBands];
  float* pRing;
  // The last band's output of up to kWetFrames frames, interleaved, and the blockers.
  float* pWet;
  PairBlockers* pDC;
};

// Band k's lanes from or into its memories (rows x1, x2, y1, y2 of four floats, channel L in lane
// 0, R in lane 1).
ZU_CHAIN_INLINE void Restore(Lanes& s, const Context& in_ctx, ZuUInt32 k) {
  BandPair& p = s.pairs[k / 2];
  History& h = s.h[k / 2];
  const float* m = in_ctx.pMem[k];
  S::V4F32* rows[4] = {&h.x1, &h.x2, &h.y1, &h.y2};
  for (int r = 0; r < 4; ++r) {
    const S::V4F32 v = S::Set4(m[4 * r], m[4 * r + 1], m[4 * r], m[4 * r + 1]);
    *rows[r] = (k & 1u) ? S::LowHalves(*rows[r], v) : S::LowHalves(v, S::SwapHalves(*rows[r]));
  }
  const S::V4F32 s1 = S::Add(S::Add(S::Mul(p.b1, h.x1), S::Mul(p.b2, h.x2)), S::Add(S::Mul(p.na1, h.y1), S::Mul(p.na2, h.y2)));
  const S::V4F32 s2 = S::Add(S::Mul(p.b2, h.x1), S::Mul(p.na2, h.y1));
  p.s1 = (k & 1u) ? S::LowHalves(p.s1, S::SwapHalves(s1)) : S::LowHalves(s1, S::SwapHalves(p.s1));
  p.s2 = (k & 1u) ? S::LowHalves(p.s2, S::SwapHalves(s2)) : S::LowHalves(s2, S::SwapHalves(p.s2));
}
ZU_CHAIN_INLINE void Capture(const Lanes& s, const Context& in_ctx, ZuUInt32 k) {
  const History& h = s.h[k / 2];
  float* m = in_ctx.pMem[k];
  const S::V4F32 rows[4] = {h.x1, h.x2, h.y1, h.y2};
  for (int r = 0; r < 4; ++r) {
    m[4 * r] = S::Lane(rows[r], (k & 1u) ? 2 : 0);
    m[4 * r + 1] = S::Lane(rows[r], (k & 1u) ? 3 : 1);
  }
}

// What a group of steps near the buffer's edges does besides the steps: bands that start take their
// memories (their lanes ran ahead on nothing), bands past the last frame give them back (from the
// direct-form memories, kept from two steps before), input past the last frame is zero, and output
// exists only for frames of the buffer.
const int kStarts = 1;
const int kEnds = 2;
const int kKeep = 4;
const int kInputGuard = 8;
const int kOutputGuard = 16;
const int kAll = kStarts | kEnds | kKeep | kInputGuard | kOutputGuard;

template <int kEdges>
ZU_CHAIN_INLINE void Edges(Lanes& s, const Context& in_ctx, ZuUInt32 t) {
  if (kEdges & kStarts)
    for (ZuUInt32 k = 1; k < kBands; ++k)
      if (t == kDelay[k]) Restore(s, in_ctx, k);
  if (kEdges & kEnds)
    for (ZuUInt32 k = 0; k < kBands; ++k)
      if (t == in_ctx.uFrames + kDelay[k]) Capture(s, in_ctx, k);
}

// The edges of a buffer of at least kLast + 8 frames (a multiple of 4) fall on fixed steps of fixed
// groups: bands 1 and 2 start at steps 1 and 2 of group 0, bands 3 and 4 at steps 2 and 3 of group
// kFourth - 2, band 5 at step 0 of group kLast; bands 0 to 2 end at steps 0 to 2 of the group at the
// last frame, bands 3 and 4 at steps 2 and 3 of the group kFourth - 2 after it, band 5 after the
// last step. Event gives at step kJ of a group of schedule kSched band + 1 to start, -(band + 1) to
// end, or 0.
static_assert(kDelay[1] == 1 && kDelay[2] == 2 && kDelay[3] == kFourth && kDelay[4] == kFourth + 1 &&
                  kDelay[5] == kLast && kFourth % 4 == 2 && kLast % 4 == 0,
              "the edge schedule");
enum Schedule { kAnyStep = 0, kFirstStarts, kFourthStarts, kLastStarts, kBeforeEnds, kFirstEnds, kFourthEnds };
constexpr int Event(int kSched, int kJ) {
  return kSched == kFirstStarts    ? (kJ == 1 ? 2 : kJ == 2 ? 3 : 0)
         : kSched == kFourthStarts ? (kJ == 2 ? 4 : kJ == 3 ? 5 : 0)
         : kSched == kLastStarts   ? (kJ == 0 ? 6 : 0)
         : kSched == kFirstEnds    ? (kJ <= 2 ? -(kJ + 1) : 0)
         : kSched == kFourthEnds   ? (kJ == 2 ? -4 : kJ == 3 ? -5 : 0)
                                   : 0;
}
// The pairs whose direct-form memories a group keeps: those of the bands ending in it or just after.
constexpr int KeptPairs(int kEdges, int kSched) {
  return !(kEdges & kKeep) ? 0 : (kSched == kBeforeEnds || kSched == kFirstEnds) ? 3 : kSched == kFourthEnds ? 6 : 7;
}

ZU_CHAIN_INLINE void Remember(History& io_h, S::V4F32 in_x, S::V4F32 in_y) {
  io_h.x2 = io_h.x1;
  io_h.x1 = in_x;
  io_h.y2 = io_h.y1;
  io_h.y1 = in_y;
}

// One step: this frame's input in lanes 0-1 of in (kJ even) or 2-3 (kJ odd), the fourth band's
// shaped frame likewise in sh.
template <int kEdges, int kSched, int kJ>
ZU_CHAIN_INLINE void Step(Lanes& s, const Context& in_ctx, ZuUInt32 t, S::V4F32 in, S::V4F32 sh, S::V4F32& out_b,
                          S::V4F32& out_c) {
  if constexpr (kSched != kAnyStep) {
    constexpr int e = Event(kSched, kJ);
    if constexpr (e > 0) Restore(s, in_ctx, e - 1);
    if constexpr (e < 0) Capture(s, in_ctx, -e - 1);
  } else if constexpr ((kEdges & (kStarts | kEnds)) != 0) {
    Edges<kEdges>(s, in_ctx, t);
  }
  const S::V4F32 xA = (kJ & 1) ? S::HighLow(in, s.y[0]) : S::LowHalves(in, s.y[0]);
  const S::V4F32 xB = (kJ & 1) ? S::HighHalves(s.y[0], sh) : S::HighLow(s.y[0], sh);
  const S::V4F32 xC = S::HighLow(s.y[1], s.y[2]);
  s.y[0] = s.pairs[0].Step(xA);
  s.y[1] = s.pairs[1].Step(xB);
  s.y[2] = s.pairs[2].Step(xC);
  constexpr int kKept = KeptPairs(kEdges, kSched);
  if (kKept & 1) Remember(s.h[0], xA, s.y[0]);
  if (kKept & 2) Remember(s.h[1], xB, s.y[1]);
  if (kKept & 4) Remember(s.h[2], xC, s.y[2]);
  out_b = s.y[1];
  out_c = s.y[2];
}

ZU_CHAIN_INLINE float* Ring(const Context& in_ctx, ZuUInt32 in_uFrame) {
  return in_ctx.pRing + 2 * (in_uFrame % kRingFrames);
}

// The blockers of both channels on interleaved frames (L, R of frame f, then of f + 1): with
// d = x - x[-1], y[f] = d[f] + a y[f-1] and y[f+1] = d[f+1] + a d[f] + a^2 y[f-1]. Lanes 2 and 3 of
// the last input and output hold each channel's x[n-1] and y[n-1].
struct PairBlockers {
  S::V4F32 a, aa, xLast, yLast;

  ZU_CHAIN_INLINE S::V4F32 Step(S::V4F32 x) {
    const S::V4F32 d = S::Sub(x, S::HighLow(xLast, x));
    const S::V4F32 y = S::Add(S::Add(d, S::Mul(a, S::LowHalves(S::Set(0.0f), d))),
                              S::Mul(aa, S::HighHalves(yLast, yLast)));
    xLast = x;
    yLast = y;
    return y;
  }
};

// The mix and the blockers over in_uCount frames (a multiple of 4) from in_uFirst, of the last band's
// output interleaved in in_pWet; kept out of the steps' loop so that its vectors do not crowd the
// bands' registers. Without ramps g0 + i x 0 is g0 + 0 x 0 for every frame i, so once is enough.
template <bool kRamped>
ZU_CHAIN_INLINE void MixAndBlockRun(PairBlockers& io_dc, const Context& in_ctx, const float* in_pWet, ZuUInt32 in_uFirst,
                                    ZuUInt32 in_uCount) {
  const GuitarMixRamp& m = in_ctx.mix;
  PairBlockers dc = io_dc;
  const S::V4F32 wet0 = S::Set(m.fWet0), wetStep = S::Set(m.fWetStep), dry0 = S::Set(m.fDry0), dryStep = S::Set(m.fDryStep);
  const float f = (float)in_uFirst;
  S::V4F32 idx = kRamped ? S::Set4(f, f, f + 1.0f, f + 1.0f) : S::Set(0.0f);
  const S::V4F32 two = S::Set(2.0f);
  const S::V4F32 gWet = S::Add(wet0, S::Mul(idx, wetStep)), gDry = S::Add(dry0, S::Mul(idx, dryStep));
  for (ZuUInt32 i = 0; i < in_uCount; i += 4) {
    float* pL = in_ctx.pL + in_uFirst + i;
    float* pR = in_ctx.pR + in_uFirst + i;
    const S::V4F32 l = S::Load(pL), r = S::Load(pR);
    S::V4F32 gWet01 = gWet, gDry01 = gDry, gWet23 = gWet, gDry23 = gDry;
    if (kRamped) {
      const S::V4F32 idx2 = S::Add(idx, two);
      gWet01 = S::Add(wet0, S::Mul(idx, wetStep));
      gDry01 = S::Add(dry0, S::Mul(idx, dryStep));
      gWet23 = S::Add(wet0, S::Mul(idx2, wetStep));
      gDry23 = S::Add(dry0, S::Mul(idx2, dryStep));
      idx = S::Add(idx2, two);
    }
    const S::V4F32 m01 = S::Add(S::Mul(S::Load(in_pWet + 2 * i), gWet01), S::Mul(S::ZipLo(l, r), gDry01));
    const S::V4F32 m23 = S::Add(S::Mul(S::Load(in_pWet + 2 * i + 4), gWet23), S::Mul(S::ZipHi(l, r), gDry23));
    const S::V4F32 y01 = dc.Step(m01), y23 = dc.Step(m23);
    S::V4F32 yl, yr;
    S::Unzip(y01, y23, yl, yr);
    S::Store(pL, yl);
    S::Store(pR, yr);
  }
  io_dc = dc;
}

__attribute__((noinline)) void MixAndBlock(PairBlockers& io_dc, const Context& in_ctx, const float* in_pWet,
                                           ZuUInt32 in_uFirst, ZuUInt32 in_uCount) {
  if (in_ctx.mix.fWetStep == 0.0f && in_ctx.mix.fDryStep == 0.0f)
    MixAndBlockRun<false>(io_dc, in_ctx, in_pWet, in_uFirst, in_uCount);
  else
    MixAndBlockRun<true>(io_dc, in_ctx, in_pWet, in_uFirst, in_uCount);
}

// Steps t0..t0+3 (t0 a multiple of 4): frames t0.. in, the third band's frames t0-2.. into the ring,
// the last band's frames t0-kLast.. mixed and blocked into the planes.
template <int kEdges, int kSched = kAnyStep>
ZU_CHAIN_INLINE void Group(Lanes& s, const Context& in_ctx, ZuUInt32 t0) {
  const ZuUInt32 uFrames = in_ctx.uFrames;
  S::V4F32 in01 = S::Set(0.0f), in23 = S::Set(0.0f);
  if (!(kEdges & kInputGuard) || t0 < uFrames) {
    const S::V4F32 l = S::Load(in_ctx.pL + t0), r = S::Load(in_ctx.pR + t0);
    in01 = S::ZipLo(l, r);
    in23 = S::ZipHi(l, r);
  }
  const ZuUInt32 uShaped = t0 + kRingFrames - kFourth;
  const S::V4F32 sh01 = S::Load(Ring(in_ctx, uShaped)), sh23 = S::Load(Ring(in_ctx, uShaped + 2));
  S::V4F32 b0, b1, c0, c1;
  Step<kEdges, kSched, 0>(s, in_ctx, t0, in01, sh01, b0, c0);
  Step<kEdges, kSched, 1>(s, in_ctx, t0 + 1, in01, sh01, b1, c1);
  S::Store(Ring(in_ctx, t0 + kRingFrames - 2), S::LowHalves(b0, b1));
  const S::V4F32 out01 = S::HighHalves(c0, c1);
  Step<kEdges, kSched, 2>(s, in_ctx, t0 + 2, in23, sh23, b0, c0);
  Step<kEdges, kSched, 3>(s, in_ctx, t0 + 3, in23, sh23, b1, c1);
  S::Store(Ring(in_ctx, t0), S::LowHalves(b0, b1));
  if (!(kEdges & kOutputGuard) || (t0 >= kLast && t0 - kLast < uFrames)) {
    const ZuUInt32 g = t0 - kLast;
    float* pWet = in_ctx.pWet + 2 * (g % kWetFrames);
    S::Store(pWet, out01);
    S::Store(pWet + 4, S::HighHalves(c0, c1));
    if ((g + 4) % kWetFrames == 0 || g + 4 == uFrames) {
      const ZuUInt32 uFirst = g & ~(kWetFrames - 1);
      MixAndBlock(*in_ctx.pDC, in_ctx, in_ctx.pWet, uFirst, g + 4 - uFirst);
    }
  }
  // The block whose last frame the third band gave in this group is shaped.
  if (t0 % kBlock == 0 && t0 >= kBlock && t0 - kBlock < uFrames) {
    const ZuUInt32 uFirst = t0 - kBlock;
    const ZuUInt32 uCount = uFrames - uFirst < kBlock ? uFrames - uFirst : kBlock;
    float* p = Ring(in_ctx, uFirst);
    in_ctx.pChain->pDistortion->ProcessInterleavedPair(in_ctx.ramp, p, uFirst, uCount);
    in_ctx.pChain->pRectifier->ProcessInterleavedPair(p, uFirst, uCount, uFrames);
  }
}

void RunPass(const GuitarStereoChain& in_chain, float* io_pL, float* io_pR, ZuUInt32 in_uFrames,
             const GuitarMixRamp& in_mix) {
  alignas(16) float ring[2 * kRingFrames];
  alignas(16) float wet[2 * kWetFrames];
  PairBlockers dc;
  memset(ring, 0, sizeof(ring));
  Context ctx;
  ctx.pChain = &in_chain;
  ctx.pL = io_pL;
  ctx.pR = io_pR;
  ctx.uFrames = in_uFrames;
  ctx.mix = in_mix;
  ctx.ramp = in_chain.pDistortion->MakeRamp(in_uFrames);
  ctx.pRing = ring;
  ctx.pWet = wet;
  ctx.pDC = &dc;
  Lanes s;
  float k[kBands][5];
  for (ZuUInt32 b = 0; b < kBands; ++b) {
    CZuMultiBandEQ& eq = b < 3 ? *in_chain.pPre : *in_chain.pPost;
    ctx.pMem[b] = eq.Band(b % 3).m_memories.m_pMemories;
    SIMD::DirectCoefs(eq.Band(b % 3).m_coefs, k[b]);
  }
  for (ZuUInt32 v = 0; v < 3; ++v) {
    BandPair& p = s.pairs[v];
    const float* a = k[2 * v];
    const float* b = k[2 * v + 1];
    p.b0 = S::Set4(a[0], a[0], b[0], b[0]);
    p.b1 = S::Set4(a[1], a[1], b[1], b[1]);
    p.b2 = S::Set4(a[2], a[2], b[2], b[2]);
    p.na1 = S::Set4(a[3], a[3], b[3], b[3]);
    p.na2 = S::Set4(a[4], a[4], b[4], b[4]);
    p.s1 = p.s2 = S::Set(0.0f);
    s.h[v].x1 = s.h[v].x2 = s.h[v].y1 = s.h[v].y2 = S::Set(0.0f);
    Restore(s, ctx, 2 * v);
    Restore(s, ctx, 2 * v + 1);
    s.y[v] = S::Set(0.0f);
  }
  {
    OnePoleZeroHPFilter& l = *in_chain.pDC[0];
    OnePoleZeroHPFilter& r = *in_chain.pDC[1];
    dc.a = S::Set4(l.m_fA1, r.m_fA1, l.m_fA1, r.m_fA1);
    dc.aa = S::Set4(l.m_fA1, r.m_fA1, l.m_fA1 * l.m_fA1, r.m_fA1 * r.m_fA1);
    dc.xLast = S::Set4(0.0f, 0.0f, l.m_fFFwd1, r.m_fFFwd1);
    dc.yLast = S::Set4(0.0f, 0.0f, l.m_fFbk1, r.m_fFbk1);
  }
  // Bands start at steps 1, 2 (group 0), kFourth, kFourth + 1 (group kFourth - 2) and kLast; they
  // end kDelay steps after the last frame, the last one after the last step.
  static_assert(kFourth % 4 == 2, "the fourth and fifth bands start in one group");
  const ZuUInt32 uEnd = in_uFrames + kLast;
  ZuUInt32 t = 0;
  if (in_uFrames >= kLast + 8) {
    const int kEnding = kKeep | kInputGuard | kOutputGuard;
    Group<kOutputGuard, kFirstStarts>(s, ctx, 0);
    for (t = 4; t < kFourth - 2; t += 4) Group<kOutputGuard>(s, ctx, t);
    Group<kOutputGuard, kFourthStarts>(s, ctx, kFourth - 2);
    Group<0, kLastStarts>(s, ctx, kLast);
    for (t = kLast + 4; t < in_uFrames - 4; t += 4) Group<0>(s, ctx, t);
    Group<kKeep, kBeforeEnds>(s, ctx, in_uFrames - 4);
    Group<kEnding, kFirstEnds>(s, ctx, in_uFrames);
    for (t = in_uFrames + 4; t < in_uFrames + kFourth - 2; t += 4) Group<kInputGuard | kOutputGuard>(s, ctx, t);
    Group<kEnding, kFourthEnds>(s, ctx, in_uFrames + kFourth - 2);
  } else {
    for (; t < uEnd; t += 4) Group<kAll>(s, ctx, t);
  }
  Capture(s, ctx, kBands - 1);
  for (int c = 0; c < 2; ++c) {
    in_chain.pDC[c]->m_fFFwd1 = S::Lane(dc.xLast, 2 + c);
    in_chain.pDC[c]->m_fFbk1 = S::Lane(dc.yLast, 2 + c);
  }
}

}  // namespace

bool GuitarStereoChain::Fits(ZuUInt32 in_uFrames) const {
  if (in_uFrames % 4 != 0 || in_uFrames == 0) return false;
  for (ZuUInt32 k = 0; k < kBands; ++k) {
    CZuMultiBandEQ& eq = k < 3 ? *pPre : *pPost;
    if (eq.NumBands() != 3 || (eq.EnabledBandMask() & 7u) != 7u) return false;
    SIMD::BiquadFilterMultiSIMD& band = eq.Band(k % 3);
    if (band.m_memories.m_uChannels != 2 || !band.m_memories.m_pMemories || !band.m_coefs.m_pCoefs ||
        band.m_coefs.PairOffset() < 0)
      return false;
  }
  return true;
}

void GuitarStereoChain::Run(float* io_pL, float* io_pR, ZuUInt32 in_uFrames, const GuitarMixRamp& in_mix) const {
  RunPass(*this, io_pL, io_pR, in_uFrames, in_mix);
}

}  // namespace DSP
