/*
 * Resamples pushed input into the ring by linear interpolation. PushFrames walks a fractional read
 * position over the input block, then rebases it onto the block that follows. That position and
 * the last input sample it needs are kept between calls, so blocks join without a jump as long as
 * the next push starts at the first unconsumed frame.
 */
#include "SoundEngine/Plugins/Common/ResamplingCircularBuffer.h"

#include <math.h>

namespace DSP {

void CZuResamplingCircularBuffer::Reset(ZuUInt32 in_uZeroFill) {
  CZuCircularBuffer::Reset();
  m_fPastVal = 0.0f;
  m_fInterpLoc = 0.0f;
  if (m_uSize == 0) return;
  m_uFramesReady = in_uZeroFill < m_uSize ? in_uZeroFill : m_uSize;
  // A fill of exactly the size wraps the write offset to 0 while the whole ring counts as ready.
  m_uWriteOffset = in_uZeroFill % m_uSize;
}

ZuUInt16 CZuResamplingCircularBuffer::PushFrames(const float* in_pfIn, ZuUInt16 in_uNumFrames, float* io_pfData,
                                                 float in_fResamplingFactor) {
  const ZuUInt32 uFree = FreeFrames();
  const ZuUInt32 uLimit = in_uNumFrames < uFree ? in_uNumFrames : uFree;
  // NaN, zero, negative or infinite steps would stall the read position or make it meaningless.
  if (!in_pfIn || !io_pfData || uLimit == 0 || !(in_fResamplingFactor > 0.0f) || !isfinite(in_fResamplingFactor))
    return 0;
  // Positions compare as floats: floor(loc) >= n - 1 is loc >= n - 1, so no large position is ever
  // converted to an integer.
  const float fLast = (float)(in_uNumFrames - 1);
  float loc = m_fInterpLoc;
  ZuUInt32 uProduced = 0, uWrite = m_uWriteOffset;
  ZuUInt16 uConsumed = 0;
  for (;;) {
    float x0, x1;
    if (loc >= 0.0f) {
      if (loc >= fLast) {
        // The next frame needs a sample of the following block: with 4 frames, position 3.5
        // becomes -0.5 and frame 3 the past value.
        if (loc < (float)in_uNumFrames) {
          const ZuUInt32 idx = (ZuUInt32)loc;
          m_fPastVal = in_pfIn[idx];
          loc -= (float)(idx + 1);
        } else {
          loc -= (float)in_uNumFrames;
        }
        uConsumed = in_uNumFrames;
        break;
      }
      const ZuUInt32 idx = (ZuUInt32)loc;
      x0 = in_pfIn[idx];
      x1 = in_pfIn[idx + 1];
    } else {
      x0 = m_fPastVal;
      x1 = in_pfIn[0];
    }
    // Output is also capped at the block length, so small steps leave input over: from position 0,
    // 4 frames at factor 0.5 with enough room write 4, stop at position 2, consume 3 and leave
    // position -1.
    if (uProduced == uLimit) {
      m_fPastVal = x0;
      if (loc > 0.0f) {
        const ZuUInt32 uUsed = (ZuUInt32)loc + 1;
        loc -= (float)uUsed;
        uConsumed = (ZuUInt16)uUsed;
      }
      break;
    }
    const float frac = loc >= 0.0f ? loc - floorf(loc) : loc + 1.0f;
    io_pfData[uWrite] = x0 + (x1 - x0) * frac;
    ++uProduced;
    if (++uWrite == m_uSize) uWrite = 0;
    loc += in_fResamplingFactor;
  }
  m_uFramesReady += uProduced;
  m_uWriteOffset = uWrite;
  m_fInterpLoc = loc;
  return uConsumed;
}

}  // namespace DSP
