// The source factory of a voice, and the transport a voice asks of its source.
#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"

namespace {
const ZuUInt32 kCodecADPCM = 2;

ZuSourceIDs SourceIDs(const CZuPBI* in_pCtx) {
  ZuSourceIDs ids{};
  ids.audioNodeID = in_pCtx->GetSoundID();
  // An instance without a source object reports media ID 0.
  ids.mediaID = in_pCtx->m_pSource ? in_pCtx->m_pSource->m_sSrcTypeInfo.mediaInfo.sourceID : 0;
  return ids;
}
}  // namespace

CZuVPLSrcNode* CZuVPLSrcNode::Create(ZuSrcType in_eType, ZuUInt32 in_uPluginID, CZuPBI* in_pCtx) {
  if (in_eType == SrcTypeNone) return nullptr;
  // The source-plug-in host and the ADPCM sources are not built yet: the voice fails as for an
  // unregistered codec.
  if (in_eType == SrcTypeModelled) return nullptr;
  // The codec number sits above the low 16 bits, so an ID below 0x10000 has codec 0 and gets no
  // source. For example, 0x20001 passes this test, but its shift gives 2 and the next line turns
  // it away.
  if (in_uPluginID < 0x10000u) return nullptr;
  if ((in_uPluginID >> 16) == kCodecADPCM) return nullptr;
  return CZuEffectsMgr::AllocCodecSrc(in_pCtx, in_eType, in_uPluginID);
}

void CZuVPLSrcNode::Start() {
  CZuPBI* pCtx = m_pCtx;
  if (!pCtx) return;
  // The duration is read only after FetchStreamedData has set the flag; before that, both
  // durations reported below are 0.
  const ZuReal32 fBase = m_bSourceInitialized ? GetDuration() : 0.f;
  // Parameters must be brought up to date before the effective pitch is read below. Valid ones
  // need only a partial refresh, plus the muted volume if a fade changed it.
  if (pCtx->m_bAreParametersValid) {
    pCtx->RefreshNonAdditive();
    if (pCtx->m_bFadeRatioDirty) pCtx->CalculateMutedEffectiveVolume();
  } else {
    pCtx->RefreshParameters(nullptr);
  }
  // Pitch is in cents, 1200 to the octave: at +1200 the factor is 0.5, so a base of 2000 plays in
  // 1000; at -1200 it takes 4000.
  const ZuReal32 fDuration = fBase * powf(2.f, -pCtx->GetEffectivePitch() / 1200.f);
  pCtx->Play(fDuration);
  const ZuSourceIDs ids = SourceIDs(pCtx);
  if (g_pPlayingMgr) {
    const ZuSrcTypeInfo* pInfo = pCtx->GetSrcTypeInfo();
    g_pPlayingMgr->NotifyDuration(pCtx->GetPlayingID(), fBase, fDuration, ids.audioNodeID, ids.mediaID,
                                  pInfo && pInfo->Type == SrcTypeFile);
  }
  if ((pCtx->GetRegisteredNotif() & ZU_EnableGetSourcePlayPosition) && g_pPositionRepository)
    g_pPositionRepository->AddSource(pCtx->GetPlayingID(), this, ids);
}

void CZuVPLSrcNode::Stop() {
  if (m_pCtx) m_pCtx->Stop();
}

void CZuVPLSrcNode::Pause() {
  if (!m_pCtx) return;
  m_pCtx->Pause();
  if (g_pPositionRepository) g_pPositionRepository->SetRate(m_pCtx->GetPlayingID(), this, 0.f);
}

void CZuVPLSrcNode::Resume(ZuReal32 in_fRate) {
  if (!m_pCtx) return;
  m_pCtx->Resume();
  if (g_pPositionRepository) g_pPositionRepository->SetRate(m_pCtx->GetPlayingID(), this, in_fRate);
}

ZURESULT CZuVPLSrcNode::FetchStreamedData() {
  // Repeated calls are harmless: once StartStream has succeeded, it is not run again.
  if (m_bSourceInitialized) return ZU_Success;
  if (!m_pCtx) return ZU_Fail;
  const ZuSrcTypeInfo* pInfo = m_pCtx->GetSrcTypeInfo();
  // The media reference is renewed before its pointer and size are read below. A failure here
  // leaves the flag clear, so a later call tries again.
  if (pInfo && pInfo->Type == SrcTypeMemory && g_pBankManager) {
    const ZURESULT e = g_pBankManager->UpdateMediaRef(m_pCtx->m_mediaRef);
    if (e != ZU_Success) return e;
  }
  const ZURESULT e = StartStream(m_pCtx->m_mediaRef.GetDataPtr(), m_pCtx->m_mediaRef.GetDataSize());
  if (e == ZU_Success) m_bSourceInitialized = true;
  return e;
}
