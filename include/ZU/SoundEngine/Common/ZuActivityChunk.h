// The run-time record of an active node: how many voices and activities are under it (and how many of
// them are routed to a bus through it), which children have voices, its own voices, and the limiters
// that enforce its maximum number of instances. Chunks come from one pool.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuDynaBlkPool.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuListBareTwoWay.h"
#include "ZU/SoundEngine/Common/ZuParamTargetLimiter.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

class CZuParameterNodeBase;
class CZuRegisteredObj;
class CZuPBI;

// Carries a voice's counting up the hierarchy.
struct CounterParameters {
  CZuRegisteredObj* pGameObj = nullptr;
  ZuLimiters* pLimiters = nullptr;  // the voice's limiter list to fill, or null
  CZuParameterNodeBase* pFromChild = nullptr;
  CZuPBI* pPBI = nullptr;
  ZuReal32 fPriority = 50.f;
  ZuUInt16 uiFlagForwardToBus = 1;  // bit 0: still to be forwarded to a bus
  ZuUInt16 ui16NumKicked = 0;
  bool bMaxConsidered = false;      // a node below applied its limit: none above it does
  bool bAllowKick = true;
  bool bCountFailed = false;        // out: a count could not be made; what was counted is undone
};

struct ZuActivityCounter {
  ZuInt16 m_iCount = 0;
  ZuInt16 m_iRoutedCount = 0;  // the part routed to a bus through this node or below it
};

// Links of a node's voices of one playing-ID bucket.
struct ZuVoiceIDLinks {
  template <class T>
  static T*& Get(T* in_pItem) {
    return in_pItem->pNextIDItem;
  }
  template <class T>
  static T*& Prev(T* in_pItem) {
    return in_pItem->pPrevIDItem;
  }
};

struct StructMaxInst {
  CZuParamTargetLimiter* m_pLimiter = nullptr;
};

struct ZuActivityChunk {
  struct PlayChildPair {
    CZuParameterNodeBase* pChild;
    ZuUInt32 uCount;
  };
  struct PerObj {
    CZuRegisteredObj* key;
    StructMaxInst item;
  };
  typedef ZuSortedKeyArray<CZuRegisteredObj*, PerObj, ZuArrayAllocatorNoAlign<ZuMemID_Object>> PerObjArray;

  explicit ZuActivityChunk(bool in_bIsGlobalLimit) : m_bIsGlobalLimit(in_bIsGlobalLimit) {}
  ZuActivityChunk(const ZuActivityChunk&) = delete;
  ZuActivityChunk& operator=(const ZuActivityChunk&) = delete;
  // Destroys the per-object limiters; the node limiter unregisters itself.
  ~ZuActivityChunk();

  // Null when out of memory; freed with Destroy.
  static ZuActivityChunk* Create(bool in_bIsGlobalLimit = true);
  void Destroy();
  // Chunk blocks held by the pool.
  static ZuUInt32 PoolBlockCount();

  bool IsActive() const { return m_PlayCount.m_iCount > 0 || m_ActivityCount.m_iCount > 0; }
  bool IsIdle() const {
    return m_PlayCount.m_iCount <= 0 && m_ActivityCount.m_iCount <= 0 && m_Limiter.IsEmpty() && m_listPBI.IsEmpty() &&
           m_ListPlayCountPerObj.IsEmpty();
  }
  ZuInt16 PlayCount() const { return m_PlayCount.m_iCount; }

  // Calls in_fn for every playing child with a non-zero count, in list order. The list may change
  // during a call: its length is read again after each one, and a child whose count drops to 0
  // meanwhile keeps its place (m_bInsideIteration) so that nobody moves into it.
  template <class Fn>
  void ForEachPlayingChild(Fn in_fn) {
    const bool bOuter = !m_bInsideIteration;
    m_bInsideIteration = true;
    for (ZuUInt32 i = 0; i < m_Playing.Length(); ++i)
      if (m_Playing[i].uCount) in_fn(m_Playing[i].pChild);
    if (bOuter) {
      m_bInsideIteration = false;
      for (ZuUInt32 i = m_Playing.Length(); i-- > 0;)
        if (m_Playing[i].uCount == 0) m_Playing.EraseSwap(i);
    }
  }

  PerObjArray m_ListPlayCountPerObj;
  // The renderer links voices through pNextItem; this list through pNextLightItem and pPrevLightItem,
  // so that an ending voice leaves it without a search.
  ZuListBareTwoWay<CZuPBI> m_listPBI;
  // The same voices by the low bits of their playing ID, each bucket in the order of m_listPBI: a
  // request for one playing ID visits its bucket only, and its voices in the order of the full list.
  // The buckets start inline; a node with many voices moves them to a larger table (kept while the
  // chunk lives), so that a bucket stays a few voices long. Without memory the table stays as it is.
  static const ZuUInt32 kIDBuckets = 16;
  static const ZuUInt32 kMaxIDBuckets = 4096;
  typedef ZuListBareTwoWay<CZuPBI, ZuVoiceIDLinks> IDBucket;
  IDBucket m_aVoicesByID[kIDBuckets];
  IDBucket* m_pVoicesByID = m_aVoicesByID;
  ZuUInt32 m_uIDMask = kIDBuckets - 1;
  ZuUInt32 m_uNumVoices = 0;
  IDBucket& VoicesOfID(ZuPlayingID in_id) { return m_pVoicesByID[in_id & m_uIDMask]; }
  ZuUInt32 IDBucketCount() const { return m_uIDMask + 1; }
  // Both lists, kept in step.
  void AddVoice(CZuPBI* in_pPBI, ZuPlayingID in_id);
  void RemoveVoice(CZuPBI* in_pPBI, ZuPlayingID in_id);
  // Moves the voices to in_uBuckets buckets (a power of two), in the full list's order.
  void GrowIDBuckets(ZuUInt32 in_uBuckets);
  CZuParamTargetLimiter m_Limiter;
  ZuArray<PlayChildPair, const PlayChildPair&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_Playing;
  ZuActivityCounter m_PlayCount;
  ZuActivityCounter m_ActivityCount;
  bool m_bIsGlobalLimit;
  bool m_bInURendererList = false;
  bool m_bInsideIteration = false;
};
