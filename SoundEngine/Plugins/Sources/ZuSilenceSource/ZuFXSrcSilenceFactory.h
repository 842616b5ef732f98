// The Silence source's registration. A host that refers to ZuSilenceSource_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuSilenceSourceRegistration;
extern ZU::PluginRegistration* ZuSilenceSource_linkonceonly;

IZuPlugin* CreateZuSilenceSource(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuSilenceSourceParams(IZuPluginMemAlloc* in_pAllocator);
