// A pool of fixed-size slots in chunks of N. A chunk goes back to the memory manager as soon as all of
// its slots are free, so the pool shrinks with its use.
#pragma once

#include <new>
#include <utility>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"

template <class T, ZuUInt32 uPoolChunkSize, class TAlloc = ZuArrayAllocatorDefault>
class ZuDynaBlkPool {
  static_assert(uPoolChunkSize > 0, "a chunk holds at least one slot");

  // A free slot keeps the link to the next free slot in its first word.
  static constexpr size_t kSlotAlign = alignof(T) > alignof(void*) ? alignof(T) : alignof(void*);
  static constexpr size_t kSlotMin = sizeof(T) > sizeof(void*) ? sizeof(T) : sizeof(void*);

 public:
  static constexpr size_t kSlotSize = (kSlotMin + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
  static constexpr size_t kChunkMemoryBytes = kSlotSize * uPoolChunkSize;

  struct FreeList {
    ZuUInt32 uFreeCount;
    void* pFirstFree;
  };

  struct Chunk {
    alignas(kSlotAlign) unsigned char memory[kChunkMemoryBytes];
    Chunk* pNextLightItem;
    FreeList freeList;

    bool Holds(const void* in_p) const {
      const unsigned char* p = static_cast<const unsigned char*>(in_p);
      return p >= memory && p < memory + kChunkMemoryBytes;
    }
  };

  ZuDynaBlkPool() {}
  ~ZuDynaBlkPool() { Term(); }

  // Frees every chunk. Items still in the pool are not destroyed.
  void Term() {
    while (Chunk* p = m_chunkList.First()) {
      m_chunkList.RemoveFirst();
      ZU::MemoryMgr::Free(TAlloc::kMemId, p);
    }
  }

  // A T built in a free slot; null when out of memory.
  template <class... Args>
  T* New(Args&&... in_args) {
    void* p = Alloc();
    return p ? ::new (p) T(std::forward<Args>(in_args)...) : nullptr;
  }

  void Delete(T* in_pItem) {
    if (!in_pItem) return;
    in_pItem->~T();
    Free(in_pItem);
  }

  // A slot without construction; null when out of memory.
  void* Alloc() {
    Chunk* pChunk = m_chunkList.First();
    while (pChunk && pChunk->freeList.uFreeCount == 0) pChunk = pChunk->pNextLightItem;
    if (!pChunk) {
      pChunk = NewChunk();
      if (!pChunk) return nullptr;
    }
    void* p = pChunk->freeList.pFirstFree;
    pChunk->freeList.pFirstFree = *static_cast<void**>(p);
    --pChunk->freeList.uFreeCount;
    return p;
  }

  // Gives a slot back without destruction; the chunk is freed when all its slots are free.
  void Free(void* in_p) {
    if (!in_p) return;
    typename ChunkList::IteratorEx it = m_chunkList.BeginEx();
    while (it.pItem && !it.pItem->Holds(in_p)) ++it;
    if (!it.pItem) return;  // not ours
    Chunk* pChunk = it.pItem;
    *static_cast<void**>(in_p) = pChunk->freeList.pFirstFree;
    pChunk->freeList.pFirstFree = in_p;
    if (++pChunk->freeList.uFreeCount == uPoolChunkSize) {
      m_chunkList.RemoveItem(pChunk, it.pPrevItem);
      ZU::MemoryMgr::Free(TAlloc::kMemId, pChunk);
    }
  }

  ZuUInt32 ChunkCount() const { return m_chunkList.Length(); }

 private:
  typedef ZuListBareLight<Chunk> ChunkList;

  ZuDynaBlkPool(const ZuDynaBlkPool&) = delete;
  ZuDynaBlkPool& operator=(const ZuDynaBlkPool&) = delete;

  Chunk* NewChunk() {
    void* pMem = ZU::MemoryMgr::Malign(TAlloc::kMemId, sizeof(Chunk), (ZuUInt32)alignof(Chunk));
    if (!pMem) return nullptr;
    Chunk* pChunk = ::new (pMem) Chunk;
    pChunk->pNextLightItem = nullptr;
    pChunk->freeList.uFreeCount = uPoolChunkSize;
    pChunk->freeList.pFirstFree = nullptr;
    for (ZuUInt32 i = uPoolChunkSize; i-- > 0;) {
      void* slot = pChunk->memory + i * kSlotSize;
      *static_cast<void**>(slot) = pChunk->freeList.pFirstFree;
      pChunk->freeList.pFirstFree = slot;
    }
    m_chunkList.AddFirst(pChunk);
    return pChunk;
  }

  ChunkList m_chunkList;
};
