// The Sine source's play length: whole iterations of a multiple of four frames, played a number of
// times (0: for ever). The totals are 64-bit: loops x iteration frames may exceed 32 bits.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuFXDurationHandler {
  void Setup(ZuReal32 in_fDuration, ZuInt16 in_iNumLoops, ZuUInt32 in_uSampleRate) {
    m_uSampleRate = in_uSampleRate;
    m_iNumLoops = in_iNumLoops;
    SetDuration(in_fDuration);
    m_uFrameCount = 0;
  }
  // in_fDuration already within 0 .. 3600 s; rounded up to a multiple of 4 frames.
  void SetDuration(ZuReal32 in_fDuration) {
    const ZuUInt32 uFrames = (ZuUInt32)(in_fDuration * (ZuReal32)m_uSampleRate);
    m_uIterationFrame = (ZuUInt32)(((ZuUInt64)uFrames + 3) & ~(ZuUInt64)3);
  }
  // Grants at most io_uFrames more frames; ZU_NoMoreData when they end the sound.
  ZURESULT ProduceFrames(ZuUInt32& io_uFrames) {
    if (m_iNumLoops <= 0) {  // a negative count from the host plays for ever, as 0 does
      m_uFrameCount += io_uFrames;
      return ZU_DataReady;
    }
    const ZuUInt64 uTotal = (ZuUInt64)m_iNumLoops * m_uIterationFrame;
    if (m_uFrameCount >= uTotal) {
      io_uFrames = 0;
      return ZU_NoMoreData;
    }
    ZURESULT eState = ZU_DataReady;
    if (io_uFrames >= uTotal - m_uFrameCount) {
      io_uFrames = (ZuUInt32)(uTotal - m_uFrameCount);
      eState = ZU_NoMoreData;
    }
    m_uFrameCount += io_uFrames;
    return eState;
  }
  // Milliseconds; 0 for a sound that loops for ever.
  ZuReal32 GetDuration() const {
    if (m_iNumLoops <= 0 || m_uSampleRate == 0) return 0.0f;
    return (ZuReal32)((double)m_iNumLoops * (double)m_uIterationFrame * 1000.0 / (double)m_uSampleRate);
  }

  ZuUInt32 m_uIterationFrame = 0;
  ZuUInt64 m_uFrameCount = 0;
  ZuUInt32 m_uSampleRate = 0;
  ZuInt16 m_iNumLoops = 1;
};
