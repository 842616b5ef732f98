// The recorder effect's registration. A host that refers to ZuRecorderFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuRecorderFXRegistration;
extern ZU::PluginRegistration* ZuRecorderFX_linkonceonly;

IZuPlugin* CreateZuRecorderFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuRecorderFXParams(IZuPluginMemAlloc* in_pAllocator);
void ZuRecorderFXRegisterCallback(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation,
                                  void* in_pCookie);
