// The Sine source: a polynomial sine tone of a frequency, linear gain and duration, played on the
// speakers of its channel mask (every channel carries the tone).
#pragma once

#include "samples/DSP/ZuSineOsc/ZuSineOsc.h"
#include "samples/Plugins/ZuSineTone/Sources/AudioEngineFX/ZuFXDurationHandler.h"
#include "samples/Plugins/ZuSineTone/Sources/AudioEngineFX/ZuFxSrcSineParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

struct ZuSineFXState {
  ZuFXDurationHandler DurationHandler;
  ZU::DSP::ZuSineOsc Oscillator;
  ZuReal32 m_fPreviousGain;
};

class CZuFXSrcSine : public IZuSourcePlugin {
 public:
  CZuFXSrcSine();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  ZuReal32 GetDuration() const override;
  ZURESULT StopLooping() override;

 private:
  // Applies the frequency and duration changes; clears every change bit.
  void TakeChanges();

  ZuSineFXState m_SineState;
  CZuFxSrcSineParams* m_pParams;
};
