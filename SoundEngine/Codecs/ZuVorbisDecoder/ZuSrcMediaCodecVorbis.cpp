/*
 * Decodes Vorbis that arrives in stream buffers of any size, as packets that each follow a
 * two-byte length. Init reads only the header; Warmup then collects the seek table and the setup
 * packet over as many calls as the data needs, after which GetBuffer can decode. GetNextPacket
 * hands out a packet where it lies in the stream buffer when it can, and otherwise gathers it in a
 * stitch buffer. What has been gathered is kept in members, so a call that runs out of data is
 * continued by the next one. Seek and VirtualOn throw a half-gathered packet away.
 */
#include "ZuSrcMediaCodecVorbis.h"

#include <new>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZuVorbisCodebookMgr.h"
#include "ZuVorbisDSP.h"
#include "ZuVorbisFormat.h"

using namespace ZU::SrcMedia;
using namespace ZuVorbis;

namespace {

IZuSrcMediaCodec::Result DecodeError() {
  return IZuSrcMediaCodec::Result(ZU_Fail, ZU::Monitor::ErrorCode_VorbisDecodeError);
}

}  // namespace

CZuSrcMediaCodecVorbis::CZuSrcMediaCodecVorbis()
    : m_pOggPacketData(nullptr),
      m_uPacketDataGathered(0),
      m_uPacketHeaderGathered(0),
      m_pOutputBuffer(nullptr),
      m_uOutputBufferSize(0),
      m_uTotalFrames(0),
      m_uLoopCnt(1),
      m_bStitching(false),
      m_uDataSize(0) {}

IZuSrcMediaCodec::Result CZuSrcMediaCodecVorbis::Init(const Header& in_header, CodecInfo& io_info,
                                                      const InitialCodecState& in_state) {
  ZuVorbisFormat fmt;
  if (ReadVorbisFormat(in_header.FormatInfo, fmt) != ZU_Success ||
      CheckVorbisLayout(fmt.info, in_header.uDataSize) != ZU_Success)
    return Result(ZU_InvalidFile, ZU::Monitor::ErrorCode_InvalidAudioFileHeader);

  io_info.format.SetAll(fmt.nSamplesPerSec, fmt.channelConfig, 32, fmt.nChannels * 4u, ZU_FLOAT, ZU_NONINTERLEAVED);
  io_info.uSourceSampleRate = fmt.nSamplesPerSec;
  io_info.uTotalSamples = fmt.dwTotalPCMFrames;
  // One byte is enough, since Warmup and GetNextPacket both gather across buffers.
  io_info.uMinimalBufferSize = 1;
  // Bytes per millisecond: 16000 bytes per second give 16.
  io_info.heuristics.fThroughput = (ZuReal32)fmt.nAvgBytesPerSec * 0.001f;
  // The sums are made in 64 bits so that a loop end beyond 32 bits is seen and refused below
  // instead of wrapping.
  const ZuUInt64 uData = in_header.uDataOffset;
  ZuUInt64 uLoopStart = uData + fmt.info.dwVorbisDataOffset;
  ZuUInt64 uLoopEnd = uData + in_header.uDataSize;
  if (in_state.uLoopCnt != 1) {
    // The loop packet offsets count from the end of the seek table, while dwVorbisDataOffset
    // counts from the start of the data. With data at 100, a 40-byte table and a loop packet
    // offset of 3000, the loop starts at 3140.
    uLoopStart = uData + fmt.info.dwSeekTableSize + fmt.info.dwLoopStartPacketOffset;
    uLoopEnd = uData + fmt.info.dwSeekTableSize + fmt.info.dwLoopEndPacketOffset;
  }
  if (uLoopEnd > 0xFFFFFFFFull) return Result(ZU_InvalidFile, ZU::Monitor::ErrorCode_InvalidAudioFileHeader);
  io_info.heuristics.uLoopStart = (ZuUInt32)uLoopStart;
  io_info.heuristics.uLoopEnd = (ZuUInt32)uLoopEnd;

  m_VorbisState.TremorInfo.channelConfig = fmt.channelConfig;
  m_VorbisState.VorbisInfo = fmt.info;
  // Room for the bit reader's read-ahead; a body can never pass the 16-bit prefix.
  const ZuUInt32 uRaised = (ZuUInt32)fmt.info.uMaxPacketSize + 8;
  // A largest packet of 65530 would become 65538, which 16 bits would turn into 2; it is held at
  // 65535.
  m_VorbisState.VorbisInfo.uMaxPacketSize = (ZuUInt16)(uRaised > 0xFFFF ? 0xFFFF : uRaised);
  m_VorbisState.uSampleRate = fmt.nSamplesPerSec;
  m_uLoopCnt = in_state.uLoopCnt;
  m_uTotalFrames = fmt.dwTotalPCMFrames;
  m_uDataSize = in_header.uDataSize;
  if (fmt.info.dwSeekTableSize != 0) {
    // Only the room is made here; Warmup fills it as the data comes in.
    m_VorbisState.pSeekTable =
        static_cast<ZuVorbisSeekTableItem*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, fmt.info.dwSeekTableSize));
    if (!m_VorbisState.pSeekTable) return Result(ZU_InsufficientMemory);
  }
  m_VorbisState.uSeekTableSizeRead = 0;
  m_VorbisState.TremorInfo.ReturnInfo.eDecoderState = INITIALIZED;
  return Result();
}

// Can be called again after ZU_FormatNotReady: eDecoderState tells which stage is reached, and
// uSeekTableSizeRead and the packet counters tell how far it got. Each stage is left only when
// complete.
IZuSrcMediaCodec::Result CZuSrcMediaCodecVorbis::Warmup(Stream::State* io_pStream) {
  ZuTremorInfo& ti = m_VorbisState.TremorInfo;
  ZuVorbisInfo& vi = m_VorbisState.VorbisInfo;
  while (ti.ReturnInfo.eDecoderState == INITIALIZED) {
    const ZuUInt32 uLacking = vi.dwSeekTableSize - m_VorbisState.uSeekTableSizeRead;
    // Media without a seek table lack nothing from the start and come here on the first turn,
    // without touching the stream.
    if (uLacking == 0) {
      DecodeSeekTable(m_VorbisState.pSeekTable, vi.dwSeekTableSize / 4);
      if (CheckSeekTable(m_VorbisState, m_uDataSize) != ZU_Success)
        return Result(ZU_InvalidFile, ZU::Monitor::ErrorCode_InvalidAudioFileHeader);
      ti.ReturnInfo.eDecoderState = SEEKTABLEINTIALIZED;
      break;
    }
    if (io_pStream->uSizeLeft == 0) {
      const ZURESULT eFetch = Stream::NextStreamBuffer(io_pStream);
      if (eFetch == ZU_NoDataReady) return Result(ZU_FormatNotReady);
      // The stream ended inside the seek table, so more calls would not help.
      if (eFetch == ZU_NoMoreData) return Result(ZU_Fail);
      if (eFetch != ZU_DataReady) return Result(eFetch);
      continue;
    }
    const ZuUInt32 uTake = uLacking < io_pStream->uSizeLeft ? uLacking : io_pStream->uSizeLeft;
    memcpy(reinterpret_cast<ZuUInt8*>(m_VorbisState.pSeekTable) + m_VorbisState.uSeekTableSizeRead,
           io_pStream->pNextAddress, uTake);
    m_VorbisState.uSeekTableSizeRead += uTake;
    Stream::Consume(io_pStream, uTake);
  }
  if (ti.ReturnInfo.eDecoderState == SEEKTABLEINTIALIZED) {
    // The layout was checked at Init: the setup body fills the bytes up to the first audio packet.
    const ZuUInt32 uSetupSize = vi.dwVorbisDataOffset - vi.dwSeekTableSize - 2;
    const ZURESULT ePacket = GetNextPacket(io_pStream, uSetupSize);
    if (ePacket == ZU_NoDataReady) return Result(ZU_FormatNotReady);
    if (ePacket != ZU_DataReady) return Result(ZU_Fail, ZU::Monitor::ErrorCode_InvalidAudioFileHeader);
    const ZuUInt32 uBody = (ZuUInt32)m_pOggPacketData[0] | (ZuUInt32)m_pOggPacketData[1] << 8;
    // GetNextPacket has refused a larger body already, so this catches a smaller one, which would
    // leave the stream short of the first audio packet.
    if (uBody != uSetupSize) {
      FreeStitchBuffer();
      return Result(ZU_InvalidFile, ZU::Monitor::ErrorCode_InvalidAudioFileHeader);
    }
    ogg_packet op = {};
    op.packet = m_pOggPacketData + 2;
    op.bytes = (long)uBody;
    ZU::Monitor::ErrorCode eError = ZU::Monitor::ErrorCode_InvalidAudioFileHeader;
    codec_setup_info* csi = g_VorbisCodebookMgr.Decodebook(m_VorbisState, &op, eError);
    // Decodebook reads the packet through op, so the bytes must stay until it has returned.
    FreeStitchBuffer();
    if (!csi) return Result(ZU_Fail, eError);
    ti.VorbisDSPState.csi = csi;
    ti.ReturnInfo.eDecoderState = PACKET_STREAM;
  }
  // Also reached when the codebook was ready in an earlier call but the DSP state was not made or
  // has been cleared since.
  if (!ti.VorbisDSPState.work) {
    if (vorbis_dsp_init(&ti.VorbisDSPState, (int)ti.channelConfig.uNumChannels) != 0) return Result(ZU_Fail);
    Restart(0);
  }
  return Result();
}

// Takes the end trim from m_uLoopCnt, so GetBuffer and Seek set the count first.
void CZuSrcMediaCodecVorbis::Restart(ZuUInt32 in_uDropBegin) {
  ZuTremorInfo& ti = m_VorbisState.TremorInfo;
  vorbis_dsp_restart(&ti.VorbisDSPState, in_uDropBegin, EndTrim(m_VorbisState.VorbisInfo, m_uLoopCnt));
  ti.ReturnInfo.eDecoderState = PACKET_STREAM;
}

// Only the first call for a packet allocates; later ones leave the buffer as it is, so the first
// size must hold the whole packet. The zeroed bytes behind the body are what the bit reader meets
// when it reads ahead.
ZURESULT CZuSrcMediaCodecVorbis::StartStitching(ZuUInt32 in_uSize) {
  if (!m_bStitching) {
    ZuUInt8* p = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, in_uSize, 8));
    if (!p) return ZU_InsufficientMemory;
    memset(p, 0, in_uSize);
    // Takes over a prefix that was read in place. With no packet pointer the count is 0, and p
    // stands in so that memcpy is not given a null source.
    memcpy(p, m_pOggPacketData ? m_pOggPacketData : p, m_uPacketHeaderGathered);
    m_pOggPacketData = p;
    m_bStitching = true;
  }
  return ZU_Success;
}

// On ZU_DataReady m_pOggPacketData points at the two-byte length with the body behind it, and the
// stream has moved past both. The caller must call FreeStitchBuffer before asking for the next
// packet, or the old buffer would be used for it. On ZU_NoDataReady the part gathered so far stays
// for the next call.
ZURESULT CZuSrcMediaCodecVorbis::GetNextPacket(Stream::State* io_pStream, ZuUInt32 in_uMaxBody) {
  for (;;) {
    if (m_uPacketHeaderGathered < 2) {
      if (io_pStream->uSizeLeft == 0) {
        const ZURESULT eFetch = Stream::NextStreamBuffer(io_pStream);
        // A stream that ends inside a packet is cut short.
        if (eFetch == ZU_NoMoreData && m_uPacketHeaderGathered) return ZU_Fail;
        if (eFetch != ZU_DataReady) return eFetch;
        continue;
      }
      if (m_uPacketHeaderGathered == 0 && io_pStream->uSizeLeft >= 2) {
        m_pOggPacketData = io_pStream->pNextAddress;
        Stream::Consume(io_pStream, 2);
        m_uPacketHeaderGathered = 2;
      } else {
        if (m_uPacketHeaderGathered == 0) m_pOggPacketData = nullptr;
        // The body size is not known yet, so the buffer is sized for the largest: the body, 2
        // bytes of length and 8 of read-ahead.
        const ZURESULT eStitch = StartStitching(in_uMaxBody + 10);
        if (eStitch != ZU_Success) return eStitch;
        // One byte per turn, because the two length bytes may lie in different buffers.
        m_pOggPacketData[m_uPacketHeaderGathered++] = *io_pStream->pNextAddress;
        Stream::Consume(io_pStream, 1);
      }
      continue;
    }
    const ZuUInt32 uBody = (ZuUInt32)m_pOggPacketData[0] | (ZuUInt32)m_pOggPacketData[1] << 8;
    // The size comes from the media: nothing is copied for a body the buffers were not sized for.
    if (uBody > in_uMaxBody) {
      FreeStitchBuffer();
      return ZU_Fail;
    }
    // A packet stays in place only if its body and 8 more bytes are in this buffer: for a body of
    // 100, 108 bytes left will do and 107 will not. A packet left in place is therefore complete
    // before another fetch, which could take its buffer away.
    if (m_uPacketDataGathered == 0 && !m_bStitching && io_pStream->uSizeLeft < uBody + 8) {
      const ZURESULT eStitch = StartStitching(uBody + 10);
      if (eStitch != ZU_Success) return eStitch;
    }
    if (m_uPacketDataGathered < uBody) {
      if (io_pStream->uSizeLeft == 0) {
        const ZURESULT eFetch = Stream::NextStreamBuffer(io_pStream);
        if (eFetch == ZU_NoMoreData) return ZU_Fail;
        if (eFetch != ZU_DataReady) return eFetch;
        continue;
      }
      // With a body of 300 and 200 bytes left, 200 are copied, the next buffer is fetched and the
      // remaining 100 follow.
      const ZuUInt32 uLacking = uBody - m_uPacketDataGathered;
      const ZuUInt32 uTake = uLacking < io_pStream->uSizeLeft ? uLacking : io_pStream->uSizeLeft;
      if (m_bStitching) memcpy(m_pOggPacketData + 2 + m_uPacketDataGathered, io_pStream->pNextAddress, uTake);
      Stream::Consume(io_pStream, uTake);
      m_uPacketDataGathered += uTake;
      continue;
    }
    // The counters are ready for the next packet, but m_bStitching stays set, since the caller
    // still needs the buffer.
    m_uPacketDataGathered = 0;
    m_uPacketHeaderGathered = 0;
    return ZU_DataReady;
  }
}

IZuSrcMediaCodec::Result CZuSrcMediaCodecVorbis::GetBuffer(Stream::State* io_pStream, ZuUInt16 in_uMaxFrames,
                                                           BufferInfo& io_buffer) {
  (void)in_uMaxFrames;
  ZuTremorInfo& ti = m_VorbisState.TremorInfo;
  ZuTremorReturnInfo& ri = ti.ReturnInfo;
  ZuUInt32 uLoopJumps = 0;
  // Repeats until frames come out: the first packet after a restart only primes the overlap of
  // Vorbis blocks and yields none.
  do {
    ri.uInputBytesConsumed = 0;
    ri.uFramesProduced = 0;
    ri.eDecoderStatus = ZU_NoDataReady;
    // Must be read before GetNextPacket, whose fetch makes the jump. The count and the decoder are
    // changed only once a packet has arrived, so a fetch without data leaves them as they were.
    const bool bJumps = io_pStream->bNextFetchWillLoop && io_pStream->uSizeLeft == 0 && m_uPacketHeaderGathered == 0;
    const ZURESULT ePacket = GetNextPacket(io_pStream, m_VorbisState.VorbisInfo.uMaxPacketSize);
    if (ePacket != ZU_DataReady) {
      if (ePacket == ZU_NoDataReady || ePacket == ZU_NoMoreData) return Result(ePacket);
      return DecodeError();
    }
    if (bJumps) {
      // A loop region whose packets yield nothing would spin here for ever.
      if (++uLoopJumps > 1) {
        FreeStitchBuffer();
        return DecodeError();
      }
      // The count goes down before Restart, which chooses the end trim of the new pass by it.
      if (m_uLoopCnt > 1) --m_uLoopCnt;
      Restart(m_VorbisState.VorbisInfo.uLoopBeginExtra);
    }
    const ZuUInt32 uPacket = ((ZuUInt32)m_pOggPacketData[0] | (ZuUInt32)m_pOggPacketData[1] << 8) + 2;
    ti.uInputDataSize = uPacket;
    const bool bUsedUp = io_pStream->uSizeLeft == 0;
    // The buffer the packet ends in: a packet gathered over buffers may end in the one before the jump.
    const bool bLast = io_pStream->bNextFetchWillLoop || io_pStream->bIsLastStmBuffer;
    if (m_bStitching) {
      // The decoder is given the stitched packet alone, so bytes left in the stream buffer mean
      // that more packets follow.
      ti.bNoMoreInputPackets = bLast && bUsedUp;
    } else {
      // In place, the decoder also gets the rest of the buffer and may take several packets in one
      // call.
      ti.uInputDataSize += io_pStream->uSizeLeft;
      ti.bNoMoreInputPackets = bLast;
    }
    DecodeVorbis(&ti, m_VorbisState.VorbisInfo.uMaxPacketSize, m_pOggPacketData, m_pOutputBuffer,
                 m_uOutputBufferSize);
    // GetNextPacket has already consumed the first packet. If that was 302 bytes and the decoder
    // used 902, the stream moves on by 600.
    if (ri.eDecoderStatus != ZU_Fail && !m_bStitching && ri.uInputBytesConsumed > uPacket)
      Stream::Consume(io_pStream, ri.uInputBytesConsumed - uPacket);
    FreeStitchBuffer();
  } while (ri.eDecoderStatus == ZU_NoDataReady || ri.eDecoderStatus == ZU_DataNeeded);

  // ZU_NoMoreData passes as well, because the last frames can come with it.
  if (ri.eDecoderStatus != ZU_DataReady && ri.eDecoderStatus != ZU_NoMoreData) return DecodeError();
  // The codec keeps ownership of the samples; VirtualOn and Term free them.
  io_buffer.Buffer.pData = m_pOutputBuffer;
  io_buffer.Buffer.uMaxFrames = (ZuUInt16)ri.uFramesProduced;
  io_buffer.Buffer.uValidFrames = (ZuUInt16)ri.uFramesProduced;
  io_buffer.uSrcFrames = (ZuUInt16)ri.uFramesProduced;
  return Result(ri.eDecoderStatus);
}

// Without stitching the pointer leads into the stream's own buffer, which must not be freed here.
void CZuSrcMediaCodecVorbis::FreeStitchBuffer() {
  if (m_bStitching && m_pOggPacketData) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOggPacketData);
  if (m_bStitching) m_pOggPacketData = nullptr;
  m_bStitching = false;
}

// The seek table is kept, so the voice can come back without reading it again.
void CZuSrcMediaCodecVorbis::VirtualOn() {
  vorbis_dsp_clear(&m_VorbisState.TremorInfo.VorbisDSPState);
  FreeStitchBuffer();
  m_uPacketDataGathered = 0;
  m_uPacketHeaderGathered = 0;
  if (m_pOutputBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutputBuffer);
  m_pOutputBuffer = nullptr;
  m_uOutputBufferSize = 0;
}

IZuSrcMediaCodec::Result CZuSrcMediaCodecVorbis::VirtualOff() {
  ZuTremorInfo& ti = m_VorbisState.TremorInfo;
  // Before PACKET_STREAM there is nothing to rebuild, as Warmup makes the DSP state itself.
  if (ti.ReturnInfo.eDecoderState < PACKET_STREAM || ti.VorbisDSPState.work) return Result();
  if (vorbis_dsp_init(&ti.VorbisDSPState, (int)ti.channelConfig.uNumChannels) != 0) return Result(ZU_Fail);
  Restart(0);
  return Result();
}

IZuSrcMediaCodec::Result CZuSrcMediaCodecVorbis::FindClosestFileOffset(ZuUInt32 in_uDesiredFrame, SeekInfo& out_seek) {
  ZuUInt32 uFileOffset = 0, uBase = 0;
  FindSeekPoint(m_VorbisState, in_uDesiredFrame, uFileOffset, uBase);
  out_seek.uPCMOffset = in_uDesiredFrame;
  // For frame 5000 and a seek point at 4096 this is 904, which Seek passes to Restart as the
  // frames to drop.
  out_seek.uSkipLength = in_uDesiredFrame - uBase;
  out_seek.uFileOffset = uFileOffset;
  return Result();
}

IZuSrcMediaCodec::Result CZuSrcMediaCodecVorbis::Seek(Stream::State* io_pStream, const SeekInfo& in_seek,
                                                      ZuUInt32 in_uFramesToPassEnd, ZuUInt16 in_uLoopCnt) {
  (void)io_pStream;
  (void)in_uFramesToPassEnd;
  // The bytes gathered belong to the old position and must not be joined to those that come next.
  FreeStitchBuffer();
  m_uPacketDataGathered = 0;
  m_uPacketHeaderGathered = 0;
  m_uLoopCnt = in_uLoopCnt;
  Restart(in_seek.uSkipLength);
  return Result();
}

void CZuSrcMediaCodecVorbis::StopLooping(const Position::State& in_pos) {
  m_uLoopCnt = in_pos.uLoopCnt;
  // Only a count of 1 makes the current pass the last; its end trim then changes from the loop's
  // to that of the media.
  if (m_uLoopCnt == 1)
    m_VorbisState.TremorInfo.VorbisDSPState.state.extra_samples_end = m_VorbisState.VorbisInfo.uLastGranuleExtra;
}

void CZuSrcMediaCodecVorbis::Term() {
  ZuTremorInfo& ti = m_VorbisState.TremorInfo;
  vorbis_dsp_clear(&ti.VorbisDSPState);
  // The codebook is released while csi still points to it, as ReleaseCodebook finds it through the
  // state.
  if (ti.VorbisDSPState.csi) g_VorbisCodebookMgr.ReleaseCodebook(m_VorbisState);
  ti.VorbisDSPState.csi = nullptr;
  if (m_VorbisState.pSeekTable) ZU::MemoryMgr::Free(ZuMemID_Processing, m_VorbisState.pSeekTable);
  m_VorbisState.pSeekTable = nullptr;
  FreeStitchBuffer();
  if (m_pOutputBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutputBuffer);
  m_pOutputBuffer = nullptr;
  m_uOutputBufferSize = 0;
}

IZuSrcMediaCodec* CreateVorbisCodec(const Header* in_pHeader) {
  (void)in_pHeader;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcMediaCodecVorbis));
  // The object is built in memory from the Processing pool, so that memory has to go back to the
  // same pool; null means that the allocation failed.
  return p ? ::new (p) CZuSrcMediaCodecVorbis() : nullptr;
}
