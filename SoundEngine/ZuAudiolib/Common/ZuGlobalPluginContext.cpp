#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"

#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"

ZURESULT CZuGlobalPluginContext::RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID,
                                                        ZuUInt32 in_ulPluginID, ZuGlobalCallbackFunc in_pCallback,
                                                        ZuUInt32 in_eLocation, void* in_pCookie) {
  if (in_eType == ZuPluginTypeNone) return ZU_InvalidParameter;
  return ZU::SoundEngine::RegisterGlobalCallback(in_pCallback, in_eLocation, in_pCookie, in_eType, in_ulCompanyID,
                                                 in_ulPluginID);
}

ZURESULT CZuGlobalPluginContext::UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation) {
  return ZU::SoundEngine::UnregisterGlobalCallback(in_pCallback, in_eLocation);
}

ZU::IZuGlobalPluginContext* ZU::SoundEngine::GetGlobalPluginContext() {
  static CZuGlobalPluginContext s_context;
  return &s_context;
}
