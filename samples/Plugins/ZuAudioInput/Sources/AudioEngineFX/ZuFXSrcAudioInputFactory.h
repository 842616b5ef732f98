// The Audio input source's registration. A host that refers to ZuAudioInputSource_linkonceonly links the record in.
#pragma once

#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"

extern ZU::PluginRegistration ZuAudioInputSourceRegistration;
extern ZU::PluginRegistration* ZuAudioInputSource_linkonceonly;

IZuPlugin* CreateAudioInputSource(IZuPluginMemAlloc* in_pAllocator);
IZuPluginParam* CreateAudioInputSourceParams(IZuPluginMemAlloc* in_pAllocator);
