// The engine's performance counter: the monotonic clock in nanoseconds.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
// Performance-counter ticks per millisecond: 1000000 once the job manager or the sound engine has
// started, 0 before.
extern ZuReal32 g_fFreqRatio;
}  // namespace ZU

namespace ZUPLATFORM {
ZuInt64 PerformanceCounter();  // monotonic nanoseconds
void CpuRelax();               // the processor's spin-wait hint
void SleepNanoseconds(ZuInt64 in_ns);

// The time the engine stamps its frames and buffers with: the performance counter, unless a test
// has put its own clock in its place (null puts the counter back). Spin-waits keep reading the
// counter itself.
typedef ZuInt64 (*ZuEngineClockFunc)();
ZuInt64 EngineTime();
void SetEngineClock(ZuEngineClockFunc in_pfnClock);
}  // namespace ZUPLATFORM
