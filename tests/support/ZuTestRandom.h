// Reproducible draws from the engine's random generator, which the engine seeds from the clock.
#pragma once

#include "ZU/SoundEngine/Common/ZuRandom.h"

namespace ZuTest {

// Sets and reads the state of ZURANDOM::g_ZuRng.
void SetRandomState(ZuUInt64 in_uState);
ZuUInt64 GetRandomState();

// The draw that follows in_uState, by the generator's formula alone (state x 6364136223846793005 + 1,
// upper 32 bits shifted right by one), advancing io_uState; for expected values in tests.
ZuUInt32 ExpectedDraw(ZuUInt64& io_uState);

// Sets the state for a scope and restores the previous one after it.
class ScopedRandomState {
 public:
  explicit ScopedRandomState(ZuUInt64 in_uState) : m_uSaved(GetRandomState()) { SetRandomState(in_uState); }
  ~ScopedRandomState() { SetRandomState(m_uSaved); }

 private:
  ScopedRandomState(const ScopedRandomState&) = delete;
  ScopedRandomState& operator=(const ScopedRandomState&) = delete;
  ZuUInt64 m_uSaved;
};

}  // namespace ZuTest
