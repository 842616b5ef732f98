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
}  // namespace ZUPLATFORM
