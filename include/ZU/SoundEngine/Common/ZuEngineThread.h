// The start and end routine that every engine thread (audio, bank, I/O, suspended output) follows.
#pragma once

#include "ZU/SoundEngine/Common/ZuThreads.h"

namespace ZU {

// On the new thread, before its work: binds it to the processors of its affinity mask (a mask naming
// no online processor is ignored) and registers it with the memory manager.
void EngineThreadStart(const ZuThreadProperties& in_props);

// On the thread, after its work: unregisters it from the memory manager.
void EngineThreadEnd();

}  // namespace ZU
