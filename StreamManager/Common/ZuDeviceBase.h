// A stream device: its tasks, its I/O memory, its low-level hook, and the scheduler that picks the
// task to serve next.
#pragma once

#include "StreamManager/Common/ZuIOMemMgr.h"
#include "StreamManager/Common/ZuIOThread.h"
#include "StreamManager/Common/ZuStmTask.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuLock.h"

namespace ZU {
namespace StreamMgr {

typedef ZuListBare<CZuStmTask, ZuListBareLightNextItem, ZuCountPolicyNoCount, ZuLastPolicyNoLast> ZuStmTaskList;

class CZuDeviceBase : public CZuIOThread {
 public:
  explicit CZuDeviceBase(IZuLowLevelIOHook* in_pLowLevelHook);
  virtual ~CZuDeviceBase();

  bool ClearStreams() override;
  void OnThreadStart() override;
  // ZU_InvalidParameter for settings that no device can work with (checked before allocating).
  virtual ZURESULT Init(const ZuDeviceSettings& in_settings, ZuDeviceID in_deviceID, bool in_bUseIOThread);
  // Stops the device and frees it. ZU_ResourceInUse when streams were still alive after the timeout.
  virtual ZURESULT Destroy() = 0;
  virtual CZuStmMemViewDeferred* MemViewFactory() = 0;
  virtual bool ExecuteCachedTransfer(CZuStmTask* in_pTask) = 0;

  static ZURESULT CheckSettings(const ZuDeviceSettings& in_settings);

  void AddTask(CZuStmTask* in_pTask);
  void RemoveTask(CZuStmTask* in_pTask);
  void UpdateCachingPriority(CZuStmTask* in_pTask, ZuPriority in_priority);
  void FlushCache();
  bool ForceCleanup(bool in_bKillLowestPriorityTask, ZuPriority in_priority);

  // The task to serve next and its deadline; frees destroyable tasks on the way.
  CZuStmTask* SchedulerFindNextTask(ZuReal32& out_fOpDeadline);

  IZuLowLevelIOHook* GetLowLevelHook() const { return m_pLowLevelHook; }
  ZuUInt32 GetGranularity() const { return m_uGranularity; }
  ZuReal32 GetTargetAutoStmBufferLength() const { return m_fTargetAutoStmBufferLength; }
  ZuDeviceID GetDeviceID() const { return m_deviceID; }
  ZuUInt32 GetMaxCachePinnedBytes() const { return m_uMaxCachePinnedBytes; }
  ZuUInt32 GetCurrentCachePinnedData() const { return m_uCurrentCachePinnedData.load(std::memory_order_relaxed); }
  CZuIOMemMgr& GetIOMemMgr() { return m_mgrMemIO; }
  // Time of the last scheduling decision (monotonic ns). Streams read it under their own lock, while
  // the scheduler writes it under the task-list lock.
  ZuInt64 GetTime() const { return m_time.load(std::memory_order_relaxed); }

  // Frees a task unlinked from the lists.
  static void FreeTask(CZuStmTask* in_pTask);

 protected:
  // The records kept for the streams' next transfers (the memory manager's spare temporary blocks;
  // a device kind adds its own). Under the I/O lock.
  virtual void FreeSpareRecords() { m_mgrMemIO.FreeSpareTempBlocks(); }

  // Unlinks the leaked tasks once none of them has I/O in flight; false (nothing changed) otherwise.
  bool DetachLeakedTasks();

  std::atomic<ZuInt64> m_time;
  ZuStmTaskList m_listTasks;
  ZuStmTaskList m_listCachingTasks;
  CZuLock m_lockTasksList;
  CZuIOMemMgr m_mgrMemIO;
  IZuLowLevelIOHook* m_pLowLevelHook;
  ZuUInt32 m_uGranularity;
  ZuReal32 m_fTargetAutoStmBufferLength;
  ZuDeviceID m_deviceID;
  ZuUInt32 m_uMaxCachePinnedBytes;
  // Written by the scheduler, read by buffer-status queries on game threads.
  std::atomic<ZuUInt32> m_uCurrentCachePinnedData;
  // Serialises I/O passes and the cleanups that free tasks, so that a task chosen by a pass stays
  // alive until the pass is done with it. Never taken under a task's lock.
  CZuLock m_lockPerformIO;

 private:
  struct Candidate {
    CZuStmTask* pTask;
    ZuReal32 fDeadline;
    ZuPriority priority;
    ZuInt64 iWaited;  // ns since its operation was issued or last scheduled
  };

  // Under the list lock: moves the tasks marked destroyed that can be destroyed to io_freed, and runs
  // in_visit(task), with the task's lock held, on every other task.
  template <class Visit>
  static void WalkTasks(ZuStmTaskList& io_list, ZuStmTaskList& io_freed, Visit in_visit);
  CZuStmTask* ScheduleTasks(bool in_bStdOnly, ZuReal32& out_fOpDeadline, ZuStmTaskList& io_freed);
  CZuStmTask* ScheduleCachingTasks(ZuReal32& out_fOpDeadline, ZuStmTaskList& io_freed);
  bool ForceTaskListCleanup(ZuStmTaskList& io_list, bool in_bKill, ZuPriority in_priority, ZuStmTaskList& io_freed);
  // Frees the tasks; once no task is left, the spare records too.
  void FreeTasks(ZuStmTaskList& io_freed);

 public:
  // Whether the candidate replaces the current choice (deadline 0 = late).
  static bool CandidateWins(ZuReal32 in_fCandDeadline, ZuPriority in_candPriority, ZuInt64 in_iCandWaited,
                            ZuReal32 in_fChoiceDeadline, ZuPriority in_choicePriority, ZuInt64 in_iChoiceWaited);
};

template <class Pred>
void CZuStmTask::BlockWhile(Pred in_pred, bool in_bNeedsMemory) {
  while (m_pDevice && in_pred()) {
    CZuDeviceBase* pDevice = m_pDevice;
    pDevice->SetBlockedStatus(this);
    const bool bNeedsMemory = in_bNeedsMemory && !HasTransfersInFlight();
    m_lockStatus.Unlock();
    pDevice->WaitForIOCompletion(this, bNeedsMemory);
    m_lockStatus.Lock();
  }
}

}  // namespace StreamMgr
}  // namespace ZU
