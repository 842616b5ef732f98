// One point of a curve or a game-parameter-to-switch mapping.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

template <typename T_TO>
struct ZuGraphPointBase {
  ZuReal32 From;
  T_TO To;
  ZuCurveInterpolation Interp;
};

typedef ZuGraphPointBase<ZuReal32> ZuRTPCGraphPoint;
typedef ZuGraphPointBase<ZuInt32> ZuRTPCGraphPointInteger;

enum ZuCurveScaling : ZuUInt8 {
  ZuCurveScaling_None = 0,
  ZuCurveScaling_dB = 2,
  ZuCurveScaling_Log = 3,
  ZuCurveScaling_dBToLin = 4,
};
