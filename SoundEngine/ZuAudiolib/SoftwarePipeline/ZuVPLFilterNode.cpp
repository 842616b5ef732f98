#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNode.h"

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

void CZuVPLFilterNodeBase::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning) m_bLast = false;
  if (!m_bLast) CZuVPLNode::VirtualOn(in_eBehavior);
}

ZURESULT CZuVPLFilterNodeBase::Init(IZuPlugin*, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot, CZuVPLSrcCbxNode* in_pCbx,
                                    ZuAudioFormat&) {
  m_pCbx = in_pCbx;
  m_fxContext.Init(in_pCbx, in_uSlot);
  m_iBypassed = 0;
  m_bLastBypassed = false;
  m_bLast = false;
  m_fxID = in_fxDesc.pFx ? in_fxDesc.pFx->GetFXID() : 0;
  if (in_fxDesc.pFx) m_fxContext.FetchMedia(in_fxDesc.pFx, false);
  m_bMediaReady = true;
  return ZU_Success;
}

bool CZuVPLFilterNodeBase::IsBypassed() {
  const CZuPBI* pPBI = m_pCbx ? m_pCbx->GetCurrentPBI() : nullptr;
  const bool bBypassed = m_iBypassed != 0 || (pPBI && pPBI->m_EffectiveParams.iBypassAllFX != 0);
  if (bBypassed && !m_bLastBypassed && GetPlugin()) GetPlugin()->Reset();
  m_bLastBypassed = bBypassed;
  return bBypassed;
}

ZURESULT CZuVPLFilterNode::Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot,
                                CZuVPLSrcCbxNode* in_pCbx, ZuAudioFormat& io_format) {
  m_pEffect = static_cast<IZuInPlaceEffectPlugin*>(in_pPlugin);
  m_channelConfig = io_format.channelConfig;
  ZURESULT e = CZuVPLFilterNodeBase::Init(in_pPlugin, in_fxDesc, in_uSlot, in_pCbx, io_format);
  if (e != ZU_Success) return e;
  e = m_pEffect->Init(&ZuFXMemAlloc::m_instanceLower, &m_fxContext, nullptr, io_format);
  if (e != ZU_Success) return e;
  return m_pEffect->Reset();
}

void CZuVPLFilterNode::ReleaseMemory() {
  if (m_pEffect) m_pEffect->Term(&ZuFXMemAlloc::m_instanceLower);
  m_pEffect = nullptr;
  if (m_pAllocatedBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pAllocatedBuffer);
  m_pAllocatedBuffer = nullptr;
}

void CZuVPLFilterNode::ReleaseBuffer() {
  if (m_pAllocatedBuffer) {
    ZU::MemoryMgr::Free(ZuMemID_Processing, m_pAllocatedBuffer);
    m_pAllocatedBuffer = nullptr;
  } else if (m_pInput) {
    m_pInput->ReleaseBuffer();
  }
}

ZURESULT CZuVPLFilterNode::TimeSkip(ZuUInt32& io_uFrames) {
  if (m_bLast) return ZU_NoMoreData;
  if (m_pEffect && m_iBypassed == 0) m_pEffect->TimeSkip(io_uFrames);
  return m_pInput ? m_pInput->TimeSkip(io_uFrames) : ZU_Fail;
}

void CZuVPLFilterNode::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  if (in_eBehavior != ZuVirtualQueueBehavior_Resume && m_pEffect) m_pEffect->Reset();
  CZuVPLFilterNodeBase::VirtualOn(in_eBehavior);
}

ZURESULT CZuVPLFilterNode::Seek() {
  if (m_pEffect) m_pEffect->Reset();
  m_bLast = false;
  return CZuVPLNode::Seek();
}

void CZuVPLFilterNode::GetBuffer(ZuVPLState& io_state) {
  if (!m_bLast) return;
  io_state.result = ZU_NoMoreData;
  ConsumeBuffer(io_state);
}

void CZuVPLFilterNode::ConsumeBuffer(ZuVPLState& io_state) {
  if (IsBypassed()) return;
  if (io_state.result == ZU_NoMoreData) m_bLast = true;
  if (!io_state.HasData()) {
    const size_t uBytes = (size_t)io_state.NumChannels() * io_state.uMaxFrames * sizeof(ZuReal32);
    m_pAllocatedBuffer = ZU::MemoryMgr::Malign(ZuMemID_Processing, uBytes ? uBytes : 16, 16);
    if (!m_pAllocatedBuffer) {
      io_state.result = ZU_Fail;
      return;
    }
    io_state.pData = m_pAllocatedBuffer;
    io_state.uValidFrames = 0;
  }
  io_state.eState = io_state.result;
  m_pEffect->Execute(&io_state);
  io_state.result = io_state.eState;
}
