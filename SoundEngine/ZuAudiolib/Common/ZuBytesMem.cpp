/*
 * Moves bytes between callers and memory: a reader over bytes it does not own, a writer whose pool
 * buffer grows on demand, and a writer into a fixed buffer of the caller. Each keeps a position
 * that its transfers advance. The growing writer needs a valid pool before its first write, and
 * frees its buffer on destruction unless it was detached.
 */
#include "ZU/SoundEngine/Common/ZuBytesMem.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZU {

namespace {
const ZuInt64 kMaxCount = 0x7FFFFFFF;

// Saturates a 64-bit sum, so a position near the limit cannot wrap to a negative one.
ZuInt32 ClampCount(ZuInt64 in_c) { return (ZuInt32)(in_c > kMaxCount ? kMaxCount : in_c); }
}  // namespace

void ReadBytesMem::Attach(const void* in_pBytes, ZuInt32 in_cBytes) {
  m_pBytes = static_cast<const ZuUInt8*>(in_pBytes);
  m_cBytes = in_cBytes < 0 ? 0 : in_cBytes;
  m_cPos = 0;
}

bool ReadBytesMem::ReadBytes(void* out_pData, ZuInt32 in_cBytes, ZuInt32& out_cRead) {
  out_cRead = 0;
  if (!m_pBytes || in_cBytes < 0) return false;
  // A position already past the end leaves 0, not a negative count. With 10 bytes and position 8,
  // a request for 4 copies 2, returns false and leaves position 12.
  const ZuInt32 remaining = m_cPos < m_cBytes ? m_cBytes - m_cPos : 0;
  const ZuInt32 n = in_cBytes < remaining ? in_cBytes : remaining;
  if (n > 0) memcpy(out_pData, m_pBytes + m_cPos, (size_t)n);
  // The position moves by the request, so a short read leaves the stream past its end.
  m_cPos = ClampCount((ZuInt64)m_cPos + in_cBytes);
  out_cRead = n;
  return n == in_cBytes;
}

WriteBytesMem::~WriteBytesMem() { FreeBuffer(); }

void WriteBytesMem::FreeBuffer() {
  if (m_pBytes && HasValidMemPool()) ZU::MemoryMgr::Free(m_pool, m_pBytes);
  m_pBytes = nullptr;
  m_cBytes = 0;
  m_cPos = 0;
}

bool WriteBytesMem::WriteBytes(const void* in_pData, ZuInt32 in_cBytes, ZuInt32& out_cWritten) {
  out_cWritten = 0;
  if (!HasValidMemPool() || in_cBytes < 0 || (in_cBytes > 0 && !in_pData)) return false;
  const ZuInt64 end = (ZuInt64)m_cPos + in_cBytes;
  if (end > kMaxCount) return false;
  if (end > m_cBytes && !Grow((ZuInt32)end)) return false;
  if (in_cBytes > 0) memcpy(m_pBytes + m_cPos, in_pData, (size_t)in_cBytes);
  m_cPos = (ZuInt32)end;
  out_cWritten = in_cBytes;
  return true;
}

bool WriteBytesMem::Grow(ZuInt32 in_cBytes) {
  if (in_cBytes < 0 || !HasValidMemPool()) return false;
  // Rounds up to a whole number of steps, so one byte over a multiple takes a full further step; 0
  // stays 0 and frees the buffer.
  const ZuInt64 target = ((ZuInt64)in_cBytes + kGrowStep - 1) / kGrowStep * kGrowStep;
  if (target > kMaxCount) return false;
  if (target == m_cBytes) return true;
  if (target == 0) {
    FreeBuffer();
    return true;
  }
  void* pNew = ZU::MemoryMgr::Realloc(m_pool, m_pBytes, (size_t)target);
  // Members change only after success, so a failed growth keeps the size and position.
  if (!pNew) return false;
  m_pBytes = static_cast<ZuUInt8*>(pNew);
  m_cBytes = (ZuInt32)target;
  if (m_cPos > m_cBytes) m_cPos = m_cBytes;
  return true;
}

bool WriteBytesMem::Reserve(ZuInt32 in_cBytes) { return m_cBytes >= in_cBytes || Grow(in_cBytes); }

void WriteBytesMem::SetCount(ZuInt32 in_cBytes) {
  m_cPos = in_cBytes < 0 ? 0 : (in_cBytes > m_cBytes ? m_cBytes : in_cBytes);
}

ZuUInt8* WriteBytesMem::Detach() {
  // Ownership passes to the caller, as the destructor no longer sees the buffer.
  ZuUInt8* p = m_pBytes;
  m_pBytes = nullptr;
  m_cBytes = 0;
  m_cPos = 0;
  return p;
}

void WriteBytesMem::SetMemPool(ZuMemPoolId in_pool) {
  // The buffer goes back to the pool it came from, so this must precede the switch.
  if (HasValidMemPool()) FreeBuffer();
  m_pool = in_pool;
}

void WriteBytesBuffer::SetBuffer(void* in_pBytes, ZuInt32 in_cSize) {
  m_pBytes = static_cast<ZuUInt8*>(in_pBytes);
  m_cSize = in_pBytes && in_cSize > 0 ? in_cSize : 0;
  m_cPos = 0;
}

bool WriteBytesBuffer::WriteBytes(const void* in_pData, ZuInt32 in_cBytes, ZuInt32& out_cWritten) {
  out_cWritten = 0;
  if (in_cBytes < 0 || (in_cBytes > 0 && !in_pData)) return false;
  // All or nothing: a write that does not fit copies no bytes and leaves the position alone.
  if ((ZuInt64)m_cPos + in_cBytes > m_cSize) return false;
  if (in_cBytes > 0) memcpy(m_pBytes + m_cPos, in_pData, (size_t)in_cBytes);
  m_cPos += in_cBytes;
  out_cWritten = in_cBytes;
  return true;
}

}  // namespace ZU
