// Harmonizer: up to two pitch-shifted voices of the chosen channels, each from its own classic phase
// vocoder with a gain and an optional filter, summed into a wet signal mixed with the dry one (which
// can wait for the vocoders' window), every level ramped.
#pragma once

#include "SoundEngine/Plugins/Common/ZuPhaseVocoderClassic.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/Common/DelayLightSet.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFXParams.h"

typedef DSP::SIMD::BiquadFilterMultiSIMD HarmonizerFilter;

struct ZuHarmonizerFXInfo {
  ZuHarmonizerFXInfo()
      : DryDelay(), Params(), PrevParams(), FXTailHandler(), configProcessed(),
        uTotalNumChannels(0), uSampleRate(0), bWetPathEnabled(false) {}

  DSP::CZuPhaseVocoderClassic PhaseVocoder[2];
  HarmonizerFilter Filter[2];
  DSP::CDelayLightSet DryDelay;  // one per channel of the format
  ZuHarmonizerFXParams Params;
  ZuHarmonizerFXParams PrevParams;
  ZuFXTailHandler FXTailHandler;
  ZuChannelConfig configProcessed;
  ZuUInt32 uTotalNumChannels;
  ZuUInt32 uSampleRate;
  bool bWetPathEnabled;
};

// in_pfTempStorage: the voice and wet planes of in_uPlaneFrames floats each, then the vocoders' N floats.
void ZuHarmonizerDSPProcess(ZuAudioBuffer* io_pBuffer, ZuHarmonizerFXInfo& io_info, float* in_pfTempStorage,
                            ZuUInt32 in_uPlaneFrames);

class CZuHarmonizerFX : public IZuInPlaceEffectPlugin {
 public:
  CZuHarmonizerFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

  const ZuHarmonizerFXInfo& Info() const { return m_FXInfo; }

 private:
  void ComputeNumProcessedChannels(ZuChannelConfig in_config);
  void ComputeWetPathEnabled(ZuChannelConfig in_config);
  ZURESULT InitPitchVoices(ZU::ZuSIMDProcessorSupport in_eSupport);
  void TermPitchVoices();
  void ResetPitchVoices();
  ZURESULT InitFilter(ZuUInt32 in_uVoice);
  ZURESULT InitDryDelay();
  void TermDryDelay();
  void ResetDryDelay();
  ZURESULT InitTempStorage();

  CZuHarmonizerFXParams* m_pParams;
  IZuPluginMemAlloc* m_pAllocator;
  ZuHarmonizerFXInfo m_FXInfo;
  ZU::ZuSIMDProcessorSupport m_uProcessorFeatures;
  // The voice and wet planes and the vocoders' work block, taken at Init and when the window grows.
  float* m_pfTempStorage;
  ZuUInt32 m_uTempWindow;
  ZuUInt32 m_uPlaneFrames;
};
