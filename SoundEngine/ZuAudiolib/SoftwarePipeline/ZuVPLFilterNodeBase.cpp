/*
 * Keeps the state that insert-effect nodes share: context, cloned parameters, media, bypass and
 * end of input. Init may stop at ZU_FormatNotReady with the clone already made, and FetchMedia can
 * then be repeated until it succeeds. Once m_bLast is set, virtual voice changes no longer reach
 * the input, unless playback restarts from the beginning.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNodeBase.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"

ZURESULT CZuVPLFilterNodeBase::Init(IZuPlugin* in_pPlugin, const ZuFXDesc& in_fxDesc, ZuUInt32 in_uSlot,
                                    CZuVPLSrcCbxNode* in_pCbx, ZuAudioFormat& io_format) {
  (void)in_pPlugin;
  (void)io_format;
  m_fxContext.Init(in_pCbx, in_uSlot);
  m_iBypassed = 0;
  m_bLastBypassed = false;
  m_bLast = false;
  m_bMediaReady = false;
  // Cloned before the media are fetched, because a later FetchMedia works from the clone and no
  // longer has in_fxDesc.
  if (!m_pluginParams.Clone(in_fxDesc.pFx, in_pCbx ? in_pCbx->m_pContext : nullptr)) return ZU_Fail;
  m_pluginParams.fxID = m_pluginParams.GetPluginID();
  const ZURESULT eResult = m_fxContext.FetchMedia(in_fxDesc.pFx, false);
  if (eResult != ZU_Success) return eResult;
  m_bMediaReady = true;
  return ZU_Success;
}

ZURESULT CZuVPLFilterNodeBase::FetchMedia() {
  if (m_bMediaReady) return ZU_Success;
  const ZURESULT eResult = m_fxContext.FetchMedia(m_pluginParams.pFx, false);
  if (eResult == ZU_Success) m_bMediaReady = true;
  return eResult;
}

bool CZuVPLFilterNodeBase::IsBypassed() const {
  if (m_iBypassed != 0) return true;
  const CZuVPLSrcCbxNode* pCbx = m_fxContext.m_pCbx;
  return pCbx && pCbx->m_pContext && pCbx->m_pContext->m_EffectiveParams.iBypassAllFX != 0;
}

bool CZuVPLFilterNodeBase::UpdateBypass(IZuPlugin* in_pPlugin) {
  if (!IsBypassed()) return false;
  // Resets only on the change into bypass: of three bypassed buffers in a row, just the first does
  // it. Derived nodes clear m_bLastBypassed when they process again.
  if (!m_bLastBypassed && in_pPlugin) in_pPlugin->Reset();
  m_bLastBypassed = true;
  return true;
}

CZuPBI* CZuVPLFilterNodeBase::VoiceInstance() const {
  const CZuVPLSrcCbxNode* pCbx = m_fxContext.m_pCbx;
  return pCbx && pCbx->m_pSources[0] ? pCbx->m_pSources[0]->GetContext() : nullptr;
}

void CZuVPLFilterNodeBase::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  // A restart makes the input deliver again, so the end mark goes before the test below.
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning) m_bLast = false;
  if (!m_bLast) CZuVPLNode::VirtualOn(in_eBehavior);
}

ZURESULT CZuVPLFilterNodeBase::VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) {
  // The counterpart of VirtualOn: an ended input was not told to go virtual, so it is not woken.
  if (m_bLast) return ZU_Success;
  return CZuVPLNode::VirtualOff(in_eBehavior, in_bUseSourceOffset);
}
