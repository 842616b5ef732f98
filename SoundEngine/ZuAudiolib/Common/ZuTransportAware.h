// What plays for a playing ID: the lower engine tells it when its voice starts, stops, pauses and
// resumes; the playing-ID manager fills in the notifications the ID registered.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuTransportAware {
 public:
  CZuTransportAware() : m_uRegisteredNotif(0) {}
  virtual ~CZuTransportAware() {}

  // The first buffer played; the estimated duration in milliseconds.
  virtual void Play(ZuReal32 in_fDuration) = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Joined a running voice, to start where that voice's source ends.
  virtual void NotifAddedAsSA() = 0;

  ZuUInt32 m_uRegisteredNotif;
};
