// The guitar distortion's whole chain over a stereo pair in one pass: the six equaliser bands run as
// three vectors of two bands of both channels, each band one frame behind the band before it (the
// post-equaliser further behind, so that the curve and the rectifier run sixteen frames at a time in
// between), and the mix and the DC blockers take the last band's output in runs of 64 frames. Each
// band runs the transposed recursion of its coefficients: it differs from the equalisers' block forms
// by rounding only.
#pragma once

#include "SoundEngine/Plugins/Common/ZuDistortion.h"
#include "SoundEngine/Plugins/Common/ZuMultiBandEQ.h"
#include "SoundEngine/Plugins/Common/ZuRectifier.h"
#include "SoundEngine/Plugins/Effects/Common/OnePoleZeroHPFilter.h"

namespace DSP {

// Gains of the wet/dry mix over one buffer, ramped as Mix2Interp ramps them.
struct GuitarMixRamp {
  float fWet0, fWetStep, fDry0, fDryStep;
};

struct GuitarStereoChain {
  CZuMultiBandEQ* pPre;
  CZuMultiBandEQ* pPost;
  const CZuDistortion* pDistortion;
  const CZuRectifier* pRectifier;
  OnePoleZeroHPFilter* pDC[2];

  // Both equalisers of three bands on two channels, all six on, and a length the pass takes.
  bool Fits(ZuUInt32 in_uFrames) const;
  // Planes io_pL, io_pR of in_uFrames frames in place; the distortion's and rectifier's ramps are left
  // to their owner to finish.
  void Run(float* io_pL, float* io_pR, ZuUInt32 in_uFrames, const GuitarMixRamp& in_mix) const;
};

}  // namespace DSP
