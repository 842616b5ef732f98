// Ogg Opus media (tag 0x3040): the reading additions over opusfile's public API and the whole-file
// decoder that banks use at load.
#pragma once

#include "ZU/SoundEngine/Common/IZuCodec.h"
#include "ZuOpusCommon.h"

struct OggOpusFile;

// One reader's decode block: one packet of interleaved floats at most (5760 x channels), opusfile
// decoding into it; the duration of the last packet is noted by the decode callback.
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

// Opens a memory stream seekably (op_pcm_seek works); null with the opusfile error in out_iError.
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
