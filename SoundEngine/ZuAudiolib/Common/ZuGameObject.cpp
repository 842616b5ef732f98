/*
 * Runs a game object's life by its reference count. A new object is registered with count 1; its
 * second reference reports it as active, and falling back to 1 reports it as inactive. At 0 it is
 * reported inactive whether registered or not, then destroyed with its components and freed.
 */
#include "ZU/SoundEngine/Common/ZuGameObject.h"

#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

void ZuDestroyGameObjComponent(CZuGameObjComponent* in_pComponent) {
  in_pComponent->~CZuGameObjComponent();
  ZU::MemoryMgr::Free(ZuMemID_GameObject, in_pComponent);
}

CZuGameObject::CZuGameObject(ZuGameObjectID in_id) : m_GameObjID(in_id), m_refCount(1), m_bRegistered(true) {
  for (ZuUInt32 i = 0; i < GameObjComponentIdx_Max; ++i) m_components[i] = nullptr;
}

CZuGameObject::~CZuGameObject() {
  for (ZuUInt32 i = 0; i < GameObjComponentIdx_Max; ++i) DestroyComponent((ZuGameObjComponentIdx)i);
}

void CZuGameObject::DestroyComponent(ZuGameObjComponentIdx in_idx) {
  CZuGameObjComponent* p = m_components[in_idx];
  if (!p) return;
  // The slot is cleared first so that the component's teardown never finds itself.
  m_components[in_idx] = nullptr;
  ZuDestroyGameObjComponent(p);
}

void CZuGameObject::AddRef() {
  ++m_refCount;
  // The downcast requires every counted object to be a CZuRegisteredObj.
  if (m_bRegistered && m_refCount == 2) RegisterGameObjectAsActive(static_cast<CZuRegisteredObj*>(this));
}

void CZuGameObject::Release() {
  --m_refCount;
  if (m_refCount == 0) {
    UnregisterGameObjectAsActive(static_cast<CZuRegisteredObj*>(this));
    // The complete object starts where its dynamic type says.
    void* pBlock = dynamic_cast<void*>(this);
    // The block's address is taken before this, while the object still has its dynamic type.
    this->~CZuGameObject();
    ZU::MemoryMgr::Free(ZuMemID_GameObject, pBlock);
  } else if (m_bRegistered && m_refCount == 1) {
    UnregisterGameObjectAsActive(static_cast<CZuRegisteredObj*>(this));
  }
}
