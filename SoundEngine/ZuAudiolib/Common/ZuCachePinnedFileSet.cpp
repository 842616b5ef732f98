/*
 * Keeps the streamed files of events pinned in the stream cache, with one set per event and game
 * object in a hash table behind one lock. Pinning either updates the priorities of an existing set
 * or creates one, which asks the event for its sources, pins them in an active and an inactive
 * list, and registers with the game syncs behind that split. A game-sync change repeats the
 * gathering and replaces pins and registrations. Unpinning takes the set out of the table before
 * destroying it, which undoes its pins, registrations and game object reference.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuCachePinnedFileSet.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSource.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

CZuLock g_CachePinnedFilesLock;

namespace {

struct PinnedSetPolicy {
  static const ZuCachePinnedFileSetKey& Key(const ZuCachePinnedFileSet* in_p) { return in_p->key; }
  static ZuUInt32 Hash(const ZuCachePinnedFileSetKey& in_key) {
    // With a null game object the event's address alone picks the bucket.
    return (ZuUInt32)(((ZuUIntPtr)in_key.m_pEvent ^ (ZuUIntPtr)in_key.m_rtpcKey.pGameObj) >> 4);
  }
};

typedef ZuHashListBare<ZuCachePinnedFileSetKey, ZuCachePinnedFileSet, ZuArrayAllocatorNoAlign<ZuMemID_Object>,
                       PinnedSetPolicy>
    PinnedSets;
// Its buckets exist only while there are sets: the first pin initializes the table, and it is
// terminated again once empty.
PinnedSets g_CachePinnedFiles;

ZuCachePinnedFileSetKey MakeKey(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj) {
  ZuCachePinnedFileSetKey k;
  k.m_pEvent = in_pEvent;
  k.m_rtpcKey.pGameObj = in_pGameObj;
  return k;
}

// Index of the first ID not below in_id: in {10, 20, 30}, 20 gives 1, 25 gives 2 and 40 gives 3,
// the length. Inserting at that index keeps the array sorted, which this search relies on.
ZuUInt32 LowerBound(const ZuPinnedFileArray& in_files, ZuFileID in_id) {
  ZuUInt32 lo = 0, hi = in_files.Length();
  while (lo < hi) {
    const ZuUInt32 mid = lo + (hi - lo) / 2;
    if (in_files[mid] < in_id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool Contains(const ZuPinnedFileArray& in_files, ZuFileID in_id) {
  const ZuUInt32 i = LowerBound(in_files, in_id);
  return i < in_files.Length() && in_files[i] == in_id;
}

bool Contains(const ZuGameSyncArray& in_set, const ZuGameSyncID& in_id) {
  for (const ZuGameSyncID& g : in_set)
    if (g == in_id) return true;
  return false;
}

// Reinterprets the float's bits instead of converting the number: 1.0f gives 0x3F800000, not 1.
ZuUInt32 AsValue(ZuReal32 in_f) {
  ZuGSValue v;
  v.f = in_f;
  return v.u;
}

// The source joins the file set with its priority when pinning it works; false only when the set
// cannot grow.
bool PinSource(const CZuSource& in_src, ZuPinnedFileArray& io_files, ZuPriority in_priority) {
  const ZuSrcTypeInfo& info = in_src.m_sSrcTypeInfo;
  const ZuFileID fileID = info.mediaInfo.uFileID;
  const ZuUInt32 i = LowerBound(io_files, fileID);
  // Several sources can share a file; it is pinned once per list, so the single unpin in UnpinAll
  // balances it.
  if (i < io_files.Length() && io_files[i] == fileID) return true;
  ZuFileSystemFlags flags;
  flags.uCompanyID = 0;
  flags.uCodecID = info.dwID >> 16;
  flags.uCustomParamSize = 0;
  flags.pCustomParam = nullptr;
  flags.bIsLanguageSpecific = info.mediaInfo.bIsLanguageSpecific;
  flags.bIsAutomaticStream = false;
  flags.uCacheID = (info.bExternallySupplied || info.mediaInfo.bNonCachable || info.bNonCachable) ? ZU_INVALID_FILE_ID
                                                                                                 : fileID;
  flags.uNumBytesPrefetch = info.mediaInfo.uInMemoryMediaSize;
  flags.uDirectoryHash = 0;
  // The slot is taken before the pin, so running out of memory cannot leave a pinned file that no
  // list would unpin.
  ZuFileID* pSlot = io_files.Insert(i);
  if (!pSlot) return false;
  *pSlot = fileID;
  ZU::IZuStreamMgr* pMgr = ZU::IZuStreamMgr::Get();
  // A file that cannot be pinned is dropped from the list and the gathering goes on with the
  // others.
  if (!pMgr || pMgr->PinFileInCache(fileID, &flags, in_priority) != ZU_Success) io_files.Erase(i);
  return true;
}

// in_priority is the one the list was pinned with or last moved to by UpdatePriorities.
void UnpinAll(ZuPinnedFileArray& io_files, ZuPriority in_priority) {
  ZU::IZuStreamMgr* pMgr = ZU::IZuStreamMgr::Get();
  if (pMgr)
    for (ZuFileID id : io_files) pMgr->UnpinFileInCache(id, in_priority);
  io_files.Term();
}

void Unregister(ZuCachePinnedFileSet* in_pSet, const ZuGameSyncID& in_id) {
  if (g_pGameSyncMgr) g_pGameSyncMgr->UnregisterGameSyncTarget(in_id, in_pSet);
}

void RemoveAndDestroy(ZuCachePinnedFileSet* in_pSet) {
  // Removal comes first because the table works on the set's key and link, which Destroy frees.
  g_CachePinnedFiles.RemoveItem(in_pSet);
  if (g_CachePinnedFiles.IsEmpty()) g_CachePinnedFiles.Term();
  in_pSet->Destroy();
}

}  // namespace

// ---- the set

ZuCachePinnedFileSet* ZuCachePinnedFileSet::Create(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj,
                                                   ZuPriority in_active, ZuPriority in_inactive) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(ZuCachePinnedFileSet));
  if (!p) return nullptr;
  ZuCachePinnedFileSet* pSet = ::new (p) ZuCachePinnedFileSet();
  pSet->key = MakeKey(in_pEvent, in_pGameObj);
  // Taken before anything can fail, so the Destroy below always has a reference to release.
  if (in_pGameObj) in_pGameObj->AddRef();
  pSet->m_uActivePriority = in_active;
  pSet->m_uInactivePriority = in_inactive;
  ZuGameSyncArray gameSyncs;
  ZURESULT r = pSet->GatherAndPinFilesInStreamCache(0, 0, gameSyncs);
  if (r == ZU_Success) r = pSet->ReplaceRegistrations(gameSyncs);
  gameSyncs.Term();
  if (r != ZU_Success) {
    pSet->Destroy();
    return nullptr;
  }
  return pSet;
}

void ZuCachePinnedFileSet::Destroy() {
  UnpinAll(m_ActiveFiles, m_uActivePriority);
  UnpinAll(m_InactiveFiles, m_uInactivePriority);
  for (const ZuGameSyncID& g : m_SwitchGroups) Unregister(this, g);
  m_SwitchGroups.Term();
  if (key.m_rtpcKey.pGameObj) key.m_rtpcKey.pGameObj->Release();
  // The set was built by placement new in pool memory, so the destructor is called by hand before
  // the memory is freed. Nothing may touch the set afterwards.
  this->~ZuCachePinnedFileSet();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, this);
}

ZURESULT ZuCachePinnedFileSet::GatherAndPinFilesInStreamCache(ZuUInt32 in_changedGameSync, ZuUInt32 in_newValue,
                                                              ZuGameSyncArray& out_gameSyncs) {
  // With the old lists moved aside, the duplicate test in PinSource sees only this gathering.
  // Going from files {5, 7} to {7, 9} pins 7 a second time and 9 anew; the unpinning at the end
  // then releases 5 and the older pin of 7.
  ZuPinnedFileArray oldActive, oldInactive;
  oldActive.Transfer(m_ActiveFiles);
  oldInactive.Transfer(m_InactiveFiles);
  ZuSourceInfoArray active, inactive;
  ZURESULT r = key.m_pEvent->GatherSounds(active, inactive, out_gameSyncs, key.m_rtpcKey.pGameObj,
                                          in_changedGameSync, in_newValue);
  for (CZuSource* pSrc : active) {
    if (r != ZU_Success) break;
    // This size is also the prefetch size PinSource passes on, so a source with 0 has nothing to
    // keep in the cache.
    if (pSrc->m_sSrcTypeInfo.mediaInfo.uInMemoryMediaSize == 0) continue;
    if (!PinSource(*pSrc, m_ActiveFiles, m_uActivePriority)) r = ZU_InsufficientMemory;
  }
  for (CZuSource* pSrc : inactive) {
    if (r != ZU_Success) break;
    if (pSrc->m_sSrcTypeInfo.mediaInfo.uInMemoryMediaSize == 0) continue;
    // A file in both groups stays with the active priority only, which is why the active sources
    // are handled first.
    if (Contains(m_ActiveFiles, pSrc->m_sSrcTypeInfo.mediaInfo.uFileID)) continue;
    if (!PinSource(*pSrc, m_InactiveFiles, m_uInactivePriority)) r = ZU_InsufficientMemory;
  }
  active.Term();
  inactive.Term();
  // A file still needed was pinned again above, so its stream stays open.
  UnpinAll(oldActive, m_uActivePriority);
  UnpinAll(oldInactive, m_uInactivePriority);
  return r;
}

ZURESULT ZuCachePinnedFileSet::ReplaceRegistrations(ZuGameSyncArray& io_new) {
  ZURESULT r = ZU_Success;
  // Counts the entries passed, including those already registered, so the undo has to repeat the
  // membership test. With A held and {A, B, C} wanted, a failure at C leaves uMade at 2: A is
  // skipped and only B is unregistered.
  ZuUInt32 uMade = 0;
  for (; uMade < io_new.Length(); ++uMade) {
    if (Contains(m_SwitchGroups, io_new[uMade])) continue;
    r = g_pGameSyncMgr ? g_pGameSyncMgr->RegisterGameSyncTarget(io_new[uMade], this) : ZU_Fail;
    if (r != ZU_Success) break;
  }
  if (r != ZU_Success) {
    for (ZuUInt32 i = 0; i < uMade; ++i)
      if (!Contains(m_SwitchGroups, io_new[i])) Unregister(this, io_new[i]);
    return r;
  }
  // Old game syncs are left only after every new registration has succeeded; until then the
  // previous state can still be kept.
  for (const ZuGameSyncID& g : m_SwitchGroups)
    if (!Contains(io_new, g)) Unregister(this, g);
  m_SwitchGroups.Term();
  m_SwitchGroups.Transfer(io_new);
  return ZU_Success;
}

void ZuCachePinnedFileSet::OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey&, ZuReal32, ZuReal32 in_fNew) {
  ZuAutoLock<CZuLock> lock(g_CachePinnedFilesLock);
  ZuGameSyncArray gameSyncs;
  GatherAndPinFilesInStreamCache(in_id.id, AsValue(in_fNew), gameSyncs);
  // A failed registration keeps the old registrations and their list.
  ReplaceRegistrations(gameSyncs);
  gameSyncs.Term();
}

void ZuCachePinnedFileSet::UpdatePriorities(ZuPriority in_active, ZuPriority in_inactive) {
  if (in_active == m_uActivePriority && in_inactive == m_uInactivePriority) return;
  if (ZU::IZuStreamMgr* pMgr = ZU::IZuStreamMgr::Get()) {
    // The stream manager is given the old priority along with the new one, so the members may
    // change only after both loops.
    for (ZuFileID id : m_ActiveFiles) pMgr->UpdateCachingPriority(id, in_active, m_uActivePriority);
    for (ZuFileID id : m_InactiveFiles) pMgr->UpdateCachingPriority(id, in_inactive, m_uInactivePriority);
  }
  m_uActivePriority = in_active;
  m_uInactivePriority = in_inactive;
}

ZURESULT ZuCachePinnedFileSet::GetBufferStatus(ZuReal32& out_fPercent, bool& out_bCacheFull) const {
  // The minimum starts at 100, the result for a set without files. Files at 40 and 75 percent give
  // 40, and inactive files count like active ones. The outputs are written only when every query
  // succeeds.
  ZuReal32 fMin = 100.0f;
  bool bFull = false;
  ZU::IZuStreamMgr* pMgr = ZU::IZuStreamMgr::Get();
  for (const ZuPinnedFileArray* pFiles : {&m_ActiveFiles, &m_InactiveFiles}) {
    for (ZuFileID id : *pFiles) {
      ZuReal32 f = 0.0f;
      bool b = false;
      if (!pMgr || pMgr->GetBufferStatusForPinnedFile(id, f, b) != ZU_Success) return ZU_Fail;
      if (f < fMin) fMin = f;
      bFull = bFull || b;
    }
  }
  out_fPercent = fMin;
  out_bCacheFull = bFull;
  return ZU_Success;
}

// ---- the table

void PinFilesInStreamCache(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj, ZuPriority in_active,
                           ZuPriority in_inactive) {
  if (!in_pEvent) return;
  ZuAutoLock<CZuLock> lock(g_CachePinnedFilesLock);
  // An existing set is not gathered again; only its priorities move.
  if (ZuCachePinnedFileSet* pSet = g_CachePinnedFiles.Exists(MakeKey(in_pEvent, in_pGameObj))) {
    pSet->UpdatePriorities(in_active, in_inactive);
    return;
  }
  if (!g_CachePinnedFiles.HashSize() && g_CachePinnedFiles.Init(g_aZuHashPrimes[0] - 1) != ZU_Success) return;
  ZuCachePinnedFileSet* pSet = ZuCachePinnedFileSet::Create(in_pEvent, in_pGameObj, in_active, in_inactive);
  // A set the table could not take is unreachable for later unpins, so it is destroyed here along
  // with its pins.
  if (pSet && !g_CachePinnedFiles.Set(pSet)) {
    pSet->Destroy();
    pSet = nullptr;
  }
  // Creation may have failed right after the table was initialized; an empty table gives its
  // buckets back.
  if (g_CachePinnedFiles.IsEmpty()) g_CachePinnedFiles.Term();
}

void UnpinFilesInStreamCache(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj) {
  ZuAutoLock<CZuLock> lock(g_CachePinnedFilesLock);
  if (ZuCachePinnedFileSet* pSet = g_CachePinnedFiles.Exists(MakeKey(in_pEvent, in_pGameObj))) RemoveAndDestroy(pSet);
}

void UnpinAllFilesInStreamCache(CZuEvent* in_pEvent) {
  ZuAutoLock<CZuLock> lock(g_CachePinnedFilesLock);
  while (!g_CachePinnedFiles.IsEmpty()) {
    ZuCachePinnedFileSet* pFound = nullptr;
    // Removing a set invalidates the iterator, and removing the last one terminates the table, so
    // each removal is followed by a fresh emptiness test and a new search from the start.
    for (PinnedSets::Iterator it = g_CachePinnedFiles.Begin(); it != g_CachePinnedFiles.End(); ++it) {
      if ((*it)->key.m_pEvent == in_pEvent) {
        pFound = *it;
        break;
      }
    }
    if (!pFound) return;
    RemoveAndDestroy(pFound);
  }
}

ZURESULT GetBufferStatusForPinnedFiles(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj,
                                       ZuReal32& out_fPercentBuffered, bool& out_bCacheFull) {
  // Cleared before the lookup, so a caller that ignores the failure reads 0 percent and a cache
  // that is not full.
  out_fPercentBuffered = 0.0f;
  out_bCacheFull = false;
  ZuAutoLock<CZuLock> lock(g_CachePinnedFilesLock);
  const ZuCachePinnedFileSet* pSet = g_CachePinnedFiles.Exists(MakeKey(in_pEvent, in_pGameObj));
  if (!pSet) return ZU_Fail;
  ZuReal32 f = 0.0f;
  bool b = false;
  const ZURESULT r = pSet->GetBufferStatus(f, b);
  if (r != ZU_Success) return r;
  out_fPercentBuffered = f;
  out_bCacheFull = b;
  return ZU_Success;
}

ZuUInt32 NumCachePinnedFileSets() {
  ZuAutoLock<CZuLock> lock(g_CachePinnedFilesLock);
  return g_CachePinnedFiles.Length();
}

ZuCachePinnedFileSet* FindCachePinnedFileSet(CZuEvent* in_pEvent, CZuRegisteredObj* in_pGameObj) {
  // This lock ends with the call; a caller that uses the returned set must hold the lock itself,
  // or another thread could destroy the set.
  ZuAutoLock<CZuLock> lock(g_CachePinnedFilesLock);
  return g_CachePinnedFiles.Exists(MakeKey(in_pEvent, in_pGameObj));
}
