#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

ZU::CZuBusCtx::CZuBusCtx(CZuBus* in_pBus, CZuRegisteredObj* in_pGameObject)
    : m_pBus(in_pBus),
      m_pGameObject(in_pGameObject),
      m_deviceID(0),
      m_gameObjectID(in_pGameObject ? in_pGameObject->ID() : kNoGameObject) {
  if (m_pGameObject) m_pGameObject->AddRef();
}

ZU::CZuBusCtx& ZU::CZuBusCtx::operator=(CZuBusCtx&& io_other) {
  if (this != &io_other) {
    ReleaseGameObject();
    m_pBus = io_other.m_pBus;
    m_pGameObject = io_other.m_pGameObject;
    m_deviceID = io_other.m_deviceID;
    m_gameObjectID = io_other.m_gameObjectID;
    io_other.m_pBus = nullptr;
    io_other.m_pGameObject = nullptr;
    io_other.m_deviceID = 0;
    io_other.m_gameObjectID = kNoGameObject;
  }
  return *this;
}

void ZU::CZuBusCtx::ReleaseGameObject() {
  if (CZuRegisteredObj* p = m_pGameObject) {
    m_pGameObject = nullptr;
    p->Release();
  }
}

ZU::CZuBusCtx ZU::CZuBusCtx::LookupGameObjectAndCreateBusCtx(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID) {
  CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_gameObjectID) : nullptr;
  return CZuBusCtx(in_pBus, pObj);
}

ZuUniqueID ZU::CZuBusCtx::ID() const { return m_pBus ? m_pBus->ID() : 0; }

ZU::CZuBusCtx ZU::CZuBusCtx::FindParentCtx() const {
  CZuBus* pParent = m_pBus ? m_pBus->GetMixingBusOfParent() : nullptr;
  if (!pParent) return CZuBusCtx();
  return m_pGameObject ? CZuBusCtx(pParent, m_pGameObject) : CZuBusCtx(pParent, m_gameObjectID);
}

bool ZU::CZuBusCtx::IsAuxBus() const { return m_pBus && m_pBus->IsAuxBus(); }
bool ZU::CZuBusCtx::IsTopBusCtx() const { return m_pBus && m_pBus->IsTopBus(); }

void ZU::CZuBusCtx::GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID) const {
  out_dataID = 0xFFFFFFFFu;
  if (m_pBus) m_pBus->GetFXDataID(in_uSlot, in_uDataIndex, out_dataID, m_gameObjectID);
}

// ---- CZuMixBusCtx

CZuMixBusCtx* CZuMixBusCtx::s_AuxRoutableBusses = nullptr;

ZuPropertyBitArray CZuMixBusCtx::GetTargetedParamsSet() const {
  ZuUInt64 set = (1ull << 4) | (1ull << 7);
  for (ZuUInt32 id = 8; id <= 29; ++id) set |= 1ull << id;  // sends, output bus, reflections, HDR
  for (ZuUInt32 id = 35; id <= 49; ++id) set |= 1ull << id;  // positioning, effect bypass
  return set;
}

void CZuMixBusCtx::AddToAuxList() {
  if (m_bInAuxList) return;
  pPrevAuxRoutable = nullptr;
  pNextAuxRoutable = s_AuxRoutableBusses;
  if (s_AuxRoutableBusses) s_AuxRoutableBusses->pPrevAuxRoutable = this;
  s_AuxRoutableBusses = this;
  m_bInAuxList = true;
}

void CZuMixBusCtx::RemoveFromAuxList() {
  if (!m_bInAuxList) return;
  if (pPrevAuxRoutable)
    pPrevAuxRoutable->pNextAuxRoutable = pNextAuxRoutable;
  else
    s_AuxRoutableBusses = pNextAuxRoutable;
  if (pNextAuxRoutable) pNextAuxRoutable->pPrevAuxRoutable = pPrevAuxRoutable;
  pPrevAuxRoutable = pNextAuxRoutable = nullptr;
  m_bInAuxList = false;
}

ZuUInt32 CZuMixBusCtx::ManageAuxRoutableBusses() {
  ZuUInt32 uPasses = 0;
  while (uPasses < kMaxAuxPasses) {
    ++uPasses;
    CZuMixBusCtx* pHead = s_AuxRoutableBusses;
    for (CZuMixBusCtx* p = pHead; p;) {
      CZuMixBusCtx* pNext = p->pNextAuxRoutable;
      if (!p->m_pMixBus || !p->m_pMixBus->ManageAuxSends()) p->RemoveFromAuxList();
      p = pNext;
    }
    if (s_AuxRoutableBusses == pHead) break;
  }
  return uPasses;
}
