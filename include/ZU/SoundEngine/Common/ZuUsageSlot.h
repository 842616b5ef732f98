// One loaded or prepared bank: its key, data block and media index, the objects it holds a
// reference on, and its two counts (the load and the media references on its media; preparations).
// The slots live in the bank list, one hash list under one static recursive lock.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// A bank command's completion: bank or media ID, the in-memory bank (a view) or null, the result,
// the request's cookie.
typedef void (*ZuBankCallbackFunc)(ZuBankID in_bankID, const void* in_pInMemoryBankPtr, ZURESULT in_eLoadResult,
                                   void* in_pCookie);

struct ZuBankKey {
  ZuBankID bankID = 0;
  ZuBankType bankType = ZuBankType_User;
  const void* pInMemoryPtr = nullptr;  // only for a bank used where it lies

  ZuBankKey() {}
  ZuBankKey(ZuBankID in_id, ZuBankType in_type, const void* in_p)
      : bankID(in_id), bankType(in_type), pInMemoryPtr(in_p) {}
  bool operator==(const ZuBankKey& in_o) const {
    return bankID == in_o.bankID && bankType == in_o.bankType && pInMemoryPtr == in_o.pInMemoryPtr;
  }
};

class CZuUsageSlot {
 public:
  // Objects released per hold of the global lock, so that a frame is never held off for a bank.
  static constexpr ZuUInt32 kReleasesPerLock = 255;

  // Counts: main (1 for a load), event preparations, bank preparations. Null when out of memory.
  static CZuUsageSlot* Create(const ZuBankKey& in_key, ZuInt32 in_iMain, ZuInt32 in_iEventPrepare,
                              ZuInt32 in_iBankPrepare);

  // One more main reference (a media reference on this bank's media).
  void AddRef() { m_iRefCount.fetch_add(1); }
  // Drops a main reference. The last one frees the data block, unregisters the media and, unless a
  // preparation holds the slot, frees it; the stored unload callback is then called (unless
  // in_bSkipNotif) after the bank-list lock is let go.
  void Release(bool in_bSkipNotif);
  void AddRefPrepare() { m_iPrepareRefCount.fetch_add(1); }
  // Drops one preparation (all of them when in_bFinal). The last one gives back the prepared media
  // and, when the slot is no longer loaded, takes it out of the list, releases its objects and frees it.
  void ReleasePrepare(bool in_bFinal = false);

  // The object list, for the readers of hierarchy items: one counted reference per object.
  ZURESULT AddLoadedItem(CZuIndexable* in_pObj);
  // The list's capacity grows by in_uCount (a hierarchy chunk's items), so that appending them
  // cannot fail. ZU_InsufficientMemory when it cannot.
  ZURESULT ReserveLoadedItems(ZuUInt32 in_uCount);
  // Releases every object of the list (at most kReleasesPerLock per hold of the global lock) and
  // frees the list. Never called under the bank-list or media lock.
  void ReleaseLoadedItems();
  // Releases the objects from in_uFirst on (added by a load that failed) and keeps the ones before.
  void ReleaseLoadedItemsFrom(ZuUInt32 in_uFirst);

  // Frees the data block when owned, and forgets it.
  void FreeDataBlock();
  // Frees the index when owned, and forgets it.
  void FreeIndex();

  // Under the bank-list lock: takes the stored unload callback (null when none), clearing it.
  ZuBankCallbackFunc TakeCallback(void*& out_pCookie);

  bool IsLoaded() const { return m_iRefCount.load() > 0; }

  ZuBankKey key;
  CZuUsageSlot* pNextItem = nullptr;

  ZuUInt8* m_pData = nullptr;
  ZuBank::MediaHeader* m_paLoadedMedia = nullptr;
  ZuUInt32 m_uLoadedDataSize = 0;
  // Set under the bank-list lock; plays read it under the media lock only.
  std::atomic<bool> m_bUsageProhibited{false};
  ZuUInt32 m_uNumLoadedItems = 0;  // index entries handled
  ZuUInt32 m_uIndexSize = 0;
  ZuBankCallbackFunc m_pfnBankCallback = nullptr;
  void* m_pCookie = nullptr;
  ZuArray<CZuIndexable*, CZuIndexable*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_listLoadedItem;
  std::atomic<ZuInt32> m_iRefCount;
  std::atomic<ZuInt32> m_iPrepareRefCount;
  bool m_bWasLoadedAsABank = false;
  bool m_bWasIndexAllocated = false;
  bool m_bIsMediaPrepared = false;
  bool m_bUseDeviceMemory = false;
  bool m_bIsDataOwned = false;  // m_pData came from the media category and is freed by the slot
  ZuUInt32 m_uAlignment = ZuBank::kDefaultDataAlignment;
  ZuInt32 m_iWasPreparedAsABankCounter = 0;

 private:
  CZuUsageSlot(const ZuBankKey& in_key, ZuInt32 in_iMain, ZuInt32 in_iEventPrepare, ZuInt32 in_iBankPrepare);
  ~CZuUsageSlot();
  CZuUsageSlot(const CZuUsageSlot&) = delete;
  CZuUsageSlot& operator=(const CZuUsageSlot&) = delete;
  void Destroy();
  // After the last main reference (bank-list lock held): data and media go; the slot is freed when
  // no preparation holds it. The callback to make once the lock is let go.
  bool Unload(ZuBankCallbackFunc& out_pfn, void*& out_pCookie);
};

struct ZuBankKeyPolicy {
  static const ZuBankKey& Key(const CZuUsageSlot* in_p) { return in_p->key; }
  static ZuUInt32 Hash(const ZuBankKey& in_key) {
    return in_key.bankID + in_key.bankType + (ZuUInt32)(ZuUIntPtr)in_key.pInMemoryPtr;
  }
};

// The loaded and prepared banks. Every operation takes m_BankListLock.
class CZuBankList {
 public:
  typedef ZuHashListBare<ZuBankKey, CZuUsageSlot, ZuArrayAllocatorNoAlign<ZuMemID_Object>, ZuBankKeyPolicy>
      Table;

  // 29 buckets; ZU_InsufficientMemory when they cannot be had.
  ZURESULT Init();
  void Term();
  // Nothing when the key is present or the table cannot grow.
  void Set(CZuUsageSlot* in_pSlot);
  CZuUsageSlot* Get(const ZuBankKey& in_key);
  // Unlinks without freeing.
  void Remove(CZuUsageSlot* in_pSlot);
  ZuUInt32 Length();

  // Under m_BankListLock only.
  Table& Raw() { return m_table; }

  static CZuLock m_BankListLock;

 private:
  Table m_table;
};
