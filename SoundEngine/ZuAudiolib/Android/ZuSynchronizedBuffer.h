// The ring of interleaved frames between the audio thread (one producer, inside a sink) and the
// system's audio callback (one consumer). The two sides share only the ready count and the started
// flag; each head belongs to one side, so neither side ever locks.
#pragma once

#include <SLES/OpenSLES_Android.h>

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuSynchronizedBuffer {
 public:
  CZuSynchronizedBuffer();
  virtual ~CZuSynchronizedBuffer();

  // Zero-filled ring of in_capacity frames, the first in_startFrames of them counted as ready (0, or
  // silence for a consumer that starts by playing it) and the write head after them.
  // ZU_InsufficientMemory leaves an empty ring.
  ZURESULT Allocate(ZuUInt32 in_capacityInFrames, ZuUInt32 in_frameSizeInBytes, ZuUInt32 in_startFrames);
  void Destroy();

  // Producer: the span at the write head, cut at the end of the ring. Free space is the caller's test.
  ZuAudioBuffer* ReserveFramesForWriting(ZuUInt32 in_numFrames, const ZuChannelConfig& in_channelConfig);
  // Producer: publishes the whole reservation (its length, not its valid frames) and clears it.
  void PushReservedFrames();

  ZuUInt32 FramesReady() const { return (ZuUInt32)m_framesReady.load(std::memory_order_seq_cst); }
  // How far the ready frames are below a target level (0 at or above it).
  ZuUInt32 FramesBelow(ZuUInt32 in_target) const {
    const ZuUInt32 uReady = FramesReady();
    return uReady < in_target ? in_target - uReady : 0;
  }
  bool IsWriteStarted() const { return m_isWriteStarted.load(std::memory_order_seq_cst) != 0; }
  ZuUInt32 Capacity() const { return m_capacity; }
  ZuUInt32 FrameSizeInBytes() const { return m_frameSizeInBytes; }
  ZuUInt32 ReadHead() const { return m_readHead; }
  ZuUInt32 WriteHead() const { return m_writeHead; }
  ZuUInt32 LastReadHead() const { return m_lastReadHead; }
  const ZuUInt8* Data() const { return m_buffer; }

 protected:
  // Consumer: takes in_frames off the count and moves the read head past them.
  void ConsumeFrames(ZuUInt32 in_frames);
  ZuUInt8* FrameAt(ZuUInt32 in_head) const { return m_buffer + (size_t)in_head * m_frameSizeInBytes; }

  ZuUInt8* m_buffer;
  ZuUInt32 m_frameSizeInBytes;
  ZuUInt32 m_capacity;
  ZuUInt32 m_readHead;
  ZuUInt32 m_writeHead;
  ZuUInt32 m_lastReadHead;
  ZuAtomic32 m_isWriteStarted;
  ZuAtomic32 m_framesReady;
  ZuAudioBuffer m_reservedWriteBuffer;

 private:
  CZuSynchronizedBuffer(const CZuSynchronizedBuffer&) = delete;
  CZuSynchronizedBuffer& operator=(const CZuSynchronizedBuffer&) = delete;
};

// Consumer side for AAudio: copies into the buffer the data callback is handed.
class CZuAAudioBuffer : public CZuSynchronizedBuffer {
 public:
  // Frames taken; -1 before the first publication (the requested frames copied, nothing consumed).
  ZuInt32 PopFrames(void* out_pDest, ZuUInt32 in_numFrames);
  // Copies from in_readHead, wrapping at the end of the ring; at most two copies.
  ZuUInt32 CopyFrames(void* out_pDest, ZuUInt32 in_readHead, ZuUInt32 in_framesToCopy);
};

// Consumer side for OpenSL ES: enqueues spans of the ring itself, nothing is copied.
class CZuOpenSLESBuffer : public CZuSynchronizedBuffer {
 public:
  ZuUInt32 PopFrames(SLAndroidSimpleBufferQueueItf in_queue, ZuUInt32 in_numFrames, ZuUInt32 in_segmentSizeInFrames);
  // Heads and count untouched; stops at the first refused enqueue.
  ZuUInt32 EnqueueFrames(SLAndroidSimpleBufferQueueItf in_queue, ZuUInt32 in_readHead, ZuUInt32 in_framesToCopy,
                         ZuUInt32 in_segmentSizeInFrames);
  // Enqueues again the span the last take started at (the ring ran dry and the queue is empty).
  ZuUInt32 ReplayFrames(SLAndroidSimpleBufferQueueItf in_queue, ZuUInt32 in_numFrames, ZuUInt32 in_segmentSizeInFrames);
};
