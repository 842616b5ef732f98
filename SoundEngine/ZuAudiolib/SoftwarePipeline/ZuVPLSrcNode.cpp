/*
 * Gives sources their shared life cycle around one playback instance, m_pCtx. Create picks the
 * concrete source by type and codec, FetchStreamedData opens its data, and Start reports the
 * duration and, for instances registered for position queries, adds the source to
 * g_pPositionRepository. Pause and Resume change the rate kept there, and Term takes the source
 * out again. FetchStreamedData has to succeed before Start, or the duration is given as 0.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileADPCM.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcPhysModel.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"

ZURESULT CZuVPLSrcNode::TimeSkip(ZuUInt32& io_uFrames) {
  ZuVPLState state;
  // The cast keeps 16 bits, so a larger request is cut first: 100000 asks for 65535 frames, and
  // io_uFrames tells the caller how many were really skipped.
  state.uMaxFrames = (ZuUInt16)(io_uFrames > 0xFFFFu ? 0xFFFFu : io_uFrames);
  GetBuffer(state);
  const bool bData = state.result == ZU_DataReady || state.result == ZU_NoMoreData;
  io_uFrames = bData ? state.uValidFrames : 0;
  ReleaseBuffer();
  return state.result;
}

ZURESULT CZuVPLSrcNode::Seek() {
  if (m_pCtx && m_pCtx->m_bSeekDirty) return ChangeSourcePosition();
  return ZU_Success;
}

void CZuVPLSrcNode::Term(ZuCtxDestroyReason in_eReason) {
  if (m_pCtx) {
    // The playing ID is read from the instance, so the repository entry has to go before Destroy.
    if ((m_pCtx->GetRegisteredNotif() & ZU_EnableGetSourcePlayPosition) && g_pPositionRepository)
      g_pPositionRepository->RemoveSource(m_pCtx->GetPlayingID(), this);
    m_pCtx->Destroy(in_eReason);
  }
  StopStream();
}

namespace {

const ZuUInt32 kADPCMCodecID = 2;

bool TracksPosition(const CZuPBI* in_pCtx) {
  return in_pCtx && (in_pCtx->GetRegisteredNotif() & ZU_EnableGetSourcePlayPosition) && g_pPositionRepository;
}

ZuSrcType SourceTypeOf(CZuPBI* in_pCtx) {
  const ZuSrcTypeInfo* pSrc = in_pCtx ? in_pCtx->GetSrcTypeInfo() : nullptr;
  return pSrc ? pSrc->GetType() : SrcTypeNone;
}

}  // namespace

CZuVPLSrcNode* CZuVPLSrcNode::Create(ZuSrcType in_eType, ZuUInt32 in_uPluginID, CZuPBI* in_pCtx) {
  if (in_eType == SrcTypeNone) return nullptr;
  // Modelled sources need no codec and are chosen before the ID is checked. The codec sits in the
  // upper 16 bits, so an ID below 0x10000 names none, while 0x00020001 gives codec 2.
  if (in_eType == SrcTypeModelled) return CZuSrcPhysModel::Create(in_pCtx);
  if (in_uPluginID < 0x10000) return nullptr;
  // ADPCM media is read through a stream whether it lies in a file or in memory.
  if ((in_uPluginID >> 16) == kADPCMCodecID) return CZuSrcFileADPCM::Create(in_pCtx);
  return CZuEffectsMgr::AllocCodecSrc(in_pCtx, in_eType, in_uPluginID);
}

void CZuVPLSrcNode::Start() {
  if (!m_pCtx) return;
  const ZuReal32 fBase = m_bSourceInitialized ? GetDuration() : 0.f;
  m_pCtx->RefreshStaleParameters();
  // Read after the refresh, so that the duration follows current parameters. Pitch is in cents: at
  // +1200 a base of 1000 becomes 1000 x 2^-1 = 500, at -1200 it becomes 2000.
  const ZuReal32 fPitch = m_pCtx->GetEffectivePitch();
  // A pitch without meaning leaves the duration as the media's.
  const ZuReal32 fDuration = isfinite(fPitch) ? fBase * powf(2.f, -fPitch / 1200.f) : fBase;
  m_pCtx->Play(fDuration);

  const ZuSrcTypeInfo* pSrc = m_pCtx->GetSrcTypeInfo();
  ZuSourceIDs ids;
  ids.audioNodeID = m_pCtx->GetSoundID();
  ids.mediaID = pSrc ? pSrc->mediaInfo.sourceID : 0;
  if (g_pPlayingMgr)
    g_pPlayingMgr->NotifyDuration(m_pCtx->GetPlayingID(), fBase, fDuration, ids.audioNodeID, ids.mediaID,
                                  SourceTypeOf(m_pCtx) == SrcTypeFile);
  if (TracksPosition(m_pCtx)) g_pPositionRepository->AddSource(m_pCtx->GetPlayingID(), this, ids);
}

void CZuVPLSrcNode::Stop() {
  if (m_pCtx) m_pCtx->Stop();
}

void CZuVPLSrcNode::Pause() {
  if (!m_pCtx) return;
  m_pCtx->Pause();
  if (TracksPosition(m_pCtx)) g_pPositionRepository->SetRate(m_pCtx->GetPlayingID(), this, 0.f);
}

void CZuVPLSrcNode::Resume(ZuReal32 in_fRate) {
  if (!m_pCtx) return;
  m_pCtx->Resume();
  if (TracksPosition(m_pCtx)) g_pPositionRepository->SetRate(m_pCtx->GetPlayingID(), this, in_fRate);
}

ZURESULT CZuVPLSrcNode::FetchStreamedData() {
  if (m_bSourceInitialized) return ZU_Success;
  if (!m_pCtx) return ZU_Fail;
  ZuMediaRef& ref = m_pCtx->m_mediaRef;
  if (SourceTypeOf(m_pCtx) == SrcTypeMemory) {
    const ZURESULT eRef = g_pBankManager ? g_pBankManager->UpdateMediaRef(ref) : (ref.HasData() ? ZU_Success : ZU_Fail);
    if (eRef != ZU_Success) return eRef;
  }
  const ZURESULT eResult = StartStream(ref.pDataPtr, ref.uDataSize);
  // Only ZU_Success sets the flag, so after any other result the next call tries again.
  if (eResult == ZU_Success) m_bSourceInitialized = true;
  return eResult;
}
