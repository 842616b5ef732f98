// A two-line echo with feedback, crossfeed and a filter in the loop; the front pair's echoes are
// balanced against those of the surround pairs, which run their own lines.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/StereoDelayLine.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXParams.h"

struct ZuStereoDelayFXInfo {
  ZU::DSP::CStereoDelayLine StereoDelay[3];  // front, first surround, second surround
  ZuStereoDelayFXParams Params;
  ZuStereoDelayFXParams PrevParams;
  ZuFXTailHandler FXTailHandler;
  ZuUInt32 uTailLength;
  ZuUInt32 uSampleRate;
  ZuUInt32 uMaxBufferSize;
  bool bRecomputeFilterCoefs;
};

class CZuStereoDelayFX : public IZuInPlaceEffectPlugin {
 public:
  CZuStereoDelayFX();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

  const ZuStereoDelayFXInfo& Info() const { return m_FXInfo; }

 private:
  void Sanitise(ZuStereoDelayFXParams& io_p) const;
  void ComputeTailLength();
  ZURESULT InitLines();
  struct Speakers;
  void Process(ZuAudioBuffer* io_pBuffer);
  // The front line through the scratch planes: its inputs by type, then the wet mixed in.
  void ProcessFront(ZuAudioBuffer* io_pBuffer, const Speakers& in_sp, float in_fFront0, float in_fFront1);
  void ProcessSurroundPair(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uLine, ZuUInt32 in_uFirst, float in_fRear0,
                           float in_fRear1);

  CZuStereoDelayFXParams* m_pParams;
  IZuPluginMemAlloc* m_pAllocator;
  // Four planes of m_uScratchFrames (the longest buffer rounded up to 4), taken at Init.
  float* m_pScratch;
  ZuUInt32 m_uScratchFrames;
  ZuStereoDelayFXInfo m_FXInfo;
};
