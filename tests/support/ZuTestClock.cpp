/*
 * Holds one process-wide time in an atomic, which the engine reads through an installed function
 * while tests move it.
 */
#include "ZuTestClock.h"

#include <atomic>

#include "ZU/SoundEngine/Common/ZuClock.h"

namespace ZuTest {

namespace {
std::atomic<ZuInt64> s_now{0};
ZuInt64 ReadClock() { return s_now.load(std::memory_order_relaxed); }
}  // namespace

void Clock::Install(ZuInt64 in_start) {
  // Stored before the reader is installed, so the first read through it sees the start.
  s_now.store(in_start);
  ZUPLATFORM::SetEngineClock(ReadClock);
}

void Clock::Uninstall() { ZUPLATFORM::SetEngineClock(nullptr); }
void Clock::Set(ZuInt64 in_ns) { s_now.store(in_ns); }
void Clock::Advance(ZuInt64 in_ns) { s_now.fetch_add(in_ns); }
ZuInt64 Clock::Now() { return s_now.load(); }

}  // namespace ZuTest
