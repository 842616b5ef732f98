#include "ZU/SoundEngine/Common/ZuAtomicList.h"

#include <new>

namespace {

typedef ZuAtomicListNode Node;

bool InUse(ZuUInt64 in_state) { return (in_state & Node::kFlagMask) == 0; }

Node* NewNode(ZuMemPoolId in_memId, void* in_pData, ZuUInt64 in_state) {
  Node* pNode = static_cast<Node*>(ZU::MemoryMgr::Malign(in_memId, sizeof(Node), alignof(Node)));
  if (!pNode) return nullptr;
  ::new ((void*)pNode) Node();
  pNode->pNext = nullptr;
  pNode->pData.store(in_pData, std::memory_order_relaxed);
  pNode->uState.store(in_state, std::memory_order_relaxed);
  return pNode;
}

// The node is not yet visible to other threads, so its link may still be set; the release on the
// head publishes the link, the data and the state together.
void PushFront(ZuAtomicList* io_pList, Node* in_pNode) {
  Node* pHead = io_pList->pFirst.load(std::memory_order_relaxed);
  do {
    in_pNode->pNext = pHead;
  } while (!io_pList->pFirst.compare_exchange_weak(pHead, in_pNode, std::memory_order_release,
                                                   std::memory_order_relaxed));
}

// The first node in use holding in_pData, starting at in_pNode.
Node* FindInUse(Node* in_pNode, void* in_pData) {
  for (Node* p = in_pNode; p; p = p->pNext)
    if (p->InUse() && p->Data() == in_pData) return p;
  return nullptr;
}

// Marks the first node in use holding in_pData free, from in_pNode on; returns the node after it
// (where a further search may go on), or null when no node was freed. The data is read after the
// state, so a compare-and-swap that succeeds frees the very registration that was seen: any claim
// in between has advanced the generation.
Node* FreeFirstFrom(Node* in_pNode, void* in_pData, bool& out_bFreed) {
  out_bFreed = false;
  for (Node* p = in_pNode; p; p = p->pNext) {
    ZuUInt64 s = p->uState.load(std::memory_order_acquire);
    while (InUse(s) && p->Data() == in_pData) {
      if (p->uState.compare_exchange_weak(s, s | Node::kFree, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
        out_bFreed = true;
        return p->pNext;
      }
    }
  }
  return nullptr;
}

}  // namespace

ZURESULT ZuAtomicListInit(ZuAtomicList* io_pList, ZuUInt32 in_uInitialNodes, ZuMemPoolId in_memId) {
  io_pList->pFirst.store(nullptr, std::memory_order_relaxed);
  for (ZuUInt32 i = 0; i < in_uInitialNodes; ++i) {
    Node* pNode = NewNode(in_memId, nullptr, Node::kFree);
    if (!pNode) return ZU_InsufficientMemory;
    PushFront(io_pList, pNode);
  }
  return ZU_Success;
}

void ZuAtomicListTerm(ZuAtomicList* io_pList, ZuMemPoolId in_memId) {
  Node* p = io_pList->pFirst.exchange(nullptr, std::memory_order_acquire);
  while (p) {
    Node* pNext = p->pNext;
    p->~Node();
    ZU::MemoryMgr::Free(in_memId, p);
    p = pNext;
  }
}

ZURESULT ZuAtomicListAdd(ZuAtomicList* io_pList, void* in_pData, ZuMemPoolId in_memId) {
  for (Node* p = io_pList->pFirst.load(std::memory_order_acquire); p; p = p->pNext) {
    ZuUInt64 s = p->uState.load(std::memory_order_relaxed);
    while (s & Node::kFree) {
      // Claim: free -> writing under the next generation, in one step, so no other thread can take
      // the same node and no stale look at its previous use can free it.
      const ZuUInt64 claimed = (((s & Node::kGeneration) + 1) & Node::kGeneration) | Node::kWriting;
      if (p->uState.compare_exchange_weak(s, claimed, std::memory_order_acquire, std::memory_order_relaxed)) {
        p->pData.store(in_pData, std::memory_order_relaxed);
        // Only the claimer leaves the writing state.
        p->uState.store(claimed & Node::kGeneration, std::memory_order_release);
        return ZU_Success;
      }
    }
  }
  Node* pNode = NewNode(in_memId, in_pData, 0);
  if (!pNode) return ZU_InsufficientMemory;
  PushFront(io_pList, pNode);
  return ZU_Success;
}

void ZuAtomicListRemove(ZuAtomicList* io_pList, void* in_pData) {
  bool bFreed;
  FreeFirstFrom(io_pList->pFirst.load(std::memory_order_acquire), in_pData, bFreed);
}

void ZuAtomicListRemoveAll(ZuAtomicList* io_pList, void* in_pData) {
  bool bFreed = true;
  Node* p = io_pList->pFirst.load(std::memory_order_acquire);
  while (p && bFreed) p = FreeFirstFrom(p, in_pData, bFreed);
}

ZuAtomicListNode* ZuAtomicListGetFirst(ZuAtomicList* in_pList, void* in_pData) {
  return FindInUse(in_pList->pFirst.load(std::memory_order_acquire), in_pData);
}

ZuAtomicListNode* ZuAtomicListGetNext(ZuAtomicList* in_pList, void* in_pData, ZuAtomicListNode* in_pPrev) {
  return FindInUse(in_pPrev ? in_pPrev->pNext : in_pList->pFirst.load(std::memory_order_acquire), in_pData);
}
