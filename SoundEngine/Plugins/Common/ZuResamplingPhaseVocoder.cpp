/*
 * Adds one resampling input ring per channel to the base phase vocoder. Init builds the base
 * before the rings and Term undoes them in reverse; PushInput needs a successful Init, since it
 * uses the ring array unchecked.
 */
#include "SoundEngine/Plugins/Common/ZuResamplingPhaseVocoder.h"

#include <new>

namespace DSP {

ZURESULT CZuResamplingPhaseVocoder::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumChannels,
                                         ZuUInt32 in_uSampleRate, ZuUInt32 in_uFFTSize,
                                         ZU::ZuSIMDProcessorSupport in_eSupport) {
  ZURESULT r = CZuPhaseVocoder::Init(in_pAllocator, in_uNumChannels, in_uSampleRate, in_uFFTSize, in_eSupport);
  if (r != ZU_Success) return r;
  m_ResamplingInputAccumBuf = NewArray<CZuResamplingCircularBuffer>(in_pAllocator, in_uNumChannels);
  if (!m_ResamplingInputAccumBuf) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < in_uNumChannels; ++i) {
    // An FFT size of 2048 gives rings of 2560 frames.
    r = m_ResamplingInputAccumBuf[i].Init(in_pAllocator, in_uFFTSize + in_uFFTSize / 4);
    if (r != ZU_Success) return r;
  }
  return ZU_Success;
}

// The base goes last because the channel count used to release the rings is inherited from it.
void CZuResamplingPhaseVocoder::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_ResamplingInputAccumBuf)
    for (ZuUInt32 i = 0; i < m_uNumChannels; ++i) m_ResamplingInputAccumBuf[i].Term(in_pAllocator);
  DeleteArray(in_pAllocator, m_ResamplingInputAccumBuf, m_uNumChannels);
  CZuPhaseVocoder::Term(in_pAllocator);
}

void CZuResamplingPhaseVocoder::Reset(ZuUInt32 in_uPadSamples) {
  // Without rings the base is not reset either.
  if (!m_ResamplingInputAccumBuf) return;
  CZuPhaseVocoder::Reset();
  for (ZuUInt32 i = 0; i < m_uNumChannels; ++i) m_ResamplingInputAccumBuf[i].Reset(in_uPadSamples);
}

ZuUInt32 CZuResamplingPhaseVocoder::PushInput(ZuUInt32 in_uChannel, const float* in_pfIn, ZuUInt32 in_uNumFrames,
                                              float in_fFactor) {
  ZuUInt32 uDone = 0;
  while (uDone < in_uNumFrames) {
    // The ring's push takes a 16-bit count: 70000 frames go in as 65535, then 4465.
    const ZuUInt32 uChunk = in_uNumFrames - uDone < 0xFFFFu ? in_uNumFrames - uDone : 0xFFFFu;
    const ZuUInt32 n =
        m_ResamplingInputAccumBuf[in_uChannel].PushFrames(in_pfIn + uDone, (ZuUInt16)uChunk, in_fFactor);
    uDone += n;
    // A short push means the ring takes no more for now; the caller learns from the return value
    // where to resume.
    if (n < uChunk) break;
  }
  return uDone;
}

}  // namespace DSP
