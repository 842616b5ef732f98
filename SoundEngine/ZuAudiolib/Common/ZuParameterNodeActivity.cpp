// Node activity: the chunk of an active node, the play and activity counts that travel up the node
// tree and the bus chain, the node-side limiter decisions and the settings that change limits.
#include <cassert>
#include <cstdint>
#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

namespace {

// A later success leaves the current result; a later ZU_MustBeVirtualized replaces only a success.
ZURESULT Combine(ZURESULT in_current, ZURESULT in_later) {
  if (in_later == ZU_Success) return in_current;
  // A failure is kept over a later wish to go virtual: ZU_Fail followed by ZU_MustBeVirtualized
  // stays ZU_Fail.
  if (in_later == ZU_MustBeVirtualized) return in_current == ZU_Success ? in_later : in_current;
  // Other results win over what came before: ZU_MustBeVirtualized followed by ZU_Fail gives
  // ZU_Fail.
  return in_later;
}

// Matches the placement new in CreateGameObjectLimiter, hence the explicit destructor call before
// the memory is freed. Null is accepted, for entries that have no limiter.
void DestroyLimiter(CZuParamTargetLimiter* in_p) {
  if (!in_p) return;
  in_p->~CZuParamTargetLimiter();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_p);
}

// Every voice of the limiter leaves all of its limiters.
void ClearVoicesOf(CZuLimiter& io_limiter) {
  while (!io_limiter.Voices().IsEmpty()) {
    CZuPBI* p = io_limiter.Voices()[0].pPBI;
    p->ClearLimiters();
    // A voice that still heads the list after clearing its own limiters is taken out directly;
    // otherwise the loop would meet it again without end.
    if (!io_limiter.Voices().IsEmpty() && io_limiter.Voices()[0].pPBI == p) io_limiter.Remove(p);
  }
}

// CheckAndDeleteActivityChunk without the call, for the count paths that ask at every level.
inline void DeleteIfIdle(CZuParameterNodeBase& io_node) {
  if (io_node.m_pActivityChunk && io_node.m_pActivityChunk->IsIdle()) io_node.DeleteActivityChunk();
}

// The play count and the child's count; the caller looks at the chunk afterwards.
void LowerPlayCount(ZuActivityChunk& io_chunk, bool in_bRouted, CZuParameterNodeBase* in_pChild) {
  --io_chunk.m_PlayCount.m_iCount;
  if (in_bRouted) --io_chunk.m_PlayCount.m_iRoutedCount;
  if (!in_pChild) return;
  for (ZuUInt32 i = 0; i < io_chunk.m_Playing.Length(); ++i) {
    if (io_chunk.m_Playing[i].pChild != in_pChild) continue;
    // During an iteration a pair at 0 stays in place, because EraseSwap would move another pair
    // into its slot under the running loop. If the child plays again meanwhile,
    // IncrementPlayCountValue finds this pair and raises it to 1.
    if (--io_chunk.m_Playing[i].uCount == 0 && !io_chunk.m_bInsideIteration) io_chunk.m_Playing.EraseSwap(i);
    break;
  }
}

template <class Fn>
void ForEachLimiter(ZuActivityChunk* in_pChunk, Fn in_fn) {
  in_fn(in_pChunk->m_Limiter);
  for (ZuActivityChunk::PerObj& e : in_pChunk->m_ListPlayCountPerObj)
    if (e.item.m_pLimiter) in_fn(*e.item.m_pLimiter);
}

}  // namespace

// Counts the links above the node: 0 at the top, 2 for a grandchild of the top.
ZuUInt32 CZuParameterNodeBase::GetDepth() const {
  ZuUInt32 u = 0;
  // A bus's parents are its parent buses, so that deeper bus limiters come first too.
  auto up = [](const CZuParameterNodeBase* p) { return p->m_bIsBusCategory ? p->m_pBusOutputNode : p->m_pParentNode; };
  for (const CZuParameterNodeBase* p = up(this); p; p = up(p)) ++u;
  return u;
}

namespace {
ZuUInt16 MaxNumInstancesFromCurves(const ZuRtpcCurveArray& in_curves, CZuRegisteredObj* in_pGameObj) {
  ZuRTPCKey key;
  // The key carries just the game object. Global limits pass null, so their curves are evaluated
  // without one.
  key.pGameObj = in_pGameObj;
  return ZuMaxInstancesFromFloat(g_pGameSyncMgr->AccumulateCurveValues(in_curves, CZuParamTarget::kMaxNumInstances, key));
}
}  // namespace

// Asked at every level of every count: the curve part stays out of line.
ZuUInt16 CZuParameterNodeBase::GetMaxNumInstances(CZuRegisteredObj* in_pGameObj) {
  const ZuUInt16 uMax = m_u16MaxNumInstance;
  // A limit of 0 means no limit and skips the curves, so a curve can change a limit but cannot
  // create one. Before the game sync manager exists the plain setting is used.
  if (uMax && m_dynamicParams.HasRtpc(CZuParamTarget::kMaxNumInstances) && g_pGameSyncMgr)
    return MaxNumInstancesFromCurves(*m_dynamicParams.RtpcCurves(), in_pGameObj);
  return uMax;
}

namespace {
// Most nodes set no limit: that case makes no call (a curve scales only a limit that is set).
inline ZuUInt16 MaxInstancesOf(CZuParameterNodeBase& in_node, CZuRegisteredObj* in_pGameObj) {
  return in_node.m_u16MaxNumInstance ? in_node.GetMaxNumInstances(in_pGameObj) : 0;
}
}  // namespace

// Chunks.

bool CZuParameterNodeBase::EnableActivityChunk() {
  if (m_pActivityChunk) return true;
  // The chunk takes its own copy of the limit scope, so SetIsGlobalLimit has to change both.
  m_pActivityChunk = ZuActivityChunk::Create(m_bIsGlobalLimit);
  if (!m_pActivityChunk) return false;
  m_pActivityChunk->m_Limiter.Init(this, nullptr, GetMaxNumInstances(nullptr), m_bKillNewest, m_bUseVirtualBehavior);
  // False can mean that this node has its chunk but one above could not be had, which is why
  // IncrementPlayCountValue cleans up for both cases.
  return OnNewActivityChunk();
}

bool CZuParameterNodeBase::OnNewActivityChunk() {
  bool bOk = true;
  if (m_pBusOutputNode) bOk = m_pBusOutputNode->EnableActivityChunk();
  // The call stands left of the && so that the parent gets its chunk even after the bus has
  // failed.
  if (m_pParentNode) bOk = m_pParentNode->EnableActivityChunk() && bOk;
  return bOk;
}

void CZuParameterNodeBase::CheckAndDeleteActivityChunk() {
  if (m_pActivityChunk && m_pActivityChunk->IsIdle()) DeleteActivityChunk();
}

void CZuParameterNodeBase::DisableActivityChunk() { CheckAndDeleteActivityChunk(); }

void CZuParameterNodeBase::DeleteActivityChunk() {
  if (!m_pActivityChunk) return;
  // The list flag lives in the chunk, so the node must leave the renderer's list while the chunk
  // still exists.
  if (m_pActivityChunk->m_bInURendererList) {
    CZuURenderer::RemoveFromActiveNodes(this);
    m_pActivityChunk->m_bInURendererList = false;
  }
  ZuActivityChunk* p = m_pActivityChunk;
  // Cleared before Destroy, so that whatever runs from there finds a node without a chunk.
  m_pActivityChunk = nullptr;
  p->Destroy();
  // Parent and bus may have been waiting for this one to go. Each idle one deletes its own chunk
  // in turn, so the deletion climbs until it meets a node still in use.
  SafeDisconnectActivityChunk();
}

void CZuParameterNodeBase::SafeDisconnectActivityChunk() {
  if (m_pParentNode) m_pParentNode->CheckAndDeleteActivityChunk();
  if (m_pBusOutputNode) m_pBusOutputNode->CheckAndDeleteActivityChunk();
}

ZURESULT CZuParameterNodeBase::AddToURendererActiveNodes() {
  if (!m_pActivityChunk || m_pActivityChunk->m_bInURendererList) return ZU_Success;
  const ZURESULT r = CZuURenderer::AddToActiveNodes(this);
  // The flag is set on success alone, so a failed add is tried again at the next call.
  if (r == ZU_Success) m_pActivityChunk->m_bInURendererList = true;
  return r;
}

void CZuParameterNodeBase::RemoveFromURendererActiveNodes() {
  // The node stays listed while any activity remains: with two state transitions, removing the
  // first leaves a count of 1 and changes nothing here.
  if (!m_pActivityChunk || !m_pActivityChunk->m_bInURendererList || m_pActivityChunk->m_ActivityCount.m_iCount != 0)
    return;
  CZuURenderer::RemoveFromActiveNodes(this);
  m_pActivityChunk->m_bInURendererList = false;
}

// Play counts.

ZURESULT CZuParameterNodeBase::IncrementPlayCountValue(bool in_bRouted, CZuParameterNodeBase* in_pChild) {
  if (!EnableActivityChunk()) {
    // Chunks enabled here and above for nothing go again.
    if (m_pActivityChunk) CheckAndDeleteActivityChunk();
    else SafeDisconnectActivityChunk();
    return ZU_Fail;
  }
  ZuActivityChunk* c = m_pActivityChunk;
  if (in_pChild) {
    // A child has one pair at most.
    ZuActivityChunk::PlayChildPair* pPair = nullptr;
    for (ZuActivityChunk::PlayChildPair& pair : c->m_Playing) {
      if (pair.pChild != in_pChild) continue;
      pPair = &pair;
      break;
    }
    if (pPair) {
      ++pPair->uCount;
      assert(pPair->uCount != 0);
    } else if (!c->m_Playing.AddLast({in_pChild, 1})) {
      // No total has been raised yet, so a chunk created just for this call is idle and goes away
      // again.
      CheckAndDeleteActivityChunk();
      return ZU_InsufficientMemory;
    }
  }
  ++c->m_PlayCount.m_iCount;
  if (in_bRouted) ++c->m_PlayCount.m_iRoutedCount;
  // The counts are 16 bits wide: more voices than that would wrap them.
  assert(c->m_PlayCount.m_iCount > 0);
  assert(c->m_PlayCount.m_iRoutedCount != INT16_MIN);
  return ZU_Success;
}

void CZuParameterNodeBase::DecrementPlayCountValue(bool in_bRouted, CZuParameterNodeBase* in_pChild) {
  if (!m_pActivityChunk) return;
  LowerPlayCount(*m_pActivityChunk, in_bRouted, in_pChild);
  DeleteIfIdle(*this);
}

// Takes one voice off this node and then lets go of what the count kept alive: the chunk, and with
// a limit per game object also that object's limiter once it is empty.
void CZuParameterNodeBase::DecrementOwnPlayCount(CZuRegisteredObj* in_pGameObj, bool in_bRouted,
                                                 CZuParameterNodeBase* in_pChild) {
  if (!m_pActivityChunk) return;
  LowerPlayCount(*m_pActivityChunk, in_bRouted, in_pChild);
  // One look at the chunk: an idle chunk has no per-object entries, so the game-object check finds
  // none and deletes the chunk itself.
  if (m_pActivityChunk->m_bIsGlobalLimit) DeleteIfIdle(*this);
  else CheckAndDeleteGameObjLimiter(in_pGameObj);
}

// Counts a voice here, then on the output bus, then up the parents. Bit 0 of uiFlagForwardToBus
// says that the voice still needs a bus; the first node that has one uses it and clears the bit.
// If node A has a bus and its child S has none, a voice of S counts as routed on S and A, and as
// not routed on A's parent.
ZURESULT CZuParameterNodeBase::IncrementPlayCount(CounterParameters& io_params, bool in_bNewInstance,
                                                  bool in_bSwitchingOutputBus) {
  const bool bRouted = (io_params.uiFlagForwardToBus & 1) != 0;
  CZuParameterNodeBase* const pFrom = io_params.pFromChild;
  ZURESULT res = ZU_Success;
  // Without a new instance the counts stay as they are, and the walk serves to collect limiters
  // for the voice.
  if (in_bNewInstance) {
    res = IncrementPlayCountValue(bRouted, pFrom);
    if (res != ZU_Success) {
      // Nothing above is counted and every node below undoes its own count: the voice has no counts.
      io_params.bCountFailed = true;
      if (io_params.pLimiters) io_params.pLimiters->RemoveAll();
      if (io_params.pPBI) io_params.pPBI->m_bWasPlayCountDecremented = true;
      return res;
    }
  }
  bool bMaxConsidered = io_params.bMaxConsidered;
  // Once a node that ignores its parent's limit has been passed, the parents above are counted but
  // their limits are not consulted.
  if (!bMaxConsidered) {
    // A count that merely moves to another bus skips the global limiter, so the move kicks no
    // voice there.
    if (!m_pActivityChunk || m_pActivityChunk->m_bIsGlobalLimit)
      res = in_bSwitchingOutputBus ? ZU_Success : ProcessGlobalLimiter(io_params, in_bNewInstance);
    else
      res = ProcessGameObjectLimiter(io_params, in_bNewInstance);
    bMaxConsidered = m_bIgnoreParentMaxNumInst;
  }

  bool bBusCounted = false;
  if (bRouted && m_pBusOutputNode) {
    // The bus path has limits of its own, so a decision made on the node path must not switch them
    // off.
    io_params.bMaxConsidered = false;
    io_params.uiFlagForwardToBus &= ~1;
    io_params.pFromChild = this;
    const ZURESULT r = m_pBusOutputNode->IncrementPlayCount(io_params, in_bNewInstance, in_bSwitchingOutputBus);
    if (io_params.bCountFailed) {
      // The failing level has counted nothing, so each level below takes back its own count on the
      // way out.
      if (in_bNewInstance) DecrementOwnPlayCount(io_params.pGameObj, bRouted, pFrom);
      return r;
    }
    res = Combine(res, r);
    bBusCounted = true;
  }
  if (m_pParentNode) {
    io_params.pFromChild = this;
    // The walk over the bus shares this struct and changes it, so the value for the parent path is
    // put back.
    io_params.bMaxConsidered = bMaxConsidered;
    const ZURESULT r = m_pParentNode->IncrementPlayCount(io_params, in_bNewInstance, in_bSwitchingOutputBus);
    if (io_params.bCountFailed) {
      if (in_bNewInstance) {
        if (bBusCounted) {
          // The bus had already succeeded when the parent failed. The undo uses fresh parameters
          // with the flag at 0, the value the bus was counted with; io_params has been changed by
          // the parent's walk.
          CounterParameters undo;
          undo.pGameObj = io_params.pGameObj;
          undo.pFromChild = this;
          undo.uiFlagForwardToBus = 0;
          m_pBusOutputNode->DecrementPlayCount(undo);
        }
        DecrementOwnPlayCount(io_params.pGameObj, bRouted, pFrom);
      }
      return r;
    }
    res = Combine(res, r);
  }
  return res;
}

// Retraces the path of IncrementPlayCount, so the caller must pass the same routing bit the voice
// was counted with, or the routed counts drift from the totals.
void CZuParameterNodeBase::DecrementPlayCount(CounterParameters& io_params) {
  const bool bRouted = (io_params.uiFlagForwardToBus & 1) != 0;
  const bool bMaxConsidered = io_params.bMaxConsidered;
  // Links are read first: deleting an idle chunk may not touch them, but the order stays plain.
  CZuParameterNodeBase* pBus = m_pBusOutputNode;
  CZuParameterNodeBase* pParent = m_pParentNode;
  DecrementOwnPlayCount(io_params.pGameObj, bRouted, io_params.pFromChild);
  if (bRouted && pBus) {
    io_params.uiFlagForwardToBus &= ~1;
    io_params.bMaxConsidered = false;
    io_params.pFromChild = this;
    pBus->DecrementPlayCount(io_params);
  }
  if (pParent) {
    io_params.pFromChild = this;
    io_params.bMaxConsidered = bMaxConsidered;
    pParent->DecrementPlayCount(io_params);
  }
}

// Limits.

ZURESULT CZuParameterNodeBase::KickIfOverGlobalLimit(CounterParameters& io_params, ZuUInt16 in_uMax) {
  // One kick in the whole walk is enough for a global limit: the voice kicked further down already
  // makes room.
  if (!m_pActivityChunk || !io_params.bAllowKick || io_params.ui16NumKicked != 0) return ZU_Success;
  CZuLimiter& l = m_pActivityChunk->m_Limiter;
  // Virtual voices do not use up the limit. With a maximum of 4, five voices of which two are
  // virtual leave room (3 < 4), but with one virtual voice the limit is reached (4 < 4 fails) and
  // one is kicked. Signed arithmetic keeps the difference from wrapping.
  if ((ZuInt32)l.GetCurrentCount() - (ZuInt32)l.GetCurrentVirtualCount() < (ZuInt32)in_uMax) return ZU_Success;
  CZuParameterNodeBase* pKicked;
  ++io_params.ui16NumKicked;
  return CZuURenderer::Kick(&l, in_uMax, io_params.fPriority, nullptr, m_bKillNewest, m_bUseVirtualBehavior, pKicked,
                            KickFrom_OverNodeLimit);
}

ZURESULT CZuParameterNodeBase::KickIfOverLimit(StructMaxInst*& io_pEntry, CounterParameters& io_params,
                                               ZuUInt16& io_uMax) {
  CZuParamTargetLimiter* l = io_pEntry ? io_pEntry->m_pLimiter : nullptr;
  if (!l || !io_params.bAllowKick) return ZU_Success;
  // Handed back even when it is 0, because the caller uses it to decide whether the voice joins
  // this limiter.
  io_uMax = l->GetMaxInstances();
  if (io_uMax == 0) return ZU_Success;
  // Voices kicked earlier in this walk may still be in the count, so they are subtracted: with a
  // maximum of 4, four voices and one already kicked, 3 < 4 holds and no second voice goes.
  if ((ZuInt32)l->GetCurrentCount() - (ZuInt32)io_params.ui16NumKicked - (ZuInt32)l->GetCurrentVirtualCount() <
      (ZuInt32)io_uMax)
    return ZU_Success;
  CZuParameterNodeBase* pKicked;
  ++io_params.ui16NumKicked;
  return CZuURenderer::Kick(l, io_uMax, io_params.fPriority, io_params.pGameObj, m_bKillNewest, m_bUseVirtualBehavior,
                            pKicked, KickFrom_OverNodeLimit);
}

ZURESULT CZuParameterNodeBase::ProcessGlobalLimiter(CounterParameters& io_params, bool in_bNewInstance) {
  const ZuUInt16 uMax = MaxInstancesOf(*this, nullptr);
  // A voice that is just registering again has not gone through the counting step, so the chunk
  // may not exist yet. If it cannot be had, the voice goes on without this limiter.
  if (!m_pActivityChunk) EnableActivityChunk();
  if (uMax == 0) return ZU_Success;
  // Joins the list before any kick is decided, so the limiter is recorded whatever the kick
  // returns.
  if (io_params.pLimiters && m_pActivityChunk) io_params.pLimiters->AddLast(&m_pActivityChunk->m_Limiter);
  return in_bNewInstance ? KickIfOverGlobalLimit(io_params, uMax) : ZU_Success;
}

ZURESULT CZuParameterNodeBase::ProcessGameObjectLimiter(CounterParameters& io_params, bool in_bNewInstance) {
  const ZuUInt16 uMax = MaxInstancesOf(*this, io_params.pGameObj);
  if (!m_pActivityChunk) return ZU_Success;
  ZuActivityChunk::PerObj* e = m_pActivityChunk->m_ListPlayCountPerObj.Exists(io_params.pGameObj);
  StructMaxInst* pEntry = e ? &e->item : nullptr;
  if (pEntry) {
    CZuParamTargetLimiter* l = pEntry->m_pLimiter;
    if (!l) return ZU_Success;
    ZURESULT r = ZU_Success;
    ZuUInt16 uLimiterMax = l->GetMaxInstances();
    if (in_bNewInstance) r = KickIfOverLimit(pEntry, io_params, uLimiterMax);
    // A new voice is judged by the maximum the limiter holds, a voice registering again by the
    // maximum computed just now.
    if ((in_bNewInstance ? uLimiterMax : uMax) != 0 && io_params.pLimiters) io_params.pLimiters->AddLast(l);
    return r;
  }
  // No kick for a new entry.
  const ZURESULT r = CreateGameObjectLimiter(io_params.pGameObj, pEntry, uMax);
  // The limiter is created even when there is no limit, though the voice does not join it;
  // ApplyMaxNumInstances can then give it a maximum later.
  if (pEntry && uMax != 0 && io_params.pLimiters) io_params.pLimiters->AddLast(pEntry->m_pLimiter);
  return r;
}

ZURESULT CZuParameterNodeBase::CreateGameObjectLimiter(CZuRegisteredObj* in_pGameObj, StructMaxInst*& out_pEntry,
                                                       ZuUInt16 in_uMax) {
  out_pEntry = nullptr;
  if (!m_pActivityChunk) return ZU_Fail;
  ZuActivityChunk::PerObjArray& list = m_pActivityChunk->m_ListPlayCountPerObj;
  ZuActivityChunk::PerObj* e = list.Exists(in_pGameObj);
  if (e && e->item.m_pLimiter) {
    // The entry keeps its limiter and its voices.
    out_pEntry = &e->item;
    return ZU_Success;
  }
  // Allocated before the entry is made, so running out of memory here adds no entry without a
  // limiter. If the entry cannot be had, the limiter is destroyed again.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuParamTargetLimiter));
  if (!p) return ZU_Fail;
  CZuParamTargetLimiter* l = ::new (p) CZuParamTargetLimiter();
  if (!e) e = list.Set(in_pGameObj);
  if (!e) {
    DestroyLimiter(l);
    return ZU_Fail;
  }
  l->Init(this, in_pGameObj, in_uMax, m_bKillNewest, m_bUseVirtualBehavior);
  e->item.m_pLimiter = l;
  out_pEntry = &e->item;
  return ZU_Success;
}

void CZuParameterNodeBase::CheckAndDeleteGameObjLimiter(CZuRegisteredObj* in_pGameObj) {
  if (!m_pActivityChunk) return;
  ZuActivityChunk::PerObjArray& list = m_pActivityChunk->m_ListPlayCountPerObj;
  ZuActivityChunk::PerObj* e = list.Exists(in_pGameObj);
  // Voices still in the limiter keep the entry alive, even though the count for this voice is
  // gone.
  if (e && (!e->item.m_pLimiter || e->item.m_pLimiter->IsEmpty())) {
    // The entry holds the sole pointer to its limiter, so the limiter is destroyed before the
    // entry is removed.
    DestroyLimiter(e->item.m_pLimiter);
    list.Unset(in_pGameObj);
    if (list.IsEmpty()) list.Term();
  }
  // Runs whether or not an entry was found, since the lowered count alone can have made the chunk
  // idle.
  CheckAndDeleteActivityChunk();
}

// Activity counts.

bool CZuParameterNodeBase::IncrementActivityCountValue(bool in_bRouted) {
  if (!EnableActivityChunk()) return false;
  ++m_pActivityChunk->m_ActivityCount.m_iCount;
  if (in_bRouted) ++m_pActivityChunk->m_ActivityCount.m_iRoutedCount;
  assert(m_pActivityChunk->m_ActivityCount.m_iCount != INT16_MIN);
  assert(m_pActivityChunk->m_ActivityCount.m_iRoutedCount != INT16_MIN);
  return true;
}

void CZuParameterNodeBase::DecrementActivityCountValue(bool in_bRouted) {
  if (!m_pActivityChunk) return;
  ZuActivityCounter& c = m_pActivityChunk->m_ActivityCount;
  // Stops at 0 because a failed increment is undone over the whole path, including nodes where it
  // never counted.
  if (c.m_iCount > 0) --c.m_iCount;
  if (in_bRouted && c.m_iRoutedCount > 0) --c.m_iRoutedCount;
  CheckAndDeleteActivityChunk();
}

// Unlike the play count, a failure does not stop the walk or undo anything: the remaining nodes
// are still counted, and the caller has to decrement the whole path after ZU_Fail.
ZURESULT CZuParameterNodeBase::IncrementActivityCount(ZuUInt16 in_flags) {
  bool bOk = IncrementActivityCountValue((in_flags & 1) != 0);
  if ((in_flags & 1) && m_pBusOutputNode) {
    bOk = m_pBusOutputNode->IncrementActivityCount(1) == ZU_Success && bOk;
    // The bus has taken the routed activity, so the parents above count it in their totals alone.
    in_flags &= ~1;
  }
  if (m_pParentNode) bOk = m_pParentNode->IncrementActivityCount(in_flags) == ZU_Success && bOk;
  return bOk ? ZU_Success : ZU_Fail;
}

void CZuParameterNodeBase::DecrementActivityCount(ZuUInt16 in_flags) {
  CZuParameterNodeBase* pBus = m_pBusOutputNode;
  CZuParameterNodeBase* pParent = m_pParentNode;
  DecrementActivityCountValue((in_flags & 1) != 0);
  if ((in_flags & 1) && pBus) {
    pBus->DecrementActivityCount(1);
    in_flags &= ~1;
  }
  if (pParent) pParent->DecrementActivityCount(in_flags);
}

// Shifts just the routed part; the totals stay, since the voices still play below this node.
// Negative arguments subtract.
void CZuParameterNodeBase::AddRoutedCounts(ZuInt16 in_iPlays, ZuInt16 in_iActivities) {
  if (!m_pActivityChunk) return;
  m_pActivityChunk->m_PlayCount.m_iRoutedCount = (ZuInt16)(m_pActivityChunk->m_PlayCount.m_iRoutedCount + in_iPlays);
  m_pActivityChunk->m_ActivityCount.m_iRoutedCount =
      (ZuInt16)(m_pActivityChunk->m_ActivityCount.m_iRoutedCount + in_iActivities);
}

bool CZuParameterNodeBase::StateTransitionAdded() {
  // Accepted even when the activity chunk cannot be had: the removal undoes the count either way.
  IncrementActivityCount(1);
  // Follows the count, because that is what creates the chunk this call needs.
  AddToURendererActiveNodes();
  return true;
}

void CZuParameterNodeBase::StateTransitionRemoved() {
  // A chunk that goes idle leaves the list as it is deleted.
  DecrementActivityCount(1);
  // Must come after the decrement: a node kept alive by its plays still has a chunk, and leaves
  // the list when its activity count is 0.
  RemoveFromURendererActiveNodes();
}

// Bus changes.

void CZuParameterNodeBase::DecrementAllCountBus(CZuParameterNodeBase* in_pBus, ZuInt16 in_iPlays, ZuInt16 in_iActivities) {
  for (ZuInt16 i = 0; i < in_iActivities; ++i) in_pBus->DecrementActivityCount(1);
  for (ZuInt16 i = 0; i < in_iPlays; ++i) {
    CounterParameters params;
    params.pFromChild = this;
    in_pBus->DecrementPlayCount(params);
  }
}

ZURESULT CZuParameterNodeBase::IncrementAllCountBus(CZuParameterNodeBase* in_pBus, ZuInt16 in_iPlays,
                                                    ZuInt16 in_iActivities) {
  for (ZuInt16 i = 0; i < in_iActivities; ++i) {
    if (in_pBus->IncrementActivityCount(1) != ZU_Success) {
      DecrementAllCountBus(in_pBus, 0, (ZuInt16)(i + 1));  // the failed one counted where it could
      return ZU_Fail;
    }
  }
  for (ZuInt16 i = 0; i < in_iPlays; ++i) {
    CounterParameters params;
    params.pFromChild = this;
    in_pBus->IncrementPlayCount(params, true, true);
    if (params.bCountFailed) {
      // Passes i, not i + 1, because a failed play count has already undone itself. If the third
      // play fails, i is 2 and two plays are taken back, along with all the activities.
      DecrementAllCountBus(in_pBus, i, in_iActivities);
      return ZU_Fail;
    }
  }
  return ZU_Success;
}

// Must run while m_pBusOutputNode still holds the old bus. The caller has to use io_pNewBus as it
// stands afterwards: it becomes null when the counts could not move to the new bus.
void CZuParameterNodeBase::AdjustCount(CZuParameterNodeBase*& io_pNewBus) {
  if (!m_pActivityChunk || io_pNewBus == m_pBusOutputNode) return;
  ClearLimiters();
  CZuURenderer::SetLimitersDirty();
  const ZuInt16 p = m_pActivityChunk->m_PlayCount.m_iRoutedCount;
  const ZuInt16 a = m_pActivityChunk->m_ActivityCount.m_iRoutedCount;
  if (p == 0 && a == 0) return;

  // Out of the old routing: ancestors up to the routing node lose them, and so does its bus.
  CZuParameterNodeBase* pRouting = this;
  // With a bus of its own the node is the routing node and the loop does not run. Otherwise, if
  // the grandparent holds the bus, parent and grandparent both lose the routed counts and the
  // grandparent's bus is lowered.
  while (pRouting && !pRouting->m_pBusOutputNode) {
    pRouting = pRouting->m_pParentNode;
    if (pRouting) pRouting->AddRoutedCounts((ZuInt16)-p, (ZuInt16)-a);
  }
  if (pRouting) pRouting->DecrementAllCountBus(pRouting->m_pBusOutputNode, p, a);

  if (io_pNewBus && IncrementAllCountBus(io_pNewBus, p, a) == ZU_Success) return;
  // No new bus, or the counts could not move there: they go back to the routing above.
  io_pNewBus = nullptr;
  // Without a bus of its own the node's output goes through its ancestors again, so each regains
  // the routed counts up to and including the first one with a bus.
  for (CZuParameterNodeBase* x = m_pParentNode; x; x = x->m_pParentNode) {
    x->AddRoutedCounts(p, a);
    if (x->m_pBusOutputNode) {
      x->IncrementAllCountBus(x->m_pBusOutputNode, p, a);
      break;
    }
  }
}

// Parent changes.

void CZuParameterNodeBase::MoveCountsToParent(CZuParameterNodeBase* in_pNewParent) {
  // Has to run while m_pParentNode still holds the old parent, since that is where the counts are
  // taken from.
  if (!m_pActivityChunk || in_pNewParent == m_pParentNode) return;
  const ZuInt16 plays = m_pActivityChunk->m_PlayCount.m_iCount;
  const ZuInt16 activities = m_pActivityChunk->m_ActivityCount.m_iCount;
  if (plays <= 0 && activities <= 0) return;
  // The routed part went on to the parents still to be routed, unless this node's own bus took it.
  const ZuInt16 routedPlays = m_pBusOutputNode ? 0 : m_pActivityChunk->m_PlayCount.m_iRoutedCount;
  const ZuInt16 routedActivities = m_pBusOutputNode ? 0 : m_pActivityChunk->m_ActivityCount.m_iRoutedCount;
  ClearLimiters();
  CZuURenderer::SetLimitersDirty();
  // The first in_iRouted counts carry the routing bit: of five plays with two routed, indices 0
  // and 1 pass 1 and the other three pass 0. The old and the new parent see the same split, so
  // what one loses the other gains.
  auto params = [this](ZuInt16 in_i, ZuInt16 in_iRouted) {
    CounterParameters p;
    p.pFromChild = this;
    p.uiFlagForwardToBus = in_i < in_iRouted ? 1 : 0;
    // No limit decisions for counts that only move: the voices register again (limiters dirty).
    p.bMaxConsidered = true;
    return p;
  };
  if (CZuParameterNodeBase* pOld = m_pParentNode) {
    for (ZuInt16 i = 0; i < activities; ++i) pOld->DecrementActivityCount(i < routedActivities ? 1 : 0);
    for (ZuInt16 i = 0; i < plays; ++i) {
      CounterParameters p = params(i, routedPlays);
      pOld->DecrementPlayCount(p);
    }
  }
  // A detached node keeps its own counts; there is just nobody above to pass them to.
  if (!in_pNewParent) return;
  for (ZuInt16 i = 0; i < activities; ++i) in_pNewParent->IncrementActivityCount(i < routedActivities ? 1 : 0);
  for (ZuInt16 i = 0; i < plays; ++i) {
    CounterParameters p = params(i, routedPlays);
    in_pNewParent->IncrementPlayCount(p, true, true);
    // Out of memory: the rest stays uncounted there, as the bus move leaves it.
    if (p.bCountFailed) return;
  }
}

// Limit settings.

void CZuParameterNodeBase::ClearLimiters() {
  // Covers the active tree below in three steps: voices held by this node's limiters, then its own
  // voices, which may sit in limiters of other nodes, then the playing children, which do the
  // same.
  if (!m_pActivityChunk) return;
  ForEachLimiter(m_pActivityChunk, [](CZuLimiter& io_l) { ClearVoicesOf(io_l); });
  for (CZuPBI* p : m_pActivityChunk->m_listPBI) p->ClearLimiters();
  m_pActivityChunk->ForEachPlayingChild([](CZuParameterNodeBase* in_pChild) { in_pChild->ClearLimiters(); });
}

// Emptying the limiters is half the work; the dirty mark is what gets the voices registered again
// under the new settings.
void CZuParameterNodeBase::ClearLimitersAndMakeDirty() {
  if (!IsActive()) return;
  ClearLimiters();
  CZuURenderer::SetLimitersDirty();
}

void CZuParameterNodeBase::ApplyMaxNumInstances(ZuUInt16 in_u16Max) {
  // Clamped to what the 10-bit field holds: 2000 becomes 1023, where plain truncation would store
  // 976.
  m_u16MaxNumInstance = in_u16Max > 1023 ? 1023 : in_u16Max;
  if (!m_pActivityChunk) return;
  const ZuUInt16 uMax = m_u16MaxNumInstance;
  // Updates the limiter kind that the chunk's scope uses; the limiters of the other kind are left
  // alone.
  if (m_pActivityChunk->m_bIsGlobalLimit) m_pActivityChunk->m_Limiter.SetMaxInstances(uMax);
  else
    for (ZuActivityChunk::PerObj& e : m_pActivityChunk->m_ListPlayCountPerObj)
      if (e.item.m_pLimiter) e.item.m_pLimiter->SetMaxInstances(uMax);
}

void CZuParameterNodeBase::SetMaxNumInstances(ZuUInt16 in_u16Max) {
  // With a curve on this property just the base setting is stored. The limiters keep their present
  // maximum, because the plain number is not what they should hold.
  if (m_dynamicParams.HasRtpc(CZuParamTarget::kMaxNumInstances)) {
    m_u16MaxNumInstance = in_u16Max > 1023 ? 1023 : in_u16Max;
    return;
  }
  if (in_u16Max == m_u16MaxNumInstance) return;
  ApplyMaxNumInstances(in_u16Max);
  ClearLimitersAndMakeDirty();
}

void CZuParameterNodeBase::SetMaxReachedBehavior(bool in_bKillNewest) {
  if (in_bKillNewest == m_bKillNewest) return;
  m_bKillNewest = in_bKillNewest;
  if (!m_pActivityChunk) return;
  ForEachLimiter(m_pActivityChunk, [in_bKillNewest](CZuLimiter& io_l) {
    // Limiters that already have the wanted order are left out, as a swap would turn them the
    // wrong way round.
    if (io_l.m_bDoesKillNewest != in_bKillNewest) io_l.SwapOrdering();
  });
}

void CZuParameterNodeBase::SetOverLimitBehavior(bool in_bUseVirtual) {
  if (in_bUseVirtual == m_bUseVirtualBehavior) return;
  m_bUseVirtualBehavior = in_bUseVirtual;
  if (!m_pActivityChunk) return;
  // This flag does not affect the order of the voices, so unlike a change of kill order it needs
  // no reordering.
  ForEachLimiter(m_pActivityChunk, [in_bUseVirtual](CZuLimiter& io_l) { io_l.m_bAllowUseVirtualBehavior = in_bUseVirtual; });
}

void CZuParameterNodeBase::SetIsGlobalLimit(bool in_bIsGlobal) {
  if (in_bIsGlobal == m_bIsGlobalLimit) return;
  m_bIsGlobalLimit = in_bIsGlobal;
  if (!m_pActivityChunk) return;
  // Voices must leave while the old limiters still exist; the limiters per game object are
  // destroyed below, and no voice may still be registered in them.
  ClearLimiters();
  m_pActivityChunk->m_bIsGlobalLimit = in_bIsGlobal;
  if (in_bIsGlobal) {
    // Going global drops the limiters per game object. In the other direction nothing is built
    // here: ProcessGameObjectLimiter creates each one when a voice of that object comes by.
    for (ZuActivityChunk::PerObj& e : m_pActivityChunk->m_ListPlayCountPerObj) DestroyLimiter(e.item.m_pLimiter);
    m_pActivityChunk->m_ListPlayCountPerObj.Term();
  }
  CZuURenderer::SetLimitersDirty();
}
