/*
 * Moves a voice's frames from a held input buffer into an output buffer that the node allocates,
 * through the plug-in or, when bypassed, through a plain mix. ConsumeBuffer runs one step and
 * ProcessDone settles it: markers, position, read offset and the release of used-up input. Either
 * buffer can outlast a call: input with unread frames stays for the next GetBuffer, and a partly
 * filled output waits for more input. The state of the output decides the result, and only
 * ZU_DataReady or ZU_NoMoreData hands the output over.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNodeOutOfPlace.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

// Matrices of up to this many floats stay on the stack; larger layouts borrow from the heap.
const ZuUInt32 kStackMatrixFloats = 16 * 16;

}  // namespace

ZURESULT CZuVPLFilterNodeOutOfPlace::Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot,
                                          CZuVPLSrcCbxNode* in_pCbx, ZuAudioFormat& io_format) {
  m_pEffect = static_cast<IZuOutOfPlaceEffectPlugin*>(in_pPlugin);
  m_BufferIn.Reset();
  m_BufferOut.Reset();
  m_fAveragedInput = 1.f;
  m_fAveragedOutput = 1.f;
  m_uConsumedSinceLastOutput = 0;
  m_uInOffset = 0;
  ZURESULT eResult = CZuVPLFilterNodeBase::Init(in_pPlugin, in_fxDesc, in_uSlot, in_pCbx, io_format);
  if (eResult != ZU_Success) return eResult;
  if (!m_pEffect) return ZU_Fail;
  eResult = m_pEffect->Init(&ZuFXMemAlloc::m_instanceLower, &m_fxContext, m_pluginParams.pParam, io_format);
  if (eResult != ZU_Success) return eResult;
  // Read after the plug-in's Init, which receives io_format by reference and may have changed the
  // channel configuration.
  m_BufferOut.channelConfig = io_format.channelConfig;
  m_pEffect->Reset();
  return ZU_Success;
}

void CZuVPLFilterNodeOutOfPlace::GetBuffer(ZuVPLState& io_state) {
  m_usRequestedFrames = io_state.uMaxFrames;
  if (m_bLast) {
    io_state.result = ZU_NoMoreData;
    ConsumeBuffer(io_state);
  } else if (m_BufferIn.uValidFrames > 0) {
    // Frames left from the last input are used up first; with none left, io_state stays as it
    // came.
    ConsumeBuffer(io_state);
  }
}

void CZuVPLFilterNodeOutOfPlace::InitInputBuffer(ZuVPLState& io_state) {
  static_cast<ZuPipelineBuffer&>(m_BufferIn) = io_state;
  // ProcessDone passes markers on from m_BufferIn, so io_state must not carry them as well.
  io_state.ClearMarkers();
}

void CZuVPLFilterNodeOutOfPlace::ConsumeBuffer(ZuVPLState& io_state) {
  if (io_state.result == ZU_NoMoreData) m_bLast = true;
  // Unread frames mean that the same input is still in use, so it and its read offset are kept.
  if (m_BufferIn.uValidFrames == 0) {
    InitInputBuffer(io_state);
    m_uInOffset = 0;
  }
  m_BufferIn.eState = io_state.result;

  // An output that was not completed last time is continued, not replaced.
  if (!m_BufferOut.HasData()) {
    const size_t uBytes = (size_t)m_BufferOut.channelConfig.uNumChannels * m_usRequestedFrames * sizeof(ZuReal32);
    void* pData = uBytes ? ZU::MemoryMgr::Malign(ZuMemID_Processing, (ZuUInt32)uBytes, 16) : nullptr;
    if (!pData) {
      io_state.result = ZU_Fail;
      return;
    }
    memset(pData, 0, uBytes);
    m_BufferOut.pData = pData;
    m_BufferOut.uMaxFrames = m_usRequestedFrames;
    m_BufferOut.uValidFrames = 0;
    m_BufferOut.eState = ZU_DataNeeded;
  }
  // ProcessDone compares this with the frames left afterwards to learn how many were consumed.
  m_InputFramesBeforeExec = m_BufferIn.uValidFrames;

  if (UpdateBypass(m_pEffect)) {
    MixBypassed();
  } else {
    m_bLastBypassed = false;
    m_pEffect->Execute(&m_BufferIn, m_uInOffset, &m_BufferOut);
  }
  ProcessDone(io_state);
}

void CZuVPLFilterNodeOutOfPlace::MixBypassed() {
  const ZuUInt32 uValid = m_BufferOut.uValidFrames;
  const ZuUInt32 uRoom = m_BufferOut.uMaxFrames > uValid ? m_BufferOut.uMaxFrames - uValid : 0;
  const ZuUInt32 uPending = m_BufferIn.uValidFrames;
  // With 300 of 1024 output frames filled and 1024 pending, 724 are mixed now and 300 stay for the
  // next output.
  const ZuUInt32 n = uPending < uRoom ? uPending : uRoom;
  if (n > 0 && m_BufferIn.HasData()) {
    const ZuUInt32 uOutChannels = m_BufferOut.NumChannels();
    for (ZuUInt32 c = 0; c < uOutChannels; ++c)
      memset(m_BufferOut.GetChannel(c) + uValid, 0, (size_t)uRoom * sizeof(ZuReal32));
    // Each input channel's row is padded to a multiple of four floats: two inputs into six outputs
    // need 2 * 8 = 16.
    const ZuUInt32 uFloats = m_BufferIn.NumChannels() * ((uOutChannels + 3u) & ~3u);
    ZuReal32 stackMatrix[kStackMatrixFloats];
    ZuReal32* pMatrix = uFloats <= kStackMatrixFloats
                            ? stackMatrix
                            : static_cast<ZuReal32*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, uFloats * sizeof(ZuReal32)));
    // If the heap gives no matrix, the n frames stay silent but still count as consumed and
    // written, so timing holds.
    if (pMatrix) {
      CZuSpeakerPan::GetSpeakerVolumes2DPan(0.f, 0.f, 0.f, 1.f, ZU_DirectSpeakerAssignment, m_BufferIn.channelConfig,
                                            m_BufferOut.channelConfig, pMatrix, nullptr);
      // Views that start at the first frame to read and to write; planes keep their stride.
      ZuAudioBuffer in = m_BufferIn;
      in.pData = m_BufferIn.GetChannel(0) + m_uInOffset;
      ZuAudioBuffer out = m_BufferOut;
      out.pData = m_BufferOut.GetChannel(0) + uValid;
      ZuRamp unity(1.f, 1.f);
      // The same matrix at both ends and a unity ramp keep the gain constant; n is above zero
      // here, so the division is valid.
      ZuMixer::MixNinNChannels(&in, &out, unity, pMatrix, pMatrix, 1.f / (ZuReal32)n, n);
      if (pMatrix != stackMatrix) ZU::MemoryMgr::Free(ZuMemID_Processing, pMatrix);
    }
  }
  m_BufferOut.uValidFrames = (ZuUInt16)(uValid + n);
  m_BufferIn.uValidFrames = (ZuUInt16)(uPending - n);
  // The end of input goes before a full buffer, but only once no frame is pending; otherwise the
  // rest would be lost.
  if (m_bLast && m_BufferIn.uValidFrames == 0)
    m_BufferOut.eState = ZU_NoMoreData;
  else if (m_BufferOut.uValidFrames >= m_BufferOut.uMaxFrames)
    m_BufferOut.eState = ZU_DataReady;
  else
    m_BufferOut.eState = ZU_DataNeeded;
}

void CZuVPLFilterNodeOutOfPlace::ProcessDone(ZuVPLState& io_state) {
  const ZuUInt32 uPending = m_BufferIn.uValidFrames;
  // The plug-in lowers uValidFrames as it reads: 1024 before and 400 after give 624 consumed.
  const ZuUInt32 uConsumed = m_InputFramesBeforeExec > uPending ? m_InputFramesBeforeExec - uPending : 0;
  const CZuVPLSrcCbxNode* pCbx = m_fxContext.m_pCbx;
  if (pCbx) {
    const CZuMarkersQueue& queue = pCbx->m_PendingMarkers;
    // Uses the offset from before this step, so it must come ahead of the advance of m_uInOffset
    // below.
    CZuMarkers::TransferRelevantMarkers(queue.Range(0, queue.m_Length), m_BufferIn, m_BufferOut, m_uInOffset,
                                        uConsumed);
  }
  const bool bComplete = m_BufferOut.eState == ZU_DataReady || m_BufferOut.eState == ZU_NoMoreData;
  const CZuPBI* pPBI = VoiceInstance();
  if (pPBI && (pPBI->GetRegisteredNotif() & ZU_EnableGetSourcePlayPosition)) {
    // Several steps may fill one output, so consumption adds up until that output is complete.
    m_uConsumedSinceLastOutput += uConsumed;
    if (bComplete) {
      // Each new output counts for one eighth. From the initial 1 and 1, 2048 frames in and 1024
      // out give 256.875 / 128.875, a rate of about 1.99.
      m_fAveragedInput = (7.f * m_fAveragedInput + (ZuReal32)m_uConsumedSinceLastOutput) / 8.f;
      m_fAveragedOutput = (7.f * m_fAveragedOutput + (ZuReal32)m_BufferOut.uValidFrames) / 8.f;
      m_uConsumedSinceLastOutput = 0;
      if (m_BufferIn.posInfo.uStartPos != 0xFFFFFFFFu) {
        m_BufferOut.posInfo = m_BufferIn.posInfo;
        m_BufferOut.posInfo.uStartPos = m_BufferIn.posInfo.uStartPos + m_uInOffset;
        m_BufferOut.posInfo.fLastRate = m_fAveragedOutput > 0.f ? m_fAveragedInput / m_fAveragedOutput : 1.f;
      }
    }
  }
  m_uInOffset += uConsumed;
  if (m_BufferIn.uValidFrames == 0) {
    DropInput();
    // io_state may still point into the input buffer just given back. This must precede the
    // hand-over, which fills io_state with the output.
    io_state.pData = nullptr;
    io_state.uValidFrames = 0;
    io_state.ClearMarkers();
  }
  if (bComplete) {
    m_BufferOut.HandOverTo(io_state);
  }
  io_state.result = m_BufferOut.eState;
}

ZURESULT CZuVPLFilterNodeOutOfPlace::TimeSkip(ZuUInt32& io_uFrames) {
  if (m_bLast) return ZU_NoMoreData;
  if (!IsBypassed()) {
    const ZURESULT eResult = m_pEffect ? m_pEffect->TimeSkip(io_uFrames) : ZU_Fail;
    // The plug-in may turn the skipped output frames into a different number of input frames, so
    // the input is asked only after it answers ZU_DataReady.
    if (eResult != ZU_DataReady) return eResult;
  }
  // The effect covered the skip without needing input.
  if (io_uFrames == 0) return ZU_DataReady;
  if (!m_pInput) return ZU_Fail;
  const ZURESULT eResult = m_pInput->TimeSkip(io_uFrames);
  m_bLast = eResult == ZU_NoMoreData;
  return eResult;
}

void CZuVPLFilterNodeOutOfPlace::DropInput() {
  // Only a buffer that holds data is given back to the input; the reset then prevents a second
  // release.
  if (m_BufferIn.HasData() && m_pInput) m_pInput->ReleaseBuffer();
  m_BufferIn.Reset();
}

void CZuVPLFilterNodeOutOfPlace::FreeOutput() {
  if (m_BufferOut.HasData()) ZU::MemoryMgr::Free(ZuMemID_Processing, m_BufferOut.pData);
  // The configuration is the node's output configuration: it stays.
  m_BufferOut.ClearData();
  m_BufferOut.ClearMarkers();
  m_BufferOut.ResetPosInfo();
  m_BufferOut.eState = ZU_DataNeeded;
}

// Only the output is released, since the input may still hold unread frames; ProcessDone or
// ReleaseInputBuffer gives that back.
void CZuVPLFilterNodeOutOfPlace::ReleaseBuffer() { FreeOutput(); }

bool CZuVPLFilterNodeOutOfPlace::ReleaseInputBuffer() {
  DropInput();
  return true;
}

ZURESULT CZuVPLFilterNodeOutOfPlace::Seek() {
  if (m_pEffect) m_pEffect->Reset();
  // Held frames belong to the old position and would otherwise be heard after the seek.
  DropInput();
  m_bLast = false;
  return CZuVPLNode::Seek();
}

void CZuVPLFilterNodeOutOfPlace::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  if (in_eBehavior != ZuVirtualQueueBehavior_Resume) {
    if (m_pEffect) m_pEffect->Reset();
    DropInput();
  }
  CZuVPLFilterNodeBase::VirtualOn(in_eBehavior);
}

void CZuVPLFilterNodeOutOfPlace::PopMarkers(ZuUInt32 in_uCount) {
  // The markers in both buffers are indices into the voice's pending queue, so they move down
  // together when entries leave its front.
  m_BufferIn.LowerMarkerIndex(in_uCount);
  m_BufferOut.LowerMarkerIndex(in_uCount);
  CZuVPLNode::PopMarkers(in_uCount);
}

void CZuVPLFilterNodeOutOfPlace::ReleaseMemory() {
  if (m_pEffect) {
    m_pEffect->Term(&ZuFXMemAlloc::m_instanceLower);
    m_pEffect = nullptr;
  }
}

void CZuVPLFilterNodeOutOfPlace::Term() {
  ReleaseMemory();
  // The plug-in is terminated before its cloned parameters go. Input data is not given back here;
  // that is left to ReleaseInputBuffer.
  CZuVPLFilterNodeBase::Term();
  FreeOutput();
  m_BufferIn.ClearMarkers();
}
