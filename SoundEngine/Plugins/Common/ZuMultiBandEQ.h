// A chain of SIMD biquad bands over every channel of a buffer; bands whose bit is clear are skipped.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

namespace DSP {

class CZuMultiBandEQ {
 public:
  CZuMultiBandEQ() : m_pFilters(nullptr), m_uEnabledBandMask(0xFFFFFFFFu), m_uNumBands(0), m_uNumChannels(0) {}

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt16 in_uChannels, ZuUInt16 in_uBands);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();
  void SetCoefficients(ZuUInt32 in_uBand, ZuUInt32 in_uSampleRate, FilterType in_eType, ZuReal32 in_fFrequency,
                       ZuReal32 in_fGain, ZuReal32 in_fQ);
  void SetBandActive(ZuUInt32 in_uBand, bool in_bActive);
  void ProcessBuffer(ZuAudioBuffer* io_pBuffer);

  ZuUInt32 EnabledBandMask() const { return m_uEnabledBandMask; }
  ZuUInt16 NumBands() const { return m_uNumBands; }
  // Band in_uBand (below NumBands), for passes that run the bands themselves.
  SIMD::BiquadFilterMultiSIMD& Band(ZuUInt32 in_uBand) { return m_pFilters[in_uBand]; }

 private:
  SIMD::BiquadFilterMultiSIMD* m_pFilters;
  ZuUInt32 m_uEnabledBandMask;
  ZuUInt16 m_uNumBands;
  ZuUInt16 m_uNumChannels;
};

}  // namespace DSP
