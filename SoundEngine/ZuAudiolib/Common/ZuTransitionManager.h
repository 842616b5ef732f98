// Seam: stands in for the transition manager until it exists; its per-buffer call only records itself. The audio
// frame calls it through g_pTransitionManager while that is set.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuTransitionManager {
 public:
  void ProcessTransitionsList(ZuUInt32 in_uBufferTick);
  // Destroys every transition still running.
  void Term();
};

extern CZuTransitionManager* g_pTransitionManager;
