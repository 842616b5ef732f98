// Monitoring entries of the interface. The engine has no monitoring: every entry is present so that
// callers build, and none keeps or sends anything.
#pragma once

#include <stdarg.h>

#include "ZU/SoundEngine/Common/ZuMonitorError.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuStreamMgrSettings;
struct ZuDeviceSettings;
struct ZuResourceMonitorDataSummary;

namespace ZU {

class IZuMonitor;
class IZuErrorTranslator;

namespace Monitor {

enum ErrorLevel {
  ErrorLevel_Message = 1,
  ErrorLevel_Error = 2,
};

// What a message is about.
struct MsgContext {
  ZuPlayingID playingID;
  ZuGameObjectID gameObjID;
  ZuUniqueID nodeID;
  bool bIsBus;
};

typedef void (*LocalOutputFunc)(ErrorCode in_eErrorCode, const ZuOSChar* in_pszError, ErrorLevel in_eErrorLevel,
                                ZuPlayingID in_playingID, ZuGameObjectID in_gameObjID);

// ZU_NotCompatible.
ZURESULT PostCode(ErrorCode in_eError, ErrorLevel in_eErrorLevel, ZuPlayingID in_playingID = 0,
                  ZuGameObjectID in_gameObjID = ZU_INVALID_GAME_OBJECT, ZuUniqueID in_audioNodeID = 0,
                  bool in_bIsBus = false);
ZURESULT PostCodeVarArg(ErrorCode in_eError, ErrorLevel in_eErrorLevel, MsgContext in_msgContext, ...);
ZURESULT PostCodeVaList(ErrorCode in_eError, ErrorLevel in_eErrorLevel, MsgContext in_msgContext, va_list in_args);
ZURESULT PostString(const char* in_pszError, ErrorLevel in_eErrorLevel, ZuPlayingID in_playingID = 0,
                    ZuGameObjectID in_gameObjID = ZU_INVALID_GAME_OBJECT, ZuUniqueID in_audioNodeID = 0,
                    bool in_bIsBus = false);
ZURESULT SetLocalOutput(ZuUInt32 in_uErrorLevel, LocalOutputFunc in_pMonitorFunc);
ZURESULT AddTranslator(IZuErrorTranslator* in_pTranslator, bool in_bReset = false);
ZURESULT ResetTranslator();
// 0.
ZuTimeMs GetTimeStamp();

// The stream manager's reports; they do nothing.
void MonitorStreamMgrInit(const ZuStreamMgrSettings& in_settings);
void MonitorStreamingDeviceInit(ZuDeviceID in_deviceID, const ZuDeviceSettings& in_settings);
void MonitorStreamingDeviceDestroyed(ZuDeviceID in_deviceID);
void MonitorStreamMgrTerm();

}  // namespace Monitor

namespace SoundEngine {

typedef void (*ZuResourceMonitorCallbackFunc)(const ZuResourceMonitorDataSummary* in_pDataSummary);

// Null.
IZuMonitor* GetMonitor();
// ZU_NotImplemented; nothing is kept.
ZURESULT RegisterResourceMonitorCallback(ZuResourceMonitorCallbackFunc in_pCallback);
ZURESULT UnregisterResourceMonitorCallback(ZuResourceMonitorCallbackFunc in_pCallback);

}  // namespace SoundEngine
}  // namespace ZU
