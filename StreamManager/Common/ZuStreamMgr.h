// The stream manager singleton and the process-wide state behind the ZU::StreamMgr functions.
#pragma once

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"

namespace ZU {
namespace StreamMgr {

class CZuDeviceBase;
class CZuAutoStmBase;

// A pinned file: the automatic stream that keeps its data in the stream cache, and its pins.
struct CachedFileStreamData {
  typedef ZuArray<ZuPriority, ZuPriority, ZuHybridAllocator<1, 1, ZuMemID_Object>> PriorityArray;

  CachedFileStreamData() : pStream(nullptr), m_refCount(0) {}
  // The highest priority among the pins (the stream's priority).
  ZuPriority HighestPriority() const;

  CZuAutoStmBase* pStream;
  ZuUInt32 m_refCount;         // number of pins
  PriorityArray m_Priorities;  // one per pin, in pin order
};

#define ZU_MAX_LANGUAGE_NAME_SIZE 32

extern ZuOSChar m_szCurrentLanguage[ZU_MAX_LANGUAGE_NAME_SIZE];
extern bool g_bUseIOThread;

class CZuStreamMgr : public IZuStreamMgr {
 public:
  struct LangChgObserver {
    ZuLanguageChangeHandler handler;
    void* pCookie;
  };
  typedef ZuArray<CZuDeviceBase*, CZuDeviceBase*, ZuArrayAllocatorNoAlign<ZuMemID_Streaming>> DeviceArray;
  typedef ZuArray<LangChgObserver, const LangChgObserver&, ZuArrayAllocatorNoAlign<ZuMemID_Streaming>> ObserverArray;

  struct CachedFileEntry {
    ZuFileID fileID;
    CachedFileStreamData* pData;
  };
  // Few files are pinned at once: searched linearly by file ID.
  typedef ZuArray<CachedFileEntry, const CachedFileEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Streaming>> CachedFileArray;

  CZuStreamMgr() {}
  ~CZuStreamMgr() override {}

  static CZuStreamMgr* Create();

  void Destroy() override;
  IZuStreamMgrProfile* GetStreamMgrProfile() override { return nullptr; }
  ZURESULT CreateStd(const ZuFileOpenData& in_FileOpen, IZuStdStream*& out_pStream, bool in_bSyncOpen) override;
  ZURESULT CreateAuto(const ZuFileOpenData& in_FileOpen, const ZuAutoStmHeuristics& in_heuristics,
                      const ZuAutoStmBufSettings* in_pBufferSettings, IZuAutoStream*& out_pStream, bool in_bSyncOpen,
                      bool in_bCaching) override;
  ZURESULT CreateAuto(void* in_pBuffer, ZuUInt64 in_uSize, const ZuAutoStmHeuristics& in_heuristics,
                      IZuAutoStream*& out_pStream) override;
  ZURESULT PinFileInCache(ZuFileID in_fileID, ZuFileSystemFlags* in_pFSFlags, ZuPriority in_uPriority) override;
  ZURESULT UnpinFileInCache(ZuFileID in_fileID, ZuPriority in_uPriority) override;
  ZURESULT UpdateCachingPriority(ZuFileID in_fileID, ZuPriority in_uPriority, ZuPriority in_uOldPriority) override;
  ZURESULT GetBufferStatusForPinnedFile(ZuFileID in_fileID, ZuReal32& out_fPercentBuffered,
                                        bool& out_bCacheFull) override;
  ZURESULT RelocateMemoryStream(IZuAutoStream* in_pStream, ZuUInt8* in_pNewStart) override;

  static CZuStreamMgr* Get() { return static_cast<CZuStreamMgr*>(m_pStreamMgr); }
  // Null for an ID beyond the array or an empty slot.
  static CZuDeviceBase* GetDevice(ZuDeviceID in_deviceID);
  static ZuUInt32 NumDeviceSlots() { return m_arDevices.Length(); }

  // The pinned file's record, or null.
  CachedFileStreamData* FindPinnedFile(ZuFileID in_fileID, ZuUInt32* out_pIndex = nullptr) const;
  // Destroys every pinned file's stream and record.
  void UnpinAllFiles();

  CachedFileArray m_cachedFileStreams;

  static DeviceArray m_arDevices;
  static IZuFileLocationResolver* m_pFileLocationResolver;
  static ObserverArray m_arLangChgObserver;
};

}  // namespace StreamMgr
}  // namespace ZU
