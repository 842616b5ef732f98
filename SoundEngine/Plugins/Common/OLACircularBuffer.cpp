#include "SoundEngine/Plugins/Common/OLACircularBuffer.h"

namespace DSP {

bool CZuOLACircularBuffer::PushOverlappedWindow(const float* in_pfWindow, ZuUInt32 in_uHopSize) {
  // A hop beyond the window would make more frames ready than were added (and could pass the size).
  if (!in_pfWindow || !m_pfData || FreeFrames() < m_uWindowSize || in_uHopSize > m_uWindowSize) return false;
  // The window in at most two runs up to and from the end of the array (loops the compiler vectorises).
  const ZuUInt32 uFirst = m_uWindowSize < m_uSize - m_uWriteOffset ? m_uWindowSize : m_uSize - m_uWriteOffset;
  float* const pFirst = m_pfData + m_uWriteOffset;
  for (ZuUInt32 k = 0; k < uFirst; ++k) pFirst[k] += in_pfWindow[k];
  const float* const pRest = in_pfWindow + uFirst;
  for (ZuUInt32 k = 0; k < m_uWindowSize - uFirst; ++k) m_pfData[k] += pRest[k];
  m_uFramesReady += in_uHopSize;
  m_uWriteOffset = Wrap(m_uWriteOffset, in_uHopSize);
  return true;
}

ZuUInt32 CZuOLACircularBuffer::TailFramesToFlush(ZuUInt32 in_uHopSize) const {
  if (m_uFramesReady > 0 || m_uSize == 0) return 0;
  const ZuUInt32 uOverlap = in_uHopSize < m_uWindowSize ? m_uWindowSize - in_uHopSize : 0;
  const ZuUInt32 uTailEnd = Wrap(m_uWriteOffset, uOverlap % m_uSize);
  return uTailEnd >= m_uReadOffset ? uTailEnd - m_uReadOffset : uTailEnd + m_uSize - m_uReadOffset;
}

ZuUInt32 CZuOLACircularBuffer::PopFrames(float* out_pfOut, ZuUInt32 in_uHopSize, ZuUInt32 in_uRequested,
                                         bool in_bNoMoreData) {
  if (!out_pfOut || in_uRequested == 0 || !m_pfData) return 0;
  ZuUInt32 n;
  if (!in_bNoMoreData || m_uFramesReady > 0) {
    n = in_uRequested < m_uFramesReady ? in_uRequested : m_uFramesReady;
    m_uFramesReady -= n;
  } else {
    const ZuUInt32 uTail = TailFramesToFlush(in_uHopSize);
    n = in_uRequested < uTail ? in_uRequested : uTail;
  }
  if (n == 0) return 0;
  CopyOut(m_pfData, m_uReadOffset, out_pfOut, n);
  Clear(m_pfData, m_uReadOffset, n);
  m_uReadOffset = Wrap(m_uReadOffset, n);
  return n;
}

}  // namespace DSP
