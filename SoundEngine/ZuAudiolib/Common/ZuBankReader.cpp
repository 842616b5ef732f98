/*
 * Reads a bank front to back, either from a memory block the caller owns or from a stream
 * double-buffered through two halves of one allocation. A SetFile call closes whatever was open
 * before and sets up the new source. FillData, GetData and Skip then drain the current buffer
 * first, next wait for the pending read and switch to the other buffer, and after that queue
 * another read, read directly or seek. They share the per-buffer byte counts, the stream position
 * and the discard count, so these must change together.
 */
#include "ZU/SoundEngine/Common/ZuBankReader.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {
const ZuReal32 kDefaultThroughput = 1048.576f;  // bytes per ms
}

CZuBankReader::CZuBankReader()
    : m_pStreamReadBuffer(nullptr),
      m_uCurrentBufferIdx(0),
      m_uStreamBufferSize(0),
      m_pStreamBufferMemory(nullptr),
      m_uDeviceBlockSize(0),
      m_pUserReadBuffer(nullptr),
      m_pStream(nullptr),
      m_fThroughput(kDefaultThroughput),
      m_priority(ZU_DEFAULT_PRIORITY),
      m_pMemoryFile(nullptr),
      m_bIsInitDone(false),
      m_bReadPending(false),
      m_uFileSize(0),
      m_uStreamPos(0),
      m_uDiscard(0),
      m_eGetDataFailure(ZU_Success) {
  m_pStreamBuffers[0] = m_pStreamBuffers[1] = nullptr;
  m_uBufferBytesRemaining[0] = m_uBufferBytesRemaining[1] = 0;
  m_szFileName[0] = 0;
}

CZuBankReader::~CZuBankReader() { Term(); }

ZURESULT CZuBankReader::Init() {
  // A repeated call leaves the open file, throughput and priority untouched and reports this
  // through ZU_PartialSuccess.
  if (m_bIsInitDone) return ZU_PartialSuccess;
  m_priority = ZU_DEFAULT_PRIORITY;
  m_fThroughput = kDefaultThroughput;
  m_uStreamBufferSize = 0;
  Reset();
  m_bIsInitDone = true;
  return ZU_Success;
}

ZURESULT CZuBankReader::Term() {
  // The stream has to be cancelled and destroyed before the buffers are freed, because a pending
  // read may still be writing into them.
  CloseFile();
  FreeBufferMemory();
  m_bIsInitDone = false;
  return ZU_Success;
}

// Both values are checked before either is stored, so a rejected call keeps the old settings. The
// cast turns a negative priority such as -1 into 255, which lets one upper bound cover both ends.
ZURESULT CZuBankReader::SetBankLoadIOSettings(ZuReal32 in_fThroughput, ZuPriority in_priority) {
  if (isnan(in_fThroughput) || in_fThroughput < 0 || (ZuUInt8)in_priority > ZU_MAX_PRIORITY)
    return ZU_InvalidParameter;
  m_fThroughput = in_fThroughput;
  m_priority = in_priority;
  return ZU_Success;
}

// Forgets buffered bytes and positions but neither waits for a pending read nor frees memory.
// Callers must finish or cancel that read first, or the device could write into a buffer that is
// already counted as empty.
void CZuBankReader::Reset() {
  m_pStreamReadBuffer = nullptr;
  m_uBufferBytesRemaining[0] = m_uBufferBytesRemaining[1] = 0;
  m_uCurrentBufferIdx = 0;
  m_bReadPending = false;
  m_uStreamPos = 0;
  m_uDiscard = 0;
}

void CZuBankReader::FreeBufferMemory() {
  if (m_pStreamBufferMemory) ZU::MemoryMgr::Free(ZuMemID_Object, m_pStreamBufferMemory);
  m_pStreamBufferMemory = nullptr;
  m_pStreamBuffers[0] = m_pStreamBuffers[1] = nullptr;
  m_uStreamBufferSize = 0;
}

// Keeps the existing buffers when each half can hold at least one block, so opening another file
// usually costs no allocation. A block size of 0 is refused because RoundToBlock and SeekTo divide
// by it.
ZURESULT CZuBankReader::EnsureBufferMemory(ZuUInt32 in_uBlockSize) {
  if (in_uBlockSize == 0) return ZU_Fail;
  m_uDeviceBlockSize = in_uBlockSize;
  if (m_pStreamBufferMemory && m_uStreamBufferSize >= in_uBlockSize) return ZU_Success;
  FreeBufferMemory();
  const ZuUInt32 uHalf = g_settings.uBankReadBufferSize > in_uBlockSize ? g_settings.uBankReadBufferSize : in_uBlockSize;
  // Keeps twice the half size within 32 bits, so the multiplication below cannot wrap where size_t
  // is 32 bits wide.
  if (uHalf > 0x7FFFFFFFu) return ZU_InsufficientMemory;
  m_pStreamBufferMemory = ZU::MemoryMgr::Malign(ZuMemID_Object, (size_t)uHalf * 2, kBufferAlignment);
  if (!m_pStreamBufferMemory) return ZU_InsufficientMemory;
  m_uStreamBufferSize = uHalf;
  m_pStreamBuffers[0] = m_pStreamBufferMemory;
  m_pStreamBuffers[1] = static_cast<ZuUInt8*>(m_pStreamBufferMemory) + uHalf;
  return ZU_Success;
}

// The bank is not copied, so the caller must keep it alive while it is being read. CloseFile comes
// first because its Reset clears the byte counts; slot 0 then holds the number of bytes left. A
// null bank gets size 0 and reads as empty.
ZURESULT CZuBankReader::SetFile(const void* in_pBank, ZuUInt32 in_uSize) {
  CloseFile();
  m_uBufferBytesRemaining[0] = in_pBank ? in_uSize : 0;
  m_uCurrentBufferIdx = 0;
  m_pMemoryFile = static_cast<const ZuUInt8*>(in_pBank);
  return ZU_Success;
}

ZURESULT CZuBankReader::SetFile(const ZuOSChar* in_pszFileName, ZuFileID in_fileID, ZuUInt32 in_uFileOffset,
                                ZuUInt32 in_uCodecID, void* in_pCookie, bool in_bIsLanguageSpecific) {
  // The flags live in a member, so the pointer passed on to the stream manager stays valid after
  // this call returns.
  m_flags = ZuFileSystemFlags();
  m_flags.uCompanyID = ZU_COMPANYID_FENVO;
  m_flags.uCodecID = in_uCodecID;
  m_flags.uCustomParamSize = 0;
  m_flags.pCustomParam = in_pCookie;
  m_flags.bIsLanguageSpecific = in_bIsLanguageSpecific;
  m_flags.bIsAutomaticStream = false;
  m_flags.uCacheID = ZU_INVALID_FILE_ID;
  m_flags.uNumBytesPrefetch = 0;
  m_flags.uDirectoryHash = in_fileID;
  return OpenStream(in_pszFileName, in_fileID, in_uFileOffset, &m_flags);
}

ZURESULT CZuBankReader::SetFile(const ZuOSChar* in_pszFileName, ZuUInt32 in_uFileOffset) {
  // This overload has no file ID to fall back on, so a null name cannot be opened.
  if (!in_pszFileName) return ZU_InvalidParameter;
  return OpenStream(in_pszFileName, ZU_INVALID_FILE_ID, in_uFileOffset, nullptr);
}

// A non-null name wins over the file ID. The previous file is closed before anything is checked,
// so a failed open leaves the reader with no source.
ZURESULT CZuBankReader::OpenStream(const ZuOSChar* in_pszFileName, ZuFileID in_fileID, ZuUInt32 in_uFileOffset,
                                   ZuFileSystemFlags* in_pFlags) {
  CloseFile();
  ZuFileOpenData open;
  if (in_pszFileName) {
    // Scanning one character past the limit tells a name of exactly the maximum length, which is
    // accepted, from a longer one, without running through an unbounded string.
    const size_t uLen = strnlen(in_pszFileName, kMaxFileNameLength + 1);
    if (uLen > kMaxFileNameLength) return ZU_InvalidParameter;
    memcpy(m_szFileName, in_pszFileName, uLen);
    m_szFileName[uLen] = 0;
    open.pszFileName = m_szFileName;
    open.fileID = ZU_INVALID_FILE_ID;
  } else {
    open.fileID = in_fileID;
  }
  open.pFlags = in_pFlags;
  open.eOpenMode = ZU_OpenModeRead;
  ZU::IZuStreamMgr* pMgr = ZU::IZuStreamMgr::Get();
  if (!pMgr) return ZU_Fail;
  IZuStdStream* pStream = nullptr;
  const ZURESULT r = pMgr->CreateStd(open, pStream, true);
  if (r != ZU_Success) return r;
  m_pStream = pStream;
  return FinalizeStreamInit(in_uFileOffset);
}

ZURESULT CZuBankReader::FinalizeStreamInit(ZuUInt32 in_uFileOffset) {
  if (!m_pStream) return ZU_Fail;
  Reset();
  // Must come before SeekTo, which needs the device block size set here.
  ZURESULT r = EnsureBufferMemory(m_pStream->GetBlockSize());
  if (r == ZU_Success) {
    ZuStreamInfo info;
    m_pStream->GetInfo(info);
    m_uFileSize = info.uSize;
    if (in_uFileOffset) r = SeekTo(in_uFileOffset);
  }
  // A half-initialised stream is not kept: on failure it is destroyed, and m_pStream is null
  // again.
  if (r != ZU_Success) CloseFile();
  return r;
}

// Also frees the block last returned by GetData, so that pointer dies with the file. The two
// stream buffers are kept for the next one.
ZURESULT CZuBankReader::CloseFile() {
  ReleaseData();
  if (m_pStream) {
    m_pStream->Cancel();
    m_pStream->Destroy();
    m_pStream = nullptr;
  }
  m_pMemoryFile = nullptr;
  m_uFileSize = 0;
  Reset();
  return ZU_Success;
}

void CZuBankReader::GetInfo(ZuStreamInfo& out_info) {
  if (m_pStream) {
    m_pStream->GetInfo(out_info);
    return;
  }
  // A bank in memory has no stream to ask, so the caller gets a default-constructed info rather
  // than the bank's size.
  out_info = ZuStreamInfo();
}

ZuUInt64 CZuBankReader::BytesLeft() {
  if (!m_pStream) return m_pMemoryFile ? m_uBufferBytesRemaining[0] : 0;
  const ZuUInt64 uPos = LogicalStreamPosition();
  const ZuUInt64 uUnread = uPos < m_uFileSize ? m_uFileSize - uPos : 0;
  return uUnread + m_uBufferBytesRemaining[0] + m_uBufferBytesRemaining[1];
}

// Gives the time in milliseconds that the bytes may take at the set throughput: 65536 bytes at
// 1048.576 bytes per ms give 62.5. A tiny throughput can make the quotient infinite, which is
// clamped to FLT_MAX.
ZuReal32 CZuBankReader::Deadline(ZuUInt32 in_uBytes) const {
  // A throughput of 0 asks for no urgency; the deadline stays finite either way.
  if (!(m_fThroughput > 0)) return FLT_MAX;
  const ZuReal32 f = (ZuReal32)in_uBytes / m_fThroughput;
  return f <= FLT_MAX ? f : FLT_MAX;
}

// Rounds down to whole device blocks: with 2048-byte blocks, 5000 becomes 4096 and 2047 becomes 0.
// Results above 32 bits are capped at the largest block multiple that fits.
ZuUInt32 CZuBankReader::RoundToBlock(ZuUInt64 in_uBytes) const {
  const ZuUInt64 u = in_uBytes - in_uBytes % m_uDeviceBlockSize;
  return u > 0xFFFFFFFFu ? (ZuUInt32)(0xFFFFFFFFu - 0xFFFFFFFFu % m_uDeviceBlockSize) : (ZuUInt32)u;
}

// Moves the count and the read pointer together. The caller must not pass more than the current
// buffer holds, or the unsigned count wraps.
void CZuBankReader::Advance(ZuUInt32 in_uBytes) {
  m_uBufferBytesRemaining[m_uCurrentBufferIdx] -= in_uBytes;
  if (m_pStream)
    m_pStreamReadBuffer += in_uBytes;
  else
    m_pMemoryFile += in_uBytes;
}

// The device is positioned on a block boundary, and the rest is left for WaitAndSwitch to drop.
// With 2048-byte blocks, position 5000 seeks to 4096 and sets m_uDiscard to 904. Buffered bytes
// are not cleared here, so callers seek only once the buffers are empty or reset.
ZURESULT CZuBankReader::SeekTo(ZuUInt64 in_uPosition) {
  const ZuUInt64 uAligned = in_uPosition - in_uPosition % m_uDeviceBlockSize;
  if (m_pStream->SetPosition((ZuInt64)uAligned, ZU_MoveBegin) != ZU_Success) return ZU_BankReadError;
  m_uStreamPos = uAligned;
  m_uDiscard = (ZuUInt32)(in_uPosition - uAligned);
  return ZU_Success;
}

// Queues a read into the buffer not in use, which must be empty with no other read pending. At the
// end of the file it succeeds with 0 accepted, which FillData takes as the end of data.
ZURESULT CZuBankReader::IssueReadAhead(ZuUInt32& out_uAccepted) {
  out_uAccepted = 0;
  const ZuUInt32 uOther = GetNextBufferIndex(m_uCurrentBufferIdx);
  const ZuUInt32 uReq = RoundToBlock(m_uStreamBufferSize);
  if (m_uStreamPos >= m_uFileSize || uReq == 0) return ZU_Success;
  ZuUInt32 uAccepted = 0;
  if (m_pStream->Read(m_pStreamBuffers[uOther], uReq, false, m_priority, Deadline(uReq), uAccepted) != ZU_Success)
    return ZU_BankReadError;
  if (uAccepted) {
    // This count is provisional until WaitAndSwitch compares it with what really arrived, while
    // the stream position already moves past the accepted bytes.
    m_uBufferBytesRemaining[uOther] = uAccepted;
    m_uStreamPos += uAccepted;
    m_bReadPending = true;
  }
  out_uAccepted = uAccepted;
  return ZU_Success;
}

ZURESULT CZuBankReader::WaitAndSwitch() {
  const ZuUInt32 uOther = GetNextBufferIndex(m_uCurrentBufferIdx);
  // Cleared before the wait, so a failed read is not waited for a second time.
  m_bReadPending = false;
  if (m_pStream->WaitForPendingOperation() != ZU_StmStatusCompleted) {
    m_uBufferBytesRemaining[uOther] = 0;
    return ZU_BankReadError;
  }
  ZuUInt32 uGot = 0;
  m_pStream->GetData(uGot);
  // A read may deliver less than was accepted: if 4096 were accepted and 1808 arrived, only 1808
  // may be consumed.
  if (uGot < m_uBufferBytesRemaining[uOther]) m_uBufferBytesRemaining[uOther] = uGot;
  m_uCurrentBufferIdx = uOther;
  m_pStreamReadBuffer = static_cast<ZuUInt8*>(m_pStreamBuffers[uOther]);
  // Drops the bytes between the block boundary and the position asked for. If the buffer is
  // shorter than that gap, the remainder carries over to the next one.
  if (m_uDiscard) {
    const ZuUInt32 uDrop = m_uDiscard < m_uBufferBytesRemaining[uOther] ? m_uDiscard : m_uBufferBytesRemaining[uOther];
    Advance(uDrop);
    m_uDiscard -= uDrop;
  }
  return ZU_Success;
}

// Reaching the end early is not an error here: the result is ZU_Success with a smaller count, so
// callers must check out_ruNumBytesRead. After a read error the count still tells how many bytes
// were delivered.
ZURESULT CZuBankReader::FillData(void* out_pDest, ZuUInt32 in_uSize, ZuUInt32& out_ruNumBytesRead,
                                 ZuUInt32 in_startPosition) {
  out_ruNumBytesRead = 0;
  if (in_startPosition != kNoReposition && m_pStream) {
    // Reset would forget this read and EnsureBufferMemory might free its target, so it has to end
    // first.
    if (m_bReadPending) m_pStream->WaitForPendingOperation();
    const ZuUInt64 uLogical = LogicalStreamPosition();
    Reset();
    m_uStreamPos = uLogical;
    const ZURESULT r = EnsureBufferMemory(m_pStream->GetBlockSize());
    if (r != ZU_Success) return r;
    // Without a new position the stream goes on from the last byte handed out.
    const ZURESULT rs = SeekTo(in_startPosition ? in_startPosition : uLogical);
    if (rs != ZU_Success) return rs;
  }
  if (in_uSize == 0) return ZU_Success;

  ZuUInt8* pDest = static_cast<ZuUInt8*>(out_pDest);
  ZuUInt32 uDone = 0;
  while (uDone < in_uSize) {
    const ZuUInt32 uWanted = in_uSize - uDone;
    const ZuUInt32 uHave = m_uBufferBytesRemaining[m_uCurrentBufferIdx];
    if (uHave) {
      const ZuUInt32 n = uHave < uWanted ? uHave : uWanted;
      memcpy(pDest + uDone, m_pStream ? (const ZuUInt8*)m_pStreamReadBuffer : m_pMemoryFile, n);
      Advance(n);
      uDone += n;
      continue;
    }
    if (!m_pStream) break;
    if (m_bReadPending) {
      if (WaitAndSwitch() != ZU_Success) {
        out_ruNumBytesRead = uDone;
        return ZU_BankReadError;
      }
      // Keep one read ahead of the consumer while this buffer is used, unless what is still wanted
      // after it is large enough to go straight into the destination.
      const ZuUInt32 uHaveNow = m_uBufferBytesRemaining[m_uCurrentBufferIdx];
      const ZuUInt32 uAfter = uWanted > uHaveNow ? uWanted - uHaveNow : 0;
      // With 65536-byte buffers and 200000 bytes wanted, a full buffer leaves 134464, so nothing
      // is queued. In 2048-byte blocks, 133120 of those can then be read directly, and the last
      // 1344 come through a buffer.
      if (uAfter < m_uStreamBufferSize) {
        ZuUInt32 uAccepted = 0;
        if (IssueReadAhead(uAccepted) != ZU_Success) {
          out_ruNumBytesRead = uDone;
          return ZU_BankReadError;
        }
      }
      continue;
    }
    const ZuUInt32 uDirect = RoundToBlock(uWanted);
    // Direct reads need at least one whole block and no pending discard, since the bytes to drop
    // would otherwise land in the caller's memory.
    if (uWanted < m_uStreamBufferSize || m_uDiscard || uDirect == 0) {
      ZuUInt32 uAccepted = 0;
      if (IssueReadAhead(uAccepted) != ZU_Success) {
        out_ruNumBytesRead = uDone;
        return ZU_BankReadError;
      }
      if (!uAccepted) break;
      continue;
    }
    // A large piece goes straight into the caller's memory.
    ZuUInt32 uGot = 0;
    if (m_pStream->Read(pDest + uDone, uDirect, true, m_priority, Deadline(uDirect), uGot) != ZU_Success ||
        m_pStream->GetStatus() != ZU_StmStatusCompleted) {
      out_ruNumBytesRead = uDone;
      return ZU_BankReadError;
    }
    if (!uGot) break;
    m_uStreamPos += uGot;
    uDone += uGot;
  }
  out_ruNumBytesRead = uDone;
  return ZU_Success;
}

// Unlike FillData, treats a short read as an error, for callers that need the exact size.
ZURESULT CZuBankReader::FillDataEx(void* out_pDest, ZuUInt32 in_uSize) {
  ZuUInt32 uRead = 0;
  const ZURESULT r = FillData(out_pDest, in_uSize, uRead, kNoReposition);
  if (uRead < in_uSize) return ZU_BankReadError;
  return r;
}

// Returns a pointer into the current buffer or memory bank when the bytes are contiguous there,
// otherwise a block of its own filled through FillData. That block lasts until the next GetData,
// ReleaseData or CloseFile; a pointer into a stream buffer lasts only until later reads refill it.
const ZuUInt8* CZuBankReader::GetData(ZuUInt32 in_uSize) {
  ReleaseData();
  const ZuUInt32 uHave = m_uBufferBytesRemaining[m_uCurrentBufferIdx];
  if (uHave >= in_uSize) {
    const ZuUInt8* p = m_pStream ? m_pStreamReadBuffer : m_pMemoryFile;
    Advance(in_uSize);
    return p;
  }
  // Set before the first null return, so each failure below has a reason; only a failed allocation
  // replaces it.
  m_eGetDataFailure = ZU_BankReadError;
  // A bank in memory that ends first: nothing more can come.
  if (!m_pStream) return nullptr;
  const ZuUInt32 uRem = uHave % kBufferAlignment;
  const ZuUInt32 uExtra = uRem ? kBufferAlignment - 1 : 0;
  if ((ZuUInt64)in_uSize + uExtra > 0x7FFFFFFFu) return nullptr;
  void* pBlock = ZU::MemoryMgr::Malign(ZuMemID_Object, (size_t)in_uSize + uExtra, kBufferAlignment);
  if (!pBlock) {
    m_eGetDataFailure = ZU_InsufficientMemory;
    return nullptr;
  }
  // So that the bytes after the current remainder start on a 32-byte boundary.
  ZuUInt8* p = static_cast<ZuUInt8*>(pBlock) + (uRem ? kBufferAlignment - uRem : 0);
  ZuUInt32 uRead = 0;
  const ZURESULT r = FillData(p, in_uSize, uRead, kNoReposition);
  if (r != ZU_Success || uRead < in_uSize) {
    ZU::MemoryMgr::Free(ZuMemID_Object, pBlock);
    return nullptr;
  }
  m_pUserReadBuffer = pBlock;
  return p;
}

void CZuBankReader::ReleaseData() {
  if (m_pUserReadBuffer) ZU::MemoryMgr::Free(ZuMemID_Object, m_pUserReadBuffer);
  m_pUserReadBuffer = nullptr;
}

// Buffered bytes, including those of a pending read, are used up first, and only the rest is
// skipped by seeking. At the end of the data it succeeds with a smaller count.
ZURESULT CZuBankReader::Skip(ZuUInt32 in_uSize, ZuUInt32& out_ruSizeSkipped) {
  out_ruSizeSkipped = 0;
  if (in_uSize == 0) return ZU_Success;
  ZuUInt32 uDone = 0;
  while (uDone < in_uSize) {
    const ZuUInt32 uLeft = in_uSize - uDone;
    const ZuUInt32 uHave = m_uBufferBytesRemaining[m_uCurrentBufferIdx];
    if (uHave) {
      const ZuUInt32 n = uHave < uLeft ? uHave : uLeft;
      Advance(n);
      uDone += n;
      continue;
    }
    if (!m_pStream) break;
    if (m_bReadPending) {
      if (WaitAndSwitch() != ZU_Success) {
        out_ruSizeSkipped = uDone;
        return ZU_BankReadError;
      }
      continue;
    }
    // Past both buffers: seek, but never beyond the end of the file.
    const ZuUInt64 uPos = LogicalStreamPosition();
    const ZuUInt64 uAvail = uPos < m_uFileSize ? m_uFileSize - uPos : 0;
    const ZuUInt32 n = uAvail < uLeft ? (ZuUInt32)uAvail : uLeft;
    if (!n) break;
    // Both buffers are empty and no read is pending at this point, which SeekTo relies on.
    if (SeekTo(uPos + n) != ZU_Success) {
      out_ruSizeSkipped = uDone;
      return ZU_BankReadError;
    }
    uDone += n;
  }
  out_ruSizeSkipped = uDone;
  return ZU_Success;
}
