/*
 * Feeds encoded bytes to a codec one buffer at a time, from an automatic stream or first from a
 * prefetched block and then the stream. Reset creates the stream; FetchStreamBuffer reads a buffer
 * and commits it, the codec moves through it with Consume, and NextStreamBuffer gives it back and
 * fetches another. uFileOffset is where the next buffer begins, uCurFileOffset where the unread
 * bytes of the current one begin. The commit clips a buffer at the loop or file end and sends the
 * stream back to the loop start. uFileSize, uLoopStart and uLoopEnd must be filled in by the
 * caller before the first commit.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaStream.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"

namespace ZU {
namespace SrcMedia {
namespace Stream {

namespace {

// Moves the stream only. Callers that change the logical position set uFileOffset themselves,
// after this has succeeded.
ZURESULT PositionStream(State* io_pState, ZuUInt32 in_uFileOffset) {
  if (!io_pState->pStream) return ZU_Fail;
  return io_pState->pStream->SetPosition((ZuInt64)in_uFileOffset, ZU_MoveBegin) == ZU_Success ? ZU_Success : ZU_Fail;
}

void SetHeuristicsLoop(State* io_pState, ZuUInt32 in_uLoopStart, ZuUInt32 in_uLoopEnd) {
  if (!io_pState->pStream) return;
  ZuAutoStmHeuristics h;
  // Read back first, so that throughput, priority and buffer count survive the change of loop
  // bounds.
  io_pState->pStream->GetHeuristics(h);
  h.uLoopStart = in_uLoopStart;
  h.uLoopEnd = in_uLoopEnd;
  io_pState->pStream->SetHeuristics(h);
}

// The stream reads on past the loop from now on.
void ClearHeuristicsLoopEnd(State* io_pState) {
  if (!io_pState->pStream) return;
  ZuAutoStmHeuristics h;
  io_pState->pStream->GetHeuristics(h);
  SetHeuristicsLoop(io_pState, h.uLoopStart, 0);
}

void RefreshPriority(State* io_pState) {
  ZuAutoStmHeuristics h;
  // Runs before each GetBuffer, so a priority changed in the state reaches the stream. The caller
  // has checked pStream.
  io_pState->pStream->GetHeuristics(h);
  h.priority = io_pState->priority;
  io_pState->pStream->SetHeuristics(h);
}

}  // namespace

ZuFileSystemFlags CreateFileSystemFlags(const ZuSrcTypeInfo* in_pSrcType) {
  ZuFileSystemFlags flags;
  const bool bExternal = in_pSrcType->bExternallySupplied != 0;
  flags.uCompanyID = bExternal ? ZU_COMPANYID_EXTERNAL : ZU_COMPANYID_FENVO;
  // The codec sits in the upper 16 bits: a dwID of 0x00040001 gives codec 4.
  flags.uCodecID = in_pSrcType->dwID >> 16;
  flags.uCustomParamSize = 0;
  flags.pCustomParam = nullptr;
  flags.bIsLanguageSpecific = in_pSrcType->mediaInfo.bIsLanguageSpecific || in_pSrcType->bIsLanguageSpecific;
  // The file ID doubles as cache key; external and non-cachable media get the invalid ID instead.
  flags.uCacheID = bExternal || in_pSrcType->bNonCachable ? ZU_INVALID_FILE_ID : in_pSrcType->mediaInfo.uFileID;
  flags.uNumBytesPrefetch = 0;
  flags.uDirectoryHash = in_pSrcType->mediaInfo.uFileID;
  return flags;
}

ZURESULT Init(State* io_pState, const InitParams& in_params) {
  // Reset writes only some of the fields, so offsets and flags of a new state have to start from
  // zero.
  memset(io_pState, 0, sizeof(*io_pState));
  return Reset(io_pState, in_params);
}

// Does not clear offsets or flags and stores the new stream over the old pointer, so a state that
// holds a stream goes through Term first.
ZURESULT Reset(State* io_pState, const InitParams& in_params) {
  const ZuSrcTypeInfo* pSrc = in_params.pSrcType;
  if (!pSrc || !ZU::IZuStreamMgr::m_pStreamMgr) return ZU_Fail;
  const bool bMemory = pSrc->GetType() == SrcTypeMemory;
  if (!bMemory && pSrc->GetType() == SrcTypeFile) {
    const bool bHasName = pSrc->bUseFilenameString && pSrc->pszFilename;
    if (!bHasName && pSrc->mediaInfo.uFileID == ZU_INVALID_FILE_ID) return ZU_Fail;
  }

  ZuAutoStmHeuristics heuristics;
  heuristics.fThroughput = 1.f;
  heuristics.uLoopStart = 0;
  heuristics.uLoopEnd = 0;
  heuristics.uMinNumBuffers = 0;
  heuristics.priority = in_params.priority;
  ZuAutoStmBufSettings bufSettings;
  bufSettings.uBufferSize = 0;
  bufSettings.uMinBufferSize = 2048;
  bufSettings.uBlockSize = 0;

  io_pState->priority = in_params.priority;
  io_pState->uLoopCnt = in_params.uLoopCnt;
  io_pState->bIsMemoryStream = bMemory;

  IZuAutoStream* pStream = nullptr;
  ZURESULT eResult;
  if (bMemory) {
    // A distinct result, so the caller can tell media that is not there from a bad source.
    if (!in_params.pBuffer) return ZU_NoDataReady;
    eResult = ZU::IZuStreamMgr::m_pStreamMgr->CreateAuto(in_params.pBuffer, in_params.uBufferSize, heuristics, pStream);
  } else {
    ZuFileSystemFlags flags = CreateFileSystemFlags(pSrc);
    ZuFileOpenData open;
    if (pSrc->bUseFilenameString && pSrc->pszFilename)
      open.pszFileName = pSrc->pszFilename;
    else
      open.fileID = pSrc->mediaInfo.uFileID;
    // Only the address is kept in open, so flags has to live until CreateAuto returns.
    open.pFlags = &flags;
    open.eOpenMode = ZU_OpenModeRead;
    eResult = ZU::IZuStreamMgr::m_pStreamMgr->CreateAuto(open, heuristics, &bufSettings, pStream,
                                                         OfflineRendering::IsEnabled());
  }
  if (eResult != ZU_Success) return eResult;
  io_pState->pStream = pStream;

  // With a prefetch the stream is created but not started. The first commit positions it behind
  // the prefetched bytes and starts it then, so those bytes are not read twice.
  if (!bMemory && in_params.pBuffer && in_params.uBufferSize) {
    io_pState->pPrefetch = in_params.pBuffer;
    io_pState->uPrefetchSize = in_params.uBufferSize;
    io_pState->ePrefetch = Prefetch_Available;
    io_pState->ePrefetchCommit = PrefetchCommit_NotCommitted;
    return ZU_Success;
  }
  io_pState->ePrefetch = Prefetch_None;
  // When this fails pStream stays set, and Term still has to destroy it.
  eResult = pStream->Start();
  if (eResult != ZU_Success) return eResult;
  io_pState->ePrefetchCommit = PrefetchCommit_NotCommitted;
  return ZU_Success;
}

void Term(State* io_pState) {
  if (io_pState->pStream) io_pState->pStream->Destroy();
  io_pState->pStream = nullptr;
}

ZURESULT ReadStreamBuffer(State* io_pState, ZuUInt8*& out_pBuffer, ZuUInt32& out_uSize) {
  out_pBuffer = nullptr;
  out_uSize = 0;
  if (io_pState->ePrefetch == Prefetch_Available) {
    // Clamped so that the size cannot wrap: with 4096 prefetched bytes and an offset of 5000, the
    // pointer is at the end and the size is 0.
    const ZuUInt32 uOffset = io_pState->uFileOffset < io_pState->uPrefetchSize ? io_pState->uFileOffset
                                                                                : io_pState->uPrefetchSize;
    out_pBuffer = io_pState->pPrefetch + uOffset;
    out_uSize = io_pState->uPrefetchSize - uOffset;
    io_pState->pNextAddress = nullptr;
    io_pState->uSizeLeft = 0;
    io_pState->ePrefetch = Prefetch_Read;
    return ZU_DataReady;
  }
  io_pState->pNextAddress = nullptr;
  if (!io_pState->pStream) return ZU_Fail;
  RefreshPriority(io_pState);
  void* pBuffer = nullptr;
  const ZURESULT eResult = io_pState->pStream->GetBuffer(pBuffer, out_uSize, OfflineRendering::IsEnabled());
  out_pBuffer = static_cast<ZuUInt8*>(pBuffer);
  if (!out_pBuffer) out_uSize = 0;
  return eResult;
}

ZURESULT FetchStreamBuffer(State* io_pState) {
  io_pState->pNextAddress = nullptr;
  ZuUInt8* pBuffer = nullptr;
  ZuUInt32 uSize = 0;
  if (io_pState->ePrefetch == Prefetch_Available) {
    io_pState->uSizeLeft = 0;
    // The result can be ignored: with a prefetch available the read returns ZU_DataReady, and an
    // empty rest is caught by the size test below.
    ReadStreamBuffer(io_pState, pBuffer, uSize);
  } else {
    const ZURESULT eResult = ReadStreamBuffer(io_pState, pBuffer, uSize);
    // ZU_NoMoreData passes because it can come together with the last bytes of the file.
    if (eResult != ZU_DataReady && eResult != ZU_NoMoreData) return eResult;
  }
  // Cleared before the commit, which sets it again when this buffer reaches the loop end.
  io_pState->bNextFetchWillLoop = false;
  if (uSize == 0) return ZU_Fail;
  const ZURESULT eResult = CommitStreamBuffer(io_pState, pBuffer, uSize);
  return eResult == ZU_Success ? ZU_DataReady : eResult;
}

// Example with a loop from 1000 to 5000, uLoopCnt 3, uFileOffset 4096 and 2048 bytes: the end
// would be 6144, so uSizeLeft becomes 904, the stream goes to 1000 and the count drops to 2.
ZURESULT CommitStreamBuffer(State* io_pState, ZuUInt8* in_pBuffer, ZuUInt32 in_uSize) {
  io_pState->pNextAddress = in_pBuffer;
  io_pState->uSizeLeft = in_uSize;
  io_pState->uCurFileOffset = io_pState->uFileOffset;
  // Summed in 64 bits so that a buffer near 4 GB does not wrap to a small offset; the stored value
  // stops at 0xFFFFFFFF.
  const ZuUInt64 uNewOffset = (ZuUInt64)io_pState->uFileOffset + in_uSize;
  io_pState->uFileOffset = uNewOffset > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZuUInt32)uNewOffset;
  // The last pass runs on past the loop to the end of the data.
  const ZuUInt32 uEndLimit = io_pState->uLoopCnt == 1 ? io_pState->uFileSize : io_pState->uLoopEnd;
  const bool bReachedEnd = uNewOffset >= uEndLimit;
  if (bReachedEnd) {
    // Never negative: a buffer that starts past the limit has nothing left to play.
    io_pState->uSizeLeft = uEndLimit > io_pState->uCurFileOffset ? uEndLimit - io_pState->uCurFileOffset : 0;
    if (io_pState->uLoopCnt == 1) {
      io_pState->bIsLastStmBuffer = true;
    } else {
      if (PositionStream(io_pState, io_pState->uLoopStart) != ZU_Success) return ZU_Fail;
      io_pState->uFileOffset = io_pState->uLoopStart;
      io_pState->bNextFetchWillLoop = true;
      // 0 means forever and must not be decremented, or it would wrap to 65535. The count drops
      // when the buffer is committed, ahead of what the codec has consumed.
      if (io_pState->uLoopCnt != 0) {
        --io_pState->uLoopCnt;
        if (io_pState->uLoopCnt == 1) ClearHeuristicsLoopEnd(io_pState);
      }
    }
  }
  const bool bFirstPrefetchCommit =
      io_pState->ePrefetch == Prefetch_Read && io_pState->ePrefetchCommit == PrefetchCommit_NotCommitted;
  if (!bFirstPrefetchCommit) {
    // RelocateMedia relies on this to know that pNextAddress has left the prefetched memory.
    if (io_pState->ePrefetchCommit == PrefetchCommit_CurrentlyCommitted) io_pState->ePrefetchCommit = PrefetchCommit_Past;
    return ZU_Success;
  }
  // When the loop end was reached the stream already stands at the loop start and must not be
  // moved again. Otherwise it goes right behind the prefetch, for instance to 4096.
  if (!bReachedEnd && PositionStream(io_pState, io_pState->uFileOffset) != ZU_Success) return ZU_Fail;
  if (!io_pState->pStream || io_pState->pStream->Start() != ZU_Success) return ZU_Fail;
  io_pState->ePrefetchCommit = PrefetchCommit_CurrentlyCommitted;
  return ZU_Success;
}

void ReleaseStreamBuffer(State* io_pState) {
  // A prefetch does not belong to the stream, so the stream must not be asked to release it.
  if (io_pState->ePrefetch == Prefetch_Read)
    io_pState->ePrefetch = Prefetch_Released;
  else if (io_pState->pStream)
    io_pState->pStream->ReleaseBuffer();
}

// in_uBytes must not exceed uSizeLeft; the unsigned subtraction would wrap.
void Consume(State* io_pState, ZuUInt32 in_uBytes) {
  io_pState->pNextAddress += in_uBytes;
  io_pState->uSizeLeft -= in_uBytes;
  io_pState->uCurFileOffset += in_uBytes;
}

ZURESULT NextStreamBuffer(State* io_pState) {
  // Tested before the release, so the last buffer stays held when ZU_NoMoreData is returned.
  if (io_pState->bIsLastStmBuffer) return ZU_NoMoreData;
  if (io_pState->pNextAddress) {
    io_pState->pNextAddress = nullptr;
    ReleaseStreamBuffer(io_pState);
  }
  return FetchStreamBuffer(io_pState);
}

ZURESULT StopLooping(State* io_pState) {
  io_pState->uLoopCnt = 1;
  // The current buffer was clipped at the loop end and the stream sent back; memory is moved to
  // the loop end again so that play continues behind it. A file stream keeps its jump and runs
  // from the loop start to the end of the file.
  if (io_pState->bIsMemoryStream && io_pState->bNextFetchWillLoop) {
    if (PositionStream(io_pState, io_pState->uLoopEnd) != ZU_Success) return ZU_Fail;
    io_pState->uFileOffset = io_pState->uLoopEnd;
    io_pState->bNextFetchWillLoop = false;
    // Nothing lies behind the loop, so the current buffer is the last one.
    io_pState->bIsLastStmBuffer = io_pState->uLoopEnd == io_pState->uFileSize;
  }
  ClearHeuristicsLoopEnd(io_pState);
  return ZU_Success;
}

ZURESULT SetStreamPosition(State* io_pState, ZuUInt32 in_uFileOffset) {
  if (PositionStream(io_pState, in_uFileOffset) != ZU_Success) return ZU_Fail;
  io_pState->uFileOffset = in_uFileOffset;
  return ZU_Success;
}

ZURESULT Seek(State* io_pState, ZuUInt32 in_uFileOffset, ZuUInt16 in_uLoopCnt) {
  ZURESULT eResult = ZU_Success;
  const ZuUInt64 uCurEnd = (ZuUInt64)io_pState->uCurFileOffset + io_pState->uSizeLeft;
  // The shortcut needs the same loop count and no pending jump, because the commit fixed the
  // clipping of this buffer with them. With 2048 bytes left from offset 4096, a seek to 5000 skips
  // 904.
  if (io_pState->pNextAddress && in_uFileOffset >= io_pState->uCurFileOffset && in_uFileOffset < uCurEnd &&
      !io_pState->bNextFetchWillLoop && in_uLoopCnt == io_pState->uLoopCnt) {
    const ZuUInt32 uSkip = in_uFileOffset - io_pState->uCurFileOffset;
    io_pState->pNextAddress += uSkip;
    io_pState->uSizeLeft -= uSkip;
    io_pState->uCurFileOffset = in_uFileOffset;
    eResult = ZU_PartialSuccess;
  } else if (io_pState->ePrefetch != Prefetch_None && in_uFileOffset < io_pState->uPrefetchSize) {
    // The prefetched bytes are still in memory, so they are handed out again and the next commit
    // repositions and restarts the stream.
    io_pState->ePrefetch = Prefetch_Available;
    io_pState->ePrefetchCommit = PrefetchCommit_NotCommitted;
    io_pState->uFileOffset = in_uFileOffset;
    io_pState->bIsLastStmBuffer = false;
    io_pState->bNextFetchWillLoop = false;
  } else {
    if (io_pState->ePrefetch != Prefetch_None) io_pState->ePrefetch = Prefetch_Released;
    if (PositionStream(io_pState, in_uFileOffset) != ZU_Success) return ZU_Fail;
    io_pState->uFileOffset = in_uFileOffset;
    io_pState->bIsLastStmBuffer = false;
    io_pState->bNextFetchWillLoop = false;
  }
  io_pState->uLoopCnt = in_uLoopCnt;
  if (in_uLoopCnt == 1)
    SetHeuristicsLoop(io_pState, 0, 0);
  else
    SetHeuristicsLoop(io_pState, io_pState->uLoopStart, io_pState->uLoopEnd);
  if (io_pState->pStream) {
    const ZURESULT eStart = io_pState->pStream->Start();
    if (eStart != ZU_Success) return eStart;
  }
  return eResult;
}

ZURESULT RelocateMedia(State* io_pState, ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) {
  if (io_pState->pPrefetch == in_pOldMedia) io_pState->pPrefetch = in_pNewMedia;
  const bool bPrefetchCurrent = io_pState->ePrefetchCommit == PrefetchCommit_CurrentlyCommitted;
  // Only then does pNextAddress point into the media; otherwise it is in a buffer of the stream
  // and must stay. The distance is kept: 300 bytes into the old block becomes 300 into the new.
  if ((io_pState->bIsMemoryStream || bPrefetchCurrent) && io_pState->pNextAddress)
    io_pState->pNextAddress = in_pNewMedia + (io_pState->pNextAddress - in_pOldMedia);
  if (io_pState->bIsMemoryStream && io_pState->pStream && ZU::IZuStreamMgr::m_pStreamMgr)
    return ZU::IZuStreamMgr::m_pStreamMgr->RelocateMemoryStream(io_pState->pStream, in_pNewMedia);
  return ZU_Success;
}

}  // namespace Stream
}  // namespace SrcMedia
}  // namespace ZU
