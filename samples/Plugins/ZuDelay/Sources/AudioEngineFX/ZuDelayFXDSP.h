// The Delay effect's kernel: one feedback line per processed channel, all at one position.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuDelayLineMemory.h"
#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXParams.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"

class CZuDelayFXDSP {
 public:
  CZuDelayFXDSP();

  ZURESULT InitDelay(IZuPluginMemAlloc* in_pAllocator, ZuDelayFXParams* in_pParams, ZuChannelConfig in_config);
  void ResetDelay();
  void TermDelay(IZuPluginMemAlloc* in_pAllocator);
  void ComputeTailLength(bool in_bFeedbackEnabled, ZuReal32 in_fFeedback);
  void Process(ZuAudioBuffer* io_pBuffer, ZuDelayFXParams* io_pParams);
  void Setup(ZuDelayFXParams* in_pParams, ZuUInt32 in_uSampleRate);

  // The line length of a delay time: the time is taken within 0 to 60 s (NaN as 0), its frames rounded
  // up to a multiple of 4, at least 4 so that the line always moves.
  static ZuUInt32 LineLength(ZuReal32 in_fDelayTime, ZuUInt32 in_uSampleRate);

  ZuUInt32 DelayLineLength() const { return m_DelayMem.m_uDelayLineLength; }
  ZuUInt32 TailLength() const { return m_uTailLength; }
  ZuUInt32 NumProcessedChannels() const { return m_uNumProcessedChannels; }

 private:
  CZuDelayLineMemoryStream<ZuReal32> m_DelayMem;
  ZuFXTailHandler m_FXTailHandler;
  ZuDelayFXParams m_PreviousParams;
  ZuUInt32 m_uNumProcessedChannels;
  ZuUInt32 m_uSampleRate;
  ZuUInt32 m_uTailLength;
  bool m_bProcessLFE;
};
