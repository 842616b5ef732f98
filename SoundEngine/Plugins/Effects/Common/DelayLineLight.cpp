/*
 * Swaps each group of four input samples with the oldest four in a circular buffer, so the output
 * is the input delayed by the buffer's length.
 */
#include "SoundEngine/Plugins/Effects/Common/DelayLineLight.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

ZURESULT CDelayLight::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uDelayLineLength) {
  // Frees a line held from an earlier Init, so calling Init again does not leak.
  Term(in_pAllocator);
  m_uCurrOffset = 0;
  if (in_uDelayLineLength <= 3) return ZU_Success;
  // A request for 10 gives 8; with whole groups the offset lands exactly on the end and no load
  // straddles it.
  const ZuUInt32 uLength = in_uDelayLineLength & ~3u;
  m_pfDelay = static_cast<float*>(in_pAllocator->Malign(uLength * sizeof(float), 16, __FILE__, __LINE__));
  if (!m_pfDelay) return ZU_InsufficientMemory;
  m_uDelayLineLength = uLength;
  Reset();
  return ZU_Success;
}

void CDelayLight::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pfDelay) in_pAllocator->Free(m_pfDelay);
  m_pfDelay = nullptr;
  m_uDelayLineLength = 0;
}

void CDelayLight::Reset() {
  if (m_pfDelay) memset(m_pfDelay, 0, m_uDelayLineLength * sizeof(float));
  m_uCurrOffset = 0;
}

void CDelayLight::ProcessBuffer(const float* in_pIn, float* out_pOut, ZuUInt32 in_uNumFrames) {
  if (!m_pfDelay) {
    if (in_pIn != out_pOut) memmove(out_pOut, in_pIn, in_uNumFrames * sizeof(float));
    return;
  }
  for (ZuUInt32 i = 0; i + 4 <= in_uNumFrames; i += 4) {
    // Read before the store below, which overwrites the input when both pointers are the same.
    const ZuV4F32 x = ZuSimd::Load(in_pIn + i);
    ZuSimd::Store(out_pOut + i, ZuSimd::Load(m_pfDelay + m_uCurrOffset));
    ZuSimd::Store(m_pfDelay + m_uCurrOffset, x);
    m_uCurrOffset += 4;
    if (m_uCurrOffset >= m_uDelayLineLength) m_uCurrOffset = 0;
  }
}

}  // namespace DSP
