// One second-order filter section, y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2],
// and the state of one channel through it: its last two outputs and last two inputs.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

struct ZuBiquadCoefficients {
  ZuReal32 fB0;
  ZuReal32 fB1;
  ZuReal32 fB2;
  ZuReal32 fA1;
  ZuReal32 fA2;
};

struct ZuBiquadMemories {
  ZuReal32 fY2;
  ZuReal32 fY1;
  ZuReal32 fX2;
  ZuReal32 fX1;
};

}  // namespace ZU
