// The expander effect's registration. A host that refers to ZuExpanderFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuExpanderFXRegistration;
extern ZU::PluginRegistration* ZuExpanderFX_linkonceonly;

IZuPlugin* CreateZuExpanderFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuExpanderFXParams(IZuPluginMemAlloc* in_pAllocator);
