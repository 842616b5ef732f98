// The Delay effect's registration. A host that refers to ZuDelayFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuDelayFXRegistration;
extern ZU::PluginRegistration* ZuDelayFX_linkonceonly;

IZuPlugin* CreateZuDelayFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuDelayFXParams(IZuPluginMemAlloc* in_pAllocator);
