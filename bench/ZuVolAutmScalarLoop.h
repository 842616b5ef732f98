// The plain loops the volume automation node is measured against.
#pragma once

#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"

namespace ZuBenchRef {

// Modulator by modulator and channel by channel, frame by frame: the buffers over in_uMax frames, the
// ramps over in_uValid; planes of in_uMax frames from io_p.
void VolAutm(float* io_p, ZuUInt32 in_uCh, ZuUInt32 in_uMax, ZuUInt32 in_uValid, const ZuModulatorXfrm* in_pXfrms,
             float* const* in_ppBuffers, ZuUInt32 in_uBuffers, const ZuModulatorGain* in_pGains, ZuUInt32 in_uGains);

}  // namespace ZuBenchRef
