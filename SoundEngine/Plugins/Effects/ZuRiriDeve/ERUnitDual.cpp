#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ERUnitDual.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

namespace {

// Keeps the taps whose position is past the last kept one: equal positions keep the first of a run,
// and a list out of order cannot put taps out of their wrapping order.
ZuUInt16 SetupSide(const ZuRiriDeve::TapInfo* in_pTaps, ZuUInt32 in_uNumTaps, float s, float tmin, float f,
                   ZuUInt32 L, float* out_pGains, ZuUInt16* out_pOffsets, ZuUInt16& out_uNextWrapping) {
  ZuUInt16 uKept = 0;
  ZuUInt32 uLastD = 0;
  ZuUInt32 uLargest = 0;
  out_uNextWrapping = 0;
  for (ZuUInt32 k = 0; k < in_uNumTaps; ++k) {
    ZuUInt32 d = ZU::ZuPluginSaturateToU32(f * (in_pTaps[k].fTapTime * s - tmin), 0xFFFFFFFFu) & ~3u;
    if (d >= L) d = L - 4;
    if (uKept > 0 && d <= uLastD) continue;
    uLastD = d;
    const ZuUInt32 r = d == 0 ? 0 : L - d;
    if (uKept == 0 || r > uLargest) {
      uLargest = r;
      out_uNextWrapping = uKept;
    }
    out_pGains[uKept] = in_pTaps[k].fTapGain;
    out_pOffsets[uKept] = (ZuUInt16)r;
    ++uKept;
  }
  return uKept;
}

}  // namespace

ERUnitDual::ERUnitDual()
    : uDelayLineLength(0),
      pfDelay(nullptr),
      uWriteOffset(0),
      fTapGainsL(),
      fTapGainsR(),
      uTapOffsetsL(),
      uTapOffsetsR(),
      uIndexToNextWrappingTapL(0),
      uIndexToNextWrappingTapR(0),
      uNumTapsL(0),
      uNumTapsR(0) {}

ZURESULT ERUnitDual::Init(IZuPluginMemAlloc* in_pAllocator, float in_fRoomSizeScale,
                          const ZuRiriDeve::TapInfo* in_pTapInfoLeft, const ZuRiriDeve::TapInfo* in_pTapInfoRight,
                          ZuUInt32 in_uNumTapsL, ZuUInt32 in_uNumTapsR, ZuUInt32 in_uSampleRate) {
  Term(in_pAllocator);
  if (in_uNumTapsL < 1 || in_uNumTapsL > kMaxTaps || in_uNumTapsR < 1 || in_uNumTapsR > kMaxTaps) return ZU_Fail;
  if (!in_pTapInfoLeft || !in_pTapInfoRight) return ZU_Fail;
  const float s = exp2f(in_fRoomSizeScale * 0.01f);
  const float tL0 = in_pTapInfoLeft[0].fTapTime * s, tR0 = in_pTapInfoRight[0].fTapTime * s;
  const float tL1 = in_pTapInfoLeft[in_uNumTapsL - 1].fTapTime * s;
  const float tR1 = in_pTapInfoRight[in_uNumTapsR - 1].fTapTime * s;
  const float tmin = tL0 < tR0 ? tL0 : tR0;
  const float tmax = tL1 > tR1 ? tL1 : tR1;
  const float f = (float)in_uSampleRate * 0.001f;
  const float fSpan = f * (tmax - tmin);
  // A NaN span (a NaN time or scale) is as unusable as a huge one.
  if (!(fSpan < 65536.0f)) return ZU_Fail;
  ZuUInt32 n = ZU::ZuPluginSaturateToU32(fSpan, 65536);
  if (n < 4) n = 4;
  const ZuUInt32 L = n & ~3u;
  pfDelay = static_cast<float*>(in_pAllocator->Malloc(L * sizeof(float), __FILE__, __LINE__));
  if (!pfDelay) return ZU_InsufficientMemory;
  uDelayLineLength = L;
  uNumTapsL = SetupSide(in_pTapInfoLeft, in_uNumTapsL, s, tmin, f, L, fTapGainsL, uTapOffsetsL, uIndexToNextWrappingTapL);
  uNumTapsR =
      SetupSide(in_pTapInfoRight, in_uNumTapsR, s, tmin, f, L, fTapGainsR, uTapOffsetsR, uIndexToNextWrappingTapR);
  uWriteOffset = 0;
  return ZU_Success;
}

void ERUnitDual::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (pfDelay) in_pAllocator->Free(pfDelay);
  pfDelay = nullptr;
  uDelayLineLength = 0;
}

void ERUnitDual::Reset() {
  if (pfDelay) memset(pfDelay, 0, uDelayLineLength * sizeof(float));
}

void ERUnitDual::BlockSide(const float* in_pGains, const ZuUInt16* in_pOffsets, ZuUInt32 in_uTaps, int in_iBlock,
                           ZuUInt32 in_uAt, const float* in_pOld, float* out_p) const {
  using namespace ZuSimd;
  V4F32 a0 = Set(0.0f), a1 = a0, a2 = a0, a3 = a0;
  for (ZuUInt32 k = 0; k < in_uTaps; ++k) {
    const V4F32 g = Set(in_pGains[k]);
    const float* p = pfDelay + in_pOffsets[k] + in_uAt;
    const int delta = (int)in_pOffsets[k] + (int)in_uAt - in_iBlock;
    if (delta >= 4 && delta < 16) {
      a0 = Add(a0, Mul(g, Load(delta < 16 ? in_pOld + delta : p)));
      a1 = Add(a1, Mul(g, Load(delta + 4 < 16 ? in_pOld + delta + 4 : p + 4)));
      a2 = Add(a2, Mul(g, Load(delta + 8 < 16 ? in_pOld + delta + 8 : p + 8)));
      a3 = Add(a3, Mul(g, Load(p + 12)));
    } else {
      a0 = Add(a0, Mul(g, Load(p)));
      a1 = Add(a1, Mul(g, Load(p + 4)));
      a2 = Add(a2, Mul(g, Load(p + 8)));
      a3 = Add(a3, Mul(g, Load(p + 12)));
    }
  }
  Store(out_p, a0);
  Store(out_p + 4, a1);
  Store(out_p + 8, a2);
  Store(out_p + 12, a3);
}

void ERUnitDual::ProcessBuffer(const float* in_pfInput, float* out_pfEROutputL, float* out_pfEROutputR,
                               ZuUInt32 in_uNumFrames) {
  using namespace ZuSimd;
  const ZuUInt32 uWhole = pfDelay ? in_uNumFrames & ~3u : 0;
  for (ZuUInt32 i = uWhole; i < in_uNumFrames; ++i) out_pfEROutputL[i] = out_pfEROutputR[i] = 0.0f;
  const ZuUInt32 L = uDelayLineLength;
  ZuUInt32 uDone = 0;
  while (uDone < uWhole) {
    ZuUInt32 uChunk = uWhole - uDone;
    const ZuUInt32 uToL = L - uTapOffsetsL[uIndexToNextWrappingTapL];
    const ZuUInt32 uToR = L - uTapOffsetsR[uIndexToNextWrappingTapR];
    const ZuUInt32 uToW = L - uWriteOffset;
    if (uToL < uChunk) uChunk = uToL;
    if (uToR < uChunk) uChunk = uToR;
    if (uToW < uChunk) uChunk = uToW;
    ZuUInt32 j = 0;
    // Blocks of four groups: four independent sums per side keep the adds from waiting on each other,
    // each output still summing its taps in order. The block's input is written first; a tap that
    // reads a position a later group of the block overwrites takes the value saved before the writes.
    for (; j + 16 <= uChunk; j += 16) {
      float* pBlock = pfDelay + uWriteOffset + j;
      float old[16];
      memcpy(old, pBlock, sizeof(old));
      memcpy(pBlock, in_pfInput + uDone + j, sizeof(old));
      BlockSide(fTapGainsL, uTapOffsetsL, uNumTapsL, (int)(uWriteOffset + j), j, old, out_pfEROutputL + uDone + j);
      BlockSide(fTapGainsR, uTapOffsetsR, uNumTapsR, (int)(uWriteOffset + j), j, old, out_pfEROutputR + uDone + j);
    }
    for (; j < uChunk; j += 4) {
      Store(pfDelay + uWriteOffset + j, Load(in_pfInput + uDone + j));
      // Both sides in one loop: two independent sums.
      V4F32 l = Set(0.0f), r = Set(0.0f);
      const ZuUInt32 uBoth = uNumTapsL < uNumTapsR ? uNumTapsL : uNumTapsR;
      for (ZuUInt32 k = 0; k < uBoth; ++k) {
        l = Add(l, Mul(Set(fTapGainsL[k]), Load(pfDelay + uTapOffsetsL[k] + j)));
        r = Add(r, Mul(Set(fTapGainsR[k]), Load(pfDelay + uTapOffsetsR[k] + j)));
      }
      for (ZuUInt32 k = uBoth; k < uNumTapsL; ++k)
        l = Add(l, Mul(Set(fTapGainsL[k]), Load(pfDelay + uTapOffsetsL[k] + j)));
      for (ZuUInt32 k = uBoth; k < uNumTapsR; ++k)
        r = Add(r, Mul(Set(fTapGainsR[k]), Load(pfDelay + uTapOffsetsR[k] + j)));
      Store(out_pfEROutputL + uDone + j, l);
      Store(out_pfEROutputR + uDone + j, r);
    }
    for (ZuUInt32 k = 0; k < uNumTapsL; ++k) uTapOffsetsL[k] = (ZuUInt16)(uTapOffsetsL[k] + uChunk);
    for (ZuUInt32 k = 0; k < uNumTapsR; ++k) uTapOffsetsR[k] = (ZuUInt16)(uTapOffsetsR[k] + uChunk);
    uWriteOffset += uChunk;
    uDone += uChunk;
    if (uTapOffsetsL[uIndexToNextWrappingTapL] == L) {
      uTapOffsetsL[uIndexToNextWrappingTapL] = 0;
      uIndexToNextWrappingTapL = (ZuUInt16)((uIndexToNextWrappingTapL + 1) % uNumTapsL);
    }
    if (uTapOffsetsR[uIndexToNextWrappingTapR] == L) {
      uTapOffsetsR[uIndexToNextWrappingTapR] = 0;
      uIndexToNextWrappingTapR = (ZuUInt16)((uIndexToNextWrappingTapR + 1) % uNumTapsR);
    }
    if (uWriteOffset == L) uWriteOffset = 0;
  }
}

}  // namespace DSP
