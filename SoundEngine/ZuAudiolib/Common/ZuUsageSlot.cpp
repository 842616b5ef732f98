/*
 * Keeps a bank's loaded state alive under two separate counts, one for plain loads and one for
 * prepares, and looks slots up by key in a locked table. When the load count runs out, the media
 * and data block go and the stored callback is taken and called; the slot itself goes only if no
 * prepare is left. When the prepare count runs out, the prepared media go, and without a load the
 * slot leaves the list and its objects are released in batches. Both paths decide under the one
 * list lock, but callbacks and object releases run after it is dropped.
 */
#include "ZU/SoundEngine/Common/ZuUsageSlot.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

// Static, so it outlives the slots: Release can destroy a slot while holding it. It guards the
// table as well as the decision to free a slot.
CZuLock CZuBankList::m_BankListLock;

CZuUsageSlot::CZuUsageSlot(const ZuBankKey& in_key, ZuInt32 in_iMain, ZuInt32 in_iEventPrepare,
                           ZuInt32 in_iBankPrepare)
    : key(in_key),
      m_iRefCount(in_iMain),
      m_iPrepareRefCount(in_iEventPrepare + in_iBankPrepare),
      m_bWasLoadedAsABank(in_iMain != 0),
      m_iWasPreparedAsABankCounter(in_iBankPrepare) {}

CZuUsageSlot::~CZuUsageSlot() {
  m_listLoadedItem.Term();
  FreeIndex();
  FreeDataBlock();
}

CZuUsageSlot* CZuUsageSlot::Create(const ZuBankKey& in_key, ZuInt32 in_iMain, ZuInt32 in_iEventPrepare,
                                   ZuInt32 in_iBankPrepare) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuUsageSlot));
  return p ? ::new (p) CZuUsageSlot(in_key, in_iMain, in_iEventPrepare, in_iBankPrepare) : nullptr;
}

void CZuUsageSlot::Destroy() {
  this->~CZuUsageSlot();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}

ZURESULT CZuUsageSlot::AddLoadedItem(CZuIndexable* in_pObj) {
  return m_listLoadedItem.AddLast(in_pObj) ? ZU_Success : ZU_InsufficientMemory;
}

ZURESULT CZuUsageSlot::ReserveLoadedItems(ZuUInt32 in_uCount) {
  // Added in 64 bits because a 32-bit sum could wrap: 0xFFFFFFFF reserved plus 1 would become 0
  // and ask for no room at all. Counting from the reserved size leaves space for in_uCount more
  // items.
  const ZuUInt64 uWant = (ZuUInt64)m_listLoadedItem.Reserved() + in_uCount;
  if (uWant > 0xFFFFFFFFull) return ZU_InsufficientMemory;
  return m_listLoadedItem.Reserve((ZuUInt32)uWant);
}

void CZuUsageSlot::ReleaseLoadedItems() {
  const ZuUInt32 uCount = m_listLoadedItem.Length();
  ZuUInt32 i = 0;
  while (i < uCount) {
    // The frame gets the lock back between batches.
    CZuFunctionCritical globalLock;
    const ZuUInt32 uEnd = uCount - i > kReleasesPerLock ? i + kReleasesPerLock : uCount;
    for (; i < uEnd; ++i) {
      // OnPreRelease has to come first, since Release may drop the last reference.
      m_listLoadedItem[i]->OnPreRelease();
      m_listLoadedItem[i]->Release();
    }
  }
  m_listLoadedItem.Term();
}

// Rolls the list back to its first in_uFirst items, newest first. The length is read again on each
// pass because the list shrinks as it goes.
void CZuUsageSlot::ReleaseLoadedItemsFrom(ZuUInt32 in_uFirst) {
  while (m_listLoadedItem.Length() > in_uFirst) {
    CZuFunctionCritical globalLock;
    for (ZuUInt32 n = 0; n < kReleasesPerLock && m_listLoadedItem.Length() > in_uFirst; ++n) {
      CZuIndexable* pObj = m_listLoadedItem[m_listLoadedItem.Length() - 1];
      m_listLoadedItem.RemoveLast();
      // An object this slot also holds from before keeps its state.
      if (pObj->GetRefCount() == 1) pObj->OnPreRelease();
      pObj->Release();
    }
  }
}

void CZuUsageSlot::FreeDataBlock() {
  // Data the slot doesn't own is only forgotten. Clearing the fields makes a second call harmless,
  // which the destructor relies on after Unload.
  if (m_pData && m_bIsDataOwned) ZU::MemoryMgr::Free(ZuMemID_Media | ZuMemType_Media, m_pData);
  m_pData = nullptr;
  m_bIsDataOwned = false;
  m_uLoadedDataSize = 0;
}

void CZuUsageSlot::FreeIndex() {
  if (m_paLoadedMedia && m_bWasIndexAllocated) ZU::MemoryMgr::Free(ZuMemID_Object, m_paLoadedMedia);
  m_paLoadedMedia = nullptr;
  m_bWasIndexAllocated = false;
  m_uIndexSize = 0;
}

ZuBankCallbackFunc CZuUsageSlot::TakeCallback(void*& out_pCookie) {
  ZuBankCallbackFunc pfn = m_pfnBankCallback;
  out_pCookie = m_pCookie;
  // A synchronous caller whose callback is taken will be answered: it may no longer detach.
  if (pfn == ZU::SoundEngine::DefaultBankCallbackFunc && m_pCookie)
    static_cast<ZU::SoundEngine::ZuSyncCaller*>(m_pCookie)->m_pKilledSlot = nullptr;
  // Cleared so that the callback can be taken only once.
  m_pfnBankCallback = nullptr;
  m_pCookie = nullptr;
  return pfn;
}

bool CZuUsageSlot::Unload(ZuBankCallbackFunc& out_pfn, void*& out_pCookie) {
  // Media go first, so that no look-up finds a copy whose bytes are gone.
  if (g_pBankManager) g_pBankManager->UnloadMedia(this);
  FreeDataBlock();
  out_pfn = TakeCallback(out_pCookie);
  // While prepares remain the index is kept, because ReleasePrepare still reads m_paLoadedMedia to
  // release the prepared media.
  if (m_iPrepareRefCount.load() < 1) {
    FreeIndex();
    return true;
  }
  return false;
}

void CZuUsageSlot::Release(bool in_bSkipNotif) {
  ZuBankCallbackFunc pfn = nullptr;
  void* pCookie = nullptr;
  // Copied now because Destroy may run before the callback needs them.
  const ZuBankID bankID = key.bankID;
  const void* pInMemory = key.pInMemoryPtr;
  {
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    // fetch_sub returns the count before the decrement: 2 means one load is left and nothing is
    // freed, 1 means this was the last.
    if (m_iRefCount.fetch_sub(1) >= 2) return;
    const bool bFree = Unload(pfn, pCookie);
    if (in_bSkipNotif) pfn = nullptr;
    if (bFree) Destroy();
  }
  // Callbacks run with no bank lock held.
  if (pfn && g_pBankManager) {
    g_pBankManager->m_OperationResult = ZU_Success;
    g_pBankManager->m_CallbackMgr.DoCallback(pfn, bankID, pInMemory, ZU_Success, pCookie);
  }
}

void CZuUsageSlot::ReleasePrepare(bool in_bFinal) {
  bool bFree = false;
  {
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    if (in_bFinal) {
      // A final release drops all outstanding prepares at once instead of one.
      m_iPrepareRefCount.store(0);
    } else if (m_iPrepareRefCount.fetch_sub(1) >= 2) {
      return;
    }
    if (m_bIsMediaPrepared && m_paLoadedMedia && g_pBankManager) g_pBankManager->ReleasePreparedMedia(this);
    m_bIsMediaPrepared = false;
    // A plain load still holds the slot; with the prepare count now at zero, the last Release will
    // free it.
    if (m_iRefCount.load() > 0) return;
    if (g_pBankManager) g_pBankManager->m_BankList.Remove(this);
    bFree = true;
  }
  // Out of the list, the slot is this thread's alone; its objects go under the global lock.
  if (bFree) {
    ReleaseLoadedItems();
    Destroy();
  }
}

// ---- the bank list

ZURESULT CZuBankList::Init() {
  ZuAutoLock<CZuLock> lock(m_BankListLock);
  // A table that reports success but has no buckets counts as a failure too.
  return m_table.Init(g_aZuHashPrimes[0] - 1) == ZU_Success && m_table.HashSize() ? ZU_Success
                                                                                   : ZU_InsufficientMemory;
}

void CZuBankList::Term() {
  ZuAutoLock<CZuLock> lock(m_BankListLock);
  m_table.Term();
}

void CZuBankList::Set(CZuUsageSlot* in_pSlot) {
  ZuAutoLock<CZuLock> lock(m_BankListLock);
  // The first slot under a key stays; a second one with the same key is silently not added.
  if (!m_table.Exists(in_pSlot->key)) m_table.Set(in_pSlot);
}

CZuUsageSlot* CZuBankList::Get(const ZuBankKey& in_key) {
  ZuAutoLock<CZuLock> lock(m_BankListLock);
  return m_table.Exists(in_key);
}

void CZuBankList::Remove(CZuUsageSlot* in_pSlot) {
  ZuAutoLock<CZuLock> lock(m_BankListLock);
  m_table.RemoveItem(in_pSlot);
}

ZuUInt32 CZuBankList::Length() {
  ZuAutoLock<CZuLock> lock(m_BankListLock);
  return m_table.Length();
}
