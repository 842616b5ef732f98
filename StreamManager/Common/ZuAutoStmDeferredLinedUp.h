// The automatic stream that stream managers create: several transfers in flight at once, their data
// accounted in request order, and the cancellations that keep the buffered data in file order.
#pragma once

#include "StreamManager/Common/ZuAutoStmBase.h"
#include "StreamManager/Common/ZuStmDeferredLinedUpBase.h"

namespace ZU {
namespace StreamMgr {

class CZuAutoStmDeferredLinedUp : public CZuStmDeferredLinedUpBase<CZuAutoStmBase> {
 public:
  CZuAutoStmDeferredLinedUp() {}

  CZuStmMemViewDeferred* PrepareTransfer(ZuTransferRequest& io_request) override;
  ZuUInt32 ReleaseCachingBuffers(ZuUInt32 in_uBytes) override;

  ZuUInt64 GetVirtualFilePosition() override;
  void CancelAllPendingTransfers() override;
  void CancelInconsistentPendingTransfers(ZuUInt64 in_uExpected) override;
  void FlushSmallBuffersAndPendingTransfers(ZuUInt32 in_uMinSize) override;
  void SetLoopEnd(ZuUInt32 in_uLoopEnd) override;

 private:
  // The hook is asked to drop every transfer of the file at once only when no other stream can be
  // sharing them (the stream cache is off).
  bool MayCancelAllOfFile() const { return !Device()->GetIOMemMgr().UseCache(); }
};

}  // namespace StreamMgr
}  // namespace ZU
