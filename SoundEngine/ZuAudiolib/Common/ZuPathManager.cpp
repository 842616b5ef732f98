/*
 * Keeps the list of live paths, from allocation in AddPathToList to release in DestroyPath. Start,
 * Stop, Pause and Resume first check by pointer that the path is still listed. A path goes when
 * its last user or potential user is given back, when it is removed directly, or when the manager
 * terms. ProcessPathsList stores the tick it gets, and starts and pauses take their times from
 * that stored tick, so they share one clock. Init has to come first, because the maximum is 0
 * until then and no path can be added.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

CZuPathManager* g_pPathManager = nullptr;

ZURESULT CZuPathManager::Init(ZuUInt32 in_uMaxPaths) {
  ZuSeamCalls::Record("CZuPathManager::Init", in_uMaxPaths);
  const ZuUInt32 uMax = in_uMaxPaths ? in_uMaxPaths : 255;
  const ZuUInt32 uReserved = m_ActivePathsList.Reserved();
  // A repeated Init can move the limit within the existing reservation: with 255 reserved,
  // Init(100) just sets it to 100, while Init(300) fails and leaves the old limit.
  if (uReserved >= uMax) {
    m_uMaxNumPaths = uMax;
    return ZU_Success;
  }
  if (uReserved) return ZU_InvalidParameter;
  if (m_ActivePathsList.Reserve(uMax) != ZU_Success) return ZU_InsufficientMemory;
  m_uMaxNumPaths = uMax;
  return ZU_Success;
}

void CZuPathManager::Term() {
  ZuSeamCalls::Record("CZuPathManager::Term");
  // DestroyPath itself does not touch the list, so the walk goes on; the stale pointers vanish
  // with the array right after.
  for (CZuPath* p : m_ActivePathsList) DestroyPath(p);
  m_ActivePathsList.Term();
}

// Undoes the placement new of AddPathToList by hand; the memory must go back to the same pool it
// came from.
void CZuPathManager::DestroyPath(CZuPath* in_pPath) {
  in_pPath->Term();
  in_pPath->~CZuPath();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_pPath);
}

// Compares addresses without reading through in_pPath, so null is simply not found.
bool CZuPathManager::IsActive(const CZuPath* in_pPath) const {
  for (CZuPath* p : m_ActivePathsList)
    if (p == in_pPath) return true;
  return false;
}

CZuPath* CZuPathManager::AddPathToList() {
  if (m_ActivePathsList.Length() >= m_uMaxNumPaths) return nullptr;
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuPath));
  if (!pMem) return nullptr;
  CZuPath* p = ::new (pMem) CZuPath();
  if (!m_ActivePathsList.AddLast(p)) {
    DestroyPath(p);
    return nullptr;
  }
  return p;
}

ZURESULT CZuPathManager::RemovePathFromList(CZuPath* in_pPath) {
  for (ZuUInt32 i = 0; i < m_ActivePathsList.Length(); ++i) {
    if (m_ActivePathsList[i] != in_pPath) continue;
    m_ActivePathsList.EraseSwap(i);
    DestroyPath(in_pPath);
    return ZU_Success;
  }
  return ZU_PathNotFound;
}

ZURESULT CZuPathManager::AddPathUser(CZuPath* in_pPath, CZuBehavioralCtx* in_pCtx) {
  if (!IsActive(in_pPath) || in_pPath->m_PBIsList.Length() >= 0xFFFF) return ZU_Fail;
  if (in_pPath->HasUser(in_pCtx)) return ZU_PathNodeAlreadyInList;
  if (in_pPath->AddUser(in_pCtx) != ZU_Success) return ZU_Fail;
  if (in_pPath->m_bWasStarted) {
    // The newcomer joins at the path's current place.
    in_pCtx->MoveAutomatedPosition(in_pPath->m_LastPositionNotified);
    // A running path is moved at once for the tick after the stored one, instead of waiting for
    // the next ProcessPathsList.
    if (in_pPath->IsRunning()) in_pPath->UpdatePosition(m_uCurrentTick + 1);
  }
  return ZU_Success;
}

ZURESULT CZuPathManager::RemovePathUser(CZuPath* in_pPath, CZuBehavioralCtx* in_pCtx) {
  // A path that is already gone counts as success, so a late removal does no harm.
  if (!IsActive(in_pPath)) return ZU_Success;
  if (!in_pPath->HasUser(in_pCtx)) return ZU_PathNodeNotInList;
  in_pPath->RemoveUser(in_pCtx);
  // This may free in_pPath, so nothing may read it afterwards.
  RemovePathIfUnused(in_pPath);
  return ZU_Success;
}

ZURESULT CZuPathManager::AddPotentialUser(CZuPath* in_pPath) {
  ZuSeamCalls::Record("CZuPathManager::AddPotentialUser", (ZuUInt64)(ZuUIntPtr)in_pPath);
  if (!IsActive(in_pPath) || in_pPath->m_uPotentialUsers == 0xFFFF) return ZU_Fail;
  ++in_pPath->m_uPotentialUsers;
  return ZU_Success;
}

ZURESULT CZuPathManager::RemovePotentialUser(CZuPath* in_pPath) {
  ZuSeamCalls::Record("CZuPathManager::RemovePotentialUser", (ZuUInt64)(ZuUIntPtr)in_pPath);
  if (!IsActive(in_pPath)) return ZU_Success;
  // A count of 0 stays 0 instead of wrapping.
  if (in_pPath->m_uPotentialUsers) --in_pPath->m_uPotentialUsers;
  RemovePathIfUnused(in_pPath);
  return ZU_Success;
}

void CZuPathManager::RemovePathIfUnused(CZuPath* in_pPath) {
  if (in_pPath->m_PBIsList.IsEmpty() && in_pPath->m_uPotentialUsers == 0) RemovePathFromList(in_pPath);
}

ZURESULT CZuPathManager::SetPathsList(CZuPath* in_pPath, ZuPathListItem* in_pLists, ZuUInt32 in_uNumLists,
                                      ZuPathMode in_eMode, bool in_bLooping, ZuPathState* in_pState) {
  if (!IsActive(in_pPath)) return ZU_Fail;
  return in_pPath->SetPathsList(in_pLists, in_uNumLists, in_eMode, in_bLooping, in_pState);
}

ZURESULT CZuPathManager::Start(CZuPath* in_pPath, ZuPathState* in_pState) {
  if (!IsActive(in_pPath) || !in_pPath->IsIdle()) return ZU_Fail;
  // A path started before only has its start position updated; the state is not adopted again and
  // the caller gets ZU_Fail.
  if (in_pPath->m_bWasStarted) {
    in_pPath->UpdateStartPosition();
    return ZU_Fail;
  }
  in_pPath->AdoptState(in_pState);
  const ZURESULT eResult = in_pPath->Start(m_uCurrentTick);
  if (!in_pPath->IsContinuous() && in_pPath->m_pCurrentList) {
    // The next play of the node follows the next list.
    in_pPath->GetNextPathList();
    // Written after the advance, so in_pState carries the new choice.
    in_pPath->WriteBackState(in_pState);
  }
  return eResult;
}

ZURESULT CZuPathManager::Stop(CZuPath* in_pPath) {
  if (!IsActive(in_pPath) || !in_pPath->IsRunning()) return ZU_PathNotRunning;
  in_pPath->m_eState = CZuPath::Idle;
  return ZU_Success;
}

ZURESULT CZuPathManager::Pause(CZuPath* in_pPath) {
  if (!IsActive(in_pPath) || !in_pPath->IsRunning()) return ZU_PathNotRunning;
  in_pPath->m_TimePaused = m_uCurrentTick;
  in_pPath->m_eState = CZuPath::Paused;
  return ZU_Success;
}

ZURESULT CZuPathManager::Resume(CZuPath* in_pPath) {
  if (!IsActive(in_pPath) || in_pPath->m_eState != CZuPath::Paused) return ZU_PathNotPaused;
  const ZuUInt32 uPaused = m_uCurrentTick - in_pPath->m_TimePaused;
  // Both ends shift by the length of the pause, which keeps the progress: paused at tick 120 and
  // resumed at 150, a span of 100 to 200 becomes 130 to 230.
  in_pPath->m_StartTime += uPaused;
  in_pPath->m_EndTime += uPaused;
  in_pPath->m_eState = CZuPath::Running;
  return ZU_Success;
}

void CZuPathManager::ProcessPathsList(ZuUInt32 in_uBufferTick) {
  ZuSeamCalls::Record("CZuPathManager::ProcessPathsList", in_uBufferTick);
  m_uCurrentTick = in_uBufferTick;
  for (CZuPath* p : m_ActivePathsList)
    if (p->IsRunning()) p->UpdatePosition(in_uBufferTick);
}
