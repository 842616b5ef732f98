// The one reader of outside bytes (banks, media, plug-in parameter blocks, save data): a cursor
// over a span that reads little-endian fields at any alignment and never past the span's end.
// A read that does not fit fails, leaves the output at zero and makes the cursor fail for good, so
// a parser can read a whole record and test Ok() once. Nothing here allocates.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuReadCursor {
 public:
  ZuReadCursor() : m_pBytes(nullptr), m_uSize(0), m_uPos(0), m_bFailed(false) {}
  ZuReadCursor(const void* in_pBytes, ZuUInt32 in_uSize)
      : m_pBytes(static_cast<const ZuUInt8*>(in_pBytes)), m_uSize(in_pBytes ? in_uSize : 0), m_uPos(0),
        m_bFailed(false) {}

  bool Ok() const { return !m_bFailed; }
  bool Failed() const { return m_bFailed; }
  void Fail() { m_bFailed = true; }

  ZuUInt32 Size() const { return m_uSize; }
  ZuUInt32 Position() const { return m_uPos; }
  ZuUInt32 Remaining() const { return m_uSize - m_uPos; }
  bool AtEnd() const { return m_uPos == m_uSize; }
  bool Has(ZuUInt32 in_uBytes) const { return !m_bFailed && in_uBytes <= Remaining(); }
  // Where the next byte is; valid for Remaining() bytes. Null for an empty span.
  const ZuUInt8* Current() const { return m_pBytes ? m_pBytes + m_uPos : nullptr; }

  // Steps over n bytes; fails (and stays put) when fewer remain.
  bool Skip(ZuUInt32 in_uBytes) {
    if (!Has(in_uBytes)) return Refuse();
    m_uPos += in_uBytes;
    return true;
  }
  bool Seek(ZuUInt32 in_uPos) {
    if (m_bFailed || in_uPos > m_uSize) return Refuse();
    m_uPos = in_uPos;
    return true;
  }

  // Copies n bytes out (zeros on failure).
  bool ReadBytes(void* out_pData, ZuUInt32 in_uBytes) {
    if (!Has(in_uBytes)) {
      if (out_pData && in_uBytes) memset(out_pData, 0, in_uBytes);
      return Refuse();
    }
    if (in_uBytes) memcpy(out_pData, m_pBytes + m_uPos, in_uBytes);
    m_uPos += in_uBytes;
    return true;
  }

  // The next n bytes as a cursor of their own, stepping over them here.
  ZuReadCursor Sub(ZuUInt32 in_uBytes) {
    if (!Has(in_uBytes)) {
      Refuse();
      ZuReadCursor failed;
      failed.m_bFailed = true;
      return failed;
    }
    ZuReadCursor sub(m_pBytes + m_uPos, in_uBytes);
    m_uPos += in_uBytes;
    return sub;
  }

  ZuUInt8 U8() { return static_cast<ZuUInt8>(ReadLE(1)); }
  ZuUInt16 U16() { return static_cast<ZuUInt16>(ReadLE(2)); }
  ZuUInt32 U32() { return static_cast<ZuUInt32>(ReadLE(4)); }
  ZuUInt64 U64() { return ReadLE(8); }
  ZuInt8 I8() { return static_cast<ZuInt8>(U8()); }
  ZuInt16 I16() { return static_cast<ZuInt16>(U16()); }
  ZuInt32 I32() { return static_cast<ZuInt32>(U32()); }
  ZuInt64 I64() { return static_cast<ZuInt64>(U64()); }
  ZuReal32 F32() {
    ZuUInt32 bits = U32();
    ZuReal32 v;
    memcpy(&v, &bits, sizeof(v));
    return v;
  }
  ZuReal64 F64() {
    ZuUInt64 bits = U64();
    ZuReal64 v;
    memcpy(&v, &bits, sizeof(v));
    return v;
  }

  template <typename T>
  bool Read(T& out_v);

  // Variable-length integer: 7-bit groups, most significant first, high bit set on every byte
  // but the last (0x81 0x05 is 133). More than 5 bytes, a value above 32 bits, or a run that
  // leaves the span fails.
  ZuUInt32 VarU32() {
    ZuUInt64 v = 0;
    for (int i = 0; i < 5; ++i) {
      if (!Has(1)) {
        Refuse();
        return 0;
      }
      ZuUInt8 b = m_pBytes[m_uPos++];
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) {
        if (v > 0xFFFFFFFFull) break;
        return static_cast<ZuUInt32>(v);
      }
    }
    Refuse();
    return 0;
  }

  // A zero-terminated string inside the span: out_pStr points at it in place (not copied),
  // out_uLen excludes the terminator, and the cursor moves past the terminator. No terminator
  // before the end fails.
  bool CString(const char*& out_pStr, ZuUInt32& out_uLen) {
    out_pStr = nullptr;
    out_uLen = 0;
    if (m_bFailed || !m_pBytes) return Refuse();
    const void* pEnd = memchr(m_pBytes + m_uPos, 0, Remaining());
    if (!pEnd) return Refuse();
    out_pStr = reinterpret_cast<const char*>(m_pBytes + m_uPos);
    out_uLen = static_cast<ZuUInt32>(static_cast<const ZuUInt8*>(pEnd) - (m_pBytes + m_uPos));
    m_uPos += out_uLen + 1;
    return true;
  }

  // A count of items of at least in_uMinItemBytes each is believable only if the bytes left
  // could hold that many; a parser asks before it allocates for them.
  bool CountFits(ZuUInt64 in_uCount, ZuUInt32 in_uMinItemBytes) {
    if (m_bFailed) return false;
    if (in_uMinItemBytes == 0) return true;
    if (in_uCount > Remaining() / in_uMinItemBytes) return Refuse();
    return true;
  }

 private:
  bool Refuse() {
    m_bFailed = true;
    return false;
  }
  ZuUInt64 ReadLE(ZuUInt32 in_uBytes) {
    if (!Has(in_uBytes)) {
      Refuse();
      return 0;
    }
    ZuUInt64 v = 0;
    for (ZuUInt32 i = 0; i < in_uBytes; ++i) v |= static_cast<ZuUInt64>(m_pBytes[m_uPos + i]) << (8 * i);
    m_uPos += in_uBytes;
    return v;
  }

  const ZuUInt8* m_pBytes;
  ZuUInt32 m_uSize;
  ZuUInt32 m_uPos;
  bool m_bFailed;
};

template <> inline bool ZuReadCursor::Read<ZuUInt8>(ZuUInt8& v) { v = U8(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuUInt16>(ZuUInt16& v) { v = U16(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuUInt32>(ZuUInt32& v) { v = U32(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuUInt64>(ZuUInt64& v) { v = U64(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuInt8>(ZuInt8& v) { v = I8(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuInt16>(ZuInt16& v) { v = I16(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuInt32>(ZuInt32& v) { v = I32(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuInt64>(ZuInt64& v) { v = I64(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuReal32>(ZuReal32& v) { v = F32(); return Ok(); }
template <> inline bool ZuReadCursor::Read<ZuReal64>(ZuReal64& v) { v = F64(); return Ok(); }
