// The 3D path that a chain of continuous items carries from one item to the next, and the node whose
// positioning owns it.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuPath;

struct ZuPathInfo {
  CZuPath* pPBPath = nullptr;
  ZuUniqueID PathOwnerID = 0;
};
