// What plug-ins and engine extensions reach the engine through, and the points of the frame at which
// an extension's global callbacks run.
#pragma once

#include "ZU/SoundEngine/Common/ZuAcousticTexture.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuPluginFactories.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// Bit flags; the bit number indexes the callback lists.
enum ZuGlobalCallbackLocation : ZuUInt32 {
  ZuGlobalCallbackLocation_Register = 1,
  ZuGlobalCallbackLocation_Begin = 2,
  ZuGlobalCallbackLocation_PreProcessMessageQueueForRender = 4,
  ZuGlobalCallbackLocation_PostMessagesProcessed = 8,
  ZuGlobalCallbackLocation_BeginRender = 16,
  ZuGlobalCallbackLocation_EndRender = 32,
  ZuGlobalCallbackLocation_End = 64,
  ZuGlobalCallbackLocation_Term = 128,
  ZuGlobalCallbackLocation_Monitor = 256,
  ZuGlobalCallbackLocation_MonitorRecap = 512,
  ZuGlobalCallbackLocation_Init = 1024,
  ZuGlobalCallbackLocation_Suspend = 2048,
  ZuGlobalCallbackLocation_WakeupFromSuspend = 4096,
  ZuGlobalCallbackLocation_Num = 13,  // a mask of 1 << 13 or more is invalid
};

namespace ZU {

class IZuGlobalPluginContext;

}  // namespace ZU

class ZuCaptureFile;
namespace ZuFileParser {
enum FormatTag : ZuUInt32;
}

// A global callback: the context, the one location it is called for, the cookie it was registered with.
typedef void (*ZuGlobalCallbackFunc)(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation,
                                     void* in_pCookie);
// An asynchronous one returns a job of the job manager, joined before the frame goes on.
typedef ZU::JobMgr::Job (*ZuGlobalCallbackAsyncFunc)(ZU::IZuGlobalPluginContext* in_pContext,
                                                     ZuGlobalCallbackLocation in_eLocation, void* in_pCookie);


class IZuPlatformContext;
struct ZuAcousticTexture;
struct ZuEmitterListenerPair;
struct ZuExternalSourceInfo;
struct ZuInitSettings;
struct ZuMIDIPost;
struct ZuPlatformInitSettings;
struct ZuVector;

struct ZuAudioSettings {
  ZuUInt32 uNumSamplesPerFrame;
  ZuUInt32 uNumSamplesPerSecond;
};

namespace ZU {

class IZuPluginService;
class IZuStreamMgr;

// Plug-in libraries rely on the order of these operations: never reorder, only append.
class IZuGlobalPluginContext {
 public:
  virtual ~IZuGlobalPluginContext() {}

  virtual IZuStreamMgr* GetStreamMgr() const = 0;
  // Samples per frame.
  virtual ZuUInt16 GetMaxBufferLength() const = 0;
  virtual bool IsRenderingOffline() const = 0;
  virtual ZuUInt32 GetSampleRate() const = 0;
  // Not available to plug-ins here: ZU_NotImplemented.
  virtual ZURESULT PostMonitorMessage(const char* in_pszError, ZuUInt32 in_eErrorLevel) = 0;

  // Registration of a plug-in or codec with the plug-in registry; the first registration of a key
  // wins. ZU_InvalidParameter for IDs that do not fit their key fields.
  virtual ZURESULT RegisterPlugin(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                  ZuCreatePluginCallback in_pCreateFunc, ZuCreateParamCallback in_pCreateParamFunc) = 0;
  virtual ZURESULT RegisterCodec(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                 ZuCreateFileSourceCallback in_pFileCreateFunc,
                                 ZuCreateBankSourceCallback in_pBankCreateFunc) = 0;
  // ZU_InvalidParameter for ZuPluginTypeNone; otherwise as ZU::SoundEngine::RegisterGlobalCallback.
  virtual ZURESULT RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                          ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation,
                                          void* in_pCookie) = 0;
  virtual ZURESULT UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation) = 0;
  // The allocator for parameter sets and other upper-engine plug-in memory.
  virtual IZuPluginMemAlloc* GetAllocator() = 0;

  // As ZU::SoundEngine::SetRTPCValue (queued).
  virtual ZURESULT SetRTPCValue(ZuRtpcID in_rtpcID, ZuRtpcValue in_value, ZuGameObjectID in_gameObjectID,
                                ZuTimeMs in_uDurationMs, ZuCurveInterpolation in_eFadeCurve,
                                bool in_bBypassInternalValueInterpolation) = 0;
  virtual ZURESULT SendPluginCustomGameData(ZuUniqueID in_busID, ZuGameObjectID in_busObjectID,
                                            ZuPluginType in_eType, ZuUInt32 in_uCompanyID, ZuUInt32 in_uPluginID,
                                            const void* in_pData, ZuUInt32 in_uSizeInBytes) = 0;
  // One gain per channel of the (ambisonic) configuration for a source at that direction.
  virtual ZURESULT ComputeAmbisonicsEncoding(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation,
                                             ZuChannelConfig in_cfgAmbisonics, ZuReal32* out_pVolumes) = 0;
  // A decoding matrix onto n unit directions: one row of n floats (padded to a multiple of 4) per
  // channel. ZU_InvalidParameter for a configuration that is not ambisonic of order 1 to 5, a
  // direction that is not of unit length, or n of 0 or above 4096.
  virtual ZURESULT ComputeWeightedAmbisonicsDecodingFromSampledSphere(const ZuVector* in_pDirections,
                                                                      ZuUInt32 in_uNumDirections,
                                                                      ZuChannelConfig in_cfgAmbisonics,
                                                                      ZuReal32* out_pMatrix) = 0;
  virtual const ZuAcousticTexture* GetAcousticTexture(ZuUniqueID in_textureID) = 0;
  // ZU_Fail when the pair's listener is not registered.
  virtual ZURESULT ComputeSphericalCoordinates(const ZuEmitterListenerPair& in_pair, ZuReal32& out_fAzimuth,
                                               ZuReal32& out_fElevation) const = 0;
  virtual const ZuPlatformInitSettings* GetPlatformInitSettings() const = 0;
  virtual const ZuInitSettings* GetInitSettings() const = 0;
  // ZU_NotInitialized before Init.
  virtual ZURESULT GetAudioSettings(ZuAudioSettings& out_audioSettings) const = 0;
  virtual ZuUniqueID GetIDFromString(const char* in_pszString) const = 0;

  // Runs the event at once, for a caller inside the audio frame; 0 when it could not be posted.
  virtual ZuPlayingID PostEventSync(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags,
                                    ZuCallbackFunc in_pfnCallback, void* in_pCookie, ZuUInt32 in_cExternals,
                                    const ZuExternalSourceInfo* in_pExternalSources,
                                    ZuPlayingID in_PlayingID) = 0;
  virtual ZuPlayingID PostMIDIOnEventSync(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID,
                                          ZuMIDIPost* in_pPosts, ZuUInt16 in_uNumPosts, bool in_bAbsoluteOffsets,
                                          ZuUInt32 in_uFlags, ZuCallbackFunc in_pfnCallback, void* in_pCookie,
                                          ZuPlayingID in_playingID) = 0;
  virtual ZURESULT StopMIDIOnEventSync(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID,
                                       ZuPlayingID in_playingID) = 0;

  virtual IZuPlatformContext* GetPlatformContext() const = 0;
  // The service of that type (ZuPluginServiceType, or a private type); null for any other.
  virtual IZuPluginService* GetPluginService(ZuUInt32 in_uServiceType) const = 0;
  virtual ZuUInt32 GetBufferTick() const = 0;
  // 0 to ZU_RANDOM_MAX, from the engine's generator.
  virtual ZuUInt32 Random() = 0;

  // ZU_InvalidParameter without a file; otherwise the file's answer.
  virtual ZURESULT PassSampleData(const void* in_pData, ZuUInt32 in_uSize, ZuCaptureFile* in_pCaptureFile) = 0;
  // A capture file written through the capture manager's writer; null when it could not be started.
  virtual ZuCaptureFile* StartCapture(const ZuOSChar* in_pszFileName, ZuUInt32 in_uSampleRate,
                                      ZuUInt32 in_uBitsPerSample, ZuFileParser::FormatTag in_eFormatTag,
                                      ZuChannelConfig in_channelConfig) = 0;
  // Finishes and frees the file and clears the caller's pointer; ZU_Success when there was none.
  virtual ZURESULT StopCapture(ZuCaptureFile*& io_pCaptureFile) = 0;

  virtual ZuTimeMs GetmsPerBufferTick() const = 0;
  virtual ZuUInt32 GetPipelineCoreFrequency() const = 0;
  virtual ZuUInt16 GetNumOfSamplesPerFrame() const = 0;
  // A direct-speaker matrix (in x out); a layout holding only one of the back or side pairs is taken
  // as holding the side pair.
  virtual void ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                           ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes) = 0;
  // Applies at once; the caller holds the engine's global lock (frame jobs and global callbacks do).
  virtual void SetRTPCValueSync(ZuRtpcID in_rtpcID, ZuRtpcValue in_value, ZuGameObjectID in_gameObjectID,
                                ZuTimeMs in_uDurationMs, ZuCurveInterpolation in_eFadeCurve,
                                bool in_bBypassInternalValueInterpolation) = 0;
  virtual void* BeginInstrumentHook(const char* in_pszZoneName) = 0;
  virtual void* EndInstrumentHook(const char* in_pszZoneName) = 0;
};

}  // namespace ZU
