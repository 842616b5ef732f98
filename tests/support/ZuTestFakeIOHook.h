// A scriptable asynchronous low-level I/O hook: opens, reads and writes wait in queues until the test
// completes them, in any order and with any result. Files are virtual: a size, and the bytes
// PatternByte(position) unless given or written. Completions are made without the hook's own lock
// held, so the stream manager may call back into the hook from its callbacks.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"

namespace ZuTest {

class FakeIOHook : public IZuLowLevelIOHook {
 public:
  enum CancelMode {
    Cancel_Ignore,              // cancel requests are only counted
    Cancel_CompleteInCall,      // the named transfer completes with ZU_Cancelled inside BatchCancel
    Cancel_CompleteFileInCall,  // every pending transfer of the file completes inside BatchCancel
  };

  struct PendingTransfer {
    ZuAsyncIOTransferInfo* pInfo;
    ZuFileDesc* pFileDesc;
    ZuIoHeuristics heuristics;
    bool bWrite;
    int nCancelRequests;
  };

  struct OpenRecord {
    std::string name;
    ZuFileID fileID;
    bool bLanguageSpecific;  // the flag as the open saw it
    ZuOpenMode eMode;
  };

  FakeIOHook();
  ~FakeIOHook() override;

  static ZuUInt8 PatternByte(ZuUInt64 in_uPosition) { return (ZuUInt8)(in_uPosition * 7 + (in_uPosition >> 9)); }

  // Files the hook can open, by name or by ID.
  void AddFile(const char* in_pszName, ZuInt64 in_iSize);
  void AddFile(ZuFileID in_fileID, ZuInt64 in_iSize);
  // Files whose bytes are the given ones (a medium laid out by a test), by name or by ID.
  void AddFileBytes(const char* in_pszName, const std::vector<ZuUInt8>& in_bytes);
  void AddFileBytes(ZuFileID in_fileID, const std::vector<ZuUInt8>& in_bytes);
  // Opens a name only when the open's language flag is in_bLanguage (other opens of it fail).
  void AddFileWithLanguage(const char* in_pszName, ZuInt64 in_iSize, bool in_bLanguage);

  void SetCompleteOpensInCall(bool in_b) { m_bCompleteOpensInCall = in_b; }
  // Reads then complete with success inside BatchRead, as a hook over memory does.
  void SetCompleteReadsInCall(bool in_b) { m_bCompleteReadsInCall = in_b; }
  void SetCancelMode(CancelMode in_eMode) { m_eCancelMode = in_eMode; }
  void SetBlockSize(ZuUInt32 in_uBlockSize) { m_uBlockSize = in_uBlockSize; }
  void SetOpenFailure(ZURESULT in_eResult) { m_eOpenFailure = in_eResult; }

  size_t NumPendingOpens();
  size_t NumPendingTransfers();
  PendingTransfer GetPendingTransfer(size_t in_uIndex);
  // The pending transfer's index by file position, or -1.
  int FindPendingTransfer(ZuUInt64 in_uFilePosition);

  // Completes the in_uIndex-th pending open (arrival order).
  void CompleteOpen(size_t in_uIndex, ZURESULT in_eResult = ZU_Success);
  // Completes the in_uIndex-th pending transfer (arrival order). A successful read delivers its data.
  void CompleteTransfer(size_t in_uIndex, ZURESULT in_eResult = ZU_Success);
  void CompleteAllTransfers(ZURESULT in_eResult = ZU_Success);

  // Bytes written to a file (by name or ID key), up to its written end.
  std::vector<ZuUInt8> WrittenBytes(const char* in_pszName);

  ZURESULT Close(ZuFileDesc* in_pFileDesc) override;
  ZuUInt32 GetBlockSize(ZuFileDesc& in_fileDesc) override;
  void GetDeviceDesc(ZuDeviceDesc& out_deviceDesc) override;
  ZuUInt32 GetDeviceData() override;
  void BatchOpen(ZuUInt32 in_uNumFiles, ZuAsyncFileOpenData** in_ppItems) override;
  void BatchRead(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) override;
  void BatchWrite(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) override;
  void BatchCancel(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems,
                   bool** io_ppbCancelAllTransfersForThisFile) override;

  std::atomic<int> m_nBatchOpenCalls;
  std::atomic<int> m_nBatchReadCalls;
  std::atomic<int> m_nBatchWriteCalls;
  std::atomic<int> m_nReads;
  std::atomic<int> m_nWrites;
  std::atomic<int> m_nCancels;
  std::atomic<int> m_nCloses;
  std::atomic<int> m_nBlockSizeQueries;
  std::atomic<int> m_nMaxTransfersInFlight;  // most transfers waiting at once
  std::vector<OpenRecord> OpenRecords();
  std::vector<bool> CancelFlagsSeen();  // the cancel-all flag on entry, per BatchCancel

 private:
  struct File {
    ZuInt64 iSize;
    int languageRule;  // -1 any, 0 only without the flag, 1 only with it
    std::vector<ZuUInt8> written;
    bool bWritten;
  };

  ZURESULT OpenOne(ZuAsyncFileOpenData& io_open);
  void Deliver(const PendingTransfer& in_transfer, ZURESULT in_eResult);
  static std::string KeyOf(const ZuFileOpenData& in_open);

  std::mutex m_mutex;
  std::map<std::string, File> m_files;
  std::map<ZuFileDesc*, std::string> m_openFiles;
  std::vector<ZuAsyncFileOpenData*> m_pendingOpens;
  std::vector<PendingTransfer> m_pendingTransfers;
  std::vector<OpenRecord> m_openRecords;
  std::vector<bool> m_cancelFlags;
  bool m_bCompleteOpensInCall;
  std::atomic<bool> m_bCompleteReadsInCall;
  CancelMode m_eCancelMode;
  ZuUInt32 m_uBlockSize;
  ZURESULT m_eOpenFailure;
};

}  // namespace ZuTest
