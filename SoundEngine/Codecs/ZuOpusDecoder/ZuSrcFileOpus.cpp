/*
 * Plays streamed Ogg Opus by letting opusfile pull bytes through callbacks that are served from
 * the engine's stream buffers. GetBuffer opens the decoder when there is none, makes a pending
 * seek, decodes one packet, arranges it in planes and submits it. m_uOggPos is the position
 * opusfile believes it is at; the stream itself moves only when a read needs it. When the stream
 * has no data, the read fails with m_bStarved set and GetBuffer answers ZU_NoDataReady. An
 * interrupted open or seek is then made again from its beginning, with m_kept supplying the bytes
 * already read.
 */
#include "ZuSrcFileOpus.h"

#include <new>
#include <stdio.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuOpusLibs.h"

namespace {

// No real target can equal this value, since SeekStream refuses samples at or past the 32-bit
// total.
const ZuUInt32 kNoSeek = 0xFFFFFFFFu;

int ReadOpus(void* in_pStream, unsigned char* out_pDest, int in_iBytes) {
  return static_cast<CZuSrcFileOpus*>(in_pStream)->Read(out_pDest, in_iBytes);
}

int SeekOpusCB(void* in_pStream, opus_int64 in_iOffset, int in_iWhence) {
  return static_cast<CZuSrcFileOpus*>(in_pStream)->SeekOpus(in_iOffset, in_iWhence);
}

opus_int64 TellOpus(void* in_pStream) { return static_cast<CZuSrcFileOpus*>(in_pStream)->Tell(); }

// Without a close callback op_free leaves the stream alone; it belongs to the source.
const OpusFileCallbacks c_OpusFileCB = {ReadOpus, SeekOpusCB, TellOpus, nullptr};

}  // namespace

CZuSrcFileOpus::CZuSrcFileOpus(CZuPBI* in_pCtx)
    : CZuSrcFileBase(in_pCtx),
      m_pOpusFile(nullptr),
      m_Reader(),
      m_uSeekedSample(kNoSeek),
      m_uOpusFileStart(0),
      m_bVirtual(true),
      m_pOutputBuffer(nullptr),
      m_uOutputBufferSize(0),
      m_kept(),
      m_uKeptForSeek(kNoSeek),
      m_uOggPos(0),
      m_pBufferStart(nullptr),
      m_uBufferStartOffset(0),
      m_eReadFailure(ZU_Success),
      m_bKeeping(false),
      m_bStarved(false),
      m_bOpenPending(false),
      m_uChannels(0),
      m_channelConfig() {
  m_bIsMediaSource = true;
  memset(m_planeOf, 0, sizeof(m_planeOf));
}

CZuSrcFileOpus::~CZuSrcFileOpus() { Close(); }

CZuVPLSrcNode* CreateZuSrcFileOpus(CZuPBI* in_pCtx) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcFileOpus));
  return p ? ::new (p) CZuSrcFileOpus(in_pCtx) : nullptr;
}

void CZuSrcFileOpus::FreeOutputBuffer() {
  if (m_pOutputBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutputBuffer);
  m_pOutputBuffer = nullptr;
  m_uOutputBufferSize = 0;
}

// A pending m_uSeekedSample is left as it is, so a seek asked for before the close is made on the
// next decoder.
void CZuSrcFileOpus::Close() {
  if (m_pOpusFile) op_free(m_pOpusFile);
  m_pOpusFile = nullptr;
  ZU_op_reader_term(&m_Reader);
  FreeOutputBuffer();
  ZU_op_forget_kept(&m_kept);
  m_uKeptForSeek = kNoSeek;
  m_bOpenPending = false;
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
  // A total of zero would wrap the default loop end below, and the sum check lets PlaceCursor add
  // offsets in 32 bits without overflow.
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
  m_uOpusFileStart = uDataOffset;
  m_uDataSize = uDataSize;
  // The loop end is inclusive: 48000 frames without loop points give 0 to 47999.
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
  // One byte is enough because Read hands over whatever the buffer holds and opusfile asks again
  // for the rest.
  return m_pStream->SetMinimalBufferSize(1);
}

ZURESULT CZuSrcFileOpus::ProcessStreamBuffer(ZuUInt8* in_pBuffer, bool in_bIsReadingPrefetch) {
  m_uStreamLoopCnt = 1;
  const ZURESULT eResult = CZuSrcFileBase::ProcessStreamBuffer(in_pBuffer, in_bIsReadingPrefetch);
  // Remembered so that PlaceCursor can step back inside the buffer in hand instead of moving the
  // stream.
  m_pBufferStart = in_pBuffer;
  m_uBufferStartOffset = m_uCurFileOffset;
  return eResult;
}

// Clears what the last attempt noted. opusfile only reports a failed read, so these flags are how
// the caller tells a starved stream from a real failure.
void CZuSrcFileOpus::BeginAttempt(bool in_bKeep) {
  m_bKeeping = in_bKeep;
  m_bStarved = false;
  m_eReadFailure = ZU_Success;
}

bool CZuSrcFileOpus::PlaceCursor() {
  const ZuUInt32 uTarget = m_uOpusFileStart + m_uOggPos;
  if (m_pNextAddress && m_pBufferStart && uTarget >= m_uBufferStartOffset &&
      uTarget <= m_uCurFileOffset + m_ulSizeLeft) {
    // With a buffer starting at 1000 and the cursor at 1300 with 700 bytes left, the end is 2000;
    // a target of 1100 gives start + 100 and 900 bytes left. The end is taken before the cursor
    // changes. A target exactly at the end is accepted with nothing left, and Read then fetches
    // the next buffer.
    const ZuUInt32 uEnd = m_uCurFileOffset + m_ulSizeLeft;
    m_pNextAddress = m_pBufferStart + (uTarget - m_uBufferStartOffset);
    m_ulSizeLeft = uEnd - uTarget;
    m_uCurFileOffset = uTarget;
    return true;
  }
  if (!m_pNextAddress && m_ulFileOffset == uTarget) {
    m_uCurFileOffset = uTarget;
    return true;
  }
  ReleaseCurrentBuffer();
  if (SetStreamPosition(uTarget) != ZU_Success) return false;
  m_uCurFileOffset = uTarget;
  // A last-buffer flag surviving a move back from the tail would make Read report the end of the
  // data too early.
  m_bIsLastStmBuffer = false;
  m_bNextFetchWillLoop = false;
  return true;
}

int CZuSrcFileOpus::Read(ZuUInt8* out_pDest, int in_iBytes) {
  // A hard failure sticks for the whole attempt, so opusfile gives up instead of reading on. To
  // opusfile a negative answer is a read error and 0 is the end of the data.
  if (ZU_op_guard_failed() || m_eReadFailure != ZU_Success) return -1;
  if (in_iBytes <= 0 || m_uOggPos >= m_uDataSize) return 0;
  ZuUInt32 uWant = (ZuUInt32)in_iBytes;
  if (uWant > m_uDataSize - m_uOggPos) uWant = m_uDataSize - m_uOggPos;
  if (m_bKeeping) {
    // A repeated attempt takes its bytes from here first, without touching the stream. A short
    // count is fine, as opusfile reads again.
    const ZuUInt32 uKept = ZU_op_read_kept(&m_kept, m_uOggPos, out_pDest, uWant);
    if (uKept) {
      m_uOggPos += uKept;
      return (int)uKept;
    }
  }
  if (!PlaceCursor()) {
    m_eReadFailure = ZU_Fail;
    return -1;
  }
  while (m_ulSizeLeft == 0 || !m_pNextAddress) {
    if (m_bIsLastStmBuffer) return 0;
    ReleaseCurrentBuffer();
    const ZURESULT eFetch = FetchStreamBuffer();
    if (eFetch == ZU_NoDataReady) {
      // Not recorded in m_eReadFailure, which would turn a mere wait for data into a failure of
      // the voice.
      m_bStarved = true;
      return -1;
    }
    if (eFetch != ZU_DataReady) {
      m_eReadFailure = ZU_Fail;
      return -1;
    }
  }
  const ZuUInt32 uTake = uWant < m_ulSizeLeft ? uWant : m_ulSizeLeft;
  if (m_bKeeping) {
    // Kept before any position moves, so a failure here leaves the cursor and m_uOggPos where they
    // were. During an open m_pOpusFile is still null, so passing the limit on kept bytes ends the
    // open.
    const ZURESULT eKeep = ZU_op_keep_bytes(&m_kept, m_uOggPos, m_pNextAddress, uTake);
    if (eKeep == ZU_InvalidFile && m_pOpusFile) {
      // A seek over a long stream may read more: what is kept still spares the next attempt that much.
      m_bKeeping = false;
    } else if (eKeep != ZU_Success) {
      m_eReadFailure = eKeep;
      return -1;
    }
  }
  memcpy(out_pDest, m_pNextAddress, uTake);
  m_pNextAddress += uTake;
  m_ulSizeLeft -= uTake;
  m_uCurFileOffset += uTake;
  m_uOggPos += uTake;
  return (int)uTake;
}

int CZuSrcFileOpus::SeekOpus(ZuInt64 in_iOffset, int in_iWhence) {
  if (ZU_op_guard_failed()) return -1;
  ZuInt64 iBase = 0;
  if (in_iWhence == SEEK_CUR)
    iBase = m_uOggPos;
  else if (in_iWhence == SEEK_END)
    iBase = m_uDataSize;
  else if (in_iWhence != SEEK_SET)
    return -1;
  const ZuInt64 iTarget = iBase + in_iOffset;
  // The end itself is a valid position: seeking 0 from SEEK_END lets Tell give the length, and a
  // read there answers 0.
  if (iTarget < 0 || iTarget > (ZuInt64)m_uDataSize) return -1;
  // Noted only: the stream moves when a read needs bytes the buffer in hand does not hold.
  m_uOggPos = (ZuUInt32)iTarget;
  return 0;
}

ZURESULT CZuSrcFileOpus::Open() {
  BeginAttempt(true);
  m_uOggPos = 0;
  int iError = 0;
  m_pOpusFile = m_bOpenPending ? ZU_continue_open(this, &c_OpusFileCB, &m_kept, &iError)
                               : ZU_op_open_callbacks(this, &c_OpusFileCB, nullptr, 0, &iError);
  m_bKeeping = false;
  if (!m_pOpusFile) {
    // Only plain starvation is worth another try. The kept bytes stay for ZU_continue_open,
    // whereas an allocation or stream failure drops them and ends the open.
    if (m_bStarved && m_eReadFailure == ZU_Success && iError != OP_EFAULT) {
      m_bOpenPending = true;
      return ZU_NoDataReady;
    }
    m_bOpenPending = false;
    ZU_op_forget_kept(&m_kept);
    if (iError == OP_EFAULT || m_eReadFailure == ZU_InsufficientMemory) return ZU_InsufficientMemory;
    return iError == OP_EREAD && m_eReadFailure != ZU_InvalidFile ? ZU_Fail : ZU_InvalidFile;
  }
  m_bOpenPending = false;
  ZU_op_forget_kept(&m_kept);
  const OpusHead* head = op_head(m_pOpusFile, -1);
  // One link is what the format describes, and the stream's own length bounds the format's.
  if (!head || head->channel_count != (int)m_uChannels || op_link_count(m_pOpusFile) != 1 ||
      op_pcm_total(m_pOpusFile, -1) < (ogg_int64_t)m_uTotalSamples) {
    Close();
    return ZU_InvalidFile;
  }
  // The family comes from the stream's own head, not from the format chunk, and the table then
  // serves each packet until the next open.
  ZU::Opus::StreamOrder(m_channelConfig, head->mapping_family, m_planeOf);
  if (!ZU_op_reader_init(&m_Reader, m_pOpusFile, m_uChannels)) {
    Close();
    return ZU_InsufficientMemory;
  }
  // A fresh object stands at the start already.
  if (m_uSeekedSample == 0) m_uSeekedSample = kNoSeek;
  return ZU_Success;
}

ZURESULT CZuSrcFileOpus::SeekHelper() {
  // Kept bytes serve repeats of one seek; another target reads other parts of the data, so they
  // are dropped.
  if (m_uKeptForSeek != m_uSeekedSample) {
    ZU_op_forget_kept(&m_kept);
    m_uKeptForSeek = m_uSeekedSample;
  }
  BeginAttempt(true);
  const int iResult = op_pcm_seek(m_pOpusFile, (ogg_int64_t)m_uSeekedSample);
  m_bKeeping = false;
  if (iResult == 0) {
    m_uSeekedSample = kNoSeek;
  } else if (m_bStarved && m_eReadFailure == ZU_Success) {
    // m_uSeekedSample and the kept bytes both stay, so the next GetBuffer makes the same seek
    // again and gets further.
    return ZU_NoDataReady;
  }
  ZU_op_forget_kept(&m_kept);
  m_uKeptForSeek = kNoSeek;
  return iResult == 0 ? ZU_Success : ZU_Fail;
}

ZURESULT CZuSrcFileOpus::SeekStream(ZuUInt32 in_uDesiredSample, ZuUInt32& out_uSeekedSample) {
  out_uSeekedSample = 0;
  if (in_uDesiredSample >= m_uTotalSamples) return ZU_NoMoreData;
  out_uSeekedSample = in_uDesiredSample;
  // Made by the next GetBuffer, when the stream is running and has data.
  m_uSeekedSample = in_uDesiredSample;
  // Moved at once, ahead of the decoder, because GetBuffer measures the distance to the end of the
  // pass from it.
  m_uCurSample = in_uDesiredSample;
  m_bWaitForBuffering = m_pCtx && m_pCtx->m_bRequiresPreBuffering;
  return ZU_Success;
}

ZURESULT CZuSrcFileOpus::OnLoopComplete(bool in_bEndOfFile) {
  // A count of 3 goes to 2, then 1, the last pass. A count of 0 is never lowered and GetBuffer
  // treats it as looping, so it repeats without end.
  if (m_uLoopCnt > 1) --m_uLoopCnt;
  if (in_bEndOfFile) return ZU_NoMoreData;
  m_uSeekedSample = m_uPCMLoopStart;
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
  if (!m_pOpusFile) {
    const ZURESULT eOpen = Open();
    if (eOpen != ZU_Success) {
      io_state.result = eOpen == ZU_NoDataReady ? ZU_NoDataReady : ZU_Fail;
      return;
    }
  }
  if (m_uSeekedSample != kNoSeek) {
    const ZURESULT eSeek = SeekHelper();
    if (eSeek != ZU_Success) {
      io_state.result = eSeek;
      return;
    }
  }
  for (;;) {
    BeginAttempt(false);
    float* pcm = nullptr;
    int iDuration = 0;
    const int n = ZU_op_read_float_no_copy(&m_Reader, &pcm, &iDuration);
    // A hole is a gap in the stream's pages, after which opusfile can continue, so the next packet
    // is tried.
    if (n == OP_HOLE) continue;
    if (n < 0) {
      io_state.result = m_bStarved && m_eReadFailure == ZU_Success ? ZU_NoDataReady : ZU_Fail;
      return;
    }
    if (n == 0) {
      // The stream ended before the format's length: what it holds has been played.
      io_state.result = ZU_NoMoreData;
      return;
    }
    // A looping pass stops after the inclusive loop end, the last one at the total. With a loop
    // end of 9999 and the current sample at 9600, a packet of 960 frames is cut to 400.
    const ZuUInt32 uPassEnd = m_uLoopCnt != 1 ? m_uPCMLoopEnd + 1 : m_uTotalSamples;
    ZuUInt32 uFrames = (ZuUInt32)n;
    const ZuUInt32 uToEnd = uPassEnd > m_uCurSample ? uPassEnd - m_uCurSample : 0;
    if (uFrames > uToEnd) uFrames = uToEnd;
    if (uFrames == 0) {
      io_state.result = ZU_NoMoreData;
      return;
    }
    void* pData = pcm;
    // Mono goes out as decoded and stereo is split in place, so both point into the reader's
    // block, which the next decode overwrites. More channels need a separate buffer.
    if (m_uChannels == 2) {
      pData = ZU::Opus_DeinterleaveStereoWithin(pcm, uFrames, 0, m_planeOf);
    } else if (m_uChannels > 2) {
      const ZuUInt32 uBytes = uFrames * m_uChannels * 4u;
      if (m_uOutputBufferSize < uBytes) {
        FreeOutputBuffer();
        // Sized for the longest packet, so it is allocated once per open: six channels take 5760 x
        // 6 x 4 = 138240 bytes.
        const ZuUInt32 uGrow = ZU::Opus::kMaxPacketSamples * m_uChannels * 4u;
        m_pOutputBuffer = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, uGrow, 16));
        if (!m_pOutputBuffer) {
          io_state.result = ZU_Fail;
          return;
        }
        m_uOutputBufferSize = uGrow;
      }
      // The order of the stream's mapping family, worked out at the open.
      ZU::Opus_DeinterleaveTo(pcm, uFrames, m_uChannels, m_planeOf, m_pOutputBuffer, uFrames);
      pData = m_pOutputBuffer;
    }
    // A packet has at most 5760 frames, so the count fits 16 bits.
    SubmitBufferAndUpdate(pData, (ZuUInt16)uFrames, ZU::Opus::kSampleRate, m_channelConfig, io_state);
    return;
  }
}

void CZuSrcFileOpus::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  CZuSrcFileBase::VirtualOn(in_eBehavior);
  // The voice comes back from the start or the elapsed time: the decoder is made again then.
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning || in_eBehavior == ZuVirtualQueueBehavior_FromElapsedTime)
    Close();
  m_bVirtual = true;
}

void CZuSrcFileOpus::StopStream() {
  // The decoder goes before the stream that its callbacks read from.
  Close();
  CZuSrcFileBase::StopStream();
}
