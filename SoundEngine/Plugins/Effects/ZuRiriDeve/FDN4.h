// A feedback delay network of four lines: a Householder feedback matrix with the lines rotated by one,
// and one decay low-pass per line that gives a decay time and a high-frequency decay ratio.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/DelayLine.h"
#include "SoundEngine/Plugins/Effects/Common/OnePoleFilter.h"

namespace DSP {

struct FDNLPFilter : public OnePoleFilter {};

class FDN4 {
 public:
  FDN4() : FDNDelayLine(), delayLowPassFilter() {}

  // Four lengths, line 3 the longest; memories are not cleared (Reset before use).
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const ZuUInt32* in_uDelayLineLength, float in_fDecayTime,
                float in_fHFDecayRatio, ZuUInt32 in_uSampleRate);
  void ChangeDecay(float in_fDecayTime, float in_fHFDecayRatio, ZuUInt32 in_uSampleRate);
  // The high-frequency ratio used for a longest line of that length: above the stability limit the limit.
  static float ComputeMaxStableHFRatio(ZuUInt32 in_uDelayLineLength, float in_fDecayTime, float in_fHFDecayRatio,
                                       ZuUInt32 in_uSampleRate);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();

  // Add one, two or three decorrelated outputs to the output arrays.
  void ProcessBufferAccum(const float* in_pfInBuffer, float* io_pfOutBuffer, ZuUInt32 in_uNumFrames) {
    Process(in_pfInBuffer, io_pfOutBuffer, nullptr, nullptr, in_uNumFrames);
  }
  void ProcessBufferAccum(const float* in_pfInBuffer, float* io_pfOutBuffer1, float* io_pfOutBuffer2,
                          ZuUInt32 in_uNumFrames) {
    Process(in_pfInBuffer, io_pfOutBuffer1, io_pfOutBuffer2, nullptr, in_uNumFrames);
  }
  void ProcessBufferAccum(const float* in_pfInBuffer, float* io_pfOutBuffer1, float* io_pfOutBuffer2,
                          float* io_pfOutBuffer3, ZuUInt32 in_uNumFrames) {
    Process(in_pfInBuffer, io_pfOutBuffer1, io_pfOutBuffer2, io_pfOutBuffer3, in_uNumFrames);
  }

  // Two networks with their own inputs and in_uOutputs (1 to 3) output arrays each, run side by side:
  // the same results as running them one after the other.
  static void ProcessPairAccum(FDN4& io_a, const float* in_pInA, float* const* io_ppOutA, FDN4& io_b,
                               const float* in_pInB, float* const* io_ppOutB, ZuUInt32 in_uOutputs,
                               ZuUInt32 in_uFrames);

  // Four networks (0 and 2 adding to the even outputs, 1 and 3 to the odd ones) with their own
  // inputs, run in the lanes of a vector: the same results as two pairs one after the other.
  static void ProcessQuadAccum(FDN4* const* io_ppNets, const float* const* in_ppIn, float* const* io_ppOutEven,
                               float* const* io_ppOutOdd, ZuUInt32 in_uOutputs, ZuUInt32 in_uFrames);

  DelayLine FDNDelayLine[4];
  FDNLPFilter delayLowPassFilter[4];

 private:
  void Process(const float* in_pIn, float* io_p1, float* io_p2, float* io_p3, ZuUInt32 in_uFrames);
};

}  // namespace DSP
