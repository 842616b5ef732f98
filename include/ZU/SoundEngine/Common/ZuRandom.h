// The engine's random generator: one 64-bit linear congruential generator shared by random containers,
// modulators, paths and the plug-in random service. Not guarded: it is used on the audio thread, and
// its seed changes only through a queued command.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuRng {
 public:
  static constexpr ZuUInt64 kMultiplier = 6364136223846793005ull;

  CZuRng() : m_uSeed(0) {}
  explicit CZuRng(ZuUInt64 in_uSeed) : m_uSeed(in_uSeed) {}

  void Seed(ZuUInt64 in_uSeed) { m_uSeed = in_uSeed; }
  ZuUInt64 GetSeed() const { return m_uSeed; }

  // 0 to ZU_RANDOM_MAX: the upper 32 bits of the advanced state, shifted right by one.
  ZuUInt32 Random() {
    m_uSeed = m_uSeed * kMultiplier + 1;
    return (ZuUInt32)(m_uSeed >> 32) >> 1;
  }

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
