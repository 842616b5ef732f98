// Seam: stands in for the 3D path manager until it exists; its per-buffer call only records itself. The audio
// frame calls it through g_pPathManager while that is set.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuPathManager {
 public:
  void ProcessPathsList(ZuUInt32 in_uBufferTick);
};

extern CZuPathManager* g_pPathManager;
