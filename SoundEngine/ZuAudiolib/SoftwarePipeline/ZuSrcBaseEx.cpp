/*
 * Keeps a source's play position and remaining loop count, and reports markers and position as
 * playback moves. Submitted buffers, time skips and hardware voice updates each advance the same
 * current sample and apply the loop rules at the boundaries. A loop count of 0 means endless, 1
 * means the last pass, and the loop end is the last sample inside the loop. GetSourceOffset also
 * resets the remaining loops, so a seek has to take its offset from there before playback goes on.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcBaseEx.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaHelpers.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPlaybackSpeed.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"

// The loop count is read through the context pointer, which the base class has to receive first.
CZuSrcBaseEx::CZuSrcBaseEx(CZuPBI* in_pCtx)
    : IZuSoftwareCodec(in_pCtx),
      m_uTotalSamples(0),
      m_uCurSample(0),
      m_uDataSize(0),
      m_uDataOffset(0),
      m_uPCMLoopStart(0),
      m_uPCMLoopEnd(0),
      m_uLastEnvelopePtIdx(0),
      m_uAnalysisDataSize(0),
      m_uLoopCnt(InstanceLoopCount()) {}

// A negative count becomes 0, which loops for ever: HandleLoopingOrEndOfFile loops on anything but
// 1, and OnLoopComplete never lowers a 0. Without a context the source plays once.
ZuUInt16 CZuSrcBaseEx::InstanceLoopCount() const {
  if (!m_pCtx) return 1;
  return (ZuUInt16)(m_pCtx->m_LoopCount < 0 ? 0 : m_pCtx->m_LoopCount);
}

ZURESULT CZuSrcBaseEx::OnLoopComplete(bool in_bEndOfFile) {
  // Counts 3 down to 2 and 2 down to 1, while 1 and 0 stay as they are.
  if (m_uLoopCnt > 1) --m_uLoopCnt;
  return in_bEndOfFile ? ZU_NoMoreData : ZU_DataReady;
}

ZURESULT CZuSrcBaseEx::HandleLoopingOrEndOfFile() {
  if (m_uLoopCnt != 1) {
    // The end is inclusive. With a loop from 100 to 999, position 999 still has one sample to play
    // and 1000 goes back to 100.
    if (m_uCurSample <= m_uPCMLoopEnd) return ZU_DataReady;
    // Frames past the loop end are not carried over, so a buffer should stop at the loop end.
    m_uCurSample = m_uPCMLoopStart;
    return OnLoopComplete(false);
  }
  return m_uCurSample >= m_uTotalSamples ? OnLoopComplete(true) : ZU_DataReady;
}

ZURESULT CZuSrcBaseEx::SubmitBufferAndUpdate(void* in_pData, ZuUInt16 in_uFrames, ZuUInt32 in_uSampleRate,
                                             ZuChannelConfig in_channelConfig, ZuVPLState& io_state) {
  // An empty buffer leaves the position and the loop count alone.
  if (in_uFrames == 0) {
    io_state.uValidFrames = 0;
    io_state.result = ZU_NoDataReady;
    return ZU_NoDataReady;
  }
  io_state.pData = in_pData;
  io_state.channelConfig = in_channelConfig;
  io_state.uMaxFrames = in_uFrames;
  io_state.uValidFrames = in_uFrames;
  // Markers and position describe the first frame of this buffer, so they are stored before the
  // current sample moves on.
  SaveMarkersForBuffer(io_state, m_uCurSample, in_uFrames);
  io_state.posInfo.uStartPos = m_uCurSample;
  io_state.posInfo.uFileEnd = m_uTotalSamples;
  io_state.posInfo.uSampleRate = in_uSampleRate;
  // Summed in 64 bits and held at the 32-bit maximum, so a long position cannot wrap to the start.
  const ZuUInt64 uNext = (ZuUInt64)m_uCurSample + in_uFrames;
  m_uCurSample = uNext > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uNext;
  io_state.result = HandleLoopingOrEndOfFile();
  return io_state.result;
}

void CZuSrcBaseEx::SaveMarkersForBuffer(ZuPipelineBuffer& io_buffer, ZuUInt32 in_uStart, ZuUInt32 in_uFrames) {
  if (!m_pCtx || !m_pCtx->m_pCbx) return;
  m_markers.SaveMarkersForBuffer(m_pCtx->m_pCbx->m_PendingMarkers, m_pCtx, io_buffer, in_uStart, in_uFrames);
}

void CZuSrcBaseEx::NotifyRelevantMarkers(ZuUInt32 in_uStart, ZuUInt32 in_uEnd) {
  m_markers.NotifyRelevantMarkers(m_pCtx, in_uStart, in_uEnd);
}

void CZuSrcBaseEx::UpdatePositionInfo(ZuReal32 in_fRate, ZuUInt32 in_uStart, ZuUInt32 in_uFileEnd) {
  // Does nothing unless the sound registered for play position and a repository exists.
  if (!m_pCtx || !(m_pCtx->GetRegisteredNotif() & ZU_EnableGetSourcePlayPosition) || !g_pPositionRepository) return;
  ZuBufferPosInformation info;
  info.uStartPos = in_uStart;
  info.fLastRate = in_fRate;
  info.uFileEnd = in_uFileEnd;
  info.uSampleRate = GetSourceSampleRate();
  const ZuSrcTypeInfo* pSrc = m_pCtx->GetSrcTypeInfo();
  ZuSourceIDs ids;
  ids.audioNodeID = m_pCtx->GetSoundID();
  ids.mediaID = pSrc ? pSrc->mediaInfo.sourceID : 0;
  g_pPositionRepository->UpdatePositionInfo(m_pCtx->GetPlayingID(), info, this, ids);
}

void CZuSrcBaseEx::TimeSkipMarkersAndPosition(ZuUInt32 in_uCurrent, ZuUInt32 in_uSkipped, ZuUInt32 in_uFileEnd) {
  const ZuUInt64 uEnd = (ZuUInt64)in_uCurrent + in_uSkipped;
  NotifyRelevantMarkers(in_uCurrent, uEnd > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uEnd);
  UpdatePositionInfo(1.f, in_uCurrent, in_uFileEnd);
}

// Skips at most to the next boundary and returns the frames really skipped in io_uFrames, so the
// caller has to ask again for the rest. On the last pass, 200 frames from 900 of 1000 give 100 and
// ZU_NoMoreData.
ZURESULT CZuSrcBaseEx::TimeSkip(ZuUInt32& io_uFrames) {
  const ZuUInt32 uOld = m_uCurSample;
  const ZuUInt64 uNew = (ZuUInt64)uOld + io_uFrames;
  ZURESULT eResult = ZU_DataReady;
  if (m_uLoopCnt == 1) {
    if (uNew >= m_uTotalSamples) {
      io_uFrames = m_uTotalSamples > uOld ? m_uTotalSamples - uOld : 0;
      m_uCurSample = m_uTotalSamples > uOld ? m_uTotalSamples : uOld;
      eResult = ZU_NoMoreData;
    } else {
      m_uCurSample = (ZuUInt32)uNew;
    }
  } else if (uNew > m_uPCMLoopEnd) {
    if (m_uLoopCnt > 1) --m_uLoopCnt;
    // One more than the difference, as the end sample is part of the loop: from 900 with a loop of
    // 100 to 999, a request for 200 gives 100 frames and the position returns to 100.
    io_uFrames = m_uPCMLoopEnd >= uOld ? m_uPCMLoopEnd - uOld + 1 : 0;
    m_uCurSample = m_uPCMLoopStart;
  } else {
    m_uCurSample = (ZuUInt32)uNew;
  }
  // Uses the old position and the shortened count, so markers beyond the boundary are not told.
  TimeSkipMarkersAndPosition(uOld, io_uFrames, m_uTotalSamples);
  return eResult;
}

ZURESULT CZuSrcBaseEx::Seek() {
  const ZURESULT eResult = CZuVPLSrcNode::Seek();
  // Reported after the base class seek, with a rate of 0.
  UpdatePositionInfo(0.f, m_uCurSample, m_uTotalSamples);
  return eResult;
}

ZuReal32 CZuSrcBaseEx::DurationWithLoops(ZuUInt16 in_uLoopCnt) const {
  ZU::SrcMedia::Position::State pos{};
  pos.uSourceSampleRate = GetSourceSampleRate();
  pos.uTotalSamples = m_uTotalSamples;
  pos.uPCMLoopStart = m_uPCMLoopStart;
  pos.uPCMLoopEnd = m_uPCMLoopEnd;
  return ZU::SrcMedia::Position::Duration(&pos, in_uLoopCnt);
}

// Passes the loops still remaining, which can be fewer than the instance started with.
ZuReal32 CZuSrcBaseEx::GetDuration() const { return DurationWithLoops(m_uLoopCnt); }

ZuReal32 CZuSrcBaseEx::GetDurationNoLoop() const { return DurationWithLoops(1); }

ZuReal32 CZuSrcBaseEx::GetAnalyzedEnvelope(ZuUInt32 in_uBufferedFrames) {
  if (!m_pAnalysisData) return 0.f;
  // Steps back by the frames still buffered: position 5000 with 2000 buffered reads the envelope
  // at 3000. More buffered than played reads at 0.
  const ZuUInt32 uFrame = m_uCurSample >= in_uBufferedFrames ? m_uCurSample - in_uBufferedFrames : 0;
  ZU::SrcMedia::EnvelopeAnalyzer::State env;
  // The last point index goes into the analyzer and is saved again afterwards, so it persists
  // between calls.
  env.uLastEnvelopePtIdx = m_uLastEnvelopePtIdx;
  const ZuReal32 fResult = ZU::SrcMedia::EnvelopeAnalyzer::GetEnvelope(&env, m_pAnalysisData, m_uAnalysisDataSize, uFrame);
  m_uLastEnvelopePtIdx = env.uLastEnvelopePtIdx;
  return fResult;
}

ZuUInt32 CZuSrcBaseEx::FoldIntoLoop(ZuUInt32 in_uAbsolute, ZuUInt16 in_uLoopCnt, ZuUInt16& out_uRemaining) const {
  return ZU::SrcMedia::AbsoluteToRelativeSourceOffset(in_uAbsolute, m_uPCMLoopStart, m_uPCMLoopEnd, in_uLoopCnt,
                                                      out_uRemaining);
}

// Starts from the instance's full loop count and leaves m_uLoopCnt unchanged, unlike
// GetSourceOffset.
void CZuSrcBaseEx::AbsoluteToRelativeSourceOffset(ZuUInt32 in_uAbsolute, ZuUInt32& out_uRelative,
                                                  ZuUInt16& out_uRemainingLoops) const {
  out_uRelative = FoldIntoLoop(in_uAbsolute, InstanceLoopCount(), out_uRemainingLoops);
}

// Turns the requested seek into a position in the file, and stores the loops left after it as a
// side effect.
ZuUInt32 CZuSrcBaseEx::GetSourceOffset() {
  const ZuUInt16 uInstanceLoops = InstanceLoopCount();
  const ZuUInt32 uRate = GetSourceSampleRate();
  ZuUInt32 uAbsolute = 0;
  if (m_pCtx && m_pCtx->m_bSeekRelativeToDuration) {
    // An endless source has no total length to take a share of, so a single pass is used.
    const ZuReal32 fMs = uInstanceLoops != 0 ? DurationWithLoops(uInstanceLoops) : GetDurationNoLoop();
    // The share is a fraction of 1: 2000 ms at 48000 with 0.25 gives frame 24000.
    const ZuReal32 fFrame = fMs * 0.001f * (ZuReal32)uRate * m_pCtx->m_fSeekPercent;
    const ZuInt32 iFrame = ZuRoundToInt32(fFrame);
    uAbsolute = iFrame > 0 ? (ZuUInt32)iFrame : 0;
  } else if (m_pCtx) {
    const ZuUInt32 uEngineRate = ZuAudioLibSettings::g_pipelineCoreFrequency ? ZuAudioLibSettings::g_pipelineCoreFrequency : 1;
    // The seek position counts frames at the pipeline rate. 48000 of them at a 48000 pipeline
    // become 24000 in a 24000 source. The product needs 64 bits.
    const ZuUInt64 uFrame = (ZuUInt64)m_pCtx->m_uSeekPosition * uRate / uEngineRate;
    uAbsolute = uFrame > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uFrame;
  }
  ZuUInt16 uRemaining = uInstanceLoops;
  ZuUInt32 uOffset = FoldIntoLoop(uAbsolute, uInstanceLoops, uRemaining);
  if (m_pCtx && m_pCtx->m_bSnapSeekToMarker) {
    const ZuAudioMarker* pMarker = m_markers.GetClosestMarker(uOffset);
    if (pMarker) {
      ZuUInt16 uAfter = uRemaining;
      // The marker replaces the offset, so it is folded again, starting from the loops left after
      // the first fold.
      uOffset = FoldIntoLoop(pMarker->dwPosition, uRemaining, uAfter);
      uRemaining = uAfter;
    }
  }
  m_uLoopCnt = uRemaining;
  return uOffset;
}

ZURESULT CZuSrcBaseEx::HardwareVoiceUpdate(ZuUInt32 in_uNextSample, ZuReal32 in_fRate) {
  UpdatePositionInfo(in_fRate, m_uCurSample, m_uTotalSamples);
  // A position that moves backwards is taken as one loop wrap. With a loop from 100 to 999, going
  // from 900 to 150 reports 900 to 1000 and then 100 to 150.
  if (in_uNextSample < m_uCurSample) {
    // Widened first, because adding 1 to the largest 32-bit loop end would give 0.
    const ZuUInt64 uLoopEndExcl = (ZuUInt64)m_uPCMLoopEnd + 1;
    NotifyRelevantMarkers(m_uCurSample, uLoopEndExcl > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uLoopEndExcl);
    NotifyRelevantMarkers(m_uPCMLoopStart, in_uNextSample);
    // The argument is evaluated before the count goes down, so a wrap from 2 to 1 still returns
    // ZU_DataReady and only a wrap on the last pass ends the source.
    const ZURESULT eResult = OnLoopComplete(m_uLoopCnt == 1);
    // The markers up to the next sample have been told: the position goes there in either case.
    m_uCurSample = in_uNextSample;
    return eResult;
  }
  NotifyRelevantMarkers(m_uCurSample, in_uNextSample);
  m_uCurSample = in_uNextSample;
  return ZU_DataReady;
}
