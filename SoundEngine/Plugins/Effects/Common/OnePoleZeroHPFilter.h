// A one-pole/one-zero high-pass that removes DC: y = x - x1 + a1 y1. One record per channel; the
// owner allocates it and sets the coefficient (1 - 2 pi fc / rate for a cut-off fc).
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {

struct OnePoleZeroHPFilter {
  void Init(ZuReal32 in_fA1) {
    m_fFFwd1 = 0.0f;
    m_fFbk1 = 0.0f;
    m_fA1 = in_fA1;
  }
  void Reset() {
    m_fFFwd1 = 0.0f;
    m_fFbk1 = 0.0f;
  }
  void ProcessBuffer(ZuReal32* io_pPlane, ZuUInt32 in_uFrames) { ProcessBufferWithGain(io_pPlane, in_uFrames, 1.0f); }
  // The state keeps the scaled input.
  void ProcessBufferWithGain(ZuReal32* io_pPlane, ZuUInt32 in_uFrames, ZuReal32 in_fGain) {
    ZuReal32 x1 = m_fFFwd1, y1 = m_fFbk1;
    const ZuReal32 a1 = m_fA1;
    for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
      const ZuReal32 x = io_pPlane[i] * in_fGain;
      const ZuReal32 y = x - x1 + a1 * y1;
      x1 = x;
      y1 = y;
      io_pPlane[i] = y;
    }
    m_fFFwd1 = x1;
    m_fFbk1 = y1;
  }

  // Two planes in one pass: each frame waits on the one before it, so two independent recursions
  // side by side take about the time of one. Each plane gets the same bits as
  // ProcessBufferWithGain (a gain of 1 leaves the input as it is).
  static void ProcessPair(OnePoleZeroHPFilter& io_a, ZuReal32* io_pA, OnePoleZeroHPFilter& io_b, ZuReal32* io_pB,
                          ZuUInt32 in_uFrames, ZuReal32 in_fGain = 1.0f) {
    ZuReal32 xa1 = io_a.m_fFFwd1, ya1 = io_a.m_fFbk1, xb1 = io_b.m_fFFwd1, yb1 = io_b.m_fFbk1;
    const ZuReal32 aa = io_a.m_fA1, ab = io_b.m_fA1;
    for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
      const ZuReal32 xa = io_pA[i] * in_fGain, xb = io_pB[i] * in_fGain;
      const ZuReal32 ya = xa - xa1 + aa * ya1, yb = xb - xb1 + ab * yb1;
      xa1 = xa;
      ya1 = ya;
      xb1 = xb;
      yb1 = yb;
      io_pA[i] = ya;
      io_pB[i] = yb;
    }
    io_a.m_fFFwd1 = xa1;
    io_a.m_fFbk1 = ya1;
    io_b.m_fFFwd1 = xb1;
    io_b.m_fFbk1 = yb1;
  }

  ZuReal32 m_fFFwd1;
  ZuReal32 m_fFbk1;
  ZuReal32 m_fA1;
};

}  // namespace DSP
