// A low-level I/O hook over the local file system for the engine's tests and tools, with the path
// rules of the game's own hook: every file lies under the banks path; read opens with flags of the
// engine's own files look in "Media/" for media and in the language folder for language-specific
// files, and files opened by ID are named "<ID>.bnk" (banks) or "<ID>.fem" (media, external sources);
// opens for writing may have a folder of their own.
// Every operation completes inside the batch call; a failed open says why (see ResultOfErrno).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"

namespace ZuTest {

class PosixFileHook : public IZuLowLevelIOHook {
 public:
  PosixFileHook();
  ~PosixFileHook() override;  // destroys the device when it is still registered

  // Creates the device over this hook (ZU_Success, or the stream manager's failure).
  ZURESULT Init(const ZuDeviceSettings& in_settings);
  // Destroys the device; its result (ZU_Success when there was none).
  ZURESULT Term();
  ZuDeviceID DeviceID() const { return m_deviceID; }

  void SetBanksPath(const char* in_pszPath) { m_banksPath = in_pszPath; }
  void SetLanguageFolder(const char* in_pszFolder) { m_languageFolder = in_pszFolder; }
  // Opens for writing look here instead of the banks path (empty: the banks path).
  void SetWritePath(const char* in_pszPath) { m_writePath = in_pszPath; }
  // The path an open looks at.
  std::string BuildPath(const ZuFileOpenData& in_open) const;
  // What a failed open answers for its errno: a missing file ZU_FileNotFound, no permission
  // ZU_FilePermissionError, anything else ZU_UnknownFileError.
  static ZURESULT ResultOfErrno(int in_errno);

  ZURESULT Close(ZuFileDesc* in_pFileDesc) override;
  ZuUInt32 GetBlockSize(ZuFileDesc& in_fileDesc) override;
  void GetDeviceDesc(ZuDeviceDesc& out_deviceDesc) override;
  ZuUInt32 GetDeviceData() override;
  void BatchOpen(ZuUInt32 in_uNumFiles, ZuAsyncFileOpenData** in_ppItems) override;
  void BatchRead(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) override;
  void BatchWrite(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) override;
  void BatchCancel(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems,
                   bool** io_ppbCancelAllTransfersForThisFile) override;

  // With recording on, every open's path and every read's (path, position, size), in order.
  struct ReadRecord {
    std::string path;
    ZuUInt64 uPosition;
    ZuUInt32 uSize;
  };
  void SetRecording(bool in_b) { m_bRecording = in_b; }
  std::vector<std::string> OpenedPaths();
  std::vector<ReadRecord> Reads();
  void ClearRecords();
  // The read that m_nReads counts as this one (1 the first) fails; 0: none.
  std::atomic<int> m_iFailRead{0};

  // Calls made so far.
  std::atomic<int> m_nOpens;
  std::atomic<int> m_nReads;
  std::atomic<int> m_nWrites;
  std::atomic<int> m_nCloses;
  std::atomic<int> m_nBlockSizeQueries;

 private:
  ZURESULT OpenOne(ZuAsyncFileOpenData& io_open);
  static bool TransferAll(const BatchIoTransferItem& in_item, bool in_bWrite);

  std::mutex m_recordLock;
  std::atomic<bool> m_bRecording{false};
  std::map<const ZuFileDesc*, std::string> m_paths;
  std::vector<std::string> m_opened;
  std::vector<ReadRecord> m_reads;

  ZuDeviceID m_deviceID;
  std::string m_banksPath;
  std::string m_languageFolder;
  std::string m_writePath;
};

}  // namespace ZuTest
