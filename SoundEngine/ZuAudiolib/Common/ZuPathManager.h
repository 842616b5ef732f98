// Seam: stands in for the 3D path manager until it exists; its per-buffer call only records itself. The audio
// frame calls it through g_pPathManager while that is set.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuPathManager {
 public:
  void ProcessPathsList(ZuUInt32 in_uBufferTick);
  // The most paths (0 means 255). ZU_Success.
  ZURESULT Init(ZuUInt32 in_uMaxPaths);
  void Term();

  ZuUInt32 m_uMaxNumPaths = 0;
};

extern CZuPathManager* g_pPathManager;
