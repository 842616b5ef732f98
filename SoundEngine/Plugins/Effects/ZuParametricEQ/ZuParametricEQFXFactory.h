// The Parametric EQ's registration. A host that refers to ZuParametricEQFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuParametricEQFXRegistration;
extern ZU::PluginRegistration* ZuParametricEQFX_linkonceonly;

IZuPlugin* CreateZuParametricEQFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuParametricEQFXParams(IZuPluginMemAlloc* in_pAllocator);
