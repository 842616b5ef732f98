// Codec objects a registered codec creates: a file codec decodes whole media at bank load, a grain
// codec serves source plug-ins. The registry creates and destroys them.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class IZuFileCodec {
 public:
  virtual ~IZuFileCodec() {}
  // Decodes the whole medium in_pSrc into interleaved 16-bit PCM at out_pDst (in_uDstSize bytes at most).
  virtual ZURESULT DecodeFile(ZuUInt8* out_pDst, ZuUInt32 in_uDstSize, const ZuUInt8* in_pSrc, ZuUInt32 in_uSrcSize,
                              ZuUInt32& out_uSizeWritten) = 0;
};

struct ZuAudioBuffer;

class IZuGrainCodec {
 public:
  virtual ~IZuGrainCodec() {}
  // Starts on the whole medium in in_pBuffer (in_uSize bytes), looping for ever.
  virtual ZURESULT Init(ZuUInt8* in_pBuffer, ZuUInt32 in_uSize) = 0;
  // The next decoded block: data, channel configuration, state and frame counts.
  virtual void GetBuffer(ZuAudioBuffer& io_buffer) = 0;
  virtual void ReleaseBuffer() = 0;
  virtual ZURESULT SeekTo(ZuUInt32 in_uSample) = 0;
  virtual void Term() = 0;
};
