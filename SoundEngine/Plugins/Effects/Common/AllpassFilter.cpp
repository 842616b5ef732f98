#include "SoundEngine/Plugins/Effects/Common/AllpassFilter.h"

#include <string.h>

namespace DSP {

ZURESULT AllpassFilter::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLineLength, float in_fG) {
  Term(in_pAllocator);
  const ZuUInt32 uLength = in_uDelayLineLength == 0 ? 1 : in_uDelayLineLength;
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
  if (pfDelay) memset(pfDelay, 0, (size_t)uDelayLineLength * 2 * sizeof(float));
}

void AllpassFilter::ProcessBuffer(const float* in_pfInBuffer, float* out_pfOutBuffer, ZuUInt32 in_uNumFrames) {
  if (!pfDelay) return;
  const float g = fG;
  ZuUInt32 uDone = 0;
  while (uDone < in_uNumFrames) {
    ZuUInt32 uChunk = uDelayLineLength - uCurOffset;
    if (uChunk > in_uNumFrames - uDone) uChunk = in_uNumFrames - uDone;
    float* pPair = pfDelay + 2 * (size_t)uCurOffset;
    const float* pIn = in_pfInBuffer + uDone;
    float* pOut = out_pfOutBuffer + uDone;
    for (ZuUInt32 i = 0; i < uChunk; ++i) {
      const float x = pIn[i];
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
