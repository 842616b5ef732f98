// Reads the value of one live parameter change. The engine sends 4-byte floats; banks may send a
// field at its own width. Sizes shorter than the field are refused (ZU_InvalidParameter).
#pragma once

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

// Decibels to a linear gain through a base-2 exponential: log2(10) / 20 in single precision.
inline ZuReal32 ZuPluginDbToLin(ZuReal32 in_fDb) { return exp2f(in_fDb * 0.1660964f); }

// NaN goes to the lower bound.
inline ZuReal32 ZuPluginClamp(ZuReal32 in_f, ZuReal32 in_fMin, ZuReal32 in_fMax) {
  if (!(in_f >= in_fMin)) return in_fMin;
  return in_f > in_fMax ? in_fMax : in_f;
}

// A float truncated to an unsigned integer of at most in_uTop: NaN and negatives give 0.
inline ZuUInt32 ZuPluginSaturateToU32(ZuReal32 in_f, ZuUInt32 in_uTop) {
  if (!(in_f >= 1.0f)) return 0;
  if ((double)in_f >= (double)in_uTop) return in_uTop;
  return (ZuUInt32)in_f;
}

// Cents to a frequency ratio, 2^(cents / 1200), within two octaves either way (NaN as -2400 cents).
inline ZuReal32 ZuPluginPitchFactorOfCents(ZuReal32 in_fCents) {
  return exp2f(ZuPluginClamp(in_fCents, -2400.0f, 2400.0f) * 0.00083333335f);
}

// A phase vocoder's window size: the nearest power of two within 256..8192, ties to the larger.
inline ZuUInt32 ZuPluginWindowSize(ZuUInt32 in_uSize) {
  if (in_uSize <= 256) return 256;
  if (in_uSize >= 8192) return 8192;
  ZuUInt32 lower = 256;
  while (lower * 2 <= in_uSize) lower *= 2;
  return in_uSize >= lower + lower / 2 ? lower * 2 : lower;
}

namespace ZuPluginParamValue {

inline ZURESULT ReadFloat(const void* in_pValue, ZuUInt32 in_uSize, ZuReal32& out_f) {
  if (!in_pValue || in_uSize < 4) return ZU_InvalidParameter;
  memcpy(&out_f, in_pValue, 4);
  return ZU_Success;
}

// 4 bytes are a float (true when not 0.0f); 1 to 3 bytes, the first byte.
inline ZURESULT ReadBool(const void* in_pValue, ZuUInt32 in_uSize, bool& out_b) {
  if (!in_pValue || in_uSize < 1) return ZU_InvalidParameter;
  if (in_uSize >= 4) {
    ZuReal32 f;
    memcpy(&f, in_pValue, 4);
    out_b = f != 0.0f;
  } else {
    out_b = *static_cast<const ZuUInt8*>(in_pValue) != 0;
  }
  return ZU_Success;
}

// A byte field: given 4 bytes a float, saturated to 0..255; given 1 to 3 bytes, the first byte.
inline ZURESULT ReadByte(const void* in_pValue, ZuUInt32 in_uSize, ZuUInt8& out_u) {
  if (!in_pValue || in_uSize < 1) return ZU_InvalidParameter;
  if (in_uSize >= 4) {
    ZuReal32 f;
    memcpy(&f, in_pValue, 4);
    out_u = (ZuUInt8)ZuPluginSaturateToU32(f, 255);
  } else {
    out_u = *static_cast<const ZuUInt8*>(in_pValue);
  }
  return ZU_Success;
}

// A field read as a 32-bit integer: bit patterns below 0x00800000 are the integer a bank wrote (they
// are denormal as floats); any other pattern is the engine's float, truncated and saturated.
inline ZURESULT ReadU32(const void* in_pValue, ZuUInt32 in_uSize, ZuUInt32& out_u) {
  if (!in_pValue || in_uSize < 4) return ZU_InvalidParameter;
  ZuUInt32 bits;
  memcpy(&bits, in_pValue, 4);
  if (bits < 0x00800000u) {
    out_u = bits;
  } else {
    ZuReal32 f;
    memcpy(&f, &bits, 4);
    out_u = ZuPluginSaturateToU32(f, 0xFFFFFFFFu);
  }
  return ZU_Success;
}

// A window size: the rule of a 32-bit integer, then the nearest power of two. A NaN float says
// nothing about the size: 2048.
inline ZURESULT ReadWindowSize(const void* in_pValue, ZuUInt32 in_uSize, ZuUInt32& out_u) {
  ZuUInt32 u;
  const ZURESULT r = ReadU32(in_pValue, in_uSize, u);
  if (r != ZU_Success) return r;
  ZuReal32 f;
  memcpy(&f, in_pValue, 4);
  out_u = f != f ? 2048 : ZuPluginWindowSize(u);
  return ZU_Success;
}

}  // namespace ZuPluginParamValue
}  // namespace ZU
