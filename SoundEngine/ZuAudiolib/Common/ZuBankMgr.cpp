#include "SoundEngine/ZuAudiolib/Common/ZuBankMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuBankMgr* g_pBankManager = nullptr;

void ZuMediaRef::Release() {
  ZuSeamCalls::Record("ZuMediaRef::Release", pMediaHandle ? pMediaHandle->sourceID : 0);
  if (pMediaHandle && pDataPtr && pMediaHandle->cUsers) --pMediaHandle->cUsers;
  Set(nullptr, nullptr, 0, nullptr);
}

void CZuBankMgr::GetMedia(ZuUniqueID in_mediaID, ZuSrcType in_eType, ZuMediaRef& out_ref) {
  ZuSeamCalls::Record("CZuBankMgr::GetMedia", in_mediaID);
  if (in_mediaID == 0xFFFFFFFFu || in_eType == SrcTypeModelled) return;
  ZuMediaEntry* pBest = nullptr;
  for (ZuUInt32 i = 0; i < m_uNumCopies; ++i) {
    ZuMediaEntry& e = m_aCopies[i];
    if (e.sourceID != in_mediaID || (e.pSlot && e.pSlot->m_bUsageProhibited)) continue;
    if (!pBest || e.uInMemoryDataSize >= pBest->uInMemoryDataSize) pBest = &e;
  }
  out_ref.Release();
  if (!pBest) return;
  ++pBest->cUsers;
  out_ref.Set(pBest, pBest->pInMemoryData, pBest->uInMemoryDataSize, pBest->pSlot);
}

bool CZuBankMgr::AddMediaCopy(ZuUniqueID in_mediaID, ZuUInt8* in_pData, ZuUInt32 in_uSize, CZuUsageSlot* in_pSlot) {
  if (m_uNumCopies == kMaxCopies) return false;
  m_aCopies[m_uNumCopies++] = ZuMediaEntry{in_mediaID, in_pData, in_uSize, in_pSlot, 0};
  return true;
}

ZuUInt32 CZuBankMgr::TotalUsers() const {
  ZuUInt32 n = 0;
  for (ZuUInt32 i = 0; i < m_uNumCopies; ++i) n += m_aCopies[i].cUsers;
  return n;
}
