// An automatic stream: once started it reads its file ahead of the reader on its own, keeping about
// the device's target length of data buffered at the throughput the reader declared, follows a loop
// region, and hands the data out buffer by buffer without copying. The transfers in flight are kept
// by the lined-up part (ZuAutoStmDeferredLinedUp.h), which implements the pure operations below.
#pragma once

#include "StreamManager/Common/ZuDeviceDeferredLinedUp.h"
#include "StreamManager/Common/ZuStmTask.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"

namespace ZU {
namespace StreamMgr {

class CZuAutoStmBase : public CZuStmTask, public IZuAutoStream {
 public:
  CZuAutoStmBase();
  ~CZuAutoStmBase() override;

  // Throughput at least 1 byte per millisecond, minimum buffer count at least 1, an unusable priority
  // replaced by the default; no buffer constraints when in_pBufferSettings is null.
  void Init(const ZuAutoStmHeuristics& in_heuristics, const ZuAutoStmBufSettings* in_pBufferSettings);
  // Before the open: the stream is scheduled among the device's caching tasks.
  void SetCachingKind() { m_eStmType = ZU_StmTypeCaching; }

  // Checks that every kind of automatic stream makes on heuristics it is given.
  static bool IsValidPriority(ZuPriority in_priority) { return (ZuUInt8)in_priority <= ZU_MAX_PRIORITY; }
  // No loop (end 0), or a loop that starts before it ends.
  static bool IsValidLoop(const ZuAutoStmHeuristics& in_h) { return in_h.uLoopEnd == 0 || in_h.uLoopStart < in_h.uLoopEnd; }
  // The throughput a stream uses: at least 1 byte per millisecond (also for NaN).
  static ZuReal32 UsableThroughput(ZuReal32 in_fThroughput) { return in_fThroughput >= 1.f ? in_fThroughput : 1.f; }

  // CZuStmTask
  ZURESULT Open(const ZuFileOpenData& in_open, bool in_bSyncOpen) override;
  void Kill() override;
  void OnFileDeferredOpen(ZuDeferredOpenData* in_pOpenData, ZURESULT in_eResult) override;
  ZuReal32 EffectiveDeadline() override;
  void SetCachingBufferSize(ZuUInt32 in_uSize) override;
  ZuUInt32 GetVirtualBufferingSize() override { return m_uVirtualBufferingSize; }
  void StartCaching() override;
  ZuUInt32 StopCaching(ZuUInt32 in_uNeeded) override;
  void OnDeviceDetach() override;

  // IZuAutoStream (GetNominalBuffering serves the scheduler too)
  void Destroy() override;
  void GetInfo(ZuStreamInfo& out_info) override;
  ZuFileDesc* GetFileDescriptor() override;
  void GetHeuristics(ZuAutoStmHeuristics& out_heuristics) override;
  ZURESULT SetHeuristics(const ZuAutoStmHeuristics& in_heuristics) override;
  ZURESULT SetMinimalBufferSize(ZuUInt32 in_uMinBufferSize) override;
  ZURESULT SetStreamName(const ZuOSChar* in_pszStreamName) override { return SetName(in_pszStreamName); }
  ZuUInt32 GetBlockSize() override;
  ZURESULT QueryBufferingStatus(ZuUInt32& out_uNumBytesAvailable) override;
  ZuUInt32 GetNominalBuffering() override;
  ZURESULT Start() override;
  ZURESULT Stop() override;
  ZuUInt64 GetPosition(bool* out_pbEndOfStream) override;
  ZURESULT SetPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) override;
  ZURESULT GetBuffer(void*& out_pBuffer, ZuUInt32& out_uSize, bool in_bWait) override;
  ZURESULT ReleaseBuffer() override;
  ZuAutoStmKind GetStreamKind() override { return ZU_AutoStmKindFile; }

  // Transfer bookkeeping, all under the stream's lock.
  // End of the last pending transfer, else of the last ungranted buffer, else the next expected
  // file position.
  virtual ZuUInt64 GetVirtualFilePosition() = 0;
  virtual void CancelAllPendingTransfers() = 0;
  // Keeps the pending transfers that continue the sequence from in_uExpected, cancels the others.
  virtual void CancelInconsistentPendingTransfers(ZuUInt64 in_uExpected) = 0;
  virtual void FlushSmallBuffersAndPendingTransfers(ZuUInt32 in_uMinSize) = 0;
  // Stores the loop end and counts the virtual buffering again under it.
  virtual void SetLoopEnd(ZuUInt32 in_uLoopEnd) = 0;

  // The file position of the oldest buffer held, or the next expected file position.
  ZuUInt64 GetCurBufferPosition();
  // A pinned file's stream priority, given through the device so that caching streams re-evaluate.
  void SetPinPriority(ZuPriority in_priority);

 protected:
  // Called by the lined-up accounting, under the stream's lock.
  bool CanStoreData() const { return !m_bIOError && !m_bIsToBeDestroyed; }
  void StoreView(CZuStmMemViewDeferred* in_pView);
  void ReleaseViewBlock(CZuStmMemViewDeferred* in_pView);  // with the I/O lock held
  void OnViewCancelled(CZuStmMemViewDeferred* in_pView);
  void UpdateTaskStatus(ZURESULT in_eResult);

  CZuDeviceDeferredLinedUp* Device() const { return static_cast<CZuDeviceDeferredLinedUp*>(m_pDevice); }
  bool IsOpen() const { return m_pFileDesc != nullptr; }
  ZuUInt64 FileSize() const { return m_pFileDesc && m_pFileDesc->iFileSize > 0 ? (ZuUInt64)m_pFileDesc->iFileSize : 0; }
  // Bytes of a range that count as buffered: those before the loop end.
  ZuUInt32 CountedBytes(ZuUInt64 in_uPosition, ZuUInt32 in_uSize) const;
  // Where the data after a range ending at in_uEnd starts: the loop start once the loop end is reached.
  ZuUInt64 NextInSequence(ZuUInt64 in_uEnd) const {
    return m_uLoopEnd != 0 && in_uEnd >= m_uLoopEnd ? m_uLoopStart : in_uEnd;
  }
  static ZuUInt64 EndOf(const CZuStmMemViewDeferred* in_pView) { return in_pView->m_uFilePosition + in_pView->m_uSize; }
  // The nominal buffering of the throughput (not of a caching size).
  ZuUInt32 ThroughputBuffering() const;
  // Where the next completed buffer must start to be kept.
  ZuUInt64 ExpectedBufferPosition() const;
  void DropView(CZuStmMemViewDeferred* in_pView);
  // Walks the list in order from in_uExpected: a view that starts where expected stays and the
  // sequence moves past it; any other view leaves the list through in_drop(view). Returns where the
  // sequence continues.
  template <class Drop>
  ZuUInt64 KeepSequence(ZuStmViewList& io_list, ZuUInt64 in_uExpected, Drop in_drop) {
    ZuStmViewList::IteratorEx it = io_list.BeginEx();
    while (it.pItem) {
      CZuStmMemViewDeferred* pView = it.pItem;
      if (pView->m_uFilePosition == in_uExpected) {
        in_uExpected = NextInSequence(EndOf(pView));
        ++it;
      } else {
        it = io_list.Erase(it);
        in_drop(pView);
      }
    }
    return in_uExpected;
  }
  // Unlinks the newest view of the list (null when empty).
  static CZuStmMemViewDeferred* TakeLast(ZuStmViewList& io_list);
  // Releases the ungranted buffers from the newest until in_uBytes are freed; the bytes freed.
  ZuUInt32 ReleaseNewestBuffers(ZuUInt32 in_uBytes);
  void UpdateSchedulingStatus();
  // Cancels what is in flight and releases the ungranted buffers.
  void Flush();
  void SetIOError();
  // The buffer size, minimum size and alignment the stream can work with; ZU_Fail when none.
  ZURESULT ComputeBufferSettings();
  // What Start does once the file is open.
  void Restart();
  bool TryGrantBuffer(void*& out_pBuffer, ZuUInt32& out_uSize);
  // Whether a waiting reader may still get something.
  bool MoreDataCanCome();
  bool CanUseStreamCache() const;

  ZuUInt64 m_uNextExpectedUserPosition;
  ZuUInt64 m_uNextExpectedFilePosition;
  ZuFileID m_fileID;  // the file's cache ID
  ZuReal32 m_fThroughput;
  ZuUInt32 m_uCachingBufferSize;  // a caching stream's buffering; 0 until set
  ZuUInt32 m_uMinimalBufferingSize;
  ZuUInt32 m_uLoopStart;
  ZuUInt32 m_uLoopEnd;
  ZuAutoStmBufSettings m_bufSettings;  // the caller's until the open, then the settings in force
  ZuUInt32 m_uVirtualBufferingSize;
  ZuUInt32 m_uBufferAlignment;
  ZuStmViewList m_listGranted;  // granted buffers, oldest first
  ZuStmViewList m_listBuffers;  // completed buffers not granted yet, in file order
  ZuUInt32 m_uNextToGrant;      // granted buffers not released yet
  ZuUInt8 m_uMinNumBuffers;
  bool m_bIsRunning;
  bool m_bIOError;
  bool m_bCachingReady;
};

}  // namespace StreamMgr
}  // namespace ZU
