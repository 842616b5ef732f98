// Seam: stands in for the modulator manager until it exists; its per-buffer call only records itself. The audio
// frame calls it through g_pModulatorMgr while that is set.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuModulatorMgr {
 public:
  void ProcessModulators();
};

extern CZuModulatorMgr* g_pModulatorMgr;
