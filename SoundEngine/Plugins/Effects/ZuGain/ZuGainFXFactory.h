// The Gain effect's registration. A host that refers to ZuGainFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuGainFXRegistration;
extern ZU::PluginRegistration* ZuGainFX_linkonceonly;

IZuPlugin* CreateZuGainFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuGainFXParams(IZuPluginMemAlloc* in_pAllocator);
