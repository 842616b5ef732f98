/*
 * Turns Opus packets of known size into float planes, either buffer by buffer from a stream or for
 * a whole file at once. Init checks the header, loads the table of packet sizes and makes the
 * decoder; GetBuffer then looks up the size of packet m_uCurPacket, has the stitcher fetch it,
 * decodes it and drops whatever m_uSkipSamples still asks for. The packet index, the skip count
 * and the decoder's history belong together, so a loop or a seek has to renew all three. The
 * whole-file path runs the same codec over one memory block and converts its planes to 16-bit PCM.
 */
#include "ZuCodecFemOpus.h"

#include <new>
#include <string.h>

#include "SoundEngine/Codecs/Common/ZuPcm16.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuOpusLibs.h"

using namespace ZU::SrcMedia;

namespace {

IZuSrcMediaCodec::Result DecodeError() {
  return IZuSrcMediaCodec::Result(ZU_Fail, ZU::Monitor::ErrorCode_OpusDecodeError);
}

IZuSrcMediaCodec::Result BadHeader(ZURESULT in_e = ZU_InvalidFile) {
  return IZuSrcMediaCodec::Result(in_e, ZU::Monitor::ErrorCode_InvalidAudioFileHeader);
}

// The checks both the streamed codec and the whole-file decoder make of a medium.
ZURESULT CheckFemFormat(const ZuFileParser::FormatInfo& in_info, ZuUInt32 in_uDataSize, const ZuUInt8* in_pSeek,
                        ZuUInt32 in_uSeekSize, WaveFormatOpusFEM& out_fmt) {
  if (in_info.format.wFormatTag != ZuFileParser::FormatTag_OpusFem || !ZU::Opus::ReadFemFormat(in_info, out_fmt))
    return ZU_FileFormatMismatch;
  if (!ZU::Opus::ValidateFormat(&out_fmt)) return ZU_InvalidFile;
  // The decoder runs at 48 kHz, as the pipeline is told; every packet holds 1 to 120 ms.
  if (out_fmt.nSamplesPerSec != ZU::Opus::kSampleRate || out_fmt.wSamplesPerBlock == 0 ||
      out_fmt.wSamplesPerBlock > ZU::Opus::kMaxPacketSamples)
    return ZU_InvalidFile;
  // The table of packet sizes must lie in its chunk, and the packets in the data.
  if (!in_pSeek || (ZuUInt64)out_fmt.uSeekTableSize * 2 > in_uSeekSize) return ZU_InvalidFile;
  // Sizes are little-endian 16-bit values: bytes 0x2C 0x01 give 44 + 256 = 300. The 64-bit sum
  // keeps a long table from wrapping round to a small total that would pass the check below.
  ZuUInt64 uSum = 0;
  for (ZuUInt32 i = 0; i < out_fmt.uSeekTableSize; ++i)
    uSum += (ZuUInt32)in_pSeek[2 * i] | (ZuUInt32)in_pSeek[2 * i + 1] << 8;
  if (uSum > in_uDataSize) return ZU_InvalidFile;
  return ZU_Success;
}

}  // namespace

void ZuOpusDeinterleave(ZuReal32* out_pPlanes, const ZuReal32* in_pSrc, ZuUInt32 in_uChannels, ZuUInt32 in_uFrames,
                        ZuUInt32 in_uSkip) {
  if (in_uSkip >= in_uFrames) return;
  // With 960 frames and a skip of 312, each plane gets 648 samples at its start, while the planes
  // stay 960 floats apart.
  const ZuUInt32 uKept = in_uFrames - in_uSkip;
  if (!in_pSrc) {
    for (ZuUInt32 c = 0; c < in_uChannels; ++c) memset(out_pPlanes + (size_t)c * in_uFrames, 0, uKept * sizeof(ZuReal32));
    return;
  }
  ZU::Opus_DeinterleaveTo(in_pSrc + (size_t)in_uSkip * in_uChannels, uKept, in_uChannels, nullptr, out_pPlanes, in_uFrames);
}

// --- Packets -------------------------------------------------------------------------------------

void OpusPacketStitcher::Reset() {
  m_pPacketData = nullptr;
  m_bStitching = false;
  m_uGathered = 0;
}

// Unlike Reset, this gives up the buffer, so the capacity must go to zero with it or the next
// straddling packet would be copied through a null pointer.
void OpusPacketStitcher::Release() {
  Reset();
  if (m_pBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pBuffer);
  m_pBuffer = nullptr;
  m_uCapacity = 0;
}

// Can be left and entered again: when data is late, m_bStitching and m_uGathered keep what was
// copied so far, and the next call goes on from there. The caller must therefore set the same
// packet size again before it retries.
ZURESULT OpusPacketStitcher::GetNextPacket(Stream::State* io_pStream) {
  const ZuUInt32 uSize = m_uNextPacketSize;
  for (;;) {
    if (!m_bStitching) {
      // The packet is used where it lies, so its pointer is only good while that stream buffer is;
      // it must be taken before Consume moves the address on.
      if (io_pStream->uSizeLeft >= uSize && io_pStream->pNextAddress) {
        m_pPacketData = io_pStream->pNextAddress;
        Stream::Consume(io_pStream, uSize);
        return ZU_DataReady;
      }
      // Nothing of the packet has been read yet, so the fetch result goes out unchanged and
      // ZU_NoMoreData is an ordinary end of stream.
      if (io_pStream->uSizeLeft == 0) {
        const ZURESULT eFetch = Stream::NextStreamBuffer(io_pStream);
        if (eFetch != ZU_DataReady) return eFetch;
        continue;
      }
      // No bytes are gathered at this point, so the old buffer can be freed first instead of being
      // copied into the larger one.
      if (m_uCapacity < uSize || !m_pBuffer) {
        Release();
        m_pBuffer = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, uSize ? uSize : 1));
        if (!m_pBuffer) return ZU_InsufficientMemory;
        m_uCapacity = uSize;
      }
      m_pPacketData = m_pBuffer;
      m_bStitching = true;
      m_uGathered = 0;
    }
    if (m_uGathered == uSize) return ZU_DataReady;
    if (io_pStream->uSizeLeft == 0) {
      const ZURESULT eFetch = Stream::NextStreamBuffer(io_pStream);
      // Here the packet has already begun, so the same end of stream means it was cut short.
      if (eFetch == ZU_NoMoreData) return ZU_Fail;
      if (eFetch != ZU_DataReady) return eFetch;
      continue;
    }
    const ZuUInt32 uLacking = uSize - m_uGathered;
    // A 300-byte packet with 120 bytes left in the buffer takes 120 now and the other 180 from the
    // buffers that follow.
    const ZuUInt32 uTake = uLacking < io_pStream->uSizeLeft ? uLacking : io_pStream->uSizeLeft;
    memcpy(m_pPacketData + m_uGathered, io_pStream->pNextAddress, uTake);
    Stream::Consume(io_pStream, uTake);
    m_uGathered += uTake;
  }
}

// --- Codec ---------------------------------------------------------------------------------------

CZuCodecFemOpus::CZuCodecFemOpus()
    : m_uSamplesPerPacket(0),
      m_pOpusDecoder(nullptr),
      m_pOutputPlanes(nullptr),
      m_pInterleaved(nullptr),
      m_uSampleRate(0),
      m_uCodecDelay(0),
      m_uChannelConfig(0),
      m_uMappingFamily(0),
      m_uLoopStartPacketIndex(0),
      m_uLoopStartSkipSamples(0),
      m_Position(),
      m_uSkipSamples(0),
      m_uCurPacket(0),
      m_uChannels(0),
      m_iStreams(0),
      m_iCoupled(0) {}

// Keeps packet * spp + skip equal to the target while stepping back. At 48 kHz the pre-roll is
// 3840 samples; for target 48312 and 960 samples per packet, packet 50 with skip 312 becomes
// packet 46 with skip 4152. Near the start it stops at packet 0 with whatever pre-roll there is.
// The samples per packet must not be zero, which CheckFemFormat has made certain.
void CZuCodecFemOpus::PacketForTarget(ZuUInt32 in_uTarget, ZuUInt32& out_uPacket, ZuUInt32& out_uSkip) const {
  const ZuUInt32 spp = m_uSamplesPerPacket;
  ZuUInt32 p = in_uTarget / spp;
  ZuUInt32 s = in_uTarget - p * spp;
  const ZuUInt32 uPreRoll = (ZuUInt32)((ZuReal64)m_uSampleRate * 80 * 0.001);
  if (s < uPreRoll && in_uTarget >= spp) {
    while (s < uPreRoll && p > 0) {
      s += spp;
      --p;
    }
  }
  out_uPacket = p;
  out_uSkip = s;
}

IZuSrcMediaCodec::Result CZuCodecFemOpus::Init(const Header& in_header, CodecInfo& io_info,
                                               const InitialCodecState& in_state) {
  WaveFormatOpusFEM fmt;
  const ZURESULT eCheck = CheckFemFormat(in_header.FormatInfo, in_header.uDataSize, in_header.SeekInfo.pSeekTable,
                                         in_header.SeekInfo.uSeekChunkSize, fmt);
  if (eCheck != ZU_Success) return BadHeader(eCheck);
  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(fmt.uChannelConfig);

  // The block size is that of one frame across all channels, 4 bytes for each float, although the
  // samples are laid out in planes.
  io_info.format.SetAll(ZU::Opus::kSampleRate, cfg, 32, 4u * fmt.nChannels, ZU_FLOAT, ZU_NONINTERLEAVED);
  io_info.uSourceSampleRate = ZU::Opus::kSampleRate;
  io_info.uTotalSamples = fmt.dwTotalPCMFrames;
  io_info.uMinimalBufferSize = 1;
  io_info.uAttributes = 0;
  io_info.heuristics.fThroughput = (ZuReal32)fmt.nAvgBytesPerSec * 0.001f;
  if (fmt.uMappingFamily == 1)
    io_info.eOrdering = ChannelOrdering_Vorbis;
  else if (cfg.eConfigType == ZU_ChannelConfigType_Standard)
    io_info.eOrdering = ChannelOrdering_Wave;

  m_uCodecDelay = fmt.uCodecDelay;
  // Playback from the top starts at packet 0 and needs no pre-roll, only the removal of the codec
  // delay that leads the decoder's output.
  m_uSkipSamples = fmt.uCodecDelay;
  m_uSampleRate = fmt.nSamplesPerSec;
  m_uMappingFamily = fmt.uMappingFamily;
  m_uSamplesPerPacket = fmt.wSamplesPerBlock;
  m_uChannelConfig = fmt.uChannelConfig;
  m_uChannels = fmt.nChannels;
  m_uCurPacket = 0;
  int family = 0;
  ZU::Opus::ChannelConfigToMapping(cfg, family, m_iCoupled);
  // A coupled stream carries two channels and the others one, so six channels with two coupled
  // streams make four streams in all.
  m_iStreams = (int)m_uChannels - m_iCoupled;
  const ZURESULT eTable = m_SeekTable.Init(fmt.uSeekTableSize, in_header.SeekInfo.pSeekTable, m_uSamplesPerPacket);
  if (eTable != ZU_Success) return Result(eTable);

  Position::Init(&m_Position, in_header, io_info, in_state.uLoopCnt);
  // The loop end is the last sample played, not one past it: 1000 total frames give 999.
  if (m_Position.uPCMLoopEnd == 0 && fmt.dwTotalPCMFrames) m_Position.uPCMLoopEnd = fmt.dwTotalPCMFrames - 1;
  // Packets are counted in decoder output, which begins with the codec delay, so the delay is
  // added to the loop start. This has to follow Position::Init, which sets up m_Position.
  PacketForTarget(m_uCodecDelay + m_Position.uPCMLoopStart, m_uLoopStartPacketIndex, m_uLoopStartSkipSamples);

  // A count of 1 plays a single pass and needs no loop range.
  if (in_state.uLoopCnt != 1) {
    const ZuUInt64 uStart = (ZuUInt64)in_header.uDataOffset + m_SeekTable.GetPacketDataOffsetFromIndex(m_uLoopStartPacketIndex);
    // Index of the packet after the one that holds the last loop sample. With loop end 47999,
    // delay 312 and 960 samples per packet, 48311 / 960 is 50, so the range ends where packet 51
    // starts.
    const ZuUInt32 uEndPacket = (ZuUInt32)(((ZuUInt64)m_Position.uPCMLoopEnd + m_uCodecDelay) / m_uSamplesPerPacket + 1);
    const ZuUInt64 uEnd = (ZuUInt64)in_header.uDataOffset + m_SeekTable.GetPacketDataOffsetFromIndex(uEndPacket);
    // The heuristics hold 32-bit offsets, so a range past 4 GB is refused before the casts could
    // cut it.
    if (uEnd > 0xFFFFFFFFull) return BadHeader();
    io_info.heuristics.uLoopStart = (ZuUInt32)uStart;
    io_info.heuristics.uLoopEnd = (ZuUInt32)uEnd;
  }
  return AllocateResources();
}

// Shared by Init and VirtualOff, so it relies only on members that Init has set and VirtualOn
// leaves alone. A failure goes through Term, which drops the seek table too, and the codec then
// has no decoder to play with.
IZuSrcMediaCodec::Result CZuCodecFemOpus::AllocateResources() {
  const size_t uFloats = (size_t)m_uSamplesPerPacket * m_uChannels;
  // Mono decodes straight into its plane, stereo into the planes' memory and de-interleaves there.
  m_pOutputPlanes = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, uFloats * sizeof(ZuReal32), 64));
  if (m_uChannels > 2)
    m_pInterleaved = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, uFloats * sizeof(ZuReal32), 16));
  const opus_int32 iSize = opus_multistream_decoder_get_size(m_iStreams, m_iCoupled);
  // libopus reports a size of 0 for stream counts it does not accept; the decoder pointer then
  // stays null and the check below ends in Term.
  if (iSize > 0) m_pOpusDecoder = static_cast<OpusMSDecoder*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, (size_t)iSize, 16));
  if (!m_pOutputPlanes || (m_uChannels > 2 && !m_pInterleaved) || !m_pOpusDecoder) {
    Term();
    return Result(ZU_InsufficientMemory);
  }
  if (InitOpusMultistreamDecoder() != ZU_Success) {
    Term();
    return Result(ZU_Fail);
  }
  return Result();
}

// Initialises the decoder in the memory it already has, which wipes its history without a new
// allocation; loops and seeks depend on that. On failure it frees the decoder and the buffers, so
// callers must not touch them afterwards.
ZURESULT CZuCodecFemOpus::InitOpusMultistreamDecoder() {
  ZuUInt8 mapping[255];
  // The permutation table is indexed by channels - 1, so the range check guards the lookup as well
  // as choosing the mapping.
  const bool bPermute = m_uMappingFamily == 1 && m_uChannels >= 1 && m_uChannels <= 8;
  ZU::Opus::WriteChannelMapping(m_uChannels, bPermute ? ZU::Opus::ZU_Opus_wav_permute_matrix_decode[m_uChannels - 1] : nullptr,
                                mapping);
  if (!m_pOpusDecoder ||
      opus_multistream_decoder_init(m_pOpusDecoder, (opus_int32)m_uSampleRate, (int)m_uChannels, m_iStreams, m_iCoupled,
                                    mapping) != OPUS_OK) {
    FreeResources();
    return ZU_Fail;
  }
  return ZU_Success;
}

// The pointers are cleared because a null decoder is how the other methods recognise the virtual
// state, and because Term may run again after this.
void CZuCodecFemOpus::FreeResources() {
  if (m_pOpusDecoder) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOpusDecoder);
  if (m_pOutputPlanes) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutputPlanes);
  if (m_pInterleaved) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pInterleaved);
  m_pOpusDecoder = nullptr;
  m_pOutputPlanes = nullptr;
  m_pInterleaved = nullptr;
}

void CZuCodecFemOpus::Term() {
  m_Stitcher.Release();
  FreeResources();
  m_SeekTable.Term();
}

IZuSrcMediaCodec::Result CZuCodecFemOpus::ProcessPacket(Stream::State* io_pStream, BufferInfo& io_buffer) {
  // Null while the codec is virtual or after a failed initialisation.
  if (!m_pOpusDecoder) return Result(ZU_Fail);
  // An index past the table ends the stream.
  if (m_uCurPacket >= m_SeekTable.m_uSeekTableLength) return Result(ZU_NoMoreData);
  m_Stitcher.SetNextPacketSize(m_SeekTable.GetPacketSize(m_uCurPacket));
  const ZURESULT ePacket = m_Stitcher.GetNextPacket(io_pStream);
  // A wait or an end of stream passes through unchanged. The index has not moved yet, so the next
  // call asks for the same packet and the stitcher can carry on with it.
  if (ePacket != ZU_DataReady) return ePacket == ZU_Fail ? DecodeError() : Result(ePacket);
  ++m_uCurPacket;
  const ZuUInt32 uSpp = m_uSamplesPerPacket;
  ZuReal32* pDecodeTo = m_uChannels <= 2 ? m_pOutputPlanes : m_pInterleaved;
  // The frame size is the room for each channel; a packet that decodes to more comes back as a
  // negative error instead of overrunning the buffer.
  const int iDecoded = opus_multistream_decode_float(m_pOpusDecoder, m_Stitcher.Packet(), (opus_int32)m_Stitcher.Size(),
                                                     pDecodeTo, (int)uSpp, 0);
  // Without this the stitcher would take a packet gathered across buffers for the next one too, as
  // its stitching state would still be set.
  m_Stitcher.Reset();
  if (iDecoded < 0) return DecodeError();
  const ZuUInt32 uDecoded = (ZuUInt32)iDecoded;
  // A skip can span packets: 4152 samples at 960 a packet drop four packets whole, then 312
  // samples of the fifth, which yields 648.
  const ZuUInt32 uDrop = uDecoded < m_uSkipSamples ? uDecoded : m_uSkipSamples;
  m_uSkipSamples -= uDrop;
  if (uDrop == uDecoded) return Result(ZU_DataNeeded);
  ZuReal32* pPlanes = m_pOutputPlanes;
  ZuUInt32 uStride = uDecoded;
  if (m_uChannels == 2) {
    ZU::Opus_DeinterleaveStereoWithin(m_pOutputPlanes, uDecoded, uDrop, nullptr);
    // Stereo planes are packed after the drop, so the second begins uDecoded - uDrop floats in;
    // with more channels the planes stay uDecoded apart.
    uStride = uDecoded - uDrop;
  } else if (m_uChannels > 2) {
    ZuOpusDeinterleave(m_pOutputPlanes, m_pInterleaved, m_uChannels, uDecoded, uDrop);
  } else if (uDrop) {
    // Source and destination overlap within the one mono plane, hence memmove.
    memmove(m_pOutputPlanes, m_pOutputPlanes + uDrop, (uDecoded - uDrop) * sizeof(ZuReal32));
  }

  const ZuUInt32 uPassEnd = m_Position.PassEnd();
  // The last packet usually runs beyond the end of the pass; only the frames up to it are handed
  // out, and none left means the pass is over.
  const ZuUInt32 uToEnd = uPassEnd > m_Position.uCurSample ? uPassEnd - m_Position.uCurSample : 0;
  ZuUInt32 uFrames = uDecoded - uDrop;
  if (uFrames > uToEnd) uFrames = uToEnd;
  if (uFrames == 0) return Result(ZU_NoMoreData);
  io_buffer.Buffer.pData = pPlanes;
  // uMaxFrames doubles as the distance between planes, so readers must step by it and not by
  // uValidFrames, which may be smaller.
  io_buffer.Buffer.uMaxFrames = (ZuUInt16)uStride;
  io_buffer.Buffer.uValidFrames = (ZuUInt16)uFrames;
  io_buffer.uSrcFrames = (ZuUInt16)uFrames;
  bool bLooped = false;
  Position::Forward(&m_Position, uFrames, bLooped);
  // The next packet decoded will be the one chosen for the loop start. Restarting the decoder does
  // not write to the output planes, so the frames just handed out remain intact.
  if (bLooped) {
    m_uSkipSamples = m_uLoopStartSkipSamples;
    m_uCurPacket = m_uLoopStartPacketIndex;
    if (InitOpusMultistreamDecoder() != ZU_Success) return DecodeError();
  }
  return Result(ZU_DataReady);
}

// The frame limit is ignored: a buffer is whatever one packet leaves after skipping and trimming.
IZuSrcMediaCodec::Result CZuCodecFemOpus::GetBuffer(Stream::State* io_pStream, ZuUInt16 in_uMaxFrames,
                                                    BufferInfo& io_buffer) {
  (void)in_uMaxFrames;
  Result res;
  // Each pass of the loop consumes one packet, so it ends with the table.
  do {
    res = ProcessPacket(io_pStream, io_buffer);
  } while (res.eResult == ZU_DataNeeded);
  return res;
}

// The position and the seek table stay, so VirtualOff can rebuild the rest without the header.
void CZuCodecFemOpus::VirtualOn() {
  m_Stitcher.Release();
  FreeResources();
}

IZuSrcMediaCodec::Result CZuCodecFemOpus::VirtualOff() {
  if (m_pOpusDecoder) return Result();
  return AllocateResources();
}

// This moves m_uCurPacket at once, so Seek must follow with the same SeekInfo, or the skip count
// and the decoder's history would not match the packet. The PCM offset leaves out the codec delay
// while the skip length accounts for it, and the file offset is counted from the first packet,
// without the header's data offset that Init adds for loops.
IZuSrcMediaCodec::Result CZuCodecFemOpus::FindClosestFileOffset(ZuUInt32 in_uDesiredFrame, SeekInfo& out_seek) {
  ZuUInt32 uPacket = 0, uSkip = 0;
  PacketForTarget(in_uDesiredFrame + m_uCodecDelay, uPacket, uSkip);
  // A target past the table is refused.
  if (uPacket >= m_SeekTable.m_uSeekTableLength) return Result(ZU_Fail);
  out_seek.uPCMOffset = in_uDesiredFrame;
  out_seek.uSkipLength = uSkip;
  out_seek.uFileOffset = m_SeekTable.GetPacketDataOffsetFromIndex(uPacket);
  m_uCurPacket = uPacket;
  return Result();
}

IZuSrcMediaCodec::Result CZuCodecFemOpus::Seek(Stream::State* io_pStream, const SeekInfo& in_seek,
                                               ZuUInt32 in_uFramesToPassEnd, ZuUInt16 in_uLoopCnt) {
  (void)io_pStream;
  (void)in_uFramesToPassEnd;
  // Bytes gathered for a packet at the old position must not be joined to data from the new one.
  m_Stitcher.Reset();
  m_Position.uCurSample = in_seek.uPCMOffset;
  m_uSkipSamples = in_seek.uSkipLength;
  m_Position.uLoopCnt = in_uLoopCnt;
  if (!m_pOpusDecoder) return Result();  // virtual: the decoder starts fresh when it is made again
  return InitOpusMultistreamDecoder() == ZU_Success ? Result() : Result(ZU_Fail);
}

IZuSrcMediaCodec* CreateCodecFemOpus(const Header* in_pHeader) {
  (void)in_pHeader;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuCodecFemOpus));
  // The object is built in pool memory, so it must be ended by its destructor and a Free to the
  // same pool, not by delete.
  return p ? ::new (p) CZuCodecFemOpus() : nullptr;
}

// --- Whole file ----------------------------------------------------------------------------------

ZURESULT CZuFileCodecFemOpus::DecodeFile(ZuUInt8* out_pDst, ZuUInt32 in_uDstSize, const ZuUInt8* in_pSrc,
                                         ZuUInt32 in_uSrcSize, ZuUInt32& out_uSizeWritten) {
  out_uSizeWritten = 0;
  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuFileParser::SeekInfo seek = {0, nullptr};
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  const ZURESULT eParse = ZuFileParser::Parse(in_pSrc, in_uSrcSize, info, nullptr, uLoopStart, uLoopEnd, uDataSize,
                                              uDataOffset, nullptr, &seek, false);
  if (eParse != ZU_Success) return eParse;
  if ((ZuUInt64)uDataOffset + uDataSize > in_uSrcSize) return ZU_InvalidFile;
  WaveFormatOpusFEM fmt;
  const ZURESULT eCheck = CheckFemFormat(info, uDataSize, seek.pSeekTable, seek.uSeekChunkSize, fmt);
  if (eCheck != ZU_Success) return eCheck;

  // Being local, the codec frees its buffers through its destructor on each return below.
  CZuCodecFemOpus codec;
  Header header = Header();
  header.FormatInfo = info;
  header.uDataSize = uDataSize;
  header.uDataOffset = uDataOffset;
  header.SeekInfo = seek;
  CodecInfo ci = CodecInfo();
  IZuSrcMediaCodec::InitialCodecState st = IZuSrcMediaCodec::InitialCodecState();
  st.uLoopCnt = 1;
  const IZuSrcMediaCodec::Result rInit = codec.Init(header, ci, st);
  if (rInit.eResult != ZU_Success) return rInit.eResult;

  // The packets are read in place from the block.
  Stream::State stream = Stream::State();
  stream.pNextAddress = const_cast<ZuUInt8*>(in_pSrc) + uDataOffset;
  stream.uSizeLeft = uDataSize;
  stream.bIsLastStmBuffer = 1;
  stream.bIsMemoryStream = 1;

  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(fmt.uChannelConfig);
  ZuUInt8 slot[255];
  ZU::Opus::LoadOrder(cfg, fmt.uMappingFamily, slot);
  const ZuUInt32 uChannels = fmt.nChannels;
  const ZuUInt32 uFrameBytes = uChannels * 2u;
  ZuUInt64 uWritten = 0;
  // Room is cut to whole frames: 1002 bytes of stereo at 4 bytes a frame leave 1000, so the loop
  // can end exactly on it.
  const ZuUInt64 uRoom = in_uDstSize - in_uDstSize % uFrameBytes;
  ZURESULT eResult = ZU_Success;
  while (uWritten < uRoom) {
    IZuSrcMediaCodec::BufferInfo buf;
    buf.Buffer.Clear();
    buf.uSrcFrames = 0;
    const IZuSrcMediaCodec::Result r = codec.GetBuffer(&stream, 0, buf);
    if (r.eResult == ZU_NoMoreData) break;
    // All the data is already in the block, so a wait for more counts as a failure here.
    if (r.eResult != ZU_DataReady) {
      eResult = ZU_Fail;
      break;
    }
    const ZuReal32* pPlanes = static_cast<const ZuReal32*>(buf.Buffer.pData);
    ZuUInt32 uTake = buf.Buffer.uValidFrames;
    if ((ZuUInt64)uTake * uFrameBytes > uRoom - uWritten) uTake = (ZuUInt32)((uRoom - uWritten) / uFrameBytes);
    // Samples of a channel are adjacent and channels lie uMaxFrames apart, which gives strides 1
    // and uMaxFrames.
    ZuWritePcm16(out_pDst + uWritten, pPlanes, 1, buf.Buffer.uMaxFrames, uTake, uChannels, slot);
    uWritten += (ZuUInt64)uTake * uFrameBytes;
  }
  // Set after a failure as well, so it tells how much was written before the bad packet.
  out_uSizeWritten = (ZuUInt32)uWritten;
  return eResult;
}
