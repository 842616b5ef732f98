// A feedback delay per channel with a wet/dry mix and an output level; it rings on after its input ends.
#pragma once

#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXDSP.h"
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXParams.h"

class CZuDelayFX : public IZuInPlaceEffectPlugin {
 public:
  CZuDelayFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

  const CZuDelayFXDSP& State() const { return m_FXState; }

 private:
  CZuDelayFXDSP m_FXState;
  CZuDelayFXParams* m_pParams;
  IZuPluginMemAlloc* m_pAllocator;
};
