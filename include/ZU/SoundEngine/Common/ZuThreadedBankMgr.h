// The bank manager on its own thread, "ZU::BankManager": game threads queue commands and return;
// the thread runs them one at a time, in order.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuList2.h"

class CZuThreadedBankMgr : public CZuBankMgr {
 public:
  static constexpr ZuUInt32 m_ulMinNumListItems = 10;

  CZuThreadedBankMgr();
  ~CZuThreadedBankMgr() override;

  ZURESULT Init() override;
  // Drops what is still queued (a synchronous caller waiting on a dropped command gets
  // ZU_Cancelled), then the base Term.
  ZURESULT Term() override;
  ZURESULT QueueBankCommand(ZuBankQueueItem in_item) override;
  ZURESULT InitSyncOp(ZU::SoundEngine::ZuSyncCaller& io_caller) override;
  ZURESULT WaitForSyncOp(ZU::SoundEngine::ZuSyncCaller& io_caller, ZURESULT in_eQueueResult) override;
  ZURESULT ExecuteCommands() override;
  void StopThread() override;
  void CancelCookie(void* in_pCookie) override;
  ZURESULT KillSlot(CZuUsageSlot* in_pSlot, ZuBankCallbackFunc in_pfn, void* in_pCookie) override;

  ZURESULT StartThread();
  bool IsThreadRunning() const { return ZUPLATFORM::ZuIsValidThread(&m_BankMgrThread); }
  ZuUInt32 NumQueued();

  static ZuThread m_BankMgrThread;
  static std::atomic<ZuThreadID> m_idThread;

 private:
  static void* BankThreadFunc(void* in_pThis);
  // Takes the oldest queued command; false when the queue is empty.
  bool PopCommand(ZuBankQueueItem& out_item);

  ZuEvent m_eventQueue;
  bool m_bEventCreated = false;
  std::atomic<bool> m_bStopThread;
  CZuLock m_queueLock;
  CZuList2<ZuBankQueueItem, const ZuBankQueueItem&, ZuAllocAndFree, ZuMemID_Object> m_BankQueue;
};
