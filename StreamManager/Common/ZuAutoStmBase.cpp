/*
 * Reads a file ahead of its user. Arriving data goes through StoreView into m_listBuffers in
 * reading order, GetBuffer moves the first buffer to m_listGranted, and ReleaseBuffer gives the
 * oldest one back. m_uVirtualBufferingSize counts bytes held or in flight but not yet granted;
 * UpdateSchedulingStatus compares it with the nominal buffering to decide whether the device
 * should read more. Reading needs both a finished open and Start, in either order. A new position,
 * a new loop or a lost transfer drops whatever no longer continues the sequence, and an I/O error
 * stops the stream.
 */
#include "StreamManager/Common/ZuAutoStmBase.h"

#include "StreamManager/Common/ZuStmAlloc.h"

namespace ZU {
namespace StreamMgr {

// Methods nest under this guard, as when StartCaching calls Start, so m_lockStatus has to let its
// holder lock it again.
typedef ZuAutoLock<CZuLock> ZuStmLockGuard;

namespace {

// Euclid's algorithm: for 2048 and 36 the remainders are 32, 4 and 0, which gives 4.
ZuUInt32 Gcd(ZuUInt32 a, ZuUInt32 b) {
  while (b) {
    const ZuUInt32 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Smallest caching buffering, so that a caching stream always holds something worth keeping.
const ZuUInt32 kMinCachingBufferSize = 2048;

}  // namespace

CZuAutoStmBase::CZuAutoStmBase()
    : m_uNextExpectedUserPosition(0),
      m_uNextExpectedFilePosition(0),
      m_fileID(ZU_INVALID_FILE_ID),
      m_fThroughput(1.f),
      m_uCachingBufferSize(0),
      m_uMinimalBufferingSize(0),
      m_uLoopStart(0),
      m_uLoopEnd(0),
      m_bufSettings(),
      m_uVirtualBufferingSize(0),
      m_uBufferAlignment(1),
      m_uNextToGrant(0),
      m_uMinNumBuffers(1),
      m_bIsRunning(false),
      m_bIOError(false),
      m_bCachingReady(false) {
  m_eStmType = ZU_StmTypeAutomatic;
}

CZuAutoStmBase::~CZuAutoStmBase() {}

void CZuAutoStmBase::Init(const ZuAutoStmHeuristics& in_heuristics, const ZuAutoStmBufSettings* in_pBufferSettings) {
  m_fThroughput = UsableThroughput(in_heuristics.fThroughput);
  // Stored as given: the block size and file size are unknown before the open, so
  // OnFileDeferredOpen aligns and clips the loop.
  m_uLoopStart = in_heuristics.uLoopStart;
  m_uLoopEnd = in_heuristics.uLoopEnd;
  m_uMinNumBuffers = in_heuristics.uMinNumBuffers ? in_heuristics.uMinNumBuffers : 1;
  m_priority = IsValidPriority(in_heuristics.priority) ? in_heuristics.priority : (ZuPriority)ZU_DEFAULT_PRIORITY;
  m_uNextExpectedUserPosition = 0;
  m_uNextExpectedFilePosition = 0;
  if (in_pBufferSettings)
    m_bufSettings = *in_pBufferSettings;
  else
    m_bufSettings = ZuAutoStmBufSettings();
}

ZURESULT CZuAutoStmBase::Open(const ZuFileOpenData& in_open, bool /*in_bSyncOpen*/) {
  {
    ZuStmLockGuard lock(m_lockStatus);
    m_fileID = in_open.pFlags ? in_open.pFlags->uCacheID : ZU_INVALID_FILE_ID;
  }
  return QueueOpen(in_open, true);
}

// ---------------------------------------------------------------------------------------------------
// Buffering state

ZuUInt32 CZuAutoStmBase::CountedBytes(ZuUInt64 in_uPosition, ZuUInt32 in_uSize) const {
  // Bytes past the loop end do not count as buffering. With a loop end of 10000, 4096 bytes read
  // at 8192 count as 1808.
  if (m_uLoopEnd == 0) return in_uSize;
  if (in_uPosition >= m_uLoopEnd) return 0;
  const ZuUInt64 uBefore = m_uLoopEnd - in_uPosition;
  return uBefore < in_uSize ? (ZuUInt32)uBefore : in_uSize;
}

// Where the next buffer must start: behind the newest one held, or at the reader's place if none
// is held. StoreView refuses data from elsewhere.
ZuUInt64 CZuAutoStmBase::ExpectedBufferPosition() const {
  if (const CZuStmMemViewDeferred* pLast = m_listBuffers.Last()) return NextInSequence(EndOf(pLast));
  return NextInSequence(m_uNextExpectedFilePosition);
}

bool CZuAutoStmBase::CanUseStreamCache() const {
  return m_fileID != ZU_INVALID_FILE_ID && m_pDevice && m_pDevice->GetIOMemMgr().UseCache();
}

void CZuAutoStmBase::UpdateSchedulingStatus() {
  // Destruction is tested before the error, because a failed stream that is being destroyed must
  // still go through UpdateDestroyScheduling.
  if (m_bIsToBeDestroyed) {
    m_bIsReadyForIO = false;
    UpdateDestroyScheduling();
    return;
  }
  if (m_bIOError) {
    m_bIsReadyForIO = false;
    SetRequiresScheduling(false);
    return;
  }
  // Until the open completes, the open's own scheduling stands.
  if (m_eOp == OpOpen) return;
  // A looping stream has data left wherever it stands, so it does not reach the end of the file.
  const bool bDataLeft = m_uLoopEnd != 0 || GetVirtualFilePosition() < FileSize();
  m_bHasReachedEof = !bDataLeft;
  m_bIsReadyForIO = bDataLeft && m_bIsRunning;
  // At the nominal buffering the stream stays ready but stops asking; a granted or dropped buffer
  // lowers the count and starts it again.
  SetRequiresScheduling(m_bIsReadyForIO && m_uVirtualBufferingSize < GetNominalBuffering());
}

ZuUInt32 CZuAutoStmBase::ThroughputBuffering() const {
  const ZuReal64 fTarget = m_pDevice ? (ZuReal64)m_pDevice->GetTargetAutoStmBufferLength() : 0;
  const ZuReal64 fNominal = (ZuReal64)m_fThroughput * fTarget;
  // Truncated; a target that is not a number (a device without a pool) gives 0.
  const ZuUInt32 uNominal = !(fNominal > 0) ? 0 : fNominal >= 4294967295.0 ? 0xFFFFFFFFu : (ZuUInt32)fNominal;
  return uNominal > m_uMinimalBufferingSize ? uNominal : m_uMinimalBufferingSize;
}

ZuUInt32 CZuAutoStmBase::GetNominalBuffering() {
  ZuStmLockGuard lock(m_lockStatus);
  return m_eStmType == ZU_StmTypeCaching ? m_uCachingBufferSize : ThroughputBuffering();
}

// The time the ungranted data lasts at the stream's throughput: 18240 bytes at 48 give 380.
ZuReal32 CZuAutoStmBase::EffectiveDeadline() { return (ZuReal32)m_uVirtualBufferingSize / m_fThroughput; }

ZURESULT CZuAutoStmBase::ComputeBufferSettings() {
  // Needs the device and the block size from the open. Results are stored only after the last
  // check, so a failure leaves the settings as they were.
  const ZuUInt32 uGranularity = m_pDevice->GetGranularity();
  ZuUInt64 uAlign = m_uLLBlockSize;
  // Least common multiple of both block sizes: 2048 and 36 share the factor 4, so the result is
  // 2048 / 4 * 36 = 18432.
  if (m_bufSettings.uBlockSize) uAlign = uAlign / Gcd((ZuUInt32)uAlign, m_bufSettings.uBlockSize) * m_bufSettings.uBlockSize;
  // An alignment beyond the granularity leaves no buffer size.
  if (uAlign > uGranularity) return ZU_Fail;
  const ZuUInt32 uAlignment = (ZuUInt32)uAlign;
  ZuUInt32 uMinSize = uAlignment;
  // Largest multiple of the alignment within the granularity: 65536 with 18432 gives 55296.
  ZuUInt32 uBufferSize = uGranularity - uGranularity % uAlignment;
  if (m_bufSettings.uBufferSize) {
    // A size fixed by the caller is refused rather than rounded when it does not fit. When it
    // does, it is the minimum too.
    if (m_bufSettings.uBufferSize > uGranularity || m_bufSettings.uBufferSize % uAlignment != 0) return ZU_Fail;
    uBufferSize = uMinSize = m_bufSettings.uBufferSize;
  } else if (m_bufSettings.uMinBufferSize > uAlignment) {
    const ZuUInt64 uRounded = ((ZuUInt64)m_bufSettings.uMinBufferSize + uAlignment - 1) / uAlignment * uAlignment;
    if (uRounded > uBufferSize) return ZU_Fail;
    uMinSize = (ZuUInt32)uRounded;
  }
  // A buffer the pool cannot hold would never be read: the device would wait or retry forever.
  if (uBufferSize == 0 || uBufferSize > m_pDevice->GetIOMemMgr().Pool().MaxBlockSize()) return ZU_Fail;
  m_uBufferAlignment = uAlignment;
  m_bufSettings.uBufferSize = uBufferSize;
  m_bufSettings.uMinBufferSize = uMinSize;
  return ZU_Success;
}

void CZuAutoStmBase::SetCachingBufferSize(ZuUInt32 in_uSize) {
  ZuStmLockGuard lock(m_lockStatus);
  const ZuUInt64 uAlign = m_uBufferAlignment ? m_uBufferAlignment : 1;
  // 5000 with an alignment of 2048 becomes 6144. The sum is 64-bit so that sizes near the 32-bit
  // limit do not wrap before the cap below.
  ZuUInt64 uSize = ((ZuUInt64)in_uSize + uAlign - 1) / uAlign * uAlign;
  if (uSize < kMinCachingBufferSize) uSize = kMinCachingBufferSize;
  m_uCachingBufferSize = uSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uSize;
  UpdateSchedulingStatus();
}

// ---------------------------------------------------------------------------------------------------
// Open, start, stop, failure

void CZuAutoStmBase::OnFileDeferredOpen(ZuDeferredOpenData* in_pOpenData, ZURESULT in_eResult) {
  if (in_eResult != ZU_Success) {
    SetIOError();
    return;
  }
  m_fileID = in_pOpenData->pFlags ? in_pOpenData->pFlags->uCacheID : ZU_INVALID_FILE_ID;
  // Must precede the calls below: while m_eOp is OpOpen, UpdateSchedulingStatus returns without
  // scheduling reads.
  m_eOp = OpRead;
  const ZuUInt32 uGranularity = m_pDevice->GetGranularity();
  const ZuUInt32 uBlockSize = in_pOpenData->uLLBlockSize;
  // A block size the device cannot align its transfers to, or buffer settings it cannot meet, would
  // leave a stream that never reads: it fails instead.
  if (uBlockSize == 0 || uBlockSize > uGranularity || uGranularity % uBlockSize != 0) {
    SetIOError();
    return;
  }
  m_uLLBlockSize = uBlockSize;
  m_uBufferAlignment = uBlockSize;
  // Transfers begin on block boundaries, so a loop start of 5000 with blocks of 2048 moves to
  // 4096.
  m_uLoopStart -= m_uLoopStart % uBlockSize;
  const ZuUInt64 uFileSize = FileSize();
  if (m_uLoopEnd > uFileSize) m_uLoopEnd = (ZuUInt32)uFileSize;
  // Nothing of the region is left inside the file.
  if (m_uLoopEnd != 0 && m_uLoopStart >= m_uLoopEnd) m_uLoopEnd = 0;
  if (ComputeBufferSettings() != ZU_Success) {
    SetIOError();
    return;
  }
  if (m_eStmType == ZU_StmTypeCaching && m_uCachingBufferSize == 0) {
    // Until the caching scheduler sizes it: what its throughput asks for.
    SetCachingBufferSize(ThroughputBuffering());
  }
  // The position asked for while the file was not open; nothing is buffered yet.
  m_uNextExpectedFilePosition = m_uNextExpectedUserPosition - m_uNextExpectedUserPosition % m_uLLBlockSize;
  // Start before the open only records m_bIsRunning; its remaining work happens here.
  if (m_bIsRunning) Restart();
  UpdateSchedulingStatus();
}

void CZuAutoStmBase::Restart() {
  // Set once the stream has run with an open file; until then StartCaching does nothing.
  m_bCachingReady = true;
  m_iIOStartTime = m_pDevice->GetTime();
  // A device that waits for memory tries again.
  m_pDevice->LockIO();
  m_pDevice->NotifyMemChange();
  m_pDevice->UnlockIO();
}

ZURESULT CZuAutoStmBase::Start() {
  ZuStmLockGuard lock(m_lockStatus);
  if (m_bIOError) return ZU_Fail;
  if (!m_bIsRunning) {
    m_bIsRunning = true;
    if (IsOpen()) {
      Restart();
      UpdateSchedulingStatus();
    }
  }
  return ZU_Success;
}

ZURESULT CZuAutoStmBase::Stop() {
  ZuStmLockGuard lock(m_lockStatus);
  // Cleared before Flush, so the scheduling updates that follow do not ask for the flushed data
  // again. Granted buffers stay with the reader.
  m_bIsRunning = false;
  Flush();
  UpdateSchedulingStatus();
  // A reader waiting on another thread would wait for data that no longer comes.
  if (m_pDevice) m_pDevice->SignalIOCompleted(this);
  return ZU_Success;
}

void CZuAutoStmBase::StartCaching() {
  ZuStmLockGuard lock(m_lockStatus);
  if (m_bCachingReady) Start();
}

ZuUInt32 CZuAutoStmBase::StopCaching(ZuUInt32 in_uNeeded) {
  ZuStmLockGuard lock(m_lockStatus);
  const ZuUInt32 uFreed = in_uNeeded ? ReleaseNewestBuffers(in_uNeeded) : 0;
  // Stopped without a flush: what it still holds stays cached.
  m_bIsRunning = false;
  UpdateSchedulingStatus();
  return uFreed;
}

void CZuAutoStmBase::Flush() {
  if (!IsOpen()) return;
  // Granted buffers are left alone; TryGrantBuffer has already taken them out of the count that is
  // reset below.
  CancelAllPendingTransfers();
  ReleaseNewestBuffers(0xFFFFFFFFu);
  // Nothing is buffered or in flight for the stream any more.
  m_uVirtualBufferingSize = 0;
  UpdateSchedulingStatus();
}

void CZuAutoStmBase::SetIOError() {
  // Both flags are set before Flush so that nothing is scheduled again, and before the signal so
  // that a reader waiting in GetBuffer sees the error and leaves.
  m_bIOError = true;
  m_bIsRunning = false;
  Flush();
  // Flush returns early for a stream that is not open, so the scheduling is updated here as well.
  UpdateSchedulingStatus();
  if (m_pDevice) m_pDevice->SignalIOCompleted(this);
}

void CZuAutoStmBase::Kill() { SetIOError(); }

void CZuAutoStmBase::Destroy() {
  m_lockStatus.Lock();
  if (!m_pDevice) {
    // With no device nobody else would free the stream. The lock is a member, so it is let go
    // before the object ends.
    m_lockStatus.Unlock();
    FreeSelf();
    return;
  }
  m_bIsToBeDestroyed = true;
  m_bIsRunning = false;
  // The owner gives the granted buffers up too: all of them count as ungranted and are flushed.
  while (CZuStmMemViewDeferred* pView = m_listBuffers.First()) {
    m_listBuffers.RemoveFirst();
    // Granted buffers are older, so the rest goes behind them and file order is kept.
    m_listGranted.AddLast(pView);
  }
  m_listBuffers.Transfer(m_listGranted);
  m_uNextToGrant = 0;
  Flush();
  // Freed by the device once nothing of it is in the hook's hands; the owner does not wait.
  UpdateSchedulingStatus();
  // From here the device may free the stream; touch no member after this.
  m_lockStatus.Unlock();
}

// Runs while m_pDevice is still set: dropping a view gives its block back to the device's pool.
void CZuAutoStmBase::OnDeviceDetach() {
  while (CZuStmMemViewDeferred* pView = m_listGranted.First()) {
    m_listGranted.RemoveFirst();
    DropView(pView);
  }
  m_uNextToGrant = 0;
  ReleaseNewestBuffers(0xFFFFFFFFu);
  m_uVirtualBufferingSize = 0;
}

// ---------------------------------------------------------------------------------------------------
// Lined-up accounting

void CZuAutoStmBase::DropView(CZuStmMemViewDeferred* in_pView) {
  Device()->DropView(in_pView, [this](CZuStmMemViewDeferred* in_pDone) { ReleaseViewBlock(in_pDone); });
}

void CZuAutoStmBase::StoreView(CZuStmMemViewDeferred* in_pView) {
  // Data after a gap (a transfer before it failed and is read again) would break the file order.
  if (in_pView->m_uFilePosition != ExpectedBufferPosition()) {
    DropView(in_pView);
    return;
  }
  in_pView->m_eStatus = TransferStatus_Ready;
  m_listBuffers.AddLast(in_pView);
  CountTransferFailure(ZU_Success);
}

void CZuAutoStmBase::ReleaseViewBlock(CZuStmMemViewDeferred* in_pView) {
  // The counted size is zeroed once subtracted, so a view already granted or cancelled is not
  // subtracted twice.
  m_uVirtualBufferingSize -= in_pView->m_uCountedSize;
  in_pView->m_uCountedSize = 0;
  if (in_pView->m_pBlock) m_pDevice->GetIOMemMgr().ReleaseBlock(in_pView->m_pBlock);
  in_pView->m_pBlock = nullptr;
}

void CZuAutoStmBase::OnViewCancelled(CZuStmMemViewDeferred* in_pView) {
  m_uVirtualBufferingSize -= in_pView->m_uCountedSize;
  in_pView->m_uCountedSize = 0;
}

void CZuAutoStmBase::UpdateTaskStatus(ZURESULT in_eResult) {
  // Only data that arrives ends a run of failures (StoreView): a refusal or a cache look-up says
  // nothing about the file.
  if (in_eResult != ZU_Success && !m_bIOError && !m_bIsToBeDestroyed) {
    if (CountTransferFailure(in_eResult)) {
      SetIOError();
    } else {
      // The lost range is read again: what was asked after it no longer continues the sequence.
      CancelInconsistentPendingTransfers(ExpectedBufferPosition());
    }
  }
  UpdateSchedulingStatus();
  if (m_pDevice) m_pDevice->SignalIOCompleted(this);
}

CZuStmMemViewDeferred* CZuAutoStmBase::TakeLast(ZuStmViewList& io_list) {
  ZuStmViewList::IteratorEx it = io_list.BeginEx();
  if (!it.pItem) return nullptr;
  while (it.pItem != io_list.Last()) ++it;
  CZuStmMemViewDeferred* pView = it.pItem;
  io_list.Erase(it);
  return pView;
}

ZuUInt32 CZuAutoStmBase::ReleaseNewestBuffers(ZuUInt32 in_uBytes) {
  ZuUInt32 uFreed = 0;
  // Newest first, so that what remains still follows on from the reader's place. Buffers go whole:
  // asking for 5000 with buffers of 4096 frees 8192.
  while (uFreed < in_uBytes && !m_listBuffers.IsEmpty()) {
    CZuStmMemViewDeferred* pView = TakeLast(m_listBuffers);
    const ZuUInt32 uSize = pView->m_uSize;
    DropView(pView);
    // Saturates instead of wrapping, since a wrapped total would keep the loop going.
    uFreed = uSize > 0xFFFFFFFFu - uFreed ? 0xFFFFFFFFu : uFreed + uSize;
  }
  return uFreed;
}

// ---------------------------------------------------------------------------------------------------
// Reader

bool CZuAutoStmBase::TryGrantBuffer(void*& out_pBuffer, ZuUInt32& out_uSize) {
  CZuStmMemViewDeferred* pView = m_listBuffers.First();
  if (!pView) return false;
  if (pView->m_uFilePosition != m_uNextExpectedFilePosition) {
    // The reader left the sequence: the stream stops looping and reads again from the reader's place.
    SetLoopEnd(0);
    Flush();
    return false;
  }
  m_listBuffers.RemoveFirst();
  m_listGranted.AddLast(pView);
  ++m_uNextToGrant;
  m_uVirtualBufferingSize -= pView->m_uCountedSize;
  pView->m_uCountedSize = 0;
  // Buffers start on a block boundary, the reader need not: at position 5000 with a 4096-byte
  // buffer from 4096, 904 bytes are skipped and 3192 granted.
  const ZuUInt64 uSkip64 = m_uNextExpectedUserPosition > pView->m_uFilePosition
                               ? m_uNextExpectedUserPosition - pView->m_uFilePosition
                               : 0;
  const ZuUInt32 uSkip = uSkip64 < pView->m_uSize ? (ZuUInt32)uSkip64 : pView->m_uSize;
  out_pBuffer = static_cast<ZuUInt8*>(pView->m_pBlock->pData) + pView->m_uOffsetInBlock + uSkip;
  out_uSize = pView->m_uSize - uSkip;
  // Both positions move to the end of this buffer, not to the loop start. A looping reader calls
  // SetPosition to get there; otherwise the check at the top ends the loop.
  m_uNextExpectedFilePosition = EndOf(pView);
  m_uNextExpectedUserPosition = m_uNextExpectedFilePosition;
  UpdateSchedulingStatus();
  return true;
}

bool CZuAutoStmBase::MoreDataCanCome() {
  if (HasTransfersInFlight()) return true;
  // A device out of memory serves nobody until memory is released, possibly by this very reader.
  return m_bRequiresScheduling && !m_pDevice->IsWaitingForMemory();
}

ZURESULT CZuAutoStmBase::GetBuffer(void*& out_pBuffer, ZuUInt32& out_uSize, bool in_bWait) {
  out_pBuffer = nullptr;
  out_uSize = 0;
  ZuStmLockGuard lock(m_lockStatus);
  if (m_bIOError) return ZU_Fail;
  // A wait on a stopped stream would not end, so it is refused; without waiting, the call goes on.
  if (in_bWait && !m_bIsRunning) return ZU_InvalidState;
  if (!IsOpen()) {
    if (!in_bWait) return ZU_NoDataReady;
    // An automatic stream's open waits with its reads while the device waits for memory: the
    // reader starves meanwhile instead of waiting for memory it may hold itself.
    auto openPending = [this] { return m_pOpenData != nullptr && !m_bIOError; };
    BlockWhile([&] { return openPending() && !m_pDevice->IsWaitingForMemory(); }, true);
    // Still pending means the device has run out of memory, so the caller is told to try again.
    if (m_pDevice && openPending()) return ZU_NoDataReady;
    if (m_bIOError || !IsOpen()) return ZU_Fail;
  }
  bool bGot = TryGrantBuffer(out_pBuffer, out_uSize);
  if (!bGot && CanUseStreamCache() && m_pDevice->ExecuteCachedTransfer(this))
    bGot = TryGrantBuffer(out_pBuffer, out_uSize);
  // Loops because a wake-up does not promise a buffer: TryGrantBuffer may flush data that is out
  // of place, and the wait begins anew.
  while (!bGot && in_bWait && !m_bIOError && m_pDevice && MoreDataCanCome()) {
    BlockWhile([this] { return m_listBuffers.IsEmpty() && !m_bIOError && m_pDevice && MoreDataCanCome(); }, true);
    bGot = TryGrantBuffer(out_pBuffer, out_uSize);
  }
  // An error during the wait overrides a buffer just found, so no pointer is returned along with
  // ZU_Fail.
  if (m_bIOError) {
    out_pBuffer = nullptr;
    out_uSize = 0;
    return ZU_Fail;
  }
  const bool bEnd = m_bHasReachedEof && m_uNextExpectedUserPosition >= FileSize();
  // ZU_NoMoreData may come with the last buffer, which the caller must still read and release; a
  // non-null out_pBuffer tells the cases apart.
  if (bGot) return bEnd ? ZU_NoMoreData : ZU_DataReady;
  return bEnd ? ZU_NoMoreData : ZU_NoDataReady;
}

ZURESULT CZuAutoStmBase::ReleaseBuffer() {
  ZuStmLockGuard lock(m_lockStatus);
  // Buffers are given back in the order they were granted, whichever one the caller has finished
  // with.
  CZuStmMemViewDeferred* pView = m_listGranted.First();
  if (!pView) return ZU_Fail;
  m_listGranted.RemoveFirst();
  --m_uNextToGrant;
  DropView(pView);
  UpdateSchedulingStatus();
  return ZU_Success;
}

ZURESULT CZuAutoStmBase::QueryBufferingStatus(ZuUInt32& out_uNumBytesAvailable) {
  out_uNumBytesAvailable = 0;
  ZuStmLockGuard lock(m_lockStatus);
  if (m_bIOError) return ZU_Fail;
  if (!IsOpen()) return ZU_NoDataReady;
  auto countUngranted = [this]() {
    ZuUInt64 uBytes = 0;
    for (CZuStmMemViewDeferred* pView : m_listBuffers) uBytes += pView->m_uSize;
    return uBytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uBytes;
  };
  out_uNumBytesAvailable = countUngranted();
  // The virtual size also includes transfers in flight, so held bytes that reach it mean that
  // everything up to the end has arrived.
  if (m_bHasReachedEof && out_uNumBytesAvailable >= m_uVirtualBufferingSize) return ZU_NoMoreData;
  if (CanUseStreamCache() && m_pDevice->ExecuteCachedTransfer(this)) {
    out_uNumBytesAvailable = countUngranted();
    if (m_bIOError) return ZU_Fail;
  } else if (m_pDevice->IsWaitingForMemory()) {
    // Nothing more will come until memory is released.
    return ZU_NoMoreData;
  }
  return m_listBuffers.IsEmpty() ? ZU_NoDataReady : ZU_DataReady;
}

ZuUInt64 CZuAutoStmBase::GetPosition(bool* out_pbEndOfStream) {
  ZuStmLockGuard lock(m_lockStatus);
  if (out_pbEndOfStream) *out_pbEndOfStream = IsOpen() && m_uNextExpectedUserPosition >= FileSize();
  return m_uNextExpectedUserPosition;
}

ZURESULT CZuAutoStmBase::SetPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) {
  ZuStmLockGuard lock(m_lockStatus);
  ZuUInt64 uPosition = 0;
  const ZURESULT r =
      ZuStmComputeMove(m_uNextExpectedUserPosition, FileSize(), in_iMoveOffset, in_eMoveMethod, uPosition);
  if (r != ZU_Success) return r;
  m_uNextExpectedUserPosition = uPosition;
  // Before the open the block size is unknown, so the exact position is kept and
  // OnFileDeferredOpen rounds it down.
  m_uNextExpectedFilePosition = uPosition;
  if (!IsOpen()) return ZU_Success;
  const ZuUInt64 uFilePosition = uPosition - uPosition % m_uLLBlockSize;
  m_uNextExpectedFilePosition = uFilePosition;
  if (CZuStmMemViewDeferred* pFirst = m_listBuffers.First()) {
    // Checking the first buffer is enough, as StoreView keeps the rest in sequence behind it. On a
    // mismatch all go, even if a later one would fit.
    if (pFirst->m_uFilePosition != uFilePosition) Flush();
  } else {
    CancelInconsistentPendingTransfers(NextInSequence(uFilePosition));
  }
  UpdateSchedulingStatus();
  return ZU_Success;
}

ZURESULT CZuAutoStmBase::SetHeuristics(const ZuAutoStmHeuristics& in_heuristics) {
  if (!IsValidPriority(in_heuristics.priority) || !IsValidLoop(in_heuristics)) return ZU_InvalidParameter;
  ZuStmLockGuard lock(m_lockStatus);
  m_priority = in_heuristics.priority;
  const ZuReal32 fThroughput = UsableThroughput(in_heuristics.fThroughput);
  const ZuUInt8 uMinNumBuffers = in_heuristics.uMinNumBuffers ? in_heuristics.uMinNumBuffers : 1;
  const ZuUInt32 uLoopStart = in_heuristics.uLoopStart - in_heuristics.uLoopStart % m_uLLBlockSize;
  ZuUInt32 uLoopEnd = in_heuristics.uLoopEnd;
  if (IsOpen() && uLoopEnd > FileSize()) uLoopEnd = (ZuUInt32)FileSize();
  if (uLoopEnd != 0 && uLoopStart >= uLoopEnd) uLoopEnd = 0;
  const bool bOtherChanged = fThroughput != m_fThroughput || uMinNumBuffers != m_uMinNumBuffers;
  m_fThroughput = fThroughput;
  m_uMinNumBuffers = uMinNumBuffers;
  if (uLoopStart == m_uLoopStart && uLoopEnd == m_uLoopEnd) {
    if (bOtherChanged) UpdateSchedulingStatus();
    return ZU_Success;
  }
  m_uLoopStart = uLoopStart;
  SetLoopEnd(uLoopEnd);
  if (IsOpen()) {
    // The buffers held must follow the new sequence from the reader's place; the others go.
    const ZuUInt64 uExpected = KeepSequence(m_listBuffers, NextInSequence(m_uNextExpectedFilePosition),
                                            [this](CZuStmMemViewDeferred* in_pView) { DropView(in_pView); });
    CancelInconsistentPendingTransfers(uExpected);
  }
  UpdateSchedulingStatus();
  return ZU_Success;
}

void CZuAutoStmBase::GetHeuristics(ZuAutoStmHeuristics& out_heuristics) {
  ZuStmLockGuard lock(m_lockStatus);
  // A caching stream reports its buffering size in the throughput field.
  out_heuristics.fThroughput = m_eStmType == ZU_StmTypeCaching ? (ZuReal32)m_uCachingBufferSize : m_fThroughput;
  out_heuristics.uLoopStart = m_uLoopStart;
  out_heuristics.uLoopEnd = m_uLoopEnd;
  out_heuristics.uMinNumBuffers = m_uMinNumBuffers;
  out_heuristics.priority = m_priority;
}

ZURESULT CZuAutoStmBase::SetMinimalBufferSize(ZuUInt32 in_uMinBufferSize) {
  ZuStmLockGuard lock(m_lockStatus);
  if (m_bIOError) return ZU_Fail;
  const ZuUInt32 uOldMin = m_bufSettings.uMinBufferSize;
  // An earlier fixed size would win in ComputeBufferSettings and hide the new minimum, so it is
  // cleared.
  m_bufSettings.uBufferSize = 0;
  m_bufSettings.uMinBufferSize = in_uMinBufferSize;
  m_bufSettings.uBlockSize = 0;
  // Before the open the settings are only stored: the open computes them.
  if (!IsOpen()) return ZU_Success;
  const ZURESULT r = ComputeBufferSettings();
  if (r != ZU_Success) {
    SetIOError();
    return r;
  }
  // The new minimum is compared after rounding; only a higher one makes buffers already held or in
  // flight too small.
  if (m_bufSettings.uMinBufferSize > uOldMin) {
    FlushSmallBuffersAndPendingTransfers(m_bufSettings.uMinBufferSize);
    UpdateSchedulingStatus();
  }
  return ZU_Success;
}

void CZuAutoStmBase::GetInfo(ZuStreamInfo& out_info) {
  ZuStmLockGuard lock(m_lockStatus);
  out_info.deviceID = m_pDevice ? m_pDevice->GetDeviceID() : ZU_INVALID_DEVICE_ID;
  out_info.pszName = m_pszStreamName;
  out_info.uSize = FileSize();
  out_info.bIsOpen = IsOpen();
  out_info.bIsLanguageSpecific = m_bLanguageSpecific;
}

ZuFileDesc* CZuAutoStmBase::GetFileDescriptor() {
  ZuStmLockGuard lock(m_lockStatus);
  return m_pFileDesc;
}

ZuUInt32 CZuAutoStmBase::GetBlockSize() {
  ZuStmLockGuard lock(m_lockStatus);
  return m_uLLBlockSize;
}

ZuUInt64 CZuAutoStmBase::GetCurBufferPosition() {
  ZuStmLockGuard lock(m_lockStatus);
  // Oldest granted buffer first, then the next one to grant, then the reader's place.
  if (const CZuStmMemViewDeferred* pView = m_listGranted.First()) return pView->m_uFilePosition;
  if (const CZuStmMemViewDeferred* pView = m_listBuffers.First()) return pView->m_uFilePosition;
  return m_uNextExpectedFilePosition;
}

void CZuAutoStmBase::SetPinPriority(ZuPriority in_priority) {
  CZuDeviceBase* pDevice;
  {
    ZuStmLockGuard lock(m_lockStatus);
    pDevice = m_pDevice;
    // Without a device there is no task list to reorder, so the priority is stored directly.
    if (!pDevice) {
      m_priority = in_priority;
      return;
    }
  }
  // Takes the task-list lock, which comes before the stream's.
  pDevice->UpdateCachingPriority(this, in_priority);
}

}  // namespace StreamMgr
}  // namespace ZU
