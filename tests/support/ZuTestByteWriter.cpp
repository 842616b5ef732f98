/*
 * Each writer appends to the same growing vector and returns the object, so chained calls land in
 * call order.
 */
#include "support/ZuTestByteWriter.h"

#include <string.h>

namespace ZuTest {

ByteWriter& ByteWriter::F32(float in_v) {
  uint32_t bits;
  memcpy(&bits, &in_v, sizeof(bits));
  return U32(bits);
}

ByteWriter& ByteWriter::VarU32(uint32_t in_v) {
  uint8_t groups[5];
  int n = 0;
  // Collects the groups lowest first, then writes them backwards: 300 gives 0x2C and 0x02, stored
  // as 0x82 0x2C. Testing after the first group makes zero one byte.
  do {
    groups[n++] = in_v & 0x7F;
    in_v >>= 7;
  } while (in_v);
  while (n > 1) U8(groups[--n] | 0x80);
  return U8(groups[0]);
}

ByteWriter& ByteWriter::Raw(const void* in_p, size_t in_uSize) {
  const uint8_t* p = static_cast<const uint8_t*>(in_p);
  m_bytes.insert(m_bytes.end(), p, p + in_uSize);
  return *this;
}

ByteWriter& ByteWriter::Zeros(size_t in_uCount) {
  m_bytes.insert(m_bytes.end(), in_uCount, 0);
  return *this;
}

ByteWriter& ByteWriter::CStr(const std::string& in_s, bool in_bTerminate) {
  Raw(in_s.data(), in_s.size());
  if (in_bTerminate) U8(0);
  return *this;
}

}  // namespace ZuTest
