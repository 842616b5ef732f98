// A frame budget that a test scripts in place of the output manager's devices: how many buffers each
// successive count reports, a pending device reset (acknowledged at the next count), suspension and
// the all-secondary timing. The devices themselves stay real; tests of the devices' own budget use
// the scripted sink instead.
#pragma once

#include <initializer_list>

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuTest {

class ScriptedOutput {
 public:
  // Takes over the budget with the manager's fields at their start values (no devices); no buffer is
  // needed until scripted.
  static void Install();
  // The manager back to its start values (no devices), without a script.
  static void Uninstall();

  // The counts the next queries report, in order; once they are used up every query reports in_uThen.
  static void Script(std::initializer_list<ZuUInt32> in_counts, ZuUInt32 in_uThen = 0);
  static void Always(ZuUInt32 in_uCount) { Script({}, in_uCount); }
  static ZuUInt32 Queries();  // counts asked for since Install

  static void RaiseReset();  // pending until the next count
  static bool ResetPending();
  static void SetSuspended(bool in_bSuspended, bool in_bRenderWhileSuspended);
  static void SetAllSecondary(bool in_bAllSecondary);
};

}  // namespace ZuTest
