// An amplifier chain: three-band equaliser, distortion curve, rectifier, three-band equaliser, wet/dry
// mix with an output level, and a 40 Hz DC blocker at the end.
#pragma once

#include "SoundEngine/Plugins/Common/ZuDistortion.h"
#include "SoundEngine/Plugins/Common/ZuMultiBandEQ.h"
#include "SoundEngine/Plugins/Common/ZuRectifier.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/Common/OnePoleZeroHPFilter.h"
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXParams.h"

struct ZuGuitarDistotionFXInfo {
  DSP::CZuMultiBandEQ PreEQ;
  DSP::CZuMultiBandEQ PostEQ;
  DSP::CZuDistortion Distortion;
  DSP::CZuRectifier Rectifier;
  ZuGuitarDistortionFXParams Params;
  ZuUInt32 uNumChannels;
  ZuUInt32 uSampleRate;
  ZuReal32 fCurrentGain;
  ZuReal32 fCurrentWetDryMix;
};

class CZuGuitarDistortionFX : public IZuInPlaceEffectPlugin {
 public:
  CZuGuitarDistortionFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

 private:
  void SetupEQs();

  CZuGuitarDistortionFXParams* m_pSharedParams;
  IZuPluginMemAlloc* m_pAllocator;
  DSP::OnePoleZeroHPFilter* m_pDCFilters;
  // The blockers' recursion as a biquad mono block (b0 1, b1 -1, a1 -a), four frames a step.
  ZuReal32 m_DCBlock[DSP::SIMD::kMonoBlockFloats];
  // The dry copy, taken at Init for the longest buffer so that no Execute allocates.
  ZuReal32* m_pDryCopy;
  ZuUInt32 m_uDryFrames;
  ZuGuitarDistotionFXInfo m_FXInfo;
};
