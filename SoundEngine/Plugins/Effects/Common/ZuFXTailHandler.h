// The tail of an in-place effect that rings after its input ends: turns the last buffers' "no more
// data" into "data ready" and pads them with silence until the effect's tail length has been played.
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

class ZuFXTailHandler {
 public:
  ZuFXTailHandler() : uTailFramesRemaining(0xFFFFFFFFu), uTotalTailFrames(0) {}

  void HandleTail(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uTotalTailFrames);

  ZuUInt32 uTailFramesRemaining;  // all ones: no tail running
  ZuUInt32 uTotalTailFrames;
};
