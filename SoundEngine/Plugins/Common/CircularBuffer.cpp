/*
 * Copies samples in and out of a wrapping array in at most two pieces: one up to the end, one from
 * the start. Pushing raises the ready count and the write offset, while popping or advancing
 * lowers the count and moves the read offset. Offsets and count are shared even when a caller
 * passes another data array, so that array must hold at least the ring's size.
 */
#include "SoundEngine/Plugins/Common/CircularBuffer.h"

#include <string.h>

namespace DSP {

ZURESULT CZuCircularBuffer::Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uSize) {
  Term(in_pAllocator);
  if (in_uSize == 0) return ZU_Success;
  // The largest accepted count keeps the byte size within 32 bits: 0x3FFFFFFF * 4 = 0xFFFFFFFC.
  if (in_uSize > 0x3FFFFFFFu) return ZU_InsufficientMemory;
  m_pfData = static_cast<float*>(in_pAllocator->Malign(in_uSize * sizeof(float), 16, __FILE__, __LINE__));
  if (!m_pfData) return ZU_InsufficientMemory;
  m_uSize = in_uSize;
  // Cleared although nothing is ready: the overlap-add ring adds its first windows onto this memory.
  Reset();
  return ZU_Success;
}

void CZuCircularBuffer::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pfData) in_pAllocator->Free(m_pfData);
  m_pfData = nullptr;
  m_uSize = 0;
  m_uWriteOffset = m_uReadOffset = m_uFramesReady = 0;
}

void CZuCircularBuffer::Reset() {
  if (m_pfData) memset(m_pfData, 0, m_uSize * sizeof(float));
  m_uWriteOffset = m_uReadOffset = m_uFramesReady = 0;
}

// Expects an offset below the ring's size and at most that many frames, since the data is split
// only once. It moves no offset, which lets ReadFrameBlock peek.
void CZuCircularBuffer::CopyOut(const float* in_pfData, ZuUInt32 in_uOffset, float* out_pfOut,
                                ZuUInt32 in_uNumFrames) const {
  const ZuUInt32 uFirst = in_uNumFrames < m_uSize - in_uOffset ? in_uNumFrames : m_uSize - in_uOffset;
  memcpy(out_pfOut, in_pfData + in_uOffset, uFirst * sizeof(float));
  memcpy(out_pfOut + uFirst, in_pfData, (in_uNumFrames - uFirst) * sizeof(float));
}

void CZuCircularBuffer::Clear(float* io_pfData, ZuUInt32 in_uOffset, ZuUInt32 in_uNumFrames) const {
  const ZuUInt32 uFirst = in_uNumFrames < m_uSize - in_uOffset ? in_uNumFrames : m_uSize - in_uOffset;
  memset(io_pfData + in_uOffset, 0, uFirst * sizeof(float));
  memset(io_pfData, 0, (in_uNumFrames - uFirst) * sizeof(float));
}

ZuUInt32 CZuCircularBuffer::PushFrames(const float* in_pfIn, ZuUInt32 in_uNumFrames, float* io_pfData) {
  const ZuUInt32 uFree = FreeFrames();
  // A full ring, or one of size 0, gives n = 0 and returns before Wrap, which would otherwise
  // divide by a zero size.
  const ZuUInt32 n = in_uNumFrames < uFree ? in_uNumFrames : uFree;
  if (!in_pfIn || !io_pfData || n == 0) return 0;
  // With size 8, write offset 6 and n = 5, two frames go to 6 and 7, three to 0 to 2, and the
  // offset becomes 3.
  const ZuUInt32 uFirst = n < m_uSize - m_uWriteOffset ? n : m_uSize - m_uWriteOffset;
  memcpy(io_pfData + m_uWriteOffset, in_pfIn, uFirst * sizeof(float));
  memcpy(io_pfData, in_pfIn + uFirst, (n - uFirst) * sizeof(float));
  m_uFramesReady += n;
  m_uWriteOffset = Wrap(m_uWriteOffset, n);
  return n;
}

ZuUInt32 CZuCircularBuffer::PopFrames(float* out_pfOut, ZuUInt32 in_uNumFrames, const float* in_pfData) {
  const ZuUInt32 n = in_uNumFrames < m_uFramesReady ? in_uNumFrames : m_uFramesReady;
  if (!out_pfOut || !in_pfData || n == 0) return 0;
  CopyOut(in_pfData, m_uReadOffset, out_pfOut, n);
  m_uFramesReady -= n;
  m_uReadOffset = Wrap(m_uReadOffset, n);
  return n;
}

bool CZuCircularBuffer::ReadFrameBlock(float* out_pfOut, ZuUInt32 in_uBlockSize, bool in_bNoMoreInputData,
                                       const float* in_pfData) const {
  if (!out_pfOut || !in_pfData || in_uBlockSize == 0) return false;
  // At the end of input one ready frame is enough, so a tail shorter than a block still comes out.
  if (in_bNoMoreInputData ? m_uFramesReady == 0 : m_uFramesReady < in_uBlockSize) return false;
  const ZuUInt32 n = in_uBlockSize < m_uFramesReady ? in_uBlockSize : m_uFramesReady;
  CopyOut(in_pfData, m_uReadOffset, out_pfOut, n);
  memset(out_pfOut + n, 0, (in_uBlockSize - n) * sizeof(float));
  return true;
}

ZuUInt32 CZuCircularBuffer::AdvanceFrames(ZuUInt32 in_uNumFrames) {
  const ZuUInt32 n = in_uNumFrames < m_uFramesReady ? in_uNumFrames : m_uFramesReady;
  if (n == 0) return 0;
  m_uFramesReady -= n;
  m_uReadOffset = Wrap(m_uReadOffset, n);
  return n;
}

}  // namespace DSP
