// Seam: a property change that a node passes down to what plays below it, as far as parents read
// it. Holds the place of the notification record that comes with parameter targets.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuRegisteredObj;

struct NotifParams {
  ZuUInt32 eParamID = 0;
  ZuUniqueID nodeID = 0;
  bool bIsFromBus = false;
  ZuReal32 fValue = 0.0f;
  ZuReal32 fDelta = 0.0f;
  CZuRegisteredObj* pGameObj = nullptr;
};
