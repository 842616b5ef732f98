/*
 * Runs one effect plug-in directly on the samples of a voice's buffer, and on a zeroed buffer from
 * the node itself once input arrives without data. ConsumeBuffer takes what the input delivered;
 * GetBuffer takes over when m_bLast says that the input has ended. Both go through
 * PrepareProcessing, which settles bypass, buffer and late initialisation before Execute may run.
 * The plug-in reports through eState, which is copied from and back to the node's result around
 * each run. The object variant shares all of this and differs only in how it runs the plug-in and
 * skips time.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNode.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

ZURESULT CZuVPLFilterNode::Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot,
                                CZuVPLSrcCbxNode* in_pCbx, ZuAudioFormat& io_format) {
  // Stored before anything can fail, so ReleaseMemory still terminates the plug-in after an early
  // return.
  m_pEffect = static_cast<IZuEffectPlugin*>(in_pPlugin);
  m_channelConfig = io_format.channelConfig;
  m_bEffectReady = false;
  const ZURESULT eResult = CZuVPLFilterNodeBase::Init(in_pPlugin, in_fxDesc, in_uSlot, in_pCbx, io_format);
  // Media still loading: the plug-in is initialised once they are there.
  if (eResult == ZU_FormatNotReady) return ZU_Success;
  if (eResult != ZU_Success) return eResult;
  return InitEffect(in_pCbx, io_format);
}

ZURESULT CZuVPLFilterNode::InitEffect(CZuVPLSrcCbxNode* in_pCbx, ZuAudioFormat& io_format) {
  (void)in_pCbx;
  if (!m_pEffect) return ZU_Fail;
  const ZURESULT eResult =
      m_pEffect->Init(&ZuFXMemAlloc::m_instanceLower, &m_fxContext, m_pluginParams.pParam, io_format);
  // On failure m_bEffectReady stays false, which keeps Reset, Execute and TimeSkip away from the
  // plug-in.
  if (eResult != ZU_Success) return eResult;
  m_bEffectReady = true;
  m_pEffect->Reset();
  return ZU_Success;
}

void CZuVPLFilterNode::GetBuffer(ZuVPLState& io_state) {
  // Until the input has ended, io_state stays untouched and the data comes through ConsumeBuffer
  // instead.
  if (!m_bLast) return;
  io_state.result = ZU_NoMoreData;
  ConsumeBuffer(io_state);
}

bool CZuVPLFilterNode::PrepareProcessing(ZuVPLState& io_state) {
  // An uninitialised plug-in is passed as null so that the bypass does not reset it. A bypassed
  // buffer keeps its samples and its result, so a tail pull ends there with ZU_NoMoreData.
  if (UpdateBypass(m_bEffectReady ? m_pEffect : nullptr)) return false;
  m_bLastBypassed = false;
  if (io_state.result == ZU_NoMoreData) m_bLast = true;
  if (!io_state.HasData()) {
    if (!m_pAllocatedBuffer) {
      const ZuUInt32 uChannels = m_channelConfig.uNumChannels;
      // Two channels of 1024 frames take 2 * 1024 * 4 = 8192 bytes. A size of zero ends in
      // ZU_Fail, like a failed allocation.
      const size_t uBytes = (size_t)uChannels * io_state.uMaxFrames * sizeof(ZuReal32);
      m_pAllocatedBuffer = uBytes ? ZU::MemoryMgr::Malign(ZuMemID_Processing, (ZuUInt32)uBytes, 16) : nullptr;
      if (!m_pAllocatedBuffer) {
        io_state.result = ZU_Fail;
        return false;
      }
      memset(m_pAllocatedBuffer, 0, uBytes);
    }
    io_state.pData = m_pAllocatedBuffer;
    io_state.channelConfig = m_channelConfig;
    // Zero valid frames tell the plug-in that there is no input and that the whole buffer is free
    // for its tail.
    io_state.uValidFrames = 0;
  }
  if (m_bEffectReady) return true;
  const ZURESULT eMedia = FetchMedia();
  if (eMedia == ZU_FormatNotReady) {
    io_state.result = ZU_FormatNotReady;
    return false;
  }
  // The format given to Init is not kept, so it is rebuilt from the pipeline rate and the buffer's
  // own layout; stereo gives a block of 4 * 2 = 8 bytes.
  ZuAudioFormat format;
  format.SetAll(ZuAudioLibSettings::g_pipelineCoreFrequency, io_state.channelConfig, 32,
                4 * io_state.channelConfig.uNumChannels, ZU_FLOAT, ZU_NONINTERLEAVED);
  if (eMedia != ZU_Success || InitEffect(m_fxContext.m_pCbx, format) != ZU_Success) {
    io_state.result = ZU_Fail;
    return false;
  }
  return true;
}

void CZuVPLFilterNode::ConsumeBuffer(ZuVPLState& io_state) {
  if (!PrepareProcessing(io_state)) return;
  // With ZU_NoMoreData in eState the plug-in knows that the input is over; whatever state it
  // leaves there becomes the node's result.
  io_state.eState = io_state.result;
  static_cast<IZuInPlaceEffectPlugin*>(m_pEffect)->Execute(&io_state);
  io_state.result = io_state.eState;
}

ZURESULT CZuVPLFilterNode::TimeSkip(ZuUInt32& io_uFrames) {
  // The input has nothing left to skip, and the plug-in's tail is not skipped either.
  if (m_bLast) return ZU_NoMoreData;
  if (m_bEffectReady && !IsBypassed()) static_cast<IZuInPlaceEffectPlugin*>(m_pEffect)->TimeSkip(io_uFrames);
  return m_pInput ? m_pInput->TimeSkip(io_uFrames) : ZU_Fail;
}

void CZuVPLFilterNode::ReleaseBuffer() {
  // The node's own buffer exists only because the input delivered no data, so there is nothing
  // upstream to release with it.
  if (m_pAllocatedBuffer) {
    ZU::MemoryMgr::Free(ZuMemID_Processing, m_pAllocatedBuffer);
    m_pAllocatedBuffer = nullptr;
    return;
  }
  if (m_pInput) m_pInput->ReleaseBuffer();
}

ZURESULT CZuVPLFilterNode::Seek() {
  ResetEffect();
  // Without this the node would go on pulling the tail and ignore the input at its new position.
  m_bLast = false;
  return CZuVPLNode::Seek();
}

void CZuVPLFilterNode::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  // Resume continues from the same place, so the effect keeps its internal state.
  if (in_eBehavior != ZuVirtualQueueBehavior_Resume) ResetEffect();
  CZuVPLFilterNodeBase::VirtualOn(in_eBehavior);
}

void CZuVPLFilterNode::ReleaseMemory() {
  if (m_pEffect) {
    m_pEffect->Term(&ZuFXMemAlloc::m_instanceLower);
    // Clearing the pointer makes a second call harmless, as when Term follows an explicit
    // ReleaseMemory.
    m_pEffect = nullptr;
  }
  m_bEffectReady = false;
  if (m_pAllocatedBuffer) {
    ZU::MemoryMgr::Free(ZuMemID_Processing, m_pAllocatedBuffer);
    m_pAllocatedBuffer = nullptr;
  }
}

void CZuVPLFilterNode::Term() {
  ReleaseMemory();
  CZuVPLFilterNodeBase::Term();
}

// ---------------------------------------------------------------------------------------------------

void CZuVPLFilterNodeObjectProc::ConsumeBuffer(ZuVPLState& io_state) {
  if (!PrepareProcessing(io_state)) return;
  ZuAudioObject object;
  object.SetDefaults(~(ZuAudioObjectID)0, &ZuFXMemAlloc::m_instanceLower);
  // The object refers to io_state itself, so the plug-in writes straight into the voice's buffer.
  ZuAudioBuffer* pBuffer = &io_state;
  ZuAudioObject* pObject = &object;
  ZuAudioObjects objects;
  objects.uNumObjects = 1;
  objects.ppObjectBuffers = &pBuffer;
  objects.ppObjects = &pObject;
  io_state.eState = io_state.result;
  static_cast<IZuInPlaceObjectPlugin*>(m_pEffect)->Execute(objects);
  const ZuRamp gain = object.cumulativeGain;
  // The voice's buffer goes on without the object, so a gain set on it is applied to the samples
  // here. A ramp from 1 to 0.5 is applied; 1 to 1 is skipped.
  if (gain.fPrev != 1.f || gain.fNext != 1.f) ZuMixer::ApplyGain(&io_state, &io_state, gain, false);
  io_state.result = io_state.eState;
  // The object's metadata and name go with it.
}

ZURESULT CZuVPLFilterNodeObjectProc::TimeSkip(ZuUInt32& io_uFrames) {
  // Unlike the base class, this variant does not tell the plug-in about the skipped frames.
  if (m_bLast) return ZU_NoMoreData;
  return m_pInput ? m_pInput->TimeSkip(io_uFrames) : ZU_Fail;
}
