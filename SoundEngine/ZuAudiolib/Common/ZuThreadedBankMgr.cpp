/*
 * Runs bank commands on a thread of their own, one at a time and in the order they were queued.
 * QueueBankCommand appends a command under m_queueLock and signals m_eventQueue; the thread wakes,
 * and ExecuteCommands pops and runs commands until the queue is empty. Whoever pops an item frees
 * the memory it owns. Init starts the thread last, once the queue exists, and Term stops it before
 * dropping what is left.
 */
#include "ZU/SoundEngine/Common/ZuThreadedBankMgr.h"

#include "ZU/SoundEngine/Common/ZuEngineThread.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

using ZU::SoundEngine::ZuSyncCaller;

ZuThread CZuThreadedBankMgr::m_BankMgrThread = 0;
std::atomic<ZuThreadID> CZuThreadedBankMgr::m_idThread{0};

CZuThreadedBankMgr::CZuThreadedBankMgr() : m_bStopThread(false) { ZUPLATFORM::ZuClearEvent(m_eventQueue); }

CZuThreadedBankMgr::~CZuThreadedBankMgr() {}

ZURESULT CZuThreadedBankMgr::Init() {
  ZURESULT r = CZuBankMgr::Init();
  if (r != ZU_Success) return r;
  if (m_BankQueue.Init(m_ulMinNumListItems) != ZU_Success) {
    CZuBankMgr::Term();
    return ZU_InsufficientMemory;
  }
  r = StartThread();
  if (r != ZU_Success) {
    m_BankQueue.Term();
    CZuBankMgr::Term();
  }
  return r;
}

ZURESULT CZuThreadedBankMgr::StartThread() {
  if (IsThreadRunning()) return ZU_Fail;
  // StopThread leaves this flag set; a restarted thread would see it at its first wake and leave
  // at once.
  m_bStopThread = false;
  if (ZUPLATFORM::ZuCreateEvent(m_eventQueue) != ZU_Success) return ZU_Fail;
  m_bEventCreated = true;
  {
    // Commands queued while no thread ran are waiting for it.
    ZuAutoLock<CZuLock> lock(m_queueLock);
    if (!m_BankQueue.IsEmpty()) ZUPLATFORM::ZuSignalEvent(m_eventQueue);
  }
  // The event has to exist by now, because the new thread waits on it straight away. Whether the
  // creation worked is read back through IsThreadRunning.
  ZUPLATFORM::ZuCreateThread(BankThreadFunc, this, g_PDSettings.threadBankManager, &m_BankMgrThread,
                             "ZU::BankManager");
  if (IsThreadRunning()) return ZU_Success;
  ZUPLATFORM::ZuDestroyEvent(m_eventQueue);
  m_bEventCreated = false;
  return ZU_Fail;
}

void CZuThreadedBankMgr::StopThread() {
  // Set before the signal, so that the woken thread finds the flag and leaves its loop. Commands
  // still queued then stay there for Term or for the next StartThread.
  m_bStopThread = true;
  if (IsThreadRunning()) {
    ZUPLATFORM::ZuSignalEvent(m_eventQueue);
    ZUPLATFORM::ZuWaitForSingleThread(&m_BankMgrThread);
    ZUPLATFORM::ZuClearThread(&m_BankMgrThread);
  }
  // Taken so that QueueBankCommand, which tests m_bEventCreated under the same lock, cannot signal
  // an event that is being destroyed.
  ZuAutoLock<CZuLock> lock(m_queueLock);
  if (m_bEventCreated) ZUPLATFORM::ZuDestroyEvent(m_eventQueue);
  m_bEventCreated = false;
}

void* CZuThreadedBankMgr::BankThreadFunc(void* in_pThis) {
  CZuThreadedBankMgr* pThis = static_cast<CZuThreadedBankMgr*>(in_pThis);
  ZU::EngineThreadStart(g_PDSettings.threadBankManager);
  m_idThread = ZUPLATFORM::CurrentThread();
  for (;;) {
    ZUPLATFORM::ZuWaitForEvent(pThis->m_eventQueue);
    if (pThis->m_bStopThread) break;
    pThis->ExecuteCommands();
    ZU::MemoryMgr::TrimForThread();
  }
  m_idThread = 0;
  ZU::EngineThreadEnd();
  return nullptr;
}

ZURESULT CZuThreadedBankMgr::QueueBankCommand(ZuBankQueueItem in_item) {
  ZuAutoLock<CZuLock> lock(m_queueLock);
  // The queue owns the item's memory from here on.
  ZuBankQueueItem* pQueued = m_BankQueue.AddLast(in_item);
  if (!pQueued) {
    in_item.FreeOwned();
    return ZU_InsufficientMemory;
  }
  // Still under the queue lock, so the bank thread cannot pop the command before its cookie is
  // registered.
  if (in_item.callbackInfo.pfnBankCallback) {
    const ZURESULT r = m_CallbackMgr.AddCookie(in_item.callbackInfo.pCookie);
    if (r != ZU_Success) {
      pQueued->FreeOwned();
      // The tail node goes back: walk to it and drop it.
      auto it = m_BankQueue.BeginEx();
      while (it.pItem && &it.pItem->Item != pQueued) ++it;
      if (it.pItem) m_BankQueue.Erase(it);
      return r;
    }
  }
  if (m_bEventCreated) ZUPLATFORM::ZuSignalEvent(m_eventQueue);
  return ZU_Success;
}

// The lock covers only the copy and the removal, so commands can be queued while one executes. The
// copy takes over the item's owned memory, and the caller has to call FreeOwned on it.
bool CZuThreadedBankMgr::PopCommand(ZuBankQueueItem& out_item) {
  ZuAutoLock<CZuLock> lock(m_queueLock);
  ZuBankQueueItem* pFirst = m_BankQueue.First();
  if (!pFirst) return false;
  out_item = *pFirst;
  m_BankQueue.RemoveFirst();
  return true;
}

ZURESULT CZuThreadedBankMgr::ExecuteCommands() {
  ZuBankQueueItem item;
  while (PopCommand(item)) {
    ExecuteCommand(item);
    item.FreeOwned();
  }
  return ZU_Success;
}

ZuUInt32 CZuThreadedBankMgr::NumQueued() {
  ZuAutoLock<CZuLock> lock(m_queueLock);
  return m_BankQueue.Length();
}

ZURESULT CZuThreadedBankMgr::InitSyncOp(ZuSyncCaller& io_caller) { return CZuBankMgr::InitSyncOp(io_caller); }

ZURESULT CZuThreadedBankMgr::WaitForSyncOp(ZuSyncCaller& io_caller, ZURESULT in_eQueueResult) {
  return CZuBankMgr::WaitForSyncOp(io_caller, in_eQueueResult);
}

void CZuThreadedBankMgr::CancelCookie(void* in_pCookie) { m_CallbackMgr.CancelCookie(in_pCookie); }

ZURESULT CZuThreadedBankMgr::KillSlot(CZuUsageSlot* in_pSlot, ZuBankCallbackFunc in_pfn, void* in_pCookie) {
  return KillSlotAsync(in_pSlot, in_pfn, in_pCookie);
}

ZURESULT CZuThreadedBankMgr::Term() {
  // The thread goes first, so that it cannot run a command while the rest are being dropped.
  if (IsThreadRunning()) StopThread();
  ZuBankQueueItem item;
  while (PopCommand(item)) {
    // Dropped unrun: a synchronous caller is told so, the others stay silent.
    const ZuBankCallbackFunc pfn = item.callbackInfo.pfnBankCallback;
    if (pfn) {
      if (pfn == ZU::SoundEngine::DefaultBankCallbackFunc)
        m_CallbackMgr.DoCallback(pfn, item.bankID, item.InMemoryPtrForCallback(), ZU_Cancelled,
                                 item.callbackInfo.pCookie);
      else
        m_CallbackMgr.RemoveOneCookie(item.callbackInfo.pCookie);
    }
    item.FreeOwned();
  }
  m_BankQueue.Term();
  return CZuBankMgr::Term();
}
