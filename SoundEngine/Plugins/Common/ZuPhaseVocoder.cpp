/*
 * Sets up, resets and frees what the phase vocoders have in common: the FFT plan with its scratch,
 * and for each channel the synthesis phases and the overlap-add output ring. Init returns early on
 * failure and leaves what it already holds for Term to free. Resetting the shared flags and
 * resetting a channel are separate calls, and a full restart needs both.
 */
#include "SoundEngine/Plugins/Common/ZuPhaseVocoder.h"

#include <string.h>

namespace DSP {

ZURESULT CZuPhaseVocoder::Channel::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uFFTSize) {
  m_pfPrevSynthesisPhase =
      static_cast<float*>(in_pAllocator->Malign((in_uFFTSize / 2 + 1) * sizeof(float), 16, __FILE__, __LINE__));
  if (!m_pfPrevSynthesisPhase) return ZU_InsufficientMemory;
  memset(m_pfPrevSynthesisPhase, 0, (in_uFFTSize / 2 + 1) * sizeof(float));
  return m_OLAOutCircBuf.Init(in_pAllocator, in_uFFTSize, in_uFFTSize);
}

void CZuPhaseVocoder::Channel::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pfPrevSynthesisPhase) in_pAllocator->Free(m_pfPrevSynthesisPhase);
  m_pfPrevSynthesisPhase = nullptr;
  m_OLAOutCircBuf.Term(in_pAllocator);
}

void CZuPhaseVocoder::Channel::Reset(ZuUInt32 in_uFFTSize, bool in_bTruncate) {
  m_OLAOutCircBuf.Reset();
  if (m_pfPrevSynthesisPhase) memset(m_pfPrevSynthesisPhase, 0, (in_uFFTSize / 2 + 1) * sizeof(float));
  // A truncating reset arms the dropping of output; the counter starts again at 0 with it.
  m_bDropOutputFrame = in_bTruncate;
  m_uDroppedFramesCounter = 0;
}

ZuUInt32 CZuPhaseVocoder::Channel::DropOutputFrames(ZuUInt32 in_uMax, ZuUInt32 in_uHop, float* io_pfScratch) {
  // Popped rather than skipped: the ring clears what it pops, and the next windows add onto it.
  ZuUInt32 uDropped = 0;
  // Each pop asks for at most one hop, so the scratch needs room for in_uHop floats however large
  // in_uMax is. With in_uMax 512 and a hop of 256 there are two pops; an empty ring ends the loop
  // sooner.
  while (uDropped < in_uMax) {
    const ZuUInt32 n = m_OLAOutCircBuf.PopFrames(io_pfScratch, in_uHop, in_uMax - uDropped < in_uHop ? in_uMax - uDropped : in_uHop, false);
    if (n == 0) break;
    uDropped += n;
  }
  return uDropped;
}

ZURESULT CZuPhaseVocoder::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumChannels, ZuUInt32 in_uSampleRate,
                               ZuUInt32 in_uFFTSize, ZU::ZuSIMDProcessorSupport in_eSupport) {
  if (!IsValidFFTSize(in_uFFTSize) || in_uNumChannels == 0) return ZU_InvalidParameter;
  m_uNumChannels = in_uNumChannels;
  m_uSampleRate = in_uSampleRate;
  m_uFFTSize = in_uFFTSize;
  const ZuUInt32 uConfigSize = ZuFft::GetFftConfigSize(ZuFft::FftInputType_Real, in_uFFTSize);
  // A size of 0 is taken to mean that there is no plan for this length.
  if (uConfigSize == 0) return ZU_InvalidParameter;
  m_pFftConfig = static_cast<ZuFft::FftConfig*>(in_pAllocator->Malign(uConfigSize, 16, __FILE__, __LINE__));
  if (!m_pFftConfig) return ZU_InsufficientMemory;
  ZuFft::InitFftConfig(*m_pFftConfig, ZuFft::FftInputType_Real, in_uFFTSize, in_eSupport);
  m_pFftScratchpad = in_pAllocator->Malign(ZuFft::GetFftTempSize(*m_pFftConfig), 16, __FILE__, __LINE__);
  if (!m_pFftScratchpad) return ZU_InsufficientMemory;
  return ZU_Success;
}

void CZuPhaseVocoder::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pFftConfig) in_pAllocator->Free(m_pFftConfig);
  if (m_pFftScratchpad) in_pAllocator->Free(m_pFftScratchpad);
  m_pFftConfig = nullptr;
  m_pFftScratchpad = nullptr;
  m_TimeWindow.Term(in_pAllocator);
  m_uFFTSize = 0;
}

void CZuPhaseVocoder::Reset() {
  m_bNoTSMode = false;
  // The next synthesis starts its phases afresh instead of continuing from those of the old
  // signal.
  m_bInitPhases = true;
  m_bInputStartFill = true;
  m_uInputFramesToDiscard = 0;
}

}  // namespace DSP
