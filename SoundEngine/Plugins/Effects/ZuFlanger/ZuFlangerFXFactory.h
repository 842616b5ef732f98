// The Flanger effect's registration. A host that refers to ZuFlangerFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuFlangerFXRegistration;
extern ZU::PluginRegistration* ZuFlangerFX_linkonceonly;

IZuPlugin* CreateZuFlangerFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuFlangerFXParams(IZuPluginMemAlloc* in_pAllocator);
