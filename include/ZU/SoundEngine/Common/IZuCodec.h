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

class IZuGrainCodec {
 public:
  virtual ~IZuGrainCodec() {}
};
