// Seam: stands in for the 3D path manager until it exists; its calls only record themselves. The audio
// frame calls it through g_pPathManager while that is set.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuPath;

class CZuPathManager {
 public:
  void ProcessPathsList(ZuUInt32 in_uBufferTick);
  // A pending continuation keeps the path alive: m_eAddPotentialUserResult, a test's control.
  ZURESULT AddPotentialUser(CZuPath* in_pPath);
  ZURESULT RemovePotentialUser(CZuPath* in_pPath);
  // The most paths (0 means 255). ZU_Success.
  ZURESULT Init(ZuUInt32 in_uMaxPaths);
  void Term();

  ZuUInt32 m_uMaxNumPaths = 0;
  ZURESULT m_eAddPotentialUserResult = ZU_Success;
};

extern CZuPathManager* g_pPathManager;
