/*
 * Feeds a decoding source from a stream over a file or over media in memory. _StartStream opens
 * the stream and has the derived class parse the header, from a prefetched head or from the first
 * buffers; after that FetchStreamBuffer takes one buffer at a time, and the last one must be
 * released before it is called. The stream reads ahead of playback, so it has its own count of
 * passes, m_uStreamLoopCnt, beside m_uLoopCnt. m_ulFileOffset is where the next stream buffer
 * begins, while m_uCurFileOffset follows the bytes being decoded.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileBase.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"

namespace {

// Marks the seek request as served. Callers do this once the stream has moved, so a failed seek
// stays pending.
void ClearSeekFlags(CZuPBI* io_pCtx) {
  io_pCtx->m_bSeekDirty = false;
  io_pCtx->m_bSeekRelativeToDuration = false;
  io_pCtx->m_bSnapSeekToMarker = false;
}

}  // namespace

// m_uStreamLoopCnt starts from m_uLoopCnt, which the base class constructor has already set by
// then.
CZuSrcFileBase::CZuSrcFileBase(CZuPBI* in_pCtx)
    : CZuSrcBaseEx(in_pCtx),
      m_pStream(nullptr),
      m_pNextAddress(nullptr),
      m_ulSizeLeft(0),
      m_uCurFileOffset(0),
      m_ulFileOffset(0),
      m_ulLoopStart(0),
      m_ulLoopEnd(0),
      m_uStreamLoopCnt(m_uLoopCnt),
      m_bIsLastStmBuffer(false),
      m_bSkipBufferRelease(false),
      m_bFormatReady(false),
      m_bIsReadingPrefecth(false),
      m_bHeaderFromBank(false),
      m_bIsMemoryStream(false),
      m_bNextFetchWillLoop(false),
      m_pHeaderBuffer(nullptr),
      m_uHeaderBufferSize(0),
      m_bAnalysisCopied(false) {}

CZuSrcFileBase::~CZuSrcFileBase() {
  ForgetAnalysisData();
  FreeHeaderBuffer();
  if (m_pStream) m_pStream->Destroy();
  m_pStream = nullptr;
}

ZuPriority CZuSrcFileBase::InstancePriority() const {
  return m_pCtx ? (ZuPriority)m_pCtx->m_PriorityInfoCurrent.GetCurrent() : (ZuPriority)50;
}

// Frees the data only if it is a copy. Otherwise the pointer leads into media memory that this
// class does not own.
void CZuSrcFileBase::ForgetAnalysisData() {
  if (m_pAnalysisData && m_bAnalysisCopied) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pAnalysisData);
  m_pAnalysisData = nullptr;
  m_bAnalysisCopied = false;
  m_uAnalysisDataSize = 0;
  m_uLastEnvelopePtIdx = 0;
}

void CZuSrcFileBase::FreeHeaderBuffer() {
  if (m_pHeaderBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pHeaderBuffer);
  m_pHeaderBuffer = nullptr;
  m_uHeaderBufferSize = 0;
}

// Gives the buffer in hand back to the stream. The prefetched head never came from the stream, so
// m_bSkipBufferRelease makes this skip one release for it. Without a buffer in hand just the
// fields are reset, so repeated calls do no harm.
void CZuSrcFileBase::ReleaseCurrentBuffer() {
  if (m_pNextAddress) {
    if (m_bSkipBufferRelease)
      m_bSkipBufferRelease = false;
    else if (m_pStream)
      m_pStream->ReleaseBuffer();
  }
  m_pNextAddress = nullptr;
  m_ulSizeLeft = 0;
  m_bIsReadingPrefecth = false;
}

// --- Opening -------------------------------------------------------------------------------------

ZuFileSystemFlags CZuSrcFileBase::CreateFileSystemFlags(ZuSrcTypeInfo* in_pSrcType) {
  ZuFileSystemFlags flags;
  const bool bExternal = in_pSrcType->bExternallySupplied != 0;
  flags.uCompanyID = bExternal ? ZU_COMPANYID_EXTERNAL : ZU_COMPANYID_FENVO;
  flags.uCodecID = in_pSrcType->dwID >> 16;
  flags.uCustomParamSize = 0;
  flags.pCustomParam = nullptr;
  flags.bIsLanguageSpecific = in_pSrcType->mediaInfo.bIsLanguageSpecific;
  flags.uCacheID = bExternal || in_pSrcType->mediaInfo.bNonCachable || in_pSrcType->bNonCachable
                       ? ZU_INVALID_FILE_ID
                       : in_pSrcType->mediaInfo.uFileID;
  flags.uNumBytesPrefetch = 0;
  flags.uDirectoryHash = 0;
  return flags;
}

// Opens a memory stream over the instance's media, or a file stream by name or by ID. The stream
// is not started here, so that HandlePrefetch can still set its position and loop.
ZURESULT CZuSrcFileBase::CreateStream(ZuAutoStmBufSettings& in_settings, ZuUInt8 in_uMinNumBuffers) {
  ZuSrcTypeInfo* pSrc = m_pCtx ? m_pCtx->GetSrcTypeInfo() : nullptr;
  ZU::IZuStreamMgr* pMgr = ZU::IZuStreamMgr::m_pStreamMgr;
  if (!pSrc || !pMgr) return ZU_Fail;
  const ZuSrcType eType = pSrc->GetType();
  const bool bByName = pSrc->bUseFilenameString != 0;
  if (eType == SrcTypeFile && (bByName ? !pSrc->pszFilename : pSrc->mediaInfo.uFileID == ZU_INVALID_FILE_ID))
    return ZU_Fail;
  if (eType != SrcTypeFile && eType != SrcTypeMemory) return ZU_Fail;

  ZuAutoStmHeuristics heuristics;
  heuristics.fThroughput = 1.f;
  heuristics.uLoopStart = 0;
  heuristics.uLoopEnd = 0;
  heuristics.uMinNumBuffers = in_uMinNumBuffers;
  heuristics.priority = InstancePriority();

  m_bIsMemoryStream = eType == SrcTypeMemory;
  if (m_bIsMemoryStream) {
    ZuUInt8* pData = m_pCtx->m_mediaRef.pDataPtr;
    if (!pData) return ZU_NoDataReady;
    return pMgr->CreateAuto(pData, m_pCtx->m_mediaRef.uDataSize, heuristics, m_pStream);
  }
  ZuFileSystemFlags flags = CreateFileSystemFlags(pSrc);
  ZuFileOpenData open;
  if (bByName)
    open.pszFileName = pSrc->pszFilename;
  else
    open.fileID = pSrc->mediaInfo.uFileID;
  open.pFlags = &flags;
  open.eOpenMode = ZU_OpenModeRead;
  return pMgr->CreateAuto(open, heuristics, &in_settings, m_pStream, OfflineRendering::IsEnabled());
}

ZURESULT CZuSrcFileBase::StartStream(ZuUInt8* in_pData, ZuUInt32 in_uSize) {
  (void)in_pData;
  (void)in_uSize;
  ZuAutoStmBufSettings settings;
  settings.uBufferSize = 0;
  settings.uMinBufferSize = 2048;
  settings.uBlockSize = 0;
  return _StartStream(settings);
}

// Can be called again until it stops returning ZU_FormatNotReady: the stream and any gathered
// header bytes survive between calls, and m_bFormatReady skips the parsing once it is done. A
// usable prefetched head ends the start at once, since playback can begin from it while the stream
// fills.
ZURESULT CZuSrcFileBase::_StartStream(ZuAutoStmBufSettings& in_settings) {
  if (!m_bFormatReady) {
    if (!m_pStream) {
      ZURESULT eResult = CreateStream(in_settings, 0);
      if (eResult != ZU_Success) return eResult;
      bool bUsePrefetch = false;
      eResult = HandlePrefetch(bUsePrefetch);
      if (eResult != ZU_Success) return eResult;
      eResult = m_pStream->Start();
      if (eResult != ZU_Success) return eResult;
      if (bUsePrefetch) {
        m_bFormatReady = true;
        return ZU_Success;
      }
    }
    const ZURESULT eResult = ProcessFirstBuffer();
    if (eResult != ZU_Success) return eResult;
  }
  return IsInitialPrebufferingReady();
}

// Tries to start from the head of the file already held in memory. A pending seek rules it out,
// because the head covers just the beginning. Success does not mean that the head is used; the out
// parameter tells.
ZURESULT CZuSrcFileBase::HandlePrefetch(bool& out_bUsePrefetchedData) {
  out_bUsePrefetchedData = false;
  ZuSrcTypeInfo* pSrc = m_pCtx ? m_pCtx->GetSrcTypeInfo() : nullptr;
  if (!pSrc || !pSrc->bPrefetch || m_bIsMemoryStream || m_pCtx->m_bSeekDirty) return ZU_Success;
  ZuUInt8* pHead = m_pCtx->m_mediaRef.pDataPtr;
  const ZuUInt32 uHeadSize = m_pCtx->m_mediaRef.uDataSize;
  if (!pHead || !uHeadSize) return ZU_Success;

  // ParseHeader takes its length from this field, and StoreAnalysisData looks at the flag below to
  // refer to the head without copying.
  m_ulSizeLeft = uHeadSize;
  m_bHeaderFromBank = true;
  // A head that does not parse, or ends before the audio data, is not used: the file is read from
  // its start as without one.
  if (ParseHeader(pHead) != ZU_Success || m_uDataOffset >= uHeadSize) {
    ForgetAnalysisData();
    m_markers.Free();
    m_bHeaderFromBank = false;
    m_ulSizeLeft = 0;
    return ZU_Success;
  }
  out_bUsePrefetchedData = true;
  m_bSkipBufferRelease = true;
  m_ulFileOffset = 0;
  ZURESULT eResult = ProcessStreamBuffer(pHead, true);
  if (eResult != ZU_Success) return eResult;
  // If the head reaches the loop end, ProcessStreamBuffer has already sent the stream to the loop
  // start. Otherwise the stream goes on right behind the head: after 8192 bytes it starts at 8192.
  if (!m_bNextFetchWillLoop) {
    eResult = SetStreamPosition(uHeadSize);
    if (eResult != ZU_Success) return eResult;
  }
  m_pNextAddress += m_uDataOffset;
  m_uCurFileOffset += m_uDataOffset;
  m_ulSizeLeft = m_ulSizeLeft > m_uDataOffset ? m_ulSizeLeft - m_uDataOffset : 0;
  return ZU_Success;
}

ZURESULT CZuSrcFileBase::GetStreamBuffer(ZuUInt8*& out_pBuffer, ZuUInt32& out_uSize) {
  void* pBuffer = nullptr;
  out_uSize = 0;
  const ZURESULT eResult = m_pStream->GetBuffer(pBuffer, out_uSize, OfflineRendering::IsEnabled());
  out_pBuffer = static_cast<ZuUInt8*>(pBuffer);
  return eResult;
}

// Collects a header that spans several stream buffers and parses the whole collection anew each
// time. The bytes are copied before the stream buffer is released. Afterwards nothing playable is
// in hand, so AfterHeader has to position the stream at the data.
ZURESULT CZuSrcFileBase::GatherHeader(ZuUInt8* in_pBuffer, ZuUInt32 in_uSize, bool in_bStreamEnded) {
  const ZuUInt64 uTotal = (ZuUInt64)m_uHeaderBufferSize + in_uSize;
  if (uTotal > kMaxHeaderSize) return ZU_InvalidFile;
  void* pGrown = ZU::MemoryMgr::Realloc(ZuMemID_Processing, m_pHeaderBuffer, (size_t)uTotal);
  if (!pGrown) return ZU_InsufficientMemory;
  m_pHeaderBuffer = static_cast<ZuUInt8*>(pGrown);
  memcpy(m_pHeaderBuffer + m_uHeaderBufferSize, in_pBuffer, in_uSize);
  m_uHeaderBufferSize = (ZuUInt32)uTotal;
  ReleaseCurrentBuffer();
  // The collection is freed after parsing, so analysis data found in it must be copied.
  m_bHeaderFromBank = false;
  m_ulSizeLeft = m_uHeaderBufferSize;
  const ZURESULT eResult = ParseHeader(m_pHeaderBuffer);
  m_ulSizeLeft = 0;
  // Still incomplete with no more bytes to come, or at the size cap, is final; otherwise the
  // caller would keep asking.
  if (eResult == ZU_FormatNotReady && (in_bStreamEnded || m_uHeaderBufferSize >= kMaxHeaderSize)) return ZU_InvalidFile;
  return eResult;
}

// Takes stream buffers until the header parses. The first buffer is parsed in place, and copying
// begins only if it is too short. When the stream has nothing ready yet, the caller gets
// ZU_FormatNotReady and comes back later.
ZURESULT CZuSrcFileBase::ProcessFirstBuffer() {
  if (!m_pCtx || !m_pStream) return ZU_Fail;
  m_bWaitForBuffering = m_pCtx->m_bRequiresPreBuffering;
  for (;;) {
    ZuUInt8* pBuffer = nullptr;
    ZuUInt32 uSize = 0;
    const ZURESULT eStream = GetStreamBuffer(pBuffer, uSize);
    if (eStream == ZU_NoDataReady) return ZU_FormatNotReady;
    if ((eStream != ZU_DataReady && eStream != ZU_NoMoreData) || !pBuffer || !uSize) {
      if (pBuffer) m_pStream->ReleaseBuffer();
      return ZU_Fail;
    }
    const bool bEnded = eStream == ZU_NoMoreData;
    m_pNextAddress = pBuffer;
    m_ulSizeLeft = uSize;
    ZURESULT eResult;
    if (m_pHeaderBuffer) {
      eResult = GatherHeader(pBuffer, uSize, bEnded);
    } else {
      m_bHeaderFromBank = m_bIsMemoryStream;
      eResult = ParseHeader(pBuffer);
      if (eResult == ZU_FormatNotReady) eResult = GatherHeader(pBuffer, uSize, bEnded);
    }
    if (eResult == ZU_FormatNotReady) continue;
    if (eResult != ZU_Success) {
      FreeHeaderBuffer();
      return eResult;
    }
    // The header buffer is freed after this call, because its presence tells AfterHeader that the
    // header was gathered.
    eResult = AfterHeader(m_pNextAddress, m_pHeaderBuffer != nullptr);
    FreeHeaderBuffer();
    if (eResult != ZU_Success) return eResult;
    m_bFormatReady = true;
    return ZU_Success;
  }
}

// Brings the stream to the first byte to decode. A pending seek wins: for sample 1000 with blocks
// of 64 the stream goes to 960 and m_uSeekPosition keeps the other 40. A gathered header needs a
// jump back to the data, and otherwise decoding goes on inside the buffer in hand.
ZURESULT CZuSrcFileBase::AfterHeader(ZuUInt8* in_pBuffer, bool in_bGathered) {
  if (m_pCtx->m_bSeekDirty) {
    const ZuUInt32 uOffset = GetSourceOffset();
    ZuUInt32 uSeeked = 0;
    if (SeekStream(uOffset, uSeeked) != ZU_Success) return ZU_Fail;
    m_pCtx->m_uSeekPosition = uOffset - uSeeked;
    ClearSeekFlags(m_pCtx);
    ReleaseCurrentBuffer();
    return ZU_Success;
  }
  if (in_bGathered) {
    // The stream has passed the start of the data while the header was gathered.
    if (SetStreamPosition(m_uDataOffset) != ZU_Success) return ZU_Fail;
    m_uCurFileOffset = m_uDataOffset;
    return ZU_Success;
  }
  m_ulFileOffset = 0;
  const ZURESULT eResult = ProcessStreamBuffer(in_pBuffer, false);
  if (eResult != ZU_Success) return eResult;
  const ZuUInt32 uSkip = m_uDataOffset > m_uCurFileOffset ? m_uDataOffset - m_uCurFileOffset : 0;
  const ZuUInt32 uTaken = uSkip < m_ulSizeLeft ? uSkip : m_ulSizeLeft;
  m_pNextAddress += uTaken;
  m_ulSizeLeft -= uTaken;
  m_uCurFileOffset += uSkip;
  return ZU_Success;
}

// --- Stream buffers ------------------------------------------------------------------------------

ZURESULT CZuSrcFileBase::ProcessStreamBuffer(ZuUInt8* in_pBuffer, bool in_bIsReadingPrefetch) {
  // Takes in a buffer of m_ulSizeLeft bytes that begins at m_ulFileOffset, and cuts it at the end
  // of the data on the last pass or at the loop end on earlier ones. The caller sets both fields
  // first.
  m_pNextAddress = in_pBuffer;
  m_uCurFileOffset = m_ulFileOffset;
  const ZuUInt64 uBufferEnd = (ZuUInt64)m_ulFileOffset + m_ulSizeLeft;
  m_ulFileOffset = uBufferEnd > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uBufferEnd;
  m_bIsReadingPrefecth = in_bIsReadingPrefetch;
  const bool bLastPass = m_uStreamLoopCnt == 1;
  const ZuUInt32 uLimit = bLastPass ? DataEnd() : m_ulLoopEnd;
  if (uBufferEnd < uLimit) return ZU_Success;
  // A buffer from 4000 to 6048 with the limit at 5000 keeps 1000 bytes.
  m_ulSizeLeft = uLimit > m_uCurFileOffset ? uLimit - m_uCurFileOffset : 0;
  if (bLastPass) {
    m_bIsLastStmBuffer = true;
    return ZU_Success;
  }
  // The stream is sent back while the tail of this pass is still to be decoded, so the next fetch
  // delivers the loop start.
  if (!m_pStream || m_pStream->SetPosition((ZuInt64)m_ulLoopStart, ZU_MoveBegin) != ZU_Success) return ZU_Fail;
  m_ulFileOffset = m_ulLoopStart;
  m_bNextFetchWillLoop = true;
  // A count of 0 loops forever and is left alone. From 3 it falls to 2 and then 1 at the two jumps
  // back, and the third pass reads on to the end of the data.
  if (m_uStreamLoopCnt > 1) {
    --m_uStreamLoopCnt;
    if (m_uStreamLoopCnt == 1) ClearStreamLoopEnd();
  }
  return ZU_Success;
}

// Overwrites m_pNextAddress without releasing it, so the caller must have released the old buffer.
// Success is reported as ZU_DataReady. ZU_NoMoreData from the stream still counts as a buffer, its
// last one.
ZURESULT CZuSrcFileBase::FetchStreamBuffer() {
  m_pNextAddress = nullptr;
  if (!m_pStream) return ZU_Fail;
  ZuAutoStmHeuristics h;
  m_pStream->GetHeuristics(h);
  h.priority = InstancePriority();
  m_pStream->SetHeuristics(h);
  ZuUInt8* pBuffer = nullptr;
  ZuUInt32 uSize = 0;
  const ZURESULT eStream = GetStreamBuffer(pBuffer, uSize);
  if (eStream != ZU_DataReady && eStream != ZU_NoMoreData) return eStream;
  m_bNextFetchWillLoop = false;
  if (!pBuffer || !uSize) {
    if (pBuffer) m_pStream->ReleaseBuffer();
    return ZU_Fail;
  }
  m_ulSizeLeft = uSize;
  const ZURESULT eResult = ProcessStreamBuffer(pBuffer, false);
  return eResult == ZU_Success ? ZU_DataReady : eResult;
}

// m_ulFileOffset changes only after the stream has moved, so the two agree even when the move
// fails.
ZURESULT CZuSrcFileBase::SetStreamPosition(ZuUInt32 in_uFileOffset) {
  if (!m_pStream || m_pStream->SetPosition((ZuInt64)in_uFileOffset, ZU_MoveBegin) != ZU_Success) return ZU_Fail;
  m_ulFileOffset = in_uFileOffset;
  return ZU_Success;
}

// --- Prebuffering --------------------------------------------------------------------------------

void CZuSrcFileBase::ReportBuffering(ZURESULT in_eStatus, ZuUInt32 in_uAvailable) {
  if (!m_pCtx || !(m_pCtx->GetRegisteredNotif() & ZU_EnableGetSourceStreamBuffering) || !g_pPositionRepository) return;
  ZuBufferingInformation info;
  info.uBuffering = 0;
  info.eBufferingState = ZU_Fail;
  if (m_pStream && (in_eStatus == ZU_DataReady || in_eStatus == ZU_NoDataReady || in_eStatus == ZU_NoMoreData)) {
    ZuAutoStmHeuristics h;
    m_pStream->GetHeuristics(h);
    // Bytes in hand count as buffered too: 2700 bytes at 27 bytes per millisecond are 100 ms.
    const ZuUInt64 uBytes = (ZuUInt64)m_ulSizeLeft + in_uAvailable;
    // A throughput of 0 cannot come from a checked header; it reports nothing buffered.
    info.uBuffering = h.fThroughput > 0.f ? (ZuTimeMs)((ZuReal64)uBytes / h.fThroughput) : 0;
    info.eBufferingState =
        in_eStatus == ZU_NoMoreData || uBytes >= m_pStream->GetNominalBuffering() ? ZU_NoMoreData : ZU_Success;
  }
  g_pPositionRepository->UpdateBufferingInfo(m_pCtx->GetPlayingID(), this, info);
}

void CZuSrcFileBase::UpdateBufferingInfo() {
  if (!m_pStream) return;
  ZuUInt32 uAvailable = 0;
  const ZURESULT eStatus = m_pStream->QueryBufferingStatus(uAvailable);
  ReportBuffering(eStatus, uAvailable);
}

// The results read unusually: ZU_Success means still filling, ZU_NoMoreData means that the nominal
// amount is reached or the stream has all it will get. The two methods below translate them for
// their callers.
ZURESULT CZuSrcFileBase::QueryPrebuffering() {
  if (!m_pStream) return ZU_Fail;
  ZuUInt32 uAvailable = 0;
  const ZURESULT eStatus = m_pStream->QueryBufferingStatus(uAvailable);
  ReportBuffering(eStatus, uAvailable);
  if (eStatus == ZU_DataReady || eStatus == ZU_NoDataReady)
    return (ZuUInt64)m_ulSizeLeft + uAvailable < m_pStream->GetNominalBuffering() ? ZU_Success : ZU_NoMoreData;
  return eStatus;
}

// Filling becomes ZU_FormatNotReady here, so that the start is tried again. The waiting flag stays
// set for IsPrebufferingReady to clear.
ZURESULT CZuSrcFileBase::IsInitialPrebufferingReady() {
  if (!m_bWaitForBuffering || OfflineRendering::IsEnabled()) return ZU_Success;
  const ZURESULT eResult = QueryPrebuffering();
  if (eResult == ZU_Success) return ZU_FormatNotReady;
  return eResult == ZU_NoMoreData ? ZU_Success : eResult;
}

// Once the target is reached the flag is cleared, and later pulls no longer wait even if the
// buffering falls below it.
ZURESULT CZuSrcFileBase::IsPrebufferingReady() {
  if (!m_bWaitForBuffering) return ZU_DataReady;
  if (OfflineRendering::IsEnabled()) {
    m_bWaitForBuffering = false;
    return ZU_DataReady;
  }
  const ZURESULT eResult = QueryPrebuffering();
  if (eResult == ZU_Success) return ZU_NoDataReady;
  if (eResult != ZU_NoMoreData) return eResult;
  m_bWaitForBuffering = false;
  return ZU_DataReady;
}

// --- Loops and seeks -----------------------------------------------------------------------------

void CZuSrcFileBase::GetStreamLoopHeuristic(bool in_bLooping, ZuAutoStmHeuristics& out_heuristics) {
  out_heuristics.uLoopStart = in_bLooping ? m_ulLoopStart : 0;
  out_heuristics.uLoopEnd = in_bLooping ? m_ulLoopEnd : 0;
}

// Reads the heuristics before writing them, so that throughput and priority are kept.
void CZuSrcFileBase::SetStreamLoop(ZuUInt32 in_uLoopStart, ZuUInt32 in_uLoopEnd) {
  if (!m_pStream) return;
  ZuAutoStmHeuristics h;
  m_pStream->GetHeuristics(h);
  h.uLoopStart = in_uLoopStart;
  h.uLoopEnd = in_uLoopEnd;
  m_pStream->SetHeuristics(h);
}

void CZuSrcFileBase::ClearStreamLoopEnd() {
  if (!m_pStream) return;
  ZuAutoStmHeuristics h;
  m_pStream->GetHeuristics(h);
  SetStreamLoop(h.uLoopStart, 0);
}

void CZuSrcFileBase::RestartStreamLoop() {
  if (!m_pStream) return;
  ZuAutoStmHeuristics h;
  m_pStream->GetHeuristics(h);
  GetStreamLoopHeuristic(m_uStreamLoopCnt != 1, h);
  m_pStream->SetHeuristics(h);
}

// The pass count comes first, because RestartStreamLoop decides from it whether the stream gets
// its loop points back.
void CZuSrcFileBase::ResetStreamingAfterSeek() {
  m_uStreamLoopCnt = m_uLoopCnt;
  RestartStreamLoop();
  m_bIsLastStmBuffer = false;
  m_bNextFetchWillLoop = false;
  m_bWaitForBuffering = m_pCtx && m_pCtx->m_bRequiresPreBuffering;
}

// Moves the stream to the block that holds the sample and restarts the read-ahead state.
// m_uLoopCnt must be right beforehand, as the stream's count is copied from it. A sample at or
// past the total fails and leaves m_uCurSample as it was.
ZURESULT CZuSrcFileBase::SeekStream(ZuUInt32 in_uDesiredSample, ZuUInt32& out_uSeekedSample) {
  out_uSeekedSample = 0;
  ZuUInt32 uFileOffset = 0;
  if (in_uDesiredSample >= m_uTotalSamples ||
      FindClosestFileOffset(in_uDesiredSample, out_uSeekedSample, uFileOffset) != ZU_Success)
    return ZU_Fail;
  if (SetStreamPosition(uFileOffset) != ZU_Success) return ZU_Fail;
  m_uCurSample = out_uSeekedSample;
  ResetStreamingAfterSeek();
  return ZU_Success;
}

ZURESULT CZuSrcFileBase::SeekToSourceOffset() {
  if (!m_pCtx) return ZU_Fail;
  const ZuUInt32 uOffset = GetSourceOffset();
  ZuUInt32 uSeeked = 0;
  if (SeekStream(uOffset, uSeeked) != ZU_Success) return ZU_Fail;
  m_pCtx->m_uSeekPosition = uOffset - uSeeked;
  ClearSeekFlags(m_pCtx);
  return ZU_Success;
}

// The buffer in hand is given back even if the seek fails, since its bytes belong to the old
// position.
ZURESULT CZuSrcFileBase::ChangeSourcePosition() {
  const ZURESULT eResult = SeekToSourceOffset();
  ReleaseCurrentBuffer();
  return eResult;
}

ZURESULT CZuSrcFileBase::StopLooping() {
  m_uLoopCnt = 1;
  m_uStreamLoopCnt = 1;
  // The stream has already been sent to the loop start. A memory stream can be moved back to the
  // loop end, and playback runs on from there. If the loop ends with the data, nothing follows and
  // the buffer in hand is the last.
  if (m_bNextFetchWillLoop) {
    if (m_bIsMemoryStream && m_pStream) {
      if (SetStreamPosition(m_ulLoopEnd) != ZU_Success) return ZU_Fail;
      m_bIsLastStmBuffer = m_ulLoopEnd == DataEnd();
      m_bNextFetchWillLoop = false;
    } else {
      // The stream already holds data from the loop start: that pass still plays.
      m_uLoopCnt = 2;
    }
  }
  ClearStreamLoopEnd();
  return ZU_Success;
}

// --- Virtual voices ------------------------------------------------------------------------------

void CZuSrcFileBase::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  if (m_pStream) m_pStream->Stop();
  // VirtualOff seeks in these two modes. With Resume the buffer is kept, so that decoding goes on
  // at the same byte.
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning || in_eBehavior == ZuVirtualQueueBehavior_FromElapsedTime)
    ReleaseCurrentBuffer();
  UpdateBufferingInfo();
}

// Puts the stream where the behavior asks and starts it last, so that it reads from the new
// position. From the beginning, the full pass count is restored before SeekStream copies it.
ZURESULT CZuSrcFileBase::VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) {
  ZuUInt32 uSeeked = 0;
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning) {
    m_uCurSample = 0;
    m_uLoopCnt = InstanceLoopCount();
    const ZURESULT eResult = SeekStream(0, uSeeked);
    if (eResult != ZU_Success) return eResult;
  } else if (in_eBehavior == ZuVirtualQueueBehavior_Resume) {
    m_bWaitForBuffering = m_pCtx && m_pCtx->m_bRequiresPreBuffering;
  } else if (in_eBehavior == ZuVirtualQueueBehavior_FromElapsedTime) {
    if (in_bUseSourceOffset) {
      if (SeekToSourceOffset() != ZU_Success) return ZU_Fail;
    } else {
      // Saved because SeekStream replaces m_uCurSample with the block start. If the position
      // cannot be reached, the voice starts over from 0.
      const ZuUInt32 uTarget = m_uCurSample;
      if (SeekStream(uTarget, uSeeked) == ZU_Success) {
        // The frames from the block start to the elapsed position are skipped, as after a seek.
        if (m_pCtx) m_pCtx->m_uSeekPosition = uTarget - uSeeked;
      } else {
        const ZURESULT eResult = SeekStream(0, uSeeked);
        if (eResult != ZU_Success) return eResult;
      }
    }
  }
  return m_pStream ? m_pStream->Start() : ZU_Fail;
}

// --- Media in memory -----------------------------------------------------------------------------

ZURESULT CZuSrcFileBase::RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) {
  // File stream buffers do not lie in the media and stay put. For the rest the distance from the
  // start is kept: a pointer 500 bytes into the old media ends up 500 bytes into the new.
  if ((m_bIsReadingPrefecth || m_bIsMemoryStream) && m_pNextAddress)
    m_pNextAddress = in_pNewMedia + (m_pNextAddress - in_pOldMedia);
  if (m_bIsMemoryStream && m_pStream && ZU::IZuStreamMgr::m_pStreamMgr)
    return ZU::IZuStreamMgr::m_pStreamMgr->RelocateMemoryStream(m_pStream, in_pNewMedia);
  return ZU_Success;
}

bool CZuSrcFileBase::MustRelocateAnalysisDataOnMediaRelocation() {
  return m_pAnalysisData != nullptr && !m_bAnalysisCopied;
}

// Media that stays in memory is referred to in place; data from a stream or gathered header is
// copied, because that memory is given up after parsing. An empty chunk is a success with no data.
ZURESULT CZuSrcFileBase::StoreAnalysisData(ZuFileParser::AnalysisDataChunk& in_chunk) {
  ForgetAnalysisData();
  if (!in_chunk.pData || !in_chunk.uDataSize) return ZU_Success;
  if (m_bHeaderFromBank) {
    m_pAnalysisData = reinterpret_cast<ZuFileParser::AnalysisData*>(const_cast<ZuUInt8*>(in_chunk.pData));
  } else {
    void* pCopy = ZU::MemoryMgr::Malloc(ZuMemID_Processing, in_chunk.uDataSize);
    if (!pCopy) return ZU_InsufficientMemory;
    memcpy(pCopy, in_chunk.pData, in_chunk.uDataSize);
    m_pAnalysisData = static_cast<ZuFileParser::AnalysisData*>(pCopy);
    m_bAnalysisCopied = true;
  }
  m_uAnalysisDataSize = in_chunk.uDataSize;
  return ZU_Success;
}

// The buffer goes back before the stream that lent it is destroyed. Without a stream the remaining
// cleanup still runs.
void CZuSrcFileBase::StopStream() {
  if (m_pStream) {
    ReleaseCurrentBuffer();
    m_pStream->Destroy();
  }
  m_pStream = nullptr;
  m_pNextAddress = nullptr;
  m_ulSizeLeft = 0;
  FreeHeaderBuffer();
  ForgetAnalysisData();
  CZuSrcBaseEx::StopStream();
}
