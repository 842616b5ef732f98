// A multi-tap delay that makes a left and a right early-reflection signal from one mono input. Taps
// read four samples at a time from positions that are multiples of four, so every tap's delay is
// rounded down to a multiple of four samples.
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

  ZuUInt32 uDelayLineLength;
  float* pfDelay;

 private:
  // Sixteen frames of one side's output at block in_iBlock of the memory (tap positions + in_uAt).
  void BlockSide(const float* in_pGains, const ZuUInt16* in_pOffsets, ZuUInt32 in_uTaps, int in_iBlock,
                 ZuUInt32 in_uAt, const float* in_pOld, float* out_p) const;

 public:
  ZuUInt32 uWriteOffset;
  float fTapGainsL[kMaxTaps];
  float fTapGainsR[kMaxTaps];
  ZuUInt16 uTapOffsetsL[kMaxTaps];
  ZuUInt16 uTapOffsetsR[kMaxTaps];
  ZuUInt16 uIndexToNextWrappingTapL;
  ZuUInt16 uIndexToNextWrappingTapR;
  ZuUInt16 uNumTapsL;
  ZuUInt16 uNumTapsR;
};

}  // namespace DSP
