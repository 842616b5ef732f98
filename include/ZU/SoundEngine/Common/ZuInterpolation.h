// The one evaluator of the ten curve shapes, shared by fades and by the segments of curves.
// Polynomials stand in for the trigonometric shapes; every constant is an f32.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuInterpolation {

// in_t in [0, 1] moves from in_a to in_b along the shape; Constant and unknown shapes give 0.
__attribute__((always_inline)) inline ZuReal32 InterpolateNoCheck(ZuReal32 in_t, ZuReal32 in_a, ZuReal32 in_b,
                                                                  ZuUInt32 in_eCurve) {
  const ZuReal32 t = in_t;
  const ZuReal32 d = in_b - in_a;
  switch (in_eCurve) {
    case ZuCurveInterpolation_Log3: {
      const ZuReal32 r = 1.f - t;
      return in_b + (in_a - in_b) * (r * r * r);
    }
    case ZuCurveInterpolation_Sine: {
      const ZuReal32 u = (2.f - t) * t;
      return in_a + d * u * (0.225f * u + 0.775f);
    }
    case ZuCurveInterpolation_Log1:
      return in_a + (in_a - in_b) * 0.5f * t * (t - 3.f);
    case ZuCurveInterpolation_InvSCurve: {
      const ZuReal32 p = 3.1415927f * t;
      if (t <= 0.5f) {
        const ZuReal32 p2 = p * p;
        return in_a + d * p * (((-9.181827e-5f * p2 + 0.0041531627f) * p2 - 0.08332414f) * p2 + 0.4999983f);
      }
      const ZuReal32 q = 3.1415927f - p;
      const ZuReal32 q2 = q * q;
      return in_a + d * (1.f + q * (q2 * (q2 * (q2 * 9.181827e-5f - 0.0041531627f) + 0.08332414f) - 0.4999983f));
    }
    case ZuCurveInterpolation_Linear:
      return in_a + d * t;
    case ZuCurveInterpolation_SCurve: {
      const ZuReal32 p = 3.1415927f * t;
      const ZuReal32 w = p * p;
      ZuReal32 s = ((w * 4.84834e-4f - 0.01961384f) * w + 0.2476748f) * w + 0.00069670216f;
      if (s > 1.f) s = 1.f;
      return in_a + d * s;
    }
    case ZuCurveInterpolation_Exp1:
      return in_a + d * 0.5f * t * (t + 1.f);
    case ZuCurveInterpolation_SineRecip: {
      const ZuReal32 h = t * 1.5707964f;
      const ZuReal32 x = h * h;
      return in_b + (in_a - in_b) * (((-0.0012712094f * x + 0.04148775f) * x - 0.49991244f) * x + 0.9999933f);
    }
    case ZuCurveInterpolation_Exp3:
      return in_a + d * (t * t * t);
    default:
      return 0.f;
  }
}

// Log3 <-> Exp3, Sine <-> SineRecip, Log1 <-> Exp1; Linear, the S-curves and the rest stay.
inline ZuCurveInterpolation ReciprocalCurve(ZuCurveInterpolation in_eCurve) {
  if ((ZuUInt32)in_eCurve > ZuCurveInterpolation_Exp3 || in_eCurve == ZuCurveInterpolation_InvSCurve ||
      in_eCurve == ZuCurveInterpolation_SCurve)
    return in_eCurve;
  return (ZuCurveInterpolation)(ZuCurveInterpolation_Exp3 - in_eCurve);
}

}  // namespace ZuInterpolation
