// The Audio input source: plays what a host program writes through the process-wide callbacks, with
// the sound's gain times the host's gain ramping at 10 units per second.
#pragma once

#include "SoundEngine/Plugins/Common/ZuValueRamp.h"
#include "samples/Plugins/ZuAudioInput/Sources/AudioEngineFX/ZuFXSrcAudioInputParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/ZuAudioInputCallbacks.h"

class CZuFXSrcAudioInput : public IZuSourcePlugin {
 public:
  CZuFXSrcAudioInput();

  static void SetAudioInputCallbacks(ZuAudioInputPluginExecuteCallbackFunc in_pfnExecCallback,
                                     ZuAudioInputPluginGetFormatCallbackFunc in_pfnGetFormatCallback,
                                     ZuAudioInputPluginGetGainCallbackFunc in_pfnGetGainCallback);

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZuReal32 GetDuration() const override { return 0.0f; }
  ZURESULT StopLooping() override { return ZU_Fail; }

  // The callbacks, read as one consistent set.
  struct Callbacks {
    ZuAudioInputPluginExecuteCallbackFunc pfnExec;
    ZuAudioInputPluginGetFormatCallbackFunc pfnGetFormat;
    ZuAudioInputPluginGetGainCallbackFunc pfnGetGain;
  };
  static Callbacks LoadCallbacks();

 private:
  ZuPlayingID PlayingID() const;
  // The sound's linear gain times the host's; NaN gives 0, and the product stays within +-1000.
  ZuReal32 TargetGain(const Callbacks& in_callbacks) const;
  void ApplyGain(ZuAudioBuffer* io_pBuffer);

  CZuFxSrcAudioInputParams* m_pSharedParams;
  ZU::IZuSourcePluginContext* m_pSourceFXContext;
  ZU::CZuValueRamp m_GainRamp;
  ZuAudioFormat m_Format;
};
