// What plug-ins and engine extensions reach the engine through, and the points of the frame at which
// an extension's global callbacks run.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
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

  // ZU_InvalidParameter for ZuPluginTypeNone; otherwise as ZU::SoundEngine::RegisterGlobalCallback.
  virtual ZURESULT RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                          ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation,
                                          void* in_pCookie) = 0;
  virtual ZURESULT UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation) = 0;
};

}  // namespace ZU
