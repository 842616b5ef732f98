// The stream manager's interface for engine code: standard and automatic streams, their records, and
// the process-wide functions of ZU::StreamMgr that do not concern devices (those are in
// ZuStreamMgrModule.h, with the low-level I/O hook).
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuFileDesc;

enum ZuOpenMode {
  ZU_OpenModeRead = 0,
  ZU_OpenModeWrite = 1,
  ZU_OpenModeWriteOvrwr = 2,
  ZU_OpenModeReadWrite = 3,
};

enum ZuMoveMethod {
  ZU_MoveBegin = 0,
  ZU_MoveCurrent = 1,
  ZU_MoveEnd = 2,
};

enum ZuStmStatus {
  ZU_StmStatusIdle = 0,
  ZU_StmStatusCompleted = 1,
  ZU_StmStatusPending = 2,
  ZU_StmStatusCancelled = 3,
  ZU_StmStatusError = 4,
};

// Codec IDs of the engine's own banks in ZuFileSystemFlags::uCodecID.
#define ZU_CODECID_BANK 0u
#define ZU_CODECID_BANK_EVENT 30u
#define ZU_CODECID_BANK_BUS 31u

// Company IDs in ZuFileSystemFlags::uCompanyID.
#define ZU_COMPANYID_FENVO 0u
#define ZU_COMPANYID_EXTERNAL 1u

// Hints written by the engine's callers, read by the hook and the stream manager.
struct ZuFileSystemFlags {
  ZuUInt32 uCompanyID = ZU_COMPANYID_FENVO;
  ZuUInt32 uCodecID = ZU_CODECID_BANK;
  ZuUInt32 uCustomParamSize = 0;
  void* pCustomParam = nullptr;
  bool bIsLanguageSpecific = false;
  bool bIsAutomaticStream = false;  // set by the stream manager
  ZuFileID uCacheID = ZU_INVALID_FILE_ID;  // ZU_INVALID_FILE_ID: not cacheable
  ZuUInt32 uNumBytesPrefetch = 0;
  ZuUInt32 uDirectoryHash = 0;
};

// What to open: exactly one of the name and the ID (ZU_INVALID_FILE_ID = by name).
struct ZuFileOpenData {
  const ZuOSChar* pszFileName = nullptr;
  ZuFileID fileID = ZU_INVALID_FILE_ID;
  ZuFileSystemFlags* pFlags = nullptr;
  ZuOpenMode eOpenMode = ZU_OpenModeRead;
};

struct ZuStreamInfo {
  ZuDeviceID deviceID;          // ZU_INVALID_DEVICE_ID without a device
  const ZuOSChar* pszName;      // may be null
  ZuUInt64 uSize;               // 0 while the file is not open
  bool bIsOpen;
  bool bIsLanguageSpecific;
};

// Read-ahead heuristics of an automatic stream.
struct ZuAutoStmHeuristics {
  ZuReal32 fThroughput;   // bytes per millisecond
  ZuUInt32 uLoopStart;    // bytes
  ZuUInt32 uLoopEnd;      // bytes; 0 = no loop
  ZuUInt8 uMinNumBuffers;
  ZuPriority priority;
};

// Buffer constraints of an automatic stream; 0 = no constraint.
struct ZuAutoStmBufSettings {
  ZuUInt32 uBufferSize;
  ZuUInt32 uMinBufferSize;
  ZuUInt32 uBlockSize;
};

struct ZuStreamMgrSettings {};

// A stream of explicit reads and writes into the caller's buffers.
class IZuStdStream {
 public:
  virtual ~IZuStdStream() {}

  // The stream is freed once no transfer of it is in flight; blocks while transfers into the caller's
  // buffer are still in the hook's hands.
  virtual void Destroy() = 0;
  virtual void GetInfo(ZuStreamInfo& out_info) = 0;
  virtual ZuFileDesc* GetFileDescriptor() = 0;
  virtual ZURESULT SetStreamName(const ZuOSChar* in_pszStreamName) = 0;
  virtual ZuUInt32 GetBlockSize() = 0;

  // Without in_bWait the call returns at once with out_uSize the (clamped) size of the operation;
  // with it, the call returns when the operation ended: ZU_Success with the bytes transferred, or its
  // failure (ZU_Cancelled when cancelled) with 0.
  // Not always ZU_Success for a request: ZU_TooManyConcurrentOperations without in_bWait while an
  // operation or the open is pending, ZU_Fail when the file is not open, ZU_InvalidParameter for a
  // size that is not a multiple of GetBlockSize(), a null buffer or a bad priority or deadline.
  virtual ZURESULT Read(void* in_pBuffer, ZuUInt32 in_uReqSize, bool in_bWait, ZuPriority in_priority,
                        ZuReal32 in_fDeadline, ZuUInt32& out_uSize) = 0;
  virtual ZURESULT Write(void* in_pBuffer, ZuUInt32 in_uReqSize, bool in_bWait, ZuPriority in_priority,
                         ZuReal32 in_fDeadline, ZuUInt32& out_uSize) = 0;

  virtual ZuUInt64 GetPosition(bool* out_pbEndOfStream) = 0;
  // Refuses with ZU_InvalidParameter (bad move method, a position before 0), not ZU_Fail; ZU_Fail
  // while an operation is pending.
  virtual ZURESULT SetPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) = 0;
  virtual void Cancel() = 0;
  virtual void* GetData(ZuUInt32& out_uSize) = 0;
  virtual ZuStmStatus GetStatus() = 0;
  virtual ZuStmStatus WaitForPendingOperation() = 0;
};

// What stands behind an automatic stream; the stream manager checks it where only one kind will do.
enum ZuAutoStmKind {
  ZU_AutoStmKindOther = 0,   // implemented outside the stream manager
  ZU_AutoStmKindFile = 1,    // reads a file through a stream device
  ZU_AutoStmKindMemory = 2,  // hands out memory that its creator owns
};

// A stream that reads ahead on its own and hands its data out buffer by buffer, without copying.
// Readers get ZU_DataReady (data given), ZU_NoDataReady (nothing yet), ZU_NoMoreData (end of the
// data; a buffer may come with it) and ZU_Fail (the stream failed and stays failed).
class IZuAutoStream {
 public:
  virtual ~IZuAutoStream() {}

  virtual void Destroy() = 0;
  virtual void GetInfo(ZuStreamInfo& out_info) = 0;
  virtual ZuFileDesc* GetFileDescriptor() = 0;
  virtual void GetHeuristics(ZuAutoStmHeuristics& out_heuristics) = 0;
  virtual ZURESULT SetHeuristics(const ZuAutoStmHeuristics& in_heuristics) = 0;
  virtual ZURESULT SetMinimalBufferSize(ZuUInt32 in_uMinBufferSize) = 0;
  virtual ZURESULT SetStreamName(const ZuOSChar* in_pszStreamName) = 0;
  virtual ZuUInt32 GetBlockSize() = 0;
  // ZU_NoMoreData also while the device waits for I/O memory (nothing more comes until a buffer is
  // released), not only when the end of the file is buffered; ZU_NoDataReady while the open is pending.
  virtual ZURESULT QueryBufferingStatus(ZuUInt32& out_uNumBytesAvailable) = 0;
  virtual ZuUInt32 GetNominalBuffering() = 0;
  virtual ZURESULT Start() = 0;
  virtual ZURESULT Stop() = 0;
  virtual ZuUInt64 GetPosition(bool* out_pbEndOfStream) = 0;
  // Refuses with ZU_InvalidParameter (bad move method, a position before 0), not ZU_Fail.
  virtual ZURESULT SetPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) = 0;
  // The next buffer in file order, from the reader's position on. It stays valid until released
  // (oldest first). Waiting on a stream that is not started gives ZU_InvalidState; ZU_Fail once the
  // stream has failed (the open included).
  virtual ZURESULT GetBuffer(void*& out_pBuffer, ZuUInt32& out_uSize, bool in_bWait) = 0;
  virtual ZURESULT ReleaseBuffer() = 0;

  virtual ZuAutoStmKind GetStreamKind() { return ZU_AutoStmKindOther; }
};

namespace ZU {

class IZuStreamMgrProfile;

// The names under which the engine's later subsystems use the stream interfaces.
using ::IZuAutoStream;
using ::IZuStdStream;

// The process-wide stream manager.
class IZuStreamMgr {
 public:
  static IZuStreamMgr* Get() { return m_pStreamMgr; }
  // The singleton, null while none exists; read directly by the pipeline and the effect contexts.
  static IZuStreamMgr* m_pStreamMgr;

  virtual void Destroy() = 0;
  virtual IZuStreamMgrProfile* GetStreamMgrProfile() = 0;

  // Exactly one of the file name and the ID must be given (ZU_InvalidParameter otherwise). With
  // in_bSyncOpen the call waits for the open and returns its result (the stream is then destroyed);
  // without it a failing open shows later, as the stream's error status.
  virtual ZURESULT CreateStd(const ZuFileOpenData& in_FileOpen, IZuStdStream*& out_pStream,
                             bool in_bSyncOpen) = 0;
  // The same rules for the open; null buffer settings: none. Besides ZU_InsufficientMemory it
  // refuses, before allocating, with ZU_InvalidParameter an open naming both or neither of name and
  // ID, and a loop whose start is not before its end. Without in_bSyncOpen a failing open is seen
  // later as ZU_Fail from the stream.
  virtual ZURESULT CreateAuto(const ZuFileOpenData& in_FileOpen, const ZuAutoStmHeuristics& in_heuristics,
                              const ZuAutoStmBufSettings* in_pBufferSettings, IZuAutoStream*& out_pStream,
                              bool in_bSyncOpen, bool in_bCaching = false) = 0;
  // Over memory the caller owns and keeps alive until the stream is destroyed. ZU_InvalidParameter
  // also for a NaN throughput and for a null buffer of non-zero size.
  virtual ZURESULT CreateAuto(void* in_pBuffer, ZuUInt64 in_uSize, const ZuAutoStmHeuristics& in_heuristics,
                              IZuAutoStream*& out_pStream) = 0;
  // A pinned file keeps an automatic stream open for as long as it has pins, one pin per call.
  virtual ZURESULT PinFileInCache(ZuFileID in_fileID, ZuFileSystemFlags* in_pFSFlags, ZuPriority in_uPriority) = 0;
  virtual ZURESULT UnpinFileInCache(ZuFileID in_fileID, ZuPriority in_uPriority) = 0;
  virtual ZURESULT UpdateCachingPriority(ZuFileID in_fileID, ZuPriority in_uPriority,
                                         ZuPriority in_uOldPriority) = 0;
  virtual ZURESULT GetBufferStatusForPinnedFile(ZuFileID in_fileID, ZuReal32& out_fPercentBuffered,
                                                bool& out_bCacheFull) = 0;
  // The data of a stream over memory moved to in_pNewStart. ZU_InvalidParameter for any other stream.
  virtual ZURESULT RelocateMemoryStream(IZuAutoStream* in_pStream, ZuUInt8* in_pNewStart) = 0;

 protected:
  virtual ~IZuStreamMgr() {}
};

namespace StreamMgr {

// Null when the memory manager is not initialised; the existing manager when there is one.
IZuStreamMgr* Create(const ZuStreamMgrSettings& in_settings);
void GetDefaultSettings(ZuStreamMgrSettings& out_settings);

// Language folder of language-specific files. ZU_Fail for null, 32 characters or more, or a name
// that ends in a separator.
ZURESULT SetCurrentLanguage(const ZuOSChar* in_pszLanguageName);
const ZuOSChar* GetCurrentLanguage();

typedef void (*ZuLanguageChangeHandler)(const ZuOSChar* const in_pLanguageName, void* in_pCookie);
ZURESULT AddLanguageChangeObserver(ZuLanguageChangeHandler in_handler, void* in_pCookie);
void RemoveLanguageChangeObserver(void* in_pCookie);

// Empties the stream cache of every device.
void FlushAllCaches();

// The file position of the oldest buffer the automatic stream holds, or the position of the next
// one it will hand out when it holds none.
ZuUInt64 GetCurBufferPositionFromAutoStm(IZuAutoStream* in_pStream);

}  // namespace StreamMgr
}  // namespace ZU
