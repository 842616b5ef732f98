// Preparation of events, game syncs and banks: the structure of the banks an event plays from, and
// the media of what it plays as loose files, held by counts until unprepared. Everything here runs
// on the thread running bank commands, one command at a time, so the accumulator has no lock.
#include <string.h>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"

bool ZuIsPlainBankFileName(const char* in_psz, size_t in_uLen) {
  if (!in_psz || in_uLen == 0) return false;
  for (size_t i = 0; i < in_uLen; ++i) {
    const char c = in_psz[i];
    const bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.' || c == ' ';
    if (!bOk) return false;
    if (c == '.' && i + 1 < in_uLen && in_psz[i + 1] == '.') return false;
  }
  return true;
}

bool CZuBankMgr::PrepareChain::Holds(const CZuEvent* in_pEvent) const {
  for (ZuUInt32 i = 0; i < uDepth; ++i)
    if (aEvents[i] == in_pEvent) return true;
  return false;
}

bool CZuBankMgr::MediaNeedsLoad(const ZuMediaInformation& in_info) {
  return in_info.uInMemoryMediaSize != 0 && !(in_info.Type == SrcTypeFile && !in_info.bPrefetch);
}

// ---- the accumulator

void CZuBankMgr::DisableAccumulation() {
  m_PreparationAccumulator.Term();
  m_bAccumulating = false;
}

ZURESULT CZuBankMgr::PrepareSingleMedia(const ZuBankSourceData& in_source) {
  if (!m_bAccumulating) return LoadSingleMedia(in_source);
  if (!MediaNeedsLoad(in_source.m_MediaInfo)) return ZU_Success;
  // After every record of a file ID not above this one: equal IDs keep their order of arrival.
  const ZuFileID fileID = in_source.m_MediaInfo.uFileID;
  ZuUInt32 lo = 0, hi = m_PreparationAccumulator.Length();
  while (lo < hi) {
    const ZuUInt32 mid = lo + (hi - lo) / 2;
    if (m_PreparationAccumulator[mid].m_MediaInfo.uFileID <= fileID)
      lo = mid + 1;
    else
      hi = mid;
  }
  ZuBankSourceData* p = m_PreparationAccumulator.Insert(lo);
  if (!p) return ZU_InsufficientMemory;
  *p = in_source;
  return ZU_Success;
}

ZURESULT CZuBankMgr::ProcessAccumulated() {
  const ZuUInt32 n = m_PreparationAccumulator.Length();
  for (ZuUInt32 i = 0; i < n; ++i) {
    const ZURESULT r = LoadSingleMedia(m_PreparationAccumulator[i]);
    if (r == ZU_Success) continue;
    // What this call counted before the failure goes again; the failed one counted nothing.
    ZuAutoLock<CZuLock> lock(m_MediaLock);
    for (ZuUInt32 j = 0; j < i; ++j) {
      const ZuMediaInformation& info = m_PreparationAccumulator[j].m_MediaInfo;
      if (!MediaNeedsLoad(info)) continue;
      if (ZuMediaEntry* pEntry = FindMediaEntry(info.sourceID)) pEntry->Release();
    }
    return r;
  }
  return ZU_Success;
}

// ---- banks

ZURESULT CZuBankMgr::PrepareBankInternal(ZuBankQueueItem& io_item, ZuLoadBankDataMode in_eMode,
                                         bool in_bFromPrepareBank, bool in_bDecode) {
  if (!ZuIsValidBankType(io_item.bankType)) return ZU_InvalidBankType;
  const ZuBankKey key(io_item.bankID, io_item.bankType, nullptr);
  ZuLoadBankDataMode eMode = in_eMode;
  CZuUsageSlot* pSlot = nullptr;
  {
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    pSlot = m_BankList.Get(key);
    if (pSlot) {
      pSlot->AddRefPrepare();
      if (in_bFromPrepareBank) ++pSlot->m_iWasPreparedAsABankCounter;
      if (eMode == ZuLoadBankDataMode_Structure || pSlot->m_bIsMediaPrepared) return ZU_Success;
      // Its media are in memory with the bank; the counts taken stay.
      if (pSlot->m_bWasLoadedAsABank) return ZU_BankAlreadyLoaded;
      eMode = ZuLoadBankDataMode_Media;
    }
  }
  const bool bNew = pSlot == nullptr;
  if (bNew) {
    pSlot = CZuUsageSlot::Create(key, 0, in_bFromPrepareBank ? 0 : 1, in_bFromPrepareBank ? 1 : 0);
    if (!pSlot) return ZU_InsufficientMemory;
  }
  const ZuUInt32 uItemsBefore = pSlot->m_listLoadedItem.Length();
  const bool bMediaBefore = pSlot->m_bIsMediaPrepared;
  ZURESULT r = io_item.fileName.Get()
                   ? m_BankReader.SetFile(io_item.fileName.Get(), 0)
                   : m_BankReader.SetFile(nullptr, io_item.bankID, 0, io_item.bankType, nullptr, false);
  if (r == ZU_Success) {
    CZuBankParser parser(m_BankReader, *this, *m_pItemReaders);
    r = parser.LoadBank(pSlot, eMode, false, in_bDecode);
  } else {
    m_BankReader.CloseFile();
  }
  if (r == ZU_Success && bNew) {
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    m_BankList.Set(pSlot);
    if (m_BankList.Get(key) != pSlot) r = ZU_InsufficientMemory;
  }
  if (r == ZU_Success) return r;
  if (!bNew) {
    // The slot others hold stays listed and keeps what they had: only this call's part goes.
    if (pSlot->m_bIsMediaPrepared && !bMediaBefore) {
      ReleasePreparedMedia(pSlot);
      pSlot->m_bIsMediaPrepared = false;
    }
    pSlot->ReleaseLoadedItemsFrom(uItemsBefore);
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    if (in_bFromPrepareBank && pSlot->m_iWasPreparedAsABankCounter > 0) --pSlot->m_iWasPreparedAsABankCounter;
  }
  // A new slot was never listed: its last count frees it with its objects.
  pSlot->ReleasePrepare(false);
  return r;
}

void CZuBankMgr::UnPrepareBankInternal(ZuBankID in_bankID, ZuBankType in_eType, bool in_bFromPrepareBank,
                                       bool in_bFinal) {
  CZuUsageSlot* pSlot = nullptr;
  {
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    pSlot = m_BankList.Get(ZuBankKey(in_bankID, in_eType, nullptr));
    if (!pSlot) return;
    if (in_bFromPrepareBank) {
      // A bank no preparation of its own holds gives nothing back: the counts are the events' or none.
      if (pSlot->m_iWasPreparedAsABankCounter <= 0) return;
      pSlot->m_iWasPreparedAsABankCounter = in_bFinal ? 0 : pSlot->m_iWasPreparedAsABankCounter - 1;
    }
  }
  // Its objects may go: never under the bank-list lock.
  pSlot->ReleasePrepare(in_bFinal);
}

void CZuBankMgr::ReleaseBankPrepare(ZuBankID in_bankID, ZuUInt32 in_bankType) {
  UnPrepareBankInternal(in_bankID, (ZuBankType)in_bankType, false, false);
}

void CZuBankMgr::UnPrepareAllBank() {
  // One slot a pass, with no list to allocate; a slot done no longer counts as a bank preparation.
  for (;;) {
    ZuBankKey key;
    bool bFound = false;
    {
      ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
      for (CZuBankList::Table::Iterator it = m_BankList.Raw().Begin(); it != m_BankList.Raw().End(); ++it) {
        if (it->m_iWasPreparedAsABankCounter > 0) {
          key = it->key;
          bFound = true;
          break;
        }
      }
    }
    if (!bFound) return;
    UnPrepareBankInternal(key.bankID, key.bankType, true, true);
  }
}

ZURESULT CZuBankMgr::PrepareBank(ZuBankQueueItem& io_item) {
  const ZuLoadBankDataMode eMode = io_item.bankPreparation.uFlags == ZU::SoundEngine::ZuBankContent_All
                                       ? ZuLoadBankDataMode_MediaAndStructure
                                       : ZuLoadBankDataMode_Structure;
  const ZURESULT r = PrepareBankInternal(io_item, eMode, true, io_item.bankPreparation.bDecode);
  DoCallback(io_item, io_item.bankID, r);
  return r;
}

ZURESULT CZuBankMgr::UnPrepareBank(ZuBankQueueItem& io_item) {
  UnPrepareBankInternal(io_item.bankID, io_item.bankType, true, false);
  DoCallback(io_item, io_item.bankID, ZU_Success);
  return ZU_Success;
}

// ---- events

ZURESULT CZuBankMgr::PrepareEventInternal(ZuBankQueueItem& io_item, CZuEvent* in_pEvent, PrepareChain& io_chain) {
  static_assert(PrepareChain::kMax == CZuAudioMgr::kMaxEventChain,
                "preparation follows event chains as deep as the play path does");
  if (io_chain.uDepth >= PrepareChain::kMax) return ZU_Fail;
  io_chain.aEvents[io_chain.uDepth++] = in_pEvent;
  ZURESULT r = ZU_Success;
  ZuUInt32 uDone = 0;
  for (CZuAction* pAction = in_pEvent->Actions(); pAction; pAction = pAction->pNextLightItem, ++uDone) {
    const ZuActionType eType = pAction->ActionType();
    if (eType == ZuActionType_PlayEvent) {
      CZuEvent* pNamed = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(pAction->ElementID()) : nullptr;
      if (!pNamed) {
        r = ZU_Fail;
        break;
      }
      // Already being prepared further out: its media come with that call. Otherwise the look-up's
      // reference stays with the preparation, so that the event is there to be unprepared even when
      // its bank goes first.
      if (io_chain.Holds(pNamed)) {
        pNamed->Release();
      } else {
        r = PrepareEventInternal(io_item, pNamed, io_chain);
        if (r != ZU_Success) pNamed->Release();
      }
    } else if (eType == ZuActionType_Play) {
      const CZuActionPlay* pPlay = static_cast<const CZuActionPlay*>(pAction);
      io_item.bankID = pPlay->m_bankID;
      io_item.bankType = (ZuBankType)pPlay->m_bankType;
      // The stored name only when it stays inside the bank folder; else the bank is found by ID.
      io_item.fileName.Term();
      const char* pszName = GetBankFileName(pPlay->m_bankID);
      if (pszName && ZuIsPlainBankFileName(pszName, strlen(pszName))) r = io_item.fileName.Set(pszName, ".bnk");
      if (r == ZU_Success) r = PrepareBankInternal(io_item, ZuLoadBankDataMode_Structure, false, false);
      if (r != ZU_Success) break;
      {
        CZuFunctionCritical globalLock;
        r = CZuParameterNodeBase::PrepareNodeData(pAction->ElementID());
      }
      if (r != ZU_Success) ReleaseBankPrepare(pPlay->m_bankID, pPlay->m_bankType);
    }
    if (r != ZU_Success) break;
  }
  if (r != ZU_Success) UnprepareActions(in_pEvent, uDone, io_chain);
  --io_chain.uDepth;
  return r;
}

void CZuBankMgr::UnprepareActions(CZuEvent* in_pEvent, ZuUInt32 in_uCount, PrepareChain& io_chain) {
  ZuUInt32 i = 0;
  for (CZuAction* pAction = in_pEvent->Actions(); pAction && i < in_uCount; pAction = pAction->pNextLightItem, ++i) {
    const ZuActionType eType = pAction->ActionType();
    if (eType == ZuActionType_PlayEvent) {
      // Skips exactly what the preparation skipped, and gives back the reference it kept.
      if (CZuEvent* pNamed = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(pAction->ElementID()) : nullptr) {
        if (!io_chain.Holds(pNamed)) {
          UnprepareEventInternal(pNamed, io_chain);
          pNamed->Release();
        }
        pNamed->Release();
      }
    } else if (eType == ZuActionType_Play) {
      const CZuActionPlay* pPlay = static_cast<const CZuActionPlay*>(pAction);
      {
        CZuFunctionCritical globalLock;
        CZuParameterNodeBase::UnPrepareNodeData(pAction->ElementID());
      }
      ReleaseBankPrepare(pPlay->m_bankID, pPlay->m_bankType);
    }
  }
}

void CZuBankMgr::UnprepareEventInternal(CZuEvent* in_pEvent, PrepareChain& io_chain) {
  if (io_chain.uDepth >= PrepareChain::kMax) return;
  io_chain.aEvents[io_chain.uDepth++] = in_pEvent;
  UnprepareActions(in_pEvent, 0xFFFFFFFFu, io_chain);
  --io_chain.uDepth;
}

ZURESULT CZuBankMgr::PrepareEvent(ZuBankQueueItem& io_item, ZuUniqueID in_eventID) {
  CZuEvent* pEvent = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(in_eventID) : nullptr;
  if (!pEvent) return ZU_IDNotFound;
  ZURESULT r = ZU_Success;
  if (pEvent->m_iPreparationCount) {
    ++pEvent->m_iPreparationCount;
  } else {
    PrepareChain chain;
    r = PrepareEventInternal(io_item, pEvent, chain);
    if (r == ZU_Success) {
      pEvent->AddRef();  // the preparation's
      pEvent->m_iPreparationCount = 1;
    }
  }
  pEvent->Release();
  return r;
}

ZURESULT CZuBankMgr::UnprepareEvent(ZuUniqueID in_eventID) {
  CZuEvent* pEvent = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(in_eventID) : nullptr;
  if (!pEvent) return ZU_IDNotFound;
  if (pEvent->m_iPreparationCount && --pEvent->m_iPreparationCount == 0) {
    PrepareChain chain;
    UnprepareEventInternal(pEvent, chain);
    pEvent->Release();  // the preparation's
  }
  pEvent->Release();
  return ZU_Success;
}

ZURESULT CZuBankMgr::PrepareEvents(ZuBankQueueItem& io_item) {
  EnableAccumulation();
  const ZuUInt32 n = io_item.prepare.numEvents;
  const ZuUniqueID* pIDs = io_item.prepare.Events();
  const ZuUniqueID idForCallback = n == 1 ? pIDs[0] : 0;
  ZURESULT r = ZU_Success;
  ZuUInt32 uDone = 0;
  for (; uDone < n && pIDs; ++uDone) {
    r = PrepareEvent(io_item, pIDs[uDone]);
    if (r != ZU_Success) break;
  }
  if (r != ZU_Success) {
    while (uDone-- > 0) UnprepareEvent(pIDs[uDone]);
  } else {
    r = ProcessAccumulated();
    if (r != ZU_Success)
      for (ZuUInt32 i = 0; i < n; ++i) UnprepareEvent(pIDs[i]);
  }
  DisableAccumulation();
  DoCallback(io_item, idForCallback, r);
  return r;
}

ZURESULT CZuBankMgr::UnprepareEvents(ZuBankQueueItem& io_item) {
  const ZuUInt32 n = io_item.prepare.numEvents;
  const ZuUniqueID* pIDs = io_item.prepare.Events();
  const ZuUniqueID idForCallback = n == 1 ? pIDs[0] : 0;
  ZURESULT r = ZU_Success;
  for (ZuUInt32 i = 0; i < n && pIDs && r == ZU_Success; ++i) r = UnprepareEvent(pIDs[i]);
  DoCallback(io_item, idForCallback, r);
  return r;
}

void CZuBankMgr::ClearPreparedEvents() {
  if (!g_pIndex) return;
  CZuIndexBase& table = g_pIndex->Table(CZuIndexable::Events);
  // Collected with a reference under the locks, unprepared after: an event that loses its last
  // reference leaves the table, which must not happen inside the walk. A batch at a time, so that
  // nothing is allocated.
  static constexpr ZuUInt32 kBatch = 32;
  for (;;) {
    CZuEvent* aBatch[kBatch];
    ZuUInt32 uCount = 0;
    {
      CZuFunctionCritical globalLock;
      AutoIndexWriteLock lock(table);
      for (ZuIndexableMap::Iterator it = table.m_mapIDToPtr.Begin(); it != table.m_mapIDToPtr.End() && uCount < kBatch;
           ++it) {
        CZuEvent* pEvent = static_cast<CZuEvent*>(*it);
        if (!pEvent->m_iPreparationCount || !pEvent->AddRefIfAlive()) continue;
        pEvent->m_iPreparationCount = 0;
        aBatch[uCount++] = pEvent;
      }
    }
    for (ZuUInt32 i = 0; i < uCount; ++i) {
      PrepareChain chain;
      UnprepareEventInternal(aBatch[i], chain);
      aBatch[i]->Release();  // the preparation's
      aBatch[i]->Release();  // the walk's
    }
    if (uCount < kBatch) return;
  }
}

// ---- game syncs

ZURESULT CZuBankMgr::PrepareGameSync(ZuBankQueueItem& io_item) {
  const ZuPrepareGameSyncQueueItem& gs = io_item.gameSync;
  const bool bPrepare = gs.bSupported;
  const ZuUInt32 n = gs.uNumGameSync;
  const ZuUInt32* pIDs = n == 1 ? &gs.gameSyncID : gs.pGameSyncID;
  ZURESULT r = g_pStateMgr ? ZU_Success : ZU_Fail;
  // Which values this command activated: only those are undone (a value has no count, and one an
  // earlier request prepared stays).
  bool bOneNew = false;
  ZuArray<bool, bool, ZuArrayAllocatorNoAlign<ZuMemID_Object>> newly;
  bool* pNewly = &bOneNew;
  if (r == ZU_Success && n > 1) {
    if (!newly.Resize(n))
      r = ZU_InsufficientMemory;
    else
      pNewly = &newly[0];
  }
  if (bPrepare) EnableAccumulation();
  ZuUInt32 uDone = 0;
  for (; r == ZU_Success && uDone < n && pIDs; ++uDone) {
    pNewly[uDone] = false;
    r = g_pStateMgr->PrepareGameSync(gs.eGroupType, gs.uGroupID, pIDs[uDone], bPrepare, &pNewly[uDone]);
    if (r != ZU_Success) break;
  }
  if (bPrepare) {
    if (r == ZU_Success) {
      r = ProcessAccumulated();
      if (r != ZU_Success) uDone = n;
    }
    if (r != ZU_Success)
      for (ZuUInt32 i = 0; i < uDone && i < n; ++i)
        if (pNewly[i]) g_pStateMgr->PrepareGameSync(gs.eGroupType, gs.uGroupID, pIDs[i], false, nullptr);
    DisableAccumulation();
  }
  newly.Term();
  DoCallback(io_item, 0, r);
  return r;
}
