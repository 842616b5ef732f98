/*
 * Resolves a game object's listener routing and built-in parameters through its attached
 * components. An object without routing of its own uses the shared default. Built-in parameter
 * requests rebuild the cached rays when they have to.
 */
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuVolumeRayComponent.h"

CZuRegisteredObj* CZuRegisteredObj::Create(ZuGameObjectID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(CZuRegisteredObj));
  return p ? ::new (p) CZuRegisteredObj(in_id) : nullptr;
}

CZuRegisteredObj::~CZuRegisteredObj() {
  RemoveGameSyncScope(ScopeKey());
  m_scopeUsers.Term();
}

CZuConnectedListeners* CZuRegisteredObj::GetConnectedListeners() const {
  CZuConnectedListeners* p = GetComponent<CZuConnectedListeners>();
  return p ? p : CZuConnectedListeners::GetDefault();
}

const ZuListenerSet& CZuRegisteredObj::GetListeners() const {
  // With no default either, the returned reference still needs a set that outlives the call.
  static const ZuListenerSet s_empty;
  const CZuConnectedListeners* p = GetConnectedListeners();
  return p ? p->GetListeners() : s_empty;
}

ZuUInt32 CZuRegisteredObj::GetNumEmitterListenerPairs() const {
  const CZuEmitter* pEmitter = GetComponent<CZuEmitter>();
  return pEmitter ? pEmitter->m_PositionRegistry.m_uNumPosition * GetListeners().Length() : 0;
}

void CZuRegisteredObj::UpdateBuiltIn(ZuBuiltInParam in_eParam) {
  CZuEmitter* pEmitter = GetComponent<CZuEmitter>();
  if (!pEmitter || in_eParam == BuiltInParam_None || in_eParam >= BuiltInParam_Max) return;
  CZuVolumeRayComponent* pRays = CreateComponent<CZuVolumeRayComponent>();
  if (!pRays) return;
  // Parameter values start at bit 0: value 3 sets 1 << 2 = 4.
  const ZuUInt16 bit = (ZuUInt16)(1u << (in_eParam - 1));
  const bool bNew = (pRays->m_builtInUsage & bit) == 0;
  pRays->m_builtInUsage |= bit;
  // A newly used parameter needs a build even if nothing moved; a repeated one waits for a dirty
  // position.
  if (bNew || pEmitter->IsPositionDirty()) {
    pRays->BuildCachedVolumeRays();
    pEmitter->ClearPositionDirty();
  }
}
