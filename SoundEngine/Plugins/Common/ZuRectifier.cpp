/*
 * Turns one setting r into a mode, a threshold and a gain, then shapes samples in place while both
 * values ramp from the last buffer's ends. Run leaves the previous values alone, so each channel
 * or piece of a buffer sees the same ramp. FinishBuffer therefore comes once, after the whole
 * buffer.
 */
#include "SoundEngine/Plugins/Common/ZuRectifier.h"

#include "SoundEngine/Plugins/Common/ZuRamp4.h"

namespace DSP {

namespace S = ZuSimd;

namespace {

// p is the threshold, q the full-wave gain.
struct HalfWave {
  ZuReal32 operator()(ZuReal32 x, ZuReal32 p, ZuReal32) const { return x < p ? p : x; }
  S::V4F32 operator()(S::V4F32 x, S::V4F32 p, S::V4F32) const { return S::Select(S::CmpLt(x, p), p, x); }
};
struct FullWave {
  // At or below zero the gain adds back a flipped share of x: with p = 0 and q = 0.5, x = -0.4
  // gives 0 - (0.5 x -0.4) = 0.2.
  ZuReal32 operator()(ZuReal32 x, ZuReal32 p, ZuReal32 q) const { return (x < p ? p : x) - (x > 0.0f ? 0.0f : q * x); }
  S::V4F32 operator()(S::V4F32 x, S::V4F32 p, S::V4F32 q) const {
    const S::V4F32 top = S::Select(S::CmpLt(x, p), p, x);
    return S::Sub(top, S::Select(S::CmpGt(x, S::Set(0.0f)), S::Set(0.0f), S::Mul(q, x)));
  }
};

}  // namespace

void CZuRectifier::SetRectification(ZuReal32 in_fR, bool in_bFirstSet) {
  ZuReal32 r = in_fR >= 0.0f ? in_fR : 0.0f;
  if (r > 100.0f) r = 100.0f;
  // r = 25 gives half-wave with threshold -0.5; r = 75 gives full-wave with threshold 0 and gain
  // 0.5.
  m_eRectifierMode = r == 0.0f ? RectifierMode_Bypass : (r <= 50.0f ? RectifierMode_HalfWave : RectifierMode_FullWave);
  m_fFWRGain = r * 0.02f - 1.0f;
  m_fHWRThresh = (r < 50.0f ? r : 50.0f) * 0.02f - 1.0f;
  // Equal previous and current values make both steps 0, so the first buffer has no ramp.
  if (in_bFirstSet) {
    m_fPrevFWRGain = m_fFWRGain;
    m_fPrevHWRThresh = m_fHWRThresh;
  }
}

template <ZuUInt32 kChannels>
void CZuRectifier::Run(ZuReal32* io_p, ZuUInt32 in_uFirst, ZuUInt32 in_uFrames, ZuUInt32 in_uBufferFrames) const {
  if (in_uFrames == 0 || m_eRectifierMode == RectifierMode_Bypass) return;
  const ZuReal32 fFrames = (ZuReal32)in_uBufferFrames;
  // Divides by the whole buffer's length, not this piece's, so that pieces join on one slope.
  const ZuReal32 tStep = (m_fHWRThresh - m_fPrevHWRThresh) / fFrames;
  const ZuReal32 kStep = (m_fFWRGain - m_fPrevFWRGain) / fFrames;
  if (m_eRectifierMode == RectifierMode_HalfWave)
    RunRampedFrames4<kChannels>(io_p, in_uFirst, in_uFrames, m_fPrevHWRThresh, tStep, m_fPrevFWRGain, kStep, HalfWave());
  else
    RunRampedFrames4<kChannels>(io_p, in_uFirst, in_uFrames, m_fPrevHWRThresh, tStep, m_fPrevFWRGain, kStep, FullWave());
}

void CZuRectifier::ProcessChannel(ZuReal32* io_pPlane, ZuUInt32 in_uFrames) const {
  Run<1>(io_pPlane, 0, in_uFrames, in_uFrames);
}

void CZuRectifier::ProcessInterleavedPair(ZuReal32* io_p, ZuUInt32 in_uFirst, ZuUInt32 in_uFrames,
                                          ZuUInt32 in_uBufferFrames) const {
  Run<2>(io_p, in_uFirst, in_uFrames, in_uBufferFrames);
}

void CZuRectifier::FinishBuffer() {
  m_fPrevHWRThresh = m_fHWRThresh;
  m_fPrevFWRGain = m_fFWRGain;
}

void CZuRectifier::ProcessBuffer(ZuAudioBuffer* io_pBuffer) {
  if (m_eRectifierMode != RectifierMode_Bypass) {
    const ZuUInt32 uChannels = io_pBuffer->NumChannels();
    for (ZuUInt32 c = 0; c < uChannels; ++c) ProcessChannel(io_pBuffer->GetChannel(c), io_pBuffer->uValidFrames);
  }
  // Also needed in bypass: a later ramp must not start from values older than the bypass.
  FinishBuffer();
}

}  // namespace DSP
