/*
 * Keeps a table from media ID to a counted entry that lists the copies of that medium in memory:
 * inside a loaded bank, handed in by the game, or allocated by a preparation. GetMedia picks a
 * copy for a voice, whose ZuMediaRef then holds the entry, the copy's user count and the bank's
 * slot until ReleaseHold takes them back. A copy removed while in use is marked terminating and
 * goes with its last user. Counts change under m_MediaLock; file reads, slot releases and the
 * global lock stay outside it. The last functions decode an encoded medium to 16-bit PCM.
 */
#include "ZU/SoundEngine/Common/ZuMediaTable.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuUsageSlot.h"

void ZuMediaInfo::FreeOwnedData() {
  // The block goes back to the pool it was added with. Bank memory belongs to its slot, so such a
  // copy only loses its pointer here.
  if (OwnsData() && pInMemoryData) ZU::MemoryMgr::Free(memID, pInMemoryData);
  pInMemoryData = nullptr;
}

ZuMediaEntry::~ZuMediaEntry() {
  for (ZuUInt32 i = 0; i < m_mediaArray.Length(); ++i) m_mediaArray[i].FreeOwnedData();
  m_mediaArray.Term();
}

// Each holder of the entry gives its count back here. At 0 the entry leaves the table first, while
// m_sourceID can still be read, and then destroys itself, so a caller must not touch the entry
// after its own last count. The bank manager calls this with the media lock held.
ZuUInt32 ZuMediaEntry::Release() {
  const ZuUInt32 uLeft = --m_uRefCount;
  if (uLeft == 0) {
    if (g_pBankManager) g_pBankManager->m_MediaHashTable.Unset(m_sourceID);
    this->~ZuMediaEntry();
    ZU::MemoryMgr::Free(ZuMemID_Object, this);
  }
  return uLeft;
}

// Adds a copy whose memory belongs to someone else: a bank when a slot is given, the game
// otherwise, and so memID stays unset. The entry's count is not raised here; callers pair each
// copy with an AddRef of their own.
ZURESULT ZuMediaEntry::AddMedia(ZuUInt8* in_pData, ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot) {
  // The newest copy goes to the front and the others move up, so a ZuMediaInfo pointer does not
  // survive an insertion. References therefore remember the data pointer and search for it again.
  ZuMediaInfo* p = m_mediaArray.Insert(0);
  if (!p) return ZU_InsufficientMemory;
  p->pInMemoryData = in_pData;
  p->uInMemoryDataSize = in_uSize;
  p->eType = in_pSlot ? ZuMediaInfo::Bank : ZuMediaInfo::User;
  p->pSlot = in_pSlot;
  return ZU_Success;
}

// Adds a copy with the pool its block came from, which FreeOwnedData needs later. On failure the
// block still belongs to the caller.
ZURESULT ZuMediaEntry::AddMedia(ZuUInt8* in_pData, ZuUInt32 in_uSize, ZuMemPoolId in_memID,
                                ZuMediaInfo::Type in_eType) {
  ZuMediaInfo* p = m_mediaArray.Insert(0);
  if (!p) return ZU_InsufficientMemory;
  p->pInMemoryData = in_pData;
  p->uInMemoryDataSize = in_uSize;
  p->eType = in_eType;
  p->memID = in_memID;
  return ZU_Success;
}

// Takes one user off the copy and returns the bytes freed. With two users on a terminating copy,
// the first call returns 0 and the second frees it and returns its size, or 0 if the data is not
// owned.
ZuUInt32 ZuMediaEntry::ReleaseMedia(const ZuUInt8* in_pData) {
  for (ZuUInt32 i = 0; i < m_mediaArray.Length(); ++i) {
    ZuMediaInfo& info = m_mediaArray[i];
    // The same pointer can be listed twice, and a copy without users must not be counted down
    // below 0.
    if (info.pInMemoryData != in_pData || info.cUsers == 0) continue;
    if (--info.cUsers == 0 && info.bTerminating) {
      // The size is read now because the element is gone after Erase.
      const ZuUInt32 uSize = info.OwnsData() ? info.uInMemoryDataSize : 0;
      info.FreeOwnedData();
      m_mediaArray.Erase(i);
      return uSize;
    }
    return 0;
  }
  return 0;
}

// Removes at most one copy. The result tells UnloadMedia whether this bank held a count that it
// must now give back.
bool ZuMediaEntry::RemoveBankMedia(CZuUsageSlot* in_pSlot) {
  for (ZuUInt32 i = 0; i < m_mediaArray.Length(); ++i) {
    if (m_mediaArray[i].eType == ZuMediaInfo::Bank && m_mediaArray[i].pSlot == in_pSlot) {
      m_mediaArray.Erase(i);
      return true;
    }
  }
  return false;
}

bool ZuMediaEntry::FreePreparedMedia() {
  bool bPrepared = false;
  // Walking from the back keeps Erase from moving elements that are still to be visited.
  for (ZuUInt32 i = m_mediaArray.Length(); i-- > 0;) {
    ZuMediaInfo& info = m_mediaArray[i];
    if (!info.OwnsData()) continue;
    // Other owned copies are freed too, but only one of type Prepared makes the result true.
    bPrepared = bPrepared || info.eType == ZuMediaInfo::Prepared;
    info.FreeOwnedData();
    m_mediaArray.Erase(i);
  }
  return bPrepared;
}

// Picks the largest copy that a new voice may use: of 4096 and 65536 bytes it takes the latter.
// Null means that the entry exists but has nothing usable now, which GetMedia turns into a hold
// without data.
ZuMediaInfo* ZuMediaEntry::FindSuitableMedia() {
  ZuMediaInfo* pBest = nullptr;
  for (ZuUInt32 i = 0; i < m_mediaArray.Length(); ++i) {
    ZuMediaInfo& info = m_mediaArray[i];
    // A terminating copy keeps its present users but must gain no new ones, or it would never go.
    if (info.bTerminating) continue;
    if (info.eType == ZuMediaInfo::Bank && info.pSlot && info.pSlot->m_bUsageProhibited) continue;
    // Strictly larger: on equal sizes the one nearer the front (added last) stays.
    if (!pBest || info.uInMemoryDataSize > pBest->uInMemoryDataSize) pBest = &info;
  }
  return pBest;
}

ZuMediaInfo* ZuMediaEntry::FindByData(const ZuUInt8* in_pData) {
  for (ZuUInt32 i = 0; i < m_mediaArray.Length(); ++i)
    if (m_mediaArray[i].pInMemoryData == in_pData) return &m_mediaArray[i];
  return nullptr;
}

ZuMediaInfo* ZuMediaEntry::FindPrepared() {
  // The test is ownership, not the type Prepared, so every copy with an allocated block of its own
  // counts.
  for (ZuUInt32 i = 0; i < m_mediaArray.Length(); ++i)
    if (m_mediaArray[i].OwnsData()) return &m_mediaArray[i];
  return nullptr;
}

bool ZuMediaEntry::HasType(ZuMediaInfo::Type in_eType) const { return FirstOfType(in_eType) != nullptr; }

const ZuMediaInfo* ZuMediaEntry::FirstOfType(ZuMediaInfo::Type in_eType) const {
  for (ZuUInt32 i = 0; i < m_mediaArray.Length(); ++i)
    if (m_mediaArray[i].eType == in_eType) return &m_mediaArray[i];
  return nullptr;
}

// ---- references

void ZuMediaRef::Set(ZuMediaEntry* in_pEntry, ZuMediaInfo& in_copy) {
  // The user count is what keeps the copy's memory in place for this reference. The slot is passed
  // on for bank copies alone, since only their bytes lie in a bank that could be unloaded.
  ++in_copy.cUsers;
  Set(in_pEntry, in_copy.pInMemoryData, in_copy.uInMemoryDataSize,
      in_copy.eType == ZuMediaInfo::Bank ? in_copy.pSlot : nullptr);
}

// Overwrites the fields without releasing what they held, so the reference must be empty or its
// old hold kept elsewhere. The caller holds the media lock.
void ZuMediaRef::Set(ZuMediaEntry* in_pEntry, ZuUInt8* in_pData, ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot) {
  in_pEntry->AddRef();
  if (in_pSlot) in_pSlot->AddRef();
  pMediaHandle = in_pEntry;
  pUsageSlot = in_pSlot;
  pDataPtr = in_pData;
  uDataSize = in_uSize;
}

void ZuMediaRef::Release() {
  if (!pMediaHandle && !pUsageSlot) return;
  CZuUsageSlot* pSlot = nullptr;
  if (g_pBankManager) {
    ZuAutoLock<CZuLock> lock(g_pBankManager->m_MediaLock);
    pSlot = g_pBankManager->ReleaseHold(*this);
  }
  // Dropping the slot may complete an unload: never under the media lock.
  if (pSlot) pSlot->Release(false);
}

// Leaves the reference holding the entry alone, with no data. The old hold goes first, so if both
// are the same entry, something else must keep it alive meanwhile.
void ZuMediaRef::Reset(ZuMediaEntry* in_pEntry) {
  Release();
  if (in_pEntry && g_pBankManager) {
    ZuAutoLock<CZuLock> lock(g_pBankManager->m_MediaLock);
    in_pEntry->AddRef();
    pMediaHandle = in_pEntry;
  }
}

// Gives up the data but keeps the entry, so that UpdateMediaRef can attach a newer copy later.
void ZuMediaRef::ReleaseMedia() {
  if (!pDataPtr || !g_pBankManager) return;
  g_pBankManager->ReleaseMedia(*this, false);
}

// ---- the table, in the bank manager

ZuMediaEntry* CZuBankMgr::FindMediaEntry(ZuUniqueID in_mediaID) {
  // No count is added for the caller: the pointer is good only while the lock or a count is held.
  // Callers here often hold the lock already, so it has to admit the same thread again.
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  ZuMediaEntry** pp = m_MediaHashTable.Exists(in_mediaID);
  return pp ? *pp : nullptr;
}

ZuUInt32 CZuBankMgr::NumMediaEntries() {
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  return m_MediaHashTable.Length();
}

// A new entry is in the table before any caller has counted it, so the caller keeps the media lock
// and calls AddRef at once; the matching Release also removes it if the next step fails.
ZuMediaEntry* CZuBankMgr::GetOrCreateEntry(ZuUniqueID in_id) {
  if (ZuMediaEntry* p = FindMediaEntry(in_id)) return p;
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuMediaEntry));
  if (!pMem) return nullptr;
  ZuMediaEntry* pEntry = ::new (pMem) ZuMediaEntry();
  pEntry->m_sourceID = in_id;
  ZuMediaEntry** pp = m_MediaHashTable.Set(in_id);
  // The entry never reached the table, so it is taken down by hand instead of through Release.
  if (!pp) {
    pEntry->~ZuMediaEntry();
    ZU::MemoryMgr::Free(ZuMemID_Object, pMem);
    return nullptr;
  }
  *pp = pEntry;
  return pEntry;
}

// Erase moves later copies down, so references into the array and the index are stale afterwards.
// The entry's count is left to the caller.
void CZuBankMgr::RemoveCopyAt(ZuMediaEntry* in_pEntry, ZuUInt32 in_uIndex) {
  in_pEntry->m_mediaArray[in_uIndex].FreeOwnedData();
  in_pEntry->m_mediaArray.Erase(in_uIndex);
}

// Takes back everything a reference holds and empties it. It runs under the media lock and returns
// the slot, which the caller releases once the lock is let go.
CZuUsageSlot* CZuBankMgr::ReleaseHold(ZuMediaRef& io_ref) {
  ZuMediaEntry* pEntry = io_ref.pMediaHandle;
  CZuUsageSlot* pSlot = io_ref.pUsageSlot;
  if (pEntry && io_ref.pDataPtr) {
    ZuMediaEntry::MediaArray& copies = pEntry->m_mediaArray;
    for (ZuUInt32 i = 0; i < copies.Length(); ++i) {
      ZuMediaInfo& info = copies[i];
      // Copies without users are passed over, as this reference must have been counted on one that
      // has them.
      if (info.pInMemoryData != io_ref.pDataPtr || info.cUsers == 0) continue;
      if (--info.cUsers == 0 && info.bTerminating) {
        // A game copy carries its own count on the entry until it goes.
        const bool bUser = info.eType == ZuMediaInfo::User;
        RemoveCopyAt(pEntry, i);
        if (bUser) pEntry->Release();
      }
      break;
    }
  }
  io_ref.pMediaHandle = nullptr;
  io_ref.pUsageSlot = nullptr;
  io_ref.pDataPtr = nullptr;
  io_ref.uDataSize = 0;
  // The reference's own count goes last: it keeps the entry alive through the search and through
  // the Release for a game copy above.
  if (pEntry) pEntry->Release();
  return pSlot;
}

void CZuBankMgr::GetMedia(ZuUniqueID in_mediaID, ZuSrcType in_eType, ZuMediaRef& out_ref) {
  // Nothing is looked up in these cases and out_ref keeps the hold it had.
  if (in_mediaID == 0xFFFFFFFFu || in_eType == SrcTypeModelled) return;
  // The old hold is set aside because Set overwrites fields without releasing them. If the ID is
  // not in the table, out_ref ends up empty.
  ZuMediaRef previous = out_ref;
  out_ref = ZuMediaRef();
  CZuUsageSlot* pOldSlot = nullptr;
  {
    ZuAutoLock<CZuLock> lock(m_MediaLock);
    ZuMediaEntry** pp = m_MediaHashTable.Exists(in_mediaID);
    if (pp) {
      ZuMediaInfo* pCopy = (*pp)->FindSuitableMedia();
      if (pCopy)
        out_ref.Set(*pp, *pCopy);
      else
        out_ref.Set(*pp, nullptr, 0, nullptr);  // wanted, not yet available
    }
    // The old hold goes after the new one is taken, so a shared entry never drops to 0 between. A
    // new voice has none.
    if (previous.pMediaHandle || previous.pUsageSlot) pOldSlot = ReleaseHold(previous);
  }
  if (pOldSlot) pOldSlot->Release(false);
}

// Attaches data to a reference that so far holds only the entry. Only copies with their own block
// are considered, so no slot has to be held. Failure leaves the reference as it was.
ZURESULT CZuBankMgr::UpdateMediaRef(ZuMediaRef& io_ref) {
  if (io_ref.pDataPtr) return ZU_Success;
  if (!io_ref.pMediaHandle) return ZU_Fail;
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  ZuMediaEntry* pEntry = io_ref.pMediaHandle;
  ZuMediaInfo* pCopy = pEntry->FindPrepared();
  if (!pCopy || pEntry->m_bAuthoringUpdate || !pCopy->pInMemoryData) return ZU_Fail;
  // Counted under the same lock as the search, so the copy cannot be freed between finding and
  // using it.
  ++pCopy->cUsers;
  io_ref.pDataPtr = pCopy->pInMemoryData;
  io_ref.uDataSize = pCopy->uInMemoryDataSize;
  return ZU_Success;
}

void CZuBankMgr::ReleaseMedia(ZuMediaRef& io_ref, bool in_bReleaseEntry) {
  if (in_bReleaseEntry) {
    io_ref.Release();
    return;
  }
  CZuUsageSlot* pSlot = nullptr;
  {
    ZuAutoLock<CZuLock> lock(m_MediaLock);
    ZuMediaEntry* pEntry = io_ref.pMediaHandle;
    if (pEntry) pEntry->AddRef();  // kept: the hold becomes the entry without data
    // ReleaseHold drops one count and clears the reference. The extra count taken above replaces
    // it, and the entry is then put back without data.
    pSlot = ReleaseHold(io_ref);
    io_ref.pMediaHandle = pEntry;
  }
  if (pSlot) pSlot->Release(false);
}

// Registers the bank's media from the first one not yet loaded, so a repeated call adds nothing.
// Each medium with an ID takes one count on its entry and adds one copy pointing into the bank's
// data.
ZURESULT CZuBankMgr::LoadMedia(CZuUsageSlot* in_pSlot) {
  if (in_pSlot->m_uNumLoadedItems >= in_pSlot->m_uIndexSize) return ZU_Success;
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  for (ZuUInt32 i = in_pSlot->m_uNumLoadedItems; i < in_pSlot->m_uIndexSize; ++i) {
    const ZuBank::MediaHeader& h = in_pSlot->m_paLoadedMedia[i];
    if (h.id) {
      ZuMediaEntry* pEntry = GetOrCreateEntry(h.id);
      if (!pEntry) {
        // Undoes the items finished so far; the failing item has no count left at this point.
        UnloadMedia(in_pSlot);
        return ZU_InsufficientMemory;
      }
      pEntry->AddRef();
      ZuUInt8* pData = in_pSlot->m_pData ? in_pSlot->m_pData + h.uOffset : nullptr;
      if (pEntry->AddMedia(pData, h.uSize, in_pSlot) != ZU_Success) {
        pEntry->Release();
        UnloadMedia(in_pSlot);
        return ZU_InsufficientMemory;
      }
    }
    // Moves on only when count and copy are both in place, so that UnloadMedia sees finished items
    // alone. Items with ID 0 are passed over but still counted.
    in_pSlot->m_uNumLoadedItems = i + 1;
  }
  return ZU_Success;
}

void CZuBankMgr::UnloadMedia(CZuUsageSlot* in_pSlot) {
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  for (ZuUInt32 i = in_pSlot->m_uNumLoadedItems; i-- > 0;) {
    const ZuUniqueID id = in_pSlot->m_paLoadedMedia[i].id;
    if (!id) continue;
    ZuMediaEntry** pp = m_MediaHashTable.Exists(id);
    // An entry without this bank's copy belongs to a preparation of the same bank.
    if (pp && (*pp)->RemoveBankMedia(in_pSlot)) (*pp)->Release();
  }
  // A prepared bank still needs the number: ReleasePreparedMedia walks the same items to give back
  // their counts, and resets it then.
  if (!in_pSlot->m_bIsMediaPrepared) in_pSlot->m_uNumLoadedItems = 0;
}

// Gives back one count for each medium that PrepareMedia handled. The prepared copy is not freed
// directly; the entry's destructor does that when the last count goes, so other banks that
// prepared the same medium keep it.
void CZuBankMgr::ReleasePreparedMedia(CZuUsageSlot* in_pSlot) {
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  for (ZuUInt32 i = in_pSlot->m_uNumLoadedItems; i-- > 0;) {
    const ZuUniqueID id = in_pSlot->m_paLoadedMedia[i].id;
    if (!id) continue;
    ZuMediaEntry** pp = m_MediaHashTable.Exists(id);
    if (pp) (*pp)->Release();
  }
  in_pSlot->m_uNumLoadedItems = 0;
}

// Gives each medium of the bank a copy in its own block, taken from a loaded bank if one has it
// and otherwise read from the chunk. The count taken on each entry is this bank's hold; a failure
// gives back all the counts of this call.
ZURESULT CZuBankMgr::PrepareMedia(CZuUsageSlot* in_pSlot, ZuUInt32 in_uChunkSize, bool in_bDecode) {
  const ZuUInt32 uFirst = in_pSlot->m_uNumLoadedItems;
  ZuUInt64 uPos = 0;  // bytes of the chunk read so far
  ZURESULT r = ZU_Success;
  for (ZuUInt32 i = uFirst; i < in_pSlot->m_uIndexSize && r == ZU_Success; ++i) {
    const ZuBank::MediaHeader h = in_pSlot->m_paLoadedMedia[i];
    if (!h.id) {
      in_pSlot->m_uNumLoadedItems = i + 1;
      continue;
    }
    ZuUInt8* pBlock = nullptr;
    {
      ZuAutoLock<CZuLock> lock(m_MediaLock);
      ZuMediaEntry* pEntry = GetOrCreateEntry(h.id);
      if (!pEntry) {
        r = ZU_InsufficientMemory;
        break;
      }
      pEntry->AddRef();
      if (pEntry->FindPrepared()) {
        in_pSlot->m_uNumLoadedItems = i + 1;  // the count is this bank's hold
        continue;
      }
      // A medium of size 0 still gets a block of one byte. The block is aligned to 16 bytes.
      pBlock = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malign(ZuMemID_Media | ZuMemType_Media, h.uSize ? h.uSize : 1, 16));
      if (!pBlock) {
        pEntry->Release();
        r = ZU_InsufficientMemory;
        break;
      }
      if (const ZuMediaInfo* pBank = pEntry->FirstOfType(ZuMediaInfo::Bank)) {
        // The smaller size limits the copy, so neither the bank's data nor the new block is
        // overrun.
        memcpy(pBlock, pBank->pInMemoryData, pBank->uInMemoryDataSize < h.uSize ? pBank->uInMemoryDataSize : h.uSize);
      } else {
        // Clearing the local pointer only selects the path below. The count taken above remains
        // and keeps the entry in the table while the lock is open.
        pEntry = nullptr;  // read below, without the lock
      }
      if (pEntry) {
        if (pEntry->AddMedia(pBlock, h.uSize, ZuMemID_Media | ZuMemType_Media, ZuMediaInfo::Prepared) != ZU_Success) {
          ZU::MemoryMgr::Free(ZuMemID_Media | ZuMemType_Media, pBlock);
          pEntry->Release();
          r = ZU_InsufficientMemory;
          break;
        }
        in_pSlot->m_uNumLoadedItems = i + 1;
        continue;
      }
    }
    // No file is read under the media lock.
    ZuUInt32 uSkipped = 0;
    // The reader only moves forward, so the distance from the last byte read is skipped. After a
    // medium at 0 with 100 bytes, one at 112 gives a gap of 12. A medium copied from a bank leaves
    // uPos alone, and the next gap covers its bytes too. Offsets must therefore ascend.
    const ZuUInt32 uGap = (ZuUInt32)(h.uOffset - uPos);
    if ((uGap && (m_BankReader.Skip(uGap, uSkipped) != ZU_Success || uSkipped != uGap)) ||
        m_BankReader.FillDataEx(pBlock, h.uSize) != ZU_Success) {
      ZU::MemoryMgr::Free(ZuMemID_Media | ZuMemType_Media, pBlock);
      ZuAutoLock<CZuLock> lock(m_MediaLock);
      if (ZuMediaEntry* pEntry = FindMediaEntry(h.id)) pEntry->Release();
      r = ZU_BankReadError;
      break;
    }
    uPos = (ZuUInt64)h.uOffset + h.uSize;
    // Decoding at load comes with the media decoders; the medium stays as read.
    (void)in_bDecode;
    ZuAutoLock<CZuLock> lock(m_MediaLock);
    // The lock was open during the read, so the entry is looked up again.
    ZuMediaEntry* pEntry = FindMediaEntry(h.id);
    if (!pEntry || pEntry->AddMedia(pBlock, h.uSize, ZuMemID_Media | ZuMemType_Media, ZuMediaInfo::Prepared) != ZU_Success) {
      ZU::MemoryMgr::Free(ZuMemID_Media | ZuMemType_Media, pBlock);
      if (pEntry) pEntry->Release();
      r = ZU_InsufficientMemory;
      break;
    }
    in_pSlot->m_uNumLoadedItems = i + 1;
  }
  // Skips what is left of the chunk, so the reader stands at its end for whatever follows: with
  // 900 of 1000 bytes passed, 100 more.
  if (r == ZU_Success && uPos < in_uChunkSize) {
    ZuUInt32 uSkipped = 0;
    const ZuUInt32 uRest = (ZuUInt32)(in_uChunkSize - uPos);
    if (m_BankReader.Skip(uRest, uSkipped) != ZU_Success || uSkipped != uRest) r = ZU_BankReadError;
  }
  if (r == ZU_Success) {
    in_pSlot->m_bIsMediaPrepared = true;
    return r;
  }
  // The entries handled here go again, last first.
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  // With uFirst 2 and 5 items handled this visits 4, 3 and 2. The item that failed has already
  // given its count back and was never included in the number.
  for (ZuUInt32 i = in_pSlot->m_uNumLoadedItems; i-- > uFirst;) {
    const ZuUniqueID id = in_pSlot->m_paLoadedMedia[i].id;
    if (!id) continue;
    if (ZuMediaEntry* pEntry = FindMediaEntry(id)) pEntry->Release();
  }
  in_pSlot->m_uNumLoadedItems = uFirst;
  return r;
}

// Does for one source what PrepareMedia does for a bank, reading from the medium's own file.
// Success past the first check leaves one count on the entry, which UnprepareSingleMedia gives
// back.
ZURESULT CZuBankMgr::LoadSingleMedia(const ZuBankSourceData& in_source) {
  const ZuMediaInformation& info = in_source.m_MediaInfo;
  // A source with nothing to keep in memory, such as a streamed one without prefetch, gets neither
  // entry nor count.
  if (info.uInMemoryMediaSize == 0 || (info.Type == SrcTypeFile && !info.bPrefetch)) return ZU_Success;
  const ZuUniqueID id = info.sourceID;
  const ZuUInt32 uSize = info.uInMemoryMediaSize;
  const ZuUInt32 uCodec = (in_source.m_PluginID >> 16) & 0xFFFF;
  // The same pool value must serve for allocating and freeing, so it is worked out once and stored
  // with the copy.
  const ZuMemPoolId memID = ZuMemID_Media | ZuMemType_Media | (uCodec == 3 ? ZuMemType_Device : 0);
  ZuUInt8* pBlock = nullptr;
  {
    ZuAutoLock<CZuLock> lock(m_MediaLock);
    ZuMediaEntry* pEntry = GetOrCreateEntry(id);
    if (!pEntry) return ZU_Fail;
    pEntry->AddRef();
    // The count just taken stays: each preparation has its own hold on the shared copy.
    if (pEntry->FindPrepared()) return ZU_Success;
    pBlock = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malign(memID, uSize, 16));
    if (!pBlock) {
      pEntry->Release();
      return ZU_InsufficientMemory;
    }
    if (const ZuMediaInfo* pBank = pEntry->FirstOfType(ZuMediaInfo::Bank)) {
      memcpy(pBlock, pBank->pInMemoryData, pBank->uInMemoryDataSize < uSize ? pBank->uInMemoryDataSize : uSize);
      if (pEntry->AddMedia(pBlock, uSize, memID, ZuMediaInfo::Prepared) == ZU_Success) return ZU_Success;
      ZU::MemoryMgr::Free(memID, pBlock);
      pEntry->Release();
      return ZU_InsufficientMemory;
    }
  }
  // The lock is let go before the file is opened. Should opening fail, uRead stays 0 and the check
  // below takes the failure path.
  ZuUInt32 uRead = 0;
  ZURESULT r = m_BankReader.SetFile(nullptr, info.uFileID, 0, uCodec, nullptr, info.bIsLanguageSpecific);
  if (r == ZU_Success) r = m_BankReader.FillData(pBlock, uSize, uRead);
  m_BankReader.CloseFile();
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  ZuMediaEntry* pEntry = FindMediaEntry(id);
  // A short read counts as a failure, since the copy would be listed with more bytes than were
  // filled.
  if (r != ZU_Success || uRead != uSize || !pEntry ||
      pEntry->AddMedia(pBlock, uSize, memID, ZuMediaInfo::Prepared) != ZU_Success) {
    ZU::MemoryMgr::Free(memID, pBlock);
    if (pEntry) pEntry->Release();
    return ZU_Fail;
  }
  return ZU_Success;
}

void CZuBankMgr::UnprepareSingleMedia(ZuUniqueID in_mediaID) {
  // While accumulating, a medium was only recorded: nothing was counted for it yet.
  if (m_bAccumulating) return;
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  // The last count destroys the entry and with it the prepared block.
  if (ZuMediaEntry* pEntry = FindMediaEntry(in_mediaID)) pEntry->Release();
}

// Lists memory of the game as copies, one count on the entry for each. The memory is not copied,
// so it must stay valid until a removal reports success.
ZURESULT CZuBankMgr::AddMediaToTable(const ZuSourceSettings* in_pSources, ZuUInt32 in_uNum) {
  if (!in_pSources) return ZU_InvalidParameter;
  ZuAutoLock<CZuLock> lock(m_MediaLock);
  ZURESULT r = ZU_Success;
  ZuUInt32 uDone = 0;
  // uDone is the number of finished items. On a break the item at uDone has cleaned up after
  // itself, so the undo starts one below.
  for (; uDone < in_uNum; ++uDone) {
    const ZuSourceSettings& s = in_pSources[uDone];
    if (!s.pMediaMemory || !s.uMediaSize) {
      r = ZU_InvalidParameter;
      break;
    }
    // A table that cannot grow keeps what was set before.
    if (!FindMediaEntry(s.sourceID) && !m_MediaHashTable.CheckSize()) return ZU_InsufficientMemory;
    ZuMediaEntry* pEntry = GetOrCreateEntry(s.sourceID);
    if (!pEntry) {
      r = ZU_InsufficientMemory;
      break;
    }
    pEntry->AddRef();
    if (pEntry->AddMedia(s.pMediaMemory, s.uMediaSize, nullptr) != ZU_Success) {
      pEntry->Release();
      r = ZU_InsufficientMemory;
      break;
    }
  }
  if (r == ZU_Success) return r;
  // Undo this call's copies and counts, last first.
  while (uDone-- > 0) {
    const ZuSourceSettings& s = in_pSources[uDone];
    ZuMediaEntry* pEntry = FindMediaEntry(s.sourceID);
    if (!pEntry) continue;
    for (ZuUInt32 i = 0; i < pEntry->m_mediaArray.Length(); ++i) {
      ZuMediaInfo& info = pEntry->m_mediaArray[i];
      // A copy already terminating belongs to an earlier removal, not to this call.
      if (info.eType != ZuMediaInfo::User || info.pInMemoryData != s.pMediaMemory || info.bTerminating) continue;
      if (info.cUsers) {
        info.bTerminating = true;  // its count goes with its last user
      } else {
        RemoveCopyAt(pEntry, i);
        pEntry->Release();
      }
      break;
    }
  }
  return r;
}

// Removes copies of the game, making voices let go of them if needed. The first pass removes idle
// copies and marks the others; after the voices are dropped, the second finds out what is still in
// use.
ZURESULT CZuBankMgr::RemoveMediaFromTable(const ZuSourceSettings* in_pSources, ZuUInt32 in_uNum) {
  if (!in_pSources) return ZU_InvalidParameter;
  bool bInUse = false;
  for (int pass = 0; pass < 2; ++pass) {
    // Cleared for each pass, so the result reflects only the last look. Unknown sources count as
    // removed.
    bInUse = false;
    {
      ZuAutoLock<CZuLock> lock(m_MediaLock);
      for (ZuUInt32 n = 0; n < in_uNum; ++n) {
        const ZuSourceSettings& s = in_pSources[n];
        ZuMediaEntry* pEntry = FindMediaEntry(s.sourceID);
        if (!pEntry) continue;
        for (ZuUInt32 i = 0; i < pEntry->m_mediaArray.Length(); ++i) {
          ZuMediaInfo& info = pEntry->m_mediaArray[i];
          if (info.eType != ZuMediaInfo::User || info.pInMemoryData != s.pMediaMemory) continue;
          if (info.cUsers == 0) {
            RemoveCopyAt(pEntry, i);
            pEntry->Release();
          } else {
            info.bTerminating = true;
            bInUse = true;
          }
          break;
        }
      }
    }
    if (!bInUse || pass == 1) break;
    // Voices let go under the global lock, taken only once the media lock is let go.
    CZuFunctionCritical globalLock;
    // As the marked copies lose their last users, ReleaseHold erases them, and the second pass no
    // longer finds them.
    for (ZuUInt32 n = 0; n < in_uNum; ++n) CZuURenderer::DropAllUsingThisMedia(in_pSources[n].pMediaMemory);
  }
  return bInUse ? ZU_ResourceInUse : ZU_Success;
}

// Asks the audio side through its message queue to stop the users of this memory. Without an audio
// manager or room in the queue nothing is sent, and the copy stays marked until its users end by
// themselves.
void CZuBankMgr::QueueKillMedia(ZuUInt8* in_pMedia) {
  if (!g_pAudioMgr) return;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_KillMedia, ZuQueuedMsg::Sizeof_KillMedia());
  if (!pMsg) return;
  pMsg->killmedia.pMedia.m_pPtr = in_pMedia;
  g_pAudioMgr->FinishWrite(pMsg);
}

// The variant that does not wait: a copy in use is marked, its kill is queued, and the item
// reports ZU_ResourceInUse. The caller may ask again later, and gets success once the copy is
// gone.
ZURESULT CZuBankMgr::TryRemoveMediaFromTable(const ZuSourceSettings* in_pSources, ZuUInt32 in_uNum,
                                             ZURESULT* out_pResults) {
  if (!in_pSources) {
    if (out_pResults)
      for (ZuUInt32 n = 0; n < in_uNum; ++n) out_pResults[n] = ZU_InvalidParameter;
    return ZU_InvalidParameter;
  }
  bool bInUse = false, bQueued = false;
  for (ZuUInt32 n = 0; n < in_uNum; ++n) {
    const ZuSourceSettings& s = in_pSources[n];
    ZURESULT rItem = ZU_Success;
    bool bKill = false;
    {
      ZuAutoLock<CZuLock> lock(m_MediaLock);
      ZuMediaEntry* pEntry = FindMediaEntry(s.sourceID);
      for (ZuUInt32 i = 0; pEntry && i < pEntry->m_mediaArray.Length(); ++i) {
        ZuMediaInfo& info = pEntry->m_mediaArray[i];
        if (info.eType != ZuMediaInfo::User || info.pInMemoryData != s.pMediaMemory) continue;
        if (info.cUsers == 0) {
          RemoveCopyAt(pEntry, i);
          pEntry->Release();
        } else {
          rItem = ZU_ResourceInUse;
          // Only the first request queues a kill; a repeated one finds the mark already set.
          bKill = !info.bTerminating;
          info.bTerminating = true;
        }
        // Needed after a removal as well: Release may have destroyed the entry, so the loop must
        // not look at it again.
        break;
      }
    }
    // The record is written with no media lock held.
    if (bKill) {
      QueueKillMedia(s.pMediaMemory);
      bQueued = true;
    }
    if (rItem != ZU_Success) bInUse = true;
    if (out_pResults) out_pResults[n] = rItem;
  }
  // One render call serves all the messages queued above.
  if (bQueued && g_pAudioMgr) g_pAudioMgr->RenderAudio(false, OfflineRendering::IsEnabled());
  return bInUse ? ZU_ResourceInUse : ZU_Success;
}

namespace {

// The file codec of an encoding decoded at load; 0 for the others.
ZuUInt32 FileCodecKey(ZuUInt16 in_uFormatTag) {
  // The codec number sits in the upper 16 bits, the same half that LoadSingleMedia takes from a
  // plug-in ID. DecodeMedia rejects a key of 0.
  switch (in_uFormatTag) {
    case ZuFileParser::FormatTag_Vorbis:
      return (4u << 16) | ZuPluginTypeCodec;
    case ZuFileParser::FormatTag_OpusFem:
      return (20u << 16) | ZuPluginTypeCodec;
    case ZuFileParser::FormatTag_OggOpus:
      return (19u << 16) | ZuPluginTypeCodec;
    default:
      return 0;
  }
}

// Where the decoded samples start: a data offset off a 4-byte boundary gains a "JUNK" chunk before "data".
ZuUInt32 DecodedDataOffset(ZuUInt32 in_uDataOffset) {
  // The added chunk has 8 header bytes and pads up to the boundary: offset 46 has remainder 2, so
  // it becomes 46 - 2 + 12 = 56, which is 46 + 8 + 2.
  return in_uDataOffset % 4 ? in_uDataOffset - in_uDataOffset % 4 + 12 : in_uDataOffset;
}

void PutLE(ZuUInt8* out_p, ZuUInt32 in_uValue, ZuUInt32 in_uBytes) {
  // Writes byte by byte, lowest first, so the target needs no alignment: 0x1234 in 2 bytes gives
  // 34 12.
  for (ZuUInt32 i = 0; i < in_uBytes; ++i) out_p[i] = (ZuUInt8)(in_uValue >> (8 * i));
}

}  // namespace

// Parses the medium anew on each call; 0 stands for no data or a header that cannot be parsed.
ZuUInt32 ZuMediaInfo::GetFormatTag() const {
  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  if (!pInMemoryData || ZuFileParser::Parse(pInMemoryData, uInMemoryDataSize, info, nullptr, uLoopStart, uLoopEnd,
                                            uDataSize, uDataOffset, nullptr, nullptr, true) != ZU_Success)
    return 0;
  return info.format.wFormatTag;
}

ZuUInt32 CZuBankMgr::GetBufferSizeForDecodedMedia(const void* in_pFormat, ZuUInt32 in_uEncodedSize,
                                                  ZuUInt32 in_uDataOffset) {
  (void)in_uEncodedSize;
  // The "fmt " body, which the caller has seen hold the total frames after its 24 bytes.
  ZuReadCursor c(in_pFormat, 28);
  // Channels are read at byte 2 and total frames at byte 24. Two channels, 48000 frames and a data
  // offset of 46 give 56 + 2 * 48000 * 2 = 192056 bytes.
  c.Skip(2);
  const ZuUInt64 uChannels = c.U16();
  c.Skip(20);
  const ZuUInt64 uFrames = c.U32();
  // 64 bits: channels x frames x 2 passes 4 GiB long before the count fields do.
  const ZuUInt64 uSize = (ZuUInt64)DecodedDataOffset(in_uDataOffset) + uChannels * uFrames * 2;
  // 0 means failure: the cursor ran out or the size does not fit 32 bits.
  return c.Ok() && uSize <= 0xFFFFFFFFull ? (ZuUInt32)uSize : 0;
}

// Writes a complete PCM file image: the encoded file's header, patched, followed by the decoded
// samples. Nothing is written to the output until the sizes and the codec have been checked.
ZURESULT CZuBankMgr::DecodeMedia(const ZuUInt8* in_pEncoded, ZuUInt32 in_uEncodedSize, ZuUInt8* out_pDecoded,
                                 ZuUInt32 in_uDecodedSize) {
  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  const ZURESULT eParse = ZuFileParser::Parse(in_pEncoded, in_uEncodedSize, info, nullptr, uLoopStart, uLoopEnd,
                                              uDataSize, uDataOffset, nullptr, nullptr, true);
  if (eParse != ZU_Success) return eParse;
  const ZuUInt32 uKey = FileCodecKey(info.format.wFormatTag);
  // The format body must reach past the frame count at byte 24, and the 8 bytes before the data
  // must exist because the chunk header there is patched or moved.
  if (uKey == 0 || (ZuUInt64)uDataOffset + uDataSize > in_uEncodedSize || info.uFormatSize < 28 || uDataOffset < 8)
    return ZU_InvalidFile;
  const ZuUInt32 uNeeded = GetBufferSizeForDecodedMedia(info.pFormat, in_uEncodedSize, uDataOffset);
  if (uNeeded == 0 || uNeeded > in_uDecodedSize || !out_pDecoded) return ZU_InsufficientMemory;
  IZuFileCodec* pCodec = CZuEffectsMgr::AllocFileCodec(uKey);
  if (!pCodec) return ZU_InsufficientMemory;

  const ZuUInt32 uNewOffset = DecodedDataOffset(uDataOffset);
  memcpy(out_pDecoded, in_pEncoded, uDataOffset);
  ZuUInt8* pFmt = out_pDecoded + (info.pFormat - in_pEncoded);
  // The copied format body now describes 16-bit PCM; its block size is two bytes per channel, so 4
  // for stereo.
  PutLE(pFmt, ZuFileParser::FormatTag_PCM, 2);
  PutLE(pFmt + 12, (ZuUInt32)info.format.nChannels * 2, 2);
  PutLE(pFmt + 14, 16, 2);
  if (uNewOffset != uDataOffset) {
    const ZuUInt32 uPad = 4 - uDataOffset % 4;
    ZuUInt8* pJunk = out_pDecoded + uDataOffset - 8;
    // The "data" header moves to its new place before "JUNK" is written over the old one.
    memcpy(out_pDecoded + uNewOffset - 8, pJunk, 8);
    memcpy(pJunk, "JUNK", 4);
    PutLE(pJunk + 4, uPad, 4);
    memset(pJunk + 8, 0, uPad);
  }
  // The decoder shares only the setup, which has its own lock: the engine goes on rendering meanwhile.
  ZuUInt32 uWritten = 0;
  const ZURESULT eResult = pCodec->DecodeFile(out_pDecoded + uNewOffset, in_uDecodedSize - uNewOffset, in_pEncoded,
                                              in_uEncodedSize, uWritten);
  CZuEffectsMgr::FreeFileCodec(uKey, pCodec);
  // Sizes come from what was really written, even if decoding failed. With offset 56 and 192000
  // bytes, the data size is 192000 and the outer size 192048, which leaves out the first 8 bytes.
  PutLE(out_pDecoded + uNewOffset - 4, uWritten, 4);
  PutLE(out_pDecoded + 4, uNewOffset + uWritten - 8, 4);
  return eResult;
}
