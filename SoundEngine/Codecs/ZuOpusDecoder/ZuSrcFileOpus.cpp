#include "ZuSrcFileOpus.h"

#include <new>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuOpusLibs.h"

namespace {

int ReadOpus(void* in_pStream, unsigned char* out_pDest, int in_iBytes) {
  return static_cast<CZuSrcFileOpus*>(in_pStream)->Read(out_pDest, in_iBytes);
}

const OpusFileCallbacks c_OpusFileCB = {ReadOpus, nullptr, nullptr, nullptr};

// Packets the decoder may drop in one call while it catches up with a target.
const int kDropBudget = 64;

}  // namespace

CZuSrcFileOpus::CZuSrcFileOpus(CZuPBI* in_pCtx)
    : CZuSrcFileBase(in_pCtx),
      m_pOpusFile(nullptr),
      m_Reader(),
      m_uSeekedSample(0xFFFFFFFFu),
      m_uDiscard(0),
      m_bVirtual(true),
      m_pOutputBuffer(nullptr),
      m_uOutputBufferSize(0),
      m_pOpenBytes(nullptr),
      m_uOpenBytes(0),
      m_bOpening(false),
      m_bStarved(false),
      m_bReadFailed(false),
      m_bRestartPending(false),
      m_uChannels(0),
      m_channelConfig() {
  m_bIsMediaSource = true;
  memset(m_planeOf, 0, sizeof(m_planeOf));
}

CZuSrcFileOpus::~CZuSrcFileOpus() {
  Close();
  FreeOpenBytes();
}

CZuVPLSrcNode* CreateZuSrcFileOpus(CZuPBI* in_pCtx) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcFileOpus));
  return p ? ::new (p) CZuSrcFileOpus(in_pCtx) : nullptr;
}

void CZuSrcFileOpus::FreeOpenBytes() {
  if (m_pOpenBytes) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOpenBytes);
  m_pOpenBytes = nullptr;
  m_uOpenBytes = 0;
}

void CZuSrcFileOpus::Close() {
  if (m_pOpusFile) op_free(m_pOpusFile);
  m_pOpusFile = nullptr;
  ZU_op_reader_term(&m_Reader);
  if (m_pOutputBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutputBuffer);
  m_pOutputBuffer = nullptr;
  m_uOutputBufferSize = 0;
}

ZURESULT CZuSrcFileOpus::ParseHeader(ZuUInt8* in_pBuffer) {
  ForgetAnalysisData();
  m_markers.Free();
  if (!m_pStream || !m_pCtx) return ZU_Fail;
  if (m_ulSizeLeft < 12) return ZU_FormatNotReady;
  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  ZuFileParser::AnalysisDataChunk analysis = {0, nullptr};
  ZURESULT eResult = ZuFileParser::Parse(in_pBuffer, m_ulSizeLeft, info, &m_markers, uLoopStart, uLoopEnd, uDataSize,
                                         uDataOffset, &analysis, nullptr, false);
  if (eResult == ZU_AudioFileHeaderTooLarge) return ZU_FormatNotReady;
  if (eResult != ZU_Success) return eResult;
  WaveFormatOpus fmt;
  if (info.format.wFormatTag != ZuFileParser::FormatTag_OggOpus || !ZU::Opus::ReadOggFormat(info, fmt))
    return ZU_InvalidFile;
  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(fmt.uChannelConfig);
  if (fmt.nChannels == 0 || cfg.uNumChannels != fmt.nChannels || fmt.dwTotalPCMFrames == 0 ||
      (ZuUInt64)uDataOffset + uDataSize > 0xFFFFFFFFull)
    return ZU_InvalidFile;
  m_uChannels = fmt.nChannels;
  m_channelConfig = cfg;
  m_pCtx->m_sMediaFormat.SetAll(ZU::Opus::kSampleRate, cfg, 32, 4u * fmt.nChannels, ZU_FLOAT, ZU_NONINTERLEAVED);
  eResult = StoreAnalysisData(analysis);
  if (eResult != ZU_Success) return eResult;
  m_uTotalSamples = fmt.dwTotalPCMFrames;
  m_uDataOffset = uDataOffset;
  m_uDataSize = uDataSize;
  if (uLoopStart == 0 && uLoopEnd == 0) uLoopEnd = m_uTotalSamples - 1;
  if (uLoopEnd >= m_uTotalSamples || uLoopStart > uLoopEnd) return ZU_InvalidFile;
  m_uPCMLoopStart = uLoopStart;
  m_uPCMLoopEnd = uLoopEnd;
  // Loops are jumps of the decoder, never of the stream's bytes.
  m_ulLoopStart = uDataOffset;
  m_ulLoopEnd = DataEnd();
  ZuAutoStmHeuristics h;
  m_pStream->GetHeuristics(h);
  h.fThroughput = (ZuReal32)fmt.nAvgBytesPerSec * 0.001f;
  h.uLoopStart = 0;
  h.uLoopEnd = 0;
  h.priority = InstancePriority();
  m_pStream->SetHeuristics(h);
  return m_pStream->SetMinimalBufferSize(1);
}

ZURESULT CZuSrcFileOpus::ProcessStreamBuffer(ZuUInt8* in_pBuffer, bool in_bIsReadingPrefetch) {
  m_uStreamLoopCnt = 1;
  return CZuSrcFileBase::ProcessStreamBuffer(in_pBuffer, in_bIsReadingPrefetch);
}

int CZuSrcFileOpus::Read(ZuUInt8* out_pDest, int in_iBytes) {
  while (m_ulSizeLeft == 0 || !m_pNextAddress) {
    if (m_bIsLastStmBuffer) return 0;
    ReleaseCurrentBuffer();
    const ZURESULT eFetch = FetchStreamBuffer();
    if (eFetch == ZU_NoDataReady) {
      m_bStarved = true;
      return -1;
    }
    if (eFetch != ZU_DataReady) {
      m_bReadFailed = true;
      return -1;
    }
  }
  ZuUInt32 uTake = (ZuUInt32)in_iBytes < m_ulSizeLeft ? (ZuUInt32)in_iBytes : m_ulSizeLeft;
  if (m_bOpening) {
    // The bytes are kept until the open succeeds, up to the size of a header.
    if ((ZuUInt64)m_uOpenBytes + uTake > kMaxHeaderSize) {
      m_bReadFailed = true;
      return -1;
    }
    void* p = ZU::MemoryMgr::Realloc(ZuMemID_Processing, m_pOpenBytes, m_uOpenBytes + uTake);
    if (!p) {
      m_bReadFailed = true;
      return -1;
    }
    m_pOpenBytes = static_cast<ZuUInt8*>(p);
    memcpy(m_pOpenBytes + m_uOpenBytes, m_pNextAddress, uTake);
    m_uOpenBytes += uTake;
  }
  memcpy(out_pDest, m_pNextAddress, uTake);
  m_pNextAddress += uTake;
  m_ulSizeLeft -= uTake;
  m_uCurFileOffset += uTake;
  return (int)uTake;
}

ZURESULT CZuSrcFileOpus::Open() {
  m_bStarved = false;
  m_bReadFailed = false;
  m_bOpening = true;
  int iError = 0;
  // The bytes kept from an open that waited are handed over again, the stream continues after them.
  ZuUInt8* pKept = m_pOpenBytes;
  const ZuUInt32 uKept = m_uOpenBytes;
  m_pOpenBytes = nullptr;
  m_uOpenBytes = 0;
  if (pKept) {
    m_pOpenBytes = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, uKept));
    if (!m_pOpenBytes) {
      ZU::MemoryMgr::Free(ZuMemID_Processing, pKept);
      m_bOpening = false;
      return ZU_InsufficientMemory;
    }
    memcpy(m_pOpenBytes, pKept, uKept);
    m_uOpenBytes = uKept;
  }
  m_pOpusFile = op_open_callbacks(this, &c_OpusFileCB, pKept, uKept, &iError);
  if (pKept) ZU::MemoryMgr::Free(ZuMemID_Processing, pKept);
  m_bOpening = false;
  if (!m_pOpusFile) {
    if (m_bStarved && !m_bReadFailed) return ZU_NoDataReady;
    FreeOpenBytes();
    return iError == OP_EFAULT ? ZU_InsufficientMemory : iError == OP_EREAD ? ZU_Fail : ZU_InvalidFile;
  }
  FreeOpenBytes();
  const OpusHead* head = op_head(m_pOpusFile, -1);
  if (!head || head->channel_count != (int)m_uChannels) {
    Close();
    return ZU_InvalidFile;
  }
  ZU::Opus::StreamOrder(m_channelConfig, head->mapping_family, m_planeOf);
  if (!ZU_op_reader_init(&m_Reader, m_pOpusFile, m_uChannels)) {
    Close();
    return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

ZURESULT CZuSrcFileOpus::Restart(ZuUInt32 in_uSample) {
  m_bRestartPending = false;
  Close();
  FreeOpenBytes();
  ReleaseCurrentBuffer();
  if (SetStreamPosition(m_uDataOffset) != ZU_Success) return ZU_Fail;
  m_uCurFileOffset = m_uDataOffset;
  ResetStreamingAfterSeek();
  m_uStreamLoopCnt = 1;
  m_uCurSample = in_uSample;
  m_uDiscard = in_uSample;
  m_uSeekedSample = in_uSample;
  return ZU_Success;
}

ZURESULT CZuSrcFileOpus::SeekStream(ZuUInt32 in_uDesiredSample, ZuUInt32& out_uSeekedSample) {
  out_uSeekedSample = 0;
  if (in_uDesiredSample >= m_uTotalSamples) return ZU_NoMoreData;
  out_uSeekedSample = in_uDesiredSample;
  return Restart(in_uDesiredSample);
}

ZURESULT CZuSrcFileOpus::OnLoopComplete(bool in_bEndOfFile) {
  if (m_uLoopCnt > 1) --m_uLoopCnt;
  if (in_bEndOfFile) return ZU_NoMoreData;
  // The buffer just handed out lies in opusfile's block: the reopen waits for the next call.
  m_bRestartPending = true;
  return ZU_DataReady;
}

void CZuSrcFileOpus::GetBuffer(ZuVPLState& io_state) {
  io_state.uValidFrames = 0;
  const ZURESULT ePrebuffer = IsPrebufferingReady();
  if (ePrebuffer != ZU_DataReady) {
    io_state.result = ePrebuffer;
    return;
  }
  m_bVirtual = false;
  if (m_bRestartPending) {
    m_bRestartPending = false;
    if (Restart(m_uPCMLoopStart) != ZU_Success) {
      io_state.result = ZU_Fail;
      return;
    }
  }
  if (!m_pOpusFile) {
    const ZURESULT eOpen = Open();
    if (eOpen != ZU_Success) {
      io_state.result = eOpen == ZU_NoDataReady ? ZU_NoDataReady : ZU_Fail;
      return;
    }
  }
  for (int iDropped = 0;; ++iDropped) {
    if (iDropped == kDropBudget) {
      io_state.result = ZU_NoDataReady;
      return;
    }
    m_bStarved = false;
    m_bReadFailed = false;
    float* pcm = nullptr;
    int iDuration = 0;
    const int n = ZU_op_read_float_no_copy(&m_Reader, &pcm, &iDuration);
    if (n == OP_HOLE) continue;
    if (n < 0) {
      io_state.result = m_bStarved && !m_bReadFailed ? ZU_NoDataReady : ZU_Fail;
      return;
    }
    if (n == 0) {
      // The stream ended before the format's length: what it holds has been played.
      io_state.result = ZU_NoMoreData;
      return;
    }
    ZuUInt32 uSkip = 0;
    if (m_uDiscard) {
      uSkip = (ZuUInt32)n < m_uDiscard ? (ZuUInt32)n : m_uDiscard;
      m_uDiscard -= uSkip;
      if (uSkip == (ZuUInt32)n) continue;
    }
    m_uSeekedSample = 0xFFFFFFFFu;
    const ZuUInt32 uPassEnd = m_uLoopCnt != 1 ? m_uPCMLoopEnd + 1 : m_uTotalSamples;
    ZuUInt32 uFrames = (ZuUInt32)n - uSkip;
    const ZuUInt32 uToEnd = uPassEnd > m_uCurSample ? uPassEnd - m_uCurSample : 0;
    if (uFrames > uToEnd) uFrames = uToEnd;
    if (uFrames == 0) {
      io_state.result = ZU_NoMoreData;
      return;
    }
    const float* pFirst = pcm + (size_t)uSkip * m_uChannels;
    void* pData = const_cast<float*>(pFirst);
    if (m_uChannels > 1) {
      const ZuUInt32 uBytes = uFrames * m_uChannels * 4u;
      if (m_uOutputBufferSize < uBytes) {
        if (m_pOutputBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutputBuffer);
        const ZuUInt32 uGrow = ZU::Opus::kMaxPacketSamples * m_uChannels * 4u;
        m_pOutputBuffer = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, uGrow, 16));
        m_uOutputBufferSize = m_pOutputBuffer ? uGrow : 0;
        if (!m_pOutputBuffer) {
          io_state.result = ZU_Fail;
          return;
        }
      }
      for (ZuUInt32 c = 0; c < m_uChannels; ++c) {
        ZuReal32* pPlane = m_pOutputBuffer + (size_t)m_planeOf[c] * uFrames;
        for (ZuUInt32 f = 0; f < uFrames; ++f) pPlane[f] = pFirst[(size_t)f * m_uChannels + c];
      }
      pData = m_pOutputBuffer;
    }
    SubmitBufferAndUpdate(pData, (ZuUInt16)uFrames, ZU::Opus::kSampleRate, m_channelConfig, io_state);
    return;
  }
}

void CZuSrcFileOpus::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  CZuSrcFileBase::VirtualOn(in_eBehavior);
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning || in_eBehavior == ZuVirtualQueueBehavior_FromElapsedTime) {
    Close();
    FreeOpenBytes();
  }
  m_bVirtual = true;
}

void CZuSrcFileOpus::StopStream() {
  Close();
  FreeOpenBytes();
  CZuSrcFileBase::StopStream();
}
