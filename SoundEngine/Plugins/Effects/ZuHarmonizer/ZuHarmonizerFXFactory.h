// The Harmonizer effect's registration. A host that refers to ZuHarmonizerFX_linkonceonly links the
// record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuHarmonizerFXRegistration;
extern ZU::PluginRegistration* ZuHarmonizerFX_linkonceonly;

IZuPlugin* CreateZuHarmonizerFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuHarmonizerFXParams(IZuPluginMemAlloc* in_pAllocator);
