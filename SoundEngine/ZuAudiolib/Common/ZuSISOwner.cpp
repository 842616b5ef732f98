/*
 * Manages a node's overrides, one global and one for each game object that needs its own, and
 * answers which effects and bypass flags apply. Lookups go from the most specific to the least:
 * the object's override, then the global one, then the node's own slots. Bypass queries first ask
 * whether a curve or state drives the property, which beats all stored flags. Setters write to the
 * overrides that exist and create none. A new override starts as a copy of the node's slots, so
 * later changes to it leave the node alone.
 */
#include "ZU/SoundEngine/Common/ZuSISOwner.h"

#include <math.h>

#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuModifiedNodes.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

namespace {

// The node's slots copied into a new override; a copy of another length is a failure.
bool CopySlots(ZuEffectSlots& out_slots, const CZuParameterNodeBase* in_pNode) {
  const ZuEffectSlots* pSlots = in_pNode ? in_pNode->m_effectSlots.GetSlots() : nullptr;
  if (!pSlots) return true;
  // The length is compared as well, so a copy that came out short counts as a failure.
  return out_slots.Copy(*pSlots) && out_slots.Length() == pSlots->Length();
}

// A property driven by curves or states decides by its integer part; false when it is not driven.
bool DrivenBypass(ZuUInt32 in_paramID, CZuRegisteredObj* in_pGameObj, const CZuParameterNodeBase* in_pNode,
                  bool& out_bBypass) {
  const ZuPropertyBitArray bit = CZuDynamicNodeParams::Bit(in_paramID);
  // Every curve marks its property's bit: without the bit in either set there is nothing to look up.
  if (bit && !((in_pNode->m_dynamicParams.RtpcBits() | in_pNode->StateBits()) & bit)) return false;
  // The bit is shared by every slot's bypass: the curve must be on this very parameter.
  const ZuRtpcCurveArray* pCurves = in_pNode->RtpcCurves();
  ZuRtpcCurveArray::Iterator it = pCurves ? pCurves->FindByParamID(in_paramID) : nullptr;
  // The search can stop at a curve of a higher property, so the ID must be compared before the
  // result counts as a match.
  const bool bCurves = pCurves && it != pCurves->End() && (*it)->paramID == in_paramID;
  const bool bStates = (in_pNode->StateBits() & bit) != 0;
  if (!bCurves && !bStates) return false;
  // States hold no values of their own yet: their part of the sum is 0.
  ZuReal32 fSum = 0.f;
  if (bCurves && g_pGameSyncMgr) {
    ZuRTPCKey key;
    key.pGameObj = in_pGameObj;
    // With a null game object the key carries no object, which is how the global override asks.
    const ZuReal32 v = g_pGameSyncMgr->AccumulateCurveValues(*in_pNode->RtpcCurves(), in_paramID, key);
    if (isfinite(v)) fSum += v;
  }
  // A sum of 0.9 truncates to 0 and leaves the effect on; 1.0 and -1.5 truncate to non-zero values
  // and bypass it.
  out_bBypass = fSum >= 1.f || fSum <= -1.f;  // the integer part, without converting out of range
  return true;
}

}  // namespace

// Visits the global override first, then the object ones in map order.
template <class F>
void CZuSISOwner::ForAllSIS(F in_fn) const {
  if (m_pGlobalSIS) in_fn(*m_pGlobalSIS);
  if (m_pMapSIS)
    for (const ZuMapSISItem& it : *m_pMapSIS) in_fn(*it.pSIS);
}

// Null for a null object or one without an override, which sends the callers on to the global
// override.
CZuSIS* CZuSISOwner::GetSIS(CZuRegisteredObj* in_pGameObj) const {
  if (!m_pMapSIS || !in_pGameObj) return nullptr;
  for (const ZuMapSISItem& it : *m_pMapSIS)
    if (it.pGameObj == in_pGameObj) return it.pSIS;
  return nullptr;
}

// Returns the object's override, building it if needed; a null object means the global one. Any
// failure undoes the new override and returns null, though an empty map may remain for the next
// call.
CZuSIS* CZuSISOwner::GetOrCreateSIS(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, bool) {
  if (!in_pGameObj) return GetOrCreateGlobalSIS(in_pNode, true);
  if (!m_pMapSIS) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(ZuMapSIS));
    if (!p) return nullptr;
    m_pMapSIS = ::new (p) ZuMapSIS();
  }
  if (CZuSIS* pExisting = GetSIS(in_pGameObj)) return pExisting;

  CZuSIS* pSIS = CZuSIS::Create(in_pNode, in_pGameObj);
  if (!pSIS) return nullptr;
  // Filled before it enters the map, so lookups never find an override with missing slots.
  if (!CopySlots(pSIS->m_effectSlots, in_pNode)) {
    CZuSIS::Destroy(pSIS);
    return nullptr;
  }
  ZuMapSISItem item{in_pGameObj, pSIS};
  if (!m_pMapSIS->AddLast(item)) {
    CZuSIS::Destroy(pSIS);
    return nullptr;
  }
  if (in_pNode) {
    // Records on the game object that this node holds something for it. Without that record the
    // override is not kept.
    CZuModifiedNodes* pModified = in_pGameObj->CreateComponent<CZuModifiedNodes>();
    if (!pModified || pModified->SetNodeAsModified(in_pNode) != ZU_Success) {
      // The new item is the last one, so removing it by swap does not disturb the order of the
      // others.
      m_pMapSIS->EraseSwap(m_pMapSIS->Length() - 1);
      CZuSIS::Destroy(pSIS);
      return nullptr;
    }
  }
  return pSIS;
}

// With in_bMayCreate false this is a plain lookup that may return null.
CZuSIS* CZuSISOwner::GetOrCreateGlobalSIS(CZuParameterNodeBase* in_pNode, bool in_bMayCreate) {
  if (m_pGlobalSIS || !in_bMayCreate) return m_pGlobalSIS;
  if (in_pNode && g_pRegistryMgr) g_pRegistryMgr->SetNodeIDAsModified(in_pNode);
  CZuSIS* pSIS = CZuSIS::Create(in_pNode, nullptr);
  if (!pSIS) return nullptr;
  if (!CopySlots(pSIS->m_effectSlots, in_pNode)) {
    CZuSIS::Destroy(pSIS);
    return nullptr;
  }
  if (in_pNode) {
    const ZuNodeCategory eCat = in_pNode->NodeCategory();
    if (eCat == ZuNodeCategory_Bus || eCat == ZuNodeCategory_AuxBus) {
      // For buses, the copied flags are replaced by the values in effect now, including those
      // driven by curves. m_pGlobalSIS is still null at this point, so the queries fall through to
      // the node's own slots and not to the half-built override.
      pSIS->m_effectSlots.bBypassAll = GetBypassAllFX(nullptr, in_pNode);
      for (ZuEffectSlot& slot : pSIS->m_effectSlots) slot.bBypass = GetBypassFX(slot.slot, nullptr, in_pNode);
    }
  }
  // Published last, so a failure above leaves the owner without a global override.
  m_pGlobalSIS = pSIS;
  return pSIS;
}

// A driven value wins even when it says "not bypassed"; stored flags are consulted only if nothing
// drives the property.
bool CZuSISOwner::GetBypassAllFX(CZuRegisteredObj* in_pGameObj, const CZuParameterNodeBase* in_pNode) const {
  bool bDriven = false;
  if (in_pNode && DrivenBypass(ZuPropID_BypassAllFX, in_pGameObj, in_pNode, bDriven)) return bDriven;
  if (const CZuSIS* p = GetSIS(in_pGameObj)) return p->m_effectSlots.bBypassAll;
  if (m_pGlobalSIS) return m_pGlobalSIS->m_effectSlots.bBypassAll;
  return in_pNode && in_pNode->m_effectSlots.GetBypassAll();
}

bool CZuSISOwner::GetBypassFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj,
                              const CZuParameterNodeBase* in_pNode) const {
  bool bDriven = false;
  // An empty slot is not asked for curves. Each slot has its own parameter, 256 apart: slot 2 uses
  // ZuPropID_BypassFX + 512.
  if (in_pNode && in_pNode->m_effectSlots.HasEffectInSlot(in_uSlot) &&
      DrivenBypass(ZuPropID_BypassFX + 256 * in_uSlot, in_pGameObj, in_pNode, bDriven))
    return bDriven;
  const ZuEffectSlots* pSlots = GetOverridenFXInfos(in_pGameObj, in_pNode);
  const ZuEffectSlot* pSlot = pSlots ? pSlots->Get(in_uSlot) : nullptr;
  return pSlot && pSlot->bBypass;
}

// Picks one whole set of slots and does not merge them: an object's override hides the global one
// even for a slot it leaves empty.
const ZuEffectSlots* CZuSISOwner::GetOverridenFXInfos(CZuRegisteredObj* in_pGameObj,
                                                      const CZuParameterNodeBase* in_pNode) const {
  if (const CZuSIS* p = GetSIS(in_pGameObj)) return &p->m_effectSlots;
  if (m_pGlobalSIS) return &m_pGlobalSIS->m_effectSlots;
  return in_pNode ? in_pNode->m_effectSlots.GetSlots() : nullptr;
}

const ZuEffectStruct* CZuSISOwner::GetOverridenFXInfo(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj,
                                                      const CZuParameterNodeBase* in_pNode) const {
  const ZuEffectSlots* pSlots = GetOverridenFXInfos(in_pGameObj, in_pNode);
  return pSlots ? pSlots->Get(in_uSlot) : nullptr;
}

// Writes the effect into every existing override and returns true if at least one differed. The
// node's own slots are not touched here.
bool CZuSISOwner::OverrideFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet) {
  bool bChanged = false;
  ForAllSIS([&](CZuSIS& io_sis) {
    ZuEffectSlot* pSlot = io_sis.m_effectSlots.GetOrSet(in_uSlot, in_fxID != 0);
    // Slots marked as rendered keep their effect and do not count as a change.
    if (!pSlot || pSlot->bRendered) return;
    if (pSlot->id != in_fxID || pSlot->bShareSet != in_bShareSet) bChanged = true;
    pSlot->id = in_fxID;
    pSlot->bShareSet = in_bShareSet;
  });
  return bChanged;
}

ZURESULT CZuSISOwner::SetBypassAllFX(bool in_bBypass) {
  ForAllSIS([&](CZuSIS& io_sis) { io_sis.m_effectSlots.bBypassAll = in_bBypass; });
  return ZU_Success;
}

ZURESULT CZuSISOwner::SetBypassFX(ZuUInt32 in_uSlot, bool in_bBypass) {
  ZURESULT res = ZU_Success;
  ForAllSIS([&](CZuSIS& io_sis) {
    // Clearing the bypass of an absent slot needs no slot, so a null result is an error only when
    // setting it.
    ZuEffectSlot* pSlot = io_sis.m_effectSlots.GetOrSet(in_uSlot, in_bBypass);
    if (pSlot)
      pSlot->bBypass = in_bBypass;
    else if (in_bBypass)
      res = ZU_InsufficientMemory;
  });
  return res;
}

bool CZuSISOwner::CopyBypass(const ZuEffectSlots& in_slots) {
  bool bChanged = false;
  // The non-short-circuit |= matters: each override must be copied to, even after one has reported
  // a change.
  ForAllSIS([&](CZuSIS& io_sis) { bChanged |= io_sis.m_effectSlots.CopyBypass(in_slots); });
  return bChanged;
}

void CZuSISOwner::Unregister(CZuRegisteredObj* in_pGameObj) {
  if (!m_pMapSIS || !in_pGameObj) return;
  for (ZuUInt32 i = 0; i < m_pMapSIS->Length(); ++i) {
    if ((*m_pMapSIS)[i].pGameObj != in_pGameObj) continue;
    CZuSIS* pSIS = (*m_pMapSIS)[i].pSIS;
    m_pMapSIS->Erase(i);  // creation order kept
    CZuSIS::Destroy(pSIS);
    // An object has at most one override here, since GetOrCreateSIS looks for an existing one
    // first.
    return;
  }
}

void CZuSISOwner::Term() {
  if (m_pMapSIS) {
    // The map holds plain pointers, so the overrides must be destroyed before the map is.
    for (const ZuMapSISItem& it : *m_pMapSIS) CZuSIS::Destroy(it.pSIS);
    m_pMapSIS->~ZuMapSIS();
    ZU::MemoryMgr::Free(ZuMemID_GameObject, m_pMapSIS);
    m_pMapSIS = nullptr;
  }
  CZuSIS::Destroy(m_pGlobalSIS);
  m_pGlobalSIS = nullptr;
}
