// A Schroeder all-pass section (g + z^-D) / (1 + g z^-D), used for diffusion. Each position holds the
// input and the output written there D samples ago.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

class AllpassFilter {
 public:
  AllpassFilter() : uDelayLineLength(0), pfDelay(nullptr), uCurOffset(0), fG(0.0f) {}

  // A length of 0 becomes 1; the memory is not cleared.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLineLength, float in_fG);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();
  void SetGain(float in_fG) { fG = in_fG; }

  void ProcessBuffer(float* io_pfBuffer, ZuUInt32 in_uNumFrames) { ProcessBuffer(io_pfBuffer, io_pfBuffer, in_uNumFrames); }
  void ProcessBuffer(const float* in_pfInBuffer, float* out_pfOutBuffer, ZuUInt32 in_uNumFrames);

  ZuUInt32 uDelayLineLength;
  float* pfDelay;  // pairs x, y
  ZuUInt32 uCurOffset;
  float fG;
};

}  // namespace DSP
