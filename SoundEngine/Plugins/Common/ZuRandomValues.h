// The linear congruential generator of the spectral effects (random phases, random deviations).
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

class CZuRandomValues {
 public:
  explicit CZuRandomValues(ZuUInt32 in_uSeed = 0) : m_uLCGState(in_uSeed) {}

  void Seed(ZuUInt32 in_uSeed) { m_uLCGState = in_uSeed; }
  // The next state, state x 214013 + 2531011 modulo 2^32.
  ZuUInt32 GenerateValue() {
    m_uLCGState = m_uLCGState * 214013u + 2531011u;
    return m_uLCGState;
  }
  ZuUInt32 State() const { return m_uLCGState; }

 private:
  ZuUInt32 m_uLCGState;
};

}  // namespace DSP
