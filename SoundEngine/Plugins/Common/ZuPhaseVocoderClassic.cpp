/*
 * Changes pitch and duration by resynthesising sound from short-time spectra at a fixed output hop
 * of N/4. Input is resampled into a ring by PushInput, Analyse turns windows of it into an older
 * and a newer polar spectrum, and Synthesise blends the two at a fractional position and
 * overlap-adds the result into the output ring, from which finished frames are popped. The
 * position, the phase flag and the discard count are shared by all channels: each channel starts
 * from the same stored values, and they are written back after the last one. The temporary storage
 * must hold N floats.
 */
#include "SoundEngine/Plugins/Common/ZuPhaseVocoderClassic.h"

#include <math.h>

namespace DSP {

ZURESULT CZuPhaseVocoderClassic::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumChannels,
                                      ZuUInt32 in_uSampleRate, ZuUInt32 in_uFFTSize,
                                      ZU::ZuSIMDProcessorSupport in_eSupport) {
  ZURESULT r = CZuResamplingPhaseVocoder::Init(in_pAllocator, in_uNumChannels, in_uSampleRate, in_uFFTSize, in_eSupport);
  if (r != ZU_Success) return r;
  // The window's result is held back and returned at the end, once the channels are allocated.
  const ZURESULT rWindow = m_TimeWindow.Init(in_pAllocator, in_uFFTSize, CZuTimeWindow::WINDOWTYPE_HANN, true, false);
  // NewArray also returns null for 0 or more than 64 channels, which is then reported as lack of
  // memory.
  m_pChannels = NewArray<ChannelClassic>(in_pAllocator, in_uNumChannels);
  if (!m_pChannels) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < in_uNumChannels; ++i) {
    ChannelClassic& ch = m_pChannels[i];
    if ((r = ch.Init(in_pAllocator, in_uFFTSize)) != ZU_Success) return r;
    if ((r = ch.m_FreqWindow[0].Alloc(in_pAllocator, in_uFFTSize)) != ZU_Success) return r;
    if ((r = ch.m_FreqWindow[1].Alloc(in_pAllocator, in_uFFTSize)) != ZU_Success) return r;
    if ((r = ch.m_VocoderWindow.Alloc(in_pAllocator, in_uFFTSize)) != ZU_Success) return r;
  }
  return rWindow;
}

void CZuPhaseVocoderClassic::Term(IZuPluginMemAlloc* in_pAllocator) {
  // Read before the base class is torn down, so that the loop and DeleteArray have the right count
  // whatever that call clears.
  const ZuUInt32 uChannels = m_uNumChannels;
  CZuResamplingPhaseVocoder::Term(in_pAllocator);
  if (m_pChannels) {
    for (ZuUInt32 i = 0; i < uChannels; ++i) {
      ChannelClassic& ch = m_pChannels[i];
      ch.Term(in_pAllocator);
      ch.m_FreqWindow[0].Free(in_pAllocator);
      ch.m_FreqWindow[1].Free(in_pAllocator);
      ch.m_VocoderWindow.Free(in_pAllocator);
    }
  }
  DeleteArray(in_pAllocator, m_pChannels, uChannels);
}

void CZuPhaseVocoderClassic::Reset(bool in_bFillInputBuffer, bool in_bTruncate) {
  m_fInterpPos = 0.0f;
  if (!m_pChannels) return;
  const ZuUInt32 N = m_uFFTSize;
  // Filling takes precedence over truncating. With N = 1024 the three cases pass 1280, 1024 and
  // 256.
  CZuResamplingPhaseVocoder::Reset(in_bFillInputBuffer ? N + N / 4 : (in_bTruncate ? N : N / 4));
  for (ZuUInt32 i = 0; i < m_uNumChannels; ++i) {
    ChannelClassic& ch = m_pChannels[i];
    ch.Reset(N, in_bTruncate);
    // With both spectra marked not ready, either slot can serve as the older one, so
    // m_uFreqWindowIndex need not be rewound.
    ch.m_FreqWindow[0].SetReady(false);
    ch.m_FreqWindow[1].SetReady(false);
    ch.m_VocoderWindow.SetReady(false);
  }
}

// With N = 1024 the squared window sums to 512 and the gain is 1024 / 2048 = 0.5; four overlapping
// squared windows add up to 2, which this brings back to 1.
float CZuPhaseVocoderClassic::CompensationGain() const {
  // The hop over the sum of the squared window: unit gain for square-root Hann windows at hop N/4.
  return (float)m_uFFTSize / (4.0f * m_TimeWindow.CummulativeSum());
}

// Reads one window and turns it into a polar spectrum. ProcessPitchChannel reads and then advances
// by a hop, ExecuteWithResampling advances first; the two must not be mixed on one pass over a
// ring. On false the spectrum stays not ready and the caller tries again on a later pass.
bool CZuPhaseVocoderClassic::Analyse(ZuUInt32 in_uChannel, CZuFreqWindow& io_frame, bool in_bNoMoreData,
                                     bool in_bAdvanceFirst, float* io_pfTemp) {
  CZuResamplingCircularBuffer& ring = m_ResamplingInputAccumBuf[in_uChannel];
  const ZuUInt32 N = m_uFFTSize, H = N / 4;
  if (in_bAdvanceFirst) {
    // A frame that cannot be read yet must not move the ring: the retry would advance a second time
    // and lose a hop of input (after a jump of two hops both frames are read in one pass).
    if (!in_bNoMoreData && ring.FramesReady() < N + H) return false;
    ring.AdvanceFrames(H);
  }
  if (!ring.ReadFrameBlock(io_pfTemp, N, in_bNoMoreData)) return false;
  if (!in_bAdvanceFirst) ring.AdvanceFrames(H);
  m_TimeWindow.Apply(io_pfTemp, N, 1.0f);
  io_frame.Compute(io_pfTemp, N, m_pFftConfig, m_pFftScratchpad);
  io_frame.CartToPol();
  return true;
}

// Produces at most one output window per call and returns whether it did. The work is in two
// stages, so a spectrum that finds the output ring too full stays ready and is pushed by a later
// call. Computing it again would advance the synthesis phases twice.
bool CZuPhaseVocoderClassic::Synthesise(ZuUInt32 in_uChannel, float& io_fPos, bool& io_bInitPhases,
                                        ZuUInt32& io_uDiscard, float in_fStep, float in_fPitch, float* io_pfTemp) {
  ChannelClassic& ch = m_pChannels[in_uChannel];
  const ZuUInt32 N = m_uFFTSize, H = N / 4;
  const ZuUInt32 cur = ch.m_uFreqWindowIndex & 1u;
  CZuFreqWindow& older = ch.m_FreqWindow[cur];
  CZuFreqWindow& newer = ch.m_FreqWindow[1 - cur];
  if (older.IsReady() && newer.IsReady() && !ch.m_VocoderWindow.IsReady()) {
    ch.m_VocoderWindow.ComputeVocoderSpectrum(older.Polar(), newer.Polar(), ch.m_pfPrevSynthesisPhase, H, io_fPos,
                                              io_bInitPhases);
    io_bInitPhases = false;
  }
  if (!ch.m_VocoderWindow.IsReady() || ch.m_OLAOutCircBuf.FreeFrames() < N) return false;
  ch.m_VocoderWindow.ConvertToTimeDomain(io_pfTemp, N, m_pFftConfig, m_pFftScratchpad);
  m_TimeWindow.Apply(io_pfTemp, N, CompensationGain());
  ch.m_OLAOutCircBuf.PushOverlappedWindow(io_pfTemp, H);
  ch.m_VocoderWindow.SetReady(false);
  io_fPos += in_fStep;
  if (io_fPos >= 1.0f) {
    // Far positions (a step that is not finite or huge) are treated as one whole jump.
    const float fSkip = floorf(io_fPos);
    const ZuUInt32 uSkip = fSkip < 64.0f ? (ZuUInt32)fSkip : 64u;
    older.SetReady(false);
    // One whole step makes the newer spectrum the older: flipping the index swaps the roles, and
    // the slot just released is filled next. With a step of 0.5 this happens on every second
    // window.
    if (uSkip < 2) {
      ++ch.m_uFreqWindowIndex;
    } else {
      // Two or more steps pass both spectra. A jump of 2 needs no extra skip, as the next two
      // frames in the ring are the right ones; a jump of 3 drops one further hop from the ring
      // first.
      newer.SetReady(false);
      // What the ring cannot give is skipped from later input, in input frames (the ring holds the input
      // resampled by the pitch factor).
      const ZuUInt32 uSkipFrames = H * (uSkip - 2);
      const ZuUInt32 uShort = uSkipFrames - m_ResamplingInputAccumBuf[in_uChannel].AdvanceFrames(uSkipFrames);
      // Converts back to input frames, rounded to the nearest: 100 missing ring frames at pitch
      // 1.5 become 150 input frames to discard.
      io_uDiscard = (ZuUInt32)((float)uShort * in_fPitch + 0.5f);
    }
    // The fraction is kept so that the average rate stays exact: 2.5 carries on from 0.5.
    io_fPos = fSkip < 64.0f ? io_fPos - fSkip : 0.0f;
  }
  return true;
}

// Shifts the pitch of one channel and keeps its duration. At factor 2, 1024 input frames become
// about 512 in the ring, and a step of 0.5 stretches them back to about 1024. Call it for the
// channels in ascending order with the same frame count, as the last channel's call stores the
// shared state.
ZURESULT CZuPhaseVocoderClassic::ProcessPitchChannel(const float* in_pfInBuf, ZuUInt32 in_uNumFrames,
                                                     bool in_bNoMoreData, ZuUInt32 in_uChannel, float* io_pfOutBuf,
                                                     float in_fResamplingFactor, float* in_pfTempStorage) {
  if (!m_pChannels || in_uChannel >= m_uNumChannels || !in_pfTempStorage) return ZU_DataReady;
  ChannelClassic& ch = m_pChannels[in_uChannel];
  CZuResamplingCircularBuffer& ring = m_ResamplingInputAccumBuf[in_uChannel];
  const ZuUInt32 N = m_uFFTSize, H = N / 4;
  float fPos = m_fInterpPos;
  bool bInit = m_bInitPhases;
  ZuUInt32 uDiscard = m_uInputFramesToDiscard;
  const float* pIn = in_pfInBuf;
  ZuUInt32 uInLeft = in_pfInBuf ? in_uNumFrames : 0;
  ZuUInt32 uWritten = 0;
  ZURESULT eResult = ZU_DataReady;
  const float fStep = 1.0f / in_fResamplingFactor;
  for (ZuUInt32 uMasterBreaker = 0; uMasterBreaker < 100; ++uMasterBreaker) {
    const ZuUInt32 uDiscarded = uInLeft < uDiscard ? uInLeft : uDiscard;
    pIn += uDiscarded;
    uInLeft -= uDiscarded;
    ZuUInt32 uPushed = 0;
    if (pIn && uInLeft) {
      uPushed = PushInput(in_uChannel, pIn, uInLeft, in_fResamplingFactor);
      pIn += uPushed;
      uInLeft -= uPushed;
    }
    // Zeros may follow the last frames only once every input frame is in the ring.
    const bool bLastBlock = in_bNoMoreData && uInLeft == 0;
    const ZuUInt32 cur = ch.m_uFreqWindowIndex & 1u;
    bool bAnalysed = false;
    // The older spectrum is read first: both come from the same ring, and each read moves it on by
    // one hop, so the order of the calls is the order in time.
    if (!ch.m_FreqWindow[cur].IsReady())
      bAnalysed |= Analyse(in_uChannel, ch.m_FreqWindow[cur], bLastBlock, false, in_pfTempStorage);
    if (!ch.m_FreqWindow[1 - cur].IsReady())
      bAnalysed |= Analyse(in_uChannel, ch.m_FreqWindow[1 - cur], bLastBlock, false, in_pfTempStorage);
    // Settled before Synthesise, which may set a new discard count that this pass's frames must
    // not reduce.
    uDiscard -= uDiscarded;
    const bool bSynthesised = Synthesise(in_uChannel, fPos, bInit, uDiscard, fStep, in_fResamplingFactor, in_pfTempStorage);
    // The tail may be flushed once the ring is empty, no spectrum is waiting and no finished
    // frames are left; flushing sooner would cut into windows still to be added.
    const bool bNoMore = bLastBlock && ring.FramesReady() == 0 && !ch.m_VocoderWindow.IsReady() &&
                         ch.m_OLAOutCircBuf.FramesReady() == 0;
    const ZuUInt32 uPopped = io_pfOutBuf ? ch.m_OLAOutCircBuf.PopFrames(io_pfOutBuf + uWritten, H, in_uNumFrames - uWritten, bNoMore) : 0;
    uWritten += uPopped;
    if (bNoMore && ch.m_OLAOutCircBuf.TailFramesToFlush(H) == 0) {
      eResult = ZU_NoMoreData;
      break;
    }
    if (uWritten >= in_uNumFrames && uInLeft == 0) break;
    // A pass that moved nothing would repeat itself unchanged, so the loop ends here.
    if (!uPushed && !uDiscarded && !bAnalysed && !bSynthesised && !uPopped) break;
  }
  // Storing these earlier would make the following channels start from a position already
  // advanced.
  if (in_uChannel + 1 == m_uNumChannels) {
    m_fInterpPos = fPos;
    m_bInitPhases = bInit;
    m_uInputFramesToDiscard = uDiscard;
  }
  return eResult;
}

// Appends output to the output buffer until it is full, the input runs out or the stream ends. The
// step is the time factor over the pitch factor, so 1.5 and 1.5 give 1, where no spectral work is
// needed if the phases are also due to restart.
void CZuPhaseVocoderClassic::ExecuteWithResampling(ZuAudioBuffer* io_pInBuffer, ZuUInt32 in_uInOffset,
                                                   ZuAudioBuffer* io_pOutBuffer, float in_fTSFactor,
                                                   float in_fPitchFactor, bool in_bEnterNoTSMode,
                                                   float* in_pfTempStorage) {
  if (!m_pChannels || !io_pInBuffer || !io_pOutBuffer || !in_pfTempStorage) return;
  if (in_bEnterNoTSMode) m_bInitPhases = true;
  const float fStep = in_fTSFactor / in_fPitchFactor;
  // The plain mode ends as soon as the step differs from 1, but begins only while the phases are
  // waiting to be initialised. A step that merely passes through 1 in mid-stream therefore stays
  // with the vocoder.
  if (fStep != 1.0f)
    m_bNoTSMode = false;
  else if (m_bInitPhases)
    m_bNoTSMode = true;
  const ZuUInt32 N = m_uFFTSize, H = N / 4;
  const bool bInputEnded = io_pInBuffer->eState == ZU_NoMoreData;
  ZuUInt32 uChannels = m_uNumChannels;
  if (io_pInBuffer->NumChannels() < uChannels) uChannels = io_pInBuffer->NumChannels();
  if (io_pOutBuffer->NumChannels() < uChannels) uChannels = io_pOutBuffer->NumChannels();
  // At the end of a stream the input may come without data.
  const ZuUInt32 uInValid = io_pInBuffer->HasData() ? io_pInBuffer->uValidFrames : 0;
  const ZuUInt32 uOutStart = io_pOutBuffer->uValidFrames;
  const ZuUInt32 uOutMax = io_pOutBuffer->uMaxFrames;
  float fPos = m_fInterpPos;
  bool bInit = m_bInitPhases, bStartFill = m_bInputStartFill;
  ZuUInt32 uDiscard = m_uInputFramesToDiscard, uInLeft = uInValid, uOutValid = uOutStart;
  ZURESULT eState = ZU_DataNeeded;
  for (ZuUInt32 i = 0; i < uChannels; ++i) {
    ChannelClassic& ch = m_pChannels[i];
    CZuResamplingCircularBuffer& ring = m_ResamplingInputAccumBuf[i];
    // Reloaded for each channel so that all of them start the buffer from the same state.
    fPos = m_fInterpPos;
    bInit = m_bInitPhases;
    bStartFill = m_bInputStartFill;
    uDiscard = m_uInputFramesToDiscard;
    uInLeft = uInValid;
    uOutValid = uOutStart;
    const float* pIn = uInValid ? io_pInBuffer->GetChannel(i) + in_uInOffset : nullptr;
    float* pOut = io_pOutBuffer->GetChannel(i);
    eState = ZU_DataNeeded;
    for (;;) {
      const ZuUInt32 uDiscarded = uInLeft < uDiscard ? uInLeft : uDiscard;
      pIn += uDiscarded;
      uInLeft -= uDiscarded;
      uDiscard -= uDiscarded;
      if (bStartFill && uInLeft == 0 && !bInputEnded) {
        eState = ZU_DataNeeded;
        break;
      }
      const ZuUInt32 uPushed = uInLeft ? PushInput(i, pIn, uInLeft, in_fPitchFactor) : 0;
      pIn += uPushed;
      uInLeft -= uPushed;
      // Start-up lasts until the ring is completely full. Before that no output is made and more
      // input is asked for, unless the input has ended.
      if (bStartFill && ring.FreeFrames() == 0) bStartFill = false;
      if (bStartFill && uInLeft == 0 && !bInputEnded) {
        eState = ZU_DataNeeded;
        break;
      }
      const bool bNoMoreInput = bInputEnded && uInLeft == 0;
      bool bWorked = uPushed || uDiscarded;
      if (ch.m_OLAOutCircBuf.FreeFrames() >= N) {
        // The advance comes before the read, so a hop more than the window is needed: 1280 frames
        // for N = 1024.
        const bool bEnough = bNoMoreInput || ring.FramesReady() >= N + H;
        if (!m_bNoTSMode) {
          const ZuUInt32 cur = ch.m_uFreqWindowIndex & 1u;
          if (!ch.m_FreqWindow[cur].IsReady() && bEnough)
            bWorked |= Analyse(i, ch.m_FreqWindow[cur], bNoMoreInput, true, in_pfTempStorage);
          // bEnough was taken before the older frame moved the ring, so Analyse checks the level
          // again for this one.
          if (!ch.m_FreqWindow[1 - cur].IsReady() && bEnough)
            bWorked |= Analyse(i, ch.m_FreqWindow[1 - cur], bNoMoreInput, true, in_pfTempStorage);
          bWorked |= Synthesise(i, fPos, bInit, uDiscard, fStep, in_fPitchFactor, in_pfTempStorage);
        } else if (bEnough) {
          const float fAdvance = floorf(fPos * (float)H);
          // A fractional position left by the vocoder is spent as one odd advance: 0.5 with a hop
          // of 256 moves 128 frames. With less than one frame left over, the advance is a normal
          // hop.
          const ZuUInt32 uAdvance = fAdvance >= 1.0f ? (fAdvance < (float)N ? (ZuUInt32)fAdvance : N) : H;
          bWorked |= ring.AdvanceFrames(uAdvance) > 0;
          ch.m_FreqWindow[ch.m_uFreqWindowIndex & 1u].SetReady(false);
          if (ring.ReadFrameBlock(in_pfTempStorage, N, bNoMoreInput)) {
            m_TimeWindow.Apply(in_pfTempStorage, N, 1.0f);
            // The window is applied a second time, with the compensation gain, so the level
            // matches the path through the FFT.
            m_TimeWindow.Apply(in_pfTempStorage, N, CompensationGain());
            ch.m_OLAOutCircBuf.PushOverlappedWindow(in_pfTempStorage, H);
            bWorked = true;
          }
          if (fAdvance >= 1.0f) fPos = 0.0f;
        }
        // After a truncating reset, finished output is thrown away until more than N / 2 frames
        // are gone. The temporary storage is free for this, as its window has already been pushed.
        if (ch.m_bDropOutputFrame) {
          ch.m_uDroppedFramesCounter += ch.DropOutputFrames(N / 2, H, in_pfTempStorage);
          if (ch.m_uDroppedFramesCounter > N / 2) ch.m_bDropOutputFrame = false;
        }
      }
      const bool bFlush = bNoMoreInput && ring.FramesReady() == 0;
      const ZuUInt32 uPopped = ch.m_OLAOutCircBuf.PopFrames(pOut + uOutValid, H, uOutMax - uOutValid, bFlush);
      uOutValid += uPopped;
      // Tested before the full-buffer case, so a buffer filled exactly by the last frames reports
      // the end of the stream.
      if (bFlush && ch.m_OLAOutCircBuf.FramesReady() == 0 && ch.m_OLAOutCircBuf.TailFramesToFlush(H) == 0) {
        eState = ZU_NoMoreData;
        break;
      }
      if (uOutValid >= uOutMax) {
        eState = ZU_DataReady;
        break;
      }
      if (uInLeft == 0 && !bInputEnded) {
        eState = ZU_DataNeeded;
        break;
      }
      if (!bWorked && !uPopped) {
        // Nothing can move (the end of input with frames that cannot be completed): finished.
        eState = bNoMoreInput ? ZU_NoMoreData : ZU_DataNeeded;
        break;
      }
    }
  }
  m_fInterpPos = fPos;
  m_bInitPhases = bInit;
  m_bInputStartFill = bStartFill;
  m_uInputFramesToDiscard = uDiscard;
  // The input's count becomes the frames not taken, while the output's includes the frames that
  // were there before the call.
  io_pInBuffer->uValidFrames = (ZuUInt16)uInLeft;
  io_pOutBuffer->uValidFrames = (ZuUInt16)uOutValid;
  io_pOutBuffer->eState = eState;
}

}  // namespace DSP
