// The temporary allocator's state, shared with its tests.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"

namespace ZU {
namespace TempAlloc {
namespace Internal {

// A detached block is taken for a request only with at least this much left above the header.
constexpr ZuInt32 kMinRoomToAttach = kHeaderBytes + 1024;

typedef ZuArray<TempAllocBlock*, TempAllocBlock*, ZuArrayAllocatorNoAlign<ZuMemID_SoundEngine>,
                ZuGrowByPolicy_Proportional>
    BlockArray;

struct TempAllocator {
  BlockArray blockArray;
  CZuLock blockArrayLock;
  InitSettings settings;
};

extern TempAllocator g_tempAllocators[Type_NUM];

inline bool IsDetached(const TempAllocBlock* in_pBlock) { return in_pBlock->hCurrentThread == 0; }
inline bool IsEmpty(const TempAllocBlock* in_pBlock) { return in_pBlock->iCurrentOffset == in_pBlock->iBlockSize; }

}  // namespace Internal
}  // namespace TempAlloc
}  // namespace ZU
