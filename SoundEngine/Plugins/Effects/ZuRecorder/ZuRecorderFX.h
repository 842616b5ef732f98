// The recorder: writes what passes through it to a 16-bit file (a WAVE file or the engine's media
// header) through the recorder manager; the audio itself passes unchanged.
#pragma once

#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXParams.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"

class CZuRecorderManager;

class CZuRecorderFX : public IZuInPlaceEffectPlugin {
 public:
  enum AmbisonicChannelOrder { AmbiX = 0, FuMa = 1 };

  CZuRecorderFX();
  ~CZuRecorderFX() override;

  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Reset() override;
  ZURESULT GetPluginInfo(ZuPluginInfo& out_rPluginInfo) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext, IZuPluginParam* in_pParams,
                ZuAudioFormat& io_rFormat) override;
  void Execute(ZuAudioBuffer* io_pBuffer) override;
  ZURESULT TimeSkip(ZuUInt32 in_uFrames) override;

  static constexpr const char* kOpenFailedMessage =
      "Recorder: Cannot create output file; was a writable path provided via <IOHookClass>::AddBasePath()?";

 private:
  bool InitializeStream();
  void ReportError();
  // The ambisonic planes reordered and weighted to FuMa into m_pFuMa; false when there is no room.
  bool ConvertToFuMa(const ZuAudioBuffer& in_buffer, ZuUInt32 in_uFrames, ZuAudioBuffer& out_planes);

  IZuPluginMemAlloc* m_pAllocator;
  CZuRecorderFXParams* m_pParams;
  ZU::IZuEffectPluginContext* m_pCtx;
  CZuRecorderManager* m_pRecorderManager;
  IZuStdStream* m_pStream;
  ZuInt16* m_pTempBuffer;
  ZuUInt32 m_uNumChannels;
  ZuChannelConfig m_configOut;
  ZuUInt32 m_uSampleRate;
  ZuReal32 m_fDownstreamGain;
  bool m_bFirstDownstreamGain;
  bool m_bStreamErrorReported;
  // Fixed at Init with the header's layout: the input configuration, the downmix choice, the path
  // and the frames the temporary buffer holds.
  ZuChannelConfig m_configIn;
  bool m_bDownmix;
  ZuUInt32 m_uMaxFrames;
  char m_szPath[kZuRecorderMaxPathLength + 1];
  // FuMa conversion of ambisonic input: the mixing matrix, then the planes (made at Init).
  ZuReal32* m_pFuMa;
};
