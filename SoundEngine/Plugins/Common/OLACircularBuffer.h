// The phase vocoders' overlap-add output ring: each synthesis window is added at the write offset, and
// only a hop of it becomes ready, since the next window overlaps the rest. Popped frames are cleared so
// that later windows add onto silence; once the input has ended, the last window's overlap is the tail.
#pragma once

#include "SoundEngine/Plugins/Common/CircularBuffer.h"

namespace DSP {

class CZuOLACircularBuffer : public CZuCircularBuffer {
 public:
  CZuOLACircularBuffer() : m_uWindowSize(0) {}

  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uSize, ZuUInt32 in_uWindowSize) {
    m_uWindowSize = in_uWindowSize;
    return CZuCircularBuffer::Init(in_pAllocator, in_uSize);
  }

  // False for a null window, fewer than a window of free frames, or a hop longer than the window.
  bool PushOverlappedWindow(const float* in_pfWindow, ZuUInt32 in_uHopSize);
  // Frames copied out (and cleared in the ring). With in_bNoMoreData and nothing ready, the tail's
  // frames, leaving the count at 0.
  ZuUInt32 PopFrames(float* out_pfOut, ZuUInt32 in_uHopSize, ZuUInt32 in_uRequested, bool in_bNoMoreData);
  // 0 while frames are ready; else the frames left of the last window's overlap.
  ZuUInt32 TailFramesToFlush(ZuUInt32 in_uHopSize) const;

  ZuUInt32 WindowSize() const { return m_uWindowSize; }

 private:
  ZuUInt32 m_uWindowSize;
};

}  // namespace DSP
