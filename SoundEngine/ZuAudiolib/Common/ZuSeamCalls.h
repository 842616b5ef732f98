// Seam: the one probe through which the stand-ins for classes still to be built report each call
// the engine makes into them, under its "Class::Function" name, so that tests can tell what the
// engine asked of them. Real classes report only calls that tests follow: the lower engine's
// set-up, stop, shut-down, graph re-evaluation requests, thread start and end and SetAllCtxDirty;
// the transition manager's Term; the game-sync and state managers' Init and Term; the output
// manager's Term, device, silent-mode and suspension calls; and the renderer's Init, Term,
// global-command and unload entries; the path manager's Init, Term, ProcessPathsList and potential-user
// calls, a path's listener-rotation capture, the listener's ray volumes, and the modulator manager's
// frame calls, subscription triggers and scope ends.
//
// Unset in the engine, so a call costs one relaxed load and takes no lock. Calls come from the
// audio thread (per buffer and per voice), job workers and game threads at once: a probe that a
// test installs runs on each of them and must not block (tests/support keeps a lock-free record).
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuSeamCalls {
 public:
  // in_uArg: the call's value where it has one (an ID, a count, a configuration), else 0.
  typedef void (*Probe)(const char* in_pszName, ZuUInt64 in_uArg);

  static void SetProbe(Probe in_pfnProbe) { s_pfnProbe.store(in_pfnProbe, std::memory_order_relaxed); }
  static Probe GetProbe() { return s_pfnProbe.load(std::memory_order_relaxed); }

  static void Record(const char* in_pszName, ZuUInt64 in_uArg = 0) {
    if (Probe pfn = s_pfnProbe.load(std::memory_order_relaxed)) pfn(in_pszName, in_uArg);
  }

 private:
  static inline std::atomic<Probe> s_pfnProbe{nullptr};
};
