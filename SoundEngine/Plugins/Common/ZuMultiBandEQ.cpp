/*
 * Runs the enabled bands of an equaliser in band order over a buffer in place. Init builds one
 * filter per band, each covering all channels; SetCoefficients shapes a band and SetBandActive
 * sets its bit in the mask that ProcessBuffer reads. Term needs the allocator that Init was given.
 */
#include "SoundEngine/Plugins/Common/ZuMultiBandEQ.h"

#include <new>

namespace DSP {

ZURESULT CZuMultiBandEQ::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt16 in_uChannels, ZuUInt16 in_uBands) {
  m_uNumChannels = in_uChannels;
  m_uNumBands = in_uBands;
  if (in_uBands == 0) return ZU_Success;
  void* p = in_pAllocator->Malloc(sizeof(SIMD::BiquadFilterMultiSIMD) * in_uBands, __FILE__, __LINE__);
  if (!p) {
    m_uNumBands = 0;
    return ZU_InsufficientMemory;
  }
  m_pFilters = static_cast<SIMD::BiquadFilterMultiSIMD*>(p);
  // The memory is raw, so every band is constructed before the first one allocates; if a later
  // Init fails, Term can still walk the whole array.
  for (ZuUInt32 b = 0; b < in_uBands; ++b) new (&m_pFilters[b]) SIMD::BiquadFilterMultiSIMD();
  for (ZuUInt32 b = 0; b < in_uBands; ++b)
    if (m_pFilters[b].Init(in_pAllocator, in_uChannels, false) != ZU_Success) return ZU_InsufficientMemory;
  return ZU_Success;
}

void CZuMultiBandEQ::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pFilters) {
    for (ZuUInt32 b = 0; b < m_uNumBands; ++b) m_pFilters[b].Term(in_pAllocator);
    in_pAllocator->Free(m_pFilters);
  }
  m_pFilters = nullptr;
  m_uNumBands = 0;
}

void CZuMultiBandEQ::Reset() {
  if (!m_pFilters) return;
  for (ZuUInt32 b = 0; b < m_uNumBands; ++b) m_pFilters[b].Reset();
}

void CZuMultiBandEQ::SetCoefficients(ZuUInt32 in_uBand, ZuUInt32 in_uSampleRate, FilterType in_eType,
                                     ZuReal32 in_fFrequency, ZuReal32 in_fGain, ZuReal32 in_fQ) {
  if (!m_pFilters || in_uBand >= m_uNumBands) return;
  m_pFilters[in_uBand].ComputeCoefs(in_eType, (float)in_uSampleRate, in_fFrequency, in_fGain, in_fQ);
}

void CZuMultiBandEQ::SetBandActive(ZuUInt32 in_uBand, bool in_bActive) {
  // The mask has 32 bits and a shift by 32 or more is undefined; ProcessBuffer stops at band 32 as
  // well.
  if (in_uBand >= 32) return;
  if (in_bActive)
    m_uEnabledBandMask |= 1u << in_uBand;
  else
    m_uEnabledBandMask &= ~(1u << in_uBand);
}

void CZuMultiBandEQ::ProcessBuffer(ZuAudioBuffer* io_pBuffer) {
  // A buffer with fewer channels than the filters were set up for is left untouched.
  if (!m_pFilters || m_uNumChannels == 0 || io_pBuffer->NumChannels() < m_uNumChannels) return;
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  if (uFrames == 0) return;
  // The enabled bands as one cascade (stereo runs them side by side in one pass).
  SIMD::BiquadFilterMultiSIMD* active[32];
  ZuUInt32 uActive = 0;
  for (ZuUInt32 b = 0; b < m_uNumBands && b < 32; ++b)
    if (m_uEnabledBandMask & (1u << b)) active[uActive++] = &m_pFilters[b];
  SIMD::ProcessCascade(active, uActive, io_pBuffer->GetChannel(0), uFrames, io_pBuffer->uMaxFrames);
}

}  // namespace DSP
