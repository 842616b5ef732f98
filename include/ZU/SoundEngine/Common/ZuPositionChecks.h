// Checks made on positions and scaling factors that come from the game.
#pragma once

#include <math.h>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

// The 32 highest IDs belong to the engine's own objects.
inline bool ZuIsReservedGameObject(ZuGameObjectID in_id) { return in_id >= ZU_FIRST_RESERVED_GAME_OBJECT; }

// A finite position and two near-unit, near-orthogonal orientation vectors, in single precision.
// NaN fails every comparison, so it is refused wherever it appears.
inline bool ZuIsTransformValid(const ZuWorldTransform& in_t) {
  const ZuVector64& p = in_t.position;
  if (!isfinite(p.X) || !isfinite(p.Y) || !isfinite(p.Z)) return false;
  const ZuVector& f = in_t.orientationFront;
  const ZuVector& t = in_t.orientationTop;
  const ZuReal32 lf = f.X * f.X + f.Y * f.Y + f.Z * f.Z;
  const ZuReal32 lt = t.X * t.X + t.Y * t.Y + t.Z * t.Z;
  const ZuReal32 dot = f.X * t.X + f.Y * t.Y + f.Z * t.Z;
  const ZuReal32 dot2 = dot * dot;
  return lf > 0.9f && lf < 1.1f && lt > 0.9f && lt < 1.1f && dot2 < 0.1f;
}

// Not above 0 (NaN and -inf included): ZU_InvalidParameter; +inf: ZU_InvalidFloatValue.
inline ZURESULT ZuCheckScalingFactor(ZuReal32 in_fFactor) {
  if (!(in_fFactor > 0.0f)) return ZU_InvalidParameter;
  if (isinf(in_fFactor)) return ZU_InvalidFloatValue;
  return ZU_Success;
}
