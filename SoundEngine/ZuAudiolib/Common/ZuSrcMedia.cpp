/*
 * Turns a media file, in memory or streamed, into decoded buffers for one voice. StartStream opens
 * the stream, gathers and parses the header, creates the codec and applies a pending seek; it has
 * to succeed before frames can be fetched. PrepareNextBuffer, GetBuffer and ReleaseBuffer then
 * keep the frames coming. m_StreamState holds the byte side and m_Position the frame side, and a
 * seek or a loop stop has to change both. While the voice is virtual, TimeSkip moves m_Position
 * without decoding. Seek requests arrive through m_pCtx.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"

#include <new>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

using namespace ZU::SrcMedia;

CZuSrcMedia::CZuSrcMedia(CZuPBI* in_pCtx, ZuCreateSrcMediaCodecCallback in_pCodecFactory)
    : IZuSoftwareCodec(in_pCtx),
      m_channelConfig(),
      m_pCodec(nullptr),
      m_uCodecAttributes(0),
      m_eOrdering(ChannelOrdering_Auto),
      m_bHeaderFromBank(false),
      m_bCodecVirtual(false),
      m_bVoiceVirtual(false),
      m_bCodecFailed(false),
      m_bPrepareInPreProcess(false),
      m_eProcessOrder(SrcProcessOrder_SwVoice),
      m_pCodecFactory(in_pCodecFactory),
      m_uExtendedHeaderBufferSize(0),
      m_pExtendedHeaderBuffer(nullptr),
      m_uDataOffset(0),
      m_uAnalysisDataSize(0) {
  m_bIsMediaSource = true;
  // The zeroed states matter: a null pStream makes StartStream open the stream, and a null
  // pNextAddress means that no stream buffer is held.
  memset(&m_Position, 0, sizeof(m_Position));
  m_Position.uLoopCnt = 1;
  memset(&m_StreamState, 0, sizeof(m_StreamState));
  m_Envelope.uLastEnvelopePtIdx = 0;
  m_VVState.fSrcPos = 0.0;
  m_VVState.fConversionRatio = 1.0;
}

// StopStream may have run already; it clears the pointers it frees, so this second call does not
// free them again.
CZuSrcMedia::~CZuSrcMedia() { StopStream(); }

// A negative count becomes 0, which the code here treats as looping without end, while 1 is a
// single pass. A node without a context plays once.
ZuUInt16 CZuSrcMedia::InstanceLoopCount() const {
  return m_pCtx ? (ZuUInt16)(m_pCtx->m_LoopCount < 0 ? 0 : m_pCtx->m_LoopCount) : 1;
}

PitchInfo CZuSrcMedia::InstancePitch() const {
  PitchInfo pitch;
  pitch.fPitch = m_pCtx ? m_pCtx->GetEffectivePitch() : 0.f;
  pitch.eType = m_pCtx ? (ZuPitchShiftType)m_pCtx->m_ePitchShiftType : PitchShiftType_LinearInterpolate;
  return pitch;
}

// The buffer is filled in for memory sources and for streamed files with a prefetched start; a
// plain stream gets a null buffer of size 0.
Stream::InitParams CZuSrcMedia::StreamParams() const {
  Stream::InitParams params;
  ZuSrcTypeInfo* pSrc = m_pCtx ? m_pCtx->GetSrcTypeInfo() : nullptr;
  params.pSrcType = pSrc;
  params.uLoopCnt = InstanceLoopCount();
  const ZuReal32 fPriority = m_pCtx ? m_pCtx->m_PriorityInfoCurrent.GetCurrent() : 50.f;
  params.priority = (ZuPriority)fPriority;
  params.pBuffer = nullptr;
  params.uBufferSize = 0;
  if (pSrc && m_pCtx && (pSrc->GetType() == SrcTypeMemory || pSrc->bPrefetch)) {
    params.pBuffer = m_pCtx->m_mediaRef.pDataPtr;
    params.uBufferSize = m_pCtx->m_mediaRef.uDataSize;
  }
  return params;
}

void CZuSrcMedia::StartVirtualTime() {
  const ZuUInt32 uRate = m_pCtx ? m_pCtx->m_sMediaFormat.uSampleRate : m_Position.uSourceSampleRate;
  VirtualVoice::StartTimeSkip(&m_VVState, m_Position, uRate);
}

// A non-null pNextAddress is the sign that a stream buffer is held. Clearing it after the release
// keeps a second call from giving the same buffer back twice.
void CZuSrcMedia::ReleaseCurrentStreamBuffer() {
  if (m_StreamState.pNextAddress) Stream::ReleaseStreamBuffer(&m_StreamState);
  m_StreamState.pNextAddress = nullptr;
  m_StreamState.uSizeLeft = 0;
}

void CZuSrcMedia::FreeHeaderBuffers() {
  if (m_pExtendedHeaderBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pExtendedHeaderBuffer);
  m_pExtendedHeaderBuffer = nullptr;
  m_uExtendedHeaderBufferSize = 0;
}

// The call can be repeated after ZU_FormatNotReady: an open stream, the header bytes gathered so
// far and a finished codec are kept, and the tests on pStream and m_pCodec skip the steps already
// done.
ZURESULT CZuSrcMedia::StartStream(ZuUInt8* in_pData, ZuUInt32 in_uSize) {
  (void)in_pData;
  (void)in_uSize;
  if (!m_pCtx) return ZU_Fail;
  m_bWaitForBuffering = m_pCtx->m_bRequiresPreBuffering;
  m_pCtx->RefreshStaleParameters();
  if (!m_StreamState.pStream) {
    const ZURESULT eResult = Stream::Init(&m_StreamState, StreamParams());
    if (eResult != ZU_Success) return eResult;
  }
  if (!m_pCodec) {
    const ZURESULT eResult = ReadHeader();
    if (eResult != ZU_Success) return eResult;
  }
  const IZuSrcMediaCodec::Result warm = m_pCodec->Warmup(&m_StreamState);
  if (warm.eResult != ZU_Success) return warm.eResult;
  UpdateBufferingInfo();
  // A start offset is applied last, because SeekTo needs the codec and the lengths and loop points
  // that InitCodec puts into m_Position.
  if (m_pCtx->m_bSeekDirty) {
    ZuUInt32 uFrame;
    ZuUInt16 uLoops;
    GetSourceOffset(uFrame, uLoops);
    return SeekTo(uFrame, uLoops);
  }
  return ZU_Success;
}

// Each turn reads one stream buffer and parses the header from byte 0. If the parser needs more,
// the bytes are kept in m_pExtendedHeaderBuffer and the next buffer is appended. Once the codec
// exists, the last buffer is committed to the stream state and moved on to the first byte of media
// data.
ZURESULT CZuSrcMedia::ReadHeader() {
  for (;;) {
    ZuUInt8* pBuffer = nullptr;
    ZuUInt32 uSize = 0;
    // Sampled before the read, because the test further down asks where this buffer came from, not
    // what state the call left behind.
    const bool bFromPrefetch = m_StreamState.ePrefetch == Stream::Prefetch_Available;
    ZURESULT eResult = Stream::ReadStreamBuffer(&m_StreamState, pBuffer, uSize);
    // ZU_NoMoreData still comes with a last buffer, so it goes on to the parser. ZU_NoDataReady
    // becomes ZU_FormatNotReady and leaves the gathered bytes in place for the next attempt.
    if (eResult != ZU_NoMoreData && eResult != ZU_DataReady) return eResult == ZU_NoDataReady ? ZU_FormatNotReady : ZU_Fail;
    const bool bStreamEnded = eResult == ZU_NoMoreData;
    if (!pBuffer || uSize == 0) {
      FreeHeaderBuffers();
      return ZU_InvalidFile;
    }

    // A header that fits into the first buffer is parsed in place without a copy.
    ZuUInt8* pParse = pBuffer;
    ZuUInt32 uParseSize = uSize;
    const ZuUInt32 uGatheredBefore = m_uExtendedHeaderBufferSize;
    if (m_pExtendedHeaderBuffer) {
      // Junk before "data" must not make a voice hold the whole file.
      if ((ZuUInt64)uGatheredBefore + uSize > kMaxHeaderSize) {
        FreeHeaderBuffers();
        return ZU_InvalidFile;
      }
      // The result goes to a separate pointer, since a failed reallocation leaves the old block
      // allocated and FreeHeaderBuffers still has to find it.
      void* pGrown = ZU::MemoryMgr::Realloc(ZuMemID_Processing, m_pExtendedHeaderBuffer, uGatheredBefore + uSize);
      if (!pGrown) {
        FreeHeaderBuffers();
        return ZU_InsufficientMemory;
      }
      m_pExtendedHeaderBuffer = pGrown;
      memcpy(static_cast<ZuUInt8*>(pGrown) + uGatheredBefore, pBuffer, uSize);
      m_uExtendedHeaderBufferSize = uGatheredBefore + uSize;
      pParse = static_cast<ZuUInt8*>(pGrown);
      uParseSize = m_uExtendedHeaderBufferSize;
    }

    Header header;
    eResult = ParseHeader(pParse, uParseSize, header);
    if (eResult == ZU_AudioFileHeaderTooLarge) {
      // The next turn parses from byte 0 again, so markers stored by this incomplete pass must not
      // remain.
      m_Markers.Free();
      if (bStreamEnded || uParseSize >= kMaxHeaderSize) {
        FreeHeaderBuffers();
        return ZU_InvalidFile;
      }
      // On the first short parse the bytes are copied, because the stream buffer is given back
      // below. On later turns they were already appended before parsing.
      if (!m_pExtendedHeaderBuffer) {
        m_pExtendedHeaderBuffer = ZU::MemoryMgr::Malloc(ZuMemID_Processing, uSize);
        if (!m_pExtendedHeaderBuffer) return ZU_InsufficientMemory;
        memcpy(m_pExtendedHeaderBuffer, pBuffer, uSize);
        m_uExtendedHeaderBufferSize = uSize;
      }
      // The header goes on past the prefetched part: the file is read from where that ends.
      if (bFromPrefetch) {
        if (Stream::SetStreamPosition(&m_StreamState, m_StreamState.uPrefetchSize) != ZU_Success ||
            !m_StreamState.pStream || m_StreamState.pStream->Start() != ZU_Success) {
          FreeHeaderBuffers();
          return ZU_Fail;
        }
      }
      // The buffer just read has not been committed, and ReleaseCurrentStreamBuffer acts only when
      // pNextAddress is set, so the address is put there first.
      m_StreamState.pNextAddress = pBuffer;
      ReleaseCurrentStreamBuffer();
      continue;
    }
    if (eResult != ZU_Success) {
      FreeHeaderBuffers();
      return eResult;
    }

    eResult = InitCodec(header);
    FreeHeaderBuffers();
    if (eResult != ZU_Success) return eResult;

    // The last buffer read starts where the bytes gathered before it end.
    m_StreamState.uFileOffset = uGatheredBefore;
    eResult = Stream::CommitStreamBuffer(&m_StreamState, pBuffer, uSize);
    if (eResult != ZU_Success) return eResult;
    // The data offset counts from the file start, the skip from the start of this buffer. With
    // 4096 bytes gathered before and data at 5000, 904 bytes are skipped. If the data began before
    // this buffer, the unsigned subtraction would wrap; the next line rejects that case.
    const ZuUInt32 uSkip = m_uDataOffset - uGatheredBefore;
    if (m_uDataOffset < uGatheredBefore || uSkip > m_StreamState.uSizeLeft) return ZU_InvalidFile;
    m_StreamState.pNextAddress += uSkip;
    m_StreamState.uSizeLeft -= uSkip;
    m_StreamState.uCurFileOffset += uSkip;
    return ZU_Success;
  }
}

// Reads the header fields, then settles which loop points count and who owns the envelope data. A
// loop end of 0 means that none was given; InitCodec replaces it by the last frame.
ZURESULT CZuSrcMedia::ParseHeader(ZuUInt8* in_pBuffer, ZuUInt32 in_uSize, Header& out_header) {
  memset(&out_header, 0, sizeof(out_header));
  const ZURESULT eResult =
      ZuFileParser::Parse(in_pBuffer, in_uSize, out_header.FormatInfo, &m_Markers, out_header.uPCMLoopStart,
                          out_header.uPCMLoopEnd, out_header.uDataSize, out_header.uDataOffset,
                          &out_header.AnalysisData, &out_header.SeekInfo, false);
  if (eResult != ZU_Success) return eResult;
  const ZuFileParser::AnalysisDataChunk& analysis = out_header.AnalysisData;

  // Only bytes parsed in place stay valid: a gathered header is freed once the codec has read it.
  m_bHeaderFromBank = (m_StreamState.bIsMemoryStream || m_StreamState.ePrefetch != Stream::Prefetch_None) &&
                      in_pBuffer != m_pExtendedHeaderBuffer;
  // Loop points matter only to a voice that loops.
  if (InstanceLoopCount() == 1) {
    out_header.uPCMLoopStart = 0;
    out_header.uPCMLoopEnd = 0;
  } else if (out_header.uPCMLoopEnd != 0 && out_header.uPCMLoopEnd <= out_header.uPCMLoopStart) {
    // Start 1000 with end 1000 is refused, while start 1000 with end 0 passes and is checked again
    // in InitCodec, where the length is known.
    return ZU_InvalidFile;
  }
  m_Envelope.uLastEnvelopePtIdx = 0;

  if (m_pAnalysisData && !m_bHeaderFromBank) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pAnalysisData);
  m_pAnalysisData = nullptr;
  m_uAnalysisDataSize = 0;
  if (analysis.pData && analysis.uDataSize) {
    if (m_bHeaderFromBank) {
      m_pAnalysisData = reinterpret_cast<ZuFileParser::AnalysisData*>(const_cast<ZuUInt8*>(analysis.pData));
    } else {
      // This copy belongs to the node. StopStream frees it because m_bHeaderFromBank is false;
      // data left in the bank is not freed there.
      void* pCopy = ZU::MemoryMgr::Malloc(ZuMemID_Processing, analysis.uDataSize);
      if (!pCopy) return ZU_InsufficientMemory;
      memcpy(pCopy, analysis.pData, analysis.uDataSize);
      m_pAnalysisData = static_cast<ZuFileParser::AnalysisData*>(pCopy);
    }
    m_uAnalysisDataSize = analysis.uDataSize;
  }
  return ZU_Success;
}

// The codec is built and checked in a local pointer and stored in m_pCodec only when its figures
// hold up. A failure therefore leaves m_pCodec null. On success the context format, the stream
// state and m_Position are filled from the codec's info.
ZURESULT CZuSrcMedia::InitCodec(Header& io_header) {
  IZuSrcMediaCodec* pCodec = m_pCodecFactory ? m_pCodecFactory(&io_header) : nullptr;
  if (!pCodec) return ZU_InsufficientMemory;

  IZuSrcMediaCodec::InitialCodecState initial;
  initial.Pitch = InstancePitch();
  initial.uLoopCnt = InstanceLoopCount();
  initial.pVPLSrc = this;
  CodecInfo info;
  memset(&info, 0, sizeof(info));
  // The codec starts from the stream's present heuristics, so fields it leaves alone go back
  // unchanged through SetHeuristics.
  if (m_StreamState.pStream) m_StreamState.pStream->GetHeuristics(info.heuristics);

  ZURESULT eResult = pCodec->Init(io_header, info, initial).eResult;
  // Added in 64 bits so that a huge size cannot wrap: offset 100 plus size 0xFFFFFFFF would become
  // 99 in 32 bits and pass the checks, but here it exceeds the 32-bit limit and is refused.
  const ZuUInt64 uDataEnd = (ZuUInt64)io_header.uDataOffset + io_header.uDataSize;
  const ZuUInt16 uLoopCnt = InstanceLoopCount();
  if (eResult == ZU_Success) {
    // A total of 0 has to be refused before the loop end is set to total minus 1, which would
    // wrap. The negated throughput test also refuses NaN.
    if (info.uTotalSamples == 0 || info.heuristics.uLoopStart > uDataEnd || info.heuristics.uLoopEnd > uDataEnd ||
        !(info.heuristics.fThroughput > 0.f) || info.uSourceSampleRate == 0 || uDataEnd > 0xFFFFFFFFull)
      eResult = ZU_InvalidFile;
  }
  if (eResult == ZU_Success) {
    // The loop end is the last frame inside the loop: 48000 frames give 47999.
    if (io_header.uPCMLoopEnd == 0) io_header.uPCMLoopEnd = info.uTotalSamples - 1;
    // A looping pass must be inside the media and hold at least one frame.
    if (uLoopCnt != 1 && (io_header.uPCMLoopEnd >= info.uTotalSamples || io_header.uPCMLoopStart > io_header.uPCMLoopEnd))
      eResult = ZU_InvalidFile;
  }
  if (eResult != ZU_Success) {
    // The codec's memory comes from the factory and is returned to the memory manager, so the
    // destructor is called by hand, after Term and before Free.
    pCodec->Term();
    pCodec->~IZuSrcMediaCodec();
    ZU::MemoryMgr::Free(ZuMemID_Processing, pCodec);
    return eResult;
  }
  m_pCodec = pCodec;
  m_pCtx->m_sMediaFormat = info.format;
  m_channelConfig = info.format.channelConfig;

  m_StreamState.uLoopCnt = uLoopCnt;
  m_StreamState.uFileSize = (ZuUInt32)uDataEnd;
  m_StreamState.uLoopStart = info.heuristics.uLoopStart;
  m_StreamState.uLoopEnd = info.heuristics.uLoopEnd;
  // For a single pass the heuristics passed to the stream carry no loop, though m_StreamState
  // keeps the byte offsets the codec reported.
  if (uLoopCnt == 1) {
    info.heuristics.uLoopStart = 0;
    info.heuristics.uLoopEnd = 0;
  }
  if (m_StreamState.pStream) {
    m_StreamState.pStream->SetHeuristics(info.heuristics);
    m_StreamState.pStream->SetMinimalBufferSize(info.uMinimalBufferSize);
  }

  Position::Init(&m_Position, io_header, info, uLoopCnt);
  m_uDataOffset = io_header.uDataOffset;
  m_eOrdering = info.eOrdering;
  m_uCodecAttributes = info.uAttributes;
  // Both bits must be set. A codec that is low latency but has no hardware voice ends up in the
  // software order below.
  if ((info.uAttributes & (ZU_CODEC_ATTR_HWVOICE | ZU_CODEC_ATTR_LOWLATENCY)) ==
      (ZU_CODEC_ATTR_HWVOICE | ZU_CODEC_ATTR_LOWLATENCY))
    m_eProcessOrder = SrcProcessOrder_HwVoiceLowLatency;
  else if (info.uAttributes & ZU_CODEC_ATTR_HWVOICE)
    m_eProcessOrder = SrcProcessOrder_HwVoice;
  else
    m_eProcessOrder = SrcProcessOrder_SwVoice;
  return ZU_Success;
}

void CZuSrcMedia::UpdateBufferingInfo() {
  if (m_pCtx && (m_pCtx->GetRegisteredNotif() & ZU_EnableGetSourceStreamBuffering) && g_pPositionRepository)
    ReportBufferingInfo();
}

// Without a stream, or when its status query fails, the report is 0 ms with state ZU_Fail.
void CZuSrcMedia::ReportBufferingInfo() {
  ZuBufferingInformation info;
  info.uBuffering = 0;
  info.eBufferingState = ZU_Fail;
  if (m_StreamState.pStream) {
    ZuUInt32 uAvailable = 0;
    const ZURESULT eStatus = m_StreamState.pStream->QueryBufferingStatus(uAvailable);
    if (eStatus != ZU_Fail) {
      ZuAutoStmHeuristics h;
      m_StreamState.pStream->GetHeuristics(h);
      const ZuUInt64 uBytes = (ZuUInt64)m_StreamState.uSizeLeft + uAvailable;
      // Throughput is in bytes per millisecond: 9600 buffered bytes at 96 give 100 ms. The test
      // keeps a zero throughput from dividing.
      info.uBuffering = h.fThroughput > 0.f ? (ZuTimeMs)((ZuReal64)uBytes / h.fThroughput) : 0;
      // ZU_NoMoreData here also means that buffering has reached its nominal level, not just that
      // the file has ended.
      info.eBufferingState =
          eStatus == ZU_NoMoreData || uBytes >= m_StreamState.pStream->GetNominalBuffering() ? ZU_NoMoreData : ZU_Success;
    }
  }
  g_pPositionRepository->UpdateBufferingInfo(m_pCtx->GetPlayingID(), this, info);
}

void CZuSrcMedia::UpdatePositionInfo(ZuUInt32 in_uFrame, ZuReal32 in_fRate) {
  if (!m_pCtx || !(m_pCtx->GetRegisteredNotif() & ZU_EnableGetSourcePlayPosition) || !g_pPositionRepository) return;
  ZuBufferPosInformation info = Position::PositionInformation(&m_Position, in_fRate);
  // The caller's frame replaces the start taken from m_Position, since TimeSkip reports the frame
  // from before its advance.
  info.uStartPos = in_uFrame;
  ZuSourceIDs ids;
  ids.audioNodeID = 0;
  const ZuSrcTypeInfo* pSrc = m_pCtx->GetSrcTypeInfo();
  ids.mediaID = pSrc ? pSrc->mediaInfo.sourceID : 0;
  g_pPositionRepository->UpdatePositionInfo(m_pCtx->GetPlayingID(), info, this, ids);
}

static CZuMarkersQueue* PendingMarkersOf(CZuPBI* in_pCtx) {
  return in_pCtx && in_pCtx->m_pCbx ? &in_pCtx->m_pCbx->m_PendingMarkers : nullptr;
}

// Asks the codec for frames, describes them in io_state, then moves m_Position by the source
// frames consumed and queues the markers passed on the way. The final result comes from
// Position::Forward, so ZU_NoMoreData marks the end of the last pass.
void CZuSrcMedia::GetBuffer(ZuVPLState& io_state) {
  if (m_bCodecFailed || !m_pCodec) {
    io_state.result = ZU_Fail;
    io_state.eState = ZU_Fail;
    io_state.uValidFrames = 0;
    return;
  }
  UpdateBufferingInfo();
  m_StreamState.priority = (ZuPriority)m_pCtx->m_PriorityInfoCurrent.GetCurrent();

  IZuSrcMediaCodec::BufferInfo info;
  info.Buffer.Clear();
  info.Buffer.channelConfig = m_channelConfig;
  info.Buffer.eState = ZU_DataNeeded;
  info.uSrcFrames = 0;
  const IZuSrcMediaCodec::Result res = m_pCodec->GetBuffer(&m_StreamState, io_state.uMaxFrames, info);
  if (res.eResult == ZU_Fail) {
    io_state.uValidFrames = 0;
    io_state.eState = ZU_Fail;
    io_state.result = ZU_Fail;
    return;
  }
  // Without frames the codec's own result is passed on, and neither the position nor the buffering
  // wait changes.
  if (info.Buffer.uValidFrames == 0) {
    io_state.uValidFrames = 0;
    io_state.result = res.eResult;
    return;
  }

  m_bWaitForBuffering = false;
  io_state.pData = info.Buffer.pData;
  io_state.channelConfig = info.Buffer.channelConfig;
  io_state.uValidFrames = info.Buffer.uValidFrames;
  io_state.uMaxFrames = info.Buffer.uMaxFrames;
  // Taken before Position::Forward runs, so it describes the first frame of this buffer.
  io_state.posInfo = Position::PositionInformation(&m_Position, io_state.posInfo.fLastRate);
  if (info.uSrcFrames == 0) {
    io_state.result = res.eResult;
    return;
  }
  // A codec that resamples by itself reports its rate here: 960 source frames for 480 output
  // frames give 2.0.
  if (m_uCodecAttributes & ZU_CODEC_ATTR_OWN_RATE)
    io_state.posInfo.fLastRate = (ZuReal32)info.uSrcFrames / (ZuReal32)info.Buffer.uValidFrames;

  // Media without markers queues none: the voice's queue is not looked up.
  CZuMarkersQueue* pQueue = m_Markers.Count() ? PendingMarkersOf(m_pCtx) : nullptr;
  // One buffer may span a loop wrap, so it is counted in parts. At frame 900 of a pass ending at
  // 1000, with a loop start of 0, 300 source frames are split into 100 up to the end and 200 from
  // frame 0.
  ZuUInt32 uLeft = info.uSrcFrames;
  ZuUInt32 uDone = 0;
  ZURESULT eResult = ZU_DataReady;
  while (uLeft > 0) {
    const ZuUInt32 uPassEnd = m_Position.PassEnd();
    // A codec that hands out frames past the end of the pass has lost its place.
    if (m_Position.uCurSample >= uPassEnd) {
      eResult = ZU_Fail;
      io_state.eState = ZU_Fail;
      break;
    }
    const ZuUInt32 uPart = uLeft < uPassEnd - m_Position.uCurSample ? uLeft : uPassEnd - m_Position.uCurSample;
    if (pQueue) {
      // Entries below this length belong to earlier buffers, and their offsets must stay as they
      // are.
      const ZuUInt32 uQueuedBefore = pQueue->m_Length;
      const ZuUInt32 uPartStart = m_Position.uCurSample;
      m_Markers.SaveMarkersForBuffer(*pQueue, m_pCtx, io_state, uPartStart, uPart);
      // Offsets count from the start of the whole buffer, also for the part after a wrap.
      for (ZuUInt32 i = uQueuedBefore; i < pQueue->m_Length; ++i) {
        ZuMarkerNotification& entry = pQueue->m_pHead[i];
        // The source offset is scaled to output frames. In the split above, a marker at frame 50
        // after the wrap lies at 100 + 50 = 150 of 300 source frames; with 600 valid output frames
        // its offset is 300.
        const ZuUInt64 uSrcOffset = (ZuUInt64)uDone + (entry.marker.dwPosition - uPartStart);
        entry.uOffsetInBuffer = (ZuUInt32)(uSrcOffset * io_state.uValidFrames / info.uSrcFrames);
      }
    }
    bool bLooped = false;
    eResult = Position::Forward(&m_Position, uPart, bLooped);
    uLeft -= uPart;
    uDone += uPart;
    // The last pass is over, so remaining frames are not measured against another one.
    if (eResult == ZU_NoMoreData) break;
  }
  io_state.result = eResult;
}

void CZuSrcMedia::ReleaseBuffer() {
  if (m_pCodec) m_pCodec->ReleaseBuffer(&m_StreamState);
}

// Takes the output frames wanted and hands back the output frames advanced. The old frame is saved
// first, because the skip moves m_Position while the markers need the span from the old frame.
ZURESULT CZuSrcMedia::TimeSkip(ZuUInt32& io_uFrames) {
  const ZuUInt32 uOld = m_Position.uCurSample;
  const VirtualVoice::TimeSkipResult res = VirtualVoice::AdvanceTimeSkip(&m_VVState, io_uFrames, &m_Position);
  io_uFrames = res.uOutputFramesAdvanced;
  m_Markers.NotifyRelevantMarkers(m_pCtx, uOld, uOld + res.uSrcFramesAdvanced);
  UpdatePositionInfo(uOld, 1.f);
  return res.eResult;
}

// With the resume behaviour the stream merely stops, and the buffer and codec stay ready.
// Otherwise the buffer is released before the stream is terminated, as it has to go back to a live
// stream, and a memory stream is kept open.
void CZuSrcMedia::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  if (m_StreamState.pStream) m_StreamState.pStream->Stop();
  if (in_eBehavior != ZuVirtualQueueBehavior_Resume) {
    ReleaseCurrentStreamBuffer();
    if (m_pCodec) m_pCodec->VirtualOn();
    m_bCodecVirtual = true;
    if (!m_StreamState.bIsMemoryStream) Stream::Term(&m_StreamState);
  }
  m_bVoiceVirtual = true;
  StartVirtualTime();
  UpdateBufferingInfo();
}

// Restores what VirtualOn gave up, in order: stream, codec, then position. Both virtual flags must
// be clear before SeekTo, which otherwise would skip the codec's seek or restart virtual time.
ZURESULT CZuSrcMedia::VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) {
  m_bVoiceVirtual = false;
  if (in_eBehavior == ZuVirtualQueueBehavior_Resume) {
    m_bWaitForBuffering = m_pCtx ? m_pCtx->m_bRequiresPreBuffering : false;
    return m_StreamState.pStream ? m_StreamState.pStream->Start() : ZU_Fail;
  }
  if (!m_StreamState.pStream) {
    const ZURESULT eResult = Stream::Reset(&m_StreamState, StreamParams());
    if (eResult != ZU_Success) return eResult;
    m_bWaitForBuffering = m_pCtx ? m_pCtx->m_bRequiresPreBuffering : false;
  }
  // Frame 0 with the full loop count stands unless the behaviour is to continue from elapsed time.
  ZuUInt32 uFrame = 0;
  ZuUInt16 uLoops = m_pCtx ? InstanceLoopCount() : 1;
  if (in_eBehavior == ZuVirtualQueueBehavior_FromElapsedTime) {
    if (in_bUseSourceOffset) {
      GetSourceOffset(uFrame, uLoops);
    } else {
      // TimeSkip kept this position moving while the voice was virtual.
      uFrame = m_Position.uCurSample;
      uLoops = m_Position.uLoopCnt;
    }
  }
  if (!m_pCodec) return ZU_Fail;
  const IZuSrcMediaCodec::Result off = m_pCodec->VirtualOff();
  if (off.eResult != ZU_Success) return off.eResult;
  m_bCodecVirtual = false;
  ZURESULT eResult = SeekTo(uFrame, uLoops);
  if (eResult != ZU_Success) {
    // If the wanted frame cannot be reached, the voice plays from the beginning instead of failing
    // at once.
    eResult = SeekTo(0, uLoops);
    if (eResult != ZU_Success) return eResult;
  }
  return m_StreamState.pStream ? m_StreamState.pStream->Start() : ZU_Fail;
}

ZURESULT CZuSrcMedia::Seek() {
  const ZURESULT eResult = m_pCtx && m_pCtx->m_bSeekDirty ? ChangeSourcePosition() : ZU_Success;
  UpdatePositionInfo(m_Position.uCurSample, 0.f);
  return eResult;
}

ZURESULT CZuSrcMedia::ChangeSourcePosition() {
  ZuUInt32 uFrame;
  ZuUInt16 uLoops;
  GetSourceOffset(uFrame, uLoops);
  return SeekTo(uFrame, uLoops);
}

// Turns the context's seek request into a frame inside the media and the loop count that goes with
// it. It needs m_pCtx and changes neither the request nor m_Position; SeekTo does that.
void CZuSrcMedia::GetSourceOffset(ZuUInt32& out_uFrame, ZuUInt16& out_uLoopCnt) {
  const ZuUInt16 uLoopCnt = InstanceLoopCount();
  const ZuUInt32 uRate = m_Position.uSourceSampleRate;
  ZuUInt32 uAbsolute;
  if (m_pCtx->m_bSeekRelativeToDuration) {
    // Endless looping has no total duration, so the percentage then refers to one pass through the
    // whole media.
    const ZuReal32 fDuration = uLoopCnt != 0 ? Position::Duration(&m_Position, uLoopCnt)
                                             : (uRate ? (ZuReal32)m_Position.uTotalSamples * 1000.f / (ZuReal32)uRate : 0.f);
    const ZuReal32 fFrame = fDuration * 0.001f * (ZuReal32)uRate * m_pCtx->m_fSeekPercent;
    // 4294967040 is the largest float below 2^32; converting anything larger would be undefined.
    // Negative values and NaN become 0. A 10000 ms duration at 48000 Hz and 0.5 gives frame
    // 240000.
    uAbsolute = fFrame >= 4294967040.f ? 0xFFFFFFFFu : fFrame > 0.f ? (ZuUInt32)fFrame : 0u;
  } else {
    const ZuUInt32 uEngineRate = ZuAudioLibSettings::g_pipelineCoreFrequency ? ZuAudioLibSettings::g_pipelineCoreFrequency : 1;
    // The request counts frames at the engine rate: 24000 at 48000 Hz becomes 22050 in a 44100 Hz
    // source. The 64-bit product cannot overflow.
    const ZuUInt64 uFrame = (ZuUInt64)uRate * m_pCtx->m_uSeekPosition / uEngineRate;
    uAbsolute = uFrame > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)uFrame;
  }
  ZuUInt16 uRemaining = uLoopCnt;
  ZuUInt32 uFrame = AbsoluteToRelativeSourceOffset(uAbsolute, m_Position.uPCMLoopStart, m_Position.uPCMLoopEnd,
                                                   uLoopCnt, uRemaining);
  if (m_pCtx->m_bSnapSeekToMarker) {
    const ZuAudioMarker* pMarker = m_Markers.GetClosestMarker(uFrame);
    if (pMarker) {
      ZuUInt16 uAfter = uRemaining;
      // The marker's position is mapped through the loop points again, starting from the loops
      // still left, so that passes already used up by the seek are not handed back.
      uFrame = AbsoluteToRelativeSourceOffset(pMarker->dwPosition, m_Position.uPCMLoopStart, m_Position.uPCMLoopEnd,
                                              uRemaining, uAfter);
      uRemaining = uAfter;
    }
  }
  out_uFrame = uFrame;
  out_uLoopCnt = uRemaining;
}

// The codec may only be able to start at certain frames, so the seek lands on the one it offers at
// or before the target. The distance left over goes into m_uSeekPosition.
ZURESULT CZuSrcMedia::SeekTo(ZuUInt32 in_uFrame, ZuUInt16 in_uLoopCnt) {
  if (!m_pCodec || in_uFrame >= m_Position.uTotalSamples) return ZU_Fail;
  IZuSrcMediaCodec::SeekInfo seek;
  memset(&seek, 0, sizeof(seek));
  if (m_pCodec->FindClosestFileOffset(in_uFrame, seek).eResult != ZU_Success) return ZU_Fail;
  // A landing point after the target would make the remainder below wrap to a huge number.
  if (seek.uPCMOffset > in_uFrame) return ZU_Fail;
  // Without a stream only the position moves, and the request in m_pCtx stays pending.
  if (m_StreamState.pStream) {
    const ZuUInt64 uOffset = (ZuUInt64)m_uDataOffset + seek.uFileOffset;
    if (uOffset > 0xFFFFFFFFull) return ZU_Fail;
    // Read before Stream::Seek, which may change the prefetch state.
    const bool bPrefetchCurrent = m_StreamState.ePrefetchCommit == Stream::PrefetchCommit_CurrentlyCommitted;
    const ZURESULT eResult = Stream::Seek(&m_StreamState, (ZuUInt32)uOffset, in_uLoopCnt);
    if (eResult == ZU_Success) {
      // A prefetch that was current has been given its new state by the seek; a stream buffer goes back.
      if (bPrefetchCurrent) {
        m_StreamState.pNextAddress = nullptr;
        m_StreamState.uSizeLeft = 0;
      } else {
        ReleaseCurrentStreamBuffer();
      }
    } else if (eResult != ZU_PartialSuccess) {
      // ZU_PartialSuccess passes this test: the seek counts as done and the current buffer is not
      // released.
      return eResult;
    }
    m_bWaitForBuffering = m_pCtx->m_bRequiresPreBuffering;
    // For target 5000 and landing frame 4096, 904 frames remain to be dropped. Clearing the flags
    // below keeps the same request from being applied again.
    m_pCtx->m_uSeekPosition = in_uFrame - seek.uPCMOffset;
    m_pCtx->m_bSeekDirty = false;
    m_pCtx->m_bSeekRelativeToDuration = false;
    m_pCtx->m_bSnapSeekToMarker = false;
  }
  // Both fields are set before PassEnd is asked, as it works from m_Position.
  m_Position.uLoopCnt = in_uLoopCnt;
  m_Position.uCurSample = seek.uPCMOffset;
  if (!m_bCodecVirtual) {
    const ZuUInt32 uPassEnd = m_Position.PassEnd();
    const ZuUInt32 uToEnd = uPassEnd > m_Position.uCurSample ? uPassEnd - m_Position.uCurSample : 0;
    if (m_pCodec->Seek(&m_StreamState, seek, uToEnd, in_uLoopCnt).eResult != ZU_Success) return ZU_Fail;
    if ((m_uCodecAttributes & (ZU_CODEC_ATTR_HWVOICE | ZU_CODEC_ATTR_LOWLATENCY)) == ZU_CODEC_ATTR_HWVOICE)
      m_bPrepareInPreProcess = true;
  }
  if (m_bVoiceVirtual) StartVirtualTime();
  return ZU_Success;
}

// A codec that applies the pitch itself gets it through InstancePitch, so 0 is reported to keep it
// from being applied twice. While virtual no codec runs, and the real pitch is returned.
ZuReal32 CZuSrcMedia::GetPitch() {
  if ((m_uCodecAttributes & ZU_CODEC_ATTR_OWN_RATE) && !m_bVoiceVirtual) return 0.f;
  return m_pCtx ? m_pCtx->GetEffectivePitch() : 0.f;
}

ZuChannelMappingFunc CZuSrcMedia::GetChannelMappingFunc() {
  switch (m_eOrdering) {
    case ChannelOrdering_Pipeline:
      return ZuPipelineChannelMappingFunc;
    case ChannelOrdering_Wave:
      return ZuWaveChannelMappingFunc;
    case ChannelOrdering_Vorbis:
      return ZuVorbisChannelMappingFunc;
    default:
      return nullptr;
  }
}

ZuReal32 CZuSrcMedia::GetDuration() const { return Position::Duration(&m_Position, InstanceLoopCount()); }

// Stops the stream's looping first, then brings the frame position into line with what is already
// buffered.
ZURESULT CZuSrcMedia::StopLooping() {
  // The stream went back to the loop start and every byte before the loop end has been played: the
  // position has wrapped too, so the pass that follows is the current one and ends the media.
  if (m_StreamState.bNextFetchWillLoop && m_StreamState.uSizeLeft == 0) m_StreamState.bNextFetchWillLoop = false;
  const ZURESULT eResult = Stream::StopLooping(&m_StreamState);
  if (eResult == ZU_Success) {
    // A stream that already jumped back has one more pass of the loop buffered.
    m_Position.uLoopCnt = m_StreamState.bNextFetchWillLoop ? 2 : 1;
    // Told last, because the codec receives the position with its new loop count.
    if (m_pCodec) m_pCodec->StopLooping(m_Position);
  }
  return eResult;
}

// Hands over to another media node if both codecs exist and are compatible. Resampling must be
// supported by both or by neither, and with resampling both sources must also share the same dwID.
ZURESULT CZuSrcMedia::PrepareSourceSwitch(CZuVPLSrcNode* in_pNext) {
  if (!in_pNext) return ZU_InvalidParameter;
  // The constructor sets this flag, which is what permits the downcast below.
  if (!in_pNext->m_bIsMediaSource) return ZU_NotCompatible;
  CZuSrcMedia* pNext = static_cast<CZuSrcMedia*>(in_pNext);
  const bool bResamples = SupportResampling();
  if (bResamples != pNext->SupportResampling()) return ZU_NotCompatible;
  if (bResamples) {
    const ZuSrcTypeInfo* pThis = m_pCtx ? m_pCtx->GetSrcTypeInfo() : nullptr;
    const ZuSrcTypeInfo* pOther = pNext->m_pCtx ? pNext->m_pCtx->GetSrcTypeInfo() : nullptr;
    if (!pThis || !pOther || pThis->dwID != pOther->dwID) return ZU_NotCompatible;
  }
  if (m_bCodecVirtual || !m_pCodec || !pNext->m_pCodec) return ZU_NotCompatible;
  return m_pCodec->SwitchToNext(pNext->m_pCodec).eResult;
}

ZuReal32 CZuSrcMedia::GetAnalyzedEnvelope(ZuUInt32 in_uBufferedFrames) {
  // Decoding runs ahead of what is heard, so buffered frames are subtracted: frame 10000 with 512
  // buffered looks up 9488. Near the start the result stops at 0.
  const ZuUInt32 uFrame = m_Position.uCurSample >= in_uBufferedFrames ? m_Position.uCurSample - in_uBufferedFrames : 0;
  return EnvelopeAnalyzer::GetEnvelope(&m_Envelope, m_pAnalysisData, m_uAnalysisDataSize, uFrame);
}

// After a seek on a hardware voice without low latency this returns false until PrepareNextBuffer
// has cleared m_bPrepareInPreProcess.
bool CZuSrcMedia::SrcProcessPoint() {
  const bool bHwVoice = (m_uCodecAttributes & (ZU_CODEC_ATTR_HWVOICE | ZU_CODEC_ATTR_LOWLATENCY)) == ZU_CODEC_ATTR_HWVOICE;
  return bHwVoice && !m_bPrepareInPreProcess;
}

// Needs a codec; PrepareNextBuffer checks for one before calling.
IZuSrcMediaCodec::Result CZuSrcMedia::PrepareCodecNextBuffer(bool in_bWillTransition) {
  return m_pCodec->PrepareNextBuffer(&m_StreamState, m_Position, InstancePitch(), in_bWillTransition);
}

void CZuSrcMedia::PrepareNextBuffer(bool in_bWillTransition) {
  m_bPrepareInPreProcess = false;
  if (m_bCodecVirtual || m_bVoiceVirtual || !m_pCodec) return;
  const IZuSrcMediaCodec::Result res = PrepareCodecNextBuffer(in_bWillTransition);
  // Only these two results latch the failure, after which GetBuffer returns ZU_Fail. Others, such
  // as data not being ready, leave the voice able to try again.
  if (res.eResult == ZU_Fail || res.eResult == ZU_InsufficientMemory) m_bCodecFailed = true;
  if (res.eResult == ZU_NoMoreData) m_bPrepareNextSource = true;
}

// The codec goes first, while the stream state it works on still exists, and the stream is
// terminated last.
void CZuSrcMedia::StopStream() {
  if (m_pCodec) {
    m_pCodec->Term();
    m_pCodec->~IZuSrcMediaCodec();
    ZU::MemoryMgr::Free(ZuMemID_Processing, m_pCodec);
    m_pCodec = nullptr;
  }
  if (m_pAnalysisData && !m_bHeaderFromBank) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pAnalysisData);
  m_pAnalysisData = nullptr;
  m_uAnalysisDataSize = 0;
  FreeHeaderBuffers();
  m_Markers.Free();
  Stream::Term(&m_StreamState);
}
