// Seam: stands in for the game-object registry until it exists; its per-buffer call only records itself. The audio
// frame calls it through g_pRegistryMgr while that is set.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuRegistryMgr {
 public:
  void UpdateGameObjectPositions();
};

extern CZuRegistryMgr* g_pRegistryMgr;
