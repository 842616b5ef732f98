/*
 * Loads the layers of a blend container from bank bytes and applies them to the container's
 * children. A layer holds RTPC curves and a crossfade, with one association per child that keeps a
 * fade curve, the value ranges where the child is audible and a pointer to the node. Bank data
 * comes in through SetInitialValues, which fills the associations by way of SetChildAssoc. Child
 * pointers are held without a reference: they resolve only while the layer has an owner that is
 * the child's parent, and the owner has them cleared when a child leaves. At play time
 * GetAudioParameters turns the crossfade value into a mute ratio.
 */
#include "ZU/SoundEngine/Common/ZuLayer.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuLayerCntr.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

namespace {

// Size of one graph point in the bank record: a curve of 3 points takes 36 bytes.
constexpr ZuUInt32 kPointBytes = 12;

// The caller must Release a node it gets. Null means that there is no index or that the node is
// not loaded yet.
CZuParameterNodeBase* RefNode(ZuUniqueID in_id) {
  return g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_id))
                  : nullptr;
}

}  // namespace

// The crossfade's modulator, when the layer's curves do not name it already (it is triggered once).
static ZuModulatorID ZuLayerOwnCrossfadeModulator(const CZuLayer* in_pLayer) {
  const ZuGameSyncID gs = in_pLayer->CrossfadeGameSync();
  if (gs.type != ZuGameSyncType_Modulator) return 0;
  const ZuRtpcCurveArray& curves = in_pLayer->RtpcCurves();
  for (ZuRtpcCurveArray::Iterator it = curves.Begin(); it != curves.End(); ++it)
    if ((*it)->rtpcType == ZuGameSyncType_Modulator && (*it)->rtpcID == gs.id) return 0;
  return gs.id;
}

// The crossfade counts as well as the curves, so a layer driven by a modulator only in its
// crossfade still gets an entry.
static bool ZuLayerHasModulators(const CZuLayer* in_pLayer) {
  const ZuRtpcCurveArray& curves = in_pLayer->RtpcCurves();
  for (ZuRtpcCurveArray::Iterator it = curves.Begin(); it != curves.End(); ++it)
    if ((*it)->rtpcType == ZuGameSyncType_Modulator) return true;
  return in_pLayer->CrossfadeGameSync().type == ZuGameSyncType_Modulator;
}

// The modulators a layer's voice must trigger: those its curves name and its crossfade modulator,
// for the container with the layer's transforms. A layer without any adds no entry.
static ZURESULT ZuLayerAddModulatorsToTrigger(CZuLayer* in_pLayer, ZuModulatorToTriggerArray& io_modulators) {
  if (!ZuLayerHasModulators(in_pLayer)) return ZU_Success;
  ZuModulatorToTrigger* pEntry = io_modulators.AddLast();
  if (!pEntry) return ZU_InsufficientMemory;
  pEntry->pTargetNode = in_pLayer->Owner();
  pEntry->pXfrmProvider = in_pLayer;
  CZuModulatorMgr::GetModulators(in_pLayer->RtpcCurves(), *pEntry);
  if (const ZuModulatorID crossfade = ZuLayerOwnCrossfadeModulator(in_pLayer)) {
    // The found modulator comes with a reference, which passes to the list. It is given back here
    // only when the list cannot grow, and the voice then goes on without that modulator.
    CZuModulator* p = ZuFindModulator(crossfade);
    if (p && !pEntry->modulators.AddLast(p)) p->Release();
  }
  return ZU_Success;
}

// ---- association

ZURESULT CZuLayerChildAssociation::UpdateChildPtr(CZuLayer* in_pLayer) {
  // An association that is already resolved is left alone. A child that is not loaded, has no
  // parent yet or meets a layer without an owner stays unresolved with success, to be tried again
  // later; only a child under a different parent gives ZU_Fail.
  if (m_pChild) return ZU_Success;
  CZuParameterNodeBase* pNode = RefNode(m_ulChildID);
  if (!pNode) return ZU_Success;
  ZURESULT r = ZU_Success;
  CZuLayerCntr* pOwner = in_pLayer->Owner();
  if (pOwner && pNode->ParentNode()) {
    if (pNode->ParentNode() == pOwner) {
      // Set before the notification, because NotifyChildPtrUpdated copies m_pChild into the
      // running playbacks.
      m_pChild = pNode;
      pNode->RecalcNotification(false, false);
      pOwner->NotifyChildPtrUpdated(in_pLayer, this, nullptr);
    } else {
      r = ZU_Fail;
    }
  }
  // Drops the look-up's reference, so m_pChild does not keep the node alive. ClearChildPtr must
  // run before the child goes.
  pNode->Release();
  return r;
}

void CZuLayerChildAssociation::ClearChildPtr(CZuLayer* in_pLayer) {
  CZuParameterNodeBase* pPrevious = m_pChild;
  if (!pPrevious) return;
  // Cleared before the owner is told, so that the playbacks copy null and release their reference
  // to the old child.
  m_pChild = nullptr;
  pPrevious->RecalcNotification(false, false);
  if (CZuLayerCntr* pOwner = in_pLayer->Owner()) pOwner->NotifyChildPtrUpdated(in_pLayer, this, pPrevious);
}

// Rebuilds the audible ranges from the fade curve; false means out of memory. Points (0, 0
// constant), (30, 1 linear), (60, 0 constant), (100, 0 constant) give the single range 30 to 60.
// Fewer than two points give no range.
bool CZuLayerChildAssociation::UpdateActiveRange(const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints) {
  m_ranges.RemoveAll();
  if (in_uNumPoints < 2) return true;
  bool bInside = false;
  ZuReal32 fStart = 0.f;
  for (ZuUInt32 k = 0; k < in_uNumPoints; ++k) {
    const ZuRTPCGraphPoint& p = in_pPoints[k];
    if (!bInside) {
      // A point at zero still opens a range when its segment is not constant, since the curve may
      // rise from there: (0, 0 linear), (50, 1), (100, 0) is active from 0, not from 50.
      if (p.To > 0.f || p.Interp != ZuCurveInterpolation_Constant) {
        fStart = p.From;
        bInside = true;
      }
    } else if (!(p.To > 0.f) && (k + 1 == in_uNumPoints || !(in_pPoints[k + 1].To > 0.f))) {
      if (!m_ranges.AddLast(ZuLayerRange{fStart, p.From})) return false;
      bInside = false;
    }
  }
  // A range still open after the last point ends at that point's From.
  return !bInside || m_ranges.AddLast(ZuLayerRange{fStart, in_pPoints[in_uNumPoints - 1].From}) != nullptr;
}

bool CZuLayerChildAssociation::IsOutsideOfActiveRange(ZuReal32 in_fValue) const {
  // No ranges means never outside, so a child without a fade curve is not muted by range. Both
  // ends of a range are inside: with 30 to 60, the value 60 is active and 61 is not.
  if (m_ranges.IsEmpty()) return false;
  for (const ZuLayerRange& r : m_ranges)
    if (r.m_fActiveRangeStart <= in_fValue && in_fValue <= r.m_fActiveRangeEnd) return false;
  return true;
}

// ---- layer

CZuLayer::CZuLayer(ZuUniqueID in_id) : m_pOwner(nullptr), m_crossfadeGameSync{0, ZuGameSyncType_MaxNum} {
  m_key = in_id;
}

CZuLayer* CZuLayer::Create(ZuUniqueID in_id) { return ZuNewIndexable<CZuLayer>(in_id); }

CZuLayer::~CZuLayer() {
  for (AssocEntry& e : m_assocs) {
    // Associations live in memory from Malloc, so they are destroyed by hand and then freed. The
    // child pointer is cleared first so that a child still playing recalculates without the layer.
    e.pAssoc->ClearChildPtr(this);
    e.pAssoc->~CZuLayerChildAssociation();
    ZU::MemoryMgr::Free(ZuMemID_SoundEngine, e.pAssoc);
  }
  m_assocs.Term();
  m_rtpcCurves.Term();
}

// Walks one layer record without keeping anything, in the same order as SetInitialValues reads it.
// The two must change together.
bool CZuLayer::SkipRecord(ZuReadCursor& io_cur) {
  io_cur.U32();
  if (ZuRtpcCurveListReader::Check(io_cur) != ZU_Success) return false;
  io_cur.U32();
  io_cur.U8();
  const ZuUInt32 a = io_cur.U32();
  // An association takes at least 8 bytes, its child ID and its point count, so a count too large
  // for the data is refused before the loop.
  if (!io_cur.CountFits(a, 8)) return false;
  for (ZuUInt32 i = 0; i < a; ++i) {
    io_cur.U32();
    const ZuUInt32 n = io_cur.U32();
    // Tested before the multiplication, which is done in 32 bits: 357913942 points times 12 would
    // wrap to 8 and skip almost nothing.
    if (!io_cur.CountFits(n, kPointBytes)) return false;
    io_cur.Skip(n * kPointBytes);
  }
  return io_cur.Ok();
}

ZURESULT CZuLayer::AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) {
  ZuRtpcCurve* pCurve = nullptr;
  const ZURESULT r = m_rtpcCurves.Add(ZuRtpcCurve::Layer, ID(), in_params, in_pPoints, &pCurve);
  // A partial success keeps the curve. After other failures a curve that was already entered is
  // taken out again.
  if (r != ZU_Success && r != ZU_PartialSuccess && pCurve) m_rtpcCurves.Remove(pCurve->curveID);
  return r;
}

ZURESULT CZuLayer::SetInitialValues(ZuReadCursor& io_cur) {
  // The whole record is checked against the bytes before anything is kept.
  ZuReadCursor check = io_cur;
  if (!SkipRecord(check)) {
    io_cur.Fail();
    return ZU_BankReadError;
  }
  // The check ran on a copy, so this cursor still stands at the layer ID and steps over it here.
  io_cur.U32();
  ZURESULT r = ZuRtpcCurveListReader::Read(io_cur, *this);
  if (r != ZU_Success) return r;
  ZuGameSyncID crossfade;
  crossfade.id = io_cur.U32();
  const ZuUInt8 type = io_cur.U8();
  if (type > ZuGameSyncType_Modulator) return ZU_BankReadError;
  // An ID of 0 means no crossfade, whatever the type byte says, and is stored with the type that
  // stands for none.
  crossfade.type = crossfade.id ? (ZuGameSyncType)type : ZuGameSyncType_MaxNum;
  if (crossfade.id != m_crossfadeGameSync.id || crossfade.type != m_crossfadeGameSync.type) {
    m_crossfadeGameSync = crossfade;
    RecalcPlayingChildren();
  }
  const ZuUInt32 a = io_cur.U32();
  if (m_assocs.ReserveExtra(a) != ZU_Success) return ZU_InsufficientMemory;
  ZuGraphPointScratch points;
  for (ZuUInt32 i = 0; i < a; ++i) {
    const ZuUniqueID childID = io_cur.U32();
    const ZuUInt32 n = io_cur.U32();
    r = ZuReadGraphPoints(io_cur, n, points);
    if (r != ZU_Success) return r;
    r = SetChildAssoc(childID, points.Data(), n);
    if (r != ZU_Success) return r;
  }
  return io_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

void CZuLayer::RecalcPlayingChildren() {
  for (AssocEntry& e : m_assocs)
    if (e.pAssoc->m_pChild) e.pAssoc->m_pChild->RecalcNotification(false, false);
}

// Linear search by child ID; null when the layer has no association for the child.
CZuLayerChildAssociation* CZuLayer::FindAssoc(ZuUniqueID in_childID) const {
  for (const AssocEntry& e : m_assocs)
    if (e.key == in_childID) return e.pAssoc;
  return nullptr;
}

ZURESULT CZuLayer::SetChildAssoc(ZuUniqueID in_childID, const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints) {
  CZuLayerChildAssociation* pAssoc = FindAssoc(in_childID);
  if (pAssoc) {
    // A known child keeps its one association and only gets a new curve, so a repeated ID adds no
    // duplicate.
    const ZURESULT r = pAssoc->UpdateChildPtr(this);
    if (r != ZU_Success) return r;
  } else {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(CZuLayerChildAssociation));
    if (!p) return ZU_InsufficientMemory;
    pAssoc = ::new (p) CZuLayerChildAssociation(in_childID);
    if (!m_assocs.AddLast(AssocEntry{in_childID, pAssoc})) {
      pAssoc->~CZuLayerChildAssociation();
      ZU::MemoryMgr::Free(ZuMemID_SoundEngine, p);
      return ZU_InsufficientMemory;
    }
    const ZURESULT r = pAssoc->UpdateChildPtr(this);
    if (r != ZU_Success) {
      // Undoes the append just made. The child pointer is still null after a failed update, so
      // there is nothing to clear.
      m_assocs.RemoveLast();
      pAssoc->~CZuLayerChildAssociation();
      ZU::MemoryMgr::Free(ZuMemID_SoundEngine, p);
      return r;
    }
  }
  ZURESULT r = ZU_Success;
  if (in_uNumPoints > 0) {
    r = pAssoc->m_fadeCurve.Set(in_pPoints, in_uNumPoints, ZuCurveScaling_None);
    if (r == ZU_PartialSuccess) return ZU_Success;
    if (r == ZU_Success && !pAssoc->UpdateActiveRange(in_pPoints, in_uNumPoints)) r = ZU_InsufficientMemory;
  }
  // Curve and ranges are dropped together, otherwise old ranges could go on muting a child that
  // has no curve.
  if (in_uNumPoints == 0 || r != ZU_Success) {
    pAssoc->m_fadeCurve.Unset();
    pAssoc->ClearActiveRange();
  }
  if (pAssoc->m_pChild) pAssoc->m_pChild->RecalcNotification(false, false);
  return r;
}

void CZuLayer::UnsetChildAssoc(ZuUniqueID in_childID) {
  // Only the pointer goes. The association keeps its curve, so a child that comes back is resolved
  // again by UpdateChildPtr.
  if (CZuLayerChildAssociation* p = FindAssoc(in_childID)) p->ClearChildPtr(this);
}

ZURESULT CZuLayer::UpdateChildPtr(ZuUniqueID in_childID) {
  CZuLayerChildAssociation* p = FindAssoc(in_childID);
  return p ? p->UpdateChildPtr(this) : ZU_Success;
}

void CZuLayer::SetOwner(CZuLayerCntr* in_pOwner) {
  if (m_pOwner == in_pOwner) return;
  // Done while m_pOwner is still the old container, so that its running playbacks learn that the
  // children are gone.
  for (AssocEntry& e : m_assocs) e.pAssoc->ClearChildPtr(this);
  m_pOwner = in_pOwner;
  if (!m_pOwner) return;
  // A child under another parent stays unresolved.
  for (AssocEntry& e : m_assocs) e.pAssoc->UpdateChildPtr(this);
}

ZURESULT CZuLayer::GetAudioParameters(CZuParameterNodeBase* in_pChild, ZuSoundParams& io_params, ZuMutedMap& io_muted,
                                      const ZuRTPCKey& in_key, ZuModulatorToTriggerArray* io_pModulators) {
  // The curves are evaluated by the owner, so a layer without one adds nothing from them.
  if (!m_rtpcCurves.IsEmpty() && m_pOwner) {
    ZuParamUpdateSrcInfo source;
    source.type = ZuParamUpdateSrcType_Other;  // the layer, under its own ID
    source.nodeID = ID();
    m_pOwner->EvaluateRtpcSoundParams(in_key, m_rtpcCurves, source, io_params);
  }
  CZuLayerChildAssociation* pAssoc = in_pChild ? FindAssoc(in_pChild->ID()) : nullptr;
  if (HasCrossfade() && pAssoc && pAssoc->HasFadeCurve() && g_pGameSyncMgr) {
    ZuReal32 fValue = 0.f;
    ZuRTPCKey found = in_key;
    g_pGameSyncMgr->GetGameSyncValue(m_crossfadeGameSync, in_key, fValue, &found);
    const ZuReal32 fRatio = pAssoc->m_fadeCurve.Convert(fValue);
    // The look-up narrows or widens this copy of the key to where the value was found; no game
    // object left in it means a global value.
    const bool bGlobal = found.pGameObj == nullptr;
    // A global ratio of 1 changes nothing and is left out, while a ratio of 1 found for a game
    // object is still written. A global 0.5 is written too.
    if (fRatio != 1.f || !bGlobal) {
      ZuMutedMapItem item;
      item.m_Identifier = this;
      item.m_bIsGlobal = bGlobal ? 1 : 0;
      item.m_eReason = ZuDelta_RTPC;
      io_muted.SetRatio(item, fRatio);
    }
  }
  if (io_pModulators) return ZuLayerAddModulatorsToTrigger(this, *io_pModulators);
  return ZU_Success;
}

void CZuLayer::GetModulatorParamXfrms(ZuModulatorParamXfrmArray& io_xfrms, ZuUniqueID in_modulatorID,
                                      const CZuPBI*) const {
  CZuModulatorMgr::GetParamXfrms(m_rtpcCurves, in_modulatorID, io_xfrms);
}

void CZuLayer::TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData) {
  // The same node and transform provider as in ZuLayerAddModulatorsToTrigger, so both ways of
  // triggering describe the layer alike.
  ZuModulatorProviderInfo provider;
  provider.pTargetNode = m_pOwner;
  provider.pXfrmProvider = this;
  CZuModulatorMgr::Trigger(provider, m_rtpcCurves, in_params, io_pData);
  if (const ZuModulatorID crossfade = ZuLayerOwnCrossfadeModulator(this))
    CZuModulatorMgr::Trigger(provider, crossfade, in_params, io_pData);
}
