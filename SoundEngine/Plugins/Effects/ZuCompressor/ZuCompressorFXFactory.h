// The compressor effect's registration. A host that refers to ZuCompressorFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuCompressorFXRegistration;
extern ZU::PluginRegistration* ZuCompressorFX_linkonceonly;

IZuPlugin* CreateZuCompressorFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuCompressorFXParams(IZuPluginMemAlloc* in_pAllocator);
