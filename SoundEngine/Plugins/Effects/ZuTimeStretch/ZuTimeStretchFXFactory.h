// The Time stretch effect's registration. A host that refers to ZuTimeStretchFX_linkonceonly links the
// record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuTimeStretchFXRegistration;
extern ZU::PluginRegistration* ZuTimeStretchFX_linkonceonly;

IZuPlugin* CreateZuTimeStretchFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuTimeStretchFXParams(IZuPluginMemAlloc* in_pAllocator);
