/*
 * Ties a target to one node whose parameter changes it follows, and applies the curves it refers
 * to itself. A static hash list, keyed by root node, chains the targets of each root, so they can
 * be found and walked from the node pointer alone. Registration joins this list before it asks the
 * node; leaving takes the target out of the list first, then out of the node. Each added curve
 * also registers its game sync, which is dropped again once no curve needs it. Changes from the
 * node and from game syncs both end in UpdateTargetParam.
 */
#include "ZU/SoundEngine/Common/ZuParamTarget.h"

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuListBareTwoWay.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

namespace {
typedef ZuListBareTwoWay<CZuParamTarget> TargetList;
typedef ZuHashList<const CZuParameterNodeBase*, TargetList, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuParamTargetList;
}  // namespace

// Every registered target, by root node.
static ZuParamTargetList g_AllParamTargets;

CZuParamTarget::~CZuParamTarget() {
  if (m_pRootNode) {
    // LeaveGlobalList looks its entry up by m_pRootNode, so the member is cleared last; the full
    // mask withdraws the target from every property at once.
    CZuParameterNodeBase* pRoot = m_pRootNode;
    LeaveGlobalList();
    pRoot->UnregisterParamTarget(this, ~(ZuPropertyBitArray)0, true);
    m_pRootNode = nullptr;
  }
  RemoveAllRtpcCurveRefs();
}

void CZuParamTarget::TermTargets() { g_AllParamTargets.Term(); }

// Targets are added at the front, so this is the newest one; the others follow through
// pNextLightItem. Null means the root has no entry.
CZuParamTarget* CZuParamTarget::FirstTargetOf(const CZuParameterNodeBase* in_pRoot) {
  TargetList* pList = g_AllParamTargets.Exists(in_pRoot);
  return pList ? pList->First() : nullptr;
}

ZuUInt32 CZuParamTarget::NumRoots() { return g_AllParamTargets.Length(); }

void CZuParamTarget::UpdateAllRegistrations() {
  // Registering again leaves the global list as it is.
  for (ZuParamTargetList::Iterator it = g_AllParamTargets.Begin(); it != g_AllParamTargets.End(); ++it)
    for (CZuParamTarget* p = it->item.First(); p; p = p->pNextLightItem) p->UpdateRegistration();
}

// A target that already has a root stays in the list it is in, so registering again cannot link it
// twice.
ZURESULT CZuParamTarget::SetRootNode(CZuParameterNodeBase* in_pRoot) {
  if (m_pRootNode || !in_pRoot) return ZU_Success;
  TargetList* pList = g_AllParamTargets.Set(in_pRoot);
  if (!pList) {
    // The table may have grown for the entry that could not be had.
    if (g_AllParamTargets.IsEmpty()) g_AllParamTargets.Term();
    return ZU_InsufficientMemory;
  }
  pList->AddFirst(this);
  m_pRootNode = in_pRoot;
  return ZU_Success;
}

// Leaves m_pRootNode set, because both callers still have to clear it. A root without targets
// loses its entry, and the last entry to go frees the table.
void CZuParamTarget::LeaveGlobalList() {
  TargetList* pList = g_AllParamTargets.Exists(m_pRootNode);
  if (!pList) return;
  pList->Remove(this);
  if (pList->IsEmpty()) g_AllParamTargets.Unset(m_pRootNode);
  if (g_AllParamTargets.IsEmpty()) g_AllParamTargets.Term();
}

ZURESULT CZuParamTarget::RegisterParamTarget(CZuParameterNodeBase* in_pRoot, ZuPropertyBitArray in_params,
                                             bool in_bPropagate) {
  if (!in_pRoot) return ZU_InvalidParameter;
  // Join the list first: a target the list does not hold could never be found again to unregister.
  const ZURESULT r = SetRootNode(in_pRoot);
  if (r != ZU_Success) return r;
  in_pRoot->RegisterParamTarget(this, in_params, in_bPropagate);
  return ZU_Success;
}

// Whatever in_params holds, the target leaves the list and loses its root.
void CZuParamTarget::UnregisterParamTarget(ZuPropertyBitArray in_params, bool in_bPropagate) {
  if (!m_pRootNode) return;
  CZuParameterNodeBase* pRoot = m_pRootNode;
  LeaveGlobalList();
  pRoot->UnregisterParamTarget(this, in_params, in_bPropagate);
  m_pRootNode = nullptr;
}

// References to curves owned by nodes go before the node is asked again, so none from the earlier
// registration is left behind. Curves of other owners stay.
void CZuParamTarget::UpdateRegistration() {
  RemoveRtpcCurveRefs(ZuRtpcCurve::ParameterNode);
  if (m_pRootNode) m_pRootNode->RegisterParamTarget(this, GetTargetedParamsSet(), RegisterToBusHierarchy());
}

ZURESULT CZuParamTarget::AddRtpcCurveRef(const ZuRtpcCurve* in_pCurve) {
  // The voice pipeline applies these itself.
  if (in_pCurve->rtpcType == ZuGameSyncType_Modulator &&
      (in_pCurve->paramID == ZuPropID_Volume || in_pCurve->paramID == ZuPropID_MakeUpGain) &&
      CZuModulatorMgr::SupportsAutomatedParams(in_pCurve->rtpcID))
    return ZU_Fail;
  const ZURESULT res = m_rtpcCurves.AddCurveRef(in_pCurve);
  // Registered after the reference is stored, so a refused curve leaves no game sync registration
  // behind.
  if (res == ZU_Success) RegisterGameSyncTarget(in_pCurve->GameSyncID());
  return res;
}

void CZuParamTarget::RemoveRtpcCurveRef(const ZuRtpcCurve* in_pCurve) {
  ZuRtpcCurveRefArray::Iterator it = m_rtpcCurves.FindByCurveID(in_pCurve->curveID);
  if (it == m_rtpcCurves.End()) return;
  // Copied first, because the removal takes away the entry that the iterator points to.
  const ZuGameSyncID id = it->gameSyncID;
  bool bRemaining = false;
  m_rtpcCurves.RemoveCurveRef(it, bRemaining);
  if (!bRemaining) UnregisterGameSyncTarget(id);
}

void CZuParamTarget::RemoveRtpcCurveRefs(ZuRtpcCurve::OwnerType in_eOwner) {
  // Walks backwards so that a removal disturbs just the indices already visited: with three
  // references, removing index 1 can move index 2, which has been checked.
  for (ZuUInt32 i = m_rtpcCurves.Length(); i-- > 0;) {
    const ZuRtpcCurveRef& ref = m_rtpcCurves.At(i);
    if (!ref.pCurve || ref.pCurve->ownerType != in_eOwner) continue;
    const ZuGameSyncID id = ref.gameSyncID;
    bool bRemaining = false;
    m_rtpcCurves.RemoveCurveRef(i, bRemaining);
    if (!bRemaining) UnregisterGameSyncTarget(id);
  }
}

void CZuParamTarget::RemoveAllRtpcCurveRefs() {
  UnregisterAllGameSyncTargets();
  m_rtpcCurves.Term();
}

void CZuParamTarget::UpdateTargetNodeParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_param, ZuReal32 in_fValue,
                                           ZuReal32 in_fDelta) {
  ZuUInt32 delivered = in_param;
  // The volume keeps its meaning when it comes from the root itself, with both id and bus flag
  // matching. With bus 7 as root, a change from bus 7 stays kBusVolume and one from bus 9 arrives
  // as kOutputBusVolume, as does any while there is no root.
  if (in_param == kBusVolume && (!m_pRootNode || in_src.nodeID != m_pRootNode->ID() ||
                                 in_src.bNodeIsBus != (bool)m_pRootNode->m_bIsBusCategory))
    delivered = kOutputBusVolume;
  UpdateTargetParam(in_src, delivered, in_param, in_fValue, in_fDelta);
}

void CZuParamTarget::OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey&, ZuReal32 in_fOld,
                                            ZuReal32 in_fNew) {
  // The references of one game sync are contiguous; the target's own key already chose this change.
  for (ZuUInt32 i = 0; i < m_rtpcCurves.Length(); ++i) {
    const ZuRtpcCurveRef& ref = m_rtpcCurves.At(i);
    if (ref.gameSyncID != in_id || !ref.pCurve) continue;
    ZuRtpcCurve* pCurve = const_cast<ZuRtpcCurve*>(ref.pCurve);
    // Both ends pass through the curve, so the delta is in the curve's output units: if it maps
    // 0.5 to -6 and 1.0 to 0, a move from 0.5 to 1.0 reports 0 with a delta of 6.
    const ZuReal32 fOld = pCurve->Convert(in_fOld);
    const ZuReal32 fNew = pCurve->Convert(in_fNew);
    ZuParamSourceInfo src;
    src.sourceID = pCurve->curveID;
    src.type = ZuParamSourceInfo::Type_Rtpc;
    // The target may drop references while it reacts: read the count again each time.
    UpdateTargetParam(src, pCurve->paramID, pCurve->paramID, fNew, fNew - fOld);
  }
}
