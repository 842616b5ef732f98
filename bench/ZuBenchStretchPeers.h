// The time stretch's peers behind a plain interface: their headers need exceptions, which the engine's
// flags switch off, so they live in their own source file.
#pragma once

#include <stddef.h>

class ZuBenchStretchPeer {
 public:
  enum Kind { SoundTouch, RubberBand };
  // in_fRatio: output duration over input duration; in_fCents: pitch shift.
  ZuBenchStretchPeer(Kind in_eKind, int in_iChannels, int in_iRate, double in_fRatio, double in_fCents,
                     size_t in_uBlock);
  ~ZuBenchStretchPeer();
  // One block of planar input; returns the output frames taken out.
  size_t Process(const float* const* in_ppPlanes);

 private:
  struct Impl;
  Impl* m_pImpl;
};
