// Little-endian fields of the container history records, written and read whole through the
// caller's byte interfaces.
#pragma once

#include "ZU/SoundEngine/Common/ZuBytesMem.h"

namespace ZuHistoryBytes {

// Succeeds only if the interface reports success and the full count, so a short write is a
// failure. Zero bytes succeed without a call to the interface.
inline bool Write(ZU::IWriteBytes* in_pBytes, const void* in_pData, ZuUInt32 in_uBytes) {
  if (in_uBytes == 0) return true;
  ZuInt32 cWritten = 0;
  return in_pBytes->WriteBytes(in_pData, (ZuInt32)in_uBytes, cWritten) && cWritten == (ZuInt32)in_uBytes;
}
inline bool Read(ZU::IReadBytes* in_pBytes, void* out_pData, ZuUInt32 in_uBytes) {
  if (in_uBytes == 0) return true;
  ZuInt32 cRead = 0;
  return in_pBytes->ReadBytes(out_pData, (ZuInt32)in_uBytes, cRead) && cRead == (ZuInt32)in_uBytes;
}
// Shifts put the lowest byte first on any host: 0x1234 with in_uBytes 2 gives 0x34, 0x12.
// in_uBytes must not exceed 8, the size of the local array.
inline bool WriteLE(ZU::IWriteBytes* in_pBytes, ZuUInt64 in_u, ZuUInt32 in_uBytes) {
  ZuUInt8 a[8];
  for (ZuUInt32 i = 0; i < in_uBytes; ++i) a[i] = (ZuUInt8)(in_u >> (8 * i));
  return Write(in_pBytes, a, in_uBytes);
}
inline bool ReadLE(ZU::IReadBytes* in_pBytes, ZuUInt64& out_u, ZuUInt32 in_uBytes) {
  ZuUInt8 a[8];
  if (!Read(in_pBytes, a, in_uBytes)) return false;
  // Cleared only after a full read, so a failed read leaves the caller's value alone.
  out_u = 0;
  for (ZuUInt32 i = 0; i < in_uBytes; ++i) out_u |= (ZuUInt64)a[i] << (8 * i);
  return true;
}
template <class T>
bool ReadField(ZU::IReadBytes* in_pBytes, T& out_v) {
  ZuUInt64 u = 0;
  if (!ReadLE(in_pBytes, u, sizeof(T))) return false;
  out_v = (T)u;
  return true;
}
template <class T>
bool WriteField(ZU::IWriteBytes* in_pBytes, T in_v) {
  // A negative value is widened with its sign and then cut to sizeof(T) bytes: a 16-bit -1 is
  // stored as FF FF.
  return WriteLE(in_pBytes, (ZuUInt64)in_v, sizeof(T));
}

}  // namespace ZuHistoryBytes
