#include "ZU/SoundEngine/Common/ZuMath.h"

#include <cmath>

#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace ZuMath {

ZuReal32 RandRange(ZuReal32 in_fMin, ZuReal32 in_fMax) {
  if (in_fMax < in_fMin) in_fMax = in_fMin;
  const ZuReal32 kTwoPowMinus31 = 4.656612873077392578125e-10f;
  return (in_fMax - in_fMin) * kTwoPowMinus31 * (ZuReal32)ZURANDOM::g_ZuRng.Random() + in_fMin;
}

bool IsValidFloatArrayLimit(const ZuReal32* in_pValues, ZuUInt32 in_uCount, ZuReal32 in_fLimit) {
  const ZuUInt32 uBlocks = in_uCount / 16;
  if (uBlocks) {
    // |v| < limit lane by lane; NaN and infinities fail the comparison. The masks are combined over
    // every block and looked at once, off the loop's path.
    const ZuV4I32 absMask = ZuSimd::SetI(0x7FFFFFFF);
    const ZuV4F32 limit = ZuSimd::Set(in_fLimit);
    ZuV4I32 ok = ZuSimd::SetI(-1);
    const ZuReal32* p = in_pValues;
    for (ZuUInt32 b = 0; b < uBlocks; ++b, p += 16) {
      for (int q = 0; q < 16; q += 4) {
        const ZuV4F32 a = ZuSimd::CastI32ToF32(ZuSimd::AndI(ZuSimd::CastF32ToI32(ZuSimd::Load(p + q)), absMask));
        ok = ZuSimd::AndI(ok, ZuSimd::CmpLt(a, limit));
      }
    }
    for (int l = 0; l < 4; ++l)
      if (ZuSimd::LaneI(ok, l) == 0) return false;
  }
  for (ZuUInt32 i = uBlocks * 16; i < in_uCount; ++i) {
    const ZuReal32 v = in_pValues[i];
    if (!(v >= -in_fLimit && v <= in_fLimit) || !std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace ZuMath
