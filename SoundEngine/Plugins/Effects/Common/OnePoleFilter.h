// The one-pole low-pass shared by the LFO's smoothing and the reverb's decay filters:
// y = fB0 x - fA1 y1 (the feedback coefficient is stored negated).
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

struct OnePoleFilter {
  ZuReal32 fFFbk1;  // previous output
  ZuReal32 fB0;
  ZuReal32 fA1;
  ZuReal32 Step(ZuReal32 in_x) {
    const ZuReal32 y = fB0 * in_x - fA1 * fFFbk1;
    fFFbk1 = y;
    return y;
  }
};

}  // namespace DSP
