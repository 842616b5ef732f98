/*
 * Builds a symmetric window and multiplies sample blocks by it. Init allocates and fills only the
 * first half, and Apply uses each stored value twice, once from either end of the block. The fill
 * also leaves the sum of the squared window values, which callers can read for gain scaling.
 */
#include "SoundEngine/Plugins/Common/TimeWindow.h"

#include <math.h>

#include "ZU/SoundEngine/Common/ZuSimd.h"

namespace DSP {

ZURESULT CZuTimeWindow::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uWindowSize, WindowType in_eType,
                             bool in_bWeighthedOLAWin, bool in_bZeroPhase) {
  // Releasing the old half first lets Init be called again with another size or type.
  Term(in_pAllocator);
  const ZuUInt32 uHalf = in_uWindowSize / 2;
  if (uHalf > 0) {
    m_pfWindowData = static_cast<float*>(in_pAllocator->Malign(uHalf * sizeof(float), 16, __FILE__, __LINE__));
    if (!m_pfWindowData) return ZU_InsufficientMemory;
  }
  m_uWindowSize = in_uWindowSize;
  switch (in_eType) {
    case WINDOWTYPE_HAMMING: HammingWindow(in_bWeighthedOLAWin, in_bZeroPhase); break;
    case WINDOWTYPE_HANN: HannWindow(in_bWeighthedOLAWin, in_bZeroPhase); break;
    case WINDOWTYPE_BLACKMAN: BlackmanWindow(in_bWeighthedOLAWin, in_bZeroPhase); break;
    default: RectangularWindow(in_bWeighthedOLAWin, in_bZeroPhase); break;
  }
  return ZU_Success;
}

void CZuTimeWindow::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pfWindowData) in_pAllocator->Free(m_pfWindowData);
  m_pfWindowData = nullptr;
  m_uWindowSize = 0;
}

// Both flags are ignored: a constant 1 is its own square root and has no peak to move.
void CZuTimeWindow::RectangularWindow(bool, bool) {
  for (ZuUInt32 k = 0; k < m_uWindowSize / 2; ++k) m_pfWindowData[k] = 1.0f;
  m_fCummulativeSum = (float)m_uWindowSize;
}
void CZuTimeWindow::HammingWindow(bool in_bWeighted, bool in_bZeroPhase) { Fill(0.54, 0.46, 0.0, in_bWeighted, in_bZeroPhase); }
void CZuTimeWindow::HannWindow(bool in_bWeighted, bool in_bZeroPhase) { Fill(0.5, 0.5, 0.0, in_bWeighted, in_bZeroPhase); }
void CZuTimeWindow::BlackmanWindow(bool in_bWeighted, bool in_bZeroPhase) {
  Fill(0.42, 0.5, 0.08, in_bWeighted, in_bZeroPhase);
}

// w = a0 - a1 cos(phi) + a2 cos(2 phi), phi_k = phi_0 + k 2 pi / (N - 1).
void CZuTimeWindow::Fill(double in_a0, double in_a1, double in_a2, bool in_bWeighted, bool in_bZeroPhase) {
  const ZuUInt32 uHalf = m_uWindowSize / 2;
  const double kPi = 3.14159265358979323846;
  // Starting at pi puts the peak at the block's ends instead of its middle: a Hann window of 4
  // stores 0, 0.75 normally and 1, 0.25 with zero phase.
  const double phi0 = in_bZeroPhase ? kPi : 0.0;
  double sum = 0.0;
  for (ZuUInt32 k = 0; k < uHalf; ++k) {
    const double phi = phi0 + (double)k * 2.0 * kPi / (double)(m_uWindowSize - 1);
    const double w = in_a0 - in_a1 * cos(phi) + in_a2 * cos(2.0 * phi);
    // The weighted form stores the root, so that applying it at both analysis and synthesis gives
    // w once. Rounding can take w just below 0 at a Blackman edge, hence the clamp before the
    // root.
    m_pfWindowData[k] = (float)(in_bWeighted ? sqrt(w < 0.0 ? 0.0 : w) : w);
    // Either way this adds the square of the stored value, as the root squared is w again.
    sum += in_bWeighted ? w : w * w;
  }
  m_fCummulativeSum = 2.0f * (float)sum;
}

// The window passed in must hold at least half of m_uWindowSize values; the frame count is not
// used.
void CZuTimeWindow::Apply(float* io_pfBuf, ZuUInt32, float in_fWinGain, const float* in_pfWindow) const {
  if (!io_pfBuf || !in_pfWindow) return;
  const ZuUInt32 N = m_uWindowSize, uHalf = N / 2;
  for (ZuUInt32 k = 0; k < uHalf; ++k) {
    const float w = in_fWinGain == 1.0f ? in_pfWindow[k] : in_pfWindow[k] * in_fWinGain;
    io_pfBuf[k] *= w;
    io_pfBuf[N - 1 - k] *= w;
  }
}

}  // namespace DSP
