// Tremolo: every processed channel is multiplied by a gain that swings between 1 - depth and 1 at the
// oscillator's rate, then by the output gain; depth and output gain ramp over a buffer.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/LFOMultiChannel.h"
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuTremoloFXInfo {
  ZuTremoloFXParams Params;
  ZuTremoloFXParams PrevParams;
  ZuUInt32 uSampleRate;
};

class CZuTremoloFX : public IZuInPlaceEffectPlugin {
 public:
  CZuTremoloFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

 private:
  void ReadParams();
  ZURESULT SetupLFO(ZuChannelConfig in_config);

  CZuTremoloFXParams* m_pSharedParams;
  IZuPluginMemAlloc* m_pAllocator;
  ZU::IZuEffectPluginContext* m_pFXCtx;
  ZuTremoloFXInfo m_FXInfo;
  DSP::TremoloLFO m_lfo;
};
