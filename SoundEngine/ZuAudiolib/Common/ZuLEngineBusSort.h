// What one bus sort gathers: the edges it walked (parent instance, input instance), the deepest level
// and whether a feedback connection was found. Its storage is the frame's scratch memory.
#pragma once

#include <stddef.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

// Array storage from the audio render's temporary allocator: nothing is freed before the tick ends.
class ZuArrayAllocatorTempAlloc {
 public:
  static constexpr ZuMemPoolId kMemId = ZuMemID_Processing;
  static constexpr size_t kMaxItemAlign = alignof(std::max_align_t);
  static constexpr bool kHasInline = false;

 protected:
  void* AllocBuffer(size_t in_uBytes) {
    return ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick, in_uBytes,
                                 (ZuUInt32)kMaxItemAlign);
  }
  void* ReallocBuffer(void* in_p, size_t in_uBytes) {
    return ZU::TempAlloc::ReallocAlign(in_p, ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick,
                                       in_uBytes, (ZuUInt32)kMaxItemAlign);
  }
  void FreeBuffer(void*) {}
  bool IsInlineBuffer(const void*) const { return false; }
};

struct VPLGraphEdge {
  ZuVPL* pOutput;  // the parent instance
  ZuVPL* pInput;
};

struct CZuLEngine::VPLGraphMetadata {
  VPLGraphMetadata() : iMaxDepth(-1), bHasCycles(false), eResult(ZU_Success) {}

  ZuArray<VPLGraphEdge, const VPLGraphEdge&, ZuArrayAllocatorTempAlloc> adjacencyList;
  ZuInt32 iMaxDepth;
  bool bHasCycles;
  ZURESULT eResult;  // the first edge that could not be recorded
};
