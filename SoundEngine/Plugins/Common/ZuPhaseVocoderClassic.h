// The classic resampling phase vocoder: analysis frames every hop of N/4 from the resampled input, each
// synthesis frame at a fractional position between two of them (magnitudes interpolated, phases
// accumulated by the analysis phase difference), overlap-added every hop with a square-root Hann window.
#pragma once

#include "SoundEngine/Plugins/Common/ZuResamplingPhaseVocoder.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

namespace DSP {

class CZuPhaseVocoderClassic : public CZuResamplingPhaseVocoder {
 public:
  struct ChannelClassic : public Channel {
    CZuFreqWindow m_FreqWindow[2];
    CZuFreqWindow m_VocoderWindow;
  };

  CZuPhaseVocoderClassic() : m_pChannels(nullptr), m_fInterpPos(0.0f) {}

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumChannels, ZuUInt32 in_uSampleRate,
                ZuUInt32 in_uFFTSize, ZU::ZuSIMDProcessorSupport in_eSupport);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  // Input rings padded with N + N/4 silent frames (in_bFillInputBuffer), N (in_bTruncate) or N/4.
  void Reset(bool in_bFillInputBuffer, bool in_bTruncate);

  // Channel i, in place of duration: consumes in_uNumFrames input frames (none for a null input) and
  // writes up to as many output frames, pitch-shifted by in_fResamplingFactor. ZU_DataReady, or
  // ZU_NoMoreData once the end of input is flushed. in_pfTempStorage holds N floats.
  ZURESULT ProcessPitchChannel(const float* in_pfInBuf, ZuUInt32 in_uNumFrames, bool in_bNoMoreData, ZuUInt32 in_uChannel,
                               float* io_pfOutBuf, float in_fResamplingFactor, float* in_pfTempStorage);

  // All channels out of place: input from in_uInOffset, output after the output's valid frames; sets
  // the input's valid frames to those left, the output's count and state.
  void ExecuteWithResampling(ZuAudioBuffer* io_pInBuffer, ZuUInt32 in_uInOffset, ZuAudioBuffer* io_pOutBuffer,
                             float in_fTSFactor, float in_fPitchFactor, bool in_bEnterNoTSMode, float* in_pfTempStorage);

  float InterpPos() const { return m_fInterpPos; }
  const ChannelClassic* Channels() const { return m_pChannels; }

 private:
  // Reads, windows and analyses the next block into the frame when it is free and a block is there.
  bool Analyse(ZuUInt32 in_uChannel, CZuFreqWindow& io_frame, bool in_bNoMoreData, bool in_bAdvanceFirst,
               float* io_pfTemp);
  // Synthesises the frame between the channel's two analysis frames into its output ring, advances the
  // position by in_fStep and frees the analysis frames it passed; false when the ring has no room.
  bool Synthesise(ZuUInt32 in_uChannel, float& io_fPos, bool& io_bInitPhases, ZuUInt32& io_uDiscard, float in_fStep,
                  float in_fPitch, float* io_pfTemp);
  float CompensationGain() const;

  ChannelClassic* m_pChannels;
  float m_fInterpPos;
};

}  // namespace DSP
