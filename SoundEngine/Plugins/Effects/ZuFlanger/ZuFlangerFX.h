// Flanger: every processed channel through a universal comb whose delay the bipolar oscillator
// sweeps, then mixed with the unprocessed input by the wet/dry ratio and the output level.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/LFOMultiChannel.h"
#include "SoundEngine/Plugins/Effects/Common/UniComb.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuFlangerFXInfo {
  ZuFlangerFXParams Params;
  ZuFlangerFXParams PrevParams;
  ZuFXTailHandler FXTailHandler;
  ZuUInt32 uNumProcessedChannels;
  ZuUInt32 uSampleRate;
};

class CZuFlangerFX : public IZuInPlaceEffectPlugin {
 public:
  CZuFlangerFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

 private:
  void ReadParams();
  ZuUInt32 DelayFrames() const;
  ZURESULT InitUniCombs(ZuUInt32 in_uNumChannels);
  void TermUniCombs();
  ZURESULT CreateLFO(ZuChannelConfig in_processed);
  void TermLFO();
  ZURESULT EnsureScratch(ZuUInt32 in_uFrames);
  ZURESULT LiveParametersUpdate(ZuChannelConfig in_config);

  DSP::UniComb* m_pUniCombs;
  DSP::FlangerLFO* m_pLFO;
  CZuFlangerFXParams* m_pSharedParams;
  IZuPluginMemAlloc* m_pAllocator;
  ZU::IZuEffectPluginContext* m_pFXCtx;
  ZuFlangerFXInfo m_FXInfo;
  ZuUInt32 m_uNumCombs;
  // The dry copy and the modulation of one channel, kept from Init so that no buffer allocates.
  ZuReal32* m_pfDryScratch;
  ZuReal32* m_pfLFOScratch;
  ZuUInt32 m_uScratchFrames;
};
