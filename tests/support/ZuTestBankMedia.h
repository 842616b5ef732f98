// A bank manager with banks of the test's own whose media are bytes the test holds: each bank's data
// block is one medium, registered in the media table as that bank's copy; the game may hand over
// copies too. Users of each copy can be read back, so a test sees what was acquired and given back.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuUsageSlot.h"

namespace ZuTest {

class BankMedia {
 public:
  // The manager becomes the engine's; the object index must be up already.
  ZURESULT Start() {
    g_pBankManager = &m_banks;
    return m_banks.Init();
  }
  void Stop() {
    for (CZuUsageSlot* pSlot : m_slots) pSlot->Release(true);
    m_slots.clear();
    m_banks.Term();
    g_pBankManager = nullptr;
  }

  // A loaded bank of its own, without media yet; null without memory.
  CZuUsageSlot* NewSlot(ZuBankID in_bankID) {
    CZuUsageSlot* pSlot = CZuUsageSlot::Create(ZuBankKey(in_bankID, ZuBankType_User, nullptr), 1, 0, 0);
    if (pSlot) m_slots.push_back(pSlot);
    return pSlot;
  }
  // The bank's data block is the medium itself.
  bool AddBankCopy(CZuUsageSlot* in_pSlot, ZuUniqueID in_id, std::vector<uint8_t>& in_media) {
    void* pIndex = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuBank::MediaHeader));
    if (!pIndex) return false;
    ZuBank::MediaHeader* pHeader = static_cast<ZuBank::MediaHeader*>(pIndex);
    *pHeader = ZuBank::MediaHeader{in_id, 0, (ZuUInt32)in_media.size()};
    m_banks.SetMediaIndex(in_pSlot, pHeader, 1);
    m_banks.SetDataBlock(in_pSlot, in_media.data(), (ZuUInt32)in_media.size(), 16, false);
    return m_banks.LoadMedia(in_pSlot) == ZU_Success;
  }
  // A copy the game hands over.
  bool AddGameCopy(ZuUniqueID in_id, std::vector<uint8_t>& in_media) {
    const ZuSourceSettings source = {in_id, in_media.data(), (ZuUInt32)in_media.size()};
    return m_banks.AddMediaToTable(&source, 1) == ZU_Success;
  }
  // Users of the copy with those bytes.
  ZuUInt32 CopyUsers(ZuUniqueID in_id, const ZuUInt8* in_pData) {
    ZuAutoLock<CZuLock> lock(m_banks.m_MediaLock);
    ZuMediaEntry* pEntry = m_banks.FindMediaEntry(in_id);
    ZuMediaInfo* pCopy = pEntry ? pEntry->FindByData(in_pData) : nullptr;
    return pCopy ? pCopy->cUsers : 0;
  }
  // Users of every copy of those media.
  ZuUInt32 TotalUsers(std::initializer_list<ZuUniqueID> in_ids) {
    ZuAutoLock<CZuLock> lock(m_banks.m_MediaLock);
    ZuUInt32 n = 0;
    for (ZuUniqueID id : in_ids) {
      ZuMediaEntry* pEntry = m_banks.FindMediaEntry(id);
      if (!pEntry) continue;
      for (ZuUInt32 i = 0; i < pEntry->NumCopies(); ++i) n += pEntry->m_mediaArray[i].cUsers;
    }
    return n;
  }

  CZuBankMgr m_banks;

 private:
  std::vector<CZuUsageSlot*> m_slots;
};

}  // namespace ZuTest
