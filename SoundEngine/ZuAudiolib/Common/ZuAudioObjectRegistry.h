// The audio-object records of one output device, kept across frames so that each object's
// destination and volume ramp carry on. Stand-in: it records its calls (ZuSeamCalls) and keeps
// only the number of system objects it was made for.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuAudioObjectRegistry {
 public:
  ZuAudioObjectRegistry() : m_uMaxSystemAudioObjects(0), m_bInitialized(false) {}

  ZURESULT Init(ZuUInt32 in_uMaxSystemAudioObjects);
  // Nothing when it was not initialised.
  void Term();
  // The frame's end: records of objects that did not come back are let go.
  void EndOfFrame();

  ZuUInt32 MaxSystemAudioObjects() const { return m_uMaxSystemAudioObjects; }

 private:
  ZuUInt32 m_uMaxSystemAudioObjects;
  bool m_bInitialized;
};
