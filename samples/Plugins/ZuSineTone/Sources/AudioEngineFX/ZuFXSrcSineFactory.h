// The Sine source's registration. A host that refers to SineSource_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration SineSourceRegistration;
extern ZU::PluginRegistration* SineSource_linkonceonly;

IZuPlugin* CreateSineSource(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateSineSourceParams(IZuPluginMemAlloc* in_pAllocator);
