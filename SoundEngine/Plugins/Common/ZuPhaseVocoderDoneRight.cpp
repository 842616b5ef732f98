/*
 * Stretches time and shifts pitch by cutting resampled input into overlapping blocks and
 * overlap-adding them at a fixed output hop of a quarter FFT. ExecutePVDRWithResampling turns the
 * two factors into an analysis hop, then runs either ExecuteNormal, one channel after another, or
 * ExecuteStereo, with left, right and centre in step. Both loop over the same stages: feed the
 * input ring, fill free analysis slots, synthesise one frame, drop start-up output, pop a hop, and
 * test whether the call is over. Progress within a call lives in a CallState, copied from the
 * members at the start and written back once at the end.
 */
#include "SoundEngine/Plugins/Common/ZuPhaseVocoderDoneRight.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Effects/Common/Mix2Interp.h"

namespace DSP {

ZURESULT CZuPhaseVocoderDoneRight::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumChannels,
                                        ZuUInt32 in_uSampleRate, ZuUInt32 in_uFFTSize,
                                        ZU::ZuSIMDProcessorSupport in_eSupport, CZuRandomValues* in_pRandGenerator,
                                        bool in_bStereoCenterCut) {
  // The cut needs exactly two channels; with any other count the request is ignored and the
  // channels are handled separately.
  m_bStereoCenterCut = in_bStereoCenterCut && in_uNumChannels == 2;
  const ZuUInt32 uChannels = m_bStereoCenterCut ? 3 : in_uNumChannels;
  ZURESULT r = CZuResamplingPhaseVocoder::Init(in_pAllocator, uChannels, in_uSampleRate, in_uFFTSize, in_eSupport);
  if (r != ZU_Success) return r;
  m_pChannels = NewArray<ChannelPVDR>(in_pAllocator, uChannels);
  if (!m_pChannels) return ZU_InsufficientMemory;
  const ZuUInt32 uBins = in_uFFTSize / 2 + 1;
  for (ZuUInt32 i = 0; i < uChannels; ++i) {
    ChannelPVDR& ch = m_pChannels[i];
    if ((r = ch.Init(in_pAllocator, in_uFFTSize)) != ZU_Success) return r;
    for (int s = 0; s < 3; ++s)
      if ((r = ch.m_FreqWindowPVDR[s].Alloc(in_pAllocator, in_uFFTSize)) != ZU_Success) return r;
    if ((r = ch.m_VocoderWindowPVDR.AllocPVDR(in_pAllocator, in_uFFTSize, in_pRandGenerator)) != ZU_Success) return r;
    ch.m_pfPrevDeltaTime = static_cast<float*>(in_pAllocator->Malign(uBins * sizeof(float), 16, __FILE__, __LINE__));
    if (!ch.m_pfPrevDeltaTime) return ZU_InsufficientMemory;
    memset(ch.m_pfPrevDeltaTime, 0, uBins * sizeof(float));
  }
  if ((r = m_TimeWindow.Init(in_pAllocator, in_uFFTSize, CZuTimeWindow::WINDOWTYPE_BLACKMAN, false, false)) != ZU_Success)
    return r;
  if ((r = m_PhaseCorrectionPVDR.Init(in_pAllocator, in_uFFTSize)) != ZU_Success) return r;
  // The output hop is fixed at a quarter of the FFT size, for example 512 for 2048; stretching
  // changes only the analysis hop.
  m_uHopSizeOut = in_uFFTSize / 4;
  return ZU_Success;
}

void CZuPhaseVocoderDoneRight::Term(IZuPluginMemAlloc* in_pAllocator) {
  const ZuUInt32 uChannels = m_uNumChannels;
  if (m_pChannels) {
    // What each channel owns is released first, because the pointers to it are lost once the array
    // is deleted.
    for (ZuUInt32 i = 0; i < uChannels; ++i) {
      ChannelPVDR& ch = m_pChannels[i];
      for (int s = 0; s < 3; ++s) ch.m_FreqWindowPVDR[s].Free(in_pAllocator);
      ch.m_VocoderWindowPVDR.FreePVDR(in_pAllocator);
      if (ch.m_pfPrevDeltaTime) in_pAllocator->Free(ch.m_pfPrevDeltaTime);
      ch.m_pfPrevDeltaTime = nullptr;
      ch.Term(in_pAllocator);
    }
  }
  DeleteArray(in_pAllocator, m_pChannels, uChannels);
  m_PhaseCorrectionPVDR.Term(in_pAllocator);
  CZuResamplingPhaseVocoder::Term(in_pAllocator);
  m_uHopSizeOut = 0;
}

void CZuPhaseVocoderDoneRight::Reset(bool in_bTruncate) {
  if (!m_pChannels) return;
  const ZuUInt32 N = m_uFFTSize;
  CZuResamplingPhaseVocoder::Reset(N);
  for (ZuUInt32 i = 0; i < m_uNumChannels; ++i) {
    ChannelPVDR& ch = m_pChannels[i];
    ch.Reset(N, in_bTruncate);
    for (int s = 0; s < 3; ++s) ch.m_FreqWindowPVDR[s].SetReady(false);
    ch.m_VocoderWindowPVDR.SetReady(false);
    // With all three slots free and the index at 0, the next stretched call refills them in time
    // order: slot 0 previous, 1 current, 2 next.
    ch.m_uFreqWindowIndex = 0;
    memset(ch.m_pfPrevDeltaTime, 0, (N / 2 + 1) * sizeof(float));
  }
}

// Adding 0.5 before truncation rounds to nearest: with an output hop of 512, a factor of 1.5 gives
// 768.5 and so 768. The negated comparison also sends NaN to 1, and the upper bound keeps the
// float within what the integer cast can hold. The hop is never 0, so each analysed block moves
// the input on.
ZuUInt32 CZuPhaseVocoderDoneRight::AnalysisHop(float in_fT) const {
  const float v = in_fT * (float)m_uHopSizeOut + 0.5f;
  if (!(v >= 1.0f)) return 1;
  // Beyond a few windows the rest is discarded from later input anyway.
  const float fMax = 64.0f * (float)m_uFFTSize;
  return v < fMax ? (ZuUInt32)v : (ZuUInt32)fMax;
}

// Only takes a snapshot and changes no member, so several channels can start from the same point.
// DataNeeded is the state reported if nothing later replaces it.
CZuPhaseVocoderDoneRight::CallState CZuPhaseVocoderDoneRight::StartState(const ZuAudioBuffer& in_in,
                                                                       const ZuAudioBuffer& in_out) const {
  CallState s;
  s.uDiscard = m_uInputFramesToDiscard;
  s.uInLeft = in_in.HasData() ? in_in.uValidFrames : 0;  // at the end of a stream, maybe no data
  s.uOutValid = in_out.uValidFrames;
  s.bStartFill = m_bInputStartFill;
  s.bInit = m_bInitPhases;
  s.eState = ZU_DataNeeded;
  return s;
}

void CZuPhaseVocoderDoneRight::StoreState(const CallState& in_s, ZuAudioBuffer* io_pIn, ZuAudioBuffer* io_pOut) {
  m_uInputFramesToDiscard = in_s.uDiscard;
  m_bInputStartFill = in_s.bStartFill;
  m_bInitPhases = in_s.bInit;
  io_pIn->uValidFrames = (ZuUInt16)in_s.uInLeft;
  io_pOut->uValidFrames = (ZuUInt16)in_s.uOutValid;
  io_pOut->eState = in_s.eState;
}

// Pending discards come off before anything is pushed, otherwise frames the hop has already passed
// would be analysed. With 300 frames left and 500 to discard, all 300 go and 200 remain for the
// next call. During the start fill the caller must wait until the ring is full, unless the stream
// has ended, when whatever is there has to do.
bool CZuPhaseVocoderDoneRight::FeedInput(ZuUInt32 in_uRing, const float*& io_pIn, CallState& io_s, bool in_bEnded,
                                         float in_fPitch) {
  const ZuUInt32 d = io_s.uInLeft < io_s.uDiscard ? io_s.uInLeft : io_s.uDiscard;
  io_pIn += d;
  io_s.uInLeft -= d;
  io_s.uDiscard -= d;
  if (io_s.bStartFill && io_s.uInLeft == 0 && !in_bEnded) {
    io_s.eState = ZU_DataNeeded;
    return false;
  }
  if (io_s.uInLeft) {
    // The push may take only part of the input; the pointer and the count move by what it took,
    // and the rest waits for another turn of the loop.
    const ZuUInt32 n = PushInput(in_uRing, io_pIn, io_s.uInLeft, in_fPitch);
    io_pIn += n;
    io_s.uInLeft -= n;
  }
  if (io_s.bStartFill && m_ResamplingInputAccumBuf[in_uRing].FreeFrames() == 0) io_s.bStartFill = false;
  if (io_s.bStartFill && io_s.uInLeft == 0 && !in_bEnded) {
    io_s.eState = ZU_DataNeeded;
    return false;
  }
  return true;
}

void CZuPhaseVocoderDoneRight::AdvanceInput(ZuUInt32 in_uRing, ZuUInt32 in_uHop, float in_fPitch, CallState& io_s) {
  // What the ring cannot give is skipped from later input (in input frames: the ring holds the input
  // resampled by the pitch factor), so the real hop is the one in the phase model.
  const ZuUInt32 uShort = in_uHop - m_ResamplingInputAccumBuf[in_uRing].AdvanceFrames(in_uHop);
  // For example, a shortfall of 1000 ring frames at a pitch factor of 2 becomes 2000 input frames
  // to discard.
  if (uShort) io_s.uDiscard += (ZuUInt32)((float)uShort * in_fPitch + 0.5f);
}

// Fails without touching the slot when no block can be read. Reading and advancing are separate
// steps, so successive blocks overlap whenever the hop is shorter than N. The stereo path passes
// in_bPolar as false because the centre cut must come before phase correction and polar
// conversion.
bool CZuPhaseVocoderDoneRight::AnalyseSlot(ZuUInt32, ZuUInt32 in_uRing, CZuFreqWindowPVDR& io_slot,
                                           bool in_bNoMoreInput, const Hops& in_hops, CallState& io_s, bool in_bPolar,
                                           float* io_pfTemp) {
  const ZuUInt32 N = m_uFFTSize;
  if (!m_ResamplingInputAccumBuf[in_uRing].ReadFrameBlock(io_pfTemp, N, in_bNoMoreInput)) return false;
  AdvanceInput(in_uRing, in_hops.uHa, in_hops.fPitch, io_s);
  m_TimeWindow.Apply(io_pfTemp, N, 1.0f);
  io_slot.Compute(io_pfTemp, N, m_pFftConfig, m_pFftScratchpad);
  if (in_bPolar) {
    io_slot.ApplyPhaseCorrection(m_PhaseCorrectionPVDR);
    io_slot.CartToPol();
  }
  return true;
}

// The index names the oldest of three slots. At index 4, slot 1 is previous, 2 current and 0 next;
// afterwards only slot 1 is freed, and at index 5 it takes the role of next while the others each
// move back one place. A false return changes nothing, so the caller can try again once slots or
// room are available.
bool CZuPhaseVocoderDoneRight::Synthesise(ZuUInt32 in_uChannel, const Hops& in_hops, bool in_bCopyCurrent,
                                          bool& io_bInit, float* io_pfTemp) {
  ChannelPVDR& ch = m_pChannels[in_uChannel];
  const ZuUInt32 N = m_uFFTSize, idx = ch.m_uFreqWindowIndex;
  CZuFreqWindowPVDR& prev = ch.m_FreqWindowPVDR[idx % 3];
  CZuFreqWindowPVDR& cur = ch.m_FreqWindowPVDR[(idx + 1) % 3];
  CZuFreqWindowPVDR& next = ch.m_FreqWindowPVDR[(idx + 2) % 3];
  if (!prev.IsReady() || !cur.IsReady() || !next.IsReady() || !prev.IsPolar() || !cur.IsPolar() || !next.IsPolar())
    return false;
  if (ch.m_OLAOutCircBuf.FreeFrames() < N) return false;
  CZuVocoderWindowPVDR& synth = ch.m_VocoderWindowPVDR;
  // With no time stretch the analysis phases can be used as they are, so the current spectrum is
  // copied instead of having its phases integrated.
  if (in_bCopyCurrent) {
    memcpy(synth.Polar(), cur.Polar(), (N / 2 + 1) * sizeof(ZuPolar));
    synth.SetReady(true);
    synth.SetPolar(true);
  } else {
    synth.ComputeVocoderSpectrum(prev.Polar(), cur.Polar(), next.Polar(), ch.m_pfPrevDeltaTime,
                                 ch.m_pfPrevSynthesisPhase, in_hops.uHa, m_uHopSizeOut, io_bInit, in_hops.fTolerance);
  }
  // These steps undo the analysis in reverse order: back to Cartesian, phase correction inverted,
  // then the inverse transform.
  synth.PolToCart();
  synth.ApplyPhaseCorrectionInv(m_PhaseCorrectionPVDR);
  synth.ConvertToTimeDomain(io_pfTemp, N, m_pFftConfig, m_pFftScratchpad);
  // This is the second application of the window, so the compensation gain goes in here and not at
  // analysis.
  m_TimeWindow.Apply(io_pfTemp, N, in_hops.fGain);
  ch.m_OLAOutCircBuf.PushOverlappedWindow(io_pfTemp, m_uHopSizeOut);
  synth.SetReady(false);
  prev.SetReady(false);
  // 254 goes straight to 0, so the index modulo 3 keeps its cycle.
  ch.m_uFreqWindowIndex = (ZuUInt8)(idx >= 254 ? 0 : idx + 1);
  // Cleared only once a frame has been made, so a failed attempt leaves the phase start pending.
  io_bInit = false;
  return true;
}

// The count is kept in the channel, so a drop can spread over several turns and calls. It ends
// only when the count is strictly above uDrop.
void CZuPhaseVocoderDoneRight::Drop(ZuUInt32 in_uChannel, const Hops& in_hops, float* io_pfTemp) {
  ChannelPVDR& ch = m_pChannels[in_uChannel];
  if (!ch.m_bDropOutputFrame) return;
  ch.m_uDroppedFramesCounter += ch.DropOutputFrames(in_hops.uDrop, m_uHopSizeOut, io_pfTemp);
  if (ch.m_uDroppedFramesCounter > in_hops.uDrop) ch.m_bDropOutputFrame = false;
}

// Asks for at most one hop, and less when the buffer is nearly full: with 900 of 1024 frames used
// and a hop of 512, it asks for 124. Flushing is requested only when the stream has ended and both
// the caller's input and the ring are empty.
ZuUInt32 CZuPhaseVocoderDoneRight::PopOutput(ZuUInt32 in_uChannel, ZuUInt32 in_uRing, float* out_pfOut,
                                             ZuUInt32 in_uOutMax, bool in_bEnded, const CallState& in_s) {
  const bool bFlush = in_bEnded && in_s.uInLeft == 0 && m_ResamplingInputAccumBuf[in_uRing].FramesReady() == 0;
  const ZuUInt32 uRoom = in_uOutMax > in_s.uOutValid ? in_uOutMax - in_s.uOutValid : 0;
  const ZuUInt32 uWant = uRoom < m_uHopSizeOut ? uRoom : m_uHopSizeOut;
  return m_pChannels[in_uChannel].m_OLAOutCircBuf.PopFrames(out_pfOut, m_uHopSizeOut, uWant, bFlush);
}

// The end of the stream is tested first, so a buffer filled exactly by the last frames reports
// NoMoreData and not DataReady. Every listed output ring must be empty, its tail included, before
// that holds.
bool CZuPhaseVocoderDoneRight::CallOver(ZuUInt32 in_uRing, const ZuUInt32* in_pOla, ZuUInt32 in_uNumOla,
                                        ZuUInt32 in_uOutMax, bool in_bEnded, CallState& io_s) const {
  bool bEmpty = in_bEnded && io_s.uInLeft == 0 && m_ResamplingInputAccumBuf[in_uRing].FramesReady() == 0;
  for (ZuUInt32 c = 0; c < in_uNumOla && bEmpty; ++c) {
    const CZuOLACircularBuffer& ola = m_pChannels[in_pOla[c]].m_OLAOutCircBuf;
    bEmpty = ola.FramesReady() == 0 && ola.TailFramesToFlush(m_uHopSizeOut) == 0;
  }
  if (bEmpty) {
    io_s.eState = ZU_NoMoreData;
    return true;
  }
  if (io_s.uOutValid >= in_uOutMax) {
    io_s.eState = ZU_DataReady;
    return true;
  }
  if (io_s.uInLeft == 0 && !in_bEnded) {
    io_s.eState = ZU_DataNeeded;
    return true;
  }
  return false;
}

void CZuPhaseVocoderDoneRight::ExecutePVDRWithResampling(ZuAudioBuffer* io_pIn, ZuUInt32 in_uInOffset,
                                                         ZuAudioBuffer* io_pOut, float in_fTSFactor,
                                                         float in_fPitchFactor, bool in_bEnterNoTSMode,
                                                         float* in_pfTempStorage, float in_fTolerance) {
  if (!m_pChannels || !io_pIn || !io_pOut || !in_pfTempStorage) return;
  // A restart of the phases is also what lets the test below enter the mode without time stretch.
  if (in_bEnterNoTSMode) m_bInitPhases = true;
  // Resampling by the pitch factor already changes the length, so only the quotient is left to
  // stretch: factors of 1.5 and 1.5 give 1, which is resampling alone.
  const float T = in_fTSFactor / in_fPitchFactor;
  if (T != 1.0f)
    m_bNoTSMode = false;
  else if (m_bInitPhases)
    m_bNoTSMode = true;
  Hops h;
  h.uHa = AnalysisHop(T);
  h.fGain = CompensationGain();
  // Half a window measured in output frames: N of 2048 and T of 2 give 512. The next line bounds
  // it before the cast, with infinity becoming 1000000000 and NaN or a negative value 0.
  const float fDrop = (float)m_uFFTSize * 0.5f / T;
  h.uDrop = fDrop >= 0.0f && fDrop < 1e9f ? (ZuUInt32)fDrop : (fDrop >= 1e9f ? 1000000000u : 0u);
  // Only NaN differs from itself, so this replaces a NaN tolerance with 0.0001.
  h.fTolerance = in_fTolerance == in_fTolerance ? in_fTolerance : 0.0001f;
  h.fPitch = in_fPitchFactor;
  if (m_bStereoCenterCut && m_uNumChannels == 3)
    ExecuteStereo(io_pIn, in_uInOffset, io_pOut, h, in_pfTempStorage);
  else
    ExecuteNormal(io_pIn, in_uInOffset, io_pOut, h, in_pfTempStorage);
  if (T == 1.0f && in_bEnterNoTSMode) m_bNoTSMode = true;
}

void CZuPhaseVocoderDoneRight::ExecuteNormal(ZuAudioBuffer* io_pIn, ZuUInt32 in_uInOffset, ZuAudioBuffer* io_pOut,
                                             const Hops& in_hops, float* in_pfTemp) {
  const ZuUInt32 N = m_uFFTSize;
  const bool bEnded = io_pIn->eState == ZU_NoMoreData;
  ZuUInt32 uChannels = m_uNumChannels;
  if (io_pIn->NumChannels() < uChannels) uChannels = io_pIn->NumChannels();
  if (io_pOut->NumChannels() < uChannels) uChannels = io_pOut->NumChannels();
  // This first state is what gets stored if there are no channels to process.
  CallState s = StartState(*io_pIn, *io_pOut);
  for (ZuUInt32 i = 0; i < uChannels; ++i) {
    // Every channel restarts from the members, which stay unchanged until the end, so each sees
    // the same input count, discard and phase flag.
    s = StartState(*io_pIn, *io_pOut);
    ChannelPVDR& ch = m_pChannels[i];
    CZuResamplingCircularBuffer& ring = m_ResamplingInputAccumBuf[i];
    const float* pIn = s.uInLeft ? io_pIn->GetChannel(i) + in_uInOffset : nullptr;
    float* pOut = io_pOut->GetChannel(i);
    for (;;) {
      // Input and ring levels are noted here so that the end of the turn can tell whether anything
      // moved.
      const ZuUInt32 uInBefore = s.uInLeft, uRingBefore = ring.FramesReady();
      if (!FeedInput(i, pIn, s, bEnded, in_hops.fPitch)) break;
      const bool bNoMoreInput = bEnded && s.uInLeft == 0;
      bool bWorked = s.uInLeft != uInBefore || ring.FramesReady() != uRingBefore;
      if (ch.m_OLAOutCircBuf.FreeFrames() >= N) {
        const ZuUInt32 idx = ch.m_uFreqWindowIndex;
        // Without time stretch the block stays in the time domain and needs no transform. The
        // window is still applied twice, so the level matches the stretched path. The phase flag
        // is left alone, so a pending start waits for the first synthesised frame.
        if (m_bNoTSMode) {
          ch.m_FreqWindowPVDR[idx % 3].SetReady(false);
          ch.m_FreqWindowPVDR[(idx + 1) % 3].SetReady(false);
          if (ring.ReadFrameBlock(in_pfTemp, N, bNoMoreInput)) {
            AdvanceInput(i, in_hops.uHa, in_hops.fPitch, s);
            m_TimeWindow.Apply(in_pfTemp, N, 1.0f);
            m_TimeWindow.Apply(in_pfTemp, N, in_hops.fGain);
            ch.m_OLAOutCircBuf.PushOverlappedWindow(in_pfTemp, m_uHopSizeOut);
            bWorked = true;
          }
        } else {
          // Slots are filled oldest first because each read advances the input. A fresh ring takes
          // three blocks; after that each synthesised frame frees one slot.
          for (ZuUInt32 j = 0; j < 3; ++j) {
            CZuFreqWindowPVDR& slot = ch.m_FreqWindowPVDR[(idx + j) % 3];
            if (!slot.IsReady()) bWorked |= AnalyseSlot(i, i, slot, bNoMoreInput, in_hops, s, true, in_pfTemp);
          }
          bWorked |= Synthesise(i, in_hops, false, s.bInit, in_pfTemp);
        }
        // Dropping comes before popping, so start-up frames are removed before they can reach the
        // output.
        Drop(i, in_hops, in_pfTemp);
      }
      const ZuUInt32 uPopped = PopOutput(i, i, pOut + s.uOutValid, io_pOut->uMaxFrames, bEnded, s);
      s.uOutValid += uPopped;
      if (CallOver(i, &i, 1, io_pOut->uMaxFrames, bEnded, s)) break;
      // Without this exit a turn that neither consumes nor produces anything would repeat forever.
      if (!bWorked && !uPopped) {
        s.eState = bNoMoreInput ? ZU_NoMoreData : ZU_DataNeeded;
        break;
      }
    }
  }
  // The channels share one set of counts, so the state of the last one processed is stored for
  // all.
  StoreState(s, io_pIn, io_pOut);
}

// Both sides advance together in one loop, since the cut needs the left and right frames of the
// same slot at once. Channel 0 supplies the counts and the final state for all three.
void CZuPhaseVocoderDoneRight::ExecuteStereo(ZuAudioBuffer* io_pIn, ZuUInt32 in_uInOffset, ZuAudioBuffer* io_pOut,
                                             const Hops& in_hops, float* in_pfTemp) {
  const ZuUInt32 N = m_uFFTSize, Hs = m_uHopSizeOut;
  const bool bEnded = io_pIn->eState == ZU_NoMoreData;
  CallState s[2] = {StartState(*io_pIn, *io_pOut), StartState(*io_pIn, *io_pOut)};
  if (io_pIn->NumChannels() < 2 || io_pOut->NumChannels() < 2) {
    StoreState(s[0], io_pIn, io_pOut);
    return;
  }
  const bool bData = s[0].uInLeft > 0;
  const float* pIn[2] = {bData ? io_pIn->GetChannel(0) + in_uInOffset : nullptr,
                         bData ? io_pIn->GetChannel(1) + in_uInOffset : nullptr};
  float* pOut[2] = {io_pOut->GetChannel(0), io_pOut->GetChannel(1)};
  // The first N floats remain scratch for analysis and synthesis, so the centre needs the second
  // half of the storage.
  float* pCentre = in_pfTemp + N;  // the centre's popped hop
  const ZuUInt32 kAll[3] = {0, 1, 2};
  bool bInit = s[0].bInit;
  for (;;) {
    const ZuUInt32 uInBefore = s[0].uInLeft, uRingBefore = m_ResamplingInputAccumBuf[0].FramesReady();
    if (!FeedInput(0, pIn[0], s[0], bEnded, in_hops.fPitch) || !FeedInput(1, pIn[1], s[1], bEnded, in_hops.fPitch))
      break;
    const bool bNoMoreInput = bEnded && s[0].uInLeft == 0;
    bool bWorked = s[0].uInLeft != uInBefore || m_ResamplingInputAccumBuf[0].FramesReady() != uRingBefore;
    ChannelPVDR* ch = m_pChannels;
    // Room is required in all three rings before any work, which keeps their slot indices equal;
    // channel 0's index is used for all of them below.
    if (ch[0].m_OLAOutCircBuf.FreeFrames() >= N && ch[1].m_OLAOutCircBuf.FreeFrames() >= N &&
        ch[2].m_OLAOutCircBuf.FreeFrames() >= N) {
      const ZuUInt32 idx = ch[0].m_uFreqWindowIndex;
      for (ZuUInt32 j = 0; j < 3; ++j) {
        const ZuUInt32 slot = (idx + j) % 3;
        for (ZuUInt32 c = 0; c < 2; ++c)
          if (!ch[c].m_FreqWindowPVDR[slot].IsReady())
            bWorked |= AnalyseSlot(c, c, ch[c].m_FreqWindowPVDR[slot], bNoMoreInput, in_hops, s[c], false, in_pfTemp);
      }
      for (ZuUInt32 slot = 0; slot < 3; ++slot) {
        CZuFreqWindowPVDR &l = ch[0].m_FreqWindowPVDR[slot], &r = ch[1].m_FreqWindowPVDR[slot];
        CZuFreqWindowPVDR& z = ch[2].m_FreqWindowPVDR[slot];
        // A centre frame that is not ready marks a slot still to be split, so a slot kept over
        // several turns is not cut twice.
        if (l.IsReady() && r.IsReady() && !z.IsReady()) CZuFreqWindowPVDR::StereoCenterCut(N, l, r, z);
        // The three frames of a slot go polar together, once the cut has split them.
        if (z.IsReady() && !z.IsPolar())
          for (ZuUInt32 c = 0; c < 3; ++c) {
            CZuFreqWindowPVDR& f = ch[c].m_FreqWindowPVDR[slot];
            if (f.IsReady() && !f.IsPolar()) {
              f.ApplyPhaseCorrection(m_PhaseCorrectionPVDR);
              f.CartToPol();
            }
          }
      }
      for (ZuUInt32 c = 0; c < 3; ++c) {
        // Synthesise clears the flag it is given, so each channel gets its own copy; otherwise
        // only the first would initialise its phases. The shared flag follows the last channel.
        bool bChannelInit = bInit;
        bWorked |= Synthesise(c, in_hops, m_bNoTSMode, bChannelInit, in_pfTemp);
        if (c == 2) bInit = bChannelInit;
        Drop(c, in_hops, in_pfTemp);
      }
    }
    const ZuUInt32 uPopped = PopOutput(0, 0, pOut[0] + s[0].uOutValid, io_pOut->uMaxFrames, bEnded, s[0]);
    PopOutput(1, 1, pOut[1] + s[1].uOutValid, io_pOut->uMaxFrames, bEnded, s[1]);
    // The centre is derived from the sides and has no input of its own, so ring 0 decides when its
    // tail may be flushed.
    const ZuUInt32 uCentre = PopOutput(2, 0, pCentre, io_pOut->uMaxFrames, bEnded, s[0]);
    // Only frames that both the sides and the centre delivered are mixed.
    const ZuUInt32 uMix = uCentre < uPopped ? uCentre : uPopped;
    // The centre goes back into both sides at gain 1, at the position before the output count
    // moves on.
    Mix2(pOut[0] + s[0].uOutValid, pCentre, 1.0f, 1.0f, uMix);
    Mix2(pOut[1] + s[0].uOutValid, pCentre, 1.0f, 1.0f, uMix);
    s[0].uOutValid += uPopped;
    s[1].uOutValid = s[0].uOutValid;
    (void)Hs;
    // All three output rings are checked, so the stream does not end while the centre still holds
    // frames.
    if (CallOver(0, kAll, 3, io_pOut->uMaxFrames, bEnded, s[0])) break;
    if (!bWorked && !uPopped) {
      s[0].eState = bNoMoreInput ? ZU_NoMoreData : ZU_DataNeeded;
      break;
    }
  }
  s[0].bInit = bInit;
  StoreState(s[0], io_pIn, io_pOut);
}

}  // namespace DSP
