// Reads a bank parameter block: little-endian, packed, loaded byte by byte from any address. A read
// past the end fails and leaves its output alone, so a reader can check the whole format first.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

class ZuPluginBlockReader {
 public:
  ZuPluginBlockReader(const void* in_pBlock, ZuUInt32 in_uSize)
      : m_pData(static_cast<const ZuUInt8*>(in_pBlock)), m_uSize(in_pBlock ? in_uSize : 0), m_uPos(0) {}

  // True when in_uBytes more bytes are there to read.
  bool Has(ZuUInt32 in_uBytes) const { return in_uBytes <= m_uSize - m_uPos; }
  ZuUInt32 Position() const { return m_uPos; }

  bool ReadU32(ZuUInt32& out_u) {
    if (!Has(4)) return false;
    const ZuUInt8* p = m_pData + m_uPos;
    out_u = (ZuUInt32)p[0] | ((ZuUInt32)p[1] << 8) | ((ZuUInt32)p[2] << 16) | ((ZuUInt32)p[3] << 24);
    m_uPos += 4;
    return true;
  }
  bool ReadF32(ZuReal32& out_f) {
    ZuUInt32 u;
    if (!ReadU32(u)) return false;
    memcpy(&out_f, &u, 4);
    return true;
  }
  bool ReadU8(ZuUInt8& out_u) {
    if (!Has(1)) return false;
    out_u = m_pData[m_uPos++];
    return true;
  }
  // Booleans are one byte; any value but 0 is true.
  bool ReadBool(bool& out_b) {
    ZuUInt8 u;
    if (!ReadU8(u)) return false;
    out_b = u != 0;
    return true;
  }

 private:
  const ZuUInt8* m_pData;
  ZuUInt32 m_uSize;
  ZuUInt32 m_uPos;
};

}  // namespace ZU
