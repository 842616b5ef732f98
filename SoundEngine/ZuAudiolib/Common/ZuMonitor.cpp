/*
 * Gives the monitoring interface fixed answers with no monitoring behind it: arguments are
 * ignored, nothing is stored and no callback is invoked.
 */
#include "ZU/SoundEngine/Common/ZuMonitor.h"

namespace ZU {
namespace Monitor {

// A caller can tell from ZU_NotCompatible that its message went nowhere.
ZURESULT PostCode(ErrorCode, ErrorLevel, ZuPlayingID, ZuGameObjectID, ZuUniqueID, bool) { return ZU_NotCompatible; }
ZURESULT PostCodeVarArg(ErrorCode, ErrorLevel, MsgContext, ...) { return ZU_NotCompatible; }
ZURESULT PostCodeVaList(ErrorCode, ErrorLevel, MsgContext, va_list) { return ZU_NotCompatible; }
ZURESULT PostString(const char*, ErrorLevel, ZuPlayingID, ZuGameObjectID, ZuUniqueID, bool) { return ZU_NotCompatible; }
ZURESULT SetLocalOutput(ZuUInt32, LocalOutputFunc) { return ZU_NotCompatible; }
ZURESULT AddTranslator(IZuErrorTranslator*, bool) { return ZU_NotCompatible; }
ZURESULT ResetTranslator() { return ZU_NotCompatible; }
// Constant, so the difference between two stamps is 0 as well.
ZuTimeMs GetTimeStamp() { return 0; }

void MonitorStreamMgrInit(const ZuStreamMgrSettings&) {}
void MonitorStreamingDeviceInit(ZuDeviceID, const ZuDeviceSettings&) {}
void MonitorStreamingDeviceDestroyed(ZuDeviceID) {}
void MonitorStreamMgrTerm() {}

}  // namespace Monitor

namespace SoundEngine {

// Callers must test for null before using the result.
IZuMonitor* GetMonitor() { return nullptr; }
// The function is not kept, so there is nothing to undo when unregistering.
ZURESULT RegisterResourceMonitorCallback(ZuResourceMonitorCallbackFunc) { return ZU_NotImplemented; }
ZURESULT UnregisterResourceMonitorCallback(ZuResourceMonitorCallbackFunc) { return ZU_NotImplemented; }

}  // namespace SoundEngine
}  // namespace ZU
