/*
 * Delivers a due duck action to its bus, holding a reference across the DuckNotif call.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuActionDuck.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"

ZURESULT CZuActionDuck::Execute(ZuPendingAction*) {
  CZuIndexable* pTarget = GetAndRefTarget();
  if (!pTarget) return ZU_Success;
  static_cast<CZuBus*>(pTarget)->DuckNotif(m_uToken);
  pTarget->Release();
  return ZU_Success;
}
