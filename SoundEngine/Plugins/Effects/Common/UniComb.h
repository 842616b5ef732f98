// A universal comb: a delay line with feedback, feed-forward and blend (dry) gains, whose read
// position can be swept around the nominal delay by a modulation buffer (linear interpolation).
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace DSP {

class UniComb {
 public:
  UniComb();

  // The line is not cleared here (the owner calls Reset).
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLength, ZuUInt32 in_uMaxBufferLength,
                ZuReal32 in_fFeedbackGain, ZuReal32 in_fFeedforwardGain, ZuReal32 in_fDryGain, ZuReal32 in_fModDepth);
  void SetParams(ZuReal32 in_fFeedbackGain, ZuReal32 in_fFeedforwardGain, ZuReal32 in_fDryGain, ZuReal32 in_fModDepth);
  void Reset();
  void Term(IZuPluginMemAlloc* in_pAllocator);

  // In place; in_pfLFO null gives the fixed delay, else one modulation value (-1..1) per frame.
  void ProcessBuffer(ZuReal32* io_pfBuffer, ZuUInt32 in_uFrames, const ZuReal32* in_pfLFO);

  ZuUInt32 m_uDelayLength;
  ZuUInt32 m_uMaxModWidth;
  ZuUInt32 m_uAllocatedDelayLength;
  ZuReal32* m_pfDelay;
  ZuUInt32 m_uWritePos;
  ZuReal32 m_fPrevFeedbackGain, m_fPrevFeedforwardGain, m_fPrevDryGain;
  ZuReal32 m_fFeedbackGain, m_fFeedforwardGain, m_fDryGain;
};

}  // namespace DSP
