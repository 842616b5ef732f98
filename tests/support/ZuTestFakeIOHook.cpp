/*
 * Plays the part of a disk for the stream manager, with files that exist only as map entries. An
 * open resolves a key to an entry and hands out a descriptor, and m_openFiles leads from that
 * descriptor back to the key when a transfer moves bytes. Requests either finish inside their
 * batch call or wait in a queue until the test completes or cancels them; both routes end in the
 * request's callback. One mutex guards the maps and queues, and it is released before a callback
 * runs because callbacks may re-enter the hook.
 */
#include "ZuTestFakeIOHook.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZuTest {

FakeIOHook::FakeIOHook()
    : m_nBatchOpenCalls(0),
      m_nBatchReadCalls(0),
      m_nBatchWriteCalls(0),
      m_nReads(0),
      m_nWrites(0),
      m_nCancels(0),
      m_nCloses(0),
      m_nBlockSizeQueries(0),
      m_nMaxTransfersInFlight(0),
      m_bCompleteOpensInCall(true),
      m_bCompleteReadsInCall(false),
      m_eCancelMode(Cancel_Ignore),
      m_uBlockSize(1),
      m_eOpenFailure(ZU_FileNotFound) {}

FakeIOHook::~FakeIOHook() {}

// A valid ID wins over a name: file 42 gets the key "#42", which is also what WrittenBytes expects
// for it. With neither, the key is empty.
std::string FakeIOHook::KeyOf(const ZuFileOpenData& in_open) {
  if (in_open.fileID != ZU_INVALID_FILE_ID) return "#" + std::to_string(in_open.fileID);
  return in_open.pszFileName ? in_open.pszFileName : "";
}

void FakeIOHook::AddFile(const char* in_pszName, ZuInt64 in_iSize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files[in_pszName] = File{in_iSize, -1, {}, false};
}

void FakeIOHook::AddFile(ZuFileID in_fileID, ZuInt64 in_iSize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files["#" + std::to_string(in_fileID)] = File{in_iSize, -1, {}, false};
}

// Marking the entry as written makes reads return these bytes instead of the pattern. Adding a key
// again replaces its entry.
void FakeIOHook::AddFileBytes(const char* in_pszName, const std::vector<ZuUInt8>& in_bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files[in_pszName] = File{(ZuInt64)in_bytes.size(), -1, in_bytes, true};
}

void FakeIOHook::AddFileBytes(ZuFileID in_fileID, const std::vector<ZuUInt8>& in_bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files["#" + std::to_string(in_fileID)] = File{(ZuInt64)in_bytes.size(), -1, in_bytes, true};
}

void FakeIOHook::AddFileWithLanguage(const char* in_pszName, ZuInt64 in_iSize, bool in_bLanguage) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files[in_pszName] = File{in_iSize, in_bLanguage ? 1 : 0, {}, false};
}

size_t FakeIOHook::NumPendingOpens() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingOpens.size();
}

size_t FakeIOHook::NumPendingTransfers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingTransfers.size();
}

FakeIOHook::PendingTransfer FakeIOHook::GetPendingTransfer(size_t in_uIndex) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pendingTransfers.at(in_uIndex);
}

// Only positions are compared, so when two files wait at the same position the earlier arrival is
// returned.
int FakeIOHook::FindPendingTransfer(ZuUInt64 in_uFilePosition) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t i = 0; i < m_pendingTransfers.size(); ++i)
    if (m_pendingTransfers[i].pInfo->uFilePosition == in_uFilePosition) return (int)i;
  return -1;
}

std::vector<FakeIOHook::OpenRecord> FakeIOHook::OpenRecords() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_openRecords;
}

std::vector<bool> FakeIOHook::CancelFlagsSeen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cancelFlags;
}

std::vector<ZuUInt8> FakeIOHook::WrittenBytes(const char* in_pszName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_files.find(in_pszName);
  return it == m_files.end() ? std::vector<ZuUInt8>() : it->second.written;
}

ZURESULT FakeIOHook::OpenOne(ZuAsyncFileOpenData& io_open) {
  const std::string key = KeyOf(io_open);
  const bool bLanguage = io_open.pFlags && io_open.pFlags->bIsLanguageSpecific;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Recorded before the lookup, so opens that go on to fail are listed too.
  m_openRecords.push_back(OpenRecord{io_open.pszFileName ? io_open.pszFileName : "", io_open.fileID, bLanguage,
                                     io_open.eOpenMode});
  auto it = m_files.find(key);
  const bool bWriteMode = io_open.eOpenMode != ZU_OpenModeRead;
  // A missing file fails only a read open; the other modes create it empty.
  if (it == m_files.end()) {
    if (!bWriteMode) return m_eOpenFailure;
    it = m_files.emplace(key, File{0, -1, {}, true}).first;
  }
  // Checked before the descriptor is allocated, so a refusal has nothing to free.
  if (it->second.languageRule >= 0 && it->second.languageRule != (bLanguage ? 1 : 0)) return m_eOpenFailure;
  ZuFileDesc* pDesc = static_cast<ZuFileDesc*>(ZU::MemoryMgr::Malloc(ZuMemID_Streaming, sizeof(ZuFileDesc)));
  if (!pDesc) return ZU_InsufficientMemory;
  memset(pDesc, 0, sizeof(*pDesc));
  // These two modes truncate; other modes keep the size and bytes already there.
  if (io_open.eOpenMode == ZU_OpenModeWrite || io_open.eOpenMode == ZU_OpenModeWriteOvrwr) {
    it->second.iSize = 0;
    it->second.written.clear();
    it->second.bWritten = true;
  }
  pDesc->iFileSize = it->second.iSize;
  pDesc->hFile = pDesc;
  m_openFiles[pDesc] = key;
  io_open.pFileDesc = pDesc;
  return ZU_Success;
}

void FakeIOHook::BatchOpen(ZuUInt32 in_uNumFiles, ZuAsyncFileOpenData** in_ppItems) {
  ++m_nBatchOpenCalls;
  for (ZuUInt32 i = 0; i < in_uNumFiles; ++i) {
    if (m_bCompleteOpensInCall) {
      const ZURESULT r = OpenOne(*in_ppItems[i]);
      in_ppItems[i]->pCallback(in_ppItems[i], r);
    } else {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pendingOpens.push_back(in_ppItems[i]);
    }
  }
}

// The file is looked up now, not when the open arrived, so files added meanwhile are found and the
// open can still fail under a success result. Another result skips OpenOne and leaves no record.
// Later opens move down one index.
void FakeIOHook::CompleteOpen(size_t in_uIndex, ZURESULT in_eResult) {
  ZuAsyncFileOpenData* pItem;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pItem = m_pendingOpens.at(in_uIndex);
    m_pendingOpens.erase(m_pendingOpens.begin() + (long)in_uIndex);
  }
  const ZURESULT r = in_eResult == ZU_Success ? OpenOne(*pItem) : in_eResult;
  pItem->pCallback(pItem, r);
}

void FakeIOHook::BatchRead(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) {
  ++m_nBatchReadCalls;
  if (m_bCompleteReadsInCall) {
    // These reads never enter the queue, so they cannot be cancelled and do not count as in
    // flight. The mutex is not held here because Deliver takes it.
    for (ZuUInt32 i = 0; i < in_uNumTransfers; ++i) {
      ++m_nReads;
      Deliver(PendingTransfer{in_pTransferItems[i].pTransferInfo, in_pTransferItems[i].pFileDesc,
                              in_pTransferItems[i].ioHeuristics, false, 0},
              ZU_Success);
    }
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ZuUInt32 i = 0; i < in_uNumTransfers; ++i) {
    ++m_nReads;
    m_pendingTransfers.push_back(PendingTransfer{in_pTransferItems[i].pTransferInfo, in_pTransferItems[i].pFileDesc,
                                                 in_pTransferItems[i].ioHeuristics, false, 0});
  }
  // Measured after the whole batch is queued; waiting writes count as well as reads.
  if ((int)m_pendingTransfers.size() > m_nMaxTransfersInFlight) m_nMaxTransfersInFlight = (int)m_pendingTransfers.size();
}

// Writes are queued even when reads are set to complete in the call.
void FakeIOHook::BatchWrite(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) {
  ++m_nBatchWriteCalls;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ZuUInt32 i = 0; i < in_uNumTransfers; ++i) {
    ++m_nWrites;
    m_pendingTransfers.push_back(PendingTransfer{in_pTransferItems[i].pTransferInfo, in_pTransferItems[i].pFileDesc,
                                                 in_pTransferItems[i].ioHeuristics, true, 0});
  }
  if ((int)m_pendingTransfers.size() > m_nMaxTransfersInFlight) m_nMaxTransfersInFlight = (int)m_pendingTransfers.size();
}

// Bytes move only on success; with any other result the buffer and the file stay untouched and
// just the callback runs.
void FakeIOHook::Deliver(const PendingTransfer& in_transfer, ZURESULT in_eResult) {
  ZuAsyncIOTransferInfo* pInfo = in_transfer.pInfo;
  if (in_eResult == ZU_Success) {
    std::lock_guard<std::mutex> lock(m_mutex);
    File& file = m_files[m_openFiles[in_transfer.pFileDesc]];
    ZuUInt8* pBytes = static_cast<ZuUInt8*>(pInfo->pBuffer);
    if (in_transfer.bWrite) {
      // Writing 512 bytes at position 1024 gives an end of 1536; if 1000 bytes were held, the
      // vector grows to 1536 and bytes 1000 to 1023 become zero.
      const size_t end = (size_t)pInfo->uFilePosition + pInfo->uRequestedSize;
      if (file.written.size() < end) file.written.resize(end);
      memcpy(file.written.data() + pInfo->uFilePosition, pBytes, pInfo->uRequestedSize);
      if ((ZuInt64)end > file.iSize) file.iSize = (ZuInt64)end;
    } else {
      for (ZuUInt32 i = 0; i < pInfo->uRequestedSize; ++i) {
        const ZuUInt64 pos = pInfo->uFilePosition + i;
        // Positions past the held bytes fall back to the pattern. Position 0 gives 0 and position
        // 512 gives 3584 + 1 = 3585, cut to 1, so neighbouring 512-byte blocks differ.
        pBytes[i] = file.bWritten && pos < file.written.size() ? file.written[pos] : PatternByte(pos);
      }
    }
  }
  pInfo->pCallback(pInfo, in_eResult);
}

void FakeIOHook::CompleteTransfer(size_t in_uIndex, ZURESULT in_eResult) {
  PendingTransfer transfer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    transfer = m_pendingTransfers.at(in_uIndex);
    // Taken out before delivery, so the callback sees a queue without this transfer and may add to
    // it.
    m_pendingTransfers.erase(m_pendingTransfers.begin() + (long)in_uIndex);
  }
  Deliver(transfer, in_eResult);
}

void FakeIOHook::CompleteAllTransfers(ZURESULT in_eResult) {
  while (NumPendingTransfers()) CompleteTransfer(0, in_eResult);
}

// Transfers are matched by pointer alone, so an item no longer pending completes nothing but still
// counts as a cancel. In Cancel_Ignore mode a named transfer stays queued with its request count
// raised.
void FakeIOHook::BatchCancel(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems,
                             bool** io_ppbCancelAllTransfersForThisFile) {
  for (ZuUInt32 i = 0; i < in_uNumTransfers; ++i) {
    ++m_nCancels;
    bool* pFlag = io_ppbCancelAllTransfersForThisFile[i];
    std::vector<PendingTransfer> complete;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // One entry per item, so a batch of three adds three.
      m_cancelFlags.push_back(*pFlag);
      for (size_t k = 0; k < m_pendingTransfers.size();) {
        PendingTransfer& t = m_pendingTransfers[k];
        const bool bNamed = t.pInfo == in_pTransferItems[i].pTransferInfo;
        if (bNamed) ++t.nCancelRequests;
        const bool bTake = (m_eCancelMode == Cancel_CompleteInCall && bNamed) ||
                           (m_eCancelMode == Cancel_CompleteFileInCall && t.pFileDesc == in_pTransferItems[i].pFileDesc);
        if (bTake) {
          complete.push_back(t);
          // Erasing shifts the next transfer into slot k, so k advances only when nothing is
          // taken.
          m_pendingTransfers.erase(m_pendingTransfers.begin() + (long)k);
        } else {
          ++k;
        }
      }
      // A flag left true tells the caller that the whole file was cancelled; the other modes
      // handle at most the named transfer, so they clear it.
      if (m_eCancelMode != Cancel_CompleteFileInCall) *pFlag = false;
    }
    // Inside the cancel call, as a hook that cancels synchronously does.
    for (const PendingTransfer& t : complete) Deliver(t, ZU_Cancelled);
  }
}

ZURESULT FakeIOHook::Close(ZuFileDesc* in_pFileDesc) {
  if (!in_pFileDesc) return ZU_Fail;
  ++m_nCloses;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Forgotten before the memory is freed, since a new open could get the same address and lose
    // its own entry.
    m_openFiles.erase(in_pFileDesc);
  }
  ZU::MemoryMgr::Free(ZuMemID_Streaming, in_pFileDesc);
  return ZU_Success;
}

ZuUInt32 FakeIOHook::GetBlockSize(ZuFileDesc&) {
  ++m_nBlockSizeQueries;
  return m_uBlockSize;
}

void FakeIOHook::GetDeviceDesc(ZuDeviceDesc&) {}

ZuUInt32 FakeIOHook::GetDeviceData() { return 0; }

}  // namespace ZuTest
