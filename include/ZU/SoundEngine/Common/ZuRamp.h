// A gain over one buffer: fPrev at its start, fNext at its end. Over n frames frame k (0..n-1) gets
// fPrev + (k + 1) * (fNext - fPrev) / n, so the last frame is exactly at fNext, and the next buffer
// starts where this one ended.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuRamp {
  ZuReal32 fPrev;
  ZuReal32 fNext;

  ZuRamp() : fPrev(1.f), fNext(1.f) {}
  ZuRamp(ZuReal32 in_fPrev, ZuReal32 in_fNext) : fPrev(in_fPrev), fNext(in_fNext) {}

  ZuRamp& operator*=(const ZuRamp& in_rOther) {
    fPrev *= in_rOther.fPrev;
    fNext *= in_rOther.fNext;
    return *this;
  }
  ZuRamp& operator*=(ZuReal32 in_fGain) {
    fPrev *= in_fGain;
    fNext *= in_fGain;
    return *this;
  }
};

inline ZuRamp operator*(const ZuRamp& in_a, const ZuRamp& in_b) {
  return ZuRamp(in_a.fPrev * in_b.fPrev, in_a.fNext * in_b.fNext);
}
inline ZuRamp operator*(const ZuRamp& in_a, ZuReal32 in_fGain) {
  return ZuRamp(in_a.fPrev * in_fGain, in_a.fNext * in_fGain);
}
