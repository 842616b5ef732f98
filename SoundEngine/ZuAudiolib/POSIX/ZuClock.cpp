/*
 * Supplies monotonic time in nanoseconds, a spin-wait hint, a sleep and an engine clock that a
 * caller can replace.
 */
#include "ZU/SoundEngine/Common/ZuClock.h"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace ZU {
ZuReal32 g_fFreqRatio = 0.0f;
}

namespace ZUPLATFORM {

ZuInt64 PerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast comes first so that the product is 64-bit: 2 s and 5 ns give 2000000005.
  return (ZuInt64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

void SleepNanoseconds(ZuInt64 in_ns) {
  timespec ts;
  ts.tv_sec = (time_t)(in_ns / 1000000000);
  ts.tv_nsec = (long)(in_ns % 1000000000);
  // A signal can end the sleep early, as the remaining time is not asked for.
  nanosleep(&ts, nullptr);
}

static std::atomic<ZuEngineClockFunc> s_pfnEngineClock{nullptr};

ZuInt64 EngineTime() {
  // Loaded once, so the pointer tested is the pointer called.
  const ZuEngineClockFunc pfnClock = s_pfnEngineClock.load(std::memory_order_relaxed);
  return pfnClock ? pfnClock() : PerformanceCounter();
}

void SetEngineClock(ZuEngineClockFunc in_pfnClock) { s_pfnEngineClock.store(in_pfnClock, std::memory_order_relaxed); }

}  // namespace ZUPLATFORM
