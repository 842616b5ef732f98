/*
 * Serves streams through a low-level hook that reports opens, reads and writes by callback.
 * PerformIO takes tasks from the scheduler until the free I/O slots are used up, sorts their
 * operations into three arrays and hands these to the hook. Each transfer uses a record from a
 * fixed pool and lists the views waiting for it, so streams that want the same cached block can
 * share one read. On completion the record returns to the pool first, then the owner of each view
 * is told the result. The pool, the spare views and the links between blocks and transfers are
 * guarded by the I/O lock.
 */
#include "StreamManager/Common/ZuDeviceDeferredLinedUp.h"

#include "StreamManager/Common/ZuStmAlloc.h"

namespace ZU {
namespace StreamMgr {

typedef ZuAutoLock<CZuLock> ZuStmLockGuard;
typedef ZuAutoLock<CZuStmMutex> ZuStmIOGuard;

namespace {

// 20 becomes 27 and is masked down to 24, while 24 stays 24.
size_t RoundUp8(size_t in_uBytes) { return (in_uBytes + 7) & ~(size_t)7; }

// The transfer serves only this view of this stream (so cancelling it hurts no one else).
bool ServesOnly(const CZuLowLevelTransferDeferred* in_pTransfer, CZuStmMemViewDeferred* in_pView,
                const CZuStmTask* in_pStream) {
  // First in the list with no successor means the only observer. A transfer that other views share
  // fails this test and runs on for them.
  return in_pTransfer && in_pTransfer->m_pOwner == in_pStream && in_pTransfer->m_observers.First() == in_pView &&
         in_pView->pNextObserver == nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Transfers

CZuLowLevelTransferDeferred::CZuLowLevelTransferDeferred()
    : pNextTransfer(nullptr),
      info(),
      m_pOwner(nullptr),
      m_pBlock(nullptr),
      m_pDevice(nullptr),
      m_bWasLLIOCancelCalled(0),
      m_bWasSentToLLIO(0),
      m_bIsWrite(0) {}

void CZuLowLevelTransferDeferred::LLIOCallback(ZuAsyncIOTransferInfo* in_pTransferInfo, ZURESULT in_eResult) {
  // The cookie is the record itself, stored when the transfer was created.
  static_cast<CZuLowLevelTransferDeferred*>(in_pTransferInfo->pCookie)->Update(in_eResult);
}

void CZuLowLevelTransferDeferred::Update(ZURESULT in_eResult) {
  // Copied, along with the observers below, because the record belongs to the pool again before
  // the owners are called.
  CZuDeviceDeferredLinedUp* pDevice = m_pDevice;
  ZuStmObserverList observers;
  pDevice->LockIO();
  observers.Transfer(m_observers);
  if (m_pBlock) {
    // Cleared only if the block still names this record, so a link to another transfer survives.
    if (m_pBlock->pTransfer == this) m_pBlock->pTransfer = nullptr;
    // A block whose fill failed must not be found as cached data by a later request.
    if (in_eResult != ZU_Success) pDevice->GetIOMemMgr().UntagBlock(m_pBlock);
  }
  pDevice->ReturnTransfer(this);
  pDevice->UnlockIO();

  // The record may be reused from here on. The issuer first, then the views that share it.
  bool bIssuer = true;
  CZuStmMemViewDeferred* pView = observers.First();
  while (pView) {
    // Read before the owner is called, since the owner may dispose of the view or put it on
    // another list.
    CZuStmMemViewDeferred* pNext = pView->pNextObserver;
    pView->pNextObserver = nullptr;
    pView->m_pOwner->Update(pView, in_eResult, bIssuer);
    // The issuer's view is added when the transfer is created and sharers are appended after it,
    // so only the first view gets true.
    bIssuer = false;
    pView = pNext;
  }
}

// ---------------------------------------------------------------------------------------------------
// Device

CZuDeviceDeferredLinedUp::CZuDeviceDeferredLinedUp(IZuLowLevelIOHook* in_pLowLevelHook)
    : CZuDeviceBase(in_pLowLevelHook),
      m_pLowLevelTransfersMem(nullptr),
      m_uNumSpareViews(0),
      m_ppBatchOpens(nullptr),
      m_pBatchReads(nullptr),
      m_pBatchWrites(nullptr) {}

CZuDeviceDeferredLinedUp::~CZuDeviceDeferredLinedUp() {
  // After Destroy the pointer is null and the spare list is empty, so neither is freed twice.
  // These calls matter for a device deleted without Destroy, for instance after a failed Init.
  FreeTransferMemory();
  FreeSpareRecords();
}

ZURESULT CZuDeviceDeferredLinedUp::Init(const ZuDeviceSettings& in_settings, ZuDeviceID in_deviceID,
                                        bool in_bUseIOThread) {
  // Checked before the base class does it again, because uMaxConcurrentIO sizes the allocation
  // below.
  const ZURESULT check = CheckSettings(in_settings);
  if (check != ZU_Success) return check;

  // The records exist before the thread does.
  const ZuUInt32 n = in_settings.uMaxConcurrentIO;
  const size_t recordBytes = RoundUp8(n * sizeof(CZuLowLevelTransferDeferred));
  // Rounding keeps the next array on an 8-byte boundary: three 4-byte pointers take 12 bytes and
  // reserve 16.
  const size_t openBytes = RoundUp8(n * sizeof(ZuAsyncFileOpenData*));
  const size_t itemBytes = RoundUp8(n * sizeof(IZuLowLevelIOHook::BatchIoTransferItem));
  // One allocation holds the records, the open pointers, the read items and the write items, in
  // that order. Each array has uMaxConcurrentIO entries, which is as many as one pass can queue.
  ZuUInt8* pMem =
      static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Streaming, recordBytes + openBytes + 2 * itemBytes));
  if (!pMem) return ZU_Fail;
  m_pLowLevelTransfersMem = reinterpret_cast<CZuLowLevelTransferDeferred*>(pMem);
  m_ppBatchOpens = reinterpret_cast<ZuAsyncFileOpenData**>(pMem + recordBytes);
  m_pBatchReads = reinterpret_cast<IZuLowLevelIOHook::BatchIoTransferItem*>(pMem + recordBytes + openBytes);
  m_pBatchWrites = reinterpret_cast<IZuLowLevelIOHook::BatchIoTransferItem*>(pMem + recordBytes + openBytes + itemBytes);
  for (ZuUInt32 i = 0; i < n; ++i) {
    CZuLowLevelTransferDeferred* pTransfer = ::new (&m_pLowLevelTransfersMem[i]) CZuLowLevelTransferDeferred();
    // Set once for the life of the record; ReturnTransfer leaves it alone.
    pTransfer->m_pDevice = this;
    m_poolLowLevelTransfers.AddLast(pTransfer);
  }
  return CZuDeviceBase::Init(in_settings, in_deviceID, in_bUseIOThread);
}

void CZuDeviceDeferredLinedUp::FreeTransferMemory() {
  if (!m_pLowLevelTransfersMem) return;
  // The pool is linked through the records, so it is emptied before their memory is freed.
  m_poolLowLevelTransfers.RemoveAll();
  // The records sit at the start of the shared allocation, so this releases the three batch arrays
  // too.
  ZU::MemoryMgr::Free(ZuMemID_Streaming, m_pLowLevelTransfersMem);
  m_pLowLevelTransfersMem = nullptr;
  m_ppBatchOpens = nullptr;
  m_pBatchReads = nullptr;
  m_pBatchWrites = nullptr;
}

ZURESULT CZuDeviceDeferredLinedUp::Destroy() {
  bool bClean;
  // Without an I/O thread the caller runs the stop sequence itself; otherwise the thread runs it
  // and its outcome is read after it has stopped.
  if (!HasIOThread()) {
    ForceCleanup(false, ZU_MAX_PRIORITY);
    bClean = RunStopSequence();
  } else {
    StopThread();
    bClean = StopSequenceCompleted();
  }
  ZURESULT eResult = ZU_Success;
  if (!bClean) {
    // The result stays ZU_ResourceInUse even when the leaked tasks can be detached and the device
    // is freed after all.
    eResult = ZU_ResourceInUse;
    // A leaked stream whose transfers are still in the hook's hands will be called back into this
    // device's records: the device must then outlive them, so it is left allocated.
    if (!DetachLeakedTasks()) return eResult;
  }
  FreeTransferMemory();
  FreeSpareRecords();
  m_mgrMemIO.Term();
  TermSync();
  // The object is gone after this line; only the local result may be used.
  ZuStmDelete(ZuMemID_Streaming, this);
  return eResult;
}

CZuStmMemViewDeferred* CZuDeviceDeferredLinedUp::MemViewFactory() {
  if (CZuStmMemViewDeferred* pView = m_listSpareViews.First()) {
    // Unlinked before the constructor runs, because construction overwrites the link that the list
    // needs.
    m_listSpareViews.RemoveFirst();
    --m_uNumSpareViews;
    return ::new (pView) CZuStmMemViewDeferred();
  }
  return ZuStmNew<CZuStmMemViewDeferred>(ZuMemID_Streaming);
}

void CZuDeviceDeferredLinedUp::DestroyMemView(CZuStmMemViewDeferred* in_pView) {
  // Keep about as many as can be in flight; beyond that (buffers of automatic streams) free them.
  if (m_uNumSpareViews < 2 * GetMaxConcurrentIO()) {
    m_listSpareViews.AddFirst(in_pView);
    ++m_uNumSpareViews;
    return;
  }
  ZuStmDelete(ZuMemID_Streaming, in_pView);
}

void CZuDeviceDeferredLinedUp::FreeSpareRecords() {
  while (CZuStmMemViewDeferred* pView = m_listSpareViews.First()) {
    m_listSpareViews.RemoveFirst();
    // A spare view is just memory for MemViewFactory to construct into, so it is freed without
    // running a destructor.
    ZU::MemoryMgr::Free(ZuMemID_Streaming, pView);
  }
  m_uNumSpareViews = 0;
  CZuDeviceBase::FreeSpareRecords();
}

// The caller must hold the I/O lock and have emptied m_observers. The flags have to be cleared
// here because the creating methods don't reset them all: CreateMemViewAuto relies on m_bIsWrite
// being 0.
void CZuDeviceDeferredLinedUp::ReturnTransfer(CZuLowLevelTransferDeferred* in_pTransfer) {
  in_pTransfer->m_pOwner = nullptr;
  in_pTransfer->m_pBlock = nullptr;
  in_pTransfer->m_bWasLLIOCancelCalled = 0;
  in_pTransfer->m_bWasSentToLLIO = 0;
  in_pTransfer->m_bIsWrite = 0;
  m_poolLowLevelTransfers.AddLast(in_pTransfer);
}

// Acquires a view, a block and a transfer record in that order; each failure gives back what was
// taken before it and sets out_eRefusal.
CZuStmMemViewDeferred* CZuDeviceDeferredLinedUp::CreateMemViewStd(
    CZuStmTask* in_pStream, ZuStmViewList& io_pending, ZuMemBlock* in_pBlock, ZuUInt32 in_uDataOffset,
    ZuUInt64 in_uPosition, ZuUInt32 in_uBufferSize, ZuUInt32 in_uRequestedSize, bool in_bEof, bool in_bWrite,
    CZuLowLevelTransferDeferred*& out_pTransfer, ZURESULT& out_eRefusal) {
  out_pTransfer = nullptr;
  ZuStmIOGuard lock(IOLock());
  CZuStmMemViewDeferred* pView = MemViewFactory();
  if (!pView) {
    out_eRefusal = ZU_InsufficientMemory;
    return nullptr;
  }
  ZuMemBlock* pBlock = in_pBlock;
  // A block points to one transfer at a time. If this one is already busy, the new transfer gets a
  // clone of it, while the data address below still comes from the original.
  if (in_pBlock->pTransfer && m_mgrMemIO.CloneTempBlock(in_pBlock, pBlock) != ZU_Success) {
    DestroyMemView(pView);
    out_eRefusal = ZU_InsufficientMemory;
    return nullptr;
  }
  CZuLowLevelTransferDeferred* pTransfer = m_poolLowLevelTransfers.First();
  if (!pTransfer) {
    // Passes never queue more than the pool holds; refuse rather than overrun it.
    m_mgrMemIO.DestroyTempBlock(in_pBlock, pBlock);
    DestroyMemView(pView);
    out_eRefusal = ZU_Fail;
    return nullptr;
  }
  m_poolLowLevelTransfers.RemoveFirst();
  pTransfer->m_pOwner = in_pStream;
  pTransfer->m_pBlock = pBlock;
  pTransfer->m_bIsWrite = in_bWrite ? 1 : 0;
  pTransfer->info.pBuffer = static_cast<ZuUInt8*>(in_pBlock->pData) + in_uDataOffset;
  // The caller's position is relative to the file, whose start is given in low-level blocks:
  // sector 10 with 2048-byte blocks and position 4096 give 24576.
  pTransfer->info.uFilePosition = in_uPosition + in_pStream->m_pFileDesc->uSector * in_pStream->m_uLLBlockSize;
  pTransfer->info.uBufferSize = in_uBufferSize;
  pTransfer->info.uRequestedSize = in_uRequestedSize;
  pTransfer->info.pCallback = CZuLowLevelTransferDeferred::LLIOCallback;
  pTransfer->info.pCookie = pTransfer;
  pTransfer->info.pUserData = nullptr;
  // Cancelling reaches the transfer from a view through this link, and Update clears it.
  pBlock->pTransfer = pTransfer;

  pView->m_pBlock = pBlock;
  pView->m_uOffsetInBlock = in_uDataOffset;
  pView->m_uSize = in_uRequestedSize;
  pView->m_eStatus = TransferStatus_Pending;
  pView->m_bEof = in_bEof ? 1 : 0;
  pView->m_pOwner = in_pStream;
  // The view sits on two lists: the transfer's observers, to be told of completion, and the
  // stream's own pending views.
  pTransfer->m_observers.AddLast(pView);
  io_pending.AddLast(pView);
  out_pTransfer = pTransfer;
  return pView;
}

// Ends in one of three ways: the data is cached and ready (no transfer), the block is still being
// filled (the view joins that transfer), or a new read is set up. Null means that a cache-only
// request found nothing ready, or that a block, view or record was lacking.
CZuStmMemViewDeferred* CZuDeviceDeferredLinedUp::CreateMemViewAuto(
    CZuStmTask* in_pStream, ZuStmViewList& io_pending, ZuFileID in_fileID, ZuUInt64 in_uPosition, ZuUInt32 in_uMinSize,
    ZuUInt32 in_uAlignment, bool in_bEof, bool in_bCacheOnly, ZuUInt32& io_uRequestedSize,
    CZuLowLevelTransferDeferred*& out_pTransfer, bool& out_bExistingTransfer) {
  out_pTransfer = nullptr;
  out_bExistingTransfer = false;
  ZuStmIOGuard lock(IOLock());

  ZuMemBlock* pCached = nullptr;
  ZuUInt32 uOffset = 0;
  // Kept because the cache lookup may shorten the size. If 64 KB up to the end of the file was
  // asked and 48 KB is cached, the sizes differ and the view is not marked as the last.
  const ZuUInt32 uAsked = io_uRequestedSize;
  if (in_fileID != ZU_INVALID_FILE_ID && m_mgrMemIO.UseCache())
    uOffset = m_mgrMemIO.GetCachedBlock(in_fileID, in_uPosition, in_uMinSize, in_uAlignment, in_bEof,
                                        io_uRequestedSize, pCached);

  CZuStmMemViewDeferred* pView = nullptr;
  if (pCached) {
    // A cache-only request cannot wait for a transfer, so a block still being filled counts as a
    // miss and the hold on it is given back.
    if (in_bCacheOnly && pCached->pTransfer) {
      m_mgrMemIO.ReleaseBlock(pCached);
      return nullptr;
    }
    pView = MemViewFactory();
    if (!pView) {
      m_mgrMemIO.ReleaseBlock(pCached);
      return nullptr;
    }
    // The cache may have shortened the range: it then ends before the end of the file.
    pView->m_bEof = in_bEof && io_uRequestedSize == uAsked ? 1 : 0;
    pView->m_pBlock = pCached;
    pView->m_uOffsetInBlock = uOffset;
    pView->m_uSize = io_uRequestedSize;
    // Pending even when the data is already there: PerformIO or ExecuteCachedTransfer completes
    // the view through the task's Update.
    pView->m_eStatus = TransferStatus_Pending;
    pView->m_pOwner = in_pStream;
    if (pCached->pTransfer) {
      // Still being filled: the view completes with that transfer.
      pCached->pTransfer->m_observers.AddLast(pView);
      out_pTransfer = pCached->pTransfer;
      // Tells PerformIO not to queue the same transfer a second time.
      out_bExistingTransfer = true;
    }
  } else {
    if (in_bCacheOnly) return nullptr;
    ZuMemBlock* pBlock = nullptr;
    m_mgrMemIO.GetOldestFreeBlock(io_uRequestedSize, in_uAlignment, pBlock);
    if (!pBlock) return nullptr;
    pView = MemViewFactory();
    CZuLowLevelTransferDeferred* pTransfer = m_poolLowLevelTransfers.First();
    // Both are tested together, so whichever was obtained is returned along with the block.
    if (!pView || !pTransfer) {
      if (pView) DestroyMemView(pView);
      m_mgrMemIO.ReleaseBlock(pBlock);
      return nullptr;
    }
    m_poolLowLevelTransfers.RemoveFirst();
    pTransfer->m_pOwner = in_pStream;
    pTransfer->m_pBlock = pBlock;
    pTransfer->info.pBuffer = pBlock->pData;
    pTransfer->info.uFilePosition = in_uPosition + in_pStream->m_pFileDesc->uSector * in_pStream->m_uLLBlockSize;
    // The hook may use the whole block, while only the requested size below is needed.
    pTransfer->info.uBufferSize = pBlock->uAllocSize;
    pTransfer->info.uRequestedSize = io_uRequestedSize;
    pTransfer->info.pCallback = CZuLowLevelTransferDeferred::LLIOCallback;
    pTransfer->info.pCookie = pTransfer;
    pTransfer->info.pUserData = nullptr;
    // Ties the block to the transfer and its file range, so that a later request for this data can
    // join the read in progress.
    m_mgrMemIO.TagBlock(pBlock, pTransfer, in_fileID, in_uPosition, io_uRequestedSize);
    pView->m_pBlock = pBlock;
    pView->m_uOffsetInBlock = 0;
    pView->m_uSize = io_uRequestedSize;
    pView->m_eStatus = TransferStatus_Pending;
    pView->m_bEof = in_bEof ? 1 : 0;
    pView->m_pOwner = in_pStream;
    pTransfer->m_observers.AddLast(pView);
    out_pTransfer = pTransfer;
  }
  pView->m_uFilePosition = in_uPosition;
  io_pending.AddLast(pView);
  return pView;
}

bool CZuDeviceDeferredLinedUp::ExecuteCachedTransfer(CZuStmTask* in_pTask) {
  ZuTransferRequest request = {};
  request.bCacheOnly = true;
  CZuStmMemViewDeferred* pView;
  {
    ZuStmIOGuard lock(IOLock());
    pView = in_pTask->PrepareTransfer(request);
  }
  if (!pView) {
    // Finding nothing in the cache is no error, so the task gets a null view with ZU_Success and
    // the caller gets false.
    in_pTask->Update(nullptr, ZU_Success, false);
    return false;
  }
  return in_pTask->Update(pView, ZU_Success, true);
}

void CZuDeviceDeferredLinedUp::CancelLowLevelTransfers(CZuStmTask* in_pStream, ZuStmViewList& in_cancelled,
                                                       bool in_bNotifyAll) {
  ZuStmIOGuard lock(IOLock());
  for (CZuStmMemViewDeferred* pView : in_cancelled) {
    CZuLowLevelTransferDeferred* pTransfer = pView->m_pBlock ? pView->m_pBlock->pTransfer : nullptr;
    // Done for all the views before the hook is asked, so that new requests don't find blocks
    // whose fill is being cancelled.
    if (ServesOnly(pTransfer, pView, in_pStream)) m_mgrMemIO.UntagBlock(pView->m_pBlock);
  }
  // The search restarts after every hook call, so that it reads the blocks' links afresh instead
  // of using pointers from before the call.
  for (;;) {
    CZuLowLevelTransferDeferred* pAsk = nullptr;
    for (CZuStmMemViewDeferred* pView : in_cancelled) {
      CZuLowLevelTransferDeferred* pTransfer = pView->m_pBlock ? pView->m_pBlock->pTransfer : nullptr;
      // A transfer not yet handed over is skipped, since the hook does not know it.
      if (ServesOnly(pTransfer, pView, in_pStream) && pTransfer->m_bWasSentToLLIO && !pTransfer->m_bWasLLIOCancelCalled) {
        pAsk = pTransfer;
        break;
      }
    }
    if (!pAsk) break;
    // Set before the call, so each pass of the loop rules out one transfer and the loop ends.
    pAsk->m_bWasLLIOCancelCalled = 1;
    IZuLowLevelIOHook::BatchIoTransferItem item;
    item.pFileDesc = in_pStream->m_pFileDesc;
    item.ioHeuristics.fDeadline = 0;
    item.ioHeuristics.priority = in_pStream->m_priority;
    item.pTransferInfo = &pAsk->info;
    // Passed in as an offer and read back as an answer: if the hook leaves it true, it has
    // cancelled all of the file's transfers; if it clears it, the remaining ones are asked one by
    // one.
    bool bCancelAll = in_bNotifyAll;
    bool* pCancelAll = &bCancelAll;
    m_pLowLevelHook->BatchCancel(1, &item, &pCancelAll);
    if (in_bNotifyAll && bCancelAll) {
      // The hook dropped every transfer of the file at once: none is asked again.
      for (CZuStmMemViewDeferred* pView : in_cancelled) {
        CZuLowLevelTransferDeferred* pTransfer = pView->m_pBlock ? pView->m_pBlock->pTransfer : nullptr;
        if (pTransfer && pTransfer->m_pOwner == in_pStream) pTransfer->m_bWasLLIOCancelCalled = 1;
      }
      break;
    }
  }
}

// Called with the task's lock held, after a refusal. A task that still asks for scheduling would
// be chosen again at once and keep PerformIO looping, so it is killed.
void CZuDeviceDeferredLinedUp::FailIfStillScheduled(CZuStmTask* in_pTask) {
  const bool bWaitMemory = IsWaitingForMemory();
  if (!in_pTask->m_bRequiresScheduling || in_pTask->m_bIsToBeDestroyed || !in_pTask->m_bIsReadyForIO) return;
  // An automatic stream refused for want of memory waits for memory; that is not spinning.
  if (in_pTask->m_eStmType != ZU_StmTypeStandard && bWaitMemory) return;
  in_pTask->Kill();
}

ZURESULT CZuDeviceDeferredLinedUp::PerformIO() {
  ZuStmLockGuard pass(m_lockPerformIO);
  const ZuUInt32 uInFlight = GetNumConcurrentIO();
  const ZuUInt32 uMax = GetMaxConcurrentIO();
  if (uInFlight >= uMax) return ZU_Success;
  // With a maximum of 8 and 5 in flight, this pass may queue 3 operations. The budget never
  // exceeds the maximum, so the batch arrays cannot overflow.
  const ZuUInt32 uBudget = uMax - uInFlight;

  ZuUInt32 nOpens = 0;
  ZuUInt32 nReads = 0;
  ZuUInt32 nWrites = 0;
  ZuUInt32 uQueued = 0;
  CZuStmTask* pIdleTask = nullptr;
  while (uQueued < uBudget) {
    ZuReal32 fDeadline = 0;
    CZuStmTask* pTask = SchedulerFindNextTask(fDeadline);
    if (!pTask) break;

    pTask->m_lockStatus.Lock();
    if (pTask->m_eOp == CZuStmTask::OpOpen) {
      ZuDeferredOpenData* pData = pTask->m_pOpenData;
      // The scheduler released the task's lock after choosing it, so every condition is tested
      // again.
      if (!pData || pTask->m_eOpenStatus != ZU_StmOpenStatus_Idle || !pTask->m_bRequiresScheduling ||
          !pTask->m_bIsReadyForIO || pTask->m_bIsToBeDestroyed) {
        // Its state changed since the choice; a second such choice in a row ends the pass.
        pTask->m_lockStatus.Unlock();
        if (pTask == pIdleTask) break;
        pIdleTask = pTask;
        continue;
      }
      pTask->m_eOpenStatus = ZU_StmOpenStatus_InFlight;
      pTask->SetRequiresScheduling(false);
      // Counted before the hook sees the open, as its completion may come from inside the
      // BatchOpen call.
      IncrementIOCount();
      pTask->m_lockStatus.Unlock();
      if ((pData->pszFileName != nullptr) == (pData->fileID != ZU_INVALID_FILE_ID)) {
        // Names both or neither: never handed to the hook.
        CZuStmTask::DeferredOpenCallback(pData, ZU_Cancelled);
      } else {
        m_ppBatchOpens[nOpens++] = pData;
        ++uQueued;
      }
      pIdleTask = nullptr;
      continue;
    }

    // The refusal and the check that follows it see one state of the stream: its owner may start a
    // new operation as soon as the lock is released.
    ZuTransferRequest request = {};
    CZuStmMemViewDeferred* pView = pTask->PrepareTransfer(request);
    if (!pView) {
      // The task is told why it was refused while its lock is still held, and may then drop its
      // request for scheduling.
      pTask->Update(nullptr, request.eRefusal, false);
      FailIfStillScheduled(pTask);
      pTask->m_lockStatus.Unlock();
      continue;
    }
    pTask->m_lockStatus.Unlock();
    pIdleTask = nullptr;
    // Only a new transfer goes to the hook and uses up budget. A view that joined an existing
    // transfer needs nothing more here, as it completes with that one.
    if (request.pTransfer && !request.bExistingTransfer) {
      IZuLowLevelIOHook::BatchIoTransferItem item;
      item.pFileDesc = request.pFileDesc;
      item.ioHeuristics.fDeadline = fDeadline;
      item.ioHeuristics.priority = request.priority;
      item.pTransferInfo = &request.pTransfer->info;
      if (request.pTransfer->m_bIsWrite)
        m_pBatchWrites[nWrites++] = item;
      else
        m_pBatchReads[nReads++] = item;
      ++uQueued;
    } else if (!request.pTransfer) {
      // Data found in the stream cache: no transfer.
      pTask->Update(pView, ZU_Success, true);
    }
  }

  if (nReads || nWrites) {
    // Marked as handed over only now, just before the calls: a cancel made before leaves them alone.
    ZuStmIOGuard lock(IOLock());
    for (ZuUInt32 i = 0; i < nReads; ++i)
      static_cast<CZuLowLevelTransferDeferred*>(m_pBatchReads[i].pTransferInfo->pCookie)->m_bWasSentToLLIO = 1;
    for (ZuUInt32 i = 0; i < nWrites; ++i)
      static_cast<CZuLowLevelTransferDeferred*>(m_pBatchWrites[i].pTransferInfo->pCookie)->m_bWasSentToLLIO = 1;
  }
  // No lock is held here: the hook may complete inside these calls.
  if (nOpens) m_pLowLevelHook->BatchOpen(nOpens, m_ppBatchOpens);
  // m_lockPerformIO is still held during these calls, so no other pass can refill the arrays while
  // the hook reads them.
  if (nReads) m_pLowLevelHook->BatchRead(nReads, m_pBatchReads);
  if (nWrites) m_pLowLevelHook->BatchWrite(nWrites, m_pBatchWrites);
  // Success only means that the pass ran; the outcome of each operation arrives through its
  // callback.
  return ZU_Success;
}

}  // namespace StreamMgr
}  // namespace ZU
