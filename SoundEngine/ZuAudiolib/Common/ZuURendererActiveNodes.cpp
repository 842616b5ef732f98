#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

namespace {
ZuArray<CZuParameterNodeBase*, CZuParameterNodeBase*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> s_activeNodes;
bool s_bActiveNodesRequiresGC = false;
}  // namespace

ZURESULT CZuURenderer::AddToActiveNodes(CZuParameterNodeBase* in_pNode) {
  return s_activeNodes.AddLast(in_pNode) ? ZU_Success : ZU_InsufficientMemory;
}

void CZuURenderer::RemoveFromActiveNodes(CZuParameterNodeBase* in_pNode) {
  for (CZuParameterNodeBase*& p : s_activeNodes)
    if (p == in_pNode) {
      p = nullptr;
      s_bActiveNodesRequiresGC = true;
      return;
    }
}

ZuUInt32 CZuURenderer::NumActiveNodes() {
  ZuUInt32 u = 0;
  for (CZuParameterNodeBase* p : s_activeNodes) u += p != nullptr;
  return u;
}

void CZuURenderer::GarbageCollectActiveNodes() {
  ZuSeamCalls::Record("CZuURenderer::GarbageCollectActiveNodes");
  if (!s_bActiveNodesRequiresGC) return;
  for (ZuUInt32 i = 0; i < s_activeNodes.Length();) {
    if (s_activeNodes[i]) ++i;
    else s_activeNodes.EraseSwap(i);
  }
  if (s_activeNodes.IsEmpty()) s_activeNodes.Term();
  s_bActiveNodesRequiresGC = false;
}
