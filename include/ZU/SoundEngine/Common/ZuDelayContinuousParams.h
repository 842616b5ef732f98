// What a delayed play knows of itself: the next node a continuous container chose, and whether the
// node's initial delay was applied already.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

struct DelayContinuousParams {
  ZuUniqueID uNextSelectedNodeID = 0;
  bool bSkipDelay = false;
};
