/*
 * Passes state to and from the engine's shared generator; expected draws step the caller's own
 * state instead.
 */
#include "ZuTestRandom.h"

namespace ZuTest {

void SetRandomState(ZuUInt64 in_uState) { ZURANDOM::g_ZuRng.Seed(in_uState); }

ZuUInt64 GetRandomState() { return ZURANDOM::g_ZuRng.GetSeed(); }

ZuUInt32 ExpectedDraw(ZuUInt64& io_uState) {
  io_uState = io_uState * 6364136223846793005ull + 1ull;
  return (ZuUInt32)(io_uState >> 33);
}

}  // namespace ZuTest
