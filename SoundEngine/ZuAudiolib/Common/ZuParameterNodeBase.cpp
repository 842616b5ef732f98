/*
 * Implements the shared behavior of a node in the sound hierarchy: its links to a parent node and
 * an output bus, the data it owns (properties, override bits, effects, metadata, auxiliary sends,
 * state data, RTPC curves) and the reading of these from a bank item. Look-ups such as the control
 * bus or the state sync types climb the parent and bus links. Loading enters through
 * SetNodeBaseParams, whose steps share one read cursor and so must run in the order of the data.
 * Property and override setters compare with the current value first and send notifications on a
 * change; several of the methods these reach are empty here and leave the work to derived classes.
 */
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include <new>

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuMetadataChunk.h"
#include "ZU/SoundEngine/Common/ZuNotifParams.h"

CZuPBI* CZuPBIAware::CreatePBI(CZuSoundBase* in_pSound, CZuSource* in_pSource, ZuPBIParams& in_params,
                               const PriorityInfoCurrent& in_priority) {
  return CZuPBI::Create(in_params, in_pSound, in_pSource, in_priority, 0);
}

// State data is allocated on first need, so a node without states carries just a null pointer.
// Repeated calls keep the existing data; a failed allocation returns false and leaves the pointer
// null, so callers must check the result before using it.
bool CZuParamNodeStateAware::EnsureStateData() {
  if (m_pStateData) return true;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(ParamNodeStateAwareData));
  if (!p) return false;
  m_pStateData = ::new (p) ParamNodeStateAwareData();
  return true;
}

// Rebuilds the bit mask from the whole property list, so bits of properties no longer listed
// disappear. Properties 0 and 3, for example, give 1 | 8 = 9. Ids of 64 and up have no bit, since
// the shift would exceed the 64-bit mask. It has to run again whenever the list changes, as
// ReadStateBlock does after a load.
void CZuParamNodeStateAware::UpdateStatePropBits() {
  if (!m_pStateData) return;
  ZuPropertyBitArray bits = 0;
  for (const ZuStatePropertyInfo& info : m_pStateData->m_stateProperties)
    if (info.propertyId < 64) bits |= 1ull << info.propertyId;
  m_pStateData->m_stateBitArray = bits;
}

void CZuParamNodeStateAware::FreeStateData() {
  if (!m_pStateData) return;
  // The chunks live in the data: they leave their groups first.
  TermStateAware();
  // The data was built by placement new in memory from the pool, so the destructor call and the
  // Free are separate steps, in this order. Clearing the pointer afterwards lets EnsureStateData
  // allocate afresh and makes a second FreeStateData return at once.
  m_pStateData->~ParamNodeStateAwareData();
  ZU::MemoryMgr::Free(ZuMemID_Structure, m_pStateData);
  m_pStateData = nullptr;
}

CZuParameterNodeBase::CZuParameterNodeBase()
    : m_pMetadataChunk(nullptr), m_p3DAutomationParams(nullptr),
      m_pActivityChunk(nullptr), m_pParentNode(nullptr), m_pBusOutputNode(nullptr), m_pAuxChunk(nullptr),
      m_overriddenParams(0), m_reflectionsAuxBus(0), m_effectSlots(this), m_u16MaxNumInstance(0),
      m_bKillNewest(false), m_bUseVirtualBehavior(false), m_bIsVVoicesOptOverrideParent(false),
      m_bIsGlobalLimit(true), m_bPriorityApplyDistFactor(false), m_bIsBusCategory(false), m_bUseGameAuxSends(false),
      m_bHasListenerRelativeRouting(false), m_ePannerType(0), m_bOverrideMidiEventsBehavior(false),
      m_bOverrideMidiNoteTracking(false), m_bEnableMidiNoteTracking(false), m_bMidiBreakLoopOnNoteOff(false),
      m_bIsContinuousValidation(false), m_bIgnoreParentMaxNumInst(false) {
  // Its batch of moved state values goes only to registered targets: none yet.
  SetWantsMovedValues(false);
}

CZuParameterNodeBase::CZuParameterNodeBase(ZuUniqueID in_id, bool in_bIsBus) : CZuParameterNodeBase() {
  m_key = in_id;
  m_bIsBusCategory = in_bIsBus;
}

// Teardown runs from the outside in: first whatever is registered through the links, then the
// links themselves, and last the data the node owns. Keep new steps that walk up to the parent or
// the bus above the unlinking.
CZuParameterNodeBase::~CZuParameterNodeBase() {
  FlushStateTransitions();
  // Targets rooted here and the activity chunk's limiters are registered up the parents: they leave
  // while the links still lead there.
  UnregisterAllParameterTargets();
  if (m_pActivityChunk) {
    m_pActivityChunk->Destroy();
    m_pActivityChunk = nullptr;
  }
  // Unlinking may release the last reference on the parent or the bus, so the links go first.
  CZuParameterNodeBase* pParent = m_pParentNode;
  // Both links are copied before either RemoveChild call, so the second unlinking still has its
  // target if the first one changes the members.
  CZuParameterNodeBase* pBus = m_pBusOutputNode;
  if (pParent) pParent->RemoveChild(this);
  if (pBus) pBus->RemoveChild(this);
  m_pParentNode = nullptr;
  m_pBusOutputNode = nullptr;
  if (m_pAuxChunk) {
    ZU::MemoryMgr::Free(ZuMemID_Structure, m_pAuxChunk);
    m_pAuxChunk = nullptr;
  }
  if (m_p3DAutomationParams) {
    // The path storage is released separately, before the destructor runs and the block goes back
    // to the pool.
    m_p3DAutomationParams->FreePathInfo();
    m_p3DAutomationParams->~CZu3DAutomationParamsEx();
    ZU::MemoryMgr::Free(ZuMemID_Structure, m_p3DAutomationParams);
    m_p3DAutomationParams = nullptr;
  }
  m_effectSlots.Term();
  if (m_pMetadataChunk) {
    m_pMetadataChunk->~MetadataChunk();
    ZU::MemoryMgr::Free(ZuMemID_Structure, m_pMetadataChunk);
    m_pMetadataChunk = nullptr;
  }
  m_dynamicParams.TermDynamicParams();
  m_sisOwner.Term();
  m_props.RemoveAll();
  FreeStateData();
}

void CZuParameterNodeBase::UpdateFX(ZuUInt32, CZuRegisteredObj*) {}
void CZuParameterNodeBase::BeforeEffectsUpdate() { RecalcNotification(false, false); }
void CZuParameterNodeBase::Destroy() {
  m_dynamicParams.TermDynamicParams();
  DestroyIn(ZuMemID_Structure);
}
// Pending state transitions are finished here as well as in the destructor, so the flush also
// happens before a release.
void CZuParameterNodeBase::OnPreRelease() { FlushStateTransitions(); }
// The counts move while m_pParentNode still names the old parent; swapping the two lines would
// lose the node the counts have to leave.
void CZuParameterNodeBase::Parent(CZuParameterNodeBase* in_pParent) {
  MoveCountsToParent(in_pParent);
  m_pParentNode = in_pParent;
}

// Setting the same bus again does nothing, which also avoids a needless graph evaluation.
// AdjustCount must come before the assignment, because until then m_pBusOutputNode still names the
// old bus. A null bus clears the override bit, so the node goes back to the routing of its parent.
void CZuParameterNodeBase::ParentBus(CZuParameterNodeBase* in_pBus) {
  if (in_pBus == m_pBusOutputNode) return;
  AdjustCount(in_pBus);
  SetOverrideBits((ZuUInt32)kOverrideBusOutput, in_pBus != nullptr);
  CZuURenderer::SetBusInvalid(in_pBus == nullptr);
  m_pBusOutputNode = in_pBus;
  // Only an active node needs this. The new link is already stored, so the graph evaluation and
  // the recalculation both see the new routing.
  if (IsActive()) {
    CZuLEngine::ReevaluateGraph(false);
    RecalcNotification(true, false);
  }
}

// A node without an activity chunk counts as inactive, so callers need no null check of their own.
bool CZuParameterNodeBase::IsActive() const { return m_pActivityChunk && m_pActivityChunk->IsActive(); }

void CZuParameterNodeBase::Unregister(CZuRegisteredObj* in_pGameObj) { m_sisOwner.Unregister(in_pGameObj); }

// The base node takes no children. Since ReadNodeBlock and AddChild pass this result on, a class
// that may appear as a parent or bus must override it.
ZURESULT CZuParameterNodeBase::AddChildInternal(CZuParameterNodeBase*) { return ZU_NotImplemented; }

ZURESULT CZuParameterNodeBase::AddChild(FenvoObjectIDext in_id) {
  if (in_id.id == 0) return ZU_InvalidID;
  if (!g_pIndex) return ZU_IDNotFound;
  // The id's bus flag picks which index is searched, so the same number can name a bus or an audio
  // node. The look-up adds a reference, which is given back below whether or not the child was
  // accepted; a parent that keeps the child needs a reference of its own.
  CZuIndexable* pObj = g_pIndex->GetPtrAndAddRef(in_id.bIsBus ? Busses : AudioNode, in_id.id);
  if (!pObj) return ZU_IDNotFound;
  const ZURESULT r = AddChildInternal(static_cast<CZuParameterNodeBase*>(pObj));
  pObj->Release();
  return r;
}

void CZuParameterNodeBase::RemoveChild(CZuParameterNodeBase*) {}
void CZuParameterNodeBase::RemoveChild(FenvoObjectIDext) {}
void CZuParameterNodeBase::OnChildRemoved(CZuParameterNodeBase*) {}

// The unlinking is left to the bus: this method does not touch m_pBusOutputNode itself.
void CZuParameterNodeBase::RemoveOutputBus() {
  if (m_pBusOutputNode) m_pBusOutputNode->RemoveChild(this);
}

void CZuParameterNodeBase::GetChildren(ZuUInt32&, ZuObjectInfo*, ZuUInt32&, ZuInt32) {}
void CZuParameterNodeBase::GatherSounds(ZuGatherSoundsParams&) {}
bool CZuParameterNodeBase::IsPlayable() const { return true; }
void CZuParameterNodeBase::ExecuteAction(ActionParams&) {}
void CZuParameterNodeBase::ExecuteActionNoPropagate(ActionParams&) {}
void CZuParameterNodeBase::PlayToEnd(CZuRegisteredObj*, CZuParameterNodeBase*, ZuPlayingID) {}
void CZuParameterNodeBase::ParamNotification(NotifParams&) {}
// ParamMustNotify acts as the filter: a property it refuses stops here and never reaches
// ParamNotification. Both the change and the new value are passed, so a receiver can either add
// the delta to a running sum or take the value as it is.
void CZuParameterNodeBase::Notification(ZuRtpcPropID in_eProp, ZuReal32 in_fDelta, ZuReal32 in_fValue) {
  if (!ParamMustNotify(in_eProp)) return;
  NotifParams params;
  params.eParamID = in_eProp;
  params.nodeID = ID();
  params.bIsFromBus = false;
  params.fValue = in_fValue;
  params.fDelta = in_fDelta;
  ParamNotification(params);
}
void CZuParameterNodeBase::MuteNotification(ZuReal32, ZuMutedMapItem&, bool) {}
void CZuParameterNodeBase::MuteNotification(ZuReal32, CZuRegisteredObj*, ZuMutedMapItem&, bool) {}
void CZuParameterNodeBase::PropagatePositioningNotification(ZuReal32, ZuRtpcPropID, CZuRegisteredObj*) {}
void CZuParameterNodeBase::MusicNotification(ZuUInt32, CZuRegisteredObj*, ZuPlayingID) {}
void CZuParameterNodeBase::ForAllPBI(ZuForAllPBIFunc, const ZuRTPCKey&, void*) {}
void CZuParameterNodeBase::NotifyBypassAllFX(bool, CZuRegisteredObj*) {}
void CZuParameterNodeBase::NotifyBypassFX(ZuUInt32, bool, CZuRegisteredObj*) {}
void CZuParameterNodeBase::NotifyBypassFX(CZuRegisteredObj*) {}

// The node's own output bus takes precedence over anything reached through the parent. A node with
// neither link gives null, so callers must expect that. This version never returns the node
// itself.
CZuParameterNodeBase* CZuParameterNodeBase::GetMixingBus() {
  if (m_pBusOutputNode) return m_pBusOutputNode->GetMixingBus();
  return m_pParentNode ? m_pParentNode->GetMixingBus() : nullptr;
}

ZURESULT CZuParameterNodeBase::PrepareData() { return ZU_Success; }
void CZuParameterNodeBase::UnPrepareData() {}

// Triggers this node's curves, then climbs. in_bBusCheck says that no output bus has been followed
// yet: the first node that has one triggers both its parent and its bus with the flag off, so
// buses set further up the parents are skipped. If a node outputs to bus B and its parent to bus
// C, then B is triggered and C is not.
void CZuParameterNodeBase::TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData,
                                             CZuParameterNodeBase*, bool in_bBusCheck) {
  if (const ZuRtpcCurveArray* pCurves = RtpcCurves()) {
    ZuModulatorProviderInfo provider;
    provider.pTargetNode = this;
    provider.pXfrmProvider = this;
    CZuModulatorMgr::Trigger(provider, *pCurves, in_params, io_pData);
  }
  if (in_bBusCheck && m_pBusOutputNode) {
    if (m_pParentNode) m_pParentNode->TriggerModulators(in_params, io_pData, this, false);
    m_pBusOutputNode->TriggerModulators(in_params, io_pData, this, false);
  } else if (m_pParentNode) {
    m_pParentNode->TriggerModulators(in_params, io_pData, this, in_bBusCheck);
  }
}

void CZuParameterNodeBase::GetModulatorParamXfrms(ZuModulatorParamXfrmArray& io_xfrms, ZuUniqueID in_modulatorID,
                                                  const CZuPBI*) const {
  if (const ZuRtpcCurveArray* pCurves = RtpcCurves()) CZuModulatorMgr::GetParamXfrms(*pCurves, in_modulatorID, io_xfrms);
}
ZURESULT CZuParameterNodeBase::GetAudioParameters(ZuSoundParams&, ZuMutedMap&, const ZuRTPCKey&, ZuPBIModValues*,
                                                  ZuModulatorToTriggerArray*, bool, CZuParameterNodeBase*,
                                                  CZuParameterNodeBase*) {
  return ZU_Success;
}
void CZuParameterNodeBase::RecalcNotification(bool, bool) {}
void CZuParameterNodeBase::RecalcNotificationWithID(bool, ZuUniqueID) {}
void CZuParameterNodeBase::RecalcNotificationWithBitArray(bool, const ZuPropertyBitArray&) {}
// Stores a float property and reports the change in the form its kind needs. Mixed values and pans
// send the delta, the two percentages send the new value, and everything else asks for a full
// recalculation. For a mixed property not yet set, writing -6 sends a delta of -6; writing -4 next
// sends +2. Writing the value already in effect returns early, without adding an entry.
void CZuParameterNodeBase::SetZuProp(ZuPropID in_eProp, ZuReal32 in_fValue, ZuReal32, ZuReal32) {
  ZuPropValue* p = m_props.FindProp(in_eProp);
  // Ids 0 to 5 and 8 to 26 are the additive ones, so 6 and 7 take one of the other routes. The ids
  // are cast straight to ZuRtpcPropID below, so the two enumerations must keep the same numbering
  // over these ranges.
  const bool bMixed = in_eProp <= 5 || (in_eProp >= 8 && in_eProp <= 26);
  const bool bPan = in_eProp >= ZuPropID_Positioning_Pan_X_2D && in_eProp <= ZuPropID_Positioning_Pan_Z_2D;
  // Mixed values and pans add up along the hierarchy: a missing one is 0, not the table default.
  const ZuReal32 fOld = p ? p->fValue : (bMixed || bPan ? 0.f : ZuPropDefault(in_eProp).fValue);
  if (fOld == in_fValue) return;
  const ZuReal32 fDelta = in_fValue - fOld;
  const bool bPercent = in_eProp == ZuPropID_Positioning_CenterPercent || in_eProp == ZuPropID_Positioning_TypeBlend;
  if (bMixed) Notification((ZuRtpcPropID)in_eProp, fDelta, in_fValue);
  else if (bPan) PositioningChangeNotification(fDelta, (ZuRtpcPropID)in_eProp, nullptr);
  else if (bPercent) PositioningChangeNotification(in_fValue, (ZuRtpcPropID)in_eProp, nullptr);
  if (!p) p = m_props.AddZuProp(in_eProp);
  if (p) p->fValue = in_fValue;
  if (!bMixed && !bPan && !bPercent) RecalcNotification(false, false);
}
// An absent property is compared with its table default, so writing that default adds no entry.
// With a default of 50, writing 50 does nothing, while writing 60 adds the entry and asks for a
// recalculation. Integers have no delta route.
void CZuParameterNodeBase::SetZuProp(ZuPropID in_eProp, ZuInt32 in_iValue, ZuInt32, ZuInt32) {
  ZuPropValue* p = m_props.FindProp(in_eProp);
  if ((p ? p->iValue : ZuPropDefault(in_eProp).iValue) == in_iValue) return;
  if (!p) p = m_props.AddZuProp(in_eProp);
  if (p) p->iValue = in_iValue;
  RecalcNotification(false, false);
}

// Custom properties share the table with the built-in ones and are placed after them, at
// ZuPropID_NUM plus the key. An id above 0xFF is treated as absent. The output is written in
// either case, with 0 when nothing is found, so the return value is what tells a stored 0 from a
// missing property.
bool CZuParameterNodeBase::FindCustomProp(ZuUInt32 in_uKey, ZuReal32& out_fValue) const {
  const ZuUInt32 id = in_uKey + ZuPropID_NUM;
  const ZuPropValue* p = id <= 0xFF ? m_props.FindProp((ZuPropID)id) : nullptr;
  out_fValue = p ? p->fValue : 0.0f;
  return p != nullptr;
}

ZURESULT CZuParameterNodeBase::AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) {
  const ZURESULT r = m_dynamicParams.AddRtpcCurve(in_params, in_pPoints, ID());
  // A replaced curve's references went with it; the targets here reference the new one.
  if (r == ZU_Success) UpdateTargetsRegistration();
  return r;
}
void CZuParameterNodeBase::RemoveRtpcCurve(ZuUInt32 in_curveID) { m_dynamicParams.RemoveRtpcCurve(in_curveID); }
// A null curve is ignored. The curve is looked up again by its id, and the caller must not use the
// pointer after this call.
void CZuParameterNodeBase::RemoveRtpcCurve(ZuRtpcCurve* in_pCurve) {
  // Out of the set, its parameter unmarked, its target references dropped, and freed.
  if (in_pCurve) m_dynamicParams.RemoveRtpcCurve(in_pCurve->curveID);
}

bool CZuParameterNodeBase::ParamOverriden(ZuRtpcPropID) const { return false; }
bool CZuParameterNodeBase::ParamMustNotify(ZuRtpcPropID) const { return true; }
// A positioning change travels on only if this node overrides its parent's positioning; otherwise
// the notification is dropped here.
void CZuParameterNodeBase::PositioningChangeNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp,
                                                         CZuRegisteredObj* in_pGameObj) {
  if (IsOverridden(kOverridePositioning)) PropagatePositioningNotification(in_fValue, in_eProp, in_pGameObj);
}

// Success and a short read keep their codes, which the caller tells apart; every other result is
// folded into ZU_Fail.
ZURESULT CZuParameterNodeBase::SetInitialParams(ZuReadCursor& io_cur) {
  const ZURESULT r = m_props.SetInitialParams(io_cur);
  if (r == ZU_Success || r == ZU_BankReadError) return r;
  return ZU_Fail;
}

// ReadNodeBlock stops at any result other than ZU_Success, so a class loaded through it must
// override this method for the state and RTPC parts to be read.
ZURESULT CZuParameterNodeBase::SetAdvSettingsParams(ZuReadCursor&) { return ZU_NotImplemented; }
// Disabling does nothing here. Enabling refreshes the registrations only when the dynamic
// parameters report true, which spares the global update otherwise.
void CZuParameterNodeBase::EnableGeneralParam(ZuRtpcPropID in_eProp, bool in_bEnable) {
  // The voices registered before the property was driven register again, so that they hear of it.
  if (in_bEnable && m_dynamicParams.EnableGeneralParam(in_eProp)) CZuParamTarget::UpdateAllRegistrations();
}

// The climb ends with false at the instigator or at the top of the hierarchy. This version never
// answers true by itself; that has to come from an override on a node along the way.
bool CZuParameterNodeBase::IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) {
  if (in_pInstigator == this || !m_pParentNode) return false;
  return m_pParentNode->IsInfiniteLooping(in_pInstigator);
}


// The nearest bus wins, starting with this node's own. In contrast to GetMixingBus, the bus is
// returned as found, with no further call on it.
CZuParameterNodeBase* CZuParameterNodeBase::GetControlBus() const {
  for (const CZuParameterNodeBase* p = this; p; p = p->m_pParentNode)
    if (p->m_pBusOutputNode) return p->m_pBusOutputNode;
  return nullptr;
}

namespace {
// A bus mixes into the bus it outputs to; a bus-like node without one, into its parent.
CZuParameterNodeBase* NextBusUp(const CZuParameterNodeBase* in_pBus) {
  return in_pBus->ParentBus() ? in_pBus->ParentBus() : in_pBus->ParentNode();
}
}  // namespace

// The walk starts at this node, so a bus counts as a child of itself. A null argument gives false,
// as the loop ends before comparing a null pointer. The links must not form a ring, or the walk
// would not end.
bool CZuParameterNodeBase::BusIsOrIsChildOf(const CZuParameterNodeBase* in_pNode) const {
  for (const CZuParameterNodeBase* p = this; p; p = NextBusUp(p))
    if (p == in_pNode) return true;
  return false;
}

// Searches this node, then the bus chain of the first node found to have an output bus, then the
// parents, and stops at the first that returns true. Once one bus chain has been searched the flag
// is set, so the buses of nodes higher up are skipped while the parents' own state data is still
// checked.
bool CZuParameterNodeBase::GetStateSyncTypes(ZuUInt32 in_stateGroup, CZuStateSyncArray* io_pSyncTypes,
                                             bool in_bBusChecked) {
  if (CheckSyncTypes(in_stateGroup, io_pSyncTypes)) return true;
  if (m_pBusOutputNode && !in_bBusChecked) {
    // The bus chain, each bus's own state data.
    for (CZuParameterNodeBase* pBus = m_pBusOutputNode; pBus; pBus = NextBusUp(pBus))
      if (pBus->CheckSyncTypes(in_stateGroup, io_pSyncTypes)) return true;
    in_bBusChecked = true;
  }
  return m_pParentNode ? m_pParentNode->GetStateSyncTypes(in_stateGroup, io_pSyncTypes, in_bBusChecked) : false;
}

namespace {

// Stop, Pause and Resume differ only in the action type, so they share this path into
// ExecuteAction, which is where a derived class acts on them. The base ExecuteAction is empty.
void RunNodeAction(CZuParameterNodeBase& io_node, ActionParamType in_eType, CZuRegisteredObj* in_pGameObj,
                   ZuPlayingID in_playingID, ZuTimeMs in_time, ZuCurveInterpolation in_eCurve) {
  ActionParams params = ZuMakeActionParams(in_eType, in_pGameObj, in_playingID, in_time, in_eCurve);
  io_node.ExecuteAction(params);
}

}  // namespace

void CZuParameterNodeBase::Stop(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID, ZuTimeMs in_time,
                                ZuCurveInterpolation in_eCurve) {
  RunNodeAction(*this, ActionParamType_Stop, in_pGameObj, in_playingID, in_time, in_eCurve);
}
void CZuParameterNodeBase::Pause(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID, ZuTimeMs in_time,
                                 ZuCurveInterpolation in_eCurve) {
  RunNodeAction(*this, ActionParamType_Pause, in_pGameObj, in_playingID, in_time, in_eCurve);
}
void CZuParameterNodeBase::Resume(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID, ZuTimeMs in_time,
                                  ZuCurveInterpolation in_eCurve) {
  RunNodeAction(*this, ActionParamType_Resume, in_pGameObj, in_playingID, in_time, in_eCurve);
}

// On success the reference added by the look-up is deliberately kept, so the node stays alive
// while its data is prepared. On failure it is given back at once.
ZURESULT CZuParameterNodeBase::PrepareNodeData(ZuUniqueID in_id) {
  CZuIndexable* pObj = g_pIndex ? g_pIndex->GetPtrAndAddRef(AudioNode, in_id) : nullptr;
  if (!pObj) return ZU_Fail;
  const ZURESULT r = static_cast<CZuParameterNodeBase*>(pObj)->PrepareData();
  if (r != ZU_Success) pObj->Release();
  return r;
}

// Call this once for each successful PrepareNodeData. It releases two references, so an unmatched
// call would drop one that belongs to somebody else.
void CZuParameterNodeBase::UnPrepareNodeData(ZuUniqueID in_id) {
  CZuIndexable* pObj = g_pIndex ? g_pIndex->GetPtrAndAddRef(AudioNode, in_id) : nullptr;
  if (!pObj) return;
  static_cast<CZuParameterNodeBase*>(pObj)->UnPrepareData();
  // The look-up's reference and the one PrepareNodeData kept.
  pObj->Release();
  pObj->Release();
}

// The whole mask is compared before and after, so setting bits that are already on sends no
// notification, and several bits changed together send just one.
void CZuParameterNodeBase::SetOverrideBits(ZuUInt32 in_mask, bool in_bOn) {
  const ZuUInt64 before = m_overriddenParams;
  SetOverride64(in_mask, in_bOn);
  if (m_overriddenParams != before) RecalcNotification(false, false);
}

// ---- the node block of a bank item

namespace {

constexpr ZuUInt8 kFxBypass = 0x01;
constexpr ZuUInt8 kFxShareSet = 0x02;
constexpr ZuUInt8 kFxRendered = 0x04;

constexpr ZuUInt32 kVertexBytes = 16;
constexpr ZuUInt32 kPlayListItemBytes = 8;
constexpr ZuUInt32 kRangeBytes = 12;

}  // namespace

// The caller's pointer and size advance by what was consumed, on failure too. With 40 bytes given
// and 12 read, the pointer moves on by 12 and 28 bytes remain.
ZURESULT CZuParameterNodeBase::SetNodeBaseParams(const ZuUInt8*& io_pData, ZuUInt32& io_uSize,
                                                 bool in_bPartialLoadOnly) {
  ZuReadCursor cur(io_pData, io_uSize);
  const ZURESULT r = SetNodeBaseParams(cur, in_bPartialLoadOnly);
  io_pData += cur.Position();
  io_uSize -= cur.Position();
  return r;
}

ZURESULT CZuParameterNodeBase::SetNodeBaseParams(ZuReadCursor& io_cur, bool in_bPartialLoadOnly) {
  const ZURESULT r = ReadNodeBlock(io_cur, in_bPartialLoadOnly);
  // However a step failed, a short block says so.
  if (io_cur.Failed()) return ZU_BankReadError;
  return r;
}

// Each step consumes its part of the block, so none can be skipped or moved. The first failure
// ends the reading, and what earlier steps applied stays applied. A partial load stops after the
// effects, leaving the cursor in the middle of the block.
ZURESULT CZuParameterNodeBase::ReadNodeBlock(ZuReadCursor& io_cur, bool in_bPartialLoadOnly) {
  ZURESULT r = SetInitialFxParams(io_cur, in_bPartialLoadOnly);
  if (r != ZU_Success || in_bPartialLoadOnly) return r;
  if ((r = SetInitialMetadataParams(io_cur)) != ZU_Success) return r;

  const ZuUniqueID busID = io_cur.U32();
  if (!io_cur.Ok()) return ZU_BankReadError;
  // An id of 0 names no bus and leaves the link alone. A nonzero id must be found, unlike a parent
  // id, for which a missing object is accepted.
  if (busID) {
    CZuIndexable* pBus = g_pIndex ? g_pIndex->GetPtrAndAddRef(Busses, busID) : nullptr;
    if (!pBus) return ZU_InitBankNotLoaded;
    r = static_cast<CZuParameterNodeBase*>(pBus)->AddChildInternal(this);
    pBus->Release();
    if (r != ZU_Success) return r;
  }

  const ZuUniqueID parentID = io_cur.U32();
  if (!io_cur.Ok()) return ZU_BankReadError;
  if (parentID) {
    // A parent that is not loaded yet attaches this node when its own item is read.
    CZuIndexable* pParent = g_pIndex ? g_pIndex->GetPtrAndAddRef(AudioNode, parentID) : nullptr;
    if (pParent) {
      r = static_cast<CZuParameterNodeBase*>(pParent)->AddChildInternal(this);
      pParent->Release();
      if (r != ZU_Success) return r;
    }
  }

  const ZuUInt8 flags = io_cur.U8();
  if (!io_cur.Ok()) return ZU_BankReadError;
  {
    // The old values are compared before they are overwritten, and a single notification follows
    // once all flags are stored. SetOverrideBits is not used because it would notify before the
    // distance factor is in place. As an example, flags of 0x13 set the priority override, the
    // distance factor and MIDI note tracking; a change in the MIDI bits alone sends nothing.
    const bool bPrioOverride = (flags & 0x01) != 0;
    const bool bDistFactor = (flags & 0x02) != 0;
    const bool bChanged = bPrioOverride != IsOverridden(kOverridePriority) || bDistFactor != m_bPriorityApplyDistFactor;
    SetOverride64(kOverridePriority, bPrioOverride);
    m_bPriorityApplyDistFactor = bDistFactor;
    m_bOverrideMidiEventsBehavior = (flags & 0x04) != 0;
    m_bOverrideMidiNoteTracking = (flags & 0x08) != 0;
    m_bEnableMidiNoteTracking = (flags & 0x10) != 0;
    m_bMidiBreakLoopOnNoteOff = (flags & 0x20) != 0;
    if (bChanged) RecalcNotification(false, false);
  }

  if ((r = SetInitialParams(io_cur)) != ZU_Success) return r;
  if ((r = SetPositioningParams(io_cur)) != ZU_Success) return r;
  if ((r = SetAuxParams(io_cur)) != ZU_Success) return r;
  if ((r = SetAdvSettingsParams(io_cur)) != ZU_Success) return r;
  if ((r = ReadStateBlock(io_cur)) != ZU_Success) return r;
  return ZuRtpcCurveListReader::Read(io_cur, *this);
}

// In a partial load the entries are still read, but only their rendered marks are applied; the
// override, effects and bypass states are left alone.
ZURESULT CZuParameterNodeBase::SetInitialFxParams(ZuReadCursor& io_cur, bool in_bPartialLoadOnly) {
  const bool bOverride = io_cur.U8() != 0;
  const ZuUInt32 uCount = io_cur.U8();
  if (!io_cur.Ok()) return ZU_BankReadError;
  if (!in_bPartialLoadOnly) OverrideFXParent(bOverride);
  // With no entries, the bypass-all byte is not in the data either, so it must not be read before
  // this test.
  if (uCount == 0) return ZU_Success;
  const bool bBypassAll = io_cur.U8() != 0;
  // The room for all entries is checked once here, which is why the reads in the loop have no
  // checks of their own.
  if (!io_cur.CountFits(uCount, ZuOwnedEffectSlots::kBlockEntrySize)) return ZU_BankReadError;

  ZURESULT r = ZU_Success;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    const ZuUInt8 uSlot = io_cur.U8();
    const ZuUniqueID fxID = io_cur.U32();
    const ZuUInt8 uFlags = io_cur.U8();
    const bool bRendered = (uFlags & kFxRendered) != 0;
    r = m_effectSlots.SetAsRendered(uSlot, bRendered);
    if (r != ZU_Success) break;
    // A rendered slot gets neither its effect nor its bypass state from the entry.
    if (in_bPartialLoadOnly || bRendered) continue;
    if (fxID != 0) {
      r = m_effectSlots.SetFX(uSlot, fxID, (uFlags & kFxShareSet) != 0, SharedSetOverride_Bank);
      // The entries after a refused one are not read.
      if (r != ZU_Success) break;
    }
    r = m_effectSlots.SetBypass(uSlot, (uFlags & kFxBypass) != 0);
    if (r != ZU_Success) break;
  }
  if (in_bPartialLoadOnly) return r;
  // The bypass-all state is applied even when an entry was refused, but the entry's error is the
  // one returned.
  const ZURESULT rAll = m_effectSlots.SetBypassAll(bBypassAll);
  return r != ZU_Success ? r : rAll;
}

ZURESULT CZuParameterNodeBase::SetInitialMetadataParams(ZuReadCursor& io_cur) {
  const bool bOverride = io_cur.U8() != 0;
  if (!io_cur.Ok()) return ZU_BankReadError;
  OverrideMetadataParent(bOverride);
  return ReadMetadataRecords(io_cur);
}

ZURESULT CZuParameterNodeBase::ReadMetadataRecords(ZuReadCursor& io_cur) {
  const ZuUInt32 uCount = io_cur.U8();
  if (!io_cur.Ok()) return ZU_BankReadError;
  if (uCount == 0) return ZU_Success;
  // Each record takes 6 bytes: one for the index, four for the id and one for the share-set flag.
  if (!io_cur.CountFits(uCount, 6)) return ZU_BankReadError;
  if (AllocateMetadata(uCount, SharedSetOverride_Bank) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    const ZuUInt32 uIndex = io_cur.U8();
    const ZuUniqueID id = io_cur.U32();
    const bool bShareSet = io_cur.U8() != 0;
    // Slots were allocated for uCount records, so with a count of 2 only indexes 0 and 1 are
    // valid. A record with id 0 is read and leaves its slot unset.
    if (uIndex >= uCount) return ZU_BankReadError;
    if (id != 0) {
      const ZURESULT r = SetMetadata(uIndex, id, bShareSet, SharedSetOverride_Bank);
      if (r != ZU_Success) return r;
    }
  }
  return ZU_Success;
}

// How many bytes follow depends on the first one. Without the override bit nothing more is read,
// even if the listener-relative bit is set; with both, a second byte follows, and automation data
// may come after that. For example, 0x47 sets both bits, panner type 1 (bits 2 and 3) and position
// type 2 (bits 5 and 6).
ZURESULT CZuParameterNodeBase::SetPositioningParams(ZuReadCursor& io_cur) {
  const ZuUInt8 bits = io_cur.U8();
  if (!io_cur.Ok()) return ZU_BankReadError;
  const bool bOverride = (bits & 0x01) != 0;
  const bool bListenerRelative = (bits & 0x02) != 0;
  SetPositioningInfoOverrideParent(bOverride);
  m_bHasListenerRelativeRouting = bListenerRelative;
  if (!bOverride) return ZU_Success;
  m_ePannerType = (bits >> 2) & 0x3;
  m_posSettings.m_e3DPositionType = (bits >> 5) & 0x3;
  if (!bListenerRelative) return ZU_Success;

  const ZuUInt8 bits3D = io_cur.U8();
  if (!io_cur.Ok()) return ZU_BankReadError;
  m_posSettings.m_eSpatializationMode = bits3D & 0x3;
  m_posSettings.m_bEnableAttenuation = (bits3D & 0x08) != 0;
  m_posSettings.m_bHoldEmitterPosAndOrient = (bits3D & 0x10) != 0;
  m_posSettings.m_bHoldListenerOrient = (bits3D & 0x20) != 0;
  m_posSettings.m_bEnableDiffraction = (bits3D & 0x80) != 0;
  const ZuUInt8 posType = m_posSettings.m_e3DPositionType;
  if (posType != ZU_3DPositionType_EmitterWithAutomation && posType != ZU_3DPositionType_ListenerWithAutomation)
    return ZU_Success;
  return SetAutomationParams(io_cur, (bits3D & 0x40) != 0);
}

// The data holds the mode, the transition time, the vertex count and vertices, the item count and
// items, and then one range per item. The three arrays are cut into cursors of their own, so the
// main cursor is already past everything before any of it is decoded. With 4 vertices and 2 items
// they take 64, 16 and 24 bytes.
ZURESULT CZuParameterNodeBase::SetAutomationParams(ZuReadCursor& io_cur, bool in_bLooping) {
  if (!m_p3DAutomationParams) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZu3DAutomationParamsEx));
    if (!p) return ZU_InsufficientMemory;
    m_p3DAutomationParams = ::new (p) CZu3DAutomationParamsEx();
    m_p3DAutomationParams->m_nodeID = ID();
    SetPositioningInfoOverrideParent(true);
  }
  CZu3DAutomationParamsEx& params = *m_p3DAutomationParams;
  const ZuUInt8 mode = io_cur.U8();
  const ZuTimeMs transition = io_cur.I32();
  const ZuUInt32 uVertices = io_cur.U32();
  if (!io_cur.CountFits(uVertices, kVertexBytes)) return ZU_BankReadError;
  ZuReadCursor vertexBytes = io_cur.Sub(uVertices * kVertexBytes);
  const ZuUInt32 uItems = io_cur.U32();
  if (!io_cur.CountFits(uItems, kPlayListItemBytes + kRangeBytes)) return ZU_BankReadError;
  ZuReadCursor itemBytes = io_cur.Sub(uItems * kPlayListItemBytes);
  ZuReadCursor rangeBytes = io_cur.Sub(uItems * kRangeBytes);
  if (!io_cur.Ok()) return ZU_BankReadError;

  params.m_ePathMode = (ZuPathMode)(mode & 0x3);
  params.SetTransition(transition);
  params.m_bIsLooping = in_bLooping;
  // Without items the stored path is kept, though the new mode, transition and looping flag
  // already apply.
  if (uItems == 0) return ZU_Success;

  if (uVertices > 0) {
    ZuArray<ZuPathVertex, const ZuPathVertex&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> vertices;
    ZuArray<ZuPathListItemOffset, const ZuPathListItemOffset&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> items;
    if (!vertices.Resize(uVertices) || !items.Resize(uItems)) return ZU_InsufficientMemory;
    for (ZuUInt32 i = 0; i < uVertices; ++i) {
      vertices[i].Vertex.X = vertexBytes.F32();
      vertices[i].Vertex.Y = vertexBytes.F32();
      vertices[i].Vertex.Z = vertexBytes.F32();
      vertices[i].Duration = vertexBytes.I32();
    }
    for (ZuUInt32 i = 0; i < uItems; ++i) {
      // The count is tested for a negative value before it is cast, and the sum is formed in 64
      // bits so that it cannot wrap. With 4 vertices, offset 2 and count 2 fit exactly, while
      // offset 2 and count 3 reach 5 and are refused.
      ZuPathListItemOffset& item = items[i];
      item.ulVerticesOffset = itemBytes.U32();
      item.iNumVertices = itemBytes.I32();
      // Every item must lie within the vertices; a bad one keeps the stored path.
      if (item.iNumVertices < 0 || (ZuUInt64)item.ulVerticesOffset + (ZuUInt64)item.iNumVertices > uVertices)
        return ZU_BankReadError;
    }
    // A path equal to the stored one is not set again.
    if (params.PathIsDifferent(vertices.Data(), uVertices, items.Data(), uItems)) {
      const ZURESULT r = params.SetPath(vertices.Data(), uVertices, items.Data(), uItems);
      // Counts the path cannot follow (or a vertex that is not finite) are bad bank data.
      if (r == ZU_InvalidParameter || r == ZU_Fail) return ZU_BankReadError;
      if (r != ZU_Success) return r;
    }
  }
  // The ranges are applied even if the path itself did not change. The second bound is needed
  // because the stored path may have fewer items than the data, for instance when the data brings
  // items but no vertices.
  for (ZuUInt32 i = 0; i < uItems && i < params.NumItems(); ++i) {
    ZuPathListItem& item = params.Item(i);
    item.fRangeX = rangeBytes.F32();
    item.fRangeY = rangeBytes.F32();
    item.fRangeZ = rangeBytes.F32();
  }
  return ZU_Success;
}

ZURESULT CZuParameterNodeBase::SetAuxParams(ZuReadCursor& io_cur) {
  const ZuUInt8 bits = io_cur.U8();
  if (!io_cur.Ok()) return ZU_BankReadError;
  SetOverrideGameAuxSends((bits & 0x01) != 0);
  m_bUseGameAuxSends = (bits & 0x02) != 0;
  SetOverrideUserAuxSends((bits & 0x04) != 0);
  SetOverrideReflectionsAuxBus((bits & 0x10) != 0);

  // Without the send bit the ids stay 0, so sends kept from an earlier read are cleared below. The
  // reflections bus id follows in either case and is read every time.
  ZuUniqueID aux[4] = {0, 0, 0, 0};
  const bool bHasAux = (bits & 0x08) != 0;
  if (bHasAux)
    for (ZuUniqueID& id : aux) id = io_cur.U32();
  const ZuUniqueID reflections = io_cur.U32();
  if (!io_cur.Ok()) return ZU_BankReadError;

  // The chunk is created only when at least one id is nonzero, so nodes without sends cost no
  // extra memory. An existing chunk is reused, also to store zeros.
  if (!m_pAuxChunk && (aux[0] | aux[1] | aux[2] | aux[3]) != 0) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(AuxChunk));
    // Without the chunk the sends cannot be kept, and nothing after them is taken either.
    if (!p) return ZU_InsufficientMemory;
    m_pAuxChunk = ::new (p) AuxChunk();
  }
  if (m_pAuxChunk) {
    for (ZuUInt32 i = 0; i < 4; ++i) {
      if (m_pAuxChunk->aAux[i] != aux[i]) {
        m_pAuxChunk->aAux[i] = aux[i];
        RecalcNotification(false, false);
      }
    }
  }
  m_reflectionsAuxBus = reflections;
  return ZU_Success;
}

ZURESULT CZuParameterNodeBase::ReadStateBlock(ZuReadCursor& io_cur) {
  const ZURESULT r = ReadStateChunk(io_cur);
  if (r == ZU_Success) UpdateStatePropBits();
  return r;
}
