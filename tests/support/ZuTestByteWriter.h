// Little-endian bytes for the writers of banks, hierarchy items and fuzz seeds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuTest {

class ByteWriter {
 public:
  ByteWriter& U8(uint32_t in_v) {
    m_bytes.push_back((uint8_t)in_v);
    return *this;
  }
  ByteWriter& U16(uint32_t in_v) { return U8(in_v).U8(in_v >> 8); }
  ByteWriter& U32(uint32_t in_v) { return U16(in_v).U16(in_v >> 16); }
  ByteWriter& I32(int32_t in_v) { return U32((uint32_t)in_v); }
  ByteWriter& F32(float in_v);
  // 7-bit groups, most significant first, bit 7 on every byte but the last.
  ByteWriter& VarU32(uint32_t in_v);
  ByteWriter& Raw(const void* in_p, size_t in_uSize);
  ByteWriter& Raw(const std::vector<uint8_t>& in_bytes) { return Raw(in_bytes.data(), in_bytes.size()); }
  ByteWriter& Bytes(const std::vector<uint8_t>& in_bytes) { return Raw(in_bytes); }
  ByteWriter& Zeros(size_t in_uCount);
  // The characters, then a terminator unless in_bTerminate is false.
  ByteWriter& CStr(const std::string& in_s, bool in_bTerminate = true);
  ByteWriter& Point(const ZuRTPCGraphPoint& in_p) { return F32(in_p.From).F32(in_p.To).U32(in_p.Interp); }

  size_t Size() const { return m_bytes.size(); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  std::vector<uint8_t>& Bytes() { return m_bytes; }
  const std::vector<uint8_t>& Data() const { return m_bytes; }
  std::vector<uint8_t>& Data() { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace ZuTest
