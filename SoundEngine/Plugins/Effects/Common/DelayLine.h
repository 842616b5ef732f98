// A plain circular delay of a fixed number of samples (at least 4).
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

class DelayLine {
 public:
  DelayLine() : uDelayLineLength(0), pfDelay(nullptr), uCurOffset(0) {}
  // Lines up to this length move whole buffers at once.
  static const ZuUInt32 kShortLine = 64;

  // Lengths below 4 become 4; the memory is rounded up to a multiple of 4 samples and not cleared.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLineLength);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();
  bool IsInitialized() const { return pfDelay != nullptr; }

  void ProcessBuffer(float* io_pfBuffer, ZuUInt32 in_uNumFrames) { ProcessBuffer(io_pfBuffer, io_pfBuffer, in_uNumFrames); }
  // in and out may be the same array.
  void ProcessBuffer(const float* in_pfInBuffer, float* out_pfOutBuffer, ZuUInt32 in_uNumFrames);

  ZuUInt32 uDelayLineLength;
  float* pfDelay;
  ZuUInt32 uCurOffset;
};

}  // namespace DSP
