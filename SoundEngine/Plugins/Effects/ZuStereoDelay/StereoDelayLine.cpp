#include "SoundEngine/Plugins/Effects/ZuStereoDelay/StereoDelayLine.h"

#include <math.h>
#include <string.h>

namespace {

// What is written into a line: 24 dB over full scale at most, NaN as silence, so that a loop gain
// above 1 saturates instead of growing to inf.
const float kLineLimit = 16.0f;

inline float LineSample(float in_f) {
  if (!(in_f > -kLineLimit)) return in_f != in_f ? 0.0f : -kLineLimit;
  return in_f < kLineLimit ? in_f : kLineLimit;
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
  // Per frame, with a wrap check on each line: the two lines wrap at different frames.
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
    const float fi = (float)i;
    const float dL = pLineL[uPosL], dR = pLineR[uPosR];
    pOutL[i] = dL;
    pOutR[i] = dR;
    const float fbL = fbL0 + fi * dFbL, cfL = cfL0 + fi * dCfL;
    const float fbR = fbR0 + fi * dFbR, cfR = cfR0 + fi * dCfR;
    pInL[i] = pInL[i] + fbL * dL + cfR * dR;
    pInR[i] = pInR[i] + fbR * dR + cfL * dL;
    if (++uPosL == uLenL) uPosL = 0;
    if (++uPosR == uLenR) uPosR = 0;
  }
  if (in_filter.eFilterType != ZuStereoDelay::ZUFILTERTYPE_NONE) {
    if (in_bRecompute)
      m_FeedbackFilter.ComputeCoefs((::DSP::FilterType)(in_filter.eFilterType - 1), (float)m_uSampleRate,
                                    in_filter.fFilterFrequency, in_filter.fFilterGain, in_filter.fFilterQFactor);
    m_FeedbackFilter.ProcessBuffer(pInL, in_uFrames, (ZuUInt32)(pInR - pInL));
  }
  for (int s = 0; s < 2; ++s) {
    CZuDelayLineMemory<float>& line = m_DelayLines[s];
    const float* pIn = in_ppIn[s];
    float* pLine = line.m_ppDelay[0];
    ZuUInt32 uPos = line.m_uOffset;
    for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
      pLine[uPos] = LineSample(pIn[i]);
      if (++uPos == line.m_uDelayLineLength) uPos = 0;
    }
    line.m_uOffset = uPos;
  }
}

}  // namespace DSP
}  // namespace ZU
