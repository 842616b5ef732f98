// Ogg Opus media (tag 0x3040): the reading additions over opusfile's public API and the whole-file
// decoder that banks use at load.
#pragma once

#include <stddef.h>

#include "ZU/SoundEngine/Common/IZuCodec.h"
#include "ZuOpusCommon.h"

struct OggOpusFile;
struct OpusFileCallbacks;

// One reader's decode block: one packet of interleaved floats at most (5760 x channels), opusfile
// decoding into it; the duration of the last packet is noted by the decode callback. Stereo is
// de-interleaved within the block, so it is the voice's output too.
struct ZuOpusReader {
  OggOpusFile* pFile;
  ZuReal32* pBlock;
  ZuUInt32 uBlockFloats;
  int iLastPacketDuration;
};

// Memory media read through the project's own callbacks, so that relocation only moves the pointer.
struct ZuOpusMemStream {
  const ZuUInt8* pData;
  ZuUInt32 uSize;
  ZuUInt32 uPos;
};

// Bytes an open or a seek has read, kept by their offsets in the Ogg data, so that an operation the
// stream starved (OP_EREAD) can be made again once data is there without reading them a second time.
// Segments of {u32 offset, u32 length, bytes}; at most kMaxBytes bytes are kept.
struct ZuOpusKeptBytes {
  static const ZuUInt32 kMaxBytes = 1024 * 1024;
  ZuUInt8* pData;
  ZuUInt32 uSize;      // bytes used, segment heads included
  ZuUInt32 uCapacity;
  ZuUInt32 uKept;      // bytes kept
};
// ZU_InvalidFile past kMaxBytes, ZU_InsufficientMemory without memory.
ZURESULT ZU_op_keep_bytes(ZuOpusKeptBytes* io_pKept, ZuUInt32 in_uOffset, const ZuUInt8* in_pBytes, ZuUInt32 in_uCount);
// Bytes copied from what is kept at in_uOffset (0 when that offset is not kept).
ZuUInt32 ZU_op_read_kept(const ZuOpusKeptBytes* in_pKept, ZuUInt32 in_uOffset, ZuUInt8* out_pDst, ZuUInt32 in_uCount);
void ZU_op_forget_kept(ZuOpusKeptBytes* io_pKept);

// opusfile's open over the callbacks, guarded against its allocation failures (ZuOpusAllocGuard): an
// open in which an allocation failed answers null and OP_EFAULT. With the callbacks' seek and tell the
// object is seekable (op_pcm_seek works); opusfile then reads the stream's tail once while it opens.
// When the stream had no data (its read failed for want of it), the caller opens again later with
// ZU_continue_open, whatever error opusfile made of the failed read.
OggOpusFile* ZU_op_open_callbacks(void* in_pStream, const OpusFileCallbacks* in_pCallbacks,
                                  const ZuUInt8* in_pInitialData, size_t in_uInitialBytes, int* out_iError);
// The open again after one the stream starved: the bytes kept from the data's start are handed over as
// the initial data and the stream is placed after them; the stream's read callback serves the other
// kept bytes (the tail opusfile read) from memory.
OggOpusFile* ZU_continue_open(void* in_pStream, const OpusFileCallbacks* in_pCallbacks, const ZuOpusKeptBytes* in_pKept,
                              int* out_iError);

// Opens a memory stream seekably; null with the opusfile error in out_iError.
OggOpusFile* ZU_op_open_memory_stream(ZuOpusMemStream* io_pStream, int* out_iError);
// The reader's block for in_uChannels; false without memory.
bool ZU_op_reader_init(ZuOpusReader* io_pReader, OggOpusFile* in_pFile, ZuUInt32 in_uChannels);
void ZU_op_reader_term(ZuOpusReader* io_pReader);
// The next packet's frames (0 at the end, opusfile's error below 0), interleaved at *out_pPcm.
int ZU_op_read_float_no_copy(ZuOpusReader* io_pReader, float** out_pPcm, int* out_pPacketDuration);
void ZU_op_relocateMedia(void* io_pStream, const ZuUInt8* in_pNewLocation);

class CZuOpusFileCodec : public IZuFileCodec {
 public:
  // To the format's total frames or the stream's end, in the streamed order; chained streams and a
  // stream shorter than the format claims are refused.
  ZURESULT DecodeFile(ZuUInt8* out_pDst, ZuUInt32 in_uDstSize, const ZuUInt8* in_pSrc, ZuUInt32 in_uSrcSize,
                      ZuUInt32& out_uSizeWritten) override;
};
