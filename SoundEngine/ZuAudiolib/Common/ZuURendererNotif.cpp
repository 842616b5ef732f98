// The context-notification queue: the lower engine's reports on its voices (started, to destroy),
// queued from voice-rendering jobs and delivered at the end of the frame under the global lock.
#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {
CZuLock s_CtxNotifLock;
ZuCtxNotifItem* s_pFirst = nullptr;
ZuCtxNotifItem* s_pLast = nullptr;
ZuCtxNotifItem* s_pFree = nullptr;   // pooled items not in use
ZuCtxNotifItem* s_pBlock = nullptr;  // the pool
ZuUInt32 s_uPending = 0;
ZuUInt32 s_uDropped = 0;

// Under the lock.
void Append(ZuCtxNotifItem* in_pItem) {
  in_pItem->pNextItem = nullptr;
  if (s_pLast) s_pLast->pNextItem = in_pItem;
  else s_pFirst = in_pItem;
  s_pLast = in_pItem;
  ++s_uPending;
  ++in_pItem->pPBI->m_uQueuedNotifs;
}

ZuCtxNotifItem* PopFirst() {
  ZuCtxNotifItem* p = s_pFirst;
  if (!p) return nullptr;
  s_pFirst = p->pNextItem;
  if (!s_pFirst) s_pLast = nullptr;
  p->pNextItem = nullptr;
  --s_uPending;
  --p->pPBI->m_uQueuedNotifs;
  return p;
}

// Pooled items go back to the free list, heap items are freed, an instance's record stays with it.
void Release(ZuCtxNotifItem* in_pItem) {
  switch (in_pItem->eOrigin) {
    case ZuCtxNotifItem::Origin_Pool:
      in_pItem->pNextItem = s_pFree;
      s_pFree = in_pItem;
      break;
    case ZuCtxNotifItem::Origin_Heap:
      in_pItem->~ZuCtxNotifItem();
      ZU::MemoryMgr::Free(ZuMemID_Object, in_pItem);
      break;
    case ZuCtxNotifItem::Origin_Instance:
      in_pItem->bQueued = false;
      break;
  }
}

// A destroyed voice takes its other pending notifications with it (compared by address only).
void DropPendingOf(CZuPBI* io_pPBI) {
  ZuCtxNotifItem* pPrev = nullptr;
  for (ZuCtxNotifItem* p = s_pFirst; p && io_pPBI->m_uQueuedNotifs;) {
    ZuCtxNotifItem* pNext = p->pNextItem;
    if (p->pPBI == io_pPBI) {
      if (pPrev) pPrev->pNextItem = pNext;
      else s_pFirst = pNext;
      if (s_pLast == p) s_pLast = pPrev;
      --s_uPending;
      --io_pPBI->m_uQueuedNotifs;
      Release(p);
    } else {
      pPrev = p;
    }
    p = pNext;
  }
}
}  // namespace

ZURESULT CZuURenderer::InitContextNotifs() {
  ZuAutoLock<CZuLock> lock(s_CtxNotifLock);
  if (s_pBlock) return ZU_Success;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuCtxNotifItem) * kNumPooledNotifs);
  if (!p) return ZU_InsufficientMemory;
  s_pBlock = static_cast<ZuCtxNotifItem*>(p);
  for (ZuUInt32 i = 0; i < kNumPooledNotifs; ++i) {
    ZuCtxNotifItem* pItem = ::new (&s_pBlock[i]) ZuCtxNotifItem();
    pItem->pNextItem = s_pFree;
    s_pFree = pItem;
  }
  s_uDropped = 0;
  return ZU_Success;
}

void CZuURenderer::TermContextNotifs() {
  ZuAutoLock<CZuLock> lock(s_CtxNotifLock);
  while (ZuCtxNotifItem* p = PopFirst()) Release(p);
  s_pFree = nullptr;
  if (s_pBlock) {
    for (ZuUInt32 i = 0; i < kNumPooledNotifs; ++i) s_pBlock[i].~ZuCtxNotifItem();
    ZU::MemoryMgr::Free(ZuMemID_Object, s_pBlock);
    s_pBlock = nullptr;
  }
}

void CZuURenderer::EnqueueContextNotif(CZuPBI* in_pPBI, ZuCtxState in_eState, ZuCtxDestroyReason in_eReason,
                                       ZuReal32 in_fEstimatedLength) {
  ZuAutoLock<CZuLock> lock(s_CtxNotifLock);
  ZuCtxNotifItem* pItem;
  if (in_eState == CtxStateToDestroy) {
    // One destruction per voice, in the record it owns.
    pItem = &in_pPBI->m_destroyNotif;
    if (pItem->bQueued) return;
    pItem->bQueued = true;
  } else if (s_pFree) {
    pItem = s_pFree;
    s_pFree = pItem->pNextItem;
  } else {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuCtxNotifItem));
    if (!p) {
      // Nothing is delivered from here (voices would be freed under running jobs): the report is
      // lost, the count says so.
      ++s_uDropped;
      return;
    }
    pItem = ::new (p) ZuCtxNotifItem();
    pItem->eOrigin = ZuCtxNotifItem::Origin_Heap;
  }
  pItem->pPBI = in_pPBI;
  pItem->state = in_eState;
  pItem->DestroyReason = in_eReason;
  pItem->fEstimatedLength = in_fEstimatedLength;
  Append(pItem);
}

void CZuURenderer::PerformContextNotif() {
  ZuFrameProbe::At(ZuFrameProbe::Step_ContextNotif);
  for (;;) {
    CZuPBI* pPBI;
    ZuCtxState eState;
    ZuCtxDestroyReason eReason;
    ZuReal32 fLength;
    {
      // The lock is not held while a voice is told or terminated: that reaches the game's callbacks.
      ZuAutoLock<CZuLock> lock(s_CtxNotifLock);
      ZuCtxNotifItem* pItem = PopFirst();
      if (!pItem) return;
      pPBI = pItem->pPBI;
      eState = pItem->state;
      eReason = pItem->DestroyReason;
      fLength = pItem->fEstimatedLength;
      Release(pItem);
    }
    pPBI->ProcessContextNotif(eState, eReason, fLength);
    if (eState == CtxStateToDestroy) {
      // Whatever else was queued for it (before or during its termination) goes with it.
      DequeueContext(pPBI);
      DestroyPBI(pPBI);
    }
  }
}

void CZuURenderer::ForgetContextNotifs(CZuPBI* io_pPBI) {
  // Read before the lock: a voice that goes has no job rendering it and no delivery telling it, the
  // only ones that change its count, so the count is final here. Most voices have none queued.
  if (!io_pPBI->m_uQueuedNotifs) return;
  ZuAutoLock<CZuLock> lock(s_CtxNotifLock);
  DropPendingOf(io_pPBI);
}

ZuUInt32 CZuURenderer::NumDroppedContextNotifs() {
  ZuAutoLock<CZuLock> lock(s_CtxNotifLock);
  return s_uDropped;
}

ZuUInt32 CZuURenderer::NumPendingContextNotifs() {
  ZuAutoLock<CZuLock> lock(s_CtxNotifLock);
  return s_uPending;
}
