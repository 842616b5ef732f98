// Per-frame connection state of a mixable: the frame's aux sends, the connection gains and silence,
// the downstream gain, the HDR peaks it reports and the HDR attenuation it applies.
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"

namespace {

// Floor for levels in dB. It is the start value of the maximum kept in m_fDownstreamGainDB and the
// level given to a silenced connection, so a zero gain is not converted to dB.
const ZuReal32 kSilentDB = -4096.f;

// The largest ray gain of the connection's kind among the context's rays towards its listener.
ZuReal32 LargestRayGain(const ZuVolumeDataArray& in_rays, ZuGameObjectID in_listener, ZuConnectionType in_eType) {
  // Starts at zero, so a listener that no ray reaches yields gain 0, which makes UpdateConnections
  // silence the connection.
  ZuReal32 fMax = 0.f;
  for (ZuUInt32 i = 0; i < in_rays.Length(); ++i) {
    const ZuRayVolumeData& r = in_rays[i];
    if (r.m_uListenerID != in_listener) continue;
    const ZuReal32 g = in_eType == ConnectionType_Direct        ? r.fDryMixGain
                       : in_eType == ConnectionType_GameDefSend ? r.fGameDefAuxMixGain
                                                                : r.fUserDefAuxMixGain;
    if (g > fMax) fMax = g;
  }
  return fMax;
}

// The send type is not compared: one failure for a bus and listener pair holds back sends of other
// types to the same pair too.
bool HasFailed(const ZuArray<CZuVPL3dMixable::FailedSend>& in_failed, const ZuAuxSendValueEx& in_send) {
  for (ZuUInt32 i = 0; i < in_failed.Length(); ++i)
    if (in_failed[i].auxBusID == in_send.auxBusID && in_failed[i].listenerID == in_send.listenerID) return true;
  return false;
}

}  // namespace

// Fills m_arSendValues, which UpdateConnections matches against the existing send connections, so
// it has to run first for those gains to belong to this frame. The list is emptied before the
// early returns: without a routable context no send matches, and the send connections fade out and
// are removed.
bool CZuVPL3dMixable::ManageAuxSends() {
  CZuBehavioralCtx* pCtx = m_pContext;
  m_arSendValues.RemoveAll();
  if (!pCtx) return false;
  pCtx->RefreshStaleParameters();
  if (!pCtx->IsAuxRoutable()) return false;
  pCtx->GetAuxSendsValues(m_arSendValues);
  // An aux bus does not feed itself on its own game object, unless the game asked for it.
  const bool bAuxBus = m_bIsABus && static_cast<const CZuBusVolumes*>(this)->m_BusContext.IsAuxBus();
  const ZuGameObjectID self = GetGameObjectID();
  for (ZuUInt32 i = 0; i < m_arSendValues.Length(); ++i) {
    const ZuAuxSendValueEx send = m_arSendValues[i];  // a copy: connecting may run code that sends again
    if (bAuxBus && send.listenerID == self && send.eAuxType != ConnectionType_UserDefSend) continue;
    // A send that failed waits for the next re-evaluation: not even its bus is looked up again.
    if (m_bUnrecordedSendFailure || HasFailed(m_arFailedSends, send)) continue;
    // The lookup takes a reference that keeps the bus alive while the connection is made, and it
    // is released on success and failure alike. A bus that is not found is not recorded as failed,
    // so it is looked up again on the next call.
    CZuBus* pAux = g_pIndex ? static_cast<CZuBus*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, send.auxBusID))
                            : nullptr;
    if (!pAux) continue;
    if (pAux->IsMixingBus() && !CZuLEngine::CreateOrUpdateAuxConnection(pAux, send.listenerID, send.eAuxType, this)) {
      if (FailedSend* pFailed = m_arFailedSends.AddLast())
        *pFailed = FailedSend{send.auxBusID, send.listenerID};
      else
        m_bUnrecordedSendFailure = true;
    }
    pAux->Release();
  }
  return true;
}

// Reads the downstream gains of the output buses and HDR buses, so those must be up to date before
// the mixables that feed them. Its results, m_fVolume and the silence flags, are adjusted by
// UpdateHDR and then consumed by GetVolumes.
void CZuVPL3dMixable::UpdateConnections(bool in_bEvaluateAudibility) {
  CZuBehavioralCtx* pCtx = m_pContext;
  const ZuSoundParams* pParams = pCtx ? &pCtx->m_EffectiveParams : nullptr;
  const ZuReal32 fRelativeLoudness = (pParams && pParams->bEnableEnvelope) ? GetAnalyzedEnvelope() : 0.f;
  m_mapHdrBusToPeak.RemoveAll();
  m_fDownstreamGainDB = kSilentDB;

  const bool bRoomBus = pCtx && pCtx->IsRoomBus();
  const bool bRelative = pCtx && pCtx->HasListenerRelativeRouting() && !bRoomBus;
  // Only a room bus or a relative routing reads the game object's listeners: others leave it untouched.
  CZuGameObject* pGameObj = (bRoomBus || bRelative) ? pCtx->GetGameObjectPtr() : nullptr;
  const CZuConnectedListeners* pListeners = pGameObj ? pGameObj->GetComponent<CZuConnectedListeners>() : nullptr;
  ZuReal32 fNormalization = 1.f;
  if (bRoomBus) {
    const CZuConnectedListeners* p = pListeners ? pListeners : CZuConnectedListeners::GetDefault();
    if (p) fNormalization = p->GetOutputGainNormalizationFactor();
  }
  const ZuReal32 fModPeak = pCtx ? pCtx->m_fModulatorVolumePeak : 1.f;

  ZuMixConnection* pConn = m_connections.First();
  while (pConn) {
    ZuMixConnection* pNext = pConn->pNextLightItem;
    ZuReal32 fVolume = 0.f, fRayGain = 1.f;
    if (pConn->m_eType != ConnectionType_Direct) {
      const ZU::CZuBusCtx& busCtx = pConn->GetOutputBusCtx();
      ZuReal32 fSum = 0.f, fLPF = 0.f, fHPF = 0.f;
      bool bFound = false;
      // Several sends to the same bus and listener share one connection, so their values add up:
      // control values 0.5 and 0.3 give a volume of 0.8.
      for (ZuUInt32 i = 0; i < m_arSendValues.Length(); ++i) {
        const ZuAuxSendValueEx& send = m_arSendValues[i];
        if (send.auxBusID != busCtx.ID() || send.listenerID != busCtx.GameObjectID()) continue;
        bFound = true;
        fSum += send.fControlValue;
        fLPF += send.fLPFValue;
        fHPF += send.fHPFValue;
      }
      // A send that vanished while still audible is kept for this frame with volume 0, so that
      // GetVolumes can ramp it down. It is removed on the next call, when m_bNextSilent is set.
      if (!bFound && pConn->m_bNextSilent) {
        // Faded out during the last frame: the send is gone.
        pConn = RemoveOutputBus(pConn);
        continue;
      }
      fVolume = fSum;
      pConn->fBehavioralLPF = fLPF;
      pConn->fBehavioralHPF = fHPF;
      if (bRelative && pConn->m_eType != ConnectionType_ReflectionsSend)
        fRayGain = LargestRayGain(pCtx->m_arVolumeData, pConn->m_ListenerID, pConn->m_eType);
    } else if (pCtx) {
      fVolume = pCtx->GetOutputBusVolumeLinear();
      if (bRelative) {
        fRayGain = LargestRayGain(pCtx->m_arVolumeData, pConn->m_ListenerID, ConnectionType_Direct);
        const CZuConnectedListeners* p = pListeners ? pListeners : CZuConnectedListeners::GetDefault();
        if (p) fVolume *= p->GetUserGain(pConn->m_ListenerID);
      }
      pConn->fBehavioralLPF = pParams->fOutputBusLPF;
      pConn->fBehavioralHPF = pParams->fOutputBusHPF;
    } else {
      fVolume = 1.f;
    }
    const ZuReal32 fConnVolume = fVolume * fNormalization;
    // This product decides only silence and the level in dB. m_fVolume leaves out the behavioural
    // volume, which GetVolumes multiplies in later, and the ray gain, which is carried apart in
    // rayVolume; putting either into m_fVolume would apply it twice.
    const ZuReal32 fTotal = fModPeak * m_fBehavioralVolume * fRayGain * fConnVolume;

    // The end of the last buffer becomes the start of this one, so ramps join up. The next mix
    // volume is only a placeholder until GetVolumes sets it.
    pConn->mixVolume.fPrev = pConn->mixVolume.fNext;
    pConn->mixVolume.fNext = 0.f;
    pConn->rayVolume.fPrev = pConn->rayVolume.fNext;
    pConn->rayVolume.fNext = fRayGain;
    pConn->m_fVolume = fConnVolume;
    pConn->m_bPrevSilent = pConn->m_bNextSilent;

    // Written as a negated comparison so that a NaN gain counts as silent too.
    bool bSilenced = !(fTotal > 0.f);
    if (!bSilenced) {
      ZuVPL* pBus = pConn->GetOutputBus();
      // The logarithm is taken only when the gain differs from the one whose level is cached.
      if (!(fTotal == pConn->m_fTotalGain)) {
        pConn->m_fTotalGain = fTotal;
        pConn->m_fTotalGainDB = ZuMath::FastLinTodB(fTotal);
      }
      // Levels add along the path: a bus at -6 dB downstream and a connection at -6 dB give -12
      // dB. The loudest path becomes this mixable's own downstream gain, which its inputs read in
      // turn.
      const ZuReal32 fCumul = pBus->m_fDownstreamGainDB + pConn->m_fTotalGainDB;
      pConn->m_fCumulDownstreamVolumeDB = fCumul;
      pConn->m_bNextSilent = (fCumul <= g_fVolumeThresholdDB) && in_bEvaluateAudibility;
      if (fCumul > m_fDownstreamGainDB) m_fDownstreamGainDB = fCumul;
      ZuHdrBus* pHdr = pConn->m_pHdrBus;
      if (pHdr && pCtx && pCtx->IsHDR()) {
        // The envelope lowers the reported level, and too quiet a moment reports nothing. With an
        // active range of 12, an envelope of -10 dB raises the bus's maximum with fCumul - 10,
        // while -15 dB is left out.
        if (-fRelativeLoudness < pParams->fHDRActiveRange) pHdr->RaiseMaxVoiceVolume(fCumul + fRelativeLoudness);
        const ZuReal32 f = pHdr->m_fThreshold + pHdr->m_fDownstreamGainDB;
        const ZuReal32 fOver = fCumul - f;
        // Only the part above the threshold is scaled. With a threshold of -20, a downstream gain
        // of 0, fCumul at -8 and a factor of 0.5, the excess is 12 and the peak is -14. Below the
        // threshold the peak is the threshold itself.
        const ZuReal32 fPeak = f + (fOver > 0.f ? fOver : 0.f) * pHdr->m_fGainFactor;
        bool bExists = false;
        PeakPerHDRBus* pEntry = m_mapHdrBusToPeak.Set(pHdr, bExists);
        if (!pEntry) {
          // Without an entry UpdateHDR would not find this bus and the connection would play
          // without its HDR attenuation, so it is silenced instead.
          pConn->m_fVolume = 0.f;
          bSilenced = true;
        } else if (!bExists || fPeak > pEntry->peak) {
          pEntry->peak = fPeak;
        }
      }
    }
    if (bSilenced) {
      pConn->m_fCumulDownstreamVolumeDB = kSilentDB;
      pConn->m_bNextSilent = true;
    }
    // Filtering is skipped when both ends of the buffer are silent, but still computed for a fade
    // in or out.
    if (pCtx && pConn->m_eType != ConnectionType_ReflectionsSend && !pCtx->IsReflectBus() &&
        !(pConn->m_bNextSilent && pConn->m_bPrevSilent) && pCtx->m_arVolumeData.Length() != 0)
      CZuListener::ComputeFiltering3D(pCtx, pConn->m_ListenerID, pConn->m_eType, pConn->fPositionDependentLPF,
                                      pConn->fPositionDependentHPF);
    pConn = pNext;
  }
}

// Works on the peaks collected by UpdateConnections and changes volumes and levels in place. It
// must run once after each UpdateConnections and before GetVolumes, because a second run would
// attenuate twice.
void CZuVPL3dMixable::UpdateHDR() {
  for (ZuUInt32 i = 0; i < m_mapHdrBusToPeak.Length(); ++i) {
    const PeakPerHDRBus& e = m_mapHdrBusToPeak[i];
    ZuHdrBus* pHdr = e.key;
    // The higher of the own peak and the window top sets the attenuation. A peak of 10 over a top
    // of 6, with a downstream gain of 0, gives -10 dB, a factor of about 0.316.
    const ZuReal32 fTop = e.peak > pHdr->m_fHdrWinTop ? e.peak : pHdr->m_fHdrWinTop;
    const ZuReal32 fGainDB = pHdr->m_fDownstreamGainDB - fTop;
    const ZuReal32 fLin = ZuMath::dBToLin(fGainDB);
    for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem) {
      if (p->m_pHdrBus != pHdr) continue;
      p->m_fCumulDownstreamVolumeDB += fGainDB;
      p->m_fVolume *= fLin;
      // Tested again because the attenuation can push a connection below the threshold after it
      // passed the first test.
      p->m_bNextSilent = p->m_fCumulDownstreamVolumeDB <= g_fVolumeThresholdDB;
    }
  }
}

ZuUInt32 CZuVPL3dMixable::GetNumForwardConnectionsToDepth(ZuInt32 in_iDepth) const {
  ZuUInt32 n = 0;
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem)
    if (!p->m_bFeedback && p->pMixBus && p->pMixBus->m_iDepth == in_iDepth) ++n;
  return n;
}
