// The extensible-format WAVE header shared by the output capture and the recorder, and the shorter
// engine media header of the recorder. Sizes are written as all bits set until the file is finished.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

namespace ZuFileParser {

// Little-endian field writers of the RIFF chunks.
inline void PutU16(ZuUInt8* out_p, ZuUInt32 in_u) {
  out_p[0] = (ZuUInt8)in_u;
  out_p[1] = (ZuUInt8)(in_u >> 8);
}
inline void PutU32(ZuUInt8* out_p, ZuUInt32 in_u) {
  PutU16(out_p, in_u);
  PutU16(out_p + 2, in_u >> 16);
}
inline void PutTag(ZuUInt8* out_p, const char* in_tag) { memcpy(out_p, in_tag, 4); }

constexpr ZuUInt32 kWaveHeaderSize = 68;
constexpr ZuUInt32 kMediaHeaderSize = 52;

enum HeaderKind { Header_Wave = 0, Header_Media = 1 };

// Writes the header into out_pHeader (68 or 52 bytes) and returns its size. in_uFormatTag is the
// SubFormat's first field (1 integer PCM, 3 float) of the WAVE header.
ZuUInt32 BuildWaveHeader(ZuUInt8* out_pHeader, HeaderKind in_eKind, ZuUInt32 in_uSampleRate, ZuUInt32 in_uBytesPerSample,
                         ZuUInt32 in_uFormatTag, ZuChannelConfig in_cfg);

// Stores the data size and the RIFF size that follows from it (data + header - 8).
void SetWaveHeaderSizes(ZuUInt8* io_pHeader, HeaderKind in_eKind, ZuUInt32 in_uRiffSize, ZuUInt32 in_uDataSize);

// ACN/SN3D to FuMa: input channel i goes to s_uAcnToFumaIndices[i] with gain 0.70710677 / s_fToSN3D[i].
extern const ZuUInt32 s_uAcnToFumaIndices[16];
extern const ZuReal32 s_fToSN3D[16];

inline ZuUInt32 HeaderSize(HeaderKind in_eKind) {
  return in_eKind == Header_Wave ? kWaveHeaderSize : kMediaHeaderSize;
}

}  // namespace ZuFileParser
