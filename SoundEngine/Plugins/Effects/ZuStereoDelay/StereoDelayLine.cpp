/*
 * Runs a stereo delay in which each line feeds back into itself and across into the other,
 * optionally through a filter inside the loop. Init allocates the two lines and the filter, Reset
 * silences them and Term frees them. Both process calls go through Run, which gathers positions,
 * gain ramps and filter state into a LoopRun, picks one of eight forms of RunLoop, and afterwards
 * stores positions and filter state back so the next buffer continues where this one stopped.
 * Nothing is processed unless both lines and the filter memory exist.
 */
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/StereoDelayLine.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace {

// What is written into a line: 24 dB over full scale at most, NaN as silence, so that a loop gain
// above 1 saturates instead of growing to inf.
const float kLineLimit = 16.0f;

inline float LineSample(float in_f) {
  // Written as a negated compare so that NaN, which fails every comparison, lands here together
  // with values at or below the lower limit; the inner test then separates the two.
  if (!(in_f > -kLineLimit)) return in_f != in_f ? 0.0f : -kLineLimit;
  return in_f < kLineLimit ? in_f : kLineLimit;
}

// The same limit four at a time: the compare-with-itself mask turns NaN into silence whatever the
// platform's min and max return for it.
inline ZuSimd::V4F32 LineSample4(ZuSimd::V4F32 in_v) {
  namespace S = ZuSimd;
  const S::V4F32 clamped = S::Min(S::Max(in_v, S::Set(-kLineLimit)), S::Set(kLineLimit));
  return S::Select(S::CmpEq(in_v, in_v), clamped, S::Set(0.0f));
}

// One buffer through both lines. Runs between the wrap points of either line read and write
// contiguous memory; inside a run whole groups of four frames advance the four ramped gains as vectors
// (frame i's gain is g0 + i x step in both forms, so they give the same bits) and, with a filter in the
// loop, step both channels' mono blocks side by side, so the two recursions overlap; the frames left
// before the next wrap point go one at a time. Each slot is read before it is written again, so a
// line delays by its whole length.
struct LoopRun {
  float* pLine[2];
  ZuUInt32 uLen[2];
  // The slot read and then overwritten next; below the line's length whenever a run starts.
  ZuUInt32 uPos[2];
  // In the form without mixing these buffers are overwritten with the loop signal.
  float* pIn[2];
  float* pOut[2];
  float g0[4], step[4];  // left feedback, left crossfeed, right feedback, right crossfeed
  float m0[4], mStep[4];  // left dry, left wet, right dry, right wet
  ::DSP::SIMD::MonoStage stage[2];
};

// Frame i's gain g0 + i x step. Without a ramp every step is zero and g0 already holds g0 + 0 x step,
// which is what every frame's sum gives (i >= 0), so the constant form has the same bits.
template <bool kRamp>
inline ZuSimd::V4F32 Ramp(ZuSimd::V4F32 in_v0, ZuSimd::V4F32 in_idx, ZuSimd::V4F32 in_vStep) {
  return kRamp ? ZuSimd::Add(in_v0, ZuSimd::Mul(in_idx, in_vStep)) : in_v0;
}
template <bool kRamp>
inline float RampOne(float in_f0, float in_fi, float in_fStep) {
  return kRamp ? in_f0 + in_fi * in_fStep : in_f0;
}

// The three switches are compile-time constants, so the tests on them cost nothing per frame. The
// four-frame and one-frame bodies must stay the same calculation in the same order, because where
// a run splits depends on the line positions.
template <bool kFilter, bool kMix, bool kRamp>
void RunLoop(LoopRun& io_r, ZuUInt32 in_uFrames) {
  namespace S = ZuSimd;
  const S::V4F32 vFbL0 = S::Set(io_r.g0[0]), vCfL0 = S::Set(io_r.g0[1]);
  const S::V4F32 vFbR0 = S::Set(io_r.g0[2]), vCfR0 = S::Set(io_r.g0[3]);
  const S::V4F32 vDFbL = S::Set(io_r.step[0]), vDCfL = S::Set(io_r.step[1]);
  const S::V4F32 vDFbR = S::Set(io_r.step[2]), vDCfR = S::Set(io_r.step[3]);
  const S::V4F32 vDryL0 = S::Set(io_r.m0[0]), vWetL0 = S::Set(io_r.m0[1]);
  const S::V4F32 vDryR0 = S::Set(io_r.m0[2]), vWetR0 = S::Set(io_r.m0[3]);
  const S::V4F32 vDDryL = S::Set(io_r.mStep[0]), vDWetL = S::Set(io_r.mStep[1]);
  const S::V4F32 vDDryR = S::Set(io_r.mStep[2]), vDWetR = S::Set(io_r.mStep[3]);
  const S::V4F32 vFour = S::Set(4.0f);
  float* pLineL = io_r.pLine[0];
  float* pLineR = io_r.pLine[1];
  float* pInL = io_r.pIn[0];
  float* pInR = io_r.pIn[1];
  float* pOutL = io_r.pOut[0];
  float* pOutR = io_r.pOut[1];
  const ZuUInt32 uLenL = io_r.uLen[0], uLenR = io_r.uLen[1];
  ZuUInt32 uPosL = io_r.uPos[0], uPosR = io_r.uPos[1];
  ZuUInt32 i = 0;
  while (i < in_uFrames) {
    // The run ends at the nearest of the buffer's end and the two wrap points. With 512 frames
    // left, 100 slots left in one line and 40 in the other, it covers 40 frames. Positions start
    // below the lengths, so it always covers at least one.
    ZuUInt32 uEnd = in_uFrames;
    if (uEnd - i > uLenL - uPosL) uEnd = i + (uLenL - uPosL);
    if (uEnd - i > uLenR - uPosR) uEnd = i + (uLenR - uPosR);
    // The index counts from the start of the buffer, not of the run, so the ramps carry on across
    // wrap points.
    const float fi0 = (float)i;
    // Frame indices stay below 2^24, so adding 4 gives every lane's index exactly.
    S::V4F32 idx = S::Set4(fi0, fi0 + 1.0f, fi0 + 2.0f, fi0 + 3.0f);
    for (; i + 4 <= uEnd; i += 4, uPosL += 4, uPosR += 4, idx = S::Add(idx, vFour)) {
      // All four slots are read before being replaced. Lines hold at least four samples, so a
      // group never needs a value that it is itself producing.
      const S::V4F32 dL = S::Load(pLineL + uPosL), dR = S::Load(pLineR + uPosR);
      const S::V4F32 xL = S::Load(pInL + i), xR = S::Load(pInR + i);
      const S::V4F32 fbL = Ramp<kRamp>(vFbL0, idx, vDFbL), cfL = Ramp<kRamp>(vCfL0, idx, vDCfL);
      const S::V4F32 fbR = Ramp<kRamp>(vFbR0, idx, vDFbR), cfR = Ramp<kRamp>(vCfR0, idx, vDCfR);
      // The crossfeed gain belongs to the channel the signal comes from: the left line receives
      // the right line's delayed signal scaled by the right crossfeed.
      S::V4F32 vL = S::Add(S::Add(xL, S::Mul(fbL, dL)), S::Mul(cfR, dR));
      S::V4F32 vR = S::Add(S::Add(xR, S::Mul(fbR, dR)), S::Mul(cfL, dL));
      // The filter sits inside the loop, so a sample is filtered again on each trip round.
      if (kFilter) {
        vL = io_r.stage[0].Step(vL);
        vR = io_r.stage[1].Step(vR);
      }
      if (kMix) {
        // The wet part is the delayed sample as read, not the new loop value. Both inputs were
        // loaded earlier, so writing over them in place does no harm.
        S::Store(pOutL + i, S::Add(S::Mul(xL, Ramp<kRamp>(vDryL0, idx, vDDryL)),
                                   S::Mul(dL, Ramp<kRamp>(vWetL0, idx, vDWetL))));
        S::Store(pOutR + i, S::Add(S::Mul(xR, Ramp<kRamp>(vDryR0, idx, vDDryR)),
                                   S::Mul(dR, Ramp<kRamp>(vWetR0, idx, vDWetR))));
      } else {
        S::Store(pOutL + i, dL);
        S::Store(pOutR + i, dR);
        // The input buffers receive the loop signal before the limit; only what enters the lines
        // is limited. This store follows the output's, so input and output must be separate
        // buffers here.
        S::Store(pInL + i, vL);
        S::Store(pInR + i, vR);
      }
      S::Store(pLineL + uPosL, LineSample4(vL));
      S::Store(pLineR + uPosR, LineSample4(vR));
    }
    // Takes the up to three frames left before the run's end. A position need not be a multiple of
    // four after a buffer of odd size, so these can occur before a wrap as well as at the buffer's
    // end.
    for (; i < uEnd; ++i, ++uPosL, ++uPosR) {
      const float fi = (float)i;
      const float dL = pLineL[uPosL], dR = pLineR[uPosR];
      const float xL = pInL[i], xR = pInR[i];
      const float fbL = RampOne<kRamp>(io_r.g0[0], fi, io_r.step[0]);
      const float cfL = RampOne<kRamp>(io_r.g0[1], fi, io_r.step[1]);
      const float fbR = RampOne<kRamp>(io_r.g0[2], fi, io_r.step[2]);
      const float cfR = RampOne<kRamp>(io_r.g0[3], fi, io_r.step[3]);
      float vL = xL + fbL * dL + cfR * dR;
      float vR = xR + fbR * dR + cfL * dL;
      if (kFilter) {
        vL = io_r.stage[0].StepOne(vL);
        vR = io_r.stage[1].StepOne(vR);
      }
      if (kMix) {
        pOutL[i] = xL * RampOne<kRamp>(io_r.m0[0], fi, io_r.mStep[0]) +
                   dL * RampOne<kRamp>(io_r.m0[1], fi, io_r.mStep[1]);
        pOutR[i] = xR * RampOne<kRamp>(io_r.m0[2], fi, io_r.mStep[2]) +
                   dR * RampOne<kRamp>(io_r.m0[3], fi, io_r.mStep[3]);
      } else {
        pOutL[i] = dL;
        pOutR[i] = dR;
        pInL[i] = vL;
        pInR[i] = vR;
      }
      pLineL[uPosL] = LineSample(vL);
      pLineR[uPosR] = LineSample(vR);
    }
    // Equality is enough, since no run goes past either line's end.
    if (uPosL == uLenL) uPosL = 0;
    if (uPosR == uLenR) uPosR = 0;
  }
  io_r.uPos[0] = uPosL;
  io_r.uPos[1] = uPosR;
}

}  // namespace

namespace ZU {
namespace DSP {

ZuUInt64 CStereoDelayLine::LengthOf(ZuReal32 in_fDelayTime, ZuUInt32 in_uSampleRate) {
  // Negative and NaN times both fail the comparison and count as zero.
  const double t = in_fDelayTime >= 0.0f ? (double)in_fDelayTime : 0.0;
  const ZuUInt64 uFrames = (ZuUInt64)floor(t * (double)in_uSampleRate);
  return (uFrames + 3u) & ~(ZuUInt64)3u;
}

// A failure returns at once and keeps what was already allocated, which Term then frees. The
// samples are not cleared here; Reset does that.
ZURESULT CStereoDelayLine::Init(IZuPluginMemAlloc* in_pAllocator, const ZuReal32 in_fDelayTimes[2],
                                ZuUInt32 in_uSampleRate) {
  m_uSampleRate = in_uSampleRate;
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    const ZuUInt64 uLength = LengthOf(in_fDelayTimes[s], in_uSampleRate);
    // Keeps the size in bytes within 32 bits, which also makes the later cast of the length exact.
    if (uLength > 0xFFFFFFFFull / sizeof(float)) return ZU_InsufficientMemory;
    line.m_ppDelay = static_cast<float**>(in_pAllocator->Malloc(sizeof(float*), __FILE__, __LINE__));
    if (!line.m_ppDelay) return ZU_InsufficientMemory;
    // Cleared before the second allocation so that Term can tell whether there are samples to
    // free.
    line.m_ppDelay[0] = nullptr;
    line.m_uNumChannels = 1;
    line.m_uOffset = 0;
    line.m_uDelayLineLength = 0;
    // A zero length is no error, but it leaves the line without samples, so IsReady stays false.
    if (uLength != 0) {
      line.m_ppDelay[0] =
          static_cast<float*>(in_pAllocator->Malign(sizeof(float) * (size_t)uLength, 16, __FILE__, __LINE__));
      if (!line.m_ppDelay[0]) return ZU_InsufficientMemory;
      line.m_uDelayLineLength = (ZuUInt32)uLength;
    }
  }
  return m_FeedbackFilter.Init(in_pAllocator, 2, true) == ZU_Success ? ZU_Success : ZU_InsufficientMemory;
}

void CStereoDelayLine::Term(IZuPluginMemAlloc* in_pAllocator) {
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    if (line.m_ppDelay) {
      // The samples go first, because the table holding their pointer is freed next.
      if (line.m_ppDelay[0]) in_pAllocator->Free(line.m_ppDelay[0]);
      in_pAllocator->Free(line.m_ppDelay);
    }
    line = CZuDelayLineMemory<float>();
  }
  m_FeedbackFilter.Term(in_pAllocator);
}

// Silences the lines but keeps their memory and lengths; it can be called on lines that were never
// fully allocated.
void CStereoDelayLine::Reset() {
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    if (line.m_ppDelay && line.m_ppDelay[0]) memset(line.m_ppDelay[0], 0, sizeof(float) * line.m_uDelayLineLength);
    line.m_uOffset = 0;
  }
  m_FeedbackFilter.Reset();
}

// Both lines are needed, so a zero delay on one side stops processing on both.
bool CStereoDelayLine::IsReady() const {
  for (int s = 0; s < 2; ++s) {
    const CZuDelayLineMemory<float>& line = m_DelayLines[s];
    if (!line.m_ppDelay || !line.m_ppDelay[0] || line.m_uDelayLineLength == 0) return false;
  }
  return m_FeedbackFilter.m_memories.m_pMemories != nullptr;
}

// The output receives the delayed samples alone, and the input buffers are overwritten with the
// signal fed into the loop.
void CStereoDelayLine::ProcessBuffer(float* const in_ppIn[2], float* const out_ppOut[2], ZuUInt32 in_uFrames,
                                     const ZuStereoDelayChannelParams in_prev[2],
                                     const ZuStereoDelayChannelParams in_curr[2],
                                     const ZuStereoDelayFilterParams& in_filter, bool in_bRecompute) {
  Run(in_ppIn, out_ppOut, in_uFrames, in_prev, in_curr, in_filter, in_bRecompute, nullptr);
}

// Works in place: each sample becomes input times dry gain plus delayed sample times wet gain.
void CStereoDelayLine::ProcessBufferMixed(float* const io_ppIo[2], ZuUInt32 in_uFrames,
                                          const ZuStereoDelayChannelParams in_prev[2],
                                          const ZuStereoDelayChannelParams in_curr[2],
                                          const ZuStereoDelayFilterParams& in_filter, bool in_bRecompute,
                                          const MixGains in_mix[2]) {
  Run(io_ppIo, io_ppIo, in_uFrames, in_prev, in_curr, in_filter, in_bRecompute, in_mix);
}

void CStereoDelayLine::Run(float* const in_ppIn[2], float* const out_ppOut[2], ZuUInt32 in_uFrames,
                           const ZuStereoDelayChannelParams in_prev[2], const ZuStereoDelayChannelParams in_curr[2],
                           const ZuStereoDelayFilterParams& in_filter, bool in_bRecompute, const MixGains* in_pMix) {
  // When not ready, the caller's buffers are left exactly as they were.
  if (!IsReady() || in_uFrames == 0) return;
  const float fN = (float)in_uFrames;
  LoopRun r;
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    r.pLine[s] = line.m_ppDelay[0];
    r.uLen[s] = line.m_uDelayLineLength;
    r.uPos[s] = line.m_uOffset;
    r.pIn[s] = in_ppIn[s];
    r.pOut[s] = out_ppOut[s];
    r.g0[2 * s] = in_prev[s].fFeedback;
    r.g0[2 * s + 1] = in_prev[s].fCrossFeed;
    // Frame i uses previous + i x step, so the target is reached at the start of the next buffer.
    // From 0 to 0.5 over four frames the gains are 0, 0.125, 0.25 and 0.375.
    r.step[2 * s] = (in_curr[s].fFeedback - in_prev[s].fFeedback) / fN;
    r.step[2 * s + 1] = (in_curr[s].fCrossFeed - in_prev[s].fCrossFeed) / fN;
    const MixGains m = in_pMix ? in_pMix[s] : MixGains{0.0f, 0.0f, 0.0f, 0.0f};
    r.m0[2 * s] = m.fDry0;
    r.m0[2 * s + 1] = m.fWet0;
    r.mStep[2 * s] = ::DSP::MixRampStep(m.fDry0, m.fDry1, in_uFrames);
    r.mStep[2 * s + 1] = ::DSP::MixRampStep(m.fWet0, m.fWet1, in_uFrames);
  }
  ::DSP::SIMD::BiquadMultiCoefs& coefs = m_FeedbackFilter.m_coefs;
  const bool bFilter =
      in_filter.eFilterType != ZuStereoDelay::ZUFILTERTYPE_NONE && coefs.m_pCoefs && coefs.MonoOffset() >= 0;
  bool bRamp = false;
  // A NaN step differs from zero and so selects the ramped form.
  for (int k = 0; k < 4; ++k) bRamp = bRamp || r.step[k] != 0.0f || r.mStep[k] != 0.0f;
  if (!bRamp) {
    for (int k = 0; k < 4; ++k) {
      // Matters for a gain of -0, which the ramped sum would turn into +0; adding the zero product
      // here does the same for the constant form.
      r.g0[k] += 0.0f * r.step[k];
      r.m0[k] += 0.0f * r.mStep[k];
    }
  }
  typedef void (*LoopFn)(LoopRun&, ZuUInt32);
  // Indexed by filter, mix and ramp, in the order of RunLoop's template arguments.
  static const LoopFn kLoops[2][2][2] = {
      {{RunLoop<false, false, false>, RunLoop<false, false, true>},
       {RunLoop<false, true, false>, RunLoop<false, true, true>}},
      {{RunLoop<true, false, false>, RunLoop<true, false, true>}, {RunLoop<true, true, false>, RunLoop<true, true, true>}}};
  const LoopFn loop = kLoops[bFilter ? 1 : 0][in_pMix ? 1 : 0][bRamp ? 1 : 0];
  if (bFilter) {
    // Reached only with the filter on, so a request made while it is off computes nothing. The
    // cast moves the type down by one because this effect's list also has an entry for no filter.
    if (in_bRecompute)
      m_FeedbackFilter.ComputeCoefs((::DSP::FilterType)(in_filter.eFilterType - 1), (float)m_uSampleRate,
                                    in_filter.fFilterFrequency, in_filter.fFilterGain, in_filter.fFilterQFactor);
    float* pState[2];
    ZuUInt32 uStride[2];
    for (int s = 0; s < 2; ++s) {
      pState[s] = ::DSP::SIMD::ChannelState(m_FeedbackFilter.m_memories, (ZuUInt32)s, uStride[s]);
      // A channel's four state values lie a stride apart in the filter's memory, so they are
      // gathered here and scattered back after the loop.
      const float state[4] = {pState[s][0], pState[s][uStride[s]], pState[s][2 * uStride[s]],
                              pState[s][3 * uStride[s]]};
      r.stage[s].From(coefs.m_pCoefs + coefs.MonoOffset(), state);
    }
    loop(r, in_uFrames);
    for (int s = 0; s < 2; ++s) {
      float state[4];
      r.stage[s].Store(state);
      for (ZuUInt32 k = 0; k < 4; ++k) pState[s][k * uStride[s]] = state[k];
    }
  } else {
    loop(r, in_uFrames);
  }
  // Saved for every form of the loop, so the next buffer goes on from the same slots.
  for (int s = 0; s < 2; ++s) m_DelayLines[s].m_uOffset = r.uPos[s];
}

}  // namespace DSP
}  // namespace ZU
