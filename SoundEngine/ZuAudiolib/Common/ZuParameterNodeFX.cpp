// A node's effects while it plays: the slots' effects and bypasses set by the bank, the game and
// actions, per game object or for all, and the voices told of each change; its metadata list.
#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "ZU/SoundEngine/Common/ZuMetadataChunk.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

namespace {

// Effects belong to one node in the hierarchy: the nearest one going up that overrides them, or
// the topmost; a bus answers for itself. Readers climb to that node and then ask m_sisOwner, which
// takes the game object into account. Setters write the node's own slots, the override sets of
// m_sisOwner, or both, and then tell the voices. A bypass set per object or by an action is stored
// but not announced while a curve or state drives it. Metadata follows the same climb with its own
// override flag and then adds the entries of the output buses.
const ZuEffectSlots kNoSlots;

// A curve with exactly this parameter, or state values for it, drive the bypass instead.
bool BypassIsDriven(CZuParameterNodeBase& in_fxNode, ZuUInt32 in_paramID) {
  const ZuRtpcCurveArray* pCurves = in_fxNode.RtpcCurves();
  if (pCurves) {
    ZuRtpcCurveArray::Iterator it = pCurves->FindByParamID(in_paramID);
    // The ID is compared again so that an iterator standing on another parameter's curve does not
    // count as a match.
    if (it != pCurves->End() && (*it)->paramID == in_paramID) return true;
  }
  return in_fxNode.HasState(in_paramID);
}

// The slots' bypass parameters lie 256 apart: slot 0 gives ZuPropID_BypassFX itself, slot 2 gives
// ZuPropID_BypassFX + 512.
ZuUInt32 SlotBypassParam(ZuUInt32 in_uSlot) { return ZuPropID_BypassFX + 256 * in_uSlot; }

}  // namespace

// The walk ends at a node without a parent even if that node overrides nothing, so the result is
// never null.
CZuParameterNodeBase* CZuParameterNodeBase::GetFxNode() {
  CZuParameterNodeBase* p = this;
  if (m_bIsBusCategory) return p;
  while (!p->IsOverridden(kOverrideFX) && p->m_pParentNode) p = p->m_pParentNode;
  return p;
}

void CZuParameterNodeBase::GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc, CZuRegisteredObj* in_pGameObj) {
  // The game object is handed up with the request, so its overrides are looked up on the node that
  // owns the effects, not on the node first asked.
  if (!m_bIsBusCategory && !IsOverridden(kOverrideFX) && m_pParentNode) {
    m_pParentNode->GetFX(in_uSlot, out_desc, in_pGameObj);
    return;
  }
  out_desc.Reset();
  const ZuEffectStruct* p = m_sisOwner.GetOverridenFXInfo(in_uSlot, in_pGameObj, this);
  out_desc.pFx = p ? p->ToFXPtr() : nullptr;
  // The bypass is read only when an effect was found; an empty slot therefore reports 0 whatever
  // its bypass flag says.
  out_desc.iBypassed = out_desc.pFx && GetBypassFX(in_uSlot, in_pGameObj) ? 1 : 0;
}

// Resolved on the effect node as GetFX is: a voice builds its inserts from these slots.
const ZuEffectSlots* CZuParameterNodeBase::GetFXs() const {
  if (!m_bIsBusCategory && !IsOverridden(kOverrideFX) && m_pParentNode) return m_pParentNode->GetFXs();
  return m_effectSlots.GetSlots();
}

void CZuParameterNodeBase::GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID) {
  // This value stays when the slot holds no effect, so callers can tell "no effect" from an ID.
  // The null object below asks for the effect without any per-object override.
  out_dataID = 0xFFFFFFFFu;
  ZuFXDesc desc;
  GetFX(in_uSlot, desc, nullptr);
  if (desc.pFx) out_dataID = desc.pFx->GetMediaID(in_uDataIndex);
}

// Reads this node's sets without climbing; GetFX calls it on the node it has already resolved.
bool CZuParameterNodeBase::GetBypassFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) const {
  return m_sisOwner.GetBypassFX(in_uSlot, in_pGameObj, this);
}

bool CZuParameterNodeBase::_GetBypassAllFX(CZuRegisteredObj* in_pGameObj) const {
  return m_sisOwner.GetBypassAllFX(in_pGameObj, this);
}

bool CZuParameterNodeBase::IsEffectUsingMedia(ZuUInt32 in_uSlot, ZuUniqueID in_mediaID) const {
  CZuFxBase* pFx = m_effectSlots.GetFX(in_uSlot);
  const bool bUsing = pFx && pFx->IsUsingMedia(in_mediaID);
  // GetFX on the slots hands out a reference, which is given back here. The answer is taken first
  // because the effect must not be touched after the release.
  if (pFx) pFx->Release();
  return bUsing;
}

ZURESULT CZuParameterNodeBase::SetFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet,
                                     SharedSetOverride in_eLevel) {
  const ZURESULT r = m_effectSlots.CheckForRendered(in_uSlot);
  if (r != ZU_Success) return r;
  // The override sets follow only if this level is at least that of the last setter. The
  // comparison comes before m_effectSlots.SetFX, which is given the new level.
  if (in_eLevel >= m_effectSlots.GetSetterLevel()) m_sisOwner.OverrideFX(in_uSlot, in_fxID, in_bShareSet);
  return m_effectSlots.SetFX(in_uSlot, in_fxID, in_bShareSet, in_eLevel);
}

ZURESULT CZuParameterNodeBase::UpdateEffects(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates,
                                             SharedSetOverride in_eLevel) {
  // Gathers whether any override set changed and passes it on to m_effectSlots.UpdateEffects. The
  // |= below does not short-circuit, so each update is applied even after one has reported a
  // change.
  bool bChanged = false;
  if (in_eLevel >= m_effectSlots.GetSetterLevel() && in_uCount > 0 && in_pUpdates)
    for (ZuUInt32 i = 0; i < in_uCount; ++i)
      bChanged |= m_sisOwner.OverrideFX(in_pUpdates[i].uiIndex, in_pUpdates[i].ulEffectID, in_pUpdates[i].bShared);
  return m_effectSlots.UpdateEffects(in_uCount, in_pUpdates, in_eLevel, bChanged);
}

// Writes both the node's slots and the global sets, and tells the voices even if one write failed;
// the first failure is what the caller gets. Unlike BypassFX, it does not ask whether a curve or
// state drives the bypass.
ZURESULT CZuParameterNodeBase::MainBypassFX(ZuUInt32 in_uSlot, bool in_bBypass) {
  const ZURESULT r = m_effectSlots.SetBypass(in_uSlot, in_bBypass);
  const ZURESULT rGlobal = m_sisOwner.SetBypassFX(in_uSlot, in_bBypass);
  NotifyBypassFX(in_uSlot, in_bBypass, nullptr);
  return r != ZU_Success ? r : rGlobal;
}

ZURESULT CZuParameterNodeBase::MainBypassAllFX(bool in_bBypass) {
  const ZURESULT r = m_effectSlots.SetBypassAll(in_bBypass);
  const ZURESULT rGlobal = m_sisOwner.SetBypassAllFX(in_bBypass);
  NotifyBypassAllFX(in_bBypass, nullptr);
  return r != ZU_Success ? r : rGlobal;
}

void CZuParameterNodeBase::BypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pGameObj, bool /*in_bFromReset*/) {
  // A missing set does not stop the call: the global value and the voices are still updated.
  CZuSIS* pSIS = m_sisOwner.GetOrCreateSIS(in_pGameObj, this);
  if (pSIS) pSIS->m_effectSlots.bBypassAll = in_bBypass;
  if (!in_pGameObj) m_sisOwner.SetBypassAllFX(in_bBypass);
  // The value above is stored either way; only the message to the voices is held back while a
  // curve or state decides. The question goes to the effect node, since that is where GetFX reads
  // the bypass.
  if (BypassIsDriven(*GetFxNode(), ZuPropID_BypassAllFX)) return;
  NotifyBypassAllFX(in_bBypass, in_pGameObj);
}

void CZuParameterNodeBase::BypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj,
                                    bool /*in_bFromReset*/) {
  if (CZuSIS* pSIS = m_sisOwner.GetOrCreateSIS(in_pGameObj, this))
    if (ZuEffectSlot* pSlot = pSIS->m_effectSlots.GetOrSet(in_uSlot, true)) pSlot->bBypass = in_bBypass;
  if (!in_pGameObj) m_sisOwner.SetBypassFX(in_uSlot, in_bBypass);
  if (BypassIsDriven(*GetFxNode(), SlotBypassParam(in_uSlot))) return;
  NotifyBypassFX(in_uSlot, in_bBypass, in_pGameObj);
}

void CZuParameterNodeBase::ResetBypassAllFX(CZuRegisteredObj* in_pGameObj) {
  // Resetting means applying the node's own value again, so it passes through the same storing and
  // the same check for a driving curve as a normal change.
  BypassAllFX(m_effectSlots.GetBypassAll(), in_pGameObj, false);
}

void CZuParameterNodeBase::ResetBypassFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) {
  BypassFX(in_uSlot, m_effectSlots.GetBypassEffect(in_uSlot), in_pGameObj, false);
}

void CZuParameterNodeBase::ResetAllBypassFX(CZuRegisteredObj* in_pGameObj) {
  ResetBypassAllFX(in_pGameObj);
  const ZuEffectSlots* pOwn = m_effectSlots.GetSlots();
  // A node without slots resets against an empty set, so CopyBypass needs no special case.
  const ZuEffectSlots& own = pOwn ? *pOwn : kNoSlots;
  bool bChanged = false;
  if (in_pGameObj) {
    if (CZuSIS* pSIS = m_sisOwner.GetOrCreateSIS(in_pGameObj, this)) bChanged = pSIS->m_effectSlots.CopyBypass(own);
  } else {
    bChanged = m_sisOwner.CopyBypass(own);
  }
  // The slot flags are copied in one go and announced once, and only if one differed. The
  // bypass-all flag was already dealt with by ResetBypassAllFX.
  if (bChanged) NotifyBypassFX(in_pGameObj);
}

ZURESULT CZuParameterNodeBase::OverrideFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet,
                                          CZuRegisteredObj* in_pGameObj, bool /*in_bFromReset*/) {
  // Slot numbers above 254 are ignored and reported as success.
  if (in_uSlot > 254) return ZU_Success;
  // Tested before a set is created, so a refused call leaves no new set behind.
  const ZURESULT r = m_effectSlots.CheckForRendered(in_uSlot);
  if (r != ZU_Success) return r;
  CZuSIS* pSIS = m_sisOwner.GetOrCreateSIS(in_pGameObj, this);
  if (!pSIS) return ZU_InsufficientMemory;
  bool bChanged = false;
  if (ZuEffectSlot* pSlot = pSIS->m_effectSlots.GetOrSet(in_uSlot, in_fxID != 0)) {
    // The set's slot can be rendered even when the node's own slot passed the check above, so it
    // is tested too, before anything is written.
    if (pSlot->bRendered) return ZU_RenderedFX;
    // Compared before the two writes below, which would otherwise hide the difference.
    bChanged = pSlot->id != in_fxID || pSlot->bShareSet != in_bShareSet;
    pSlot->id = in_fxID;
    pSlot->bShareSet = in_bShareSet;
  }
  // A game object's override stays its own; the global one reaches every object's set too.
  if (!in_pGameObj) bChanged |= m_sisOwner.OverrideFX(in_uSlot, in_fxID, in_bShareSet);
  // Setting the same effect again leaves the voices alone. When something did change,
  // BeforeEffectsUpdate has to run ahead of UpdateFX.
  if (bChanged) {
    BeforeEffectsUpdate();
    UpdateFX(in_uSlot, in_pGameObj);
  }
  return ZU_Success;
}

ZURESULT CZuParameterNodeBase::ResetOverrideFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) {
  const ZuEffectSlots* pOwn = m_effectSlots.GetSlots();
  const ZuEffectSlot* pSlot = pOwn ? pOwn->Get(in_uSlot) : nullptr;
  // A slot the node does not have becomes effect 0, not shared, which clears the override's
  // effect.
  return OverrideFX(in_uSlot, pSlot ? pSlot->id : 0, pSlot && pSlot->bShareSet, in_pGameObj, true);
}

// ---- metadata

ZURESULT CZuParameterNodeBase::AllocateMetadata(ZuUInt32 in_uCount, SharedSetOverride in_eLevel) {
  if (!m_pMetadataChunk) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(MetadataChunk));
    if (!p) return ZU_InsufficientMemory;
    m_pMetadataChunk = ::new (p) MetadataChunk();
  }
  // A negative level only makes sure the chunk exists; the list is not sized.
  if ((int)in_eLevel < 0) return ZU_Success;
  return m_pMetadataChunk->Allocate(in_uCount, in_eLevel);
}

ZURESULT CZuParameterNodeBase::SetMetadata(ZuUInt32 in_uIndex, ZuUniqueID in_id, bool in_bShareSet,
                                           SharedSetOverride in_eLevel) {
  // The chunk must exist already: AllocateMetadata or UpdateMetadata creates it, this method does
  // not.
  if (!m_pMetadataChunk) return ZU_InvalidParameter;
  return m_pMetadataChunk->Set(in_uIndex, in_id, in_bShareSet, in_eLevel);
}

ZURESULT CZuParameterNodeBase::UpdateMetadata(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates,
                                              SharedSetOverride /*in_eLevel*/) {
  if (in_uCount > 0 && !in_pUpdates) return ZU_InvalidParameter;
  // A count of 0 empties the list but keeps the chunk itself; without a chunk there is nothing to
  // do.
  if (in_uCount == 0) {
    if (m_pMetadataChunk) m_pMetadataChunk->Free();
    return ZU_Success;
  }
  if (!m_pMetadataChunk) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(MetadataChunk));
    if (!p) return ZU_InsufficientMemory;
    m_pMetadataChunk = ::new (p) MetadataChunk();
  }
  return m_pMetadataChunk->Update(in_uCount, in_pUpdates);
}

CZuParameterNodeBase* CZuParameterNodeBase::GetMetadataNode() {
  CZuParameterNodeBase* p = this;
  if (m_bIsBusCategory) return p;
  while (!p->IsOverridden(kOverrideMetadata) && p->m_pParentNode) p = p->m_pParentNode;
  return p;
}

namespace {

// Calls in_fn for every metadata entry that applies to the node, in order.
template <class F>
void ForEachMetadata(CZuParameterNodeBase& in_node, F in_fn) {
  auto entries = [&](const CZuParameterNodeBase* in_pOwner) {
    if (const MetadataChunk* pChunk = in_pOwner->Metadata())
      for (ZuUInt32 i = 0; i < pChunk->numMetadata; ++i) in_fn(pChunk->aMetadata[i]);
  };
  entries(in_node.GetMetadataNode());
  // The output-bus chain: from the first output bus up from the node (a bus starts at its parent).
  CZuParameterNodeBase* pBus = nullptr;
  // A bus is asked once and ends the search, with or without a parent bus; other nodes pass the
  // question to their parent. The loop after it stops at the first mixing bus, whose own metadata
  // is left out.
  for (CZuParameterNodeBase* p = &in_node; p && !pBus; p = p->m_bIsBusCategory ? nullptr : p->ParentNode())
    pBus = p->ParentBus();
  // A mixing bus is its own mixing bus.
  for (; pBus && pBus->GetMixingBus() != pBus; pBus = pBus->ParentBus()) entries(pBus);
}

}  // namespace

ZuUInt32 CZuParameterNodeBase::GetNumMetadata() {
  ZuUInt32 n = 0;
  // Counts with the same walk that GetMetadataArray uses, so the count is the array size needed to
  // receive every entry.
  ForEachMetadata(*this, [&](const ZuEffectStruct&) { ++n; });
  return n;
}

ZuUInt32 CZuParameterNodeBase::GetMetadataArray(ZuFXDesc* out_pDescs, ZuUInt32 in_uMax) {
  ZuUInt32 n = 0;
  ForEachMetadata(*this, [&](const ZuEffectStruct& in_entry) {
    // This leaves only the lambda: the walk goes on, and entries beyond in_uMax are skipped. The
    // return value is the number written, not the number available.
    if (n >= in_uMax) return;
    out_pDescs[n].Reset();
    out_pDescs[n].pFx = in_entry.ToFXPtr();
    out_pDescs[n].iBypassed = 0;
    ++n;
  });
  return n;
}

// ---- aux sends and flags

ZURESULT CZuParameterNodeBase::SetAuxBusSend(ZuUniqueID in_auxBusID, ZuUInt32 in_uIndex) {
  if (in_uIndex > 3) return ZU_InvalidParameter;
  if (!m_pAuxChunk) {
    // Clearing a send that was never set needs no chunk, so none is allocated for it.
    if (in_auxBusID == 0) return ZU_Success;
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(AuxChunk));
    if (!p) return ZU_InsufficientMemory;
    m_pAuxChunk = ::new (p) AuxChunk();
  }
  m_pAuxChunk->aAux[in_uIndex] = in_auxBusID;
  // The new ID is in place before the recalculation is requested; the setters below keep the same
  // order.
  RecalcNotification(false, false);
  return ZU_Success;
}

void CZuParameterNodeBase::SetReflectionsAuxBus(ZuUniqueID in_auxBusID) {
  m_reflectionsAuxBus = in_auxBusID;
  RecalcNotification(false, false);
}

void CZuParameterNodeBase::SetUseGameAuxSends(bool in_bOn) {
  m_bUseGameAuxSends = in_bOn;
  RecalcNotification(false, false);
}

void CZuParameterNodeBase::SetPriorityApplyDistFactor(bool in_bOn) {
  m_bPriorityApplyDistFactor = in_bOn;
  RecalcNotification(false, false);
}
