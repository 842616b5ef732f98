/*
 * Picks the next range an automatic stream reads, and cancels or drops whatever no longer fits its
 * sequence. A range begins as a view in m_listPendingXfers and is found in m_listBuffers once
 * complete; the next read starts where the newest of these views ends. m_uVirtualBufferingSize
 * counts the bytes of both lists that lie before the loop end, and limits how much a caching
 * stream requests. Data is always given up from some point to the newest end, so what stays is
 * still continuous for the reader.
 */
#include "StreamManager/Common/ZuAutoStmDeferredLinedUp.h"

namespace ZU {
namespace StreamMgr {

typedef ZuAutoLock<CZuLock> ZuStmLockGuard;

// The stream's lock is taken before the device's I/O lock, and both are held until the new view is
// counted. A null return means either that nothing is to be issued or that no view could be
// created.
CZuStmMemViewDeferred* CZuAutoStmDeferredLinedUp::PrepareTransfer(ZuTransferRequest& io_request) {
  ZuStmLockGuard lock(m_lockStatus);
  CZuDeviceDeferredLinedUp* pDevice = Device();
  ZuAutoLock<CZuStmMutex> ioLock(pDevice->IOLock());
  // Nothing to issue is no failure; memory that is short makes the device wait for memory.
  BeginPrepare(io_request);
  if (m_bIsToBeDestroyed || !m_bIsReadyForIO || m_bIOError || !m_pFileDesc || m_eOp != OpRead) return nullptr;
  if (!io_request.bCacheOnly && !m_bRequiresScheduling) return nullptr;

  ZuUInt64 uPosition = GetVirtualFilePosition();
  if (m_uLoopEnd != 0 && uPosition >= m_uLoopEnd) uPosition = m_uLoopStart;
  const ZuUInt64 uFileSize = FileSize();
  ZuUInt32 uSize = m_bufSettings.uBufferSize;
  bool bEof = false;
  // A range that reaches the end of the file is cut there and marked. With a 100000-byte file and
  // 16384-byte buffers, position 98304 gives 1696 bytes; at the end itself the size is 0.
  if (uPosition + uSize >= uFileSize) {
    bEof = true;
    uSize = uPosition < uFileSize ? (ZuUInt32)(uFileSize - uPosition) : 0;
  }
  if (m_eStmType == ZU_StmTypeCaching) {
    // What is left of the caching size, whole blocks.
    const ZuUInt64 uLeft = m_uCachingBufferSize > m_uVirtualBufferingSize ? m_uCachingBufferSize - m_uVirtualBufferingSize : 0;
    // Rounding up keeps the read a multiple of the block size, so the caching size can be passed
    // by less than one block: 5000 bytes left with 2048-byte blocks allow 6144.
    const ZuUInt64 uRoom = (uLeft + m_uBufferAlignment - 1) / m_uBufferAlignment * m_uBufferAlignment;
    if (uSize > uRoom) {
      uSize = (ZuUInt32)uRoom;
      // The shortened range stops before the end of the file, so it must not carry the end mark.
      bEof = false;
    }
  }
  if (uSize == 0) return nullptr;

  const ZuUInt32 uMinSize = m_bufSettings.uMinBufferSize < uSize ? m_bufSettings.uMinBufferSize : uSize;
  CZuStmMemViewDeferred* pView =
      pDevice->CreateMemViewAuto(this, m_listPendingXfers, m_fileID, uPosition, uMinSize, m_uBufferAlignment, bEof,
                                 io_request.bCacheOnly, uSize, io_request.pTransfer, io_request.bExistingTransfer);
  if (!pView) return nullptr;
  // The count uses the size the view really has, and bytes past the loop end are left out.
  pView->m_uCountedSize = CountedBytes(uPosition, pView->m_uSize);
  m_uVirtualBufferingSize += pView->m_uCountedSize;
  m_iIOStartTime = pDevice->GetTime();
  UpdateSchedulingStatus();
  return pView;
}

ZuUInt64 CZuAutoStmDeferredLinedUp::GetVirtualFilePosition() {
  if (const CZuStmMemViewDeferred* pLast = m_listPendingXfers.Last()) return EndOf(pLast);
  if (const CZuStmMemViewDeferred* pLast = m_listBuffers.Last()) return EndOf(pLast);
  return m_uNextExpectedFilePosition;
}

void CZuAutoStmDeferredLinedUp::CancelAllPendingTransfers() {
  if (m_listPendingXfers.IsEmpty()) return;
  ZuStmViewList cancelled;
  // Moving the views out first empties the member list, so the next position falls back to the
  // completed buffers.
  cancelled.Transfer(m_listPendingXfers);
  CancelTransfers(cancelled, MayCancelAllOfFile());
}

void CZuAutoStmDeferredLinedUp::CancelInconsistentPendingTransfers(ZuUInt64 in_uExpected) {
  ZuStmViewList cancelled;
  KeepSequence(m_listPendingXfers, in_uExpected, [&cancelled](CZuStmMemViewDeferred* in_pView) { cancelled.AddLast(in_pView); });
  // While some of this stream's transfers are kept, dropping the whole file's transfers would take
  // them too.
  if (!cancelled.IsEmpty()) CancelTransfers(cancelled, MayCancelAllOfFile() && m_listPendingXfers.IsEmpty());
}

void CZuAutoStmDeferredLinedUp::FlushSmallBuffersAndPendingTransfers(ZuUInt32 in_uMinSize) {
  // The last piece of the file is small by nature, and is kept.
  auto isSmall = [in_uMinSize](const CZuStmMemViewDeferred* in_pView) {
    return in_pView->m_uSize < in_uMinSize && !in_pView->m_bEof;
  };
  bool bDropped = false;
  // Everything from the first small buffer on goes, since keeping later ones would leave a gap.
  // Sizes 16K, 4K, 16K with a minimum of 8K keep only the first.
  ZuStmViewList::IteratorEx it = m_listBuffers.BeginEx();
  while (it.pItem && !isSmall(it.pItem)) ++it;
  while (it.pItem) {
    CZuStmMemViewDeferred* pView = it.pItem;
    it = m_listBuffers.Erase(it);
    DropView(pView);
    bDropped = true;
  }
  // Pending transfers come after the dropped buffers in the sequence, so none of them can stay.
  if (bDropped) {
    CancelAllPendingTransfers();
    return;
  }
  ZuStmViewList cancelled;
  it = m_listPendingXfers.BeginEx();
  while (it.pItem && !isSmall(it.pItem)) ++it;
  while (it.pItem) {
    CZuStmMemViewDeferred* pView = it.pItem;
    it = m_listPendingXfers.Erase(it);
    cancelled.AddLast(pView);
  }
  if (!cancelled.IsEmpty()) CancelTransfers(cancelled, MayCancelAllOfFile() && m_listPendingXfers.IsEmpty());
}

void CZuAutoStmDeferredLinedUp::SetLoopEnd(ZuUInt32 in_uLoopEnd) {
  m_uLoopEnd = in_uLoopEnd;
  // Summed in 64 bits and capped, so that a large total cannot wrap. Granted buffers are in
  // neither list and do not count.
  ZuUInt64 uTotal = 0;
  ZuStmViewList* lists[2] = {&m_listBuffers, &m_listPendingXfers};
  for (ZuStmViewList* pList : lists) {
    for (CZuStmMemViewDeferred* pView : *pList) {
      pView->m_uCountedSize = CountedBytes(pView->m_uFilePosition, pView->m_uSize);
      uTotal += pView->m_uCountedSize;
    }
  }
  m_uVirtualBufferingSize = uTotal > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uTotal;
}

ZuUInt32 CZuAutoStmDeferredLinedUp::ReleaseCachingBuffers(ZuUInt32 in_uBytes) {
  ZuStmLockGuard lock(m_lockStatus);
  ZuUInt32 uFreed = 0;
  // The newest transfers first, then the newest buffers.
  while (uFreed < in_uBytes && !m_listPendingXfers.IsEmpty()) {
    CZuStmMemViewDeferred* pView = TakeLast(m_listPendingXfers);
    // The last view counts only for what was still asked: for 10000 bytes, two views of 8192 add
    // 8192 and 1808, although both are cancelled whole.
    uFreed += pView->m_uSize < in_uBytes - uFreed ? pView->m_uSize : in_uBytes - uFreed;
    ZuStmViewList one;
    one.AddLast(pView);
    CancelTransfers(one, false);
  }
  if (uFreed < in_uBytes) uFreed += ReleaseNewestBuffers(in_uBytes - uFreed);
  UpdateSchedulingStatus();
  return uFreed;
}

}  // namespace StreamMgr
}  // namespace ZU
