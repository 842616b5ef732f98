// The ZevedUvu synthesizer source: a voice that plays until the engine stops it, at a fixed frequency
// or the note of the MIDI event that started it. Its scratch is taken once at Init, for the longest
// buffer the engine runs; every channel of the output carries the signal.
#pragma once

#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuDsp.h"
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

class CZuZevedUvu : public IZuSourcePlugin {
 public:
  CZuZevedUvu();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZuReal32 GetDuration() const override { return 0.0f; }

 private:
  CZuZevedUvuParams* m_pParams;
  IZuPluginMemAlloc* m_pAllocator;
  ZU::IZuSourcePluginContext* m_pSourceCtx;
  ZuMidiEventEx m_midiEvent;
  bool m_bOverSampling;
  ZuReal32 m_fSampleRate;
  ZuUInt32 m_uScratchSize;
  ZuReal32* m_pScratchBuf;
  ZuUInt32 m_uScratchFrames;  // the frames one pass through the scratch covers
  CZuZevedUvuDsp m_ZevedUvuDsp;
};
