// Pitch shifter: the chosen channels through a delay-line pitch shifter and an optional filter, mixed
// with the dry signal (optionally delayed by half the window to stay aligned), each level ramped.
#pragma once

#include "SoundEngine/Plugins/Common/ZuDelayPitchShift.h"
#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/Common/DelayLightSet.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFXParams.h"

typedef DSP::SIMD::BiquadFilterMultiSIMD PitchShifterFilter;

struct ZuPitchShifterFXInfo {
  ZuPitchShifterFXInfo()
      : PitchShifter(), Filter(nullptr), DryDelay(), FXTailHandler(), Params(),
        PrevParams(), configProcessed(), uTotalNumChannels(0), uSampleRate(0), uTailLength(0) {}

  ZU::DSP::ZuDelayPitchShift PitchShifter;
  PitchShifterFilter* Filter;   // absent while the filter type is none
  DSP::CDelayLightSet DryDelay;  // one per buffer channel, present while sync dry is set
  ZuFXTailHandler FXTailHandler;
  ZuPitchShifterFXParams Params;
  ZuPitchShifterFXParams PrevParams;
  ZuChannelConfig configProcessed;
  ZuUInt32 uTotalNumChannels;
  ZuUInt32 uSampleRate;
  ZuUInt32 uTailLength;
};

void ZuPitchShifterDSPProcess(ZuAudioBuffer* io_pBuffer, ZuPitchShifterFXInfo& io_info, float* in_pScratch, void*);

class CZuPitchShifterFX : public IZuInPlaceEffectPlugin {
 public:
  CZuPitchShifterFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

  const ZuPitchShifterFXInfo& Info() const { return m_FXInfo; }

 private:
  void ComputeNumProcessedChannels(ZuChannelConfig in_config);
  void ComputeTailLength();
  ZURESULT InitPitchVoice();
  void TermPitchVoice();
  void ResetPitchVoice();
  ZURESULT InitFilter();
  void TermFilter();
  ZURESULT InitDryDelay();
  void TermDryDelay();
  void ResetDryDelay();

  CZuPitchShifterFXParams* m_pParams;
  IZuPluginMemAlloc* m_pAllocator;
  // The wet plane of one channel, taken at Init for the longest buffer.
  float* m_pScratch;
  ZuUInt32 m_uScratchFrames;
  ZuPitchShifterFXInfo m_FXInfo;
};
