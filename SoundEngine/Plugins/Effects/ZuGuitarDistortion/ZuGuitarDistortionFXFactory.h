// The Guitar distortion effect's registration. A host that refers to ZuGuitarDistortionFX_linkonceonly
// links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuGuitarDistortionFXRegistration;
extern ZU::PluginRegistration* ZuGuitarDistortionFX_linkonceonly;

IZuPlugin* CreateZuGuitarDistortionFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuGuitarDistortionFXParams(IZuPluginMemAlloc* in_pAllocator);
