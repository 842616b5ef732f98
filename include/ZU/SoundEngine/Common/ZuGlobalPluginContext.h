// The engine's side of the plug-in context. It holds no state: the engine-wide instance and every
// global-callback record are contexts alike.
#pragma once

#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"

// Gives plug-ins one object through which they reach the engine: they call the interface and the
// overrides here answer. The calls cover the audio setup, registration of plug-ins, codecs and
// callbacks, events and parameter values, spatial math and sample capture. The free functions
// below the class hand out the shared instance and offer some of the same services without a
// context. A data member added here would exist separately in every callback record, one per
// registered location, and so would not be shared between contexts.
class CZuGlobalPluginContext : public ZU::IZuGlobalPluginContext {
 public:
  CZuGlobalPluginContext() {}
  // Virtual through the interface, so deleting a callback record by an interface pointer also runs
  // the record's own destructor.
  ~CZuGlobalPluginContext() override {}

  ZU::IZuStreamMgr* GetStreamMgr() const override;
  ZuUInt16 GetMaxBufferLength() const override;
  bool IsRenderingOffline() const override;
  ZuUInt32 GetSampleRate() const override;
  ZURESULT PostMonitorMessage(const char* in_pszError, ZuUInt32 in_eErrorLevel) override;
  ZURESULT RegisterPlugin(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                          ZuCreatePluginCallback in_pCreateFunc, ZuCreateParamCallback in_pCreateParamFunc) override;
  ZURESULT RegisterCodec(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID, ZuCreateFileSourceCallback in_pFileCreateFunc,
                         ZuCreateBankSourceCallback in_pBankCreateFunc) override;
  // The plug-in identity comes first here, while the free function of the same name takes the
  // callback first and the identity last. That function makes one record per location bit, so a
  // mask of 5 gives two records.
  ZURESULT RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                  ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation,
                                  void* in_pCookie) override;
  // No cookie is passed, so two registrations of one function at the same location cannot be told
  // apart here.
  ZURESULT UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation) override;
  IZuPluginMemAlloc* GetAllocator() override;
  ZURESULT SetRTPCValue(ZuRtpcID in_rtpcID, ZuRtpcValue in_value, ZuGameObjectID in_gameObjectID,
                        ZuTimeMs in_uDurationMs, ZuCurveInterpolation in_eFadeCurve,
                        bool in_bBypassInternalValueInterpolation) override;
  ZURESULT SendPluginCustomGameData(ZuUniqueID in_busID, ZuGameObjectID in_busObjectID, ZuPluginType in_eType,
                                    ZuUInt32 in_uCompanyID, ZuUInt32 in_uPluginID, const void* in_pData,
                                    ZuUInt32 in_uSizeInBytes) override;
  // The output carries no size, so the caller must make room for the configuration beforehand. A
  // full-sphere configuration of order N has (N+1)^2 channels, so order 2 needs at least 9 gains.
  ZURESULT ComputeAmbisonicsEncoding(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation, ZuChannelConfig in_cfgAmbisonics,
                                     ZuReal32* out_pVolumes) override;
  ZURESULT ComputeWeightedAmbisonicsDecodingFromSampledSphere(const ZuVector* in_pDirections,
                                                              ZuUInt32 in_uNumDirections,
                                                              ZuChannelConfig in_cfgAmbisonics,
                                                              ZuReal32* out_pMatrix) override;
  const ZuAcousticTexture* GetAcousticTexture(ZuUniqueID in_textureID) override;
  ZURESULT ComputeSphericalCoordinates(const ZuEmitterListenerPair& in_pair, ZuReal32& out_fAzimuth,
                                       ZuReal32& out_fElevation) const override;
  const ZuPlatformInitSettings* GetPlatformInitSettings() const override;
  const ZuInitSettings* GetInitSettings() const override;
  // Inside this class the unqualified name finds this member and hides the free function with the
  // same parameters. A body that means to forward must write ZU::SoundEngine::GetAudioSettings, or
  // it calls itself without end; the same holds for SendPluginCustomGameData.
  ZURESULT GetAudioSettings(ZuAudioSettings& out_audioSettings) const override;
  ZuUniqueID GetIDFromString(const char* in_pszString) const override;
  ZuPlayingID PostEventSync(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags,
                            ZuCallbackFunc in_pfnCallback, void* in_pCookie, ZuUInt32 in_cExternals,
                            const ZuExternalSourceInfo* in_pExternalSources, ZuPlayingID in_PlayingID) override;
  // The count has 16 bits, so one call takes at most 65535 posts; a larger count is cut on
  // conversion, and 65537 arrives as 1.
  ZuPlayingID PostMIDIOnEventSync(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuMIDIPost* in_pPosts,
                                  ZuUInt16 in_uNumPosts, bool in_bAbsoluteOffsets, ZuUInt32 in_uFlags,
                                  ZuCallbackFunc in_pfnCallback, void* in_pCookie,
                                  ZuPlayingID in_playingID) override;
  ZURESULT StopMIDIOnEventSync(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID,
                               ZuPlayingID in_playingID) override;
  IZuPlatformContext* GetPlatformContext() const override;
  ZU::IZuPluginService* GetPluginService(ZuUInt32 in_uServiceType) const override;
  ZuUInt32 GetBufferTick() const override;
  ZuUInt32 Random() override;
  ZURESULT PassSampleData(const void* in_pData, ZuUInt32 in_uSize, ZuCaptureFile* in_pCaptureFile) override;
  // The returned pointer identifies the capture: PassSampleData and StopCapture both take it, so
  // this call comes first.
  ZuCaptureFile* StartCapture(const ZuOSChar* in_pszFileName, ZuUInt32 in_uSampleRate, ZuUInt32 in_uBitsPerSample,
                              ZuFileParser::FormatTag in_eFormatTag, ZuChannelConfig in_channelConfig) override;
  // Taken by reference, so the caller's own pointer can be changed; copies of it kept elsewhere
  // are not updated.
  ZURESULT StopCapture(ZuCaptureFile*& io_pCaptureFile) override;
  ZuTimeMs GetmsPerBufferTick() const override;
  ZuUInt32 GetPipelineCoreFrequency() const override;
  ZuUInt16 GetNumOfSamplesPerFrame() const override;
  void ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                   ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes) override;
  // Returns nothing, unlike SetRTPCValue, so the caller cannot learn from the call whether the
  // value was accepted.
  void SetRTPCValueSync(ZuRtpcID in_rtpcID, ZuRtpcValue in_value, ZuGameObjectID in_gameObjectID,
                        ZuTimeMs in_uDurationMs, ZuCurveInterpolation in_eFadeCurve,
                        bool in_bBypassInternalValueInterpolation) override;
  void* BeginInstrumentHook(const char* in_pszZoneName) override;
  // Takes the zone name again and not the pointer that BeginInstrumentHook returned.
  void* EndInstrumentHook(const char* in_pszZoneName) override;
};

namespace ZU {
namespace SoundEngine {

// The engine-wide context, created on first use.
ZU::IZuGlobalPluginContext* GetGlobalPluginContext();

// ZU_NotInitialized before Init; the frame size and sample rate.
ZURESULT GetAudioSettings(ZuAudioSettings& out_audioSettings);

// The plug-in or codec of that identity is registered.
bool IsPluginRegistered(ZuPluginType in_eType, ZuUInt32 in_uCompanyID, ZuUInt32 in_uPluginID);

// Queues a copy of the data for the plug-ins of that identity on that bus and bus object (0 and
// ZU_INVALID_GAME_OBJECT: every one); size 0 sends no data. ZU_NotInitialized before Init,
// ZU_InsufficientMemory when the copy or the record cannot be had.
ZURESULT SendPluginCustomGameData(ZuUniqueID in_busID, ZuGameObjectID in_busObjectID, ZuPluginType in_eType,
                                  ZuUInt32 in_uCompanyID, ZuUInt32 in_uPluginID, const void* in_pData,
                                  ZuUInt32 in_uSizeInBytes);

}  // namespace SoundEngine
}  // namespace ZU
