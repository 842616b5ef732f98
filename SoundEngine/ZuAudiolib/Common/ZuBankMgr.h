// Seam: stands in for the bank manager's media table until the banks exist. It answers GetMedia from
// copies a test adds (the largest usable copy, the newest on equal sizes), counts each copy's users
// and records every call; nothing is allocated. The real bank manager replaces it.
#pragma once

#include "ZU/SoundEngine/Common/ZuSrcType.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// A bank's usage slot; copies in a slot whose use is prohibited (its bank unloads) are not handed out.
class CZuUsageSlot {
 public:
  CZuUsageSlot() : m_bUsageProhibited(false) {}
  bool m_bUsageProhibited;
};

// One in-memory copy of a medium.
struct ZuMediaEntry {
  ZuUniqueID sourceID;
  ZuUInt8* pInMemoryData;
  ZuUInt32 uInMemoryDataSize;
  CZuUsageSlot* pSlot;
  ZuUInt32 cUsers;
};

class ZuMediaRef {
 public:
  ZuMediaRef() : pMediaHandle(nullptr), pUsageSlot(nullptr), pDataPtr(nullptr), uDataSize(0) {}

  void Set(ZuMediaEntry* in_pEntry, ZuUInt8* in_pData, ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot) {
    pMediaHandle = in_pEntry;
    pDataPtr = in_pData;
    uDataSize = in_uSize;
    pUsageSlot = in_pSlot;
  }
  // Gives the hold back and clears the reference.
  void Release();
  // Clears without giving anything back.
  void Reset(ZuMediaEntry* in_pEntry) { Set(in_pEntry, nullptr, 0, nullptr); }
  bool HasData() const { return pDataPtr != nullptr; }

  ZuMediaEntry* pMediaHandle;
  CZuUsageSlot* pUsageSlot;
  ZuUInt8* pDataPtr;
  ZuUInt32 uDataSize;
};

class CZuBankMgr {
 public:
  static constexpr ZuUInt32 kMaxCopies = 32;

  CZuBankMgr() : m_uNumCopies(0) {}

  // Media ID all ones or a modelled source: nothing. Otherwise the reference holds the chosen copy
  // (one more user) or nothing.
  void GetMedia(ZuUniqueID in_mediaID, ZuSrcType in_eType, ZuMediaRef& out_ref);

  // Stand-in controls: a copy of a medium (in a bank's slot, or none); false when the table is full.
  bool AddMediaCopy(ZuUniqueID in_mediaID, ZuUInt8* in_pData, ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot);
  // Users of all copies together; 0 once every reference is given back.
  ZuUInt32 TotalUsers() const;

  ZuMediaEntry m_aCopies[kMaxCopies];
  ZuUInt32 m_uNumCopies;
};

// Null while no bank manager exists.
extern CZuBankMgr* g_pBankManager;
