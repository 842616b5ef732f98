// A delay-line pitch shifter: each channel is written into a short ring and read back by two taps half
// a ring apart whose delays drift by 1 - pitch factor per sample; a triangular crossfade silences each
// tap as it wraps.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/ZuDelayLineMemory.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace ZU {
namespace DSP {

class ZuDelayPitchShift {
 public:
  ZuDelayPitchShift()
      : m_DelayLines(nullptr), m_fFractDelay(nullptr), m_fReadWriteRateDelta(0.0f), m_uNumChannels(0),
        m_uDelayLength(0) {}

  // The line holds the window rounded up to 4 samples and at least 8; the time is read within 0..60 s
  // (NaN as 0). The lines start silent.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, float in_fMaxDelayTimeMs, unsigned int in_uNumChannels,
                unsigned int in_uSampleRate);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();
  void SetPitchFactor(float in_fPitchFactor);
  // in and out may be the same plane.
  void ProcessChannel(const float* in_pIn, float* out_pOut, unsigned int in_uFrames, unsigned int in_uChannel);

  // Frames of a window of in_fMs milliseconds (single precision, as the effect's tail), within 0..60 s.
  static ZuUInt32 WindowFrames(float in_fMs, ZuUInt32 in_uSampleRate);
  static ZuUInt32 LineLength(float in_fMs, ZuUInt32 in_uSampleRate);

  bool IsReady() const { return m_DelayLines != nullptr && m_fFractDelay != nullptr; }
  ZuUInt32 NumChannels() const { return m_uNumChannels; }
  ZuUInt32 DelayLength() const { return m_uDelayLength; }

  CZuDelayLineMemory<float>* m_DelayLines;
  float* m_fFractDelay;
  float m_fReadWriteRateDelta;
  ZuUInt32 m_uNumChannels;
  ZuUInt32 m_uDelayLength;
};

}  // namespace DSP
}  // namespace ZU
