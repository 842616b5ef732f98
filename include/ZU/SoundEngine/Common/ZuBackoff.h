// Exponential back-off for compare-and-swap loops: a thread that lost a race pauses a little longer
// each time, so that the winners keep the contended cache line long enough to finish.
#pragma once

#include "ZU/SoundEngine/Common/ZuClock.h"

class ZuBackoff {
 public:
  // Most pause hints in one wait; a few hundred nanoseconds, well below a time slice.
  static const ZuUInt32 kMaxPauses = 64;

  void Pause() {
    for (ZuUInt32 i = 0; i < m_uPauses; ++i) ZUPLATFORM::CpuRelax();
    if (m_uPauses < kMaxPauses) m_uPauses <<= 1;
  }

 private:
  ZuUInt32 m_uPauses = 1;
};
