/*
 * Runs an all-pass filter over a circular line of input and output pairs, with one offset that
 * carries on from call to call. Init leaves the line's contents undefined, so Reset must follow it
 * before the first ProcessBuffer.
 */
#include "SoundEngine/Plugins/Effects/Common/AllpassFilter.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

ZURESULT AllpassFilter::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLineLength, float in_fG) {
  // Frees an earlier line first, so Init can be called again with a new length.
  Term(in_pAllocator);
  const ZuUInt32 uLength = in_uDelayLineLength == 0 ? 1 : in_uDelayLineLength;
  // At 8 bytes a pair, the largest length takes 0xFFFFFF80 bytes, which still fits a 32-bit
  // size_t.
  if (uLength > 0x1FFFFFF0u) return ZU_InsufficientMemory;
  pfDelay = static_cast<float*>(in_pAllocator->Malign((size_t)uLength * 2 * sizeof(float), 16, __FILE__, __LINE__));
  if (!pfDelay) return ZU_InsufficientMemory;
  uDelayLineLength = uLength;
  uCurOffset = 0;
  fG = in_fG;
  return ZU_Success;
}

void AllpassFilter::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (pfDelay) in_pAllocator->Free(pfDelay);
  pfDelay = nullptr;
  uDelayLineLength = 0;
  uCurOffset = 0;
}

void AllpassFilter::Reset() {
  // The offset can stay where it is: in a line of zeros every position is equal.
  if (pfDelay) memset(pfDelay, 0, (size_t)uDelayLineLength * 2 * sizeof(float));
}

void AllpassFilter::ProcessBuffer(const float* in_pfInBuffer, float* out_pfOutBuffer, ZuUInt32 in_uNumFrames) {
  // Without a line the output buffer is left unwritten.
  if (!pfDelay) return;
  const float g = fG;
  ZuUInt32 uDone = 0;
  while (uDone < in_uNumFrames) {
    // Stops each stretch at the line's end: length 5, offset 3 and 8 frames give stretches of 2, 5
    // and 1.
    ZuUInt32 uChunk = uDelayLineLength - uCurOffset;
    if (uChunk > in_uNumFrames - uDone) uChunk = in_uNumFrames - uDone;
    float* pPair = pfDelay + 2 * (size_t)uCurOffset;
    const float* pIn = in_pfInBuffer + uDone;
    float* pOut = out_pfOutBuffer + uDone;
    ZuUInt32 i = 0;
    // Four frames at a time, the pairs split into inputs and outputs and put back: within a stretch
    // each position is read and written once, so the frames do not depend on each other.
    for (; i + 4 <= uChunk; i += 4) {
      using namespace ZuSimd;
      const V4F32 x = Load(pIn + i);
      const V4F32 p0 = Load(pPair + 2 * i), p1 = Load(pPair + 2 * i + 4);
      const V4F32 t0 = ZipLo(p0, p1), t1 = ZipHi(p0, p1);
      // The two zips of t0 and t1 yield the four old outputs (high) and the four old inputs (low).
      const V4F32 y = Add(Mul(Set(g), Sub(x, ZipHi(t0, t1))), ZipLo(t0, t1));
      Store(pPair + 2 * i, ZipLo(x, y));
      Store(pPair + 2 * i + 4, ZipHi(x, y));
      Store(pOut + i, y);
    }
    for (; i < uChunk; ++i) {
      const float x = pIn[i];
      // With g = 0.5 and a cleared line, an input of 1 gives 0.5; one delay later an input of 0
      // gives 0.5 x (0 - 0.5) + 1 = 0.75.
      const float y = g * (x - pPair[2 * i + 1]) + pPair[2 * i];
      pPair[2 * i] = x;
      pPair[2 * i + 1] = y;
      pOut[i] = y;
    }
    uDone += uChunk;
    uCurOffset += uChunk;
    if (uCurOffset == uDelayLineLength) uCurOffset = 0;
  }
}

}  // namespace DSP
