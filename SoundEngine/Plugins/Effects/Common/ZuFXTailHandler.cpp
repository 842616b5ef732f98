/*
 * Counts down an effect's tail once its input reports no more data, padding each buffer to full
 * length and keeping it alive until the count reaches 0. The count persists between calls.
 */
#include "SoundEngine/Plugins/Effects/Common/ZuFXTailHandler.h"

#include <string.h>

namespace {

// Counters are computed in 64 bits and clamped at 0: a tail shorter than the padding of the buffer
// must end, not wrap to four billion frames.
ZuUInt32 ClampFrames(ZuInt64 in_iFrames) {
  if (in_iFrames <= 0) return 0;
  // All ones is reserved for "no tail running", so a huge count stops one below it.
  if (in_iFrames >= 0xFFFFFFFFll) return 0xFFFFFFFEu;
  return (ZuUInt32)in_iFrames;
}

}  // namespace

void ZuFXTailHandler::HandleTail(ZuAudioBuffer* io_pBuffer, ZuUInt32 in_uTotalTailFrames) {
  if (io_pBuffer->eState != ZU_NoMoreData) {
    uTailFramesRemaining = 0xFFFFFFFFu;
    return;
  }
  const ZuUInt32 uValid = io_pBuffer->uValidFrames;
  const ZuUInt32 uMax = io_pBuffer->uMaxFrames;
  if (uTailFramesRemaining == 0 && uValid == 0) return;
  // Starts the count, less this buffer's padding: a tail of 1000 with 100 of 512 frames valid
  // leaves 1000 - 412 = 588, then 76, then 0.
  if (uValid > 0 || uTailFramesRemaining == 0xFFFFFFFFu) {
    uTotalTailFrames = in_uTotalTailFrames;
    uTailFramesRemaining = ClampFrames((ZuInt64)in_uTotalTailFrames - ((ZuInt64)uMax - (ZuInt64)uValid));
  } else if (uTotalTailFrames < in_uTotalTailFrames) {
    // A tail that grew meanwhile is extended by the difference only.
    uTailFramesRemaining = ClampFrames((ZuInt64)uTailFramesRemaining + in_uTotalTailFrames - uTotalTailFrames - uMax);
    uTotalTailFrames = in_uTotalTailFrames;
  } else {
    uTailFramesRemaining = ClampFrames((ZuInt64)uTailFramesRemaining - uMax);
  }
  if (uValid < uMax) {
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
      memset(io_pBuffer->GetChannel(c) + uValid, 0, (uMax - uValid) * sizeof(ZuReal32));
  }
  io_pBuffer->uValidFrames = (ZuUInt16)uMax;
  if (uTailFramesRemaining != 0) io_pBuffer->eState = ZU_DataReady;
}
