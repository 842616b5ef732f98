// The 3D audio bed mixer's registration. A host that refers to Zu3DAudioBedMixerFX_linkonceonly links
// the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration Zu3DAudioBedMixerFXRegistration;
extern ZU::PluginRegistration* Zu3DAudioBedMixerFX_linkonceonly;

IZuPlugin* CreateZu3DAudioBedMixerFX(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateZu3DAudioBedMixerFXParams(IZuPluginMemAlloc* in_pAllocator);
