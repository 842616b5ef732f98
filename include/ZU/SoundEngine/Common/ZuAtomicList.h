// A lock-free list of registrations that several threads add and remove at once. Nodes are never
// unlinked while the list lives: removal marks a node free and a later addition reuses it, so a
// reader walking the list never meets freed memory.
#pragma once

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// The link word holds the full address of the next node with two state flags in its low bits,
// which are always clear in a node address (nodes are at least 4-byte aligned). Keeping both in
// one word lets a single compare-and-swap claim a node on 32- and 64-bit builds alike.
struct alignas(8) ZuAtomicListNode {
  std::atomic<ZuUIntPtr> pNext;
  std::atomic<void*> pData;

  static constexpr ZuUIntPtr kFree = 0x1;     // free for reuse
  static constexpr ZuUIntPtr kWriting = 0x2;  // a thread is storing the node's data
  static constexpr ZuUIntPtr kFlagMask = kFree | kWriting;

  ZuAtomicListNode* Next() const {
    return reinterpret_cast<ZuAtomicListNode*>(pNext.load(std::memory_order_acquire) & ~kFlagMask);
  }
  void* Data() const { return pData.load(std::memory_order_relaxed); }
};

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
