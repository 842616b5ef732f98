// A multi-tap delay that makes a left and a right early-reflection signal from one mono input. Taps
// read four samples at a time from positions that are multiples of four, so every tap's delay is
// rounded down to a multiple of four samples. The memory is a ring 32 samples longer than the span
// whose first 32 samples are repeated past its end, so a tap reads 32 frames in one run wherever it
// sits and a block's writes never reach what its taps still read.
#pragma once

#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveERPatterns.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace DSP {

class ERUnitDual {
 public:
  static const ZuUInt32 kMaxTaps = 64;

  ERUnitDual();

  // ZU_Fail for a tap count of 0 or above 64 on a side, or a span of 65536 samples or more.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, float in_fRoomSizeScale, const ZuRiriDeve::TapInfo* in_pTapInfoLeft,
                const ZuRiriDeve::TapInfo* in_pTapInfoRight, ZuUInt32 in_uNumTapsL, ZuUInt32 in_uNumTapsR,
                ZuUInt32 in_uSampleRate);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();
  // Writes both outputs; the 1-3 frames past the last multiple of 4 are not taken in and come out 0.
  void ProcessBuffer(const float* in_pfInput, float* out_pfEROutputL, float* out_pfEROutputR, ZuUInt32 in_uNumFrames);

  // The span in samples (a multiple of 4); the ring is uDelayLineLength + 32.
  ZuUInt32 uDelayLineLength;
  float* pfDelay;

 private:
  void WriteGroup(const float* in_p);

 public:
  ZuUInt32 uWriteOffset;
  float fTapGainsL[kMaxTaps];
  float fTapGainsR[kMaxTaps];
  // Delays in samples, ascending.
  ZuUInt16 uTapDelaysL[kMaxTaps];
  ZuUInt16 uTapDelaysR[kMaxTaps];
  ZuUInt16 uNumTapsL;
  ZuUInt16 uNumTapsR;
};

}  // namespace DSP
