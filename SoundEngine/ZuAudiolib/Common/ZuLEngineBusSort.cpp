/*
 * Orders the bus instances so that, as far as cycles allow, a bus stands before the buses that
 * feed it, and turns their connections into cells of the adjacency matrix. SortVPLs acts only when
 * m_bVPLsDirty is set: VPLRefreshDepth walks from the top-level instances towards their inputs,
 * setting depths, marking feedback and collecting edges. A counting sort then places the instances
 * by depth, and SortSiblingVPLs refines the levels when there are cycles. An error return leaves
 * the dirty flag set, so the next call sorts again.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineBusSort.h"

#include <algorithm>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"

CZuLEngine::VPLArray CZuLEngine::m_arrayVPLs;
CZuAdjacencyMatrix CZuLEngine::m_vplAdjacencyMatrix;
bool CZuLEngine::m_bVPLsDirty = false;
bool CZuLEngine::m_bVPLsHaveCycles = false;

namespace {

// No output connection, and no bus or a top bus.
bool IsTopLevel(ZuVPL* in_pVPL) {
  const ZU::CZuBusCtx& ctx = in_pVPL->GetBusContext();
  return in_pVPL->m_connections.IsEmpty() && (!ctx.HasBus() || ctx.IsTopBusCtx());
}

// Connections into instances at in_iDepth that are not feedback.
ZuUInt32 NumForwardConnectionsToDepth(const ZuVPL* in_pVPL, ZuInt32 in_iDepth) {
  ZuUInt32 n = 0;
  for (ZuMixConnection* p = in_pVPL->m_connections.First(); p; p = p->pNextLightItem)
    if (!p->m_bFeedback && p->GetOutputBus()->m_iDepth == in_iDepth) ++n;
  return n;
}

template <class T>
T* TempArray(ZuUInt32 in_uCount) {
  return static_cast<T*>(ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick,
                                               (size_t)in_uCount * sizeof(T), (ZuUInt32)alignof(T)));
}

struct IndexedVPL {
  ZuVPL* pVPL;
  ZuUInt32 uIndex;
  bool operator<(const IndexedVPL& in_other) const { return pVPL < in_other.pVPL; }
};

// The sorted index of in_pVPL, from the table sorted by address; ~0 when absent.
ZuUInt32 IndexOf(const IndexedVPL* in_pTable, ZuUInt32 in_uCount, ZuVPL* in_pVPL) {
  // The 0 is filler: the comparison looks at addresses only.
  const IndexedVPL key{in_pVPL, 0};
  const IndexedVPL* p = std::lower_bound(in_pTable, in_pTable + in_uCount, key);
  return p != in_pTable + in_uCount && p->pVPL == in_pVPL ? p->uIndex : ~0u;
}

}  // namespace

void CZuLEngine::VPLRefreshDepth(ZuVPL* in_pVPL, ZuInt32 in_iDepth, VPLGraphMetadata& io_meta) {
  // Meeting a marked instance among the inputs further down means a loop. The mark must come off
  // on return, or a second path to the same instance would pass for feedback.
  in_pVPL->m_bOnSortPath = true;
  in_pVPL->m_iDepth = in_iDepth;
  if (in_iDepth > io_meta.iMaxDepth) io_meta.iMaxDepth = in_iDepth;
  for (ZuMixConnection* pConn = in_pVPL->m_inputs.First(); pConn; pConn = pConn->pNextInput) {
    if (!pConn->m_pOwner || !pConn->m_pOwner->m_bIsABus) continue;  // a voice
    ZuVPL* pInput = static_cast<ZuVPL*>(pConn->m_pOwner);
    // Noted before the feedback test and again on repeated walks, so the list can hold feedback
    // edges and duplicates.
    if (!io_meta.adjacencyList.AddLast(VPLGraphEdge{in_pVPL, pInput})) io_meta.eResult = ZU_InsufficientMemory;
    pConn->m_bFeedback = pInput->m_bOnSortPath;
    if (pInput->m_bOnSortPath) {
      io_meta.bHasCycles = true;
      continue;
    }
    // The longest path decides the depth. If M has inputs A and B, and B also has input A, then A
    // first gets depth 1 from M; B at depth 1 finds 1 <= 1 and walks A again at depth 2.
    if (pInput->m_iDepth <= in_iDepth) VPLRefreshDepth(pInput, in_iDepth + 1, io_meta);
  }
  in_pVPL->m_bOnSortPath = false;
}

void CZuLEngine::SortSiblingVPLs(VPLArray& io_array, ZuInt32 in_iDepth, ZuUInt32 in_uStart, ZuUInt32 in_uLength) {
  // Stable, fewest connections to siblings first. Levels are short: an insertion sort over the keys.
  ZuVPL** p = io_array.Data() + in_uStart;
  ZuUInt32* pKeys = TempArray<ZuUInt32>(in_uLength);
  if (!pKeys) return;  // the order by depth stands
  for (ZuUInt32 i = 0; i < in_uLength; ++i) pKeys[i] = NumForwardConnectionsToDepth(p[i], in_iDepth);
  for (ZuUInt32 i = 1; i < in_uLength; ++i) {
    ZuVPL* pVPL = p[i];
    const ZuUInt32 key = pKeys[i];
    ZuUInt32 j = i;
    // The strict comparison keeps equal keys in order: A, B, C with keys 1, 0, 0 become B, C, A.
    for (; j > 0 && pKeys[j - 1] > key; --j) {
      p[j] = p[j - 1];
      pKeys[j] = pKeys[j - 1];
    }
    p[j] = pVPL;
    pKeys[j] = key;
  }
}

ZURESULT CZuLEngine::SortVPLs() {
  if (!m_bVPLsDirty) return ZU_Success;
  const ZuUInt32 uNum = m_arrayVPLs.Length();
  m_vplAdjacencyMatrix.Clear();
  if (uNum == 0) {
    m_bVPLsHaveCycles = false;
    m_bVPLsDirty = false;
    return ZU_Success;
  }
  if (m_vplAdjacencyMatrix.Rows() < uNum) {
    const ZURESULT e = m_vplAdjacencyMatrix.Resize(uNum, uNum);
    if (e != ZU_Success) return e;
  }
  ZuVPL** pVPLs = m_arrayVPLs.Data();
  for (ZuUInt32 i = 0; i < uNum; ++i) {
    pVPLs[i]->m_iDepth = -1;
    pVPLs[i]->m_bOnSortPath = false;
  }

  VPLGraphMetadata meta;
  if (meta.adjacencyList.Reserve(uNum * 4) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < uNum; ++i)
    if (IsTopLevel(pVPLs[i])) VPLRefreshDepth(pVPLs[i], 0, meta);
  if (meta.eResult != ZU_Success) return meta.eResult;

  // Counting sort by depth, stable; the unreached last, in reverse order.
  const ZuUInt32 uLevels = (ZuUInt32)(meta.iMaxDepth + 1);
  ZuUInt32* pStarts = TempArray<ZuUInt32>(uLevels + 2);
  ZuVPL** pOld = TempArray<ZuVPL*>(uNum);
  IndexedVPL* pTable = TempArray<IndexedVPL>(uNum);
  if (!pStarts || !pOld || !pTable) return ZU_InsufficientMemory;
  for (ZuUInt32 d = 0; d < uLevels + 2; ++d) pStarts[d] = 0;
  for (ZuUInt32 i = 0; i < uNum; ++i) {
    pOld[i] = pVPLs[i];
    // Counting one slot up makes the running sums the level starts. Depths 0, 1, 1, 0 give counts
    // 0, 2, 2 and sums 0, 2, 4: level 1 starts at 2, and 4 instances were reached.
    if (pVPLs[i]->m_iDepth >= 0) ++pStarts[pVPLs[i]->m_iDepth + 1];
  }
  for (ZuUInt32 d = 1; d <= uLevels; ++d) pStarts[d] += pStarts[d - 1];
  const ZuUInt32 uReached = pStarts[uLevels];
  ZuUInt32 uUnreached = uReached;
  for (ZuUInt32 i = uNum; i-- > 0;)
    if (pOld[i]->m_iDepth < 0) pVPLs[uUnreached++] = pOld[i];
  for (ZuUInt32 i = 0; i < uNum; ++i) {
    const ZuInt32 d = pOld[i]->m_iDepth;
    if (d >= 0) pVPLs[pStarts[d]++] = pOld[i];
  }
  // pStarts[d] is now the end of level d; level d starts at the end of level d - 1.
  m_bVPLsHaveCycles = meta.bHasCycles;
  if (meta.bHasCycles) {
    // Level 0 is passed over because its instances have no output connections. Without cycles an
    // input lies deeper than the bus it feeds, so siblings cannot be connected.
    for (ZuUInt32 d = 1; d < uLevels; ++d) {
      const ZuUInt32 uStart = pStarts[d - 1];
      if (pStarts[d] - uStart > 1) SortSiblingVPLs(m_arrayVPLs, (ZuInt32)d, uStart, pStarts[d] - uStart);
    }
  }

  for (ZuUInt32 i = 0; i < uNum; ++i) pTable[i] = IndexedVPL{pVPLs[i], i};
  std::sort(pTable, pTable + uNum);
  for (const VPLGraphEdge& edge : meta.adjacencyList) {
    const ZuUInt32 i = IndexOf(pTable, uNum, edge.pOutput);
    const ZuUInt32 k = IndexOf(pTable, uNum, edge.pInput);
    // An edge back to an earlier instance (k < i) or to itself (k == i) sets no cell, so two
    // instances can never wait for each other.
    if (i != ~0u && k != ~0u && k > i) m_vplAdjacencyMatrix.Set(i, k);
  }
  // Top-level instances one after another, the last one first.
  const ZuUInt32 uTop = uLevels ? pStarts[0] : 0;
  for (ZuUInt32 i = 0; i + 1 < uTop; ++i) m_vplAdjacencyMatrix.Set(i, i + 1);

  m_bVPLsDirty = false;
  return ZU_Success;
}
