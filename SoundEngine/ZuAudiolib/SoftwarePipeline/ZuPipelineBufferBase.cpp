/*
 * Hands out sample blocks from one lock-free stack per channel count and falls back to the memory
 * manager when a stack is empty or the size does not fit. GetCachedBuffer pops or allocates,
 * ReleaseCachedBuffer pushes or frees, and both ask UsesBucket, which compares against the shared
 * s_uBucketFrames. GarbageCollectFreeListBuckets ages the idle blocks and follows changes of frame
 * size. Collection and term walk the lists without claiming blocks, so no other thread may use the
 * cache meanwhile.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuMath.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZuAudioLibSettings {
ZuReal32 g_fDebugOutOfRangeLimit = 16.f;
}

namespace {

// One cache line per head: threads working on different channel counts do not contend.
struct alignas(64) BucketHead {
  std::atomic<ZuCachedBufferList*> head;
};
BucketHead sBufferFreeListBuckets[ZuPipelineBufferBase::kNumBuckets];

// Frame size of the blocks in the buckets. Only blocks of exactly this many frames enter or leave a
// bucket, so a frame-size change can never hand out a block too small for the request.
std::atomic<ZuUInt32> s_uBucketFrames{0};

// Undoes the offset added in GetCachedBuffer, so it holds only for a pData that came from there.
inline ZuCachedBufferList* BlockOf(void* in_pData) {
  return reinterpret_cast<ZuCachedBufferList*>(static_cast<ZuUInt8*>(in_pData) - ZuPipelineBufferBase::kDataOffset);
}

// Refusing 0 channels also keeps the callers' index uChannels - 1 from wrapping.
inline bool UsesBucket(ZuUInt32 in_uChannels, ZuUInt32 in_uFrames) {
  return in_uChannels >= 1 && in_uChannels <= ZuPipelineBufferBase::kNumBuckets &&
         in_uFrames == s_uBucketFrames.load(std::memory_order_relaxed);
}

void FreeBlock(ZuCachedBufferList* in_pBlock) {
  in_pBlock->~ZuCachedBufferList();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_pBlock);
}

// Another thread holds the head it read: spin for 0.01 ms from the first wait, then sleep.
struct Backoff {
  // Zero means this Pop has not waited yet; the first Wait sets the deadline.
  ZuInt64 iDeadline = 0;
  void Wait() {
    const ZuInt64 now = ZUPLATFORM::PerformanceCounter();
    if (iDeadline == 0) iDeadline = now + 10000;  // ns
    if (now < iDeadline)
      ZUPLATFORM::CpuRelax();
    else
      ZUPLATFORM::SleepNanoseconds(1);
  }
};

// The block comes back with bInUse still 1, and it stays so until Push clears it. A thread still
// holding this block as a stale head therefore fails its claim and reloads.
ZuCachedBufferList* Pop(std::atomic<ZuCachedBufferList*>& io_head) {
  Backoff backoff;
  for (;;) {
    ZuCachedBufferList* pHead = io_head.load(std::memory_order_acquire);
    if (!pHead) return nullptr;
    ZuUInt32 expected = 0;
    // Claiming the head first keeps any other thread from popping it while its pNext is read, so a
    // head that was popped and pushed back in the meantime is still taken with its current successor.
    if (!pHead->bInUse.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      backoff.Wait();
      continue;
    }
    ZuCachedBufferList* pNext = pHead->pNext.load(std::memory_order_relaxed);
    // Fails when another block was pushed on top after the load; the claim is then dropped so the
    // block can be popped again, and the loop starts over.
    if (io_head.compare_exchange_strong(pHead, pNext, std::memory_order_acq_rel)) return pHead;
    pHead->bInUse.store(0, std::memory_order_release);
  }
}

// bInUse is cleared only once the block is linked in. Earlier, a Pop with a stale head could claim
// it and read pNext before its final value was stored.
void Push(std::atomic<ZuCachedBufferList*>& io_head, ZuCachedBufferList* in_pBlock) {
  ZuCachedBufferList* pHead = io_head.load(std::memory_order_relaxed);
  do {
    in_pBlock->pNext.store(pHead, std::memory_order_relaxed);
  } while (!io_head.compare_exchange_weak(pHead, in_pBlock, std::memory_order_release, std::memory_order_relaxed));
  in_pBlock->bInUse.store(0, std::memory_order_release);
}

void FreeAllCached() {
  for (BucketHead& bucket : sBufferFreeListBuckets) {
    ZuCachedBufferList* p = bucket.head.exchange(nullptr);
    while (p) {
      ZuCachedBufferList* pNext = p->pNext.load(std::memory_order_relaxed);
      FreeBlock(p);
      p = pNext;
    }
  }
}

}  // namespace

// The samples are not cleared: a block from the cache still holds old data. A uMaxFrames above the
// frame size is kept, misses the bucket and gets a fresh block.
ZURESULT ZuPipelineBufferBase::GetCachedBuffer() {
  if (uMaxFrames < ZuAudioLibSettings::g_uNumSamplesPerFrame)
    uMaxFrames = (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame;
  const ZuUInt32 uChannels = NumChannels();
  ZuCachedBufferList* pBlock = nullptr;
  if (UsesBucket(uChannels, uMaxFrames)) pBlock = Pop(sBufferFreeListBuckets[uChannels - 1].head);
  if (!pBlock) {
    // Two channels of 512 frames take 16 + 2 x 512 x 4 = 4112 bytes. A 16-byte offset in a 16-byte
    // aligned block keeps the first plane aligned too.
    const size_t uSize = kDataOffset + (size_t)uChannels * uMaxFrames * sizeof(ZuReal32);
    void* pMem = ZU::MemoryMgr::Malign(ZuMemID_Processing, uSize, kBlockAlign);
    if (!pMem) {
      pData = nullptr;
      uValidFrames = 0;
      return ZU_InsufficientMemory;
    }
    pBlock = ::new (pMem) ZuCachedBufferList;
    pBlock->pNext.store(nullptr, std::memory_order_relaxed);
    pBlock->bInUse.store(1, std::memory_order_relaxed);
  }
  pBlock->uUnusedGeneration = 0;
  pData = reinterpret_cast<ZuUInt8*>(pBlock) + kDataOffset;
  uValidFrames = 0;
  return ZU_Success;
}

// The channel configuration and uMaxFrames must be those of GetCachedBuffer, since they choose the
// bucket the block returns to.
void ZuPipelineBufferBase::ReleaseCachedBuffer() {
  if (pData) {
    ZuCachedBufferList* pBlock = BlockOf(pData);
    const ZuUInt32 uChannels = NumChannels();
    if (UsesBucket(uChannels, uMaxFrames))
      Push(sBufferFreeListBuckets[uChannels - 1].head, pBlock);
    else
      FreeBlock(pBlock);
  }
  pData = nullptr;
  uMaxFrames = 0;
}

void ZuPipelineBufferBase::InitFreeListBuckets() {
  for (BucketHead& bucket : sBufferFreeListBuckets) bucket.head.store(nullptr);
  s_uBucketFrames.store(ZuAudioLibSettings::g_uNumSamplesPerFrame);
}

void ZuPipelineBufferBase::TermFreeListBuckets() { FreeAllCached(); }

void ZuPipelineBufferBase::GarbageCollectFreeListBuckets() {
  ZuFrameProbe::At(ZuFrameProbe::Step_BufferCacheGC);
  // Blocks of the old size that are still out no longer match s_uBucketFrames and are freed when
  // released.
  if (s_uBucketFrames.load() != ZuAudioLibSettings::g_uNumSamplesPerFrame) {
    FreeAllCached();
    s_uBucketFrames.store(ZuAudioLibSettings::g_uNumSamplesPerFrame);
    return;
  }
  for (BucketHead& bucket : sBufferFreeListBuckets) {
    // pLink is the link that led to p, so the head and a later block are unlinked the same way.
    std::atomic<ZuCachedBufferList*>* pLink = &bucket.head;
    ZuCachedBufferList* p = pLink->load(std::memory_order_relaxed);
    while (p) {
      ZuCachedBufferList* pNext = p->pNext.load(std::memory_order_relaxed);
      // GetCachedBuffer resets the age to 0, so an idle block reaches 1, 2, 3 and is freed when
      // the fourth collection makes it 4.
      if (++p->uUnusedGeneration > 3) {
        pLink->store(pNext, std::memory_order_relaxed);
        FreeBlock(p);
      } else {
        pLink = &p->pNext;
      }
      p = pNext;
    }
  }
}

ZuUInt32 ZuPipelineBufferBase::CountCachedBlocks(ZuUInt32 in_uNumChannels) {
  if (in_uNumChannels < 1 || in_uNumChannels > kNumBuckets) return 0;
  ZuUInt32 n = 0;
  for (ZuCachedBufferList* p = sBufferFreeListBuckets[in_uNumChannels - 1].head.load(); p; p = p->pNext.load()) ++n;
  return n;
}

// With 300 valid of 512 frames, 212 frames (848 bytes) are cleared per channel. Without data only
// the count is raised.
void ZuAudioBuffer::ZeroPadTail() {
  if (pData && uValidFrames < uMaxFrames) {
    const size_t uBytes = (size_t)(uMaxFrames - uValidFrames) * sizeof(ZuReal32);
    for (ZuUInt32 c = 0; c < NumChannels(); ++c) memset(GetChannel(c) + uValidFrames, 0, uBytes);
  }
  uValidFrames = uMaxFrames;
}

// A buffer without channels or data passes, and frames past uValidFrames are not examined.
bool ZuAudioBuffer::CheckValidSamples() const {
  const ZuUInt32 uChannels = NumChannels();
  if (uChannels == 0 || !pData) return true;
  const ZuUInt32 uFrames = uValidFrames < uMaxFrames ? uValidFrames : uMaxFrames;
  for (ZuUInt32 c = 0; c < uChannels; ++c)
    if (!ZuMath::IsValidFloatArrayLimit(GetChannel(c), uFrames, ZuAudioLibSettings::g_fDebugOutOfRangeLimit))
      return false;
  return true;
}
