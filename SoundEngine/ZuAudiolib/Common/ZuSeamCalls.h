// Seam: the record of calls made into the stand-ins that hold the place of classes still to be
// built, in order, so that tests can tell what the engine asked of them. Each stand-in records its
// calls here under its own "Class::Function" name; the real classes replace them and record nothing,
// except steps whose place in the audio frame or at shut-down tests check (the registry's position
// update, the buffer cache's clean-up, the transition manager's per-buffer step and Term, the output
// manager's device, silent-mode and suspension calls, the renderer's end-of-render steps) until the
// lower engine is real, and the renderer's global-command and unload entries, which the interface
// and bank tests follow until they play real voices.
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
