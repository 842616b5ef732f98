// A phase vocoder whose input is first resampled by the pitch factor into one ring per channel of
// N + N/4 frames.
#pragma once

#include "SoundEngine/Plugins/Common/ResamplingCircularBuffer.h"
#include "SoundEngine/Plugins/Common/ZuPhaseVocoder.h"

namespace DSP {

class CZuResamplingPhaseVocoder : public CZuPhaseVocoder {
 public:
  CZuResamplingPhaseVocoder() : m_ResamplingInputAccumBuf(nullptr) {}

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumChannels, ZuUInt32 in_uSampleRate,
                ZuUInt32 in_uFFTSize, ZU::ZuSIMDProcessorSupport in_eSupport);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  // The base flags back to start, and every ring empty with in_uPadSamples frames of silence ready.
  void Reset(ZuUInt32 in_uPadSamples);

  const CZuResamplingCircularBuffer* InputRing(ZuUInt32 in_uChannel) const {
    return m_ResamplingInputAccumBuf ? &m_ResamplingInputAccumBuf[in_uChannel] : nullptr;
  }

 protected:
  // Pushes up to in_uNumFrames frames (the ring takes at most 65535 per push); returns those consumed.
  ZuUInt32 PushInput(ZuUInt32 in_uChannel, const float* in_pfIn, ZuUInt32 in_uNumFrames, float in_fFactor);

  CZuResamplingCircularBuffer* m_ResamplingInputAccumBuf;
};

}  // namespace DSP
