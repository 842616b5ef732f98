#include "SoundEngine/Plugins/Effects/Common/DelayLine.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

namespace {
ZuUInt32 HeldSamples(ZuUInt32 in_uLength) { return (in_uLength + 3u) & ~3u; }
}  // namespace

ZURESULT DelayLine::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLineLength) {
  Term(in_pAllocator);
  ZuUInt32 uLength = in_uDelayLineLength < 4 ? 4 : in_uDelayLineLength;
  if (uLength > 0x3FFFFFF0u) return ZU_InsufficientMemory;
  pfDelay = static_cast<float*>(in_pAllocator->Malloc((size_t)HeldSamples(uLength) * sizeof(float), __FILE__, __LINE__));
  if (!pfDelay) return ZU_InsufficientMemory;
  uDelayLineLength = uLength;
  uCurOffset = 0;
  return ZU_Success;
}

void DelayLine::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (pfDelay) in_pAllocator->Free(pfDelay);
  pfDelay = nullptr;
  uDelayLineLength = 0;
  uCurOffset = 0;
}

void DelayLine::Reset() {
  if (pfDelay) memset(pfDelay, 0, (size_t)HeldSamples(uDelayLineLength) * sizeof(float));
}

void DelayLine::ProcessBuffer(const float* in_pfInBuffer, float* out_pfOutBuffer, ZuUInt32 in_uNumFrames) {
  if (!pfDelay) return;
  // A short line under a longer buffer: the held samples come out first, the input follows them
  // shifted by the length, and the line keeps the last samples (chunks of a few frames cost more).
  const ZuUInt32 L = uDelayLineLength;
  if (L <= kShortLine && in_uNumFrames >= L) {
    float held[kShortLine];
    for (ZuUInt32 i = 0; i < L; ++i) {
      const ZuUInt32 at = uCurOffset + i;
      held[i] = pfDelay[at < L ? at : at - L];
    }
    const ZuUInt32 uFirst = in_uNumFrames - L;
    for (ZuUInt32 i = 0; i < L; ++i) {
      const ZuUInt32 at = (uCurOffset + uFirst + i) % L;
      pfDelay[at] = in_pfInBuffer[uFirst + i];
    }
    memmove(out_pfOutBuffer + L, in_pfInBuffer, (size_t)uFirst * sizeof(float));
    memcpy(out_pfOutBuffer, held, L * sizeof(float));
    uCurOffset = (uCurOffset + in_uNumFrames) % L;
    return;
  }
  ZuUInt32 uDone = 0;
  while (uDone < in_uNumFrames) {
    ZuUInt32 uChunk = uDelayLineLength - uCurOffset;
    if (uChunk > in_uNumFrames - uDone) uChunk = in_uNumFrames - uDone;
    float* pLine = pfDelay + uCurOffset;
    const float* pIn = in_pfInBuffer + uDone;
    float* pOut = out_pfOutBuffer + uDone;
    ZuUInt32 i = 0;
    // Four frames at a time, read before written: in and out may be the same array.
    for (; i + 4 <= uChunk; i += 4) {
      const ZuSimd::V4F32 x = ZuSimd::Load(pIn + i);
      ZuSimd::Store(pOut + i, ZuSimd::Load(pLine + i));
      ZuSimd::Store(pLine + i, x);
    }
    for (; i < uChunk; ++i) {
      const float x = pIn[i];
      pOut[i] = pLine[i];
      pLine[i] = x;
    }
    uDone += uChunk;
    uCurOffset += uChunk;
    if (uCurOffset == uDelayLineLength) uCurOffset = 0;
  }
}

}  // namespace DSP
