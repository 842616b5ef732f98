/*
 * Keeps the array of active nodes, whose storage is reserved at initialisation and released at
 * termination. Removing a node only nulls its slot, so the other entries keep their places until
 * the frame's collection closes the holes. Between the two, a reader of the array can meet null
 * entries and has to skip them, as the count does.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"

CZuURenderer::ZuArrayNodes CZuURenderer::m_activeNodes;
bool CZuURenderer::m_bActiveNodesRequiresGC = false;

namespace {
const ZuUInt32 kReservedActiveNodes = 64;
bool s_bReserved = false;  // storage kept from initialisation to termination
}  // namespace

ZURESULT CZuURenderer::InitActiveNodes() {
  m_bActiveNodesRequiresGC = false;
  s_bReserved = m_activeNodes.Reserve(kReservedActiveNodes) == ZU_Success;
  return s_bReserved ? ZU_Success : ZU_InsufficientMemory;
}

void CZuURenderer::TermActiveNodes() {
  m_activeNodes.Term();
  m_bActiveNodesRequiresGC = false;
  s_bReserved = false;
}

ZURESULT CZuURenderer::AddToActiveNodes(CZuParameterNodeBase* in_pNode) {
  return m_activeNodes.AddLast(in_pNode) ? ZU_Success : ZU_InsufficientMemory;
}

void CZuURenderer::RemoveFromActiveNodes(CZuParameterNodeBase* in_pNode) {
  for (CZuParameterNodeBase*& p : m_activeNodes)
    if (p == in_pNode) {
      // Only the first match is cleared: a node added twice needs two removals.
      p = nullptr;
      m_bActiveNodesRequiresGC = true;
      return;
    }
}

ZuUInt32 CZuURenderer::NumActiveNodes() {
  ZuUInt32 u = 0;
  for (CZuParameterNodeBase* p : m_activeNodes) u += p != nullptr;
  return u;
}

void CZuURenderer::GarbageCollectActiveNodes() {
  ZuFrameProbe::At(ZuFrameProbe::Step_ActiveNodesGC);
  if (!m_bActiveNodesRequiresGC) return;
  // Each hole takes the current last entry; the array keeps its storage, which needs no allocation.
  for (ZuUInt32 i = 0; i < m_activeNodes.Length();) {
    // The index stays put after a swap because the entry moved in may itself be a hole: [A, null,
    // B, null] becomes [A, null, B], then [A, B].
    if (m_activeNodes[i]) ++i;
    else m_activeNodes.EraseSwap(i);
  }
  if (m_activeNodes.IsEmpty() && !s_bReserved) m_activeNodes.Term();
  m_bActiveNodesRequiresGC = false;
}
