// What plug-ins and engine extensions reach the engine through, and the points of the frame at which
// an extension's global callbacks run.
#pragma once

#include "ZU/SoundEngine/Common/ZuAcousticTexture.h"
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

namespace ZU {

class IZuGlobalPluginContext {
 public:
  virtual ~IZuGlobalPluginContext() {}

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

  // A capture file written through the capture manager's writer; null when it could not be started.
  virtual ZuCaptureFile* StartCapture(const ZuOSChar* in_pszFileName, ZuUInt32 in_uSampleRate,
                                      ZuUInt32 in_uBitsPerSample, ZuFileParser::FormatTag in_eFormatTag,
                                      ZuChannelConfig in_channelConfig) = 0;
  // ZU_InvalidParameter without a file; otherwise the file's answer.
  virtual ZURESULT PassSampleData(const void* in_pData, ZuUInt32 in_uSize, ZuCaptureFile* in_pCaptureFile) = 0;
  // Finishes and frees the file and clears the caller's pointer; ZU_Success when there was none.
  virtual ZURESULT StopCapture(ZuCaptureFile*& io_pCaptureFile) = 0;
  // The acoustic texture of the ID, or null.
  virtual const ZuAcousticTexture* GetAcousticTexture(ZuAcousticTextureID in_id) = 0;
};

}  // namespace ZU
