// The phase vocoders' input ring, resampling what is pushed by linear interpolation: the input is
// stepped through by the resampling factor per frame written (above 1 shortens the signal, below 1
// lengthens it). A push writes at most the free space and reports the input frames it consumed; the
// caller pushes the rest again.
#pragma once

#include "SoundEngine/Plugins/Common/CircularBuffer.h"

namespace DSP {

class CZuResamplingCircularBuffer : public CZuCircularBuffer {
 public:
  CZuResamplingCircularBuffer() : m_fPastVal(0.0f), m_fInterpLoc(0.0f) {}

  // Empty and silent, then in_uZeroFill frames (at most the size) of silence ready.
  void Reset(ZuUInt32 in_uZeroFill);

  // Input frames consumed. A factor that is not a positive finite number consumes and writes nothing.
  ZuUInt16 PushFrames(const float* in_pfIn, ZuUInt16 in_uNumFrames, float in_fResamplingFactor) {
    return PushFrames(in_pfIn, in_uNumFrames, m_pfData, in_fResamplingFactor);
  }
  ZuUInt16 PushFrames(const float* in_pfIn, ZuUInt16 in_uNumFrames, float* io_pfData, float in_fResamplingFactor);

  float PastValue() const { return m_fPastVal; }
  // The read position of the next output frame, relative to the start of the next input block; between
  // -1 and 0 it lies between the last sample of the previous block and the first of the next.
  float InterpLocation() const { return m_fInterpLoc; }

 private:
  float m_fPastVal;
  float m_fInterpLoc;
};

}  // namespace DSP
