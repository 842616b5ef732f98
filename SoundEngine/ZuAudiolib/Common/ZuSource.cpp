/*
 * Fills, copies and releases the record that says where a sound's data come from, and lends out
 * those data. Each SetSource overload empties the record first, so one object can be given a new
 * source repeatedly without leaking an owned file name. bStringAllocated alone marks that name as
 * owned, while media pointers are held but not freed here. LockDataPtr and UnLockDataPtr branch on
 * the same flag, so the source must not be set again between the two.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSource.h"

#include <string.h>

#include <new>

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

void CZuSource::SetDefaultParams() {
  // The reset below wipes the whole record, so the plug-in ID is saved first and put back last.
  const ZuUInt32 dwID = m_sSrcTypeInfo.dwID;
  m_sSrcTypeInfo = ZuSrcTypeInfo{};
  m_sSrcTypeInfo.mediaInfo.sourceID = 0;
  m_sSrcTypeInfo.mediaInfo.uFileID = ZU_INVALID_FILE_ID;
  m_sSrcTypeInfo.mediaInfo.uInMemoryMediaSize = 0;
  m_sSrcTypeInfo.pInMemoryMedia = nullptr;
  m_sSrcTypeInfo.dwID = dwID;
}

void CZuSource::FreeSource() {
  // A borrowed name has bStringAllocated at 0 and must not be freed.
  if (m_sSrcTypeInfo.bStringAllocated && m_sSrcTypeInfo.pszFilename)
    ZU::MemoryMgr::Free(ZuMemID_Object, const_cast<ZuOSChar*>(m_sSrcTypeInfo.pszFilename));
  // This also clears the name pointer and its flag, so a second call, such as the destructor's,
  // cannot free the name twice.
  SetDefaultParams();
}

// Overwrites pszFilename without freeing it, so the record must hold no owned name on entry. On
// failure the record is left untouched.
bool CZuSource::CopyPath(const ZuOSChar* in_pszPath) {
  const size_t n = strlen(in_pszPath) + 1;
  ZuOSChar* p = static_cast<ZuOSChar*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, n * sizeof(ZuOSChar)));
  if (!p) return false;
  memcpy(p, in_pszPath, n * sizeof(ZuOSChar));
  m_sSrcTypeInfo.pszFilename = p;
  m_sSrcTypeInfo.bStringAllocated = 1;
  return true;
}

ZURESULT CZuSource::SetSource(ZuUniqueID in_sourceID, ZuUInt32 in_pluginID, const ZuOSChar* in_pszPath,
                              ZuFileID in_cacheID, ZuSrcType in_eType, bool in_bUseFilename,
                              bool in_bExternallySupplied) {
  FreeSource();
  if (in_sourceID == 0) return ZU_Success;
  ZuSrcTypeInfo& s = m_sSrcTypeInfo;
  s.mediaInfo.sourceID = in_sourceID;
  s.mediaInfo.uFileID = in_cacheID;
  s.mediaInfo.uInMemoryMediaSize = 0;
  s.dwID = in_pluginID;
  s.Type = in_eType;
  s.bHasSource = 1;
  s.bExternallySupplied = in_bExternallySupplied;
  s.bUseFilenameString = in_bUseFilename;
  // A source that would open a name it does not have is worse than none.
  if (in_pszPath && !CopyPath(in_pszPath)) {
    FreeSource();
    return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

void CZuSource::SetSource(ZuUInt32 in_pluginID, const ZuMediaInformation& in_info) {
  SetSource(in_pluginID, nullptr, in_info);
}

void CZuSource::SetSource(ZuUInt32 in_pluginID, ZuUInt8* in_pData, const ZuMediaInformation& in_info) {
  FreeSource();
  ZuSrcTypeInfo& s = m_sSrcTypeInfo;
  s.mediaInfo = in_info;
  s.bIsLanguageSpecific = in_info.bIsLanguageSpecific;
  s.bPrefetch = in_info.bPrefetch;
  s.Type = in_info.Type;
  s.bNonCachable = in_info.bNonCachable;
  s.bHasSource = 1;
  s.pInMemoryMedia = in_pData;
  s.dwID = in_pluginID;
}

void CZuSource::SetSource(ZuUniqueID in_sourceID) {
  FreeSource();
  m_sSrcTypeInfo.mediaInfo.sourceID = in_sourceID;
  m_sSrcTypeInfo.dwID = 0xFFFFFFFFu;
  m_sSrcTypeInfo.Type = SrcTypeModelled;
}

void CZuSource::LockDataPtr(ZuMediaRef& io_ref) {
  if (m_sSrcTypeInfo.bExternallySupplied) {
    io_ref.pDataPtr = m_sSrcTypeInfo.pInMemoryMedia;
    io_ref.uDataSize = m_sSrcTypeInfo.mediaInfo.uInMemoryMediaSize;
    return;
  }
  // Without a bank manager io_ref stays as the caller passed it in.
  if (g_pBankManager) g_pBankManager->GetMedia(GetSourceID(), m_sSrcTypeInfo.GetType(), io_ref);
}

void CZuSource::UnLockDataPtr(ZuMediaRef& io_ref) {
  if (m_sSrcTypeInfo.bExternallySupplied) {
    // Nothing was taken from the bank manager for external media, so only the reference is reset.
    io_ref = ZuMediaRef();
    return;
  }
  if (g_pBankManager) g_pBankManager->ReleaseMedia(io_ref, true);
}

ZURESULT CZuSource::PrepareData() {
  if (!ExpectsBankMedia()) return ZU_Success;
  if (!g_pBankManager) return ZU_Fail;
  ZuBankSourceData data;
  data.m_PluginID = m_sSrcTypeInfo.dwID;
  data.m_MediaInfo = m_sSrcTypeInfo.mediaInfo;
  return g_pBankManager->PrepareSingleMedia(data);
}

void CZuSource::UnPrepareData() {
  if (ExpectsBankMedia() && g_pBankManager) g_pBankManager->UnprepareSingleMedia(GetSourceID());
}

CZuSource* CZuSource::Clone() const {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuSource));
  if (!p) return nullptr;
  CZuSource* pCopy = ::new (p) CZuSource();
  pCopy->m_sSrcTypeInfo = m_sSrcTypeInfo;
  // The record copy brought over the original's name pointer. With the flag cleared, destroying
  // pCopy after a failed CopyPath does not free the original's name.
  pCopy->m_sSrcTypeInfo.bStringAllocated = 0;
  // The copy owns its own name: the original may free its one first.
  if (m_sSrcTypeInfo.bStringAllocated && m_sSrcTypeInfo.pszFilename && !pCopy->CopyPath(m_sSrcTypeInfo.pszFilename)) {
    pCopy->m_sSrcTypeInfo.pszFilename = nullptr;
    Destroy(pCopy);
    return nullptr;
  }
  return pCopy;
}

void CZuSource::Destroy(CZuSource* in_pSource) {
  if (!in_pSource) return;
  // Clone builds the object by placement new in memory manager storage, so it is destructed by
  // hand and its block returned there.
  in_pSource->~CZuSource();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_pSource);
}
