#include "ZU/SoundEngine/Common/ZuAtomicList.h"

#include <new>

namespace {

typedef ZuAtomicListNode Node;

static_assert(alignof(Node) > Node::kFlagMask, "the flag bits must be clear in every node address");

Node* NextOf(ZuUIntPtr in_word) { return reinterpret_cast<Node*>(in_word & ~Node::kFlagMask); }

bool InUse(ZuUIntPtr in_word) { return (in_word & Node::kFlagMask) == 0; }

Node* NewNode(ZuMemPoolId in_memId, void* in_pData, ZuUIntPtr in_flags) {
  Node* pNode = static_cast<Node*>(ZU::MemoryMgr::Malign(in_memId, sizeof(Node), alignof(Node)));
  if (!pNode) return nullptr;
  ::new ((void*)pNode) Node();
  pNode->pData.store(in_pData, std::memory_order_relaxed);
  pNode->pNext.store(in_flags, std::memory_order_relaxed);
  return pNode;
}

// The node's link keeps its flags; only the address part is set here, before the node is published.
void PushFront(ZuAtomicList* io_pList, Node* in_pNode) {
  Node* pHead = io_pList->pFirst.load(std::memory_order_relaxed);
  const ZuUIntPtr flags = in_pNode->pNext.load(std::memory_order_relaxed) & Node::kFlagMask;
  do {
    in_pNode->pNext.store(reinterpret_cast<ZuUIntPtr>(pHead) | flags, std::memory_order_relaxed);
  } while (!io_pList->pFirst.compare_exchange_weak(pHead, in_pNode, std::memory_order_release,
                                                   std::memory_order_relaxed));
}

// The first node in use holding in_pData, starting at in_pNode.
Node* FindInUse(Node* in_pNode, void* in_pData) {
  for (Node* p = in_pNode; p;) {
    const ZuUIntPtr w = p->pNext.load(std::memory_order_acquire);
    if (InUse(w) && p->pData.load(std::memory_order_relaxed) == in_pData) return p;
    p = NextOf(w);
  }
  return nullptr;
}

// Marks the first node in use holding in_pData free, from in_pNode on; returns the node after it
// (where a further search may go on), or null when no node was freed.
Node* FreeFirstFrom(Node* in_pNode, void* in_pData, bool& out_bFreed) {
  out_bFreed = false;
  for (Node* p = in_pNode; p;) {
    ZuUIntPtr w = p->pNext.load(std::memory_order_acquire);
    while (InUse(w) && p->pData.load(std::memory_order_relaxed) == in_pData) {
      if (p->pNext.compare_exchange_weak(w, w | Node::kFree, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        out_bFreed = true;
        return NextOf(w);
      }
    }
    p = NextOf(w);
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
    Node* pNext = p->Next();
    p->~Node();
    ZU::MemoryMgr::Free(in_memId, p);
    p = pNext;
  }
}

ZURESULT ZuAtomicListAdd(ZuAtomicList* io_pList, void* in_pData, ZuMemPoolId in_memId) {
  for (Node* p = io_pList->pFirst.load(std::memory_order_acquire); p;) {
    ZuUIntPtr w = p->pNext.load(std::memory_order_acquire);
    while (w & Node::kFree) {
      // Claim: free -> writing, in one step, so no other thread can take the same node.
      const ZuUIntPtr claimed = (w & ~Node::kFree) | Node::kWriting;
      if (p->pNext.compare_exchange_weak(w, claimed, std::memory_order_acquire, std::memory_order_acquire)) {
        p->pData.store(in_pData, std::memory_order_relaxed);
        p->pNext.fetch_and(~Node::kWriting, std::memory_order_release);
        return ZU_Success;
      }
    }
    p = NextOf(w);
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
  return FindInUse(in_pPrev ? in_pPrev->Next() : in_pList->pFirst.load(std::memory_order_acquire), in_pData);
}
