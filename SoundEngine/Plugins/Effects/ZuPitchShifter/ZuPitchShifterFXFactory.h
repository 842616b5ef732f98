// The Pitch shifter effect's registration. A host that refers to ZuPitchShifterFX_linkonceonly links the
// record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuPitchShifterFXRegistration;
extern ZU::PluginRegistration* ZuPitchShifterFX_linkonceonly;

IZuPlugin* CreateZuPitchShifterFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuPitchShifterFXParams(IZuPluginMemAlloc* in_pAllocator);
