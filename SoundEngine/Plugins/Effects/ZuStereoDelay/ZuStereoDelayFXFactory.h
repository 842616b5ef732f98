// The Stereo delay effect's registration. A host that refers to ZuStereoDelayFX_linkonceonly links the
// record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuStereoDelayFXRegistration;
extern ZU::PluginRegistration* ZuStereoDelayFX_linkonceonly;

IZuPlugin* CreateZuStereoDelayFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuStereoDelayFXParams(IZuPluginMemAlloc* in_pAllocator);
