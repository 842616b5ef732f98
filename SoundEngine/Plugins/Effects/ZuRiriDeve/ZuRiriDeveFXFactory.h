// The RiriDeve reverb's registration. A host that refers to ZuRiriDeveFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuRiriDeveFXRegistration;
extern ZU::PluginRegistration* ZuRiriDeveFX_linkonceonly;

IZuPlugin* CreateZuRiriDeveFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuRiriDeveFXParams(IZuPluginMemAlloc* in_pAllocator);
