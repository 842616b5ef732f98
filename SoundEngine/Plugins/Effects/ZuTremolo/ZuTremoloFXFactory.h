// The Tremolo effect's registration. A host that refers to ZuTremoloFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuTremoloFXRegistration;
extern ZU::PluginRegistration* ZuTremoloFX_linkonceonly;

IZuPlugin* CreateZuTremoloFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuTremoloFXParams(IZuPluginMemAlloc* in_pAllocator);
