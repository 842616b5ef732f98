#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLPitchNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPlaybackSpeed.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"

ZURESULT CZuVPLPitchNode::Init(ZuAudioFormat* io_pFormat, CZuPBI* in_pPBI, ZuUInt32 in_uSampleRate) {
  m_bPadFrameOffset = true;
  m_pPBI = in_pPBI;
  m_bLast = false;
  return m_Pitch.Init(io_pFormat, in_uSampleRate);
}

void CZuVPLPitchNode::Term() {
  if (m_BufferOut.HasData()) m_BufferOut.ReleaseCachedBuffer();
  m_BufferOut.ResetPipelineBuffer();
  m_pPBI = nullptr;
  m_BufferIn.ClearMarkers();
  m_BufferIn.uValidFrames = 0;
  m_Pitch.Term();
}

void CZuVPLPitchNode::PipelineAdded(ZuAudioFormat* in_pFormat) {
  ZuChannelMappingFunc pfMapping = m_pInput ? m_pInput->GetChannelMappingFunc() : nullptr;
  if (pfMapping) m_Pitch.SetChannelMapping(in_pFormat->channelConfig, pfMapping);
}

void CZuVPLPitchNode::ReleaseInput() {
  if (m_BufferIn.HasData() && m_pInput) m_pInput->ReleaseBuffer();
  m_BufferIn.ResetPipelineBuffer();
}

void CZuVPLPitchNode::GetBuffer(ZuVPLState& io_state) {
  m_Pitch.SetRequestedFrames(io_state.uMaxFrames);
  m_bStartPosInfoUpdated = false;
  const ZuReal32 fPitch = m_pInput ? m_pInput->GetPitch() : 0.f;
  m_Pitch.SetPitch(fPitch, m_pPBI && m_pPBI->m_ePitchShiftType == PitchShiftType_LinearInterpolate);
  if (m_BufferIn.uValidFrames > 0) {
    io_state.result = ZU_DataReady;
    ConsumeBuffer(io_state);
  } else if (m_bLast) {
    io_state.result = ZU_NoMoreData;
    ConsumeBuffer(io_state);
  }
}

void CZuVPLPitchNode::ConsumeBuffer(ZuVPLState& io_state) {
  ZURESULT eResult = io_state.result;
  if (eResult == ZU_NoMoreData) m_bLast = true;
  if (m_BufferIn.uValidFrames == 0) {
    if (m_BufferIn.HasData()) {
      ReleaseInput();
      io_state.ResetPipelineBuffer();
    }
    if (io_state.uValidFrames == 0 && eResult == ZU_DataReady) {
      io_state.result = ZU_DataNeeded;
      return;
    }
    static_cast<ZuPipelineBuffer&>(m_BufferIn) = static_cast<ZuPipelineBuffer&>(io_state);
  }
  if (!m_BufferOut.HasData()) {
    m_BufferOut.channelConfig = m_BufferIn.channelConfig;
    m_BufferOut.uMaxFrames = (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame;
    m_BufferOut.uValidFrames = 0;
    if (m_BufferOut.GetCachedBuffer() != ZU_Success) {
      io_state.result = ZU_Fail;
      return;
    }
    if (m_bPadFrameOffset && m_pPBI) {
      const ZuReal32 fSpeed = ZuEffectivePlaybackSpeed(m_pPBI->m_fPlaybackSpeed);
      const ZuInt32 iPad = ZuRoundToInt32(
          (fSpeed * (ZuReal32)ZuAudioLibSettings::g_uNumSamplesPerFrame + (ZuReal32)m_pPBI->m_iFrameOffset) / fSpeed);
      if (iPad > 0) {
        const ZuUInt32 uPad = (ZuUInt32)iPad < m_BufferOut.uMaxFrames ? (ZuUInt32)iPad : m_BufferOut.uMaxFrames;
        for (ZuUInt32 c = 0; c < m_BufferOut.NumChannels(); ++c)
          memset(m_BufferOut.GetChannel(c), 0, uPad * sizeof(ZuReal32));
        m_Pitch.GetState().uOutFrameOffset = uPad;
        m_BufferOut.uValidFrames = (ZuUInt16)uPad;
      }
    }
    m_bPadFrameOffset = false;
  }
  if (m_pPBI && m_pPBI->m_uSeekPosition && m_pPBI->m_bSeekDirty == 0 && m_BufferIn.uValidFrames) {
    const ZuUInt32 uSeek = m_pPBI->m_uSeekPosition;
    m_pPBI->m_bSeekRelativeToDuration = 0;
    m_pPBI->m_bSnapSeekToMarker = 0;
    if (uSeek >= m_BufferIn.uValidFrames) {
      m_pPBI->m_uSeekPosition = uSeek - m_BufferIn.uValidFrames;
      ReleaseInput();
      io_state.ResetPipelineBuffer();
      io_state.result = m_bLast ? ZU_NoMoreData : ZU_DataNeeded;
      return;
    }
    m_BufferIn.uValidFrames = (ZuUInt16)(m_BufferIn.uValidFrames - uSeek);
    m_Pitch.GetState().uInFrameOffset = uSeek;
    m_pPBI->m_uSeekPosition = 0;
  }
  const ZuUInt32 uInOffset = m_Pitch.GetState().uInFrameOffset;
  const ZuUInt32 uInBefore = m_BufferIn.uValidFrames;
  eResult = m_BufferIn.uValidFrames ? m_Pitch.Execute(&m_BufferIn, &m_BufferOut) : ZU_NoMoreData;
  if (m_BufferOut.uValidFrames < m_Pitch.GetState().uOutFrameOffset)
    m_BufferOut.uValidFrames = (ZuUInt16)m_Pitch.GetState().uOutFrameOffset;
  if (m_pCbx) {
    const ZuUInt32 uConsumed = uInBefore - m_BufferIn.uValidFrames;
    CZuMarkers::TransferRelevantMarkers(m_pCbx->m_PendingMarkers.Range(0, m_pCbx->m_PendingMarkers.m_Length),
                                        m_BufferIn, m_BufferOut, uInOffset, uConsumed);
  }
  if (m_BufferIn.posInfo.uStartPos != 0xFFFFFFFFu && !m_bStartPosInfoUpdated) {
    m_BufferOut.posInfo = m_BufferIn.posInfo;
    m_BufferOut.posInfo.uStartPos = m_BufferIn.posInfo.uStartPos + uInOffset;
    m_bStartPosInfoUpdated = true;
  }
  m_BufferOut.posInfo.fLastRate = m_Pitch.GetLastRate();
  if (m_BufferIn.uValidFrames == 0) {
    ReleaseInput();
    io_state.ResetPipelineBuffer();
    if (m_bLast) eResult = m_pCbx && m_pCbx->HasNextSource() ? m_pCbx->TrySwitchToNextSrc(m_BufferOut) : ZU_NoMoreData;
    else if (eResult != ZU_DataReady && eResult != ZU_Fail) eResult = ZU_DataNeeded;
  }
  if (eResult == ZU_DataReady || eResult == ZU_NoMoreData) {
    static_cast<ZuPipelineBuffer&>(io_state) = static_cast<ZuPipelineBuffer&>(m_BufferOut);
    m_BufferOut.ClearMarkers();
  }
  io_state.result = eResult;
}

void CZuVPLPitchNode::ReleaseBuffer() {
  if (m_BufferOut.HasData()) m_BufferOut.ReleaseCachedBuffer();
  m_BufferOut.ResetPipelineBuffer();
  m_Pitch.GetState().uOutFrameOffset = 0;
}

void CZuVPLPitchNode::ReleaseInputBuffer(ZuPipelineBuffer& io_state) {
  ReleaseInput();
  io_state.ResetPipelineBuffer();
}

ZURESULT CZuVPLPitchNode::TimeSkip(ZuUInt32& io_uFrames) {
  // Stand-in: the input skips the frames at the source rate.
  return m_pInput ? m_pInput->TimeSkip(io_uFrames) : ZU_Fail;
}

void CZuVPLPitchNode::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  if (in_eBehavior != ZuVirtualQueueBehavior_Resume) {
    ReleaseInput();
    m_Pitch.ResetOffsets();
    if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning) m_bLast = false;
  }
  if (!m_bLast && m_pInput) m_pInput->VirtualOn(in_eBehavior);
}

ZURESULT CZuVPLPitchNode::VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) {
  if (in_eBehavior == ZuVirtualQueueBehavior_FromElapsedTime) ReleaseInput();
  if (m_bLast) return ZU_Success;
  return CZuVPLNode::VirtualOff(in_eBehavior, in_bUseSourceOffset);
}

ZURESULT CZuVPLPitchNode::Seek() {
  ReleaseInput();
  m_Pitch.ResetOffsets();
  if (m_bLast) return ZU_Success;
  return CZuVPLNode::Seek();
}

void CZuVPLPitchNode::PopMarkers(ZuUInt32 in_uCount) {
  if (m_BufferIn.uPendingMarkerLength) m_BufferIn.uPendingMarkerIndex -= in_uCount;
  if (m_BufferOut.uPendingMarkerLength) m_BufferOut.uPendingMarkerIndex -= in_uCount;
  CZuVPLNode::PopMarkers(in_uCount);
}

void CZuVPLPitchNode::SwitchToNextSrc(CZuVPLSrcNode* in_pNext) {
  m_pInput = in_pNext;
  m_pPBI = in_pNext->GetContext();
  m_Pitch.SwitchTo(m_pPBI->m_sMediaFormat, in_pNext->GetPitch(), &m_BufferOut,
                   ZuAudioLibSettings::g_pipelineCoreFrequency);
  m_bLast = false;
}

void CZuVPLPitchNode::RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) {
  (void)in_pNewMedia;
  (void)in_pOldMedia;
}
