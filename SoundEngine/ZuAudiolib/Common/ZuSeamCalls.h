// Seam: the record of calls made into the stand-ins that hold the place of classes still to be
// built, in order, so that tests can tell what the engine asked of them. Each stand-in records its
// calls here under its own "Class::Function" name. Recording takes a lock, so real classes record
// nothing per buffer: the audio frame's steps go to ZuFrameProbe instead. Real classes still record
// only calls made outside the buffer's work, which tests follow: the lower engine's set-up, stop,
// shut-down, graph re-evaluation requests, thread start and end and SetAllCtxDirty; the transition
// manager's Term; the game-sync manager's Term; the output manager's Term, device, silent-mode and
// suspension calls; and the renderer's Init, Term, global-command and unload entries, until the
// interface and bank tests play real voices.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuSeamCalls {
 public:
  static const ZuUInt32 kCapacity = 8192;  // later calls are counted in Total only

  struct Entry {
    const char* pszName;
    ZuUInt64 uArg;
  };
  // Called on the recording thread after each call is recorded.
  typedef void (*Observer)(const char* in_pszName, ZuUInt64 in_uArg, void* in_pCookie);

  static void Record(const char* in_pszName, ZuUInt64 in_uArg = 0);

  // Forgets every call and the observer.
  static void Reset();
  static void SetObserver(Observer in_pfnObserver, void* in_pCookie);

  static ZuUInt32 Total();  // calls since Reset
  static ZuUInt32 Size();   // calls kept, at most kCapacity
  static Entry At(ZuUInt32 in_uIndex);
  static ZuUInt32 Count(const char* in_pszName);
  // The first kept call of that name at in_uFrom or later; Size() when there is none.
  static ZuUInt32 Find(const char* in_pszName, ZuUInt32 in_uFrom = 0);
};
