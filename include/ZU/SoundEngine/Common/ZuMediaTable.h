// The media table's records: every in-memory copy of a medium (from a loaded bank's data block, a
// preparation, a loose media file or the game), the entry that lists the copies of one media ID,
// and a holder's reference on one copy. The table itself, its lock and its operations belong to the
// bank manager.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuUsageSlot;

// One medium the game hands over (SetMedia and its companions).
struct ZuSourceSettings {
  ZuUniqueID sourceID;
  ZuUInt8* pMediaMemory;
  ZuUInt32 uMediaSize;
};

struct ZuMediaInfo {
  enum Type { Invalid = 0, Prepared = 1, Bank = 2, User = 3, Authoring = 4 };

  ZuUInt8* pInMemoryData = nullptr;
  ZuUInt32 uInMemoryDataSize = 0;
  ZuUInt16 cUsers = 0;
  Type eType = Invalid;
  bool bTerminating = false;
  union {
    CZuUsageSlot* pSlot;  // Bank
    ZuMemPoolId memID;    // Prepared, Authoring
  };

  ZuMediaInfo() : pSlot(nullptr) {}
  bool OwnsData() const { return eType == Prepared || eType == Authoring; }
  // Frees the bytes of a copy the table owns.
  void FreeOwnedData();
  // The copy's format tag from its header; 0 when the header does not parse.
  ZuUInt32 GetFormatTag() const;
};

class ZuMediaEntry {
 public:
  typedef ZuArray<ZuMediaInfo, const ZuMediaInfo&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> MediaArray;

  ZuMediaEntry() : m_sourceID(0xFFFFFFFFu), m_uRefCount(0), m_bAuthoringUpdate(0), m_bAuthoringRef(0) {}
  ~ZuMediaEntry();  // frees the bytes of its Prepared and Authoring copies

  void AddRef() { ++m_uRefCount; }
  // Under the media lock. The remaining count; at 0 the entry leaves the table and is destroyed.
  ZuUInt32 Release();

  // A Bank copy (with the slot) or, without slot, a User copy, at the front.
  ZURESULT AddMedia(ZuUInt8* in_pData, ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot);
  // A copy of the given type at the front.
  ZURESULT AddMedia(ZuUInt8* in_pData, ZuUInt32 in_uSize, ZuMemPoolId in_memID, ZuMediaInfo::Type in_eType);
  // One user fewer on the copy with that data; a terminating copy whose last user goes is removed.
  // The size freed.
  ZuUInt32 ReleaseMedia(const ZuUInt8* in_pData);
  // Removes the first Bank copy of the slot; false when there is none.
  bool RemoveBankMedia(CZuUsageSlot* in_pSlot);
  // Frees and removes every Prepared and Authoring copy; true when a Prepared one was among them.
  bool FreePreparedMedia();

  // The selection rule: the largest usable copy, the most recent on equal sizes; null when none.
  ZuMediaInfo* FindSuitableMedia();
  ZuMediaInfo* FindByData(const ZuUInt8* in_pData);
  // The first Prepared or Authoring copy, or null.
  ZuMediaInfo* FindPrepared();
  bool HasType(ZuMediaInfo::Type in_eType) const;
  const ZuMediaInfo* FirstOfType(ZuMediaInfo::Type in_eType) const;

  ZuUInt32 RefCount() const { return m_uRefCount; }
  ZuUInt32 NumCopies() const { return m_mediaArray.Length(); }

  MediaArray m_mediaArray;
  ZuUniqueID m_sourceID;

 private:
  ZuMediaEntry(const ZuMediaEntry&) = delete;
  ZuMediaEntry& operator=(const ZuMediaEntry&) = delete;

  ZuUInt32 m_uRefCount : 30;
  ZuUInt32 m_bAuthoringUpdate : 1;
  ZuUInt32 m_bAuthoringRef : 1;

  friend class CZuBankMgr;
};

// A holder's reference on one copy of a medium: the entry (counted), the bank's slot for a Bank copy
// (counted on its main count), and the data. It may hold an entry without data.
struct ZuMediaRef {
  ZuMediaEntry* pMediaHandle = nullptr;
  CZuUsageSlot* pUsageSlot = nullptr;
  ZuUInt8* pDataPtr = nullptr;
  ZuUInt32 uDataSize = 0;

  bool HasData() const { return pDataPtr != nullptr; }
  ZuUInt8* GetDataPtr() const { return pDataPtr; }
  ZuUInt32 GetDataSize() const { return uDataSize; }
  bool IsEmpty() const { return pMediaHandle == nullptr; }

  // Under the media lock: points at the copy and counts a user on it.
  void Set(ZuMediaEntry* in_pEntry, ZuMediaInfo& in_copy);
  void Set(ZuMediaEntry* in_pEntry, ZuUInt8* in_pData, ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot);
  // Gives the hold back: the copy's user, the entry, then the slot (which may complete an unload).
  void Release();
  // Gives the current hold back and holds in_pEntry (or nothing) without data.
  void Reset(ZuMediaEntry* in_pEntry = nullptr);
  // Gives back the copy only, keeping the entry.
  void ReleaseMedia();
};
