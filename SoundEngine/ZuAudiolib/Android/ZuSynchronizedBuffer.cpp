/*
 * Keeps audio frames in a ring shared by one writer and one reader without a lock. The writer
 * reserves a contiguous span, fills it in place and publishes it; the reader either copies frames
 * out or hands an OpenSL ES queue pointers into the ring. Each head belongs to one side, and the
 * atomic ready count tells both how much is published. Allocate and Destroy reset both sides'
 * state, so neither side may be running during them.
 */
#include "SoundEngine/ZuAudiolib/Android/ZuSynchronizedBuffer.h"

#include <stdint.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

CZuSynchronizedBuffer::CZuSynchronizedBuffer()
    : m_buffer(nullptr),
      m_frameSizeInBytes(0),
      m_capacity(0),
      m_readHead(0),
      m_writeHead(0),
      m_lastReadHead(0),
      m_isWriteStarted(0),
      m_framesReady(0) {}

CZuSynchronizedBuffer::~CZuSynchronizedBuffer() { Destroy(); }

ZURESULT CZuSynchronizedBuffer::Allocate(ZuUInt32 in_capacityInFrames, ZuUInt32 in_frameSizeInBytes,
                                         ZuUInt32 in_startFrames) {
  Destroy();  // a second Allocate must not leak the first ring
  m_reservedWriteBuffer.Clear();
  m_lastReadHead = m_readHead = m_writeHead = 0;
  // On 32-bit Arm the product of two u32 can wrap size_t: refuse rather than allocate a short ring.
  const uint64_t uBytes = (uint64_t)in_capacityInFrames * in_frameSizeInBytes;
  void* pMem = nullptr;
  // An empty ring is refused too, which keeps the modulo by the capacity below from dividing by
  // zero.
  if (uBytes != 0 && uBytes <= SIZE_MAX)
    pMem = ZU::MemoryMgr::Malign(ZuMemID_Processing, (size_t)uBytes, 16);
  if (pMem == nullptr) {
    m_framesReady.store(0, std::memory_order_seq_cst);
    m_frameSizeInBytes = 0;
    m_capacity = 0;
    return ZU_InsufficientMemory;
  }
  memset(pMem, 0, (size_t)uBytes);
  m_buffer = static_cast<ZuUInt8*>(pMem);
  m_capacity = in_capacityInFrames;
  m_frameSizeInBytes = in_frameSizeInBytes;
  // The ready frames start at the read head: the writer goes on after them, never over them.
  if (in_startFrames > in_capacityInFrames) in_startFrames = in_capacityInFrames;
  // With 6144 start frames in 8192, writing begins at 6144. A full ring wraps to 0, where the
  // heads are equal and only the ready count tells full from empty.
  m_writeHead = in_startFrames % in_capacityInFrames;
  m_framesReady.store((ZuInt32)in_startFrames, std::memory_order_seq_cst);
  return ZU_Success;
}

// May be called repeatedly. The zero capacity left behind is what makes later pushes, pops and
// copies do nothing.
void CZuSynchronizedBuffer::Destroy() {
  if (m_buffer != nullptr) {
    ZU::MemoryMgr::Free(ZuMemID_Processing, m_buffer);
    m_buffer = nullptr;
  }
  m_framesReady.store(0, std::memory_order_seq_cst);
  m_frameSizeInBytes = 0;
  m_capacity = 0;
  m_readHead = 0;
  m_writeHead = 0;
}

// Checks no free room: the caller must know that the span is neither unread nor still queued. The
// span stops at the ring's end, so asking for 1024 at head 7680 of 8192 gives 512. Reserving again
// before a push replaces the reservation.
ZuAudioBuffer* CZuSynchronizedBuffer::ReserveFramesForWriting(ZuUInt32 in_numFrames,
                                                              const ZuChannelConfig& in_channelConfig) {
  ZuUInt32 uFrames = m_capacity - m_writeHead;
  if (in_numFrames < uFrames) uFrames = in_numFrames;
  if (uFrames > 0xFFFFu) uFrames = 0xFFFFu;  // the span length is 16 bits: never let it wrap
  m_reservedWriteBuffer.pData = m_buffer != nullptr ? FrameAt(m_writeHead) : nullptr;
  m_reservedWriteBuffer.channelConfig = in_channelConfig;
  m_reservedWriteBuffer.uMaxFrames = (ZuUInt16)uFrames;
  m_reservedWriteBuffer.uValidFrames = 0;
  return &m_reservedWriteBuffer;
}

void CZuSynchronizedBuffer::PushReservedFrames() {
  const ZuUInt32 uFrames = m_reservedWriteBuffer.uMaxFrames;
  if (uFrames != 0 && m_capacity != 0) {
    // Counts the whole reserved span, whatever uValidFrames says, so all of it must be filled by
    // now. The atomic add makes the samples visible to the reader before it sees them counted.
    m_framesReady.fetch_add((ZuInt32)uFrames, std::memory_order_seq_cst);
    m_writeHead = (m_writeHead + uFrames) % m_capacity;
    ZuInt32 iExpected = 0;
    m_isWriteStarted.compare_exchange_strong(iExpected, 1, std::memory_order_seq_cst);
  }
  m_reservedWriteBuffer.Clear();
}

// The caller must not pass more than is ready. Once the count drops the writer may regard these
// frames as free, so they have to be copied or enqueued before this call. The old head is kept for
// ReplayFrames.
void CZuSynchronizedBuffer::ConsumeFrames(ZuUInt32 in_frames) {
  if (m_capacity == 0) return;
  m_framesReady.fetch_sub((ZuInt32)in_frames, std::memory_order_seq_cst);
  m_lastReadHead = m_readHead;
  m_readHead = (m_readHead + in_frames) % m_capacity;
}

ZuInt32 CZuAAudioBuffer::PopFrames(void* out_pDest, ZuUInt32 in_numFrames) {
  if (!IsWriteStarted()) {
    // Silence, which is what the zero-filled ring holds, and the sink counts it as a full delivery.
    // Not copied from the ring: the producer may be filling its first reservation there right now.
    if (out_pDest) memset(out_pDest, 0, (size_t)in_numFrames * m_frameSizeInBytes);
    // Tells "nothing published yet" apart from 0, a ring that has run dry.
    return -1;
  }
  ZuUInt32 uFrames = FramesReady();
  if (in_numFrames < uFrames) uFrames = in_numFrames;
  CopyFrames(out_pDest, m_readHead, uFrames);
  ConsumeFrames(uFrames);
  return (ZuInt32)uFrames;
}

// Copies in up to two spans when the range wraps: 512 frames from head 8000 of 8192 are 192, then
// 320 from the start.
ZuUInt32 CZuAAudioBuffer::CopyFrames(void* out_pDest, ZuUInt32 in_readHead, ZuUInt32 in_framesToCopy) {
  if (m_capacity == 0 || m_buffer == nullptr) return 0;
  ZuUInt8* pDest = static_cast<ZuUInt8*>(out_pDest);
  ZuUInt32 uHead = in_readHead % m_capacity;
  ZuUInt32 uLeft = in_framesToCopy;
  while (uLeft > 0) {
    ZuUInt32 uSpan = m_capacity - uHead;
    if (uLeft < uSpan) uSpan = uLeft;
    const size_t uBytes = (size_t)uSpan * m_frameSizeInBytes;
    memcpy(pDest, FrameAt(uHead), uBytes);
    pDest += uBytes;
    uLeft -= uSpan;
    uHead += uSpan;
    if (uHead == m_capacity) uHead = 0;
  }
  return in_framesToCopy;
}

ZuUInt32 CZuOpenSLESBuffer::PopFrames(SLAndroidSimpleBufferQueueItf in_queue, ZuUInt32 in_numFrames,
                                      ZuUInt32 in_segmentSizeInFrames) {
  ZuUInt32 uFrames = FramesReady();
  if (in_numFrames < uFrames) uFrames = in_numFrames;
  const ZuUInt32 uEnqueued = EnqueueFrames(in_queue, m_readHead, uFrames, in_segmentSizeInFrames);
  // Only what the queue accepted leaves the ring; refused frames stay ready for the next callback.
  if (uEnqueued != 0) ConsumeFrames(uEnqueued);
  return uEnqueued;
}

ZuUInt32 CZuOpenSLESBuffer::EnqueueFrames(SLAndroidSimpleBufferQueueItf in_queue, ZuUInt32 in_readHead,
                                          ZuUInt32 in_framesToCopy, ZuUInt32 in_segmentSizeInFrames) {
  if (in_segmentSizeInFrames == 0 || m_capacity == 0 || m_buffer == nullptr) return 0;
  const SLuint32 uSegmentBytes = in_segmentSizeInFrames * m_frameSizeInBytes;
  ZuUInt32 uHead = in_readHead % m_capacity;
  ZuUInt32 uEnqueued = 0;
  // Whole segments only, each inside the ring: a partial one would hand the queue frames that are
  // not ready (and take more off the count than was published) or bytes past the ring's end.
  while (in_framesToCopy - uEnqueued >= in_segmentSizeInFrames && uHead + in_segmentSizeInFrames <= m_capacity) {
    // The queue keeps the pointer and copies nothing, so the span must stay unchanged until it has
    // been played. Of 600 ready frames, segments of 256 take 512 and leave 88.
    if ((*in_queue)->Enqueue(in_queue, FrameAt(uHead), uSegmentBytes) != SL_RESULT_SUCCESS) break;
    uEnqueued += in_segmentSizeInFrames;
    uHead = (uHead + in_segmentSizeInFrames) % m_capacity;
  }
  return uEnqueued;
}

// Enqueues again from where the last consumed batch began, leaving heads and ready count alone, so
// the writer sees no change. The capacity must be a multiple of the segment, otherwise nothing is
// enqueued and 0 is returned.
ZuUInt32 CZuOpenSLESBuffer::ReplayFrames(SLAndroidSimpleBufferQueueItf in_queue, ZuUInt32 in_numFrames,
                                         ZuUInt32 in_segmentSizeInFrames) {
  if (in_segmentSizeInFrames == 0 || in_numFrames == 0 || m_capacity == 0 || m_buffer == nullptr ||
      m_capacity % in_segmentSizeInFrames != 0)
    return 0;
  const SLuint32 uSegmentBytes = in_segmentSizeInFrames * m_frameSizeInBytes;
  ZuUInt32 uHead = m_lastReadHead % m_capacity;
  ZuUInt32 uEnqueued = 0;
  while (uEnqueued < in_numFrames && uHead + in_segmentSizeInFrames <= m_capacity) {
    if ((*in_queue)->Enqueue(in_queue, FrameAt(uHead), uSegmentBytes) != SL_RESULT_SUCCESS) break;
    uEnqueued += in_segmentSizeInFrames;
    uHead = (uHead + in_segmentSizeInFrames) % m_capacity;
  }
  return uEnqueued;
}
