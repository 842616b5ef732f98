// What a voice does when it falls below the volume threshold or over a limit, and where a virtual
// voice starts again when it becomes audible.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

enum ZuVirtualQueueBehavior : ZuUInt8 {
  ZuVirtualQueueBehavior_FromBeginning = 0,
  ZuVirtualQueueBehavior_FromElapsedTime = 1,
  ZuVirtualQueueBehavior_Resume = 2,
};

enum ZuBelowThresholdBehavior : ZuUInt8 {
  ZuBelowThresholdBehavior_ContinueToPlay = 0,
  ZuBelowThresholdBehavior_KillVoice = 1,
  ZuBelowThresholdBehavior_SetAsVirtualVoice = 2,
  ZuBelowThresholdBehavior_KillIfOneShotElseVirtual = 3,
};
