// The phase-gradient phase vocoder of the time stretch's quality mode: three analysis frames in a ring,
// phases integrated along time and frequency from the strongest bins outwards, and for stereo an
// optional centre cut that stretches the centre and the two sides separately.
#pragma once

#include "SoundEngine/Plugins/Common/FreqWindowPVDR.h"
#include "SoundEngine/Plugins/Common/ZuResamplingPhaseVocoder.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

namespace DSP {

class CZuPhaseVocoderDoneRight : public CZuResamplingPhaseVocoder {
 public:
  struct ChannelPVDR : public Channel {
    ChannelPVDR() : m_pfPrevDeltaTime(nullptr) {}
    CZuFreqWindowPVDR m_FreqWindowPVDR[3];
    CZuVocoderWindowPVDR m_VocoderWindowPVDR;
    float* m_pfPrevDeltaTime;
  };

  CZuPhaseVocoderDoneRight() : m_pChannels(nullptr), m_uHopSizeOut(0), m_bStereoCenterCut(false) {}

  // With in_bStereoCenterCut and 2 channels, works on 3 internal channels (left side, right side,
  // centre).
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumChannels, ZuUInt32 in_uSampleRate,
                ZuUInt32 in_uFFTSize, ZU::ZuSIMDProcessorSupport in_eSupport, CZuRandomValues* in_pRandGenerator,
                bool in_bStereoCenterCut);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  // Input rings padded with N silent frames; output emptied (dropping the start when in_bTruncate);
  // every frame marked not ready and the ring index back to 0.
  void Reset(bool in_bTruncate);

  // in_fTSFactor: input hop over output hop before the pitch correction; in_fPitchFactor: the
  // resampling ratio; in_pfTempStorage: N floats (2 N with the centre cut).
  void ExecutePVDRWithResampling(ZuAudioBuffer* io_pIn, ZuUInt32 in_uInOffset, ZuAudioBuffer* io_pOut,
                                 float in_fTSFactor, float in_fPitchFactor, bool in_bEnterNoTSMode,
                                 float* in_pfTempStorage, float in_fTolerance);

  ZuUInt32 HopSizeOut() const { return m_uHopSizeOut; }
  bool StereoCenterCut() const { return m_bStereoCenterCut; }
  const ChannelPVDR* Channels() const { return m_pChannels; }
  // N over 4 times the sum of the squared window: unit overlap-add gain of the twice-applied window.
  float CompensationGain() const { return (float)m_uFFTSize / (4.0f * m_TimeWindow.CummulativeSum()); }
  // The analysis hop for the effective factor: rounded T x Hs, at least 1.
  ZuUInt32 AnalysisHop(float in_fT) const;

 private:
  struct CallState {
    ZuUInt32 uDiscard;
    ZuUInt32 uInLeft;
    ZuUInt32 uOutValid;
    bool bStartFill;
    bool bInit;
    ZURESULT eState;
  };
  struct Hops {
    ZuUInt32 uHa;
    ZuUInt32 uDrop;
    float fGain;
    float fTolerance;
    float fPitch;
  };
  // Discards and pushes the channel's input; false (state set) when the start fill needs more input.
  bool FeedInput(ZuUInt32 in_uRing, const float*& io_pIn, CallState& io_s, bool in_bEnded, float in_fPitch);
  void AdvanceInput(ZuUInt32 in_uRing, ZuUInt32 in_uHop, float in_fPitch, CallState& io_s);
  // Reads, windows and analyses the next block into the slot; with in_bPolar also corrected and polar.
  bool AnalyseSlot(ZuUInt32 in_uChannel, ZuUInt32 in_uRing, CZuFreqWindowPVDR& io_slot, bool in_bNoMoreInput,
                   const Hops& in_hops, CallState& io_s, bool in_bPolar, float* io_pfTemp);
  // Synthesis from the three slots when ready; in no-time-stretch mode the current frame is copied.
  bool Synthesise(ZuUInt32 in_uChannel, const Hops& in_hops, bool in_bCopyCurrent, bool& io_bInit, float* io_pfTemp);
  void Drop(ZuUInt32 in_uChannel, const Hops& in_hops, float* io_pfTemp);
  // Pops up to a hop into out; returns false and sets the state when the channel's call is over.
  ZuUInt32 PopOutput(ZuUInt32 in_uChannel, ZuUInt32 in_uRing, float* out_pfOut, ZuUInt32 in_uOutMax, bool in_bEnded,
                     const CallState& in_s);
  // The end of the channel's call: NoMoreData, DataReady or DataNeeded in that order, or false to go on.
  bool CallOver(ZuUInt32 in_uRing, const ZuUInt32* in_pOla, ZuUInt32 in_uNumOla, ZuUInt32 in_uOutMax, bool in_bEnded,
                CallState& io_s) const;
  void ExecuteNormal(ZuAudioBuffer* io_pIn, ZuUInt32 in_uInOffset, ZuAudioBuffer* io_pOut, const Hops& in_hops,
                     float* in_pfTempStorage);
  void ExecuteStereo(ZuAudioBuffer* io_pIn, ZuUInt32 in_uInOffset, ZuAudioBuffer* io_pOut, const Hops& in_hops,
                     float* in_pfTempStorage);
  CallState StartState(const ZuAudioBuffer& in_in, const ZuAudioBuffer& in_out) const;
  void StoreState(const CallState& in_s, ZuAudioBuffer* io_pIn, ZuAudioBuffer* io_pOut);

  CZuPhaseCorrectionPVDR m_PhaseCorrectionPVDR;
  ChannelPVDR* m_pChannels;
  ZuUInt32 m_uHopSizeOut;
  bool m_bStereoCenterCut;
};

}  // namespace DSP
