// The effective positioning of a node for a voice, its static description, and the setters that
// change it while voices play.
#include <math.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"

namespace {

// Looks only at this node's own properties and falls back to the property's default. Parents are
// not consulted, so a caller that wants the effective value has to pass the positioning node.
ZuReal32 OwnFloat(const CZuParameterNodeBase& in_node, ZuPropID in_id) {
  const ZuPropValue* p = in_node.m_props.FindProp(in_id);
  return p ? p->fValue : ZuPropDefault(in_id).fValue;
}

ZuInt32 OwnInt(const CZuParameterNodeBase& in_node, ZuPropID in_id) {
  const ZuPropValue* p = in_node.m_props.FindProp(in_id);
  return p ? p->iValue : ZuPropDefault(in_id).iValue;
}

// Both the flag and the curve array must be there. Where this is true, callers use the curve
// result in place of the authored value.
bool HasCurve(const CZuParameterNodeBase& in_node, ZuUInt32 in_paramID) {
  return in_node.m_dynamicParams.HasRtpc(in_paramID) && in_node.RtpcCurves();
}

// The plain sum of every curve of the parameter at the key, skipping outputs that are not finite.
ZuReal32 SumCurves(const CZuParameterNodeBase& in_node, ZuUInt32 in_paramID, const ZuRTPCKey& in_key) {
  const ZuRtpcCurveArray* pCurves = in_node.RtpcCurves();
  if (!pCurves || !g_pGameSyncMgr) return 0.f;
  ZuReal32 sum = 0.f;
  // Starts at the first curve of the parameter and stops at the first one of another parameter,
  // which relies on curves of the same parameter lying next to each other in the array.
  for (ZuRtpcCurveArray::Iterator it = pCurves->FindByParamID(in_paramID); it != pCurves->End(); ++it) {
    if ((*it)->paramID != in_paramID) break;
    const ZuReal32 v = g_pGameSyncMgr->GetRtpcCurveValue(*it, in_key);
    if (isfinite(v)) sum += v;
  }
  return sum;
}

// Leaves the way curves combine to the game sync manager, where SumCurves adds them plainly. A
// missing manager, no curves or a result that is not finite gives 0.
ZuReal32 Accumulated(const CZuParameterNodeBase& in_node, ZuUInt32 in_paramID, const ZuRTPCKey& in_key) {
  if (!g_pGameSyncMgr || !in_node.RtpcCurves()) return 0.f;
  const ZuReal32 v = g_pGameSyncMgr->AccumulateCurveValues(*in_node.RtpcCurves(), in_paramID, in_key);
  return isfinite(v) ? v : 0.f;
}

// The attenuation named by the node's AttenuationID, with a reference; null when not loaded.
CZuAttenuation* LookUpAttenuation(const CZuParameterNodeBase& in_node) {
  const ZuUniqueID id = (ZuUniqueID)OwnInt(in_node, ZuPropID_AttenuationID);
  if (!id || !g_pIndex) return nullptr;
  return g_pIndex->GetPtrAndAddRef<CZuAttenuation>(id);
}

// The last authored point of the attenuation's curve for a use; false when it has none.
bool LastPoint(CZuAttenuation& in_att, ZuAttenuationCurveType in_eUse, ZuRTPCGraphPoint& out_point) {
  const CZuConversionTable* pTable = in_att.GetCurve(in_eUse);
  if (!pTable || pTable->AuthoredSize() == 0) return false;
  out_point = pTable->Point(pTable->AuthoredSize() - 1);
  return true;
}

CZu3DAutomationParams* CopyAutomation(const CZu3DAutomationParamsEx* in_pSrc) {
  if (!in_pSrc) return nullptr;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZu3DAutomationParams));
  if (!p) return nullptr;
  CZu3DAutomationParams* pCopy = ::new (p) CZu3DAutomationParams();
  // Own arrays: the node's may be replaced while the voice holding the copy plays.
  if (pCopy->CopyFrom(*in_pSrc) != ZU_Success) {
    // The half-filled copy is complete enough as an object to be destroyed, so the normal release
    // path is used and the block goes back to the pool it came from.
    CZuParameterNodeBase::Free3DAutomationCopy(pCopy);
    return nullptr;
  }
  return pCopy;
}

}  // namespace

// The member is cleared before the reference is given back, so a second call does nothing.
void ZuPositioningParams::ReleaseAttenuation() {
  CZuAttenuation* p = m_pAttenuation;
  m_pAttenuation = nullptr;
  if (p) p->Release();
}

// Climbs to the nearest node that overrides positioning, or to the root when none does. The walk
// starts at this node, so the result is not null.
CZuParameterNodeBase* CZuParameterNodeBase::GetPositioningNode() {
  CZuParameterNodeBase* p = this;
  while (!p->IsOverridden(kOverridePositioning) && p->m_pParentNode) p = p->m_pParentNode;
  return p;
}

namespace {
// The own values a voice's positioning reads, found in one pass.
enum OwnPositioning { kOwnPanX, kOwnPanY, kOwnPanZ, kOwnCenter, kOwnTypeBlend, kOwnAttenuation, kNumOwnPositioning };
// The order must match OwnPositioning, because Own uses the same index for the found values and
// for the IDs of their defaults.
constexpr ZuPropID kOwnPositioningIDs[kNumOwnPositioning] = {
    ZuPropID_Positioning_Pan_X_2D,      ZuPropID_Positioning_Pan_Y_2D,   ZuPropID_Positioning_Pan_Z_2D,
    ZuPropID_Positioning_CenterPercent, ZuPropID_Positioning_TypeBlend, ZuPropID_AttenuationID,
};
typedef const ZuPropValue* OwnPositioningValues[kNumOwnPositioning];

ZuPropValue Own(const OwnPositioningValues& in_own, OwnPositioning in_which) {
  return in_own[in_which] ? *in_own[in_which] : ZuPropDefault(kOwnPositioningIDs[in_which]);
}

void Fill2DParams(const CZuParameterNodeBase& in_node, const OwnPositioningValues& in_own, const ZuRTPCKey& in_key,
                  BaseGenParams& out_base) {
  out_base.m_fPAN_X_2D = Own(in_own, kOwnPanX).fValue;
  out_base.m_fPAN_Y_2D = Own(in_own, kOwnPanY).fValue;
  out_base.m_fPAN_Z_2D = Own(in_own, kOwnPanZ).fValue;
  const bool bCenterCurve = HasCurve(in_node, ZuPropID_Positioning_CenterPercent);
  // A center curve replaces the authored value, while pan curves are added to theirs. With an
  // authored 50 and a curve giving 30, the center becomes 30 but a pan becomes 80.
  out_base.m_fCenterPCT = bCenterCurve ? 0.f : Own(in_own, kOwnCenter).fValue;
  const ZuPropertyBitArray bits = in_node.m_dynamicParams.RtpcBits();
  // The 7 covers three consecutive property IDs starting at pan X, so the mask holds only while X,
  // Y and Z stay adjacent in the enum. Without any of these curves the four lookups are skipped.
  if (bits & (7ull << ZuPropID_Positioning_Pan_X_2D | 1ull << ZuPropID_Positioning_CenterPercent)) {
    out_base.m_fPAN_X_2D += SumCurves(in_node, ZuPropID_Positioning_Pan_X_2D, in_key);
    out_base.m_fPAN_Y_2D += SumCurves(in_node, ZuPropID_Positioning_Pan_Y_2D, in_key);
    out_base.m_fPAN_Z_2D += SumCurves(in_node, ZuPropID_Positioning_Pan_Z_2D, in_key);
    out_base.m_fCenterPCT += SumCurves(in_node, ZuPropID_Positioning_CenterPercent, in_key);
  }
  out_base.ePannerType = in_node.m_ePannerType;
  out_base.bHasListenerRelativeRouting = in_node.m_bHasListenerRelativeRouting;
}
}  // namespace

// Reads this very node and does not climb to the one that overrides positioning; UpdateBaseParams
// resolves that node before it calls here.
void CZuParameterNodeBase::Get2DParams(const ZuRTPCKey& in_key, BaseGenParams& out_base) {
  OwnPositioningValues own;
  m_props.FindProps(kOwnPositioningIDs, own);
  Fill2DParams(*this, own, in_key, out_base);
}

void CZuParameterNodeBase::Get3DPanning(const ZuRTPCKey& in_key, ZuVector& io_pos) {
  // Without a 3D pan curve the caller's position is left as it was. With at least one, all three
  // axes are overwritten, and an axis that has no curve becomes 0.
  if (!(m_dynamicParams.RtpcBits() & 7ull << ZuPropID_Positioning_Pan_X_3D)) return;
  io_pos.X = SumCurves(*this, ZuPropID_Positioning_Pan_X_3D, in_key);
  io_pos.Z = SumCurves(*this, ZuPropID_Positioning_Pan_Y_3D, in_key);  // the game's Y is depth
  io_pos.Y = SumCurves(*this, ZuPropID_Positioning_Pan_Z_3D, in_key);
  ZuReal32 radius = 0.f;
  if (GetMaxRadius(radius)) {
    // With a radius of 200 the scale is 2, so a pan of 50 becomes 100 units. When there is no
    // usable radius, the sums stay unscaled.
    const ZuReal32 scale = radius * 0.01f;  // pans are percentages of the radius
    io_pos.X *= scale;
    io_pos.Y *= scale;
    io_pos.Z *= scale;
  }
}

void CZuParameterNodeBase::GetPositioningParams(const ZuRTPCKey& in_key, BaseGenParams& out_base,
                                                ZuPositioningParams& out_params) {
  // All values below come from this one node, so settings of a child that does not override
  // positioning have no effect.
  CZuParameterNodeBase& p = *GetPositioningNode();
  OwnPositioningValues own;
  p.m_props.FindProps(kOwnPositioningIDs, own);
  Fill2DParams(p, own, in_key, out_base);
  out_params.settings = p.m_posSettings;
  // When the enable flag is driven at run time, the authored setting copied above is replaced, and
  // a result greater than 0 turns attenuation on.
  const ZuUInt32 kAtt = ZuPropID_Positioning_EnableAttenuation;
  // States hold no values of their own yet: their part is 0.
  if (HasCurve(p, kAtt) || (p.StateBits() & CZuDynamicNodeParams::Bit(kAtt)))
    out_params.settings.m_bEnableAttenuation = Accumulated(p, kAtt, in_key) > 0.f;
  // A curve takes the place of the authored blend here; the two are not added.
  out_params.positioningTypeBlend = HasCurve(p, ZuPropID_Positioning_TypeBlend)
                                        ? Accumulated(p, ZuPropID_Positioning_TypeBlend, in_key)
                                        : Own(own, kOwnTypeBlend).fValue;
  out_params.m_uAttenuationID = (ZuUniqueID)Own(own, kOwnAttenuation).iValue;
}

void CZuParameterNodeBase::UpdateBaseParams(const ZuRTPCKey& in_key, BaseGenParams& out_base,
                                            CZu3DAutomationParams* io_p3D, bool in_b2D) {
  // The 2D and 3D parts are refreshed independently. When neither is wanted, the climb to the
  // positioning node is saved.
  if (!in_b2D && !io_p3D) return;
  CZuParameterNodeBase& p = *GetPositioningNode();
  if (in_b2D) p.Get2DParams(in_key, out_base);
  if (io_p3D) p.Get3DPanning(in_key, io_p3D->m_Position);
}

// The radius is the distance of the last authored point on the dry volume curve. The output is 0
// whenever the result is false, so callers may read it in either case.
bool CZuParameterNodeBase::GetMaxRadius(ZuReal32& out_fRadius) {
  out_fRadius = 0.f;
  CZuAttenuation* pAtt = LookUpAttenuation(*GetPositioningNode());
  if (!pAtt) return false;
  ZuRTPCGraphPoint last{};
  bool bFound = LastPoint(*pAtt, AttenuationCurveID_VolumeDry, last);
  // The point was copied out by value, so the attenuation can be given back before the checks.
  pAtt->Release();
  // A distance that is not a finite positive number is no radius.
  if (!bFound || !isfinite(last.From) || !(last.From > 0.f)) return false;
  out_fRadius = last.From;
  return true;
}

// Describes the authored state only: curves are not evaluated. Fields that depend on the
// attenuation keep their initial values when it is not loaded, and the call still succeeds.
ZURESULT CZuParameterNodeBase::GetStatic3DParams(ZuPositioningInfo& out_info) {
  out_info = ZuPositioningInfo{};
  CZuParameterNodeBase& p = *GetPositioningNode();
  out_info.pannerType = p.m_ePannerType;
  out_info.e3dPositioningType = p.m_posSettings.m_e3DPositionType;
  out_info.bHoldEmitterPosAndOrient = p.m_posSettings.m_bHoldEmitterPosAndOrient;
  out_info.e3DSpatializationMode = p.m_posSettings.m_eSpatializationMode;
  out_info.bEnableAttenuation = p.m_posSettings.m_bEnableAttenuation;
  if (CZuAttenuation* pAtt = LookUpAttenuation(p)) {
    out_info.bUseConeAttenuation = pAtt->m_bIsConeEnabled;
    if (pAtt->m_bIsConeEnabled) {
      out_info.fInnerAngle = pAtt->m_ConeParams.fInsideAngle;
      out_info.fOuterAngle = pAtt->m_ConeParams.fOutsideAngle;
      out_info.fConeMaxAttenuation = pAtt->m_ConeParams.fOutsideVolume;
      out_info.LPFCone = pAtt->m_ConeParams.LoPass;
      out_info.HPFCone = pAtt->m_ConeParams.HiPass;
    }
    ZuRTPCGraphPoint last{};
    if (LastPoint(*pAtt, AttenuationCurveID_VolumeDry, last)) {
      out_info.fMaxDistance = last.From;
      out_info.fVolDryAtMaxDist = last.To;
    }
    // The same point variable serves all the curves, which works because it is read only after
    // LastPoint has filled it. A curve without points leaves its field at the initial value.
    if (LastPoint(*pAtt, AttenuationCurveID_VolumeAuxGameDef, last)) out_info.fVolAuxGameDefAtMaxDist = last.To;
    if (LastPoint(*pAtt, AttenuationCurveID_VolumeAuxUserDef, last)) out_info.fVolAuxUserDefAtMaxDist = last.To;
    if (LastPoint(*pAtt, AttenuationCurveID_LowPassFilter, last)) out_info.LPFValueAtMaxDist = last.To;
    if (LastPoint(*pAtt, AttenuationCurveID_HighPassFilter, last)) out_info.HPFValueAtMaxDist = last.To;
    pAtt->Release();
  }
  // Stored as a percentage and reported as a fraction, so 50 becomes 0.5.
  out_info.fCenterPct = OwnFloat(p, ZuPropID_Positioning_CenterPercent) * 0.01f;
  return ZU_Success;
}

// Only for blocks made by CopyAutomation, which come from the processing pool. The node's own
// automation lives in the structure pool and goes through Free3DAutomation.
void CZuParameterNodeBase::Free3DAutomationCopy(CZu3DAutomationParams* in_pParams) {
  if (!in_pParams) return;
  in_pParams->~CZu3DAutomationParams();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_pParams);
}

// The caller owns the copy and returns it through Free3DAutomationCopy. Null means either that the
// positioning node has no automation or that memory ran out.
void CZuParameterNodeBase::Get3DAutomationParams(CZu3DAutomationParams*& out_pParams) {
  out_pParams = CopyAutomation(GetPositioningNode()->m_p3DAutomationParams);
}

// Copies this node's own automation, where Get3DAutomationParams copies that of the positioning
// node.
CZu3DAutomationParams* CZuParameterNodeBase::Get3DCloneForObject() { return CopyAutomation(m_p3DAutomationParams); }

void CZuParameterNodeBase::PosSetPanningType(ZuSpeakerPanningType in_eType) {
  m_ePannerType = in_eType;
  // The value is stored either way, but voices are told and the graph is reevaluated only for an
  // active node.
  if (IsActive()) {
    PositioningChangeNotification((ZuReal32)in_eType, ZuPositioningPropID_PanningType, nullptr);
    CZuLEngine::ReevaluateGraph(false);
  }
}

void CZuParameterNodeBase::SetListenerRelativeRouting(bool in_bOn) {
  m_bHasListenerRelativeRouting = in_bOn;
  if (IsActive()) {
    // Voices are told the effective value, not the argument. If this node inherits positioning and
    // its parent has routing off, switching it on here still sends 0.
    const bool bOn = GetPositioningNode()->m_bHasListenerRelativeRouting;
    PropagatePositioningNotification(bOn ? 1.f : 0.f, ZuPositioningPropID_ListenerRelativeRouting, nullptr);
    CZuLEngine::ReevaluateGraph(false);
  }
}

void CZuParameterNodeBase::PosSetHoldEmitterPosAndOrient(bool in_bOn) {
  m_posSettings.m_bHoldEmitterPosAndOrient = in_bOn;
  PositioningChangeNotification(in_bOn ? 1.f : 0.f, ZuPositioningPropID_IsPositionDynamic, nullptr);
}

// The path setters call this first. Creating the automation also makes the node override its
// parent's positioning, because otherwise GetPositioningNode would pass this node by and its path
// would not be used.
ZURESULT CZuParameterNodeBase::Ensure3DAutomationAllocated() {
  if (m_p3DAutomationParams) return ZU_Success;
  SetPositioningInfoOverrideParent(true);
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZu3DAutomationParamsEx));
  if (!p) return ZU_InsufficientMemory;
  m_p3DAutomationParams = ::new (p) CZu3DAutomationParamsEx();
  m_p3DAutomationParams->m_nodeID = ID();
  return ZU_Success;
}

ZURESULT CZuParameterNodeBase::PosSetPathMode(ZuPathMode in_eMode) {
  if (Ensure3DAutomationAllocated() != ZU_Success) return ZU_Fail;
  // Runs on every mode change, even to the same mode, so a path has to be set after the mode.
  FreePathInfo();
  m_p3DAutomationParams->m_ePathMode = in_eMode;
  PositioningChangeNotification((ZuReal32)in_eMode, ZuPositioningPropID_PathMode, nullptr);
  return ZU_Success;
}

ZURESULT CZuParameterNodeBase::PosSetIsLooping(bool in_bOn) {
  if (Ensure3DAutomationAllocated() != ZU_Success) return ZU_Fail;
  m_p3DAutomationParams->m_bIsLooping = in_bOn;
  PositioningChangeNotification(in_bOn ? 1.f : 0.f, ZuPositioningPropID_IsLooping, nullptr);
  return ZU_Success;
}

ZURESULT CZuParameterNodeBase::PosSetTransition(ZuTimeMs in_ms) {
  if (Ensure3DAutomationAllocated() != ZU_Success) return ZU_Fail;
  // An unchanged time is skipped, so playing voices get no needless notification.
  if (m_p3DAutomationParams->m_transitionTime != in_ms) {
    m_p3DAutomationParams->SetTransition(in_ms);
    PositioningChangeNotification((ZuReal32)in_ms, ZuPositioningPropID_Transition, nullptr);
  }
  return ZU_Success;
}

ZURESULT CZuParameterNodeBase::PosSetPath(const ZuPathVertex* in_pVertices, ZuUInt32 in_uNumVertices,
                                          const ZuPathListItemOffset* in_pItems, ZuUInt32 in_uNumItems) {
  // Reported, not hidden: a path that cannot be stored is a failure, as for the other setters.
  if (Ensure3DAutomationAllocated() != ZU_Success) return ZU_Fail;
  // Setting the same path again succeeds without storing it a second time.
  if (!m_p3DAutomationParams->PathIsDifferent(in_pVertices, in_uNumVertices, in_pItems, in_uNumItems))
    return ZU_Success;
  return m_p3DAutomationParams->SetPath(in_pVertices, in_uNumVertices, in_pItems, in_uNumItems);
}

ZURESULT CZuParameterNodeBase::PosSetPathRange(ZuUInt32 in_uItem, ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fZ) {
  if (Ensure3DAutomationAllocated() != ZU_Success) return ZU_Fail;
  // The items exist only once a path has been set, so ranges come after PosSetPath. An index past
  // the end changes nothing and still returns success.
  if (in_uItem < m_p3DAutomationParams->NumItems()) {
    ZuPathListItem& item = m_p3DAutomationParams->Item(in_uItem);
    item.fRangeX = in_fX;
    item.fRangeY = in_fY;
    item.fRangeZ = in_fZ;
  }
  return ZU_Success;
}

void CZuParameterNodeBase::FreePathInfo() {
  if (m_p3DAutomationParams) m_p3DAutomationParams->FreePathInfo();
}

// Takes the nearest node upwards that has automation, without looking at the override flag. The
// pointer leads into that node's block and is valid only until its Free3DAutomation.
ZuPathState* CZuParameterNodeBase::GetPathState() {
  for (CZuParameterNodeBase* p = this; p; p = p->m_pParentNode)
    if (p->m_p3DAutomationParams) return &p->m_p3DAutomationParams->m_PathState;
  return nullptr;
}

void CZuParameterNodeBase::Free3DAutomation() {
  FreePathInfo();
  if (!m_p3DAutomationParams) return;
  m_p3DAutomationParams->~CZu3DAutomationParamsEx();
  ZU::MemoryMgr::Free(ZuMemID_Structure, m_p3DAutomationParams);
  // Null lets Ensure3DAutomationAllocated build a new block later.
  m_p3DAutomationParams = nullptr;
}
