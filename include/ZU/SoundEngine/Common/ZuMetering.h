// What a bus meter measures and what metering callbacks read of it.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

enum ZuMeteringFlags : ZuUInt8 {
  ZU_NoMetering = 0,
  ZU_EnableBusMeter_Peak = 1,
  ZU_EnableBusMeter_TruePeak = 2,
  ZU_EnableBusMeter_RMS = 4,
  ZU_EnableBusMeter_KPower = 16,
  ZU_EnableBusMeter_3DMeter = 32,
};

namespace ZU {

// Per-channel arrays (null when that measure is not computed) and the K-weighted mean power.
struct ZuMetering {
  ZuReal32* peak;
  ZuReal32* truePeak;
  ZuReal32* rms;
  ZuReal32 fMeanPowerK;
};

}  // namespace ZU
