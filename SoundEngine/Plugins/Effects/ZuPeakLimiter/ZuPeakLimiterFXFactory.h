// The peak limiter's registration. A host that refers to ZuPeakLimiterFX_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuPeakLimiterFXRegistration;
extern ZU::PluginRegistration* ZuPeakLimiterFX_linkonceonly;

IZuPlugin* CreateZuPeakLimiterFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZuPeakLimiterFXParams(IZuPluginMemAlloc* in_pAllocator);
