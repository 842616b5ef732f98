/*
 * Scales planar audio in place in two passes: first by every modulator buffer, mapped through its
 * scale and offset, over in_uMax frames, then by each gain ramp over the first in_uValid frames.
 */
#include "ZuVolAutmScalarLoop.h"

namespace ZuBenchRef {

void VolAutm(float* io_p, ZuUInt32 in_uCh, ZuUInt32 in_uMax, ZuUInt32 in_uValid, const ZuModulatorXfrm* in_pXfrms,
             float* const* in_ppBuffers, ZuUInt32 in_uBuffers, const ZuModulatorGain* in_pGains, ZuUInt32 in_uGains) {
  for (ZuUInt32 k = 0; k < in_uBuffers; ++k) {
    const float* b = in_ppBuffers[k];
    const float scale = in_pXfrms[k].m_fScale, offset = in_pXfrms[k].m_fOffset;
    for (ZuUInt32 c = 0; c < in_uCh; ++c) {
      float* x = io_p + (size_t)c * in_uMax;
      for (ZuUInt32 s = 0; s < in_uMax; ++s) x[s] *= b[s] * scale + offset;
    }
  }
  for (ZuUInt32 k = 0; k < in_uGains; ++k) {
    // The end gain is not reached inside the buffer: 0 to 1 over 4 frames gives 0, 0.25, 0.5,
    // 0.75.
    const float start = in_pGains[k].fStart, step = (in_pGains[k].fEnd - start) / (float)in_uValid;
    for (ZuUInt32 c = 0; c < in_uCh; ++c) {
      float* x = io_p + (size_t)c * in_uMax;
      float g = start;
      for (ZuUInt32 s = 0; s < in_uValid; ++s, g += step) x[s] *= g;
    }
  }
}

}  // namespace ZuBenchRef
