// Little-endian integers out of outside bytes, without unaligned loads. Callers check the bounds.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

inline ZuUInt16 ZuReadLE16(const ZuUInt8* in_p) { return (ZuUInt16)(in_p[0] | (in_p[1] << 8)); }

inline ZuUInt32 ZuReadLE32(const ZuUInt8* in_p) {
  return (ZuUInt32)in_p[0] | ((ZuUInt32)in_p[1] << 8) | ((ZuUInt32)in_p[2] << 16) | ((ZuUInt32)in_p[3] << 24);
}
