// The standard stream that stream managers create: several transfers of one operation may be in
// flight at once, and their data is accounted in request order.
#pragma once

#include "StreamManager/Common/ZuStdStmBase.h"
#include "StreamManager/Common/ZuStmDeferredLinedUpBase.h"

namespace ZU {
namespace StreamMgr {

class CZuStdStmDeferredLinedUp : public CZuStmDeferredLinedUpBase<CZuStdStmBase> {
 public:
  CZuStdStmDeferredLinedUp() {}

  CZuStmMemViewDeferred* PrepareTransfer(ZuTransferRequest& io_request) override;

  // Waits while transfers into the caller's buffer are still in the hook's hands.
  void Destroy() override;
  void Cancel() override;
};

}  // namespace StreamMgr
}  // namespace ZU
