// A standard stream: explicit reads and writes that move data straight between the file and the
// caller's buffer, split into transfers of at most the device's granularity.
#pragma once

#include "StreamManager/Common/ZuDeviceDeferredLinedUp.h"
#include "StreamManager/Common/ZuStmTask.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"

namespace ZU {
namespace StreamMgr {

class CZuStdStmBase : public CZuStmTask, public IZuStdStream {
 public:
  CZuStdStmBase();
  ~CZuStdStmBase() override;

  // CZuStmTask
  ZURESULT Open(const ZuFileOpenData& in_open, bool in_bSyncOpen) override;
  void Kill() override;
  void OnFileDeferredOpen(ZuDeferredOpenData* in_pOpenData, ZURESULT in_eResult) override;
  ZuReal32 EffectiveDeadline() override;

  // IZuStdStream
  void GetInfo(ZuStreamInfo& out_info) override;
  ZuFileDesc* GetFileDescriptor() override;
  ZURESULT SetStreamName(const ZuOSChar* in_pszStreamName) override;
  ZuUInt32 GetBlockSize() override;
  ZURESULT Read(void* in_pBuffer, ZuUInt32 in_uReqSize, bool in_bWait, ZuPriority in_priority, ZuReal32 in_fDeadline,
                ZuUInt32& out_uSize) override;
  ZURESULT Write(void* in_pBuffer, ZuUInt32 in_uReqSize, bool in_bWait, ZuPriority in_priority,
                 ZuReal32 in_fDeadline, ZuUInt32& out_uSize) override;
  ZuUInt64 GetPosition(bool* out_pbEndOfStream) override;
  ZURESULT SetPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) override;
  void* GetData(ZuUInt32& out_uSize) override;
  ZuStmStatus GetStatus() override;
  ZuStmStatus WaitForPendingOperation() override;

  // After a synchronous open was asked: waits for it; its result.
  ZURESULT WaitForOpen();

 protected:
  // Called by the lined-up accounting, under the stream's lock.
  bool CanStoreData() const { return m_eStmStatus != ZU_StmStatusError && m_eStmStatus != ZU_StmStatusCancelled; }
  void StoreView(CZuStmMemViewDeferred* in_pView);
  void ReleaseViewBlock(CZuStmMemViewDeferred* in_pView);
  void OnViewCancelled(CZuStmMemViewDeferred*) {}
  void UpdateTaskStatus(ZURESULT in_eResult);

  // An operation, or its transfers, are not over.
  bool IsOperationInProgress() { return m_eStmStatus == ZU_StmStatusPending || HasTransfersInFlight(); }

  ZuMemBlock m_memBlock;  // uPosition = stream position, pData = caller's buffer, uAvailableSize = op size
  ZuUInt32 m_uTotalScheduledSize;
  ZuUInt32 m_uTransferredSize;  // bytes of the operation accounted so far
  ZuReal32 m_fDeadline;
  ZuStmStatus m_eStmStatus;
  ZURESULT m_eResult;
  ZuUInt64 m_uNextExpectedUserPosition;
  ZuUInt64 m_uNextExpectedFilePosition;
  bool m_bIsOpComplete;

 private:
  ZURESULT ExecuteOp(OpType in_eOp, void* in_pBuffer, ZuUInt32 in_uReqSize, bool in_bWait, ZuPriority in_priority,
                     ZuReal32 in_fDeadline, ZuUInt32& out_uSize);
  // Under the lock, with the file open and no operation pending.
  ZURESULT ApplyPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod);
  ZuUInt64 FileSize() const { return m_pFileDesc && m_pFileDesc->iFileSize > 0 ? (ZuUInt64)m_pFileDesc->iFileSize : 0; }
};

}  // namespace StreamMgr
}  // namespace ZU
