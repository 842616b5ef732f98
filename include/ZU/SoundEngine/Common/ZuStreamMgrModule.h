// What the host supplies to the stream manager: the low-level I/O hook that opens, reads, writes,
// cancels and closes files for one stream device, the file-location resolver that picks the device of
// each open, the records that cross those interfaces, and the functions that create and drive devices.
#pragma once

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"

typedef void* ZuFileHandle;  // the hook's own handle, opaque to the stream manager

// An open file: allocated and filled by the hook's open, freed by its Close.
struct ZuFileDesc {
  ZuInt64 iFileSize;
  ZuUInt64 uSector;  // start of the file on the device, in units of its block size
  ZuFileHandle hFile;
  ZuDeviceID deviceID;
};

struct ZuIoHeuristics {
  ZuReal32 fDeadline;  // milliseconds before the data is needed; 0 = already late
  ZuPriority priority;
};

struct ZuIOTransferInfo {
  ZuUInt64 uFilePosition;   // absolute position on the device: file position + uSector x block size
  ZuUInt32 uBufferSize;     // a multiple of the block size
  ZuUInt32 uRequestedSize;  // at most uBufferSize
};

struct ZuAsyncIOTransferInfo;
struct ZuAsyncFileOpenData;

typedef void (*ZuIOCallback)(ZuAsyncIOTransferInfo* in_pTransferInfo, ZURESULT in_eResult);
typedef void (*ZuFileOpenCallback)(ZuAsyncFileOpenData* in_pOpenInfo, ZURESULT in_eResult);

struct ZuAsyncIOTransferInfo : public ZuIOTransferInfo {
  void* pBuffer;
  ZuIOCallback pCallback;  // set by the stream manager
  void* pCookie;           // the stream manager's; never touched by the hook
  void* pUserData;         // free for the hook
};

// One open. The stream manager owns the record; the hook fills pFileDesc (and may name the stream)
// and then calls pCallback exactly once.
struct ZuAsyncFileOpenData : public ZuFileOpenData {
  ZuAsyncFileOpenData() : pCallback(nullptr), pCookie(nullptr), pFileDesc(nullptr), pCustomData(nullptr),
                          pszStreamName(nullptr) {}
  ~ZuAsyncFileOpenData();

  // Copies the name (ZuMemID_Streaming), replacing any earlier one; null clears it.
  ZURESULT SetStreamName(const ZuOSChar* in_pszStreamName);

  ZuFileOpenCallback pCallback;
  void* pCookie;
  ZuFileDesc* pFileDesc;
  void* pCustomData;
  ZuOSChar* pszStreamName;

 private:
  ZuAsyncFileOpenData(const ZuAsyncFileOpenData&) = delete;
  ZuAsyncFileOpenData& operator=(const ZuAsyncFileOpenData&) = delete;
};

struct ZuDeviceDesc {
  ZuDeviceID deviceID;
  bool bCanWrite;
  bool bCanRead;
  char16_t szDeviceName[16];
  ZuUInt32 uStringSize;
};

// One device's access to storage. Every Batch* item completes exactly once through its callback,
// inside the batch call or later, from any thread. The stream manager never holds its locks while it
// calls the hook, except around BatchCancel.
class IZuLowLevelIOHook {
 public:
  struct BatchIoTransferItem {
    ZuFileDesc* pFileDesc;
    ZuIoHeuristics ioHeuristics;
    ZuAsyncIOTransferInfo* pTransferInfo;
  };

  virtual ~IZuLowLevelIOHook() {}

  virtual ZURESULT Close(ZuFileDesc* in_pFileDesc) = 0;
  virtual ZuUInt32 GetBlockSize(ZuFileDesc& in_fileDesc) = 0;
  virtual void GetDeviceDesc(ZuDeviceDesc& out_deviceDesc) = 0;
  virtual ZuUInt32 GetDeviceData() = 0;
  virtual void BatchOpen(ZuUInt32 in_uNumFiles, ZuAsyncFileOpenData** in_ppItems) = 0;
  virtual void BatchRead(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) = 0;
  virtual void BatchWrite(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) = 0;
  // The flag is true on entry when every pending transfer of that file is being dropped; leave it
  // true after cancelling them all at once, or set it false to be asked transfer by transfer.
  // A cancelled transfer must still complete through its callback.
  virtual void BatchCancel(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems,
                           bool** io_ppbCancelAllTransfersForThisFile) = 0;
  virtual ZURESULT OutputSearchedPaths(ZURESULT /*in_result*/, const ZuFileOpenData& /*in_FileOpen*/,
                                       ZuOSChar* /*out_searchedPath*/, ZuInt32 /*in_pathSize*/) {
    return ZU_NotImplemented;
  }
};

// Tells on which device each open is tried.
class IZuFileLocationResolver {
 public:
  virtual ~IZuFileLocationResolver() {}

  // io_idDevice: the device last tried (ZU_INVALID_DEVICE_ID before the first try). ZU_Success with
  // the next device (ZU_INVALID_DEVICE_ID = none left); ZU_NotImplemented leaves the choice to the
  // stream manager (device 0, once); any other code fails the open.
  virtual ZURESULT GetNextPreferredDevice(ZuAsyncFileOpenData& /*in_FileOpen*/, ZuDeviceID& /*io_idDevice*/) {
    return ZU_NotImplemented;
  }
};

struct ZuDeviceSettings {
  void* pIOMemory;           // host memory for the I/O pool; null = the device allocates it
  ZuUInt32 uIOMemorySize;    // 0 = no pool
  ZuUInt32 uIOMemoryAlignment;
  ZuUInt32 ePoolAttributes;  // memory-category flag bits OR-ed into ZuMemID_StreamingIO
  ZuUInt32 uGranularity;     // largest single transfer
  ZuThreadProperties threadProperties;
  ZuReal32 fTargetAutoStmBufferLength;  // milliseconds
  ZuUInt32 uMaxConcurrentIO;            // 1 to 1024
  bool bUseStreamCache;
  ZuUInt32 uMaxCachePinnedBytes;
};

#define ZU_MAX_CONCURRENT_IO 1024u

namespace ZU {
namespace StreamMgr {

void GetDefaultDeviceSettings(ZuDeviceSettings& out_settings);

void SetFileLocationResolver(IZuFileLocationResolver* in_pResolver);
IZuFileLocationResolver* GetFileLocationResolver();

// ZU_StreamMgrNotInitialized without a stream manager; ZU_InvalidParameter for a null hook or settings
// no device can work with, before anything is allocated.
ZURESULT CreateDevice(const ZuDeviceSettings& in_settings, IZuLowLevelIOHook* in_pLowLevelHook,
                      ZuDeviceID& out_idDevice);

// Returns once every stream of the device is gone (each owner destroys its own). A stream still
// alive after the destruction timeout is failed and cut off from the device, and the call returns
// ZU_ResourceInUse; the slot is freed in every case. ZU_InvalidParameter for an unknown ID.
ZURESULT DestroyDevice(ZuDeviceID in_deviceID);

// How long DestroyDevice waits for the last streams of a device (milliseconds; 5000 at load).
void SetDeviceDestroyTimeout(ZuUInt32 in_uMilliseconds);

// One I/O pass of every device, in ID order, for devices created without their own I/O thread.
// ZU_InvalidState while devices run their own thread.
ZURESULT PerformIO();

bool UsingIOThread();
void SetUsingIOThread(bool in_bUseIOThread);
void ResetUsingIOThread();

// Diagnostics: the places where the open looked for its file, separated by "; ", within in_iPathSize
// characters including the terminator.
void OutputSearchedPaths(ZURESULT in_result, ZuAsyncFileOpenData& in_FileOpen, ZuOSChar* out_searchedPath,
                         ZuInt32 in_iPathSize);
void MonitorFileOpenError(ZURESULT in_result, ZuAsyncFileOpenData& in_FileOpen);

}  // namespace StreamMgr
}  // namespace ZU
