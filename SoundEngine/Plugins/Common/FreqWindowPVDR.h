// The spectrum frames of the phase-gradient vocoder: analysis frames with the phase correction and the
// centre cut, and the synthesis frame that integrates phases along time and frequency from the loudest
// bins outwards (phase-gradient heap integration).
#pragma once

#include "SoundEngine/Plugins/Common/FreqWindow.h"
#include "SoundEngine/Plugins/Common/ZuRandomValues.h"

namespace DSP {

// Moves each block's phase reference from its first sample to its centre (by pi k for even N).
class CZuPhaseCorrectionPVDR {
 public:
  CZuPhaseCorrectionPVDR() : m_pPhaseCorrection(nullptr), m_pPhaseCorrectionInv(nullptr) {}
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uFFTSize);
  void Term(IZuPluginMemAlloc* in_pAllocator);

  ZuFft::cpx_bin* m_pPhaseCorrection;
  ZuFft::cpx_bin* m_pPhaseCorrectionInv;
};

class CZuFreqWindowPVDR : public CZuFreqWindow {
 public:
  // Bins 0..N/2-1 times the correction (complex product); bin N/2 unchanged.
  void ApplyPhaseCorrection(const CZuPhaseCorrectionPVDR& in_correction) { Multiply(in_correction.m_pPhaseCorrection); }
  void ApplyPhaseCorrectionInv(const CZuPhaseCorrectionPVDR& in_correction) {
    Multiply(in_correction.m_pPhaseCorrectionInv);
  }
  // Splits two cartesian spectra into sides and centre: S = L + R, D = L - R, a = 0.5 - 0.5 |D| / |S|
  // (0 when |S|^2 is at most 1e-38), Z = a S; L and R become L - Z and R - Z. The centre frame becomes
  // ready and cartesian.
  static void StereoCenterCut(ZuUInt32 in_uFFTSize, CZuFreqWindowPVDR& io_left, CZuFreqWindowPVDR& io_right,
                              CZuFreqWindowPVDR& out_centre);
  // x - 2 pi r, r rounded half away from zero from x / 2 pi.
  static float PrincipalArg(float in_x);
  // Into [-pi, pi).
  static float WrapPhase(float in_x);

 private:
  void Multiply(const ZuFft::cpx_bin* in_pFactors);
};

class CZuVocoderWindowPVDR : public CZuFreqWindowPVDR {
 public:
  struct HeapEntry {
    float fKey;
    ZuInt16 item[2];  // frame tag (-1 previous, 0 current), bin
  };

  CZuVocoderWindowPVDR()
      : m_pHeap(nullptr), m_uHeapSize(0), m_uHeapCapacity(0), m_pbInSet(nullptr), m_uSetCount(0), m_pfScratch(nullptr),
        m_pRandGenerator(nullptr) {}

  // The frame, the heap (room for every bin twice: each bin enters at most once per frame tag, so it
  // never grows), the set of bins waiting for a phase and the per-bin scratch.
  ZURESULT AllocPVDR(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uFFTSize, CZuRandomValues* in_pRandGenerator);
  void FreePVDR(IZuPluginMemAlloc* in_pAllocator);

  void ComputeVocoderSpectrum(const ZuPolar* in_pPreviousFrame, const ZuPolar* in_pCurrentFrame,
                              const ZuPolar* in_pNextFrame, float* io_pPreviousDeltaTime, float* io_pPreviousSynthPhases,
                              ZuUInt32 in_uHopSizeIn, ZuUInt32 in_uHopSizeOut, bool in_bInitPhases, float in_fTolerance);

  ZuUInt32 HeapCapacity() const { return m_uHeapCapacity; }

 private:
  void HeapPush(float in_fKey, ZuInt16 in_iTag, ZuInt16 in_iBin);
  HeapEntry HeapPop();

  HeapEntry* m_pHeap;
  ZuUInt32 m_uHeapSize;
  ZuUInt32 m_uHeapCapacity;
  // Membership by bin in place of a sorted list: the same answers without shifting on removal.
  ZuUInt8* m_pbInSet;
  ZuUInt32 m_uSetCount;
  float* m_pfScratch;  // dt and df, N/2 + 1 each
  CZuRandomValues* m_pRandGenerator;
};

}  // namespace DSP
