// Host memory hooks for tests: they count live allocations by category and can fail the Nth one,
// so every initialisation and load path can be swept over its allocation failures.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZuTest {

class MemHooks {
 public:
  // Fills the settings with the whole set of host hooks.
  static void Install(ZuMemSettings& io_settings);

  // Starts the memory manager over the hooks (Term first if it runs). Returns its result.
  static ZURESULT InitMemoryMgr();
  static void TermMemoryMgr();

  static void Reset();                          // counts to zero, no failure armed
  static void FailAt(long in_nth);              // the in_nth allocation from now fails (1 = next); 0 disarms
  static void FailFrom(long in_nth);            // that one and every later allocation fail
  static void Disarm();                         // nothing fails from now on; FailureHappened keeps its answer
  static void SetLimit(size_t in_uBytes);       // live bytes above this fail; 0 = none
  static long AllocationCount();                // allocations attempted since Reset
  static long LiveCount();                      // blocks allocated and not freed
  static long LiveCount(ZuMemPoolId in_category);  // by category (ZuMemID part only)
  static size_t LiveBytes();
  static bool FailureHappened();                // an armed failure has fired since Reset/FailAt
};

// Runs in_body with the Nth allocation failing, for N = 1, 2, ... until a run makes no failed
// allocation (then the body succeeded without a failure). After each run, checks no block leaked
// beyond in_baselineLive. Returns the number of failing runs. in_body returns true when it succeeded.
template <typename Body>
long SweepAllocationFailures(Body in_body, long in_maxRuns = 100000);

}  // namespace ZuTest

#include "ZuTestMemHooks.inl"
