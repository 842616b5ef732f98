// A left and a right delay line that feed back into themselves and into each other through a
// two-channel filter; the filtered sum is what enters the lines.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "SoundEngine/Plugins/Effects/Common/ZuDelayLineMemory.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXParams.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"

namespace ZU {
namespace DSP {

class CStereoDelayLine {
 public:
  CStereoDelayLine() : m_uSampleRate(0) {}

  // Times already bounded by the caller; each length is floor(time x rate) rounded up to 4 frames.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const ZuReal32 in_fDelayTimes[2], ZuUInt32 in_uSampleRate);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();
  // False while a line has no memory (a rebuild that failed): nothing may run through it.
  bool IsReady() const;
  ZuUInt32 LineLength(int in_iSide) const { return m_DelayLines[in_iSide].m_uDelayLineLength; }

  // in_ppIn: the two input planes, the right one after the left in one block, overwritten with what
  // enters the lines (each plane has room for the frame count rounded up to 4); out_ppOut: the wet planes.
  void ProcessBuffer(float* const in_ppIn[2], float* const out_ppOut[2], ZuUInt32 in_uFrames,
                     const ZuStereoDelayChannelParams in_prev[2], const ZuStereoDelayChannelParams in_curr[2],
                     const ZuStereoDelayFilterParams& in_filter, bool in_bRecompute);

  // One channel's dry and wet gains, from the previous buffer's to this one's.
  struct MixGains {
    float fDry0, fDry1, fWet0, fWet1;
  };
  // The same loop on two channels that are mixed as it goes: io_ppIo are read as the lines' input and
  // overwritten with input x dry + echo x wet, each gain ramped over the buffer (the bits of
  // DSP::Mix2Interp on the wet planes that ProcessBuffer gives).
  void ProcessBufferMixed(float* const io_ppIo[2], ZuUInt32 in_uFrames, const ZuStereoDelayChannelParams in_prev[2],
                          const ZuStereoDelayChannelParams in_curr[2], const ZuStereoDelayFilterParams& in_filter,
                          bool in_bRecompute, const MixGains in_mix[2]);

  static ZuUInt64 LengthOf(ZuReal32 in_fDelayTime, ZuUInt32 in_uSampleRate);

 private:
  // in_pMix null: the wet and the lines' input into their planes; else mixed into io_ppIn.
  void Run(float* const in_ppIn[2], float* const out_ppOut[2], ZuUInt32 in_uFrames,
           const ZuStereoDelayChannelParams in_prev[2], const ZuStereoDelayChannelParams in_curr[2],
           const ZuStereoDelayFilterParams& in_filter, bool in_bRecompute, const MixGains* in_pMix);

  CZuDelayLineMemory<float> m_DelayLines[2];
  // Two channels' mono blocks, stepped inside the lines' loop.
  ::DSP::SIMD::BiquadFilterMultiSIMD m_FeedbackFilter;
  ZuUInt32 m_uSampleRate;
};

}  // namespace DSP
}  // namespace ZU
