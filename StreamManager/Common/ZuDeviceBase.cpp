/*
 * Keeps a stream device's tasks in two lists, ordinary and caching, and picks the one to serve
 * next. SchedulerFindNextTask reads the clock, searches the ordinary tasks, and turns to the
 * caching tasks only when none was chosen and the device is not waiting for memory. WalkTasks also
 * unlinks destroyed tasks that can go; they are gathered in a local list and deleted once the list
 * lock is released. Locks nest in one order: the I/O pass lock, then the list lock, then a task's
 * own lock.
 */
#include "StreamManager/Common/ZuDeviceBase.h"

#include <math.h>

#include "StreamManager/Common/ZuStmAlloc.h"
#include "ZU/SoundEngine/Common/ZuClock.h"

namespace ZU {
namespace StreamMgr {

typedef ZuAutoLock<CZuLock> ZuStmLockGuard;

CZuDeviceBase::CZuDeviceBase(IZuLowLevelIOHook* in_pLowLevelHook)
    : m_time(0),
      m_pLowLevelHook(in_pLowLevelHook),
      m_uGranularity(0),
      m_fTargetAutoStmBufferLength(0),
      m_deviceID(ZU_INVALID_DEVICE_ID),
      m_uMaxCachePinnedBytes(0),
      m_uCurrentCachePinnedData(0) {}

CZuDeviceBase::~CZuDeviceBase() {}

ZURESULT CZuDeviceBase::CheckSettings(const ZuDeviceSettings& in_settings) {
  if (in_settings.uGranularity == 0) return ZU_InvalidParameter;
  // The length matters only when the device has I/O memory. NaN needs its own test because NaN < 0
  // is false.
  if (in_settings.uIOMemorySize != 0 &&
      (isnan(in_settings.fTargetAutoStmBufferLength) || in_settings.fTargetAutoStmBufferLength < 0))
    return ZU_InvalidParameter;
  if (in_settings.uMaxConcurrentIO < 1 || in_settings.uMaxConcurrentIO > ZU_MAX_CONCURRENT_IO)
    return ZU_InvalidParameter;
  ZuIOPoolGeometry geometry;
  // Only the result code matters here; the computed geometry is dropped.
  return CZuIOMemMgr::ComputeGeometry(in_settings, geometry);
}

ZURESULT CZuDeviceBase::Init(const ZuDeviceSettings& in_settings, ZuDeviceID in_deviceID, bool in_bUseIOThread) {
  const ZURESULT check = CheckSettings(in_settings);
  if (check != ZU_Success) return check;
  m_uGranularity = in_settings.uGranularity;
  m_fTargetAutoStmBufferLength = in_settings.fTargetAutoStmBufferLength;
  m_deviceID = in_deviceID;
  m_uMaxCachePinnedBytes = in_settings.uMaxCachePinnedBytes;
  const ZURESULT r = m_mgrMemIO.Init(in_settings, this);
  if (r != ZU_Success) return r;
  // Comes last, so that a thread started here finds the settings and the memory manager in place.
  return CZuIOThread::Init(in_settings, in_bUseIOThread);
}

void CZuDeviceBase::OnThreadStart() {
  ZuStmLockGuard lock(m_lockTasksList);
  // Gives streams that call GetTime before the first scheduling decision a real clock value
  // instead of 0.
  m_time.store(ZUPLATFORM::PerformanceCounter(), std::memory_order_relaxed);
}

void CZuDeviceBase::AddTask(CZuStmTask* in_pTask) {
  ZuStmLockGuard lock(m_lockTasksList);
  if (in_pTask->m_eStmType == ZU_StmTypeCaching)
    m_listCachingTasks.AddFirst(in_pTask);
  else
    m_listTasks.AddFirst(in_pTask);
}

void CZuDeviceBase::RemoveTask(CZuStmTask* in_pTask) {
  ZuStmLockGuard lock(m_lockTasksList);
  // The task's type is not consulted: when the first list does not hold it, the second is tried.
  if (m_listTasks.Remove(in_pTask) != ZU_Success) m_listCachingTasks.Remove(in_pTask);
}

void CZuDeviceBase::FreeTask(CZuStmTask* in_pTask) { ZuStmDelete(ZuMemID_Streaming, in_pTask); }

void CZuDeviceBase::FreeTasks(ZuStmTaskList& io_freed) {
  if (io_freed.IsEmpty()) return;
  // Outside the list lock: a destructor closes its file through the hook.
  while (CZuStmTask* pTask = io_freed.First()) {
    // The list is threaded through the tasks themselves, so a task is unlinked before its memory
    // goes.
    io_freed.RemoveFirst();
    FreeTask(pTask);
  }
  // The spare records serve the next transfers of the streams still served: with the last stream
  // gone they go too, and an idle device holds no more than it did when it was made.
  bool bIdle;
  {
    ZuStmLockGuard lock(m_lockTasksList);
    bIdle = m_listTasks.IsEmpty() && m_listCachingTasks.IsEmpty();
  }
  if (!bIdle) return;
  LockIO();
  FreeSpareRecords();
  UnlockIO();
}

void CZuDeviceBase::UpdateCachingPriority(CZuStmTask* in_pTask, ZuPriority in_priority) {
  {
    ZuStmLockGuard lock(in_pTask->m_lockStatus);
    // The cast turns a negative priority into a large number (-1 becomes 255), so one comparison
    // covers both ends of the range.
    if (in_pTask->m_priority == in_priority || (ZuUInt8)in_priority > ZU_MAX_PRIORITY) return;
    in_pTask->m_priority = in_priority;
  }
  // The task's lock is already released, which keeps the order of list lock before task lock. All
  // caching streams are restarted because a new priority changes which of them must give up room.
  ZuStmLockGuard lock(m_lockTasksList);
  for (CZuStmTask* pTask : m_listCachingTasks) pTask->StartCaching();
}

void CZuDeviceBase::FlushCache() {
  LockIO();
  m_mgrMemIO.FlushCache();
  UnlockIO();
}

// A late candidate (deadline 0) at priority 30 beats a choice due in 5, but loses to a late choice
// at priority 50. A candidate due in 5 beats one due in 8 and never beats a late one, since 5 < 0
// is false. A full tie keeps the current choice.
bool CZuDeviceBase::CandidateWins(ZuReal32 in_fCandDeadline, ZuPriority in_candPriority, ZuInt64 in_iCandWaited,
                                  ZuReal32 in_fChoiceDeadline, ZuPriority in_choicePriority,
                                  ZuInt64 in_iChoiceWaited) {
  if (in_fCandDeadline == 0) {
    if (in_candPriority > in_choicePriority) return true;
    if (in_fChoiceDeadline > 0) return true;
    // Both late at equal priority: the one that has waited longer. Ticks compare like milliseconds.
    return in_candPriority == in_choicePriority && in_iCandWaited > in_iChoiceWaited;
  }
  return in_fCandDeadline < in_fChoiceDeadline;
}

template <class Visit>
void CZuDeviceBase::WalkTasks(ZuStmTaskList& io_list, ZuStmTaskList& io_freed, Visit in_visit) {
  ZuStmTaskList::IteratorEx it = io_list.BeginEx();
  while (it.pItem) {
    CZuStmTask* pTask = it.pItem;
    pTask->m_lockStatus.Lock();
    if (pTask->m_bIsToBeDestroyed && pTask->CanBeDestroyed()) {
      pTask->m_lockStatus.Unlock();
      // Erase already yields the following item, so the loop continues without advancing again. A
      // task marked destroyed that cannot go yet is still visited, which is why visitors test the
      // mark themselves.
      it = io_list.Erase(it);
      io_freed.AddFirst(pTask);
      continue;
    }
    in_visit(pTask);
    pTask->m_lockStatus.Unlock();
    ++it;
  }
}

CZuStmTask* CZuDeviceBase::ScheduleTasks(bool in_bStdOnly, ZuReal32& out_fOpDeadline, ZuStmTaskList& io_freed) {
  Candidate best = {nullptr, 0, 0, 0};
  WalkTasks(m_listTasks, io_freed, [&](CZuStmTask* pTask) {
    // Only a task that requires scheduling can be chosen, also when only standard streams are served.
    if (pTask->m_bIsToBeDestroyed || !pTask->m_bIsReadyForIO || !pTask->m_bRequiresScheduling ||
        (in_bStdOnly && pTask->m_eStmType != ZU_StmTypeStandard))
      return;
    const Candidate cand = {pTask, pTask->EffectiveDeadline(), pTask->m_priority, GetTime() - pTask->m_iIOStartTime};
    if (!best.pTask ||
        CandidateWins(cand.fDeadline, cand.priority, cand.iWaited, best.fDeadline, best.priority, best.iWaited))
      best = cand;
  });
  // With no candidate this is the initial 0.
  out_fOpDeadline = best.fDeadline;
  return best.pTask;
}

// Sums what the caching streams hold, picks the ready one with the highest priority, then makes
// its missing bytes fit under m_uMaxCachePinnedBytes or returns null.
CZuStmTask* CZuDeviceBase::ScheduleCachingTasks(ZuReal32& out_fOpDeadline, ZuStmTaskList& io_freed) {
  ZuUInt64 held = 0;
  // ScheduleTasks may have filled this list already. Tasks are added at the front, so a changed
  // head means that this walk unlinked a caching task and the others may cache again.
  CZuStmTask* const pFirstFreed = io_freed.First();
  WalkTasks(m_listCachingTasks, io_freed, [&](CZuStmTask* pTask) { held += pTask->GetVirtualBufferingSize(); });
  if (io_freed.First() != pFirstFreed)
    for (CZuStmTask* pTask : m_listCachingTasks) pTask->StartCaching();

  CZuStmTask* pChosen = nullptr;
  ZuPriority chosenPriority = 0;
  ZuUInt32 uNumTasks = 0;
  for (CZuStmTask* pTask : m_listCachingTasks) {
    ++uNumTasks;
    ZuStmLockGuard lock(pTask->m_lockStatus);
    if (pTask->m_bIsToBeDestroyed || !pTask->m_bRequiresScheduling || !pTask->m_bIsReadyForIO) continue;
    // Strictly greater: among equals the first in the list wins, which is the one added last.
    if (!pChosen || pTask->m_priority > chosenPriority) {
      pChosen = pTask;
      chosenPriority = pTask->m_priority;
    }
  }
  if (pChosen) {
    ZuUInt64 need;
    {
      ZuStmLockGuard lock(pChosen->m_lockStatus);
      const ZuUInt32 nominal = pChosen->GetNominalBuffering();
      const ZuUInt32 virt = pChosen->GetVirtualBufferingSize();
      // Nominal 64 and virtual 48 give a need of 16; a stream at or above its nominal size needs
      // nothing.
      need = nominal > virt ? nominal - virt : 0;
    }
    // Make room from lower-priority caching streams; each is asked at most once per decision.
    for (ZuUInt32 n = 0; need + held > m_uMaxCachePinnedBytes && n < uNumTasks; ++n) {
      CZuStmTask* pVictim = nullptr;
      ZuPriority victimPriority = 0;
      // With a limit of 100, held 90 and need 30, the total of 120 is too much. A victim that
      // frees 25 brings held to 65 and the total to 95, which ends the loop.
      for (CZuStmTask* pTask : m_listCachingTasks) {
        ZuStmLockGuard lock(pTask->m_lockStatus);
        if (pTask->m_priority >= chosenPriority || pTask->GetVirtualBufferingSize() == 0) continue;
        if (!pVictim || pTask->m_priority < victimPriority) {
          pVictim = pTask;
          victimPriority = pTask->m_priority;
        }
      }
      if (!pVictim) break;
      const ZuUInt32 freedBytes = pVictim->StopCaching((ZuUInt32)need);
      // The sum was taken earlier and may be out of date, so it stops at 0 instead of wrapping.
      held = held > freedBytes ? held - freedBytes : 0;
      if (freedBytes == 0) break;
    }
    if (need + held > m_uMaxCachePinnedBytes) {
      pChosen->StopCaching(0);
      pChosen = nullptr;
    }
  }
  m_uCurrentCachePinnedData.store(held > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)held, std::memory_order_relaxed);
  if (pChosen) {
    ZuStmLockGuard lock(pChosen->m_lockStatus);
    out_fOpDeadline = pChosen->EffectiveDeadline();
  }
  return pChosen;
}

CZuStmTask* CZuDeviceBase::SchedulerFindNextTask(ZuReal32& out_fOpDeadline) {
  out_fOpDeadline = 0;
  ZuStmTaskList freed;
  CZuStmTask* pChosen;
  {
    ZuStmLockGuard lock(m_lockTasksList);
    m_time.store(ZUPLATFORM::PerformanceCounter(), std::memory_order_relaxed);
    // Read once, so that both searches act on the same answer.
    const bool bWaitMemory = IsWaitingForMemory();
    pChosen = ScheduleTasks(bWaitMemory, out_fOpDeadline, freed);
    if (!pChosen && !bWaitMemory) pChosen = ScheduleCachingTasks(out_fOpDeadline, freed);
  }
  FreeTasks(freed);
  return pChosen;
}

// A task killed by this walk stays listed until a later walk finds it destroyable, so the call
// must be repeated until it returns true.
bool CZuDeviceBase::ClearStreams() {
  ZuStmLockGuard pass(m_lockPerformIO);
  ZuStmTaskList freed;
  bool bEmpty;
  {
    ZuStmLockGuard lock(m_lockTasksList);
    auto kill = [](CZuStmTask* pTask) {
      if (!pTask->m_bIsToBeDestroyed) pTask->Kill();
    };
    WalkTasks(m_listTasks, freed, kill);
    WalkTasks(m_listCachingTasks, freed, kill);
    bEmpty = m_listTasks.IsEmpty() && m_listCachingTasks.IsEmpty();
  }
  FreeTasks(freed);
  return bEmpty;
}

bool CZuDeviceBase::ForceTaskListCleanup(ZuStmTaskList& io_list, bool in_bKill, ZuPriority in_priority,
                                         ZuStmTaskList& io_freed) {
  CZuStmTask* pLowest = nullptr;
  ZuPriority lowest = 0;
  WalkTasks(io_list, io_freed, [&](CZuStmTask* pTask) {
    // A strictly lower priority replaces the candidate: among equals, the first in the list.
    if (in_bKill && !pTask->m_bIsToBeDestroyed && pTask->m_bIsReadyForIO && pTask->m_priority < in_priority &&
        (!pLowest || pTask->m_priority < lowest)) {
      pLowest = pTask;
      lowest = pTask->m_priority;
    }
  });
  if (!pLowest) return false;
  ZuStmLockGuard lock(pLowest->m_lockStatus);
  // The task stays linked; a later walk unlinks it.
  pLowest->Kill();
  return true;
}

bool CZuDeviceBase::ForceCleanup(bool in_bKillLowestPriorityTask, ZuPriority in_priority) {
  ZuStmLockGuard pass(m_lockPerformIO);
  ZuStmTaskList freed;
  bool bKilled;
  {
    ZuStmLockGuard lock(m_lockTasksList);
    bKilled = ForceTaskListCleanup(m_listCachingTasks, in_bKillLowestPriorityTask, in_priority, freed);
    // At most one task is killed per call, a caching one by preference. The call stands left of
    // the || so that this list is still walked for destroyable tasks after a caching task was
    // killed.
    bKilled = ForceTaskListCleanup(m_listTasks, in_bKillLowestPriorityTask && !bKilled, in_priority, freed) || bKilled;
  }
  FreeTasks(freed);
  return bKilled;
}

bool CZuDeviceBase::DetachLeakedTasks() {
  ZuStmLockGuard pass(m_lockPerformIO);
  ZuStmLockGuard lock(m_lockTasksList);
  ZuStmTaskList* lists[2] = {&m_listTasks, &m_listCachingTasks};
  for (ZuStmTaskList* pList : lists) {
    for (CZuStmTask* pTask : *pList) {
      ZuStmLockGuard taskLock(pTask->m_lockStatus);
      // All tasks are checked before any is unlinked, so a false result leaves both lists intact.
      if (pTask->HasTransfersInFlight() || pTask->m_eOpenStatus == ZU_StmOpenStatus_InFlight) return false;
    }
  }
  for (ZuStmTaskList* pList : lists) {
    while (CZuStmTask* pTask = pList->First()) {
      pList->RemoveFirst();
      pTask->DetachFromDevice();
    }
  }
  return true;
}

}  // namespace StreamMgr
}  // namespace ZU
