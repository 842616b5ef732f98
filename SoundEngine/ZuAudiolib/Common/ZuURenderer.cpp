/*
 * Keeps the list of voices and passes engine-wide requests on to them, to the active nodes and to
 * the lower engine. Voices enter through EnqueueContext and leave through DequeueContext, after
 * which DestroyPBI frees them. Global commands go to state transitions, then active nodes, then
 * voices; when a slot or media goes away, the voices are told first and the mix busses dropped
 * after them. The list is static, so Init and Term bracket one use of it.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeRule.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "ZU/SoundEngine/Common/ZuStateAware.h"

// The voices are linked through their own pNextItem. RemoveItem needs the predecessor, and
// pPrevItem supplies it without a walk.
CZuURenderer::ZuListCtxs CZuURenderer::m_listCtxs;
std::atomic<ZuUInt32> CZuURenderer::m_uNumVirtualizedSounds{0};
bool CZuURenderer::m_bBusInvalid = false;

ZURESULT CZuURenderer::Init() {
  ZuSeamCalls::Record("CZuURenderer::Init");
  // Static, so the count of an earlier run would otherwise carry over.
  m_uNumVirtualizedSounds = 0;
  ZURESULT e = InitContextNotifs();
  if (e == ZU_Success) e = InitActiveNodes();
  if (e != ZU_Success) {
    TermActiveNodes();
    TermContextNotifs();
    return e;
  }
  return CZuLEngine::Init();
}

void CZuURenderer::Term() {
  ZuSeamCalls::Record("CZuURenderer::Term");
  CZuLEngine::Term();
  // What the lower engine reported on its way out is delivered before the voices go: the queue
  // points into them.
  PerformContextNotif();
  // Each pass takes the head off. This relies on DequeueContext giving the new head a null
  // pPrevItem; with a stale one the head would look unlisted and the loop would not end.
  while (CZuPBI* p = m_listCtxs.First()) {
    DequeueContext(p);
    DestroyPBI(p);
  }
  TermActiveNodes();
  TermContextNotifs();
  TermLimiters();
  CZuParamTarget::TermTargets();
}

void CZuURenderer::EnqueueContext(CZuPBI* in_pPBI) {
  // Read before AddLast, after which Last() would be the voice itself.
  in_pPBI->pPrevItem = m_listCtxs.Last();
  m_listCtxs.AddLast(in_pPBI);
}

void CZuURenderer::DequeueContext(CZuPBI* in_pPBI) {
  CZuPBI* pPrev = in_pPBI->pPrevItem;
  // A voice counts as listed when its predecessor, or the list head, points to it. One that is not
  // listed is left alone, so a second call does nothing.
  if (pPrev ? pPrev->pNextItem != in_pPBI : m_listCtxs.First() != in_pPBI) return;
  CZuPBI* pNext = in_pPBI->pNextItem;
  m_listCtxs.RemoveItem(in_pPBI, pPrev);
  if (pNext) pNext->pPrevItem = pPrev;
  in_pPBI->pNextItem = nullptr;
  in_pPBI->pPrevItem = nullptr;
}

// Does not unlink the voice from m_listCtxs, so the caller has to dequeue it first, as Term does.
void CZuURenderer::DestroyPBI(CZuPBI* in_pPBI) {
  CZuLEngineCmds::DequeuePBI(in_pPBI);
  in_pPBI->Term(false);
  CZuPBI::Free(in_pPBI);
}

ZuReal32 CZuURenderer::GetMinDistance(const ZuChannelEmitter* in_pPositions, ZuUInt32 in_uNumPositions,
                                      const ZuListenerSet& in_listeners) {
  // Returned as it is when there is no listener data or no position, and it caps larger distances.
  ZuReal32 fMin = 1.0e10f;
  for (const ZuGameObjectID id : in_listeners) {
    const CZuListener* pListener = CZuListener::GetListenerData(id);
    if (!pListener) continue;
    const ZuVector64& l = pListener->data.position.position;
    for (ZuUInt32 i = 0; i < in_uNumPositions; ++i) {
      const ZuVector64& e = in_pPositions[i].position.position;
      // Subtracted before narrowing to float: in doubles 100000001 minus 100000000 gives 1, while
      // as floats both would round to the same number. An offset of 3, 4, 0 with a scaling factor
      // of 2 then gives 5 / 2 = 2.5.
      const ZuReal32 dx = (ZuReal32)(e.X - l.X), dy = (ZuReal32)(e.Y - l.Y), dz = (ZuReal32)(e.Z - l.Z);
      const ZuReal32 d = sqrtf(dx * dx + dy * dy + dz * dz) / pListener->data.fScalingFactor;
      if (d < fMin) fMin = d;  // NaN never compares less; infinity never wins
    }
  }
  return fMin;
}

namespace {
void ApplyToStateTransitions(const ActionParams& in_params) {
  if (!CZuStateAware::IsActionApplicableToStateTransitions(in_params) || !g_pTransitionManager) return;
  // Whatever passes the test above and is not a resume pauses.
  if (in_params.eType == ActionParamType_Resume) g_pTransitionManager->ResumeAllStateTransitions();
  else g_pTransitionManager->PauseAllStateTransitions();
}

// Active nodes that are not holes; an action may add or remove nodes meanwhile.
template <class F>
void ForEachActiveNode(const CZuURenderer::ZuArrayNodes& in_nodes, F&& in_fn) {
  for (ZuUInt32 i = 0; i < in_nodes.Length(); ++i)
    if (CZuParameterNodeBase* p = in_nodes[i]) in_fn(p);
}
}  // namespace

void CZuURenderer::ProcessCommandAnyNode(ActionParams& in_params) {
  // The interface's tests check which global requests reach the renderer.
  ZuSeamCalls::Record("CZuURenderer::ProcessCommandAnyNode", ZuPackActionParams(in_params));
  ApplyToStateTransitions(in_params);
  ForEachActiveNode(m_activeNodes, [&](CZuParameterNodeBase* p) { p->ExecuteActionNoPropagate(in_params); });
  // The next voice is read first: a voice may leave the list meanwhile.
  for (CZuPBI* p = m_listCtxs.First(); p;) {
    CZuPBI* pNext = p->pNextItem;
    p->ProcessCommand(in_params);
    p = pNext;
  }
}

void CZuURenderer::ProcessCommandAnyNodeExcept(ActionParamsExcept& in_params) {
  ZuSeamCalls::Record("CZuURenderer::ProcessCommandAnyNodeExcept", ZuPackActionParams(in_params));
  const ExceptionList* pList = in_params.pExeceptionList;
  // An empty exception list makes this the same as ProcessCommandAnyNode, with the state
  // transitions switched through the manager in one go.
  if (!pList || pList->IsEmpty()) {
    ApplyToStateTransitions(in_params);
    ForEachActiveNode(m_activeNodes, [&](CZuParameterNodeBase* p) { p->ExecuteActionNoPropagate(in_params); });
  } else {
    // Excepted nodes keep their state transitions too: each other node pauses or resumes its own.
    const bool bStates = CZuStateAware::IsActionApplicableToStateTransitions(in_params);
    ForEachActiveNode(m_activeNodes, [&](CZuParameterNodeBase* p) {
      if (ZuNodeRule::IsExcepted(p, *pList)) return;
      p->ExecuteActionNoPropagate(in_params);
      if (bStates) p->ApplyActionToStateTransitions(in_params);
    });
  }
  for (CZuPBI* p = m_listCtxs.First(); p;) {
    CZuPBI* pNext = p->pNextItem;
    CZuParameterNodeBase* pNode = p->GetSoundNode();
    // A voice with no sound node cannot be excepted and gets the command.
    if (!pList || pList->IsEmpty() || !pNode || !ZuNodeRule::IsExcepted(pNode, *pList)) p->ProcessCommand(in_params);
    p = pNext;
  }
}

void CZuURenderer::StopAllUsingThisSlot(CZuUsageSlot* in_pSlot) {
  ZuSeamCalls::Record("CZuURenderer::StopAllUsingThisSlot", (ZuUInt64)(ZuUIntPtr)in_pSlot);
  // The duration is 0, so the stop does not fade on data that is about to go.
  TransParamsBase trans{0, ZuCurveInterpolation_Linear};
  for (CZuPBI* p = m_listCtxs.First(); p;) {
    CZuPBI* pNext = p->pNextItem;
    if (p->NotifySlotUnloading(in_pSlot)) {
      p->_Stop(trans, true);
      if (g_pAudioMgr) g_pAudioMgr->StopPendingAction(p->GetSoundNode(), nullptr, 0);
    }
    p = pNext;
  }
  CZuLEngine::DropMixBussesUsingThisSlot(in_pSlot);
}

namespace {
void NotifyAllMediaUnloading(CZuURenderer::ZuListCtxs const& in_list, const void* in_pMedia, bool in_bDrop) {
  for (CZuPBI* p = in_list.First(); p;) {
    CZuPBI* pNext = p->pNextItem;
    p->NotifyMediaUnloading(in_pMedia, true, in_bDrop);
    p = pNext;
  }
}
}  // namespace

void CZuURenderer::StopAllUsingThisMedia(const void* in_pMedia) {
  ZuSeamCalls::Record("CZuURenderer::StopAllUsingThisMedia", (ZuUInt64)(ZuUIntPtr)in_pMedia);
  // Same walk as in DropAllUsingThisMedia; the false passed as in_bDrop is what tells a voice the
  // two requests apart.
  NotifyAllMediaUnloading(m_listCtxs, in_pMedia, false);
  CZuLEngine::DropMixBussesUsingThisMedia(in_pMedia);
}

void CZuURenderer::DropAllUsingThisMedia(const void* in_pMedia) {
  ZuSeamCalls::Record("CZuURenderer::DropAllUsingThisMedia", (ZuUInt64)(ZuUIntPtr)in_pMedia);
  NotifyAllMediaUnloading(m_listCtxs, in_pMedia, true);
  CZuLEngine::DropMixBussesUsingThisMedia(in_pMedia);
}
