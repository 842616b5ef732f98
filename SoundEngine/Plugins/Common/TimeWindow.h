// The phase vocoders' analysis and synthesis window, stored as its first half.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace DSP {

class CZuTimeWindow {
 public:
  enum WindowType : ZuUInt32 {
    WINDOWTYPE_RECTANGULAR = 0,
    WINDOWTYPE_HAMMING = 1,
    WINDOWTYPE_HANN = 2,
    WINDOWTYPE_BLACKMAN = 3,
  };

  CZuTimeWindow() : m_pfWindowData(nullptr), m_uWindowSize(0), m_fCummulativeSum(0.0f) {}

  // Any type but 1 to 3 gives the rectangular window.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uWindowSize, WindowType in_eType,
                bool in_bWeighthedOLAWin, bool in_bZeroPhase);
  void Term(IZuPluginMemAlloc* in_pAllocator);

  // Multiplies the window's N samples (whatever in_uNumFrames says) by the window times the gain.
  void Apply(float* io_pfBuf, ZuUInt32 in_uNumFrames, float in_fWinGain) const {
    Apply(io_pfBuf, in_uNumFrames, in_fWinGain, m_pfWindowData);
  }
  void Apply(float* io_pfBuf, ZuUInt32 in_uNumFrames, const float* in_pfWindow) const {
    Apply(io_pfBuf, in_uNumFrames, 1.0f, in_pfWindow);
  }
  void Apply(float* io_pfBuf, ZuUInt32 in_uNumFrames, float in_fWinGain, const float* in_pfWindow) const;

  const float* Data() const { return m_pfWindowData; }
  ZuUInt32 Size() const { return m_uWindowSize; }
  float CummulativeSum() const { return m_fCummulativeSum; }

 private:
  void RectangularWindow(bool in_bWeighthedOLAWin, bool in_bZeroPhase);
  void HammingWindow(bool in_bWeighthedOLAWin, bool in_bZeroPhase);
  void HannWindow(bool in_bWeighthedOLAWin, bool in_bZeroPhase);
  void BlackmanWindow(bool in_bWeighthedOLAWin, bool in_bZeroPhase);
  void Fill(double in_a0, double in_a1, double in_a2, bool in_bWeighthedOLAWin, bool in_bZeroPhase);

  float* m_pfWindowData;
  ZuUInt32 m_uWindowSize;
  float m_fCummulativeSum;
};

}  // namespace DSP
