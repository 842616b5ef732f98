// The Tone generator's registration. A host that refers to ZuToneSource_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuToneSourceRegistration;
extern ZU::PluginRegistration* ZuToneSource_linkonceonly;

IZuPlugin* ZuCreateToneSource(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* ZuCreateToneSourceParams(IZuPluginMemAlloc* in_pAllocator);
