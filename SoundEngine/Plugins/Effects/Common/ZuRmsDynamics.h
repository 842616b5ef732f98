// The RMS detector and hard-knee gain computer shared by the compressor and the expander: powers are
// smoothed with a 23.22 ms time constant, the amount over (or under) the threshold is smoothed in dB
// with attack and release coefficients, and the result scales the samples.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace Dynamics {

struct RmsSideChain {
  ZuReal32 fGainDb;  // smoothed amount in dB, never negative
  ZuReal32 fMem;     // smoothed power
};

enum Mode { Mode_Compress = 0, Mode_Expand = 1 };

struct RmsSettings {
  ZuReal32 fThreshold;
  ZuReal32 fRatioFactor;  // 1/ratio - 1 (compressor) or ratio - 1 (expander)
  ZuReal32 fAttackCoef;
  ZuReal32 fReleaseCoef;
  ZuReal32 fRMSCoef;
};

// Frames handled per pass of the gain computer; the detector state carries across passes, so the
// scratch space on the stack stays bounded whatever the buffer length.
const ZuUInt32 kRmsChunk = 256;

// Turns in_uCount powers in io_pScratch into linear gains, in order, updating the side chain.
// Four-sample groups take the closed form of the power smoothing; the last 0-3 go one by one.
void RmsGainComputer(Mode in_eMode, ZuReal32* io_pScratch, ZuUInt32 in_uCount, RmsSideChain& io_sc,
                     const RmsSettings& in_s);

// exp(-2.2 / (max(T, 1 ms) x rate)); NaN counts as 1 ms.
ZuReal32 RmsTimeCoef(ZuReal32 in_fSeconds, ZuReal32 in_fSampleRate);

// Ratios stay within 1 .. 1000, NaN 1.
ZuReal32 ClampRatio(ZuReal32 in_fRatio);

}  // namespace Dynamics
}  // namespace ZU
