#include "SoundEngine/Plugins/Effects/ZuStereoDelay/StereoDelayLine.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace {

// What is written into a line: 24 dB over full scale at most, NaN as silence, so that a loop gain
// above 1 saturates instead of growing to inf.
const float kLineLimit = 16.0f;

inline float LineSample(float in_f) {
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

// Writes in_uFrames samples into a line from in_uPos on, wrapping at its end; returns the new position.
ZuUInt32 WriteLine(float* io_pLine, ZuUInt32 in_uLength, ZuUInt32 in_uPos, const float* in_pIn,
                   ZuUInt32 in_uFrames) {
  ZuUInt32 i = 0;
  while (i < in_uFrames) {
    ZuUInt32 uRun = in_uLength - in_uPos;
    if (uRun > in_uFrames - i) uRun = in_uFrames - i;
    float* pDst = io_pLine + in_uPos;
    const float* pSrc = in_pIn + i;
    ZuUInt32 j = 0;
    for (; j + 4 <= uRun; j += 4) ZuSimd::Store(pDst + j, LineSample4(ZuSimd::Load(pSrc + j)));
    for (; j < uRun; ++j) pDst[j] = LineSample(pSrc[j]);
    i += uRun;
    in_uPos += uRun;
    if (in_uPos == in_uLength) in_uPos = 0;
  }
  return in_uPos;
}

}  // namespace

namespace ZU {
namespace DSP {

ZuUInt64 CStereoDelayLine::LengthOf(ZuReal32 in_fDelayTime, ZuUInt32 in_uSampleRate) {
  const double t = in_fDelayTime >= 0.0f ? (double)in_fDelayTime : 0.0;
  const ZuUInt64 uFrames = (ZuUInt64)floor(t * (double)in_uSampleRate);
  return (uFrames + 3u) & ~(ZuUInt64)3u;
}

ZURESULT CStereoDelayLine::Init(IZuPluginMemAlloc* in_pAllocator, const ZuReal32 in_fDelayTimes[2],
                                ZuUInt32 in_uSampleRate) {
  m_uSampleRate = in_uSampleRate;
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    const ZuUInt64 uLength = LengthOf(in_fDelayTimes[s], in_uSampleRate);
    if (uLength > 0xFFFFFFFFull / sizeof(float)) return ZU_InsufficientMemory;
    line.m_ppDelay = static_cast<float**>(in_pAllocator->Malloc(sizeof(float*), __FILE__, __LINE__));
    if (!line.m_ppDelay) return ZU_InsufficientMemory;
    line.m_ppDelay[0] = nullptr;
    line.m_uNumChannels = 1;
    line.m_uOffset = 0;
    line.m_uDelayLineLength = 0;
    if (uLength != 0) {
      line.m_ppDelay[0] =
          static_cast<float*>(in_pAllocator->Malign(sizeof(float) * (size_t)uLength, 16, __FILE__, __LINE__));
      if (!line.m_ppDelay[0]) return ZU_InsufficientMemory;
      line.m_uDelayLineLength = (ZuUInt32)uLength;
    }
  }
  return m_FeedbackFilter.Init(in_pAllocator, 2, false) == ZU_Success ? ZU_Success : ZU_InsufficientMemory;
}

void CStereoDelayLine::Term(IZuPluginMemAlloc* in_pAllocator) {
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    if (line.m_ppDelay) {
      if (line.m_ppDelay[0]) in_pAllocator->Free(line.m_ppDelay[0]);
      in_pAllocator->Free(line.m_ppDelay);
    }
    line = CZuDelayLineMemory<float>();
  }
  m_FeedbackFilter.Term(in_pAllocator);
}

void CStereoDelayLine::Reset() {
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    if (line.m_ppDelay && line.m_ppDelay[0]) memset(line.m_ppDelay[0], 0, sizeof(float) * line.m_uDelayLineLength);
    line.m_uOffset = 0;
  }
  m_FeedbackFilter.Reset();
}

bool CStereoDelayLine::IsReady() const {
  for (int s = 0; s < 2; ++s) {
    const CZuDelayLineMemory<float>& line = m_DelayLines[s];
    if (!line.m_ppDelay || !line.m_ppDelay[0] || line.m_uDelayLineLength == 0) return false;
  }
  return m_FeedbackFilter.m_memories.m_pMemories != nullptr;
}

void CStereoDelayLine::ProcessBuffer(float* const in_ppIn[2], float* const out_ppOut[2], ZuUInt32 in_uFrames,
                                     const ZuStereoDelayChannelParams in_prev[2],
                                     const ZuStereoDelayChannelParams in_curr[2],
                                     const ZuStereoDelayFilterParams& in_filter, bool in_bRecompute) {
  if (!IsReady() || in_uFrames == 0) return;
  const float fN = (float)in_uFrames;
  const float fbL0 = in_prev[0].fFeedback, cfL0 = in_prev[0].fCrossFeed;
  const float fbR0 = in_prev[1].fFeedback, cfR0 = in_prev[1].fCrossFeed;
  const float dFbL = (in_curr[0].fFeedback - fbL0) / fN, dCfL = (in_curr[0].fCrossFeed - cfL0) / fN;
  const float dFbR = (in_curr[1].fFeedback - fbR0) / fN, dCfR = (in_curr[1].fCrossFeed - cfR0) / fN;
  const float* pLineL = m_DelayLines[0].m_ppDelay[0];
  const float* pLineR = m_DelayLines[1].m_ppDelay[0];
  const ZuUInt32 uLenL = m_DelayLines[0].m_uDelayLineLength, uLenR = m_DelayLines[1].m_uDelayLineLength;
  ZuUInt32 uPosL = m_DelayLines[0].m_uOffset, uPosR = m_DelayLines[1].m_uOffset;
  float* pInL = in_ppIn[0];
  float* pInR = in_ppIn[1];
  float* pOutL = out_ppOut[0];
  float* pOutR = out_ppOut[1];
  // Runs between the wrap points of either line read contiguous memory; inside a run whole groups of
  // four frames advance the four ramped gains as vectors (frame i's gain is g0 + i x step in both
  // forms, so they give the same bits), the frames left before the next wrap point go one at a time.
  namespace S = ZuSimd;
  const S::V4F32 vFbL0 = S::Set(fbL0), vCfL0 = S::Set(cfL0), vFbR0 = S::Set(fbR0), vCfR0 = S::Set(cfR0);
  const S::V4F32 vDFbL = S::Set(dFbL), vDCfL = S::Set(dCfL), vDFbR = S::Set(dFbR), vDCfR = S::Set(dCfR);
  ZuUInt32 i = 0;
  while (i < in_uFrames) {
    ZuUInt32 uEnd = in_uFrames;
    if (uEnd - i > uLenL - uPosL) uEnd = i + (uLenL - uPosL);
    if (uEnd - i > uLenR - uPosR) uEnd = i + (uLenR - uPosR);
    for (; i + 4 <= uEnd; i += 4, uPosL += 4, uPosR += 4) {
      const float fi = (float)i;
      const S::V4F32 idx = S::Set4(fi, fi + 1.0f, fi + 2.0f, fi + 3.0f);
      const S::V4F32 dL = S::Load(pLineL + uPosL), dR = S::Load(pLineR + uPosR);
      S::Store(pOutL + i, dL);
      S::Store(pOutR + i, dR);
      const S::V4F32 fbL = S::Add(vFbL0, S::Mul(idx, vDFbL)), cfL = S::Add(vCfL0, S::Mul(idx, vDCfL));
      const S::V4F32 fbR = S::Add(vFbR0, S::Mul(idx, vDFbR)), cfR = S::Add(vCfR0, S::Mul(idx, vDCfR));
      S::Store(pInL + i, S::Add(S::Add(S::Load(pInL + i), S::Mul(fbL, dL)), S::Mul(cfR, dR)));
      S::Store(pInR + i, S::Add(S::Add(S::Load(pInR + i), S::Mul(fbR, dR)), S::Mul(cfL, dL)));
    }
    for (; i < uEnd; ++i, ++uPosL, ++uPosR) {
      const float fi = (float)i;
      const float dL = pLineL[uPosL], dR = pLineR[uPosR];
      pOutL[i] = dL;
      pOutR[i] = dR;
      const float fbL = fbL0 + fi * dFbL, cfL = cfL0 + fi * dCfL;
      const float fbR = fbR0 + fi * dFbR, cfR = cfR0 + fi * dCfR;
      pInL[i] = pInL[i] + fbL * dL + cfR * dR;
      pInR[i] = pInR[i] + fbR * dR + cfL * dL;
    }
    if (uPosL == uLenL) uPosL = 0;
    if (uPosR == uLenR) uPosR = 0;
  }
  if (in_filter.eFilterType != ZuStereoDelay::ZUFILTERTYPE_NONE) {
    if (in_bRecompute)
      m_FeedbackFilter.ComputeCoefs((::DSP::FilterType)(in_filter.eFilterType - 1), (float)m_uSampleRate,
                                    in_filter.fFilterFrequency, in_filter.fFilterGain, in_filter.fFilterQFactor);
    m_FeedbackFilter.ProcessBuffer(pInL, in_uFrames, (ZuUInt32)(pInR - pInL));
  }
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    line.m_uOffset = WriteLine(line.m_ppDelay[0], line.m_uDelayLineLength, line.m_uOffset, in_ppIn[s], in_uFrames);
  }
}

}  // namespace DSP
}  // namespace ZU
