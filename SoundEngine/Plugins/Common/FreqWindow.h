// One spectrum frame of the phase vocoders: N/2 + 1 bins of a real transform of N samples, held either
// as complex values or as magnitude and phase in the same storage. In polar form bins 1..N/2-1 hold the
// negated argument (the sign the 4-lane conversion gives), bins 0 and N/2 the argument itself.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFft/FftInternal/FftProcess.h"
#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace DSP {

struct ZuPolar {
  float fMag;
  float fPhase;
};

class CZuFreqWindow {
 public:
  CZuFreqWindow() : m_pfFreqData(nullptr), m_uFFTSize(0), m_bReady(false), m_bPolar(false) {}

  // Storage for N bins (cleared).
  ZURESULT Alloc(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uFFTSize);
  void Free(IZuPluginMemAlloc* in_pAllocator);

  // Forward transform of an already windowed block of N samples.
  void Compute(const float* in_pfTimeBlock, ZuUInt32 in_uFFTSize, const ZuFft::FftConfig* in_pConfig, void* io_pScratch);
  static void Compute(const float* in_pfTimeBlock, const ZuFft::FftConfig* in_pConfig, void* io_pScratch,
                      ZuFft::cpx_bin* out_pBins);

  void CartToPol();
  static void CartToPol(ZuFft::cpx_bin* io_pBins, ZuUInt32 in_uFFTSize);
  void PolToCart();
  static void PolToCart(ZuPolar* io_pBins, ZuUInt32 in_uFFTSize);

  // Back to cartesian when polar, then the inverse transform into N samples.
  void ConvertToTimeDomain(float* out_pfTimeBlock, ZuUInt32 in_uFFTSize, const ZuFft::FftConfig* in_pConfig,
                           void* io_pScratch);
  static void ConvertToTimeDomain(const ZuFft::cpx_bin* in_pBins, float* out_pfTimeBlock,
                                  const ZuFft::FftConfig* in_pConfig, void* io_pScratch);

  // A synthesis frame at in_fInterpLoc between the older and the newer analysis frame (polar): the
  // magnitudes interpolated, the running synthesis phases advanced by the analysis phase difference.
  void ComputeVocoderSpectrum(const ZuPolar* in_pPreviousFrame, const ZuPolar* in_pNextFrame,
                              float* io_pPreviousSynthPhases, ZuUInt32 in_uHop, float in_fInterpLoc, bool in_bInitPhases);
  static void ComputeVocoderSpectrum(const ZuPolar* in_pPreviousFrame, const ZuPolar* in_pNextFrame,
                                     float* io_pPreviousSynthPhases, ZuUInt32 in_uNumBins, float in_fInterpLoc,
                                     bool in_bInitPhases, ZuPolar* out_pFrame);

  // The 4-lane conversions over n interleaved pairs, in place (negated phases).
  static void PolarToCart(float* io_pfData, ZuUInt32 in_uNumPairs);
  static void PairedCartToPol(float* io_pfData, ZuUInt32 in_uNumPairs);

  ZuFft::cpx_bin* Bins() const { return m_pfFreqData; }
  ZuPolar* Polar() const { return reinterpret_cast<ZuPolar*>(m_pfFreqData); }
  ZuUInt32 FFTSize() const { return m_uFFTSize; }
  bool IsReady() const { return m_bReady; }
  void SetReady(bool in_bReady) { m_bReady = in_bReady; }
  bool IsPolar() const { return m_bPolar; }
  void SetPolar(bool in_bPolar) { m_bPolar = in_bPolar; }

 protected:
  ZuFft::cpx_bin* m_pfFreqData;
  ZuUInt32 m_uFFTSize;
  bool m_bReady;
  bool m_bPolar;
};

}  // namespace DSP
