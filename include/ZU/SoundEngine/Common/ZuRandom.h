// The engine's random generator: one 64-bit linear congruential generator shared by random containers,
// modulators, paths and the plug-in random service. Plug-ins and services draw from it on job workers
// too, so the state advances with a compare-and-swap loop: the sequence one thread sees is unchanged.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuRng {
 public:
  static constexpr ZuUInt64 kMultiplier = 6364136223846793005ull;

  CZuRng() : m_uSeed(0) {}
  explicit CZuRng(ZuUInt64 in_uSeed) : m_uSeed(in_uSeed) {}

  void Seed(ZuUInt64 in_uSeed) { __atomic_store_n(&m_uSeed, in_uSeed, __ATOMIC_RELAXED); }
  ZuUInt64 GetSeed() const { return __atomic_load_n(&m_uSeed, __ATOMIC_RELAXED); }

  // Advances the state by one step and answers the new state.
  ZuUInt64 Advance() {
    ZuUInt64 uCur = __atomic_load_n(&m_uSeed, __ATOMIC_RELAXED);
    ZuUInt64 uNext;
    do {
      uNext = uCur * kMultiplier + 1;
    } while (!__atomic_compare_exchange_n(&m_uSeed, &uCur, uNext, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return uNext;
  }

  // 0 to ZU_RANDOM_MAX: the upper 32 bits of the advanced state, shifted right by one.
  ZuUInt32 Random() { return (ZuUInt32)(Advance() >> 32) >> 1; }

  ZuUInt64 m_uSeed;
};

namespace ZURANDOM {

extern CZuRng g_ZuRng;

// Seeds from the calendar time in seconds.
void ZuRandomInit();
void ZuRandomInit(ZuUInt64 in_uSeed);

inline ZuUInt32 ZuRandom() { return g_ZuRng.Random(); }

// A value below in_uRange (0 when the range is 0).
inline ZuUInt32 ZuRandomBelow(ZuUInt32 in_uRange) { return in_uRange ? g_ZuRng.Random() % in_uRange : 0; }

// Randomised values beside a base value: no draw when min equals max.
// The sum saturates to the i32 range: a large base with a range must not wrap to a negative value.
inline ZuInt32 ZuSaturateI32(ZuInt64 in_v) {
  return in_v > INT32_MAX ? INT32_MAX : (in_v < INT32_MIN ? INT32_MIN : (ZuInt32)in_v);
}
inline ZuInt32 RandomiseInt(ZuInt32 in_base, ZuInt32 in_min, ZuInt32 in_max) {
  if (in_min == in_max) return ZuSaturateI32((ZuInt64)in_base + in_min);
  const ZuReal64 r = (ZuReal64)g_ZuRng.Random();
  const ZuReal64 span = (ZuReal64)in_max - (ZuReal64)in_min;  // no overflow for wide ranges
  return ZuSaturateI32((ZuInt64)in_base + in_min + (ZuInt64)(span * r / (ZuReal64)ZU_RANDOM_MAX + 0.5));
}
inline ZuReal32 RandomiseFloat(ZuReal32 in_base, ZuReal32 in_min, ZuReal32 in_max) {
  if (in_min == in_max) return in_base + in_min;
  const ZuReal32 r = (ZuReal32)g_ZuRng.Random();
  return in_base + in_min + (in_max - in_min) * r / (ZuReal32)ZU_RANDOM_MAX;
}

}  // namespace ZURANDOM
