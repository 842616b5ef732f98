#include "ZU/SoundEngine/Common/Zu3DListener.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

ZuListenerSet CZuListener::m_dirty;

CZuListener::CZuListener()
    : m_id(ZU_INVALID_GAME_OBJECT), pUserDefinedSpeakerGainsDB(nullptr), userDefinedConfig(), pDistanceProbe(nullptr) {
  data.position.orientationFront = ZuVector{0.0f, 0.0f, 1.0f};
  data.position.orientationTop = ZuVector{0.0f, 1.0f, 0.0f};
  data.position.position = ZuVector64{0.0, 0.0, 0.0};
  data.fScalingFactor = 1.0f;
  data.bSpatialized = true;
  memset(Matrix, 0, sizeof(Matrix));
  Matrix[0][0] = Matrix[1][1] = Matrix[2][2] = 1.0f;
}

CZuListener::~CZuListener() {
  DropProbe();
  if (pUserDefinedSpeakerGainsDB) ZU::MemoryMgr::Free(ZuMemID_GameObject, pUserDefinedSpeakerGainsDB);
  m_dirty.Unset(m_id);
}

ZURESULT CZuListener::Init(ZuGameObjectID in_id) {
  m_id = in_id;
  const CZuEmitter* pEmitter = m_pOwner ? m_pOwner->GetComponent<CZuEmitter>() : nullptr;
  if (pEmitter && pEmitter->m_PositionRegistry.m_uNumPosition > 0) {
    data.fScalingFactor = pEmitter->m_fScalingFactor;
    SetPosition(pEmitter->m_PositionRegistry.m_aPosition[0].position);
  }
  return ZU_Success;
}

CZuListener* CZuListener::GetListenerData(ZuGameObjectID in_id) {
  CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_id) : nullptr;
  return pObj ? pObj->GetComponent<CZuListener>() : nullptr;
}

void CZuListener::SetListenersDirty(const ZuListenerSet& in_set) {
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) m_dirty.Set(in_set[i]);
}

void CZuListener::OnBeginFrame() {
  // Recorded while the lower engine is a stand-in, so the frame's order can be checked.
  ZuSeamCalls::Record("CZuListener::OnBeginFrame");
  if (m_dirty.IsEmpty()) return;
  if (g_pRegistryMgr) g_pRegistryMgr->NotifyListenerPosChanged(m_dirty);
  m_dirty.RemoveAll();
}

void CZuListener::Term() {
  m_dirty.Term();
  CZuConnectedListeners::TermDefault();
}

void CZuListener::MarkDirty() { m_dirty.Set(m_id); }

void CZuListener::DropProbe() {
  CZuGameObject* pOld = pDistanceProbe;
  if (!pOld) return;
  pDistanceProbe = nullptr;
  if (CZuEmitter* pEmitter = pOld->GetComponent<CZuEmitter>()) pEmitter->ClearDistanceProbe(m_id);
  pOld->Release();
}

ZURESULT CZuListener::SetPosition(const ZuWorldTransform& in_transform) {
  data.position = in_transform;
  const ZuVector& f = in_transform.orientationFront;
  const ZuVector& t = in_transform.orientationTop;
  // Row 0 is the side vector, top x front.
  Matrix[0][0] = t.Y * f.Z - t.Z * f.Y;
  Matrix[0][1] = t.Z * f.X - t.X * f.Z;
  Matrix[0][2] = t.X * f.Y - t.Y * f.X;
  Matrix[1][0] = t.X;
  Matrix[1][1] = t.Y;
  Matrix[1][2] = t.Z;
  Matrix[2][0] = f.X;
  Matrix[2][1] = f.Y;
  Matrix[2][2] = f.Z;
  MarkDirty();
  return ZU_Success;
}

ZURESULT CZuListener::SetScalingFactor(ZuReal32 in_fFactor) {
  data.fScalingFactor = in_fFactor;
  MarkDirty();
  return ZU_Success;
}

ZURESULT CZuListener::SetDistanceProbe(CZuGameObject* in_pProbe) {
  if (in_pProbe == pDistanceProbe) return ZU_Success;
  DropProbe();
  ZURESULT res = ZU_Success;
  if (in_pProbe) {
    CZuEmitter* pEmitter = in_pProbe->GetComponent<CZuEmitter>();
    res = pEmitter ? pEmitter->SetDistanceProbe(m_id) : ZU_Fail;
    if (res == ZU_Success) {
      pDistanceProbe = in_pProbe;
      in_pProbe->AddRef();
    }
  }
  MarkDirty();
  return res;
}

ZURESULT CZuListener::SetListenerSpatialization(ZuGameObjectID in_listener, bool in_bSpatialized,
                                                ZuChannelConfig in_channelConfig, const ZuReal32* in_pVolumes) {
  CZuListener* pListener = GetListenerData(in_listener);
  if (!pListener) return ZU_InvalidParameter;
  ZuReal32* pCopy = nullptr;
  if (in_pVolumes && in_channelConfig.uNumChannels) {
    const size_t bytes = (size_t)in_channelConfig.uNumChannels * sizeof(ZuReal32);
    pCopy = static_cast<ZuReal32*>(ZU::MemoryMgr::Malloc(ZuMemID_GameObject, bytes));
    if (!pCopy) return ZU_InsufficientMemory;
    memcpy(pCopy, in_pVolumes, bytes);
  }
  pListener->data.bSpatialized = in_bSpatialized;
  pListener->userDefinedConfig = in_channelConfig;
  if (in_pVolumes) {
    if (pListener->pUserDefinedSpeakerGainsDB) ZU::MemoryMgr::Free(ZuMemID_GameObject, pListener->pUserDefinedSpeakerGainsDB);
    pListener->pUserDefinedSpeakerGainsDB = pCopy;
  }
  pListener->MarkDirty();
  return ZU_Success;
}

ZURESULT CZuListener::GetListenerSpatialization(ZuGameObjectID in_listener, bool& out_bSpatialized,
                                                ZuReal32*& out_pVolumeOffsets, ZuChannelConfig& out_channelConfig) {
  CZuListener* pListener = GetListenerData(in_listener);
  if (!pListener) return ZU_InvalidParameter;
  out_bSpatialized = pListener->data.bSpatialized;
  out_pVolumeOffsets = pListener->pUserDefinedSpeakerGainsDB;
  out_channelConfig = pListener->userDefinedConfig;
  return ZU_Success;
}
