// A mono float ring of the phase vocoders: frames pushed at the write offset, consumed from the read
// offset, wrapping at the end of the array. The variants taking a data array work on it in place of the
// ring's own memory, with the ring's size, offsets and count.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace DSP {

class CZuCircularBuffer {
 public:
  CZuCircularBuffer() : m_uSize(0), m_uWriteOffset(0), m_uReadOffset(0), m_uFramesReady(0), m_pfData(nullptr) {}

  // The ring starts empty and silent; a size of 0 allocates nothing and holds nothing.
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uSize);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  void Reset();

  // Frames written: min(n, free space); 0 for a null input.
  ZuUInt32 PushFrames(const float* in_pfIn, ZuUInt32 in_uNumFrames) { return PushFrames(in_pfIn, in_uNumFrames, m_pfData); }
  ZuUInt32 PushFrames(const float* in_pfIn, ZuUInt32 in_uNumFrames, float* io_pfData);
  // Frames read and consumed: min(n, ready); 0 for a null output.
  ZuUInt32 PopFrames(float* out_pfOut, ZuUInt32 in_uNumFrames) { return PopFrames(out_pfOut, in_uNumFrames, m_pfData); }
  ZuUInt32 PopFrames(float* out_pfOut, ZuUInt32 in_uNumFrames, const float* in_pfData);
  // Copies a block from the read offset without consuming it. Without in_bNoMoreInputData a whole block
  // must be ready; with it, what is ready (at least a frame) followed by zeros.
  bool ReadFrameBlock(float* out_pfOut, ZuUInt32 in_uBlockSize, bool in_bNoMoreInputData) const {
    return ReadFrameBlock(out_pfOut, in_uBlockSize, in_bNoMoreInputData, m_pfData);
  }
  bool ReadFrameBlock(float* out_pfOut, ZuUInt32 in_uBlockSize, bool in_bNoMoreInputData, const float* in_pfData) const;
  // Consumes min(n, ready) frames without copying them.
  ZuUInt32 AdvanceFrames(ZuUInt32 in_uNumFrames);

  ZuUInt32 Size() const { return m_uSize; }
  ZuUInt32 FramesReady() const { return m_uFramesReady; }
  ZuUInt32 FreeFrames() const { return m_uSize - m_uFramesReady; }
  ZuUInt32 ReadOffset() const { return m_uReadOffset; }
  ZuUInt32 WriteOffset() const { return m_uWriteOffset; }
  float* Data() const { return m_pfData; }

 protected:
  ZuUInt32 Wrap(ZuUInt32 in_uOffset, ZuUInt32 in_uAdvance) const {
    return (ZuUInt32)(((unsigned long long)in_uOffset + in_uAdvance) % m_uSize);
  }
  // n frames of the ring from in_uOffset onwards, wrapping, copied out, or (out null) cleared.
  void CopyOut(const float* in_pfData, ZuUInt32 in_uOffset, float* out_pfOut, ZuUInt32 in_uNumFrames) const;
  void Clear(float* io_pfData, ZuUInt32 in_uOffset, ZuUInt32 in_uNumFrames) const;

  ZuUInt32 m_uSize;
  ZuUInt32 m_uWriteOffset;
  ZuUInt32 m_uReadOffset;
  ZuUInt32 m_uFramesReady;
  float* m_pfData;
};

}  // namespace DSP
