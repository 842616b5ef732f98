#include "ZU/SoundEngine/Common/ZuListener.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

ZuListenerSet CZuListener::m_dirty;

CZuListener::CZuListener()
    : m_id(ZU_INVALID_GAME_OBJECT),
      m_fScalingFactor(1.0f),
      m_pDistanceProbe(nullptr),
      m_pVolumeOffsets(nullptr),
      m_channelConfig(),
      m_bSpatialized(true) {
  m_transform.orientationFront = ZuVector{0.0f, 0.0f, 1.0f};
  m_transform.orientationTop = ZuVector{0.0f, 1.0f, 0.0f};
  m_transform.position = ZuVector64{0.0, 0.0, 0.0};
  memset(Matrix, 0, sizeof(Matrix));
  Matrix[0][0] = Matrix[1][1] = Matrix[2][2] = 1.0f;
}

CZuListener::~CZuListener() {
  DropProbe();
  if (m_pVolumeOffsets) ZU::MemoryMgr::Free(ZuMemID_Object, m_pVolumeOffsets);
  m_dirty.Unset(m_id);
}

CZuListener* CZuListener::GetListenerData(ZuGameObjectID in_id) {
  CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_id) : nullptr;
  return pObj ? pObj->GetComponent<CZuListener>() : nullptr;
}

void CZuListener::SetListenersDirty(const ZuListenerSet& in_set) {
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) m_dirty.Set(in_set[i]);
}

void CZuListener::Term() {
  m_dirty.Term();
  CZuConnectedListeners::TermDefault();
}

void CZuListener::MarkDirty() { m_dirty.Set(m_id); }

void CZuListener::DropProbe() {
  CZuGameObject* pOld = m_pDistanceProbe;
  if (!pOld) return;
  m_pDistanceProbe = nullptr;
  if (CZuEmitter* pEmitter = pOld->GetComponent<CZuEmitter>()) pEmitter->ClearDistanceProbe(m_id);
  pOld->Release();
}

ZURESULT CZuListener::SetPosition(const ZuWorldTransform& in_transform) {
  m_transform = in_transform;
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
  m_fScalingFactor = in_fFactor;
  MarkDirty();
  return ZU_Success;
}

ZURESULT CZuListener::SetDistanceProbe(CZuGameObject* in_pProbe) {
  if (in_pProbe == m_pDistanceProbe) return ZU_Success;
  DropProbe();
  ZURESULT res = ZU_Success;
  if (in_pProbe) {
    CZuEmitter* pEmitter = in_pProbe->GetComponent<CZuEmitter>();
    res = pEmitter ? pEmitter->SetDistanceProbe(m_id) : ZU_Fail;
    if (res == ZU_Success) {
      m_pDistanceProbe = in_pProbe;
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
    pCopy = static_cast<ZuReal32*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, bytes));
    if (!pCopy) return ZU_InsufficientMemory;
    memcpy(pCopy, in_pVolumes, bytes);
  }
  pListener->m_bSpatialized = in_bSpatialized;
  pListener->m_channelConfig = in_channelConfig;
  if (in_pVolumes) {
    if (pListener->m_pVolumeOffsets) ZU::MemoryMgr::Free(ZuMemID_Object, pListener->m_pVolumeOffsets);
    pListener->m_pVolumeOffsets = pCopy;
  }
  pListener->MarkDirty();
  return ZU_Success;
}

ZURESULT CZuListener::GetListenerSpatialization(ZuGameObjectID in_listener, bool& out_bSpatialized,
                                                ZuReal32*& out_pVolumeOffsets, ZuChannelConfig& out_channelConfig) {
  CZuListener* pListener = GetListenerData(in_listener);
  if (!pListener) return ZU_InvalidParameter;
  out_bSpatialized = pListener->m_bSpatialized;
  out_pVolumeOffsets = pListener->m_pVolumeOffsets;
  out_channelConfig = pListener->m_channelConfig;
  return ZU_Success;
}
