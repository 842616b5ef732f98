// A lock-free list of registrations that several threads add and remove at once. Nodes are never
// unlinked while the list lives: removal marks a node free and a later addition reuses it, so a
// reader walking the list never meets freed memory.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// pNext is set once, before the node is published, and never changes. uState holds the two state
// flags and a generation count that every claim of a free node advances, so a compare-and-swap
// made from a stale look at the node (it was freed and claimed again since) fails even when the new
// owner stored the same data. 64 bits so the count never wraps; on 32-bit Arm that is one
// LDREXD/STREXD pair.
struct alignas(8) ZuAtomicListNode {
  ZuAtomicListNode* pNext;
  std::atomic<void*> pData;
  std::atomic<ZuUInt64> uState;

  static constexpr ZuUInt64 kFree = 1ull << 62;     // free for reuse
  static constexpr ZuUInt64 kWriting = 1ull << 63;  // a thread is storing the node's data
  static constexpr ZuUInt64 kFlagMask = kFree | kWriting;
  static constexpr ZuUInt64 kGeneration = ~kFlagMask;  // claims so far, modulo 2^62

  ZuAtomicListNode* Next() const { return pNext; }
  void* Data() const { return pData.load(std::memory_order_relaxed); }
  bool InUse() const { return (uState.load(std::memory_order_acquire) & kFlagMask) == 0; }
};

static_assert(std::atomic<ZuUInt64>::is_always_lock_free, "the node state needs a lock-free 64-bit CAS");

struct ZuAtomicList {
  std::atomic<ZuAtomicListNode*> pFirst{nullptr};
};

// Empties the list, then adds in_uInitialNodes free nodes. ZU_InsufficientMemory when a node
// cannot be allocated; the nodes made so far stay in the list.
ZURESULT ZuAtomicListInit(ZuAtomicList* io_pList, ZuUInt32 in_uInitialNodes, ZuMemPoolId in_memId);
// Frees every node; only when no other thread uses the list.
void ZuAtomicListTerm(ZuAtomicList* io_pList, ZuMemPoolId in_memId);
// Stores in_pData in a free node, or in a new one; ZU_InsufficientMemory when none can be made.
ZURESULT ZuAtomicListAdd(ZuAtomicList* io_pList, void* in_pData, ZuMemPoolId in_memId);
// Frees the first node in use that holds in_pData.
void ZuAtomicListRemove(ZuAtomicList* io_pList, void* in_pData);
// Frees every node in use that holds in_pData.
void ZuAtomicListRemoveAll(ZuAtomicList* io_pList, void* in_pData);
// The first node in use holding in_pData, from the head or after in_pPrev (null: from the head);
// null when there is none.
ZuAtomicListNode* ZuAtomicListGetFirst(ZuAtomicList* in_pList, void* in_pData);
ZuAtomicListNode* ZuAtomicListGetNext(ZuAtomicList* in_pList, void* in_pData, ZuAtomicListNode* in_pPrev);
