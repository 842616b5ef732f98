/*
 * Serves a stream manager device from the local file system with blocking POSIX calls. An open
 * turns the request into a path, opens it and keeps the file descriptor in a ZuFileDesc, which the
 * transfers read back and Close frees. Each batch item gets its callback before the next one
 * starts, so no transfer is pending when a batch call returns. Counters, and lists filled while
 * recording is on, keep what was requested.
 */
#include "ZuTestPosixFileHook.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZuTest {

namespace {

int FdOf(const ZuFileDesc* in_pDesc) { return (int)(intptr_t)in_pDesc->hFile; }

}  // namespace

ZURESULT PosixFileHook::ResultOfErrno(int in_errno) {
  switch (in_errno) {
    case ENOENT:
    case ENOTDIR:  // a folder on the way is a file: the file is not there either
      return ZU_FileNotFound;
    case EACCES:
    case EPERM:
      return ZU_FilePermissionError;
    default:
      return ZU_UnknownFileError;
  }
}

PosixFileHook::PosixFileHook()
    : m_nOpens(0), m_nReads(0), m_nWrites(0), m_nCloses(0), m_nBlockSizeQueries(0), m_deviceID(ZU_INVALID_DEVICE_ID) {}

PosixFileHook::~PosixFileHook() { Term(); }

ZURESULT PosixFileHook::Init(const ZuDeviceSettings& in_settings) {
  return ZU::StreamMgr::CreateDevice(in_settings, this, m_deviceID);
}

// The device ID also tells whether a device exists, so the destructor may follow an explicit Term
// harmlessly. It is cleared even when DestroyDevice fails, so the destruction is not tried twice.
ZURESULT PosixFileHook::Term() {
  if (m_deviceID == ZU_INVALID_DEVICE_ID) return ZU_Success;
  const ZURESULT r = ZU::StreamMgr::DestroyDevice(m_deviceID);
  m_deviceID = ZU_INVALID_DEVICE_ID;
  return r;
}

// No separator is added after the base path, so that path must end with one. With base "b/" and
// language folder "en", a language-specific ZU_COMPANYID_FENVO read of ID 12 gives
// "b/Media/en/12.fem", or "b/en/12.bnk" when the codec is ZU_CODECID_BANK.
std::string PosixFileHook::BuildPath(const ZuFileOpenData& in_open) const {
  const bool bWrite = in_open.eOpenMode != ZU_OpenModeRead;
  std::string path = bWrite && !m_writePath.empty() ? m_writePath : m_banksPath;
  const char* pszExtension = "";
  if (in_open.pFlags && in_open.eOpenMode == ZU_OpenModeRead) {
    const ZuFileSystemFlags& flags = *in_open.pFlags;
    if (flags.uCompanyID == ZU_COMPANYID_EXTERNAL) {
      pszExtension = ".fem";
    } else if (flags.uCompanyID == ZU_COMPANYID_FENVO) {
      if (flags.uCodecID != ZU_CODECID_BANK) {
        path += "Media/";
        pszExtension = ".fem";
      } else {
        pszExtension = ".bnk";
      }
      if (flags.bIsLanguageSpecific) {
        path += m_languageFolder;
        path += "/";
      }
    }
  }
  // A file opened by name keeps that name as given, without an added extension, though the folders
  // chosen above still apply.
  if (in_open.fileID == ZU_INVALID_FILE_ID) {
    path += in_open.pszFileName ? in_open.pszFileName : "";
  } else {
    path += std::to_string(in_open.fileID);
    path += pszExtension;
  }
  return path;
}

ZURESULT PosixFileHook::OpenOne(ZuAsyncFileOpenData& io_open) {
  io_open.pFileDesc = nullptr;
  ZuFileDesc* pDesc = static_cast<ZuFileDesc*>(ZU::MemoryMgr::Malloc(ZuMemID_Streaming, sizeof(ZuFileDesc)));
  if (!pDesc) return ZU_InsufficientMemory;
  memset(pDesc, 0, sizeof(*pDesc));
  pDesc->deviceID = ZU_INVALID_DEVICE_ID;

  int flags;
  switch (io_open.eOpenMode) {
    case ZU_OpenModeRead:
      flags = O_RDONLY;
      break;
    case ZU_OpenModeWrite:
    case ZU_OpenModeWriteOvrwr:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case ZU_OpenModeReadWrite:
      // Without O_CREAT a missing file fails as not found, and without O_TRUNC the existing
      // content is kept.
      flags = O_RDWR;
      break;
    default:
      // O_RDONLY may be 0, so an unknown mode is marked by a negative value.
      flags = -1;
      break;
  }
  const std::string path = BuildPath(io_open);
  if (flags < 0) {
    ZU::MemoryMgr::Free(ZuMemID_Streaming, pDesc);
    return ZU_UnknownFileError;
  }
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    // errno is saved first because close and Free may overwrite it.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ZU::MemoryMgr::Free(ZuMemID_Streaming, pDesc);
    return ResultOfErrno(err);
  }
  pDesc->iFileSize = (ZuInt64)st.st_size;
  pDesc->uSector = 0;
  pDesc->hFile = (ZuFileHandle)(intptr_t)fd;
  pDesc->deviceID = m_deviceID;
  io_open.pFileDesc = pDesc;
  return ZU_Success;
}

void PosixFileHook::BatchOpen(ZuUInt32 in_uNumFiles, ZuAsyncFileOpenData** in_ppItems) {
  for (ZuUInt32 i = 0; i < in_uNumFiles; ++i) {
    ++m_nOpens;
    ZuAsyncFileOpenData* pItem = in_ppItems[i];
    const ZURESULT r = OpenOne(*pItem);
    // Recorded before the callback, so whoever the callback wakes already finds this open listed.
    // Failed opens are listed too, but only a successful one has a descriptor to map to its path.
    if (m_bRecording) {
      std::lock_guard<std::mutex> g(m_recordLock);
      const std::string path = BuildPath(*pItem);
      m_opened.push_back(path);
      if (r == ZU_Success) m_paths[pItem->pFileDesc] = path;
    }
    pItem->pCallback(pItem, r);
  }
}

// Loops over short transfers; whether every requested byte moved.
bool PosixFileHook::TransferAll(const BatchIoTransferItem& in_item, bool in_bWrite) {
  ZuAsyncIOTransferInfo* pInfo = in_item.pTransferInfo;
  const int fd = FdOf(in_item.pFileDesc);
  char* pBytes = static_cast<char*>(pInfo->pBuffer);
  ZuUInt32 done = 0;
  while (done < pInfo->uRequestedSize) {
    const size_t want = pInfo->uRequestedSize - done;
    // The position goes with each call, so the descriptor's own offset plays no part. If 1000 of
    // 4096 bytes at 8192 arrive first, the next call asks for 3096 at 9192.
    const off_t at = (off_t)(pInfo->uFilePosition + done);
    const ssize_t n = in_bWrite ? ::pwrite(fd, pBytes + done, want, at) : ::pread(fd, pBytes + done, want, at);
    if (n < 0 && errno == EINTR) continue;
    // Zero from pread is the end of the file; stopping here leaves done short, which the caller
    // reports as a failure.
    if (n <= 0) break;
    done += (ZuUInt32)n;
  }
  return done == pInfo->uRequestedSize;
}

void PosixFileHook::BatchRead(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) {
  for (ZuUInt32 i = 0; i < in_uNumTransfers; ++i) {
    // The local copy keeps this read's own number, counted from 1, for the comparison with
    // m_iFailRead. With m_iFailRead at 2, the second read is recorded but fails without touching
    // the file.
    const int nRead = ++m_nReads;
    ZuAsyncIOTransferInfo* pInfo = in_pTransferItems[i].pTransferInfo;
    if (m_bRecording) {
      std::lock_guard<std::mutex> g(m_recordLock);
      m_reads.push_back({m_paths[in_pTransferItems[i].pFileDesc], pInfo->uFilePosition, pInfo->uRequestedSize});
    }
    if (nRead == m_iFailRead.load()) {
      pInfo->pCallback(pInfo, ZU_Fail);
      continue;
    }
    // A read that could not deliver every requested byte fails.
    pInfo->pCallback(pInfo, TransferAll(in_pTransferItems[i], false) ? ZU_Success : ZU_Fail);
  }
}

void PosixFileHook::BatchWrite(ZuUInt32 in_uNumTransfers, BatchIoTransferItem* in_pTransferItems) {
  for (ZuUInt32 i = 0; i < in_uNumTransfers; ++i) {
    ++m_nWrites;
    ZuAsyncIOTransferInfo* pInfo = in_pTransferItems[i].pTransferInfo;
    // Success when every requested byte was stored (not when the file length equals the request).
    pInfo->pCallback(pInfo, TransferAll(in_pTransferItems[i], true) ? ZU_Success : ZU_Fail);
  }
}

// Nothing is left to cancel, as the batch calls finish their transfers before they return.
void PosixFileHook::BatchCancel(ZuUInt32, BatchIoTransferItem*, bool**) {}

ZURESULT PosixFileHook::Close(ZuFileDesc* in_pFileDesc) {
  if (!in_pFileDesc) return ZU_Fail;
  if (m_bRecording) {
    std::lock_guard<std::mutex> g(m_recordLock);
    // Erased while the descriptor is still allocated: once freed, its address could be reused by
    // another open, whose entry would then be lost.
    m_paths.erase(in_pFileDesc);
  }
  ++m_nCloses;
  const int err = ::close(FdOf(in_pFileDesc));
  // The descriptor goes whatever close says: a failed close must not leak it.
  ZU::MemoryMgr::Free(ZuMemID_Streaming, in_pFileDesc);
  return err == 0 ? ZU_Success : ZU_Fail;
}

ZuUInt32 PosixFileHook::GetBlockSize(ZuFileDesc&) {
  ++m_nBlockSizeQueries;
  // A block of one byte puts no alignment demand on positions or sizes.
  return 1;
}

void PosixFileHook::GetDeviceDesc(ZuDeviceDesc&) {}

ZuUInt32 PosixFileHook::GetDeviceData() { return 1; }

std::vector<std::string> PosixFileHook::OpenedPaths() {
  std::lock_guard<std::mutex> g(m_recordLock);
  return m_opened;
}

std::vector<PosixFileHook::ReadRecord> PosixFileHook::Reads() {
  std::lock_guard<std::mutex> g(m_recordLock);
  return m_reads;
}

// m_paths is kept, so reads of files that are still open go on being recorded under their paths.
void PosixFileHook::ClearRecords() {
  std::lock_guard<std::mutex> g(m_recordLock);
  m_opened.clear();
  m_reads.clear();
}

}  // namespace ZuTest
