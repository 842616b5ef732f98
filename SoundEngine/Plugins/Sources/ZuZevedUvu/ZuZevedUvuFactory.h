// ZevedUvu's registration. A host that refers to ZuZevedUvu_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuZevedUvuRegistration;
extern ZU::PluginRegistration* ZuZevedUvu_linkonceonly;

IZuPlugin* CreateZuZevedUvu(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuZevedUvuParams(IZuPluginMemAlloc* in_pAllocator);
