// Float samples as the 16-bit PCM that the codecs' whole-file decoders write (decode at load).
#pragma once

#include <stddef.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

// x 32767, limited to [-32768, 32767], truncated toward zero; NaN is silence.
inline ZuInt16 ZuFloatToPcm16(ZuReal32 in_f) {
  const ZuReal32 v = in_f * 32767.f;
  if (!(v == v)) return 0;
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return (ZuInt16)v;
}

// in_uFrames frames of in_uChannels channels into interleaved 16-bit PCM at out_pDst (any alignment):
// sample (f, c) is read at in_pSrc[f * in_uFrameStride + c * in_uChannelStride] and lands in slot
// f * channels + in_pSlot[c] (slot c without a table).
inline void ZuWritePcm16(ZuUInt8* out_pDst, const ZuReal32* in_pSrc, size_t in_uFrameStride, size_t in_uChannelStride,
                         ZuUInt32 in_uFrames, ZuUInt32 in_uChannels, const ZuUInt8* in_pSlot) {
  for (ZuUInt32 f = 0; f < in_uFrames; ++f)
    for (ZuUInt32 c = 0; c < in_uChannels; ++c) {
      const ZuInt16 s = ZuFloatToPcm16(in_pSrc[f * in_uFrameStride + c * in_uChannelStride]);
      const size_t uSlot = (size_t)f * in_uChannels + (in_pSlot ? in_pSlot[c] : c);
      memcpy(out_pDst + uSlot * 2, &s, 2);
    }
}
