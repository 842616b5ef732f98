// The matrix reverb's registration. A host that refers to ZuMatrixReverbFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuMatrixReverbFXRegistration;
extern ZU::PluginRegistration* ZuMatrixReverbFX_linkonceonly;

IZuPlugin* CreateZuMatrixReverbFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuMatrixReverbFXParams(IZuPluginMemAlloc* in_pAllocator);
