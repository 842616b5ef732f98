// A fixed delay of whole groups of four samples: the dry signal waits for the wet path's latency.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace DSP {

class CDelayLight {
 public:
  CDelayLight() : m_uDelayLineLength(0), m_pfDelay(nullptr), m_uCurrOffset(0) {}

  // The length is rounded down to a multiple of 4; below 4 nothing is allocated and the signal passes.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLineLength);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();
  // in_uNumFrames a multiple of 4.
  void ProcessBuffer(float* io_pBuffer, ZuUInt32 in_uNumFrames) { ProcessBuffer(io_pBuffer, io_pBuffer, in_uNumFrames); }
  void ProcessBuffer(const float* in_pIn, float* out_pOut, ZuUInt32 in_uNumFrames);

  ZuUInt32 Length() const { return m_uDelayLineLength; }

 private:
  ZuUInt32 m_uDelayLineLength;
  float* m_pfDelay;
  ZuUInt32 m_uCurrOffset;
};

}  // namespace DSP
