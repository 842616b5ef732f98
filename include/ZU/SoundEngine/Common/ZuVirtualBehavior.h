// What a voice does when its volume falls below the threshold, and how a virtual voice comes back.
// Shared by the nodes that author it and the playback instances that follow it.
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
