// Seam: stands in for the behavioural context of a playback instance or bus instance until the
// upper renderer exists. It carries only the effective parameters and the sound ID that the voice
// pipeline reads, from values a test sets.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

// The instance's effective parameters, as far as the voice pipeline reads them.
struct ZuSoundParams {
  ZuReal32 Pitch;         // cents
  ZuInt16 iBypassAllFX;   // not 0: every insert effect of the voice is bypassed
};

class CZuBehavioralCtx {
 public:
  CZuBehavioralCtx() : m_soundID(0) {
    m_EffectiveParams.Pitch = 0.f;
    m_EffectiveParams.iBypassAllFX = 0;
  }
  virtual ~CZuBehavioralCtx() {}

  ZuUniqueID GetSoundID() const { return m_soundID; }

  ZuSoundParams m_EffectiveParams;

  // Stand-in controls.
  ZuUniqueID m_soundID;
};
