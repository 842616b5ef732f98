// One gain on every full-band channel and another on the LFE, ramped linearly over a buffer on change.
#pragma once

#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

class CZuGainFX : public IZuInPlaceEffectPlugin {
 public:
  CZuGainFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

 private:
  CZuGainFXParams* m_pSharedParams;
  ZuUInt32 m_uNumProcessedChannels;
  ZuUInt32 m_uSampleRate;
  ZuReal32 m_fCurrentFullBandGain;
  ZuReal32 m_fCurrentLFEGain;
  // The decibels the current gains were computed from: the power is recomputed only on a change.
  ZuReal32 m_fFullBandDb;
  ZuReal32 m_fLFEDb;
};
