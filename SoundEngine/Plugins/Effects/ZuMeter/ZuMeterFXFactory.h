// The meter effect's registration. A host that refers to ZuMeterFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuMeterFXRegistration;
extern ZU::PluginRegistration* ZuMeterFX_linkonceonly;

IZuPlugin* CreateZuMeterFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuMeterFXParams(IZuPluginMemAlloc* in_pAllocator);
void ZuMeterFXRegisterCallback(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation,
                               void* in_pCookie);
