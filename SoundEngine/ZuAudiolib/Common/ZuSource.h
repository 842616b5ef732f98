// The description of a sound's source: bank media, a streamed file, media supplied from outside, or
// a source plug-in, with the codec or plug-in that reads it.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSrcType.h"

struct ZuMediaRef;

class CZuSource {
 public:
  CZuSource() : m_sSrcTypeInfo() {
    SetDefaultParams();
    m_sSrcTypeInfo.dwID = 0xFFFFFFFFu;
  }
  ~CZuSource() { FreeSource(); }

  ZuSrcTypeInfo* GetSrcTypeInfo() { return &m_sSrcTypeInfo; }
  const ZuSrcTypeInfo* GetSrcTypeInfo() const { return &m_sSrcTypeInfo; }
  ZuUniqueID GetSourceID() const { return m_sSrcTypeInfo.mediaInfo.sourceID; }

  // Empty: no source, no file, no pointer, no flag (the plug-in ID stays).
  void SetDefaultParams();
  // Frees an owned file name and empties the description.
  void FreeSource();

  // A file or external source; source ID 0 leaves it empty. ZU_InsufficientMemory when the path
  // cannot be copied: the source is then left empty.
  ZURESULT SetSource(ZuUniqueID in_sourceID, ZuUInt32 in_pluginID, const ZuOSChar* in_pszPath, ZuFileID in_cacheID,
                     ZuSrcType in_eType, bool in_bUseFilename, bool in_bExternallySupplied);
  // Bank media, its information taken whole.
  void SetSource(ZuUInt32 in_pluginID, const ZuMediaInformation& in_info);
  // Media in memory supplied from outside (not owned).
  void SetSource(ZuUInt32 in_pluginID, ZuUInt8* in_pData, const ZuMediaInformation& in_info);
  // A source plug-in.
  void SetSource(ZuUniqueID in_sourceID);
  void SetNonCachable(bool in_bNonCachable) { m_sSrcTypeInfo.bNonCachable = in_bNonCachable; }

  // The media to read: an external source's own, else the bank manager's entry.
  void LockDataPtr(ZuMediaRef& io_ref);
  void UnLockDataPtr(ZuMediaRef& io_ref);
  // Bank media expected in memory but not yet there are prepared through the bank manager.
  ZURESULT PrepareData();
  void UnPrepareData();

  // A copy in new memory (an owned name is copied too); null when out of memory. Freed with Destroy.
  CZuSource* Clone() const;
  static void Destroy(CZuSource* in_pSource);

  ZuSrcTypeInfo m_sSrcTypeInfo;

 private:
  CZuSource(const CZuSource&) = delete;
  CZuSource& operator=(const CZuSource&) = delete;

  bool ExpectsBankMedia() const {
    return m_sSrcTypeInfo.mediaInfo.uInMemoryMediaSize != 0 && m_sSrcTypeInfo.pInMemoryMedia == nullptr;
  }
  // An owned copy of the path; false when out of memory.
  bool CopyPath(const ZuOSChar* in_pszPath);
};
