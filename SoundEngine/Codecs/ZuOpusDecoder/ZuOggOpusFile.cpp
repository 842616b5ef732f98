/*
 * Opens Ogg Opus data with opusfile, from memory or through a caller's callbacks, and reads it one
 * packet at a time. Each open runs under an allocation guard, and a failure the guard has noted
 * overrides the library's own result. Bytes already read from a stream can be kept as segments
 * tagged with their offset, and those from the start of the data are given back when the open is
 * tried again. The whole-file decoder chains the pieces: memory stream, open, reader, conversion
 * to 16-bit PCM, then the reader's end and the file's.
 */
#include "ZuOggOpusFile.h"

#include <stdio.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuOpusLibs.h"

namespace {

// Returns 0 at the end of the data and -1 once the guard has failed, which makes opusfile give up.
// The position never passes the size, as MemSeek refuses to go beyond it, so the subtraction
// cannot wrap.
int MemRead(void* in_pStream, unsigned char* out_pDst, int in_iBytes) {
  ZuOpusMemStream* s = static_cast<ZuOpusMemStream*>(in_pStream);
  if (ZU_op_guard_failed()) return -1;
  if (in_iBytes <= 0) return 0;
  const ZuUInt32 uLeft = s->uSize - s->uPos;
  const ZuUInt32 uTake = (ZuUInt32)in_iBytes < uLeft ? (ZuUInt32)in_iBytes : uLeft;
  memcpy(out_pDst, s->pData + s->uPos, uTake);
  s->uPos += uTake;
  return (int)uTake;
}

int MemSeek(void* in_pStream, opus_int64 in_iOffset, int in_iWhence) {
  ZuOpusMemStream* s = static_cast<ZuOpusMemStream*>(in_pStream);
  opus_int64 iBase = 0;
  if (ZU_op_guard_failed()) return -1;
  if (in_iWhence == SEEK_CUR)
    iBase = s->uPos;
  else if (in_iWhence == SEEK_END)
    iBase = s->uSize;
  else if (in_iWhence != SEEK_SET)
    return -1;
  const opus_int64 iTarget = iBase + in_iOffset;
  // The end itself is a valid target, since seeking there and asking for the position is how the
  // length is found. With size 1000, SEEK_END and -100 lead to 900.
  if (iTarget < 0 || iTarget > (opus_int64)s->uSize) return -1;
  s->uPos = (ZuUInt32)iTarget;
  return 0;
}

opus_int64 MemTell(void* in_pStream) { return static_cast<ZuOpusMemStream*>(in_pStream)->uPos; }

// There is no close callback, so freeing the file leaves the stream to its owner.
const OpusFileCallbacks c_MemCallbacks = {MemRead, MemSeek, MemTell, nullptr};

// opusfile calls this before it decodes a packet; the return value tells it to go on and decode
// the packet itself.
int NoteDuration(void* in_pCtx, OpusMSDecoder*, void*, const ogg_packet*, int in_iSamples, int, int, int) {
  static_cast<ZuOpusReader*>(in_pCtx)->iLastPacketDuration = in_iSamples;
  return OP_DEC_USE_DEFAULT;
}

// Each segment starts with its 4-byte offset and 4-byte length, followed by the bytes.
const ZuUInt32 kSegmentHead = 8;

ZuUInt32 LoadU32(const ZuUInt8* in_p) {
  ZuUInt32 u = 0;
  // Segments follow one another without padding, so a head may be unaligned and is copied out.
  memcpy(&u, in_p, 4);
  return u;
}

}  // namespace

// uSize counts heads and bytes, uKept the bytes alone, and the limit applies to the latter. After
// 100 bytes at offset 0, 50 more at offset 100 extend the segment and uSize goes from 108 to 158;
// at offset 500 they would open a new one and make it 166.
ZURESULT ZU_op_keep_bytes(ZuOpusKeptBytes* io_pKept, ZuUInt32 in_uOffset, const ZuUInt8* in_pBytes, ZuUInt32 in_uCount) {
  if (in_uCount == 0) return ZU_Success;
  if ((ZuUInt64)io_pKept->uKept + in_uCount > ZuOpusKeptBytes::kMaxBytes) return ZU_InvalidFile;
  // The last segment grows when the bytes follow it.
  ZuUInt32 uLastHead = 0xFFFFFFFFu;
  for (ZuUInt32 u = 0; u < io_pKept->uSize; u += kSegmentHead + LoadU32(io_pKept->pData + u + 4)) uLastHead = u;
  const bool bExtend = uLastHead != 0xFFFFFFFFu &&
                       (ZuUInt64)LoadU32(io_pKept->pData + uLastHead) + LoadU32(io_pKept->pData + uLastHead + 4) == in_uOffset;
  const ZuUInt32 uNeed = io_pKept->uSize + in_uCount + (bExtend ? 0 : kSegmentHead);
  if (uNeed > io_pKept->uCapacity) {
    ZuUInt32 uCapacity = io_pKept->uCapacity ? io_pKept->uCapacity : 4096;
    while (uCapacity < uNeed) uCapacity *= 2;
    // Pointer and capacity are replaced only after this succeeds, so a failure leaves the record
    // as it was.
    void* p = ZU::MemoryMgr::Realloc(ZuMemID_Processing, io_pKept->pData, uCapacity);
    if (!p) return ZU_InsufficientMemory;
    io_pKept->pData = static_cast<ZuUInt8*>(p);
    io_pKept->uCapacity = uCapacity;
  }
  // Taken after the reallocation, which may have moved the block.
  ZuUInt8* pEnd = io_pKept->pData + io_pKept->uSize;
  if (bExtend) {
    const ZuUInt32 uLength = LoadU32(io_pKept->pData + uLastHead + 4) + in_uCount;
    memcpy(io_pKept->pData + uLastHead + 4, &uLength, 4);
  } else {
    memcpy(pEnd, &in_uOffset, 4);
    memcpy(pEnd + 4, &in_uCount, 4);
    pEnd += kSegmentHead;
  }
  memcpy(pEnd, in_pBytes, in_uCount);
  io_pKept->uSize = uNeed;
  io_pKept->uKept += in_uCount;
  return ZU_Success;
}

// May return less than asked, as it stops at the end of the first segment that holds the offset:
// 50 bytes wanted at 140 from a segment of 0 to 150 give 10. Zero means the offset is not kept.
ZuUInt32 ZU_op_read_kept(const ZuOpusKeptBytes* in_pKept, ZuUInt32 in_uOffset, ZuUInt8* out_pDst, ZuUInt32 in_uCount) {
  for (ZuUInt32 u = 0; u < in_pKept->uSize;) {
    const ZuUInt32 uStart = LoadU32(in_pKept->pData + u);
    const ZuUInt32 uLength = LoadU32(in_pKept->pData + u + 4);
    if (in_uOffset >= uStart && in_uOffset - uStart < uLength) {
      const ZuUInt32 uLeft = uLength - (in_uOffset - uStart);
      const ZuUInt32 uTake = in_uCount < uLeft ? in_uCount : uLeft;
      memcpy(out_pDst, in_pKept->pData + u + kSegmentHead + (in_uOffset - uStart), uTake);
      return uTake;
    }
    u += kSegmentHead + uLength;
  }
  return 0;
}

void ZU_op_forget_kept(ZuOpusKeptBytes* io_pKept) {
  if (io_pKept->pData) ZU::MemoryMgr::Free(ZuMemID_Processing, io_pKept->pData);
  io_pKept->pData = nullptr;
  io_pKept->uSize = io_pKept->uCapacity = io_pKept->uKept = 0;
}

OggOpusFile* ZU_op_open_callbacks(void* in_pStream, const OpusFileCallbacks* in_pCallbacks,
                                  const ZuUInt8* in_pInitialData, size_t in_uInitialBytes, int* out_iError) {
  ZuOpusAllocGuard guard;
  if (ZU_op_guard_begin(&guard) != ZU_Success) {
    *out_iError = OP_EFAULT;
    return nullptr;
  }
  OggOpusFile* of = op_open_callbacks(in_pStream, in_pCallbacks, in_pInitialData, in_uInitialBytes, out_iError);
  if (guard.bFailed) {
    // Freed while the guard lives: some of its blocks may be pieces of the reserve.
    if (of) op_free(of);
    of = nullptr;
    *out_iError = OP_EFAULT;
  }
  // The guard ends on the failed path too, but only after op_free.
  ZU_op_guard_end(&guard);
  return of;
}

OggOpusFile* ZU_continue_open(void* in_pStream, const OpusFileCallbacks* in_pCallbacks, const ZuOpusKeptBytes* in_pKept,
                              int* out_iError) {
  // The bytes kept from the data's start are the initial data; the stream stands after them.
  const ZuUInt8* pInitial = nullptr;
  ZuUInt32 uInitial = 0;
  // Only a first segment that starts at offset 0 can serve as initial data; otherwise the open
  // begins with none and the stream is put back to 0. A stream without a seek callback must
  // already stand at the right place.
  if (in_pKept->uSize >= kSegmentHead && LoadU32(in_pKept->pData) == 0) {
    pInitial = in_pKept->pData + kSegmentHead;
    uInitial = LoadU32(in_pKept->pData + 4);
  }
  if (in_pCallbacks->seek && in_pCallbacks->seek(in_pStream, uInitial, SEEK_SET) != 0) {
    *out_iError = OP_EREAD;
    return nullptr;
  }
  return ZU_op_open_callbacks(in_pStream, in_pCallbacks, pInitial, uInitial, out_iError);
}

// The file holds on to this pointer, so the stream must outlive it.
OggOpusFile* ZU_op_open_memory_stream(ZuOpusMemStream* io_pStream, int* out_iError) {
  io_pStream->uPos = 0;
  return ZU_op_open_callbacks(io_pStream, &c_MemCallbacks, nullptr, 0, out_iError);
}

bool ZU_op_reader_init(ZuOpusReader* io_pReader, OggOpusFile* in_pFile, ZuUInt32 in_uChannels) {
  io_pReader->pFile = in_pFile;
  io_pReader->iLastPacketDuration = 0;
  io_pReader->uBlockFloats = ZU::Opus::kMaxPacketSamples * in_uChannels;
  io_pReader->pBlock = static_cast<ZuReal32*>(
      ZU::MemoryMgr::Malign(ZuMemID_Processing, io_pReader->uBlockFloats * sizeof(ZuReal32), 64));
  if (!io_pReader->pBlock) return false;
  // The callback keeps the reader's address, so the reader must not move while the file is being
  // read.
  op_set_decode_callback(in_pFile, NoteDuration, io_pReader);
  return true;
}

void ZU_op_reader_term(ZuOpusReader* io_pReader) {
  if (io_pReader->pBlock) ZU::MemoryMgr::Free(ZuMemID_Processing, io_pReader->pBlock);
  io_pReader->pBlock = nullptr;
}

// The samples belong to the reader and are overwritten by the next call. The duration is the one
// NoteDuration stored during the read, and can exceed the returned frames when some are trimmed.
int ZU_op_read_float_no_copy(ZuOpusReader* io_pReader, float** out_pPcm, int* out_pPacketDuration) {
  // The block holds a whole packet, so each call returns what one packet keeps.
  const int iFrames = op_read_float(io_pReader->pFile, io_pReader->pBlock, (int)io_pReader->uBlockFloats, nullptr);
  *out_pPcm = io_pReader->pBlock;
  *out_pPacketDuration = io_pReader->iLastPacketDuration;
  return iFrames;
}

// Position and size are kept, so the new location must hold the same data.
void ZU_op_relocateMedia(void* io_pStream, const ZuUInt8* in_pNewLocation) {
  ZuOpusMemStream* s = static_cast<ZuOpusMemStream*>(io_pStream);
  if (s && s->pData) s->pData = in_pNewLocation;
}

ZURESULT CZuOpusFileCodec::DecodeFile(ZuUInt8* out_pDst, ZuUInt32 in_uDstSize, const ZuUInt8* in_pSrc,
                                      ZuUInt32 in_uSrcSize, ZuUInt32& out_uSizeWritten) {
  out_uSizeWritten = 0;
  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  const ZURESULT eParse = ZuFileParser::Parse(in_pSrc, in_uSrcSize, info, nullptr, uLoopStart, uLoopEnd, uDataSize,
                                              uDataOffset, nullptr, nullptr, false);
  if (eParse != ZU_Success) return eParse;
  WaveFormatOpus fmt;
  if (info.format.wFormatTag != ZuFileParser::FormatTag_OggOpus || !ZU::Opus::ReadOggFormat(info, fmt))
    return ZU_InvalidFile;
  // Zero channels would make the frame size zero, and the remainder below would divide by it.
  if ((ZuUInt64)uDataOffset + uDataSize > in_uSrcSize || fmt.nChannels == 0) return ZU_InvalidFile;
  const ZuChannelConfig cfg = ZU::ChannelConfig::Deserialize(fmt.uChannelConfig);
  if (cfg.uNumChannels != fmt.nChannels) return ZU_InvalidFile;

  ZuOpusMemStream mem = {in_pSrc + uDataOffset, uDataSize, 0};
  int iError = 0;
  OggOpusFile* of = ZU_op_open_memory_stream(&mem, &iError);
  if (!of) return iError == OP_EFAULT ? ZU_InsufficientMemory : ZU_InvalidFile;
  // Starts empty so that the reader can be ended even when a check fails before it is set up.
  ZuOpusReader reader = {nullptr, nullptr, 0, 0};
  ZURESULT eResult = ZU_Success;
  const OpusHead* head = op_head(of, 0);
  // One link is what the format describes; its length bounds the format's.
  if (op_link_count(of) != 1 || !head || head->channel_count != (int)fmt.nChannels ||
      op_pcm_total(of, -1) < (ogg_int64_t)fmt.dwTotalPCMFrames)
    eResult = ZU_InvalidFile;
  else if (!ZU_op_reader_init(&reader, of, fmt.nChannels))
    eResult = ZU_InsufficientMemory;
  if (eResult != ZU_Success) {
    ZU_op_reader_term(&reader);
    op_free(of);
    return eResult;
  }
  const ZuUInt32 uChannels = fmt.nChannels;
  const ZuUInt32 uFrameBytes = uChannels * 2u;
  ZuUInt64 uRoom = (ZuUInt64)fmt.dwTotalPCMFrames * uFrameBytes;
  if (uRoom > in_uDstSize) uRoom = in_uDstSize - in_uDstSize % uFrameBytes;
  ZuUInt64 uWritten = 0;
  while (uWritten < uRoom) {
    float* pcm = nullptr;
    int iDuration = 0;
    const int n = ZU_op_read_float_no_copy(&reader, &pcm, &iDuration);
    // A hole marks missing data in the stream; reading simply goes on after it.
    if (n == OP_HOLE) continue;
    if (n < 0) {
      eResult = n == OP_EFAULT ? ZU_InsufficientMemory : ZU_Fail;
      break;
    }
    if (n == 0) break;
    ZuUInt32 uTake = (ZuUInt32)n;
    // The last packet may hold more than the room left; since the room is a whole number of
    // frames, the division is exact.
    if ((ZuUInt64)uTake * uFrameBytes > uRoom - uWritten) uTake = (ZuUInt32)((uRoom - uWritten) / uFrameBytes);
    ZU::Opus_RemapAndConvertInt16(pcm, uTake, cfg, head->mapping_family, out_pDst + uWritten);
    uWritten += (ZuUInt64)uTake * uFrameBytes;
  }
  // The header pointer used in the loop belongs to the file, so the file is freed only after the
  // last conversion.
  ZU_op_reader_term(&reader);
  op_free(of);
  out_uSizeWritten = (ZuUInt32)uWritten;
  return eResult;
}
