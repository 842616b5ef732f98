// The base of the phase vocoders: the time window, the FFT plan and scratch shared by all channels, the
// shared flags and the per-channel overlap-add output state.
#pragma once

#include "SoundEngine/Plugins/Common/FreqWindow.h"
#include "SoundEngine/Plugins/Common/OLACircularBuffer.h"
#include "SoundEngine/Plugins/Common/TimeWindow.h"
#include <new>

#include "ZU/SoundEngine/Common/ZuProcessorFeatures.h"

namespace DSP {

class CZuPhaseVocoder {
 public:
  struct Channel {
    Channel()
        : m_pfPrevSynthesisPhase(nullptr), m_uDroppedFramesCounter(0), m_uFreqWindowIndex(0), m_bDropOutputFrame(false) {}
    // The N/2 + 1 synthesis phases, then the output ring of N frames with a window of N.
    ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uFFTSize);
    void Term(IZuPluginMemAlloc* in_pAllocator);
    void Reset(ZuUInt32 in_uFFTSize, bool in_bTruncate);
    // Drops up to in_uMax ready output frames (cleared, as later windows add onto them); returns them.
    ZuUInt32 DropOutputFrames(ZuUInt32 in_uMax, ZuUInt32 in_uHop, float* io_pfScratch);

    CZuOLACircularBuffer m_OLAOutCircBuf;
    float* m_pfPrevSynthesisPhase;
    ZuUInt32 m_uDroppedFramesCounter;
    ZuUInt8 m_uFreqWindowIndex;
    bool m_bDropOutputFrame;
  };

  CZuPhaseVocoder()
      : m_pFftConfig(nullptr),
        m_pFftScratchpad(nullptr),
        m_uNumChannels(0),
        m_uSampleRate(0),
        m_uFFTSize(0),
        m_uInputFramesToDiscard(0),
        m_bInitPhases(true),
        m_bInputStartFill(true),
        m_bNoTSMode(false) {}

  // The plan and its scratch. N must be a multiple of 8 from 16 up (ZU_InvalidParameter otherwise:
  // an odd size has no plan, and the hop is N / 4).
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumChannels, ZuUInt32 in_uSampleRate,
                ZuUInt32 in_uFFTSize, ZU::ZuSIMDProcessorSupport in_eSupport);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();

  ZuUInt32 FFTSize() const { return m_uFFTSize; }
  ZuUInt32 NumChannels() const { return m_uNumChannels; }
  bool InitPhases() const { return m_bInitPhases; }
  bool NoTSMode() const { return m_bNoTSMode; }
  bool InputStartFill() const { return m_bInputStartFill; }
  ZuUInt32 InputFramesToDiscard() const { return m_uInputFramesToDiscard; }
  const CZuTimeWindow& TimeWindow() const { return m_TimeWindow; }

  static bool IsValidFFTSize(ZuUInt32 in_uFFTSize) {
    return in_uFFTSize >= 16 && in_uFFTSize <= 65536 && (in_uFFTSize % 8) == 0;
  }

 protected:
  // Allocates an array of n objects (constructed), or null.
  template <class T>
  static T* NewArray(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uCount);
  template <class T>
  static void DeleteArray(IZuPluginMemAlloc* in_pAllocator, T*& io_pArray, ZuUInt32 in_uCount);

  CZuTimeWindow m_TimeWindow;
  ZuFft::FftConfig* m_pFftConfig;
  void* m_pFftScratchpad;
  ZuUInt32 m_uNumChannels;
  ZuUInt32 m_uSampleRate;
  ZuUInt32 m_uFFTSize;
  ZuUInt32 m_uInputFramesToDiscard;
  bool m_bInitPhases;
  bool m_bInputStartFill;
  bool m_bNoTSMode;
};

template <class T>
T* CZuPhaseVocoder::NewArray(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uCount) {
  if (in_uCount == 0 || in_uCount > 64) return nullptr;
  void* p = in_pAllocator->Malloc(in_uCount * sizeof(T), __FILE__, __LINE__);
  if (!p) return nullptr;
  T* a = static_cast<T*>(p);
  for (ZuUInt32 i = 0; i < in_uCount; ++i) new (&a[i]) T();
  return a;
}

template <class T>
void CZuPhaseVocoder::DeleteArray(IZuPluginMemAlloc* in_pAllocator, T*& io_pArray, ZuUInt32 in_uCount) {
  if (!io_pArray) return;
  for (ZuUInt32 i = 0; i < in_uCount; ++i) io_pArray[i].~T();
  in_pAllocator->Free(io_pArray);
  io_pArray = nullptr;
}

}  // namespace DSP
