// Changes a voice's duration by a percentage and its pitch by cents, each with a random deviation drawn
// once per instance, out of place on the classic or (quality mode) the phase-gradient vocoder.
#pragma once

#include "SoundEngine/Plugins/Common/ZuPhaseVocoderClassic.h"
#include "SoundEngine/Plugins/Common/ZuPhaseVocoderDoneRight.h"
#include "SoundEngine/Plugins/Common/ZuRandomValues.h"
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuTimeStretchFXInfo {
  ZuTimeStretchFXParams Params;
  ZuTimeStretchFXParams PrevParams;
  ZuUInt32 uNumChannels;
  ZuUInt32 uSampleRate;
  ZuReal32 fTSRandomOffset;
  ZuReal32 fPSRandomOffset;
  DSP::CZuPhaseVocoderDoneRight PhaseVocoderDoneRight;
  DSP::CZuPhaseVocoderClassic PhaseVocoderClassic;
  ZuUInt8 uNoTSModeCount;
  bool bCanEnterNoTSMode;
};

class CZuTimeStretchFX : public IZuOutOfPlaceEffectPlugin {
 public:
  CZuTimeStretchFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* in_pBuffer, ZuUInt32 in_uInOffset, ZuAudioBuffer* out_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;

  const ZuTimeStretchFXInfo& Info() const { return m_FXInfo; }
  // Whether the last Execute asked the vocoder to enter its no-time-stretch mode.
  bool EnteredNoTSMode() const { return m_bEnteredNoTSMode; }

 private:
  // The vocoder the parameters select, and the per-buffer scratch for its window.
  ZURESULT BuildVocoder();
  void TermVocoders();
  void ResetVocoders();
  void Bypass(ZuAudioBuffer* in_pBuffer, ZuUInt32 in_uInOffset, ZuAudioBuffer* out_pBuffer);
  ZuReal32 EffectiveStretch(const ZuTimeStretchFXParams& in_params) const;

  ZuTimeStretchFXInfo m_FXInfo;
  CZuTimeStretchFXParams* m_pSharedParams;
  IZuPluginMemAlloc* m_pAllocator;
  ZuReal32 m_fTimeSkipRemainder;
  ZuUInt32 m_uProcessorFeatures;
  DSP::CZuRandomValues m_RandGenerator;
  StereoProcType m_iStereoProc;
  float* m_pfScratch;
  bool m_bEnteredNoTSMode;
};
