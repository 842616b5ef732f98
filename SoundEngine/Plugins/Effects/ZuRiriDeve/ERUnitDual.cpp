/*
 * Builds two early-reflection signals by summing delayed, scaled copies of one input held in a
 * ring buffer. Init turns the tap times of both patterns into sample delays measured from the
 * earliest tap and sizes the ring to the span between the earliest and latest. ProcessBuffer
 * stores a block of input and then reads the taps relative to where that block began, in blocks of
 * 32, 16 and finally 4 frames. Init does not clear the ring, so Reset belongs between Init and the
 * first ProcessBuffer.
 */
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ERUnitDual.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

namespace {

// Serves twice: as the extra ring length and as the length of the repeated head, hence the 2 *
// kMirror in the allocation.
const ZuUInt32 kMirror = 32;

// Keeps the taps whose delay is past the last kept one: equal delays keep the first of a run, and a
// list out of order cannot put taps out of order.
ZuUInt16 SetupSide(const ZuRiriDeve::TapInfo* in_pTaps, ZuUInt32 in_uNumTaps, float s, float tmin, float f,
                   ZuUInt32 L, float* out_pGains, ZuUInt16* out_pDelays) {
  ZuUInt16 uKept = 0;
  ZuUInt32 uLastD = 0;
  for (ZuUInt32 k = 0; k < in_uNumTaps; ++k) {
    // At 48 kHz f is 48, so a tap 5.05 ms after the earliest is 242.4 samples away and gets a
    // delay of 240.
    ZuUInt32 d = ZU::ZuPluginSaturateToU32(f * (in_pTaps[k].fTapTime * s - tmin), 0xFFFFFFFFu) & ~3u;
    // The latest tap can land on L itself: a span of exactly 1000 samples gives L = 1000 and a
    // delay of 1000, brought back to 996.
    if (d >= L) d = L - 4;
    if (uKept > 0 && d <= uLastD) continue;
    uLastD = d;
    out_pGains[uKept] = in_pTaps[k].fTapGain;
    // Fits 16 bits, because d is below L and Init keeps L within 65536.
    out_pDelays[uKept] = (ZuUInt16)d;
    ++uKept;
  }
  return uKept;
}

using namespace ZuSimd;

// Sixteen frames of one tap, read from the ring at in_p.
inline void Tap16(V4F32& a0, V4F32& a1, V4F32& a2, V4F32& a3, float in_fGain, const float* in_p) {
  const V4F32 g = Set(in_fGain);
  a0 = Add(a0, Mul(g, Load(in_p)));
  a1 = Add(a1, Mul(g, Load(in_p + 4)));
  a2 = Add(a2, Mul(g, Load(in_p + 8)));
  a3 = Add(a3, Mul(g, Load(in_p + 12)));
}

// Ring position of the group in_uDelay samples before the group at in_uAt.
inline const float* TapAt(const float* in_pRing, ZuUInt32 in_uRing, ZuUInt32 in_uAt, ZuUInt32 in_uDelay) {
  // Adds the ring length before subtracting, as the unsigned difference would wrap: in a ring of
  // 1032, delay 240 from position 8 is position 800.
  return in_pRing + (in_uAt >= in_uDelay ? in_uAt - in_uDelay : in_uAt + in_uRing - in_uDelay);
}

// Thirty-two frames of one side's taps, eight independent sums, each frame adding the taps in order.
inline void Side32(const float* in_pRing, ZuUInt32 in_uRing, ZuUInt32 in_uAt, const float* in_pGains,
                   const ZuUInt16* in_pDelays, ZuUInt32 in_uTaps, float* out_p) {
  V4F32 a0 = Set(0.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  for (ZuUInt32 k = 0; k < in_uTaps; ++k) {
    // The 32 frames may run past the ring's end, where the repeated head continues them.
    const float* p = TapAt(in_pRing, in_uRing, in_uAt, in_pDelays[k]);
    Tap16(a0, a1, a2, a3, in_pGains[k], p);
    Tap16(a4, a5, a6, a7, in_pGains[k], p + 16);
  }
  Store(out_p, a0);
  Store(out_p + 4, a1);
  Store(out_p + 8, a2);
  Store(out_p + 12, a3);
  Store(out_p + 16, a4);
  Store(out_p + 20, a5);
  Store(out_p + 24, a6);
  Store(out_p + 28, a7);
}

}  // namespace

ERUnitDual::ERUnitDual()
    : uDelayLineLength(0),
      pfDelay(nullptr),
      uWriteOffset(0),
      fTapGainsL(),
      fTapGainsR(),
      uTapDelaysL(),
      uTapDelaysR(),
      uNumTapsL(0),
      uNumTapsR(0) {}

ZURESULT ERUnitDual::Init(IZuPluginMemAlloc* in_pAllocator, float in_fRoomSizeScale,
                          const ZuRiriDeve::TapInfo* in_pTapInfoLeft, const ZuRiriDeve::TapInfo* in_pTapInfoRight,
                          ZuUInt32 in_uNumTapsL, ZuUInt32 in_uNumTapsR, ZuUInt32 in_uSampleRate) {
  // Frees an earlier ring, so Init can be called again, with the allocator that made that ring.
  Term(in_pAllocator);
  if (in_uNumTapsL < 1 || in_uNumTapsL > kMaxTaps || in_uNumTapsR < 1 || in_uNumTapsR > kMaxTaps) return ZU_Fail;
  if (!in_pTapInfoLeft || !in_pTapInfoRight) return ZU_Fail;
  // A scale of 100 doubles the tap times, -100 halves them and 0 leaves them alone.
  const float s = exp2f(in_fRoomSizeScale * 0.01f);
  const float tL0 = in_pTapInfoLeft[0].fTapTime * s, tR0 = in_pTapInfoRight[0].fTapTime * s;
  const float tL1 = in_pTapInfoLeft[in_uNumTapsL - 1].fTapTime * s;
  const float tR1 = in_pTapInfoRight[in_uNumTapsR - 1].fTapTime * s;
  // The first and last entries stand for the earliest and latest tap, so the patterns have to be
  // sorted by time. Subtracting tmin gives the earliest tap a delay of 0.
  const float tmin = tL0 < tR0 ? tL0 : tR0;
  const float tmax = tL1 > tR1 ? tL1 : tR1;
  const float f = (float)in_uSampleRate * 0.001f;
  const float fSpan = f * (tmax - tmin);
  // A NaN span (a NaN time or scale) is as unusable as a huge one.
  if (!(fSpan < 65536.0f)) return ZU_Fail;
  ZuUInt32 n = ZU::ZuPluginSaturateToU32(fSpan, 65536);
  // Patterns with a single tap at the same time have a span of 0 and still need one group.
  if (n < 4) n = 4;
  const ZuUInt32 L = n & ~3u;
  pfDelay = static_cast<float*>(in_pAllocator->Malloc((L + 2 * kMirror) * sizeof(float), __FILE__, __LINE__));
  // Term has left the length at 0 and the pointer null, so ProcessBuffer then gives silence.
  if (!pfDelay) return ZU_InsufficientMemory;
  uDelayLineLength = L;
  uNumTapsL = SetupSide(in_pTapInfoLeft, in_uNumTapsL, s, tmin, f, L, fTapGainsL, uTapDelaysL);
  uNumTapsR = SetupSide(in_pTapInfoRight, in_uNumTapsR, s, tmin, f, L, fTapGainsR, uTapDelaysR);
  uWriteOffset = 0;
  return ZU_Success;
}

void ERUnitDual::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (pfDelay) in_pAllocator->Free(pfDelay);
  pfDelay = nullptr;
  uDelayLineLength = 0;
}

void ERUnitDual::Reset() {
  // The write offset can stay where it is, since the ring is zero everywhere.
  if (pfDelay) memset(pfDelay, 0, (uDelayLineLength + 2 * kMirror) * sizeof(float));
}

void ERUnitDual::WriteGroup(const float* in_p) {
  const V4F32 v = Load(in_p);
  Store(pfDelay + uWriteOffset, v);
  // Repeats the head of the ring past its end; without it a run crossing the end would read stale
  // samples.
  if (uWriteOffset < kMirror) Store(pfDelay + uDelayLineLength + kMirror + uWriteOffset, v);
  uWriteOffset += 4;
  // Equality is enough: the offset moves by 4 and the ring length is a multiple of 4.
  if (uWriteOffset == uDelayLineLength + kMirror) uWriteOffset = 0;
}

void ERUnitDual::ProcessBuffer(const float* in_pfInput, float* out_pfEROutputL, float* out_pfEROutputR,
                               ZuUInt32 in_uNumFrames) {
  // Without a ring the count is 0 and the whole output is zeroed. Otherwise 62 frames split into
  // 32 + 16 + 12, and the last 2 come out as 0.
  const ZuUInt32 uWhole = pfDelay ? in_uNumFrames & ~3u : 0;
  for (ZuUInt32 i = uWhole; i < in_uNumFrames; ++i) out_pfEROutputL[i] = out_pfEROutputR[i] = 0.0f;
  const ZuUInt32 R = uDelayLineLength + kMirror;
  // Taps that both sides have are summed together, and the longer side finishes alone: 10 and 14
  // taps make 10 pairs and 4 single ones.
  const ZuUInt32 uBoth = uNumTapsL < uNumTapsR ? uNumTapsL : uNumTapsR;
  ZuUInt32 j = 0;
  // Blocks of 32 frames, the block's input written first, one side after the other.
  for (; j + 32 <= uWhole; j += 32) {
    // Saved before WriteGroup moves the offset, because delays count from the block's first frame.
    const ZuUInt32 w = uWriteOffset;
    // Input goes in first so that delays shorter than the block find their samples, down to delay
    // 0, which reads this very block.
    for (ZuUInt32 g = 0; g < 32; g += 4) WriteGroup(in_pfInput + j + g);
    Side32(pfDelay, R, w, fTapGainsL, uTapDelaysL, uNumTapsL, out_pfEROutputL + j);
    Side32(pfDelay, R, w, fTapGainsR, uTapDelaysR, uNumTapsR, out_pfEROutputR + j);
  }
  // Then blocks of 16 frames, the block's input written first: four independent sums per side, both sides
  // in one loop, each output still summing its taps in order.
  for (; j + 16 <= uWhole; j += 16) {
    const ZuUInt32 w = uWriteOffset;
    for (ZuUInt32 g = 0; g < 16; g += 4) WriteGroup(in_pfInput + j + g);
    V4F32 l0 = Set(0.0f), l1 = l0, l2 = l0, l3 = l0, r0 = l0, r1 = l0, r2 = l0, r3 = l0;
    for (ZuUInt32 k = 0; k < uBoth; ++k) {
      Tap16(l0, l1, l2, l3, fTapGainsL[k], TapAt(pfDelay, R, w, uTapDelaysL[k]));
      Tap16(r0, r1, r2, r3, fTapGainsR[k], TapAt(pfDelay, R, w, uTapDelaysR[k]));
    }
    for (ZuUInt32 k = uBoth; k < uNumTapsL; ++k)
      Tap16(l0, l1, l2, l3, fTapGainsL[k], TapAt(pfDelay, R, w, uTapDelaysL[k]));
    for (ZuUInt32 k = uBoth; k < uNumTapsR; ++k)
      Tap16(r0, r1, r2, r3, fTapGainsR[k], TapAt(pfDelay, R, w, uTapDelaysR[k]));
    float* pL = out_pfEROutputL + j;
    float* pR = out_pfEROutputR + j;
    Store(pL, l0);
    Store(pL + 4, l1);
    Store(pL + 8, l2);
    Store(pL + 12, l3);
    Store(pR, r0);
    Store(pR + 4, r1);
    Store(pR + 8, r2);
    Store(pR + 12, r3);
  }
  // At most three groups of 4 are left. The taps are added in the same order as in the larger
  // blocks, so the order of summation does not depend on the block size.
  for (; j < uWhole; j += 4) {
    const ZuUInt32 w = uWriteOffset;
    WriteGroup(in_pfInput + j);
    V4F32 l = Set(0.0f), r = l;
    for (ZuUInt32 k = 0; k < uBoth; ++k) {
      l = Add(l, Mul(Set(fTapGainsL[k]), Load(TapAt(pfDelay, R, w, uTapDelaysL[k]))));
      r = Add(r, Mul(Set(fTapGainsR[k]), Load(TapAt(pfDelay, R, w, uTapDelaysR[k]))));
    }
    for (ZuUInt32 k = uBoth; k < uNumTapsL; ++k)
      l = Add(l, Mul(Set(fTapGainsL[k]), Load(TapAt(pfDelay, R, w, uTapDelaysL[k]))));
    for (ZuUInt32 k = uBoth; k < uNumTapsR; ++k)
      r = Add(r, Mul(Set(fTapGainsR[k]), Load(TapAt(pfDelay, R, w, uTapDelaysR[k]))));
    Store(out_pfEROutputL + j, l);
    Store(out_pfEROutputR + j, r);
  }
}

}  // namespace DSP
