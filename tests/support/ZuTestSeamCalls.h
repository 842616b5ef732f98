// The record of calls reported through the seam probe, in order, for tests to read: what the engine
// asked of the stand-ins. A program that reads it has it installed as the probe from the start, and
// every Reset installs it again.
//
// Lock-free, as the probe runs on the audio thread: a call takes the next slot with one atomic
// increment and publishes it; a reader waits only for a slot taken and not yet published. Reset
// must not race a reader of the record; calls racing a Reset count as made before it.
#pragma once

#include <stddef.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuTestSeamCalls {
 public:
  static constexpr ZuUInt32 kCapacity = 8192;  // later calls are counted in Total only

  struct Entry {
    const char* pszName;
    ZuUInt64 uArg;
  };
  // Called on the recording thread after each call is recorded.
  typedef void (*Observer)(const char* in_pszName, ZuUInt64 in_uArg, void* in_pCookie);

  // The probe itself.
  static void Record(const char* in_pszName, ZuUInt64 in_uArg);

  // Forgets every call and the observer, and installs the record as the probe.
  static void Reset();
  // Set while no call is made, or from the observer itself: a call racing a change may pair the
  // old function with the new cookie.
  static void SetObserver(Observer in_pfnObserver, void* in_pCookie);

  static ZuUInt32 Total();  // calls since Reset
  static ZuUInt32 Size();   // calls kept, at most kCapacity
  static Entry At(ZuUInt32 in_uIndex);
  static ZuUInt32 Count(const char* in_pszName);
  // The first kept call of that name at in_uFrom or later; Size() when there is none.
  static ZuUInt32 Find(const char* in_pszName, ZuUInt32 in_uFrom = 0);
};
