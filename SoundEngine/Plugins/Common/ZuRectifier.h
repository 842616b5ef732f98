// Half-wave and full-wave rectification with the threshold and gain ramped over a buffer.
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

namespace DSP {

class CZuRectifier {
 public:
  enum RectifierMode : ZuUInt32 {
    RectifierMode_Bypass = 0,
    RectifierMode_HalfWave = 1,
    RectifierMode_FullWave = 2,
  };

  CZuRectifier()
      : m_fHWRThresh(0.0f), m_fPrevHWRThresh(0.0f), m_fFWRGain(0.0f), m_fPrevFWRGain(0.0f), m_eRectifierMode(RectifierMode_Bypass) {}

  // r is bounded to 0..100 (NaN 0).
  void SetRectification(ZuReal32 in_fR, bool in_bFirstSet);
  void ProcessBuffer(ZuAudioBuffer* io_pBuffer);
  void ProcessChannel(ZuReal32* io_pPlane, ZuUInt32 in_uFrames) const;
  // Frames in_uFirst.. of two interleaved channels (L R L R ...) of a buffer of in_uBufferFrames
  // frames: each sample as ProcessChannel would give it at its frame.
  void ProcessInterleavedPair(ZuReal32* io_p, ZuUInt32 in_uFirst, ZuUInt32 in_uFrames, ZuUInt32 in_uBufferFrames) const;
  // A buffer is done: its end values start the next buffer's ramps (ProcessBuffer does this itself).
  void FinishBuffer();

  RectifierMode Mode() const { return m_eRectifierMode; }

 private:
  template <ZuUInt32 kChannels>
  void Run(ZuReal32* io_p, ZuUInt32 in_uFirst, ZuUInt32 in_uFrames, ZuUInt32 in_uBufferFrames) const;

  ZuReal32 m_fHWRThresh;
  ZuReal32 m_fPrevHWRThresh;
  ZuReal32 m_fFWRGain;
  ZuReal32 m_fPrevFWRGain;
  RectifierMode m_eRectifierMode;
};

}  // namespace DSP
