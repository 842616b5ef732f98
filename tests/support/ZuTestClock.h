// A clock that tests set by hand, put in the place of the engine's frame clock: time only moves when
// the test moves it.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuTest {

class Clock {
 public:
  // The engine reads this clock from now on, starting at in_start nanoseconds.
  static void Install(ZuInt64 in_start = 1000000000ll);
  // The engine reads the performance counter again.
  static void Uninstall();

  static void Set(ZuInt64 in_ns);
  static void Advance(ZuInt64 in_ns);
  static void AdvanceMs(ZuInt64 in_ms) { Advance(in_ms * 1000000ll); }
  static ZuInt64 Now();
};

}  // namespace ZuTest
