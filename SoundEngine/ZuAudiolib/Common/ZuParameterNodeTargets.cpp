// The node side of parameter targets: the registration walks up the node tree and the bus tree, the
// per-node registrations sorted by game object, and the pushed changes.
#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

namespace {

constexpr ZuPropertyBitArray Bits(ZuUInt32 in_from, ZuUInt32 in_to) {
  return (in_to >= 63 ? ~(ZuPropertyBitArray)0 : (((ZuPropertyBitArray)1 << (in_to + 1)) - 1)) &
         ~(((ZuPropertyBitArray)1 << in_from) - 1);
}
constexpr ZuPropertyBitArray B(ZuUInt32 in_bit) { return (ZuPropertyBitArray)1 << in_bit; }

// Additive along the node tree.
constexpr ZuPropertyBitArray kAdditive = Bits(0, 3) | B(5) | B(33) | B(34) | B(53);
// Implied overrides of a top node.
constexpr ZuPropertyBitArray kTopOverrides = B(6) | Bits(8, 12) | Bits(16, 26) | B(30) | Bits(35, 49);
// Claimed by the first mixing bus.
constexpr ZuPropertyBitArray kMixingBus = B(4) | Bits(13, 15);
// Always passed through buses.
constexpr ZuPropertyBitArray kBusAdditive = Bits(0, 5) | Bits(13, 15) | B(53);
static_assert((kMixingBus & ~kBusAdditive) == 0, "the bus walk's stop test must not depend on the mixing bus");
// What a bus may take.
constexpr ZuPropertyBitArray kBusMay = Bits(0, 5) | Bits(8, 11) | Bits(13, 23) | Bits(26, 29) | Bits(35, 49) | B(53);

bool IsMixingBus(CZuParameterNodeBase* in_pBus) { return in_pBus->GetMixingBus() == in_pBus; }
// A mixing bus claims its properties: they count as covered.
inline bool ClaimIfMixing(CZuParameterNodeBase* in_pBus, ZuPropertyBitArray& io_covered) {
  if (!IsMixingBus(in_pBus)) return false;
  io_covered |= kMixingBus;
  return true;
}

// Most nodes of a walk have no dynamic parameters, hence no registrations: no call for them.
void RegisterOn(CZuParameterNodeBase* in_pNode, CZuParamTarget* in_pTarget, const ZuPropertyBitArray& in_bits) {
  if (in_pNode->m_dynamicParams.HasDynamicParams()) in_pNode->RegisterParamTarget(in_pTarget, in_bits);
}
void UnregisterFrom(CZuParameterNodeBase* in_pNode, CZuParamTarget* in_pTarget) {
  if (in_pNode->m_dynamicParams.HasDynamicParams()) in_pNode->UnregisterParamTarget(in_pTarget);
}

// The walk stops once nothing requested is left uncovered and nothing additive is requested.
bool GoesOn(ZuPropertyBitArray in_requested, ZuPropertyBitArray in_covered, ZuPropertyBitArray in_passed) {
  return (in_requested & (~in_covered | in_passed)) != 0;
}

const CZuRegisteredObj* GameObjOf(const CZuParamTarget* in_pTarget) { return in_pTarget->m_rtpcKey.pGameObj; }

// The first registration whose target's game object is not below in_pObj.
ZuUInt32 LowerBound(const CZuParamTargetRegistrationArray& in_regs, const CZuRegisteredObj* in_pObj) {
  ZuUInt32 lo = 0, count = in_regs.Length();
  while (count > 0) {
    const ZuUInt32 half = count / 2;
    if ((ZuUIntPtr)GameObjOf(in_regs[lo + half].pTgt) < (ZuUIntPtr)in_pObj) {
      lo += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return lo;
}

// Index of the target's registration, or Length().
ZuUInt32 FindRegistration(const CZuParamTargetRegistrationArray& in_regs, const CZuParamTarget* in_pTarget) {
  const CZuRegisteredObj* pObj = GameObjOf(in_pTarget);
  for (ZuUInt32 i = LowerBound(in_regs, pObj); i < in_regs.Length() && GameObjOf(in_regs[i].pTgt) == pObj; ++i)
    if (in_regs[i].pTgt == in_pTarget) return i;
  return in_regs.Length();
}

}  // namespace

ZURESULT CZuParameterNodeBase::RegisterParamTarget(CZuParamTarget* in_pTarget, const ZuPropertyBitArray& in_bits) {
  CZuDynamicNodeParams::Params* p = m_dynamicParams.DynamicParams();
  if (!p) return ZU_Success;
  const ZuPropertyBitArray d = in_bits & (p->m_RTPCBitArray | p->m_OtherParams | p->m_stateBitArray | StateBits());
  CZuParamTargetRegistrationArray& regs = p->m_targets;
  const ZuUInt32 i = FindRegistration(regs, in_pTarget);
  if (!d) {
    UnregisterParamTarget(in_pTarget);
    return ZU_Success;
  }
  if (i < regs.Length()) {
    regs[i].params = d;
  } else {
    // After the other targets of the same game object.
    const CZuRegisteredObj* pObj = GameObjOf(in_pTarget);
    ZuUInt32 pos = LowerBound(regs, pObj);
    while (pos < regs.Length() && GameObjOf(regs[pos].pTgt) == pObj) ++pos;
    CZuParamTargetRegistration* pReg = regs.Insert(pos);
    if (!pReg) return ZU_InsufficientMemory;  // the target stays unregistered here
    pReg->params = d;
    pReg->pTgt = in_pTarget;
    SetWantsMovedValues(true);
  }
  for (ZuRtpcCurveArray::Iterator it = p->m_RTPCCurves.Begin(); it != p->m_RTPCCurves.End(); ++it)
    if (CZuDynamicNodeParams::Bit((*it)->paramID) & d) in_pTarget->AddRtpcCurveRef(*it);
  return ZU_Success;
}

void CZuParameterNodeBase::UnregisterParamTarget(CZuParamTarget* in_pTarget) {
  CZuDynamicNodeParams::Params* p = m_dynamicParams.DynamicParams();
  if (!p) return;
  const ZuUInt32 i = FindRegistration(p->m_targets, in_pTarget);
  if (i < p->m_targets.Length()) p->m_targets.Erase(i);
  SetWantsMovedValues(!p->m_targets.IsEmpty());
  for (ZuRtpcCurveArray::Iterator it = p->m_RTPCCurves.Begin(); it != p->m_RTPCCurves.End(); ++it)
    in_pTarget->RemoveRtpcCurveRef(*it);
}

void CZuParameterNodeBase::RegisterParamTarget(CZuParamTarget* in_pTarget, ZuPropertyBitArray in_requested,
                                               bool in_bPropagate) {
  ZuPropertyBitArray covered = 0;
  CZuParameterNodeBase* pBus = nullptr;
  bool bMixingFound = false;
  // The first bus's mixing test is made when its answer is first read. The bus walk passes the
  // mixing-bus properties on either way, so a first bus without registrations and without a parent
  // (a top bus) never needs it.
  bool bMixingPending = false;
  if (m_bIsBusCategory) {
    pBus = this;
  } else {
    for (CZuParameterNodeBase* x = this; x; x = x->m_pParentNode) {
      if (bMixingPending) {
        bMixingPending = false;
        bMixingFound = ClaimIfMixing(pBus, covered);
      }
      if (!GoesOn(in_requested, covered, kAdditive)) break;
      const ZuPropertyBitArray o = x->m_overriddenParams | (x->m_pParentNode ? 0 : kTopOverrides);
      RegisterOn(x, in_pTarget, (in_requested & (o | kAdditive)) & ~covered);
      covered |= o;
      if (in_bPropagate && !pBus && x->m_pBusOutputNode) {
        pBus = x->m_pBusOutputNode;
        bMixingPending = true;
      }
    }
    if (!in_bPropagate) return;
  }
  for (CZuParameterNodeBase* b = pBus; b; b = b->m_pParentNode) {
    if (!GoesOn(in_requested, covered, kBusAdditive)) break;
    if (bMixingPending && (b->m_dynamicParams.HasDynamicParams() || b->m_pParentNode)) {
      bMixingPending = false;
      bMixingFound = ClaimIfMixing(pBus, covered);
    }
    // A bus without an output bus overrides nothing.
    const ZuPropertyBitArray ob = b->m_pParentNode ? b->m_overriddenParams : 0;
    if (!bMixingFound) covered &= ~kMixingBus;
    RegisterOn(b, in_pTarget, (in_requested & (ob | kBusMay)) & ~covered);
    covered |= ob;
    if (!bMixingFound && b->m_pParentNode) bMixingFound = ClaimIfMixing(b->m_pParentNode, covered);
  }
}

void CZuParameterNodeBase::UnregisterParamTarget(CZuParamTarget* in_pTarget, ZuPropertyBitArray in_requested,
                                                 bool in_bPropagate) {
  ZuPropertyBitArray covered = 0;
  CZuParameterNodeBase* pBus = nullptr;
  if (m_bIsBusCategory) {
    pBus = this;
  } else {
    for (CZuParameterNodeBase* x = this; x; x = x->m_pParentNode) {
      if (!GoesOn(in_requested, covered, kAdditive)) break;
      UnregisterFrom(x, in_pTarget);
      covered |= x->m_overriddenParams;
      if (in_bPropagate && !pBus) pBus = x->m_pBusOutputNode;
    }
    if (!in_bPropagate) return;
  }
  for (CZuParameterNodeBase* b = pBus; b; b = b->m_pParentNode) {
    if (!GoesOn(in_requested, covered, kBusAdditive)) break;
    UnregisterFrom(b, in_pTarget);
    covered |= b->m_overriddenParams;
  }
}

void CZuParameterNodeBase::UnregisterAllParameterTargets() {
  while (CZuParamTarget* p = CZuParamTarget::FirstTargetOf(this)) p->UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
}

void CZuParameterNodeBase::PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo& io_src,
                                           CZuRegisteredObj* in_pGameObj, ZuReal32 in_fValue, ZuReal32 in_fDelta) {
  io_src.nodeID = ID();
  io_src.bNodeIsBus = m_bIsBusCategory;
  if (!in_pGameObj) {
    PushToAll(in_eProp, io_src, in_fValue, in_fDelta);
    return;
  }
  CZuDynamicNodeParams::Params* p = m_dynamicParams.DynamicParams();
  if (!p) return;
  const ZuPropertyBitArray bit = CZuDynamicNodeParams::Bit(in_eProp);
  // A target may leave while it is told: the array is read again at each step.
  for (ZuUInt32 i = LowerBound(p->m_targets, in_pGameObj);
       (p = m_dynamicParams.DynamicParams()) && i < p->m_targets.Length() && GameObjOf(p->m_targets[i].pTgt) == in_pGameObj;
       ++i)
    if (p->m_targets[i].params & bit) p->m_targets[i].pTgt->UpdateTargetNodeParam(io_src, in_eProp, in_fValue, in_fDelta);
}

void CZuParameterNodeBase::PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo& io_src, ZuReal32 in_fValue,
                                           ZuReal32 in_fDelta) {
  io_src.nodeID = ID();
  io_src.bNodeIsBus = m_bIsBusCategory;
  PushToAll(in_eProp, io_src, in_fValue, in_fDelta);
}

void CZuParameterNodeBase::PushToAll(ZuRtpcPropID in_eProp, const ZuParamSourceInfo& in_src, ZuReal32 in_fValue,
                                     ZuReal32 in_fDelta) {
  const ZuPropertyBitArray bit = CZuDynamicNodeParams::Bit(in_eProp);
  CZuDynamicNodeParams::Params* p;
  for (ZuUInt32 i = 0; (p = m_dynamicParams.DynamicParams()) && i < p->m_targets.Length(); ++i)
    if (p->m_targets[i].params & bit) p->m_targets[i].pTgt->UpdateTargetNodeParam(in_src, in_eProp, in_fValue, in_fDelta);
}

void CZuParameterNodeBase::NotifyParamChanged(bool in_bLiveEdit, ZuRtpcPropID in_eProp) {
  CZuDynamicNodeParams::Params* p;
  for (ZuUInt32 i = 0; (p = m_dynamicParams.DynamicParams()) && i < p->m_targets.Length(); ++i)
    p->m_targets[i].pTgt->NotifyParamChanged(in_bLiveEdit, in_eProp);
}

void CZuParameterNodeBase::NotifyParamsChanged(bool in_bLiveEdit, const ZuPropertyBitArray& in_bits) {
  CZuDynamicNodeParams::Params* p;
  for (ZuUInt32 i = 0; (p = m_dynamicParams.DynamicParams()) && i < p->m_targets.Length(); ++i)
    p->m_targets[i].pTgt->NotifyParamsChanged(in_bLiveEdit, in_bits);
}

void CZuParameterNodeBase::PushStateParamUpdate(ZuRtpcPropID in_eProp, ZuUInt32 in_uStateGroup, ZuReal32 in_fOld,
                                                ZuReal32 in_fNew, bool in_bTransitionDone) {
  if (!m_dynamicParams.HasDynamicParams()) return;
  if (CZuDynamicNodeParams::Bit(in_eProp) & (StateBits() | m_dynamicParams.StateBits())) {
    ZuParamSourceInfo src;
    src.sourceID = in_uStateGroup;
    src.type = ZuParamSourceInfo::Type_State;
    src.bNodeIsBus = m_bIsBusCategory;
    src.nodeID = ID();
    PushToAll(in_eProp, src, in_fNew, in_fNew - in_fOld);
  }
  if (in_bTransitionDone) NotifyStateParamTargets();
}

void CZuParameterNodeBase::PushStateParamUpdates(ZuStateGroupID in_group, const ZuStateMovedValue* in_pValues,
                                                 ZuUInt32 in_uCount) {
  // No transition ends here, so with no target registered nobody would hear any of them.
  const CZuDynamicNodeParams::Params* p = m_dynamicParams.DynamicParams();
  if (!p || p->m_targets.IsEmpty()) return;
  for (ZuUInt32 i = 0; i < in_uCount; ++i)
    PushStateParamUpdate((ZuRtpcPropID)in_pValues[i].propertyID, in_group, in_pValues[i].fOld, in_pValues[i].fNew,
                         false);
}

void CZuParameterNodeBase::StatePropertiesChanged() {
  const ZuPropertyBitArray before = StateBits();
  UpdateStatePropBits();
  const ZuPropertyBitArray after = StateBits();
  for (ZuUInt32 i = 0; i < 64; ++i)
    if (((before ^ after) >> i) & 1) m_dynamicParams.SetStateParam(i, ((after >> i) & 1) != 0);
}

void CZuParameterNodeBase::NotifyStateParamTargets() { NotifyParamsChanged(false, StateBits() | m_dynamicParams.StateBits()); }

void CZuParameterNodeBase::UpdateTargetsRegistration() {
  // Re-registering replaces bits in place; a target that now wants nothing here leaves: walk backwards.
  CZuDynamicNodeParams::Params* p = m_dynamicParams.DynamicParams();
  for (ZuUInt32 i = p ? p->m_targets.Length() : 0; i-- > 0;) {
    p = m_dynamicParams.DynamicParams();
    if (!p || i >= p->m_targets.Length()) continue;
    p->m_targets[i].pTgt->UpdateRegistration();
  }
}
