/*
 * Serves 16-bit frames straight out of stream memory and puts off consuming them: GetBuffer points
 * at the bytes and notes in m_uSizeToRelease how many it used, and ReleaseBuffer then moves the
 * stream past them. The two calls must alternate, because until the release the stream still shows
 * the same bytes. The start of a split frame waits in m_pStitchBuffer for the next stream buffer,
 * and Seek discards it. Init has to succeed first, since it sets the m_uBlockAlign used in the
 * later byte arithmetic.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaCodecPCM.h"

#include <new>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

using namespace ZU::SrcMedia;

namespace {

const ZuUInt32 kBitsPerSample = 16;

// A byte position of the file that must fit the stream's 32-bit offsets.
bool FitsFileOffset(ZuUInt64 in_uOffset) { return in_uOffset <= 0xFFFFFFFFull; }

}  // namespace

// Rejections come before the first write, so a failed Init leaves io_info and m_uBlockAlign as
// they were.
IZuSrcMediaCodec::Result CZuSrcMediaCodecPCM::Init(const Header& in_header, CodecInfo& io_info,
                                                   const InitialCodecState& in_state) {
  (void)in_state;
  const ZuFileParser::WaveFormatExtensible& fmt = in_header.FormatInfo.format;
  const ZuUInt16 wFormatTag = fmt.wFormatTag;
  const ZuUInt16 nChannels = fmt.nChannels;
  const ZuUInt32 nSamplesPerSec = fmt.nSamplesPerSec;
  const ZuUInt16 nBlockAlign = fmt.nBlockAlign;
  const ZuUInt16 wBitsPerSample = fmt.wBitsPerSample;
  if (wFormatTag != ZuFileParser::FormatTag_PCM || (wBitsPerSample & 0x3F) != kBitsPerSample || wBitsPerSample != kBitsPerSample)
    return Result(ZU_FileFormatMismatch, ZU::Monitor::ErrorCode_FileFormatMismatch);

  // Frames are read in place from the stream: a frame size that is not the channels' samples, or a
  // channel count the pipeline will not expect, would read past the stream buffer.
  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(in_header.FormatInfo.uChannelConfig);
  if (nBlockAlign == 0 || nBlockAlign != (ZuUInt32)nChannels * (kBitsPerSample / 8) || cfg.uNumChannels != nChannels)
    return Result(ZU_InvalidFile, ZU::Monitor::ErrorCode_InvalidAudioFileHeader);

  ZuUInt64 uLoopStart = in_header.uDataOffset;
  ZuUInt64 uLoopEnd = (ZuUInt64)in_header.uDataOffset + in_header.uDataSize;
  // A loop end of 0 means no loop points, and the whole data range stands in. The loop end is
  // inclusive, hence the + 1: with data at byte 100, 4-byte frames and loop 10 to 19, the range is
  // bytes 140 up to 180.
  if (in_header.uPCMLoopEnd != 0) {
    uLoopStart = (ZuUInt64)in_header.uDataOffset + (ZuUInt64)in_header.uPCMLoopStart * nBlockAlign;
    uLoopEnd = (ZuUInt64)in_header.uDataOffset + ((ZuUInt64)in_header.uPCMLoopEnd + 1) * nBlockAlign;
  }
  if (!FitsFileOffset(uLoopStart) || !FitsFileOffset(uLoopEnd))
    return Result(ZU_InvalidFile, ZU::Monitor::ErrorCode_InvalidAudioFileHeader);

  io_info.format.SetAll(nSamplesPerSec, cfg, kBitsPerSample, nBlockAlign, ZU_INT, ZU_INTERLEAVED);
  io_info.eOrdering = ChannelOrdering_Auto;
  io_info.uSourceSampleRate = nSamplesPerSec;
  // The division drops a trailing partial frame from the length.
  io_info.uTotalSamples = in_header.uDataSize / nBlockAlign;
  io_info.uMinimalBufferSize = nBlockAlign;
  // Frames handed out point into the media itself, so a pitch stage still holding them must be
  // repointed when the media moves.
  io_info.uAttributes = ZU_CODEC_ATTR_RELOCATE_PITCH_INPUT;
  // Bytes per millisecond: 48000 Hz with 4-byte frames gives 192.
  io_info.heuristics.fThroughput = (ZuReal32)nSamplesPerSec * (ZuReal32)nBlockAlign * 0.001f;
  io_info.heuristics.uLoopStart = (ZuUInt32)uLoopStart;
  io_info.heuristics.uLoopEnd = (ZuUInt32)uLoopEnd;
  m_uBlockAlign = nBlockAlign;
  return Result();
}

IZuSrcMediaCodec::Result CZuSrcMediaCodecPCM::GetBuffer(Stream::State* io_pStream, ZuUInt16 in_uMaxFrames,
                                                        BufferInfo& io_buffer) {
  // A fetch that brings no data passes its own code up, so the caller can tell waiting from
  // failure. An empty last buffer is a failure, as nothing can follow it.
  if (io_pStream->uSizeLeft == 0) {
    const ZURESULT eFetch = Stream::FetchStreamBuffer(io_pStream);
    if (eFetch != ZU_DataReady) return Result(eFetch);
    if (io_pStream->uSizeLeft == 0 && io_pStream->bIsLastStmBuffer) return Result(ZU_Fail);
  }
  const ZuUInt32 uBlockAlign = m_uBlockAlign;
  ZuUInt32 uFrames = io_pStream->uSizeLeft / uBlockAlign;
  if (uFrames > in_uMaxFrames) uFrames = in_uMaxFrames;

  // Completes the split frame alone, as it lies outside the stream buffer. With 4-byte frames and
  // 2 bytes held, 2 more are copied and just those 2 are released; the first 2 were released with
  // the previous buffer.
  if (m_uNumBytesBuffered > 0) {
    const ZuUInt32 uMissing = uBlockAlign - m_uNumBytesBuffered;
    if (io_pStream->uSizeLeft < uMissing) return Result(ZU_Fail);
    memcpy(m_pStitchBuffer + m_uNumBytesBuffered, io_pStream->pNextAddress, uMissing);
    m_uNumBytesBuffered = 0;
    m_uSizeToRelease = uMissing;
    io_buffer.Buffer.pData = m_pStitchBuffer;
    io_buffer.Buffer.uMaxFrames = 1;
    io_buffer.Buffer.uValidFrames = 1;
    io_buffer.uSrcFrames = 1;
    return Result(ZU_DataReady);
  }

  // The stitched frame handed out by the previous call lives until here.
  FreeStitchBuffer();
  m_uSizeToRelease = uFrames * uBlockAlign;
  const ZuUInt32 uRest = io_pStream->uSizeLeft - m_uSizeToRelease;
  // A tail shorter than a frame is saved now because releasing it may give the stream buffer back.
  // From 10 bytes with 4-byte frames, 2 frames go out, 2 bytes are saved and 10 are released. A
  // longer rest, left by the in_uMaxFrames cap, stays in the stream.
  if (uRest != 0 && uRest < uBlockAlign) {
    m_pStitchBuffer = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, uBlockAlign));
    if (!m_pStitchBuffer) return Result(ZU_Fail);
    memcpy(m_pStitchBuffer, io_pStream->pNextAddress + m_uSizeToRelease, uRest);
    m_uNumBytesBuffered = uRest;
    m_uSizeToRelease += uRest;
  }
  io_buffer.Buffer.pData = io_pStream->pNextAddress;
  io_buffer.Buffer.uMaxFrames = (ZuUInt16)uFrames;
  io_buffer.Buffer.uValidFrames = (ZuUInt16)uFrames;
  io_buffer.uSrcFrames = (ZuUInt16)uFrames;
  return Result(uFrames ? ZU_DataReady : ZU_NoDataReady);
}

IZuSrcMediaCodec::Result CZuSrcMediaCodecPCM::ReleaseBuffer(Stream::State* io_pStream) {
  ZuUInt32 uSize = m_uSizeToRelease;
  if (uSize > io_pStream->uSizeLeft) uSize = io_pStream->uSizeLeft;
  if (io_pStream->pNextAddress) io_pStream->pNextAddress += uSize;
  io_pStream->uSizeLeft -= uSize;
  io_pStream->uCurFileOffset += uSize;
  // Cleared so that a second release without a new GetBuffer consumes nothing.
  m_uSizeToRelease = 0;
  if (io_pStream->uSizeLeft == 0 && io_pStream->pNextAddress) {
    // The address doubles as the mark of a held buffer; clearing it keeps a later call from
    // releasing the same buffer again.
    io_pStream->pNextAddress = nullptr;
    Stream::ReleaseStreamBuffer(io_pStream);
  }
  return Result();
}

// Any frame can start playback, so nothing is skipped after the seek. The offset counts from the
// first frame, without uDataOffset: frame 1000 of 4 bytes gives 4000.
IZuSrcMediaCodec::Result CZuSrcMediaCodecPCM::FindClosestFileOffset(ZuUInt32 in_uDesiredFrame, SeekInfo& out_seek) {
  const ZuUInt64 uOffset = (ZuUInt64)in_uDesiredFrame * m_uBlockAlign;
  if (!FitsFileOffset(uOffset)) return Result(ZU_Fail);
  out_seek.uPCMOffset = in_uDesiredFrame;
  out_seek.uSkipLength = 0;
  out_seek.uFileOffset = (ZuUInt32)uOffset;
  return Result();
}

IZuSrcMediaCodec::Result CZuSrcMediaCodecPCM::Seek(Stream::State* io_pStream, const SeekInfo& in_seek,
                                                   ZuUInt32 in_uFramesToPassEnd, ZuUInt16 in_uLoopCnt) {
  (void)io_pStream;
  (void)in_seek;
  (void)in_uFramesToPassEnd;
  (void)in_uLoopCnt;
  m_uSizeToRelease = 0;
  // Saved bytes belong to the old position and would be joined to unrelated ones after the jump.
  FreeStitchBuffer();
  return Result();
}

void CZuSrcMediaCodecPCM::FreeStitchBuffer() {
  if (m_pStitchBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pStitchBuffer);
  m_pStitchBuffer = nullptr;
  m_uNumBytesBuffered = 0;
}

IZuSrcMediaCodec* CreateSrcMediaCodecPCM(const Header* in_pHeader) {
  (void)in_pHeader;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcMediaCodecPCM));
  // The object lives in pool memory, so it must be destroyed explicitly and freed to the same
  // pool, not deleted.
  return p ? ::new (p) CZuSrcMediaCodecPCM() : nullptr;
}
