// Whole-medium decode of the engine's Vorbis media into interleaved 16-bit PCM, as banks are decoded
// at load.
#pragma once

#include "ZU/SoundEngine/Common/IZuCodec.h"

class CZuVorbisFileCodec : public IZuFileCodec {
 public:
  // Stops at the media's total frames or at the end of its packets (the rest of the block zeroed);
  // ZU_Fail when a call makes no progress or decoding fails. Never writes past in_uDstSize.
  ZURESULT DecodeFile(ZuUInt8* out_pDst, ZuUInt32 in_uDstSize, const ZuUInt8* in_pSrc, ZuUInt32 in_uSrcSize,
                      ZuUInt32& out_uSizeWritten) override;
};
