// The Silence source: silence for a duration with a random offset drawn once per instance, counted in
// bytes of the host's format (64-bit: an hour looped many times does not wrap).
#pragma once

#include "SoundEngine/Plugins/Sources/ZuSilenceSource/ZuFXSrcSilenceParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"

class CZuFXSrcSilence : public IZuSourcePlugin {
 public:
  CZuFXSrcSilence();

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override;
  ZuReal32 GetDuration() const override;
  ZURESULT StopLooping() override;
  ZURESULT Seek(ZuUInt32 in_uPosition) override;

 private:
  // Bytes of the whole sound (all loops), from the current duration.
  ZuUInt64 TotalBytes() const;

  ZuUInt32 m_uSampleRate;
  ZuUInt32 m_uBytesPerSample;
  ZuUInt64 m_ulOutByteCount;
  ZuReal32 m_fDurationModifier;
  ZuInt16 m_sNumLoops;
  ZuInt16 m_sCurLoopCount;
  ZuReal32 m_fInitDuration;
  CZuFxSrcSilenceParams* m_pSharedParams;
  ZU::IZuSourcePluginContext* m_pSourceFXContext;
  // How Execute clears the frames it grants: float planes, or interleaved frames of this many bytes.
  bool m_bPlanarFloat;
  ZuUInt32 m_uBlockAlign;
};
