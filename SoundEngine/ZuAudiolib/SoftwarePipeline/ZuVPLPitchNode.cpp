/*
 * Resamples the audio pulled from a voice's source into output buffers of one engine frame, at the
 * pitch the source asks for. GetBuffer first works through input left from an earlier pull; new
 * input comes in through ConsumeBuffer, which answers ZU_DataNeeded until the output can be handed
 * over. m_BufferIn and m_BufferOut therefore live across calls, and m_bLast remembers that the
 * source has ended while input is still pending. TimeSkip advances the same input count without
 * producing samples, and pending seeks are taken off that count in both paths.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLPitchNode.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPlaybackSpeed.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"

namespace {

// Capped because the buffers' frame counts are handled as 16-bit values; a plain cast would turn
// 70000 into 4464 instead of 65535.
ZuUInt16 EngineFrameSize() {
  const ZuUInt32 n = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  return (ZuUInt16)(n > 0xFFFFu ? 0xFFFFu : n);
}

// While m_bSeekDirty is set this node leaves the position alone. Once it is clear, the position is
// the number of frames still to be dropped here.
bool HasPendingSeek(const CZuPBI* in_pPBI) {
  return in_pPBI && !in_pPBI->m_bSeekDirty && in_pPBI->m_uSeekPosition != 0;
}

void ClearSeekFlags(CZuPBI* io_pPBI) {
  io_pPBI->m_bSeekDirty = false;
  io_pPBI->m_bSeekRelativeToDuration = false;
  io_pPBI->m_bSnapSeekToMarker = false;
}

}  // namespace

// Only forgets the planes, without releasing them; the channel configuration and maximum frame
// count stay as they are.
void CZuVPLPitchNode::Empty(ZuPipelineBuffer& io_state) {
  io_state.pData = nullptr;
  io_state.uValidFrames = 0;
  io_state.ClearMarkers();
}

ZURESULT CZuVPLPitchNode::Init(ZuAudioFormat* io_pFormat, CZuPBI* in_pPBI, ZuUInt32 in_uSampleRate) {
  m_bPadFrameOffset = true;
  m_pPBI = in_pPBI;
  m_pCbx = in_pPBI ? in_pPBI->m_pCbx : nullptr;
  m_bLast = false;
  return m_Pitch.Init(io_pFormat, in_uSampleRate);
}

void CZuVPLPitchNode::Term() {
  // The cached planes go back before the reset, which would lose the pointer to them.
  if (m_BufferOut.HasData()) m_BufferOut.ReleaseCachedBuffer();
  m_BufferOut.ResetPipelineBuffer();
  ReleaseKeptBuffer();
  m_pPBI = nullptr;
  m_BufferIn.ClearMarkers();
  m_BufferIn.uValidFrames = 0;
  m_Pitch.Term();
}

void CZuVPLPitchNode::PipelineAdded(ZuAudioFormat* in_pFormat) {
  // The request is passed along toward the source, so the input has to be connected before this is
  // called.
  ZuChannelMappingFunc pfMapping = m_pInput ? m_pInput->GetChannelMappingFunc() : nullptr;
  if (pfMapping && in_pFormat) m_Pitch.SetChannelMapping(in_pFormat->channelConfig, pfMapping);
}

void CZuVPLPitchNode::GetBuffer(ZuVPLState& io_state) {
  m_Pitch.SetRequestedFrames(io_state.uMaxFrames);
  m_bStartPosInfoUpdated = false;
  // Without a context the node falls back to interpolation.
  const bool bInterpolate = !m_pPBI || m_pPBI->m_ePitchShiftType == PitchShiftType_LinearInterpolate;
  m_Pitch.SetPitch(m_pInput ? m_pInput->GetPitch() : 0.f, bInterpolate);
  // Frames counted by a time skip have no samples behind them.
  if (m_BufferIn.uValidFrames > 0 && !m_BufferIn.HasData()) m_BufferIn.ResetPipelineBuffer();
  // Leftover input is used before anything new is pulled. With none left and the source not ended,
  // io_state.result stays as the caller set it.
  if (m_BufferIn.uValidFrames > 0) {
    ConsumeBuffer(io_state);
  } else if (m_bLast) {
    io_state.result = ZU_NoMoreData;
  }
}

void CZuVPLPitchNode::DropInput() {
  // Frames that TimeSkip merely counted have no buffer behind them, so there is nothing to give
  // back to the input.
  if (m_BufferIn.HasData() && m_pInput) m_pInput->ReleaseBuffer();
  m_BufferIn.ResetPipelineBuffer();
}

void CZuVPLPitchNode::ReleaseInputBuffer(ZuPipelineBuffer& io_state) {
  DropInput();
  // io_state may still point at the planes just released, since ConsumeBuffer takes its input from
  // there.
  Empty(io_state);
}

void CZuVPLPitchNode::PadFrameOffset() {
  m_bPadFrameOffset = false;
  if (!m_pPBI) return;
  const ZuReal32 fSpeed = ZuEffectivePlaybackSpeed(m_pPBI->m_fPlaybackSpeed);
  const ZuReal32 fFrameSize = (ZuReal32)ZuAudioLibSettings::g_uNumSamplesPerFrame;
  // The output frame plus the offset converted to output frames: at speed 2 with 512 frames and an
  // offset of -800, (1024 - 800) / 2 = 112 silent frames. A result of zero or less means no
  // silence, and a larger one is cut to the buffer.
  ZuInt32 iPad = ZuRoundToInt32((fSpeed * fFrameSize + (ZuReal32)m_pPBI->m_iFrameOffset) / fSpeed);
  if (iPad <= 0) return;
  if ((ZuUInt32)iPad > m_BufferOut.uMaxFrames) iPad = m_BufferOut.uMaxFrames;
  for (ZuUInt32 c = 0; c < m_BufferOut.NumChannels(); ++c)
    memset(m_BufferOut.GetChannel(c), 0, (size_t)iPad * sizeof(ZuReal32));
  // Resampled audio is written behind the silence.
  m_Pitch.GetState().uOutFrameOffset = (ZuUInt32)iPad;
}

bool CZuVPLPitchNode::SkipPendingSeek() {
  const ZuUInt32 uPending = m_BufferIn.uValidFrames;
  ZuUInt32& uSeek = m_pPBI->m_uSeekPosition;
  ClearSeekFlags(m_pPBI);
  // Returns false when the whole buffer falls before the target. With 512 frames pending and a
  // seek of 700, 188 remain; the next 512 frames then start at offset 188 with 324 left, and the
  // seek is done. Call only with a context.
  if (uSeek >= uPending) {
    uSeek -= uPending;
    return false;
  }
  m_BufferIn.uValidFrames = (ZuUInt16)(uPending - uSeek);
  m_Pitch.GetState().uInFrameOffset += uSeek;
  uSeek = 0;
  return true;
}

void CZuVPLPitchNode::ConsumeBuffer(ZuVPLState& io_state) {
  ZURESULT eResult = io_state.result;
  // Remembered here because the result belongs to this pull only, while the last input may take
  // several more to use up.
  if (eResult == ZU_NoMoreData) m_bLast = true;

  if (m_BufferIn.uValidFrames == 0) {
    if (m_BufferIn.HasData()) DropInput();
    // An empty last buffer is let through, so that the end of the source is still handled below.
    if (io_state.uValidFrames == 0 && eResult == ZU_DataReady) {
      io_state.result = ZU_DataNeeded;
      return;
    }
    // Both now refer to the same planes, which go back to the input only when their last frame has
    // been used.
    static_cast<ZuPipelineBuffer&>(m_BufferIn) = io_state;
    io_state.ClearMarkers();
  }

  if (!m_BufferOut.HasData()) {
    // The layout and size are set first, since GetOutputBuffer compares and allocates by them. An
    // output that already has data is partly filled and is carried on.
    m_BufferOut.channelConfig = m_BufferIn.channelConfig;
    m_BufferOut.uMaxFrames = EngineFrameSize();
    if (GetOutputBuffer() != ZU_Success) {
      m_BufferOut.ResetPipelineBuffer();
      io_state.result = ZU_Fail;
      return;
    }
    m_BufferOut.uValidFrames = 0;
    if (m_bPadFrameOffset) PadFrameOffset();
  }

  const bool bAllSkipped = HasPendingSeek(m_pPBI) && m_BufferIn.uValidFrames > 0 && !SkipPendingSeek();
  if (bAllSkipped) {
    ReleaseInputBuffer(io_state);
    if (!m_bLast) {
      io_state.result = ZU_DataNeeded;
      return;
    }
  } else {
    // Read before Execute moves it, but after a seek has been skipped, so that markers and
    // position count from the first frame really used.
    const ZuUInt32 uInOffset = m_Pitch.GetState().uInFrameOffset;
    const ZuUInt32 uPendingBefore = m_BufferIn.uValidFrames;
    eResult = m_Pitch.Execute(&m_BufferIn, &m_BufferOut);
    const ZuUInt32 uConsumed = uPendingBefore - m_BufferIn.uValidFrames;
    if (m_pCbx) {
      const CZuMarkersQueue& queue = m_pCbx->m_PendingMarkers;
      CZuMarkers::TransferRelevantMarkers(queue.Range(0, queue.m_Length), m_BufferIn, m_BufferOut, uInOffset,
                                          uConsumed);
    }
    // Only the first input with a known position sets the start of an output buffer: position
    // 10000 read from offset 188 gives 10188. GetBuffer clears the flag for each pull.
    if (m_BufferIn.posInfo.uStartPos != 0xFFFFFFFFu && !m_bStartPosInfoUpdated) {
      m_BufferOut.posInfo = m_BufferIn.posInfo;
      m_BufferOut.posInfo.uStartPos = m_BufferIn.posInfo.uStartPos + uInOffset;
      m_bStartPosInfoUpdated = true;
    }
    m_BufferOut.posInfo.fLastRate = m_Pitch.GetLastRate();
    if (m_BufferIn.uValidFrames == 0) ReleaseInputBuffer(io_state);
  }
  // The input is used up: at the end of the source the next one may carry on in the same buffer.
  if (m_BufferIn.uValidFrames == 0 && m_bLast) {
    const bool bNext = m_pCbx && m_pCbx->m_pSources[1];
    eResult = bNext ? m_pCbx->TrySwitchToNextSrc(m_BufferOut) : ZU_NoMoreData;
  }

  // Any other result leaves the partly filled output here for the next input to complete.
  if (eResult == ZU_DataReady || eResult == ZU_NoMoreData) {
    m_BufferOut.HandOverTo(io_state);
    // With no insert effect above this node, nothing asks it for the buffer again this frame: its
    // release (bookkeeping only: the planes stay with the pull until the next one) is done now,
    // while the node's lines are at hand, and the voice's end of frame leaves it out.
    if (m_pCbx && m_pCbx->m_cbxRec.m_Filters.IsEmpty()) {
      ReleaseOutput();
      m_pCbx->m_bOutputReleased = true;
    }
  }
  io_state.result = eResult;
}

ZURESULT CZuVPLPitchNode::GetOutputBuffer() {
  if (m_KeptOut.HasData()) {
    // Planes kept from an earlier frame are reused only if layout and size match exactly; clearing
    // the kept entry leaves them a single holder. Otherwise they are released before new ones are
    // requested.
    if (m_KeptOut.NumChannels() == m_BufferOut.NumChannels() && m_KeptOut.uMaxFrames == m_BufferOut.uMaxFrames &&
        m_BufferOut.uMaxFrames >= ZuAudioLibSettings::g_uNumSamplesPerFrame) {
      m_BufferOut.pData = m_KeptOut.pData;
      m_BufferOut.uValidFrames = 0;
      m_KeptOut.Clear();
      return ZU_Success;
    }
    ReleaseKeptBuffer();
  }
  return m_BufferOut.GetCachedBuffer();
}

ZURESULT CZuVPLPitchNode::TimeSkip(ZuUInt32& io_uFrames) {
  if (!m_pInput) return ZU_Fail;
  m_Pitch.SetPitchForTimeSkip(m_pInput->GetPitch());
  // The step is input frames per output frame in fixed point; 1 replaces 0 because the end of this
  // method divides by it.
  const ZuUInt64 uSkip = m_Pitch.GetState().uCurrentFrameSkip ? m_Pitch.GetState().uCurrentFrameSkip : 1;
  // Rounded to the nearest input frame. At a step of 1.5, 512 output frames need 768 of input, and
  // the conversion at the end turns 768 back into 512.
  const ZuUInt64 uToProduce64 = ((ZuUInt64)io_uFrames * uSkip + kZuPitchIndexOne / 2) / kZuPitchIndexOne;
  const ZuUInt32 uToProduce = uToProduce64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uToProduce64;
  if (uToProduce == 0) {
    io_uFrames = 0;
    return ZU_DataReady;
  }
  ZURESULT eResult = ZU_DataReady;
  ZuUInt32 uTaken = 0;
  for (;;) {
    if (m_BufferIn.uValidFrames == 0 && !m_bLast) {
      DropInput();
      ZuUInt32 uSkipped = ZuAudioLibSettings::g_uNumSamplesPerFrame;
      const ZURESULT eInput = m_pInput->TimeSkip(uSkipped);
      if (eInput == ZU_NoMoreData)
        m_bLast = true;
      else if (eInput != ZU_DataReady)
        return eInput;
      // Frames dropped for a seek do not count as time played: 512 skipped with a seek of 200
      // pending leave 312.
      if (HasPendingSeek(m_pPBI)) {
        ZuUInt32& uSeek = m_pPBI->m_uSeekPosition;
        const ZuUInt32 uUsed = uSeek < uSkipped ? uSeek : uSkipped;
        uSeek -= uUsed;
        uSkipped -= uUsed;
      }
      // Kept as a count only: there are no samples behind it.
      m_BufferIn.uValidFrames = (ZuUInt16)(uSkipped > 0xFFFFu ? 0xFFFFu : uSkipped);
      // An input that moves no time would keep the loop going forever.
      if (uSkipped == 0 && !m_bLast) break;
    }
    const ZuUInt32 uPending = m_BufferIn.uValidFrames;
    const ZuUInt32 uWanted = uToProduce - uTaken;
    const ZuUInt32 uTake = uWanted < uPending ? uWanted : uPending;
    m_BufferIn.uValidFrames = (ZuUInt16)(uPending - uTake);
    // Real samples need their read position moved as well; counted frames have none.
    if (m_BufferIn.HasData()) m_Pitch.GetState().uInFrameOffset += uTake;
    uTaken += uTake;
    if (m_BufferIn.uValidFrames == 0 && m_bLast) {
      eResult = ZU_NoMoreData;
      break;
    }
    if (uTaken >= uToProduce) break;
  }
  if (m_BufferIn.uValidFrames == 0 && m_BufferIn.HasData()) DropInput();
  // Converted from what was really taken, so a source that ends early reports fewer frames than
  // requested.
  const ZuUInt64 uOut = ((ZuUInt64)uTaken * kZuPitchIndexOne + uSkip / 2) / uSkip;
  io_uFrames = uOut > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uOut;
  return eResult;
}

void CZuVPLPitchNode::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  // Resume keeps the pending input, so that playback goes on where it stopped; the other
  // behaviours will continue from elsewhere.
  if (in_eBehavior != ZuVirtualQueueBehavior_Resume) {
    DropInput();
    m_Pitch.ResetOffsets();
    // The source will be played again, so its end no longer holds. Cleared before the test below,
    // which would otherwise keep the call from the input.
    if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning) m_bLast = false;
  }
  if (!m_bLast && m_pInput) m_pInput->VirtualOn(in_eBehavior);
}

ZURESULT CZuVPLPitchNode::VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) {
  if (in_eBehavior == ZuVirtualQueueBehavior_FromElapsedTime) {
    DropInput();
    m_Pitch.ResetOffsets();
  }
  if (m_bLast) return ZU_Success;
  return CZuVPLNode::VirtualOff(in_eBehavior, in_bUseSourceOffset);
}

ZURESULT CZuVPLPitchNode::Seek() {
  // Pending samples come from before the seek and must not be heard after it.
  DropInput();
  m_Pitch.ResetOffsets();
  if (m_bLast) return ZU_Success;
  return CZuVPLNode::Seek();
}

void CZuVPLPitchNode::PopMarkers(ZuUInt32 in_uCount) {
  // Both held buffers refer to markers by their place in the pending queue, which shifts when
  // entries leave its front.
  m_BufferIn.LowerMarkerIndex(in_uCount);
  m_BufferOut.LowerMarkerIndex(in_uCount);
  CZuVPLNode::PopMarkers(in_uCount);
}

void CZuVPLPitchNode::SwitchToNextSrc(CZuVPLSrcNode* in_pNext) {
  m_pInput = in_pNext;
  m_pPBI = in_pNext ? in_pNext->GetContext() : nullptr;
  // The output buffer is passed along because it may already hold the end of the previous source,
  // with the new one to follow in the same frame.
  if (m_pPBI)
    m_Pitch.SwitchTo(m_pPBI->m_sMediaFormat, in_pNext->GetPitch(), &m_BufferOut,
                     ZuAudioLibSettings::g_pipelineCoreFrequency);
  m_bLast = false;
}

void CZuVPLPitchNode::RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) {
  // Keeps the distance from the start of the block: data at 0x1200 in a block at 0x1000 moves to
  // 0x8200 when the block moves to 0x8000. The pending input must point into the old block.
  if (!m_BufferIn.HasData()) return;
  // In integers: the two blocks are different objects.
  const ZuUIntPtr uShifted =
      (ZuUIntPtr)m_BufferIn.pData + ((ZuUIntPtr)in_pNewMedia - (ZuUIntPtr)in_pOldMedia);
  m_BufferIn.pData = (void*)uShifted;
}
