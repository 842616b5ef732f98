// White noise from a 32-bit linear congruential generator: values in [-0.5, 0.5).
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

class CZuWhiteNoise {
 public:
  CZuWhiteNoise() : m_uLCGState(0) {}

  void Init(ZuUInt32 in_uSeed) { m_uLCGState = in_uSeed; }
  ZuReal32 Next() {
    m_uLCGState = m_uLCGState * 214013u + 2531011u;
    return (ZuReal32)(ZuInt32)m_uLCGState * 2.3283064e-10f;  // 2^-32
  }
  void GenerateBuffer(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
    for (ZuUInt32 i = 0; i < in_uFrames; ++i) out_pSamples[i] = Next();
  }

  ZuUInt32 m_uLCGState;
};

}  // namespace DSP
