#include "SoundEngine/Plugins/Effects/Common/UniComb.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace DSP {

UniComb::UniComb()
    : m_uDelayLength(0),
      m_uMaxModWidth(0),
      m_uAllocatedDelayLength(0),
      m_pfDelay(nullptr),
      m_uWritePos(0),
      m_fPrevFeedbackGain(0.f),
      m_fPrevFeedforwardGain(0.f),
      m_fPrevDryGain(0.f),
      m_fFeedbackGain(0.f),
      m_fFeedforwardGain(0.f),
      m_fDryGain(0.f) {}

ZURESULT UniComb::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLength, ZuUInt32, ZuReal32 in_fFeedbackGain,
                       ZuReal32 in_fFeedforwardGain, ZuReal32 in_fDryGain, ZuReal32 in_fModDepth) {
  ZuUInt32 L = in_uDelayLength < 8 ? 8 : in_uDelayLength;
  // Lengths near the top of u32 cannot be rounded up or doubled.
  if (L > 0x3FFFF000u) return ZU_InsufficientMemory;
  L = (L + 3) & ~3u;
  m_uDelayLength = L;
  m_uAllocatedDelayLength = 2 * L + 1024;
  m_pfDelay = static_cast<ZuReal32*>(
      in_pAllocator->Malloc((size_t)m_uAllocatedDelayLength * sizeof(ZuReal32), __FILE__, __LINE__));
  if (!m_pfDelay) {
    m_uAllocatedDelayLength = 0;
    return ZU_InsufficientMemory;
  }
  m_uWritePos = 0;
  SetParams(in_fFeedbackGain, in_fFeedforwardGain, in_fDryGain, in_fModDepth);
  m_fPrevFeedbackGain = m_fFeedbackGain;
  m_fPrevFeedforwardGain = m_fFeedforwardGain;
  m_fPrevDryGain = m_fDryGain;
  return ZU_Success;
}

void UniComb::SetParams(ZuReal32 in_fFeedbackGain, ZuReal32 in_fFeedforwardGain, ZuReal32 in_fDryGain,
                        ZuReal32 in_fModDepth) {
  m_fFeedbackGain = in_fFeedbackGain;
  m_fFeedforwardGain = in_fFeedforwardGain;
  m_fDryGain = in_fDryGain;
  // A depth above 1 would let the read position run past the write position: W < L keeps it behind.
  const ZuReal32 fDepth = ZU::ZuPluginClamp(in_fModDepth, 0.f, 1.f);
  ZuUInt32 W = (ZuUInt32)((double)m_uDelayLength * (double)fDepth);
  W &= ~3u;
  if (W >= 12288) W = 12288;
  if (W >= m_uDelayLength) W = m_uDelayLength - 4;
  m_uMaxModWidth = W;
}

void UniComb::Reset() {
  if (m_pfDelay) memset(m_pfDelay, 0, (size_t)m_uAllocatedDelayLength * sizeof(ZuReal32));
  m_uWritePos = 0;
}

void UniComb::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pfDelay) in_pAllocator->Free(m_pfDelay);
  m_pfDelay = nullptr;
  m_uAllocatedDelayLength = 0;
}

void UniComb::ProcessBuffer(ZuReal32* io_pfBuffer, ZuUInt32 in_uFrames, const ZuReal32* in_pfLFO) {
  if (!m_pfDelay || in_uFrames == 0) return;
  const ZuUInt32 A = m_uAllocatedDelayLength, L = m_uDelayLength;
  const ZuReal32 inv = 1.f / (ZuReal32)in_uFrames;
  const ZuReal32 dFb = (m_fFeedbackGain - m_fPrevFeedbackGain) * inv;
  const ZuReal32 dFf = (m_fFeedforwardGain - m_fPrevFeedforwardGain) * inv;
  const ZuReal32 dDry = (m_fDryGain - m_fPrevDryGain) * inv;
  ZuReal32 fb = m_fPrevFeedbackGain, ff = m_fPrevFeedforwardGain, dry = m_fPrevDryGain;
  ZuReal32* pDelay = m_pfDelay;
  ZuUInt32 w = m_uWritePos;
  // The read index of the nominal delay, (w - L) mod A, moves with the write index.
  ZuUInt32 r = w >= L ? w - L : w + A - L;
  if (!in_pfLFO) {
    for (ZuUInt32 n = 0; n < in_uFrames; ++n) {
      fb += dFb;
      ff += dFf;
      dry += dDry;
      const ZuReal32 x = io_pfBuffer[n];
      const ZuReal32 d = pDelay[r];
      const ZuReal32 v = x + fb * d;
      pDelay[w] = v;
      io_pfBuffer[n] = dry * v + ff * d;
      if (++w == A) w = 0;
      if (++r == A) r = 0;
    }
  } else {
    const ZuReal32 fW = (ZuReal32)m_uMaxModWidth;
    for (ZuUInt32 n = 0; n < in_uFrames; ++n) {
      fb += dFb;
      ff += dFf;
      dry += dDry;
      // The offset from the nominal read index, split into whole and fractional samples; W < L < A - L
      // keeps the index within one period of the line on either side as long as the modulation stays
      // within -1..1. An oscillator near the sample rate overshoots its range (a run's last sample
      // passes its boundary), and NaN must not become an index: both are bounded here.
      const ZuReal32 o = ZU::ZuPluginClamp(in_pfLFO[n], -1.f, 1.f) * fW;
      const ZuReal32 fo = floorf(o);
      ZuInt32 i = (ZuInt32)r + (ZuInt32)fo;
      if (i < 0) i += (ZuInt32)A;
      if (i >= (ZuInt32)A) i -= (ZuInt32)A;
      const ZuUInt32 i1 = (ZuUInt32)i + 1 == A ? 0 : (ZuUInt32)i + 1;
      const ZuReal32 d0 = pDelay[i];
      const ZuReal32 d = d0 + (o - fo) * (pDelay[i1] - d0);
      const ZuReal32 x = io_pfBuffer[n];
      const ZuReal32 v = x + fb * d;
      pDelay[w] = v;
      io_pfBuffer[n] = dry * v + ff * d;
      if (++w == A) w = 0;
      if (++r == A) r = 0;
    }
  }
  m_uWritePos = w;
  m_fPrevFeedbackGain = m_fFeedbackGain;
  m_fPrevFeedforwardGain = m_fFeedforwardGain;
  m_fPrevDryGain = m_fDryGain;
}

}  // namespace DSP
