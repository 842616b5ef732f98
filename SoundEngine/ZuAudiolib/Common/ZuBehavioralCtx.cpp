/*
 * Holds the per-voice state that positions a sound and decides whether it is loud enough:
 * positioning settings, attenuation, 3D automation path, effective parameters and object metadata.
 * PreInit loads the positioning, joins a path, refreshes the parameters and tests the volume; Init
 * then subscribes to parameter changes and builds the metadata. Later changes arrive as
 * notifications that adjust the stored values in place. A change of attenuation instead drops the
 * 3D data and marks it dirty, and ComputeEmitterListenerPairs reloads it. Term undoes the
 * registrations and references, and the destructor does the same for a context that never had Term
 * called.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuMetadataChunk.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

// Each constructed context takes the current value and then increments it, so the first one gets
// 0.
ZuPipelineID ZuPipelineIDGenerator = 0;

namespace {

// The MIDI fields are explicitly invalid, so the key names the game object alone and no channel or
// note.
ZuRTPCKey KeyOf(CZuRegisteredObj* in_pGameObj) {
  ZuRTPCKey key;
  key.pGameObj = in_pGameObj;
  key.midiChannel = ZU_INVALID_MIDI_CHANNEL;
  key.midiNote = ZU_INVALID_MIDI_NOTE;
  return key;
}

// A float notification as a value of a field that holds in_min..in_max; NaN is 0.
ZuReal32 ClampToField(ZuReal32 in_f, ZuReal32 in_min, ZuReal32 in_max) {
  if (!(in_f == in_f)) return 0.f < in_min ? in_min : (0.f > in_max ? in_max : 0.f);
  return in_f < in_min ? in_min : (in_f > in_max ? in_max : in_f);
}
// A NaN compares unequal to itself and so counts as off.
bool NonZero(ZuReal32 in_f) { return in_f == in_f && in_f != 0.f; }
// Infinity minus infinity and NaN minus NaN are both NaN, so only finite values pass. This and the
// NaN tests above depend on strict floating-point rules and would break under a fast-math build.
bool Finite(ZuReal32 in_f) { return in_f - in_f == 0.f; }

// Walks upwards from the node and reports whether one of the HDR properties is set along the way.
// Where a node has a parent bus, the walk moves over to the bus side and does not look at the
// parent node.
bool IsHdrUp(CZuParameterNodeBase* in_pNode) {
  const ZuUInt64 kHdr = 1ull << ZuPropID_HDRBusThreshold | 1ull << ZuPropID_HDRBusRatio | 1ull << ZuPropID_HDRBusReleaseTime;
  // Bounded: a hierarchy is never this deep, and a loop in it must not hang the audio thread.
  for (ZuUInt32 i = 0; in_pNode && i < 256; ++i) {
    if (in_pNode->IsOverridden(kHdr)) return true;
    in_pNode = in_pNode->ParentBus() ? in_pNode->ParentBus() : in_pNode->ParentNode();
  }
  return false;
}

bool HasAutomationType(ZuUInt32 in_eType) {
  return in_eType == ZU_3DPositionType_EmitterWithAutomation || in_eType == ZU_3DPositionType_ListenerWithAutomation;
}

ZuParamUpdateSrcType SrcTypeOf(ZuParamSourceInfo::Type in_eType) {
  switch (in_eType) {
    case ZuParamSourceInfo::Type_Node: return ZuParamUpdateSrcType_Base;
    case ZuParamSourceInfo::Type_Rtpc: return ZuParamUpdateSrcType_Rtpc;
    case ZuParamSourceInfo::Type_State: return ZuParamUpdateSrcType_State;
    case ZuParamSourceInfo::Type_Other: return ZuParamUpdateSrcType_Other;
  }
  // Reached only for a value outside the enumeration; keeping it out of the switch lets the
  // compiler warn when a new type is not handled.
  return ZuParamUpdateSrcType_Other;
}

}  // namespace

CZuBehavioralCtx::CZuBehavioralCtx() : CZuBehavioralCtx(nullptr, nullptr, false) {}

// Takes a reference on the game object and on the node, which Term or the destructor gives back.
// The HDR state is worked out once, here, from the node's parents. Both pointers may be null.
CZuBehavioralCtx::CZuBehavioralCtx(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, bool in_bPlayDirectly)
    : CZuParamTarget(KeyOf(in_pGameObj)),
      m_BasePosParams(),
      m_Prev2DParams(),
      m_PipelineID(ZuPipelineIDGenerator++),
      m_bAreParametersValid(false),
      m_bGetAudioParamsCalled(false),
      m_bRefreshAllAfterRtpcChange(false),
      m_bFadeRatioDirty(true),
      m_bIsAutomationOrAttenuationDirty(false),
      m_bPlayDirectly(in_bPlayDirectly),
      m_bIsHDR(IsHdrUp(in_pNode)),
      m_bIsForcedToVirtualizeForLimiting(false),
      m_bIsVirtualizedForInterruption(false),
      m_bPositioningJustLoaded(false),
      m_bPriorityJustRead(false),
      m_bTermDone(false),
      m_EffectiveParams(),
      m_posParams(),
      m_fCachedOutputBusVolumeLin(1.f),
      m_fLastOutputBusVolume(0.f),
      m_fModulatorVolumePeak(1.f),
      m_fThresholdDB(-96.3f),
      m_PathInfo(),
      m_p3DAutomation(nullptr),
      m_pParamNode(in_pNode),
      m_pSpatialAudioVoice(nullptr),
      m_fMaxDistance(0.f),
      m_soundID(0),
      m_pOutputBus(nullptr) {
  // TestThreshold multiplies the volume by this ratio, so it has to start at 1, meaning no fade.
  m_EffectiveParams.fFadeRatio = 1.f;
  m_Prev2DParams.m_fPAN_X_2D = kZuInvalidPrevPan;
  if (in_pGameObj) in_pGameObj->AddRef();
  if (in_pNode) in_pNode->AddRef();
}

// m_bTermDone tells whether Term has already done the teardown. Term also nulls the two object
// pointers, so the releases at the end do not happen twice.
CZuBehavioralCtx::~CZuBehavioralCtx() {
  // The path goes first, while the node is still referenced, because LeavePath resets the path
  // state kept by the node.
  if (!m_bTermDone) {
    LeavePath();
    Reset3DParams();
  }
  m_attenuationRtpcCurves.Term();
  if (!m_bTermDone) UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
  RemoveAllRtpcCurveRefs();  // the game-sync registrations go with them
  if (!m_bTermDone) TermCustomMetadata();
  m_EffectiveParams.nonAdditiveValues.Term();
  // A context destroyed without Term lets go of what it holds all the same.
  if (m_rtpcKey.pGameObj) m_rtpcKey.pGameObj->Release();
  if (m_pParamNode) m_pParamNode->Release();
}

void CZuBehavioralCtx::LoadPositioningParams() {
  // Direct playback uses fixed panning and bypasses the node, so no authored positioning,
  // attenuation or automation is loaded.
  if (m_bPlayDirectly) {
    m_BasePosParams.m_fPAN_X_2D = 0.5f;
    m_BasePosParams.m_fPAN_Y_2D = 1.f;
    m_BasePosParams.m_fPAN_Z_2D = 0.f;
    m_BasePosParams.m_fCenterPCT = 100.f;
    m_BasePosParams.ePannerType = ZU_DirectSpeakerAssignment;
    m_BasePosParams.bHasListenerRelativeRouting = false;
    return;
  }
  if (!m_pParamNode) return;
  m_pParamNode->GetPositioningParams(m_rtpcKey, m_BasePosParams, m_posParams);
  // Automation data is wanted only with listener-relative routing and one of the two automation
  // position types. A copy already held is kept, since overwriting the pointer would leak it;
  // Reset3DParams frees it.
  if (m_BasePosParams.bHasListenerRelativeRouting && HasAutomationType(m_posParams.settings.m_e3DPositionType) &&
      !m_p3DAutomation)
    m_pParamNode->Get3DAutomationParams(m_p3DAutomation);
}

// Resolves the attenuation ID to an object when no pointer is held yet. The reference gained is
// kept in m_posParams until Reset3DParams releases it.
void CZuBehavioralCtx::LoadAttenuation() {
  if (!m_posParams.m_pAttenuation && m_posParams.m_uAttenuationID && g_pIndex)
    m_posParams.m_pAttenuation = g_pIndex->GetPtrAndAddRef<CZuAttenuation>(m_posParams.m_uAttenuationID);
  CZuAttenuation* pAtt = m_posParams.m_pAttenuation;
  if (!pAtt) return;
  // These are the authored base values. They are written before the curves are registered, because
  // registration replaces those that a curve drives.
  m_posParams.m_fConeOutsideVolume = pAtt->m_ConeParams.fOutsideVolume;
  m_posParams.m_fConeLoPass = pAtt->m_ConeParams.LoPass;
  m_posParams.m_fConeHiPass = pAtt->m_ConeParams.HiPass;
  // Old references are taken out first, so that calling this twice does not register the same
  // curves twice.
  UnregisterAttenuationRtpcCurves();
  RegisterToAttenuationRtpcCurves(pAtt);
}

// With an attenuation it evaluates the curves on the three cone values, stores the results and
// subscribes to them. With null it only puts the references already listed in
// m_attenuationRtpcCurves back into the context's own list.
void CZuBehavioralCtx::RegisterToAttenuationRtpcCurves(CZuAttenuation* in_pAttenuation) {
  if (m_bPlayDirectly) return;
  if (!in_pAttenuation) {
    // Back into the context's references, as before they were taken out.
    for (ZuRtpcCurveRefArray::Iterator it = m_attenuationRtpcCurves.Begin(); it != m_attenuationRtpcCurves.End(); ++it)
      if (m_rtpcCurves.AddCurveRef(*it) == ZU_Success) RegisterGameSyncTarget(it->gameSyncID);
    return;
  }
  const ZuRtpcCurveArray& curves = in_pAttenuation->m_rtpcCurves;
  ZuRtpcCurveRefArray& refs = m_attenuationRtpcCurves;
  ZuRtpcCurveArray::Iterator it = curves.Begin();
  // The three cone properties have consecutive IDs, and the offset i is also the index that
  // ConeField takes. A single iterator serves all three because the curves are sorted by property.
  for (ZuUInt32 i = 0; i < 3; ++i) {
    const ZuUInt32 prop = ZuPropID_Positioning_Cone_Attenuation + i;
    // The stored order is by property: the curves of one cone value are one run.
    while (it != curves.End() && (*it)->paramID < prop) ++it;
    if (it == curves.End() || (*it)->paramID != prop) continue;
    ZuReal32 fSum = 0.f;
    for (; it != curves.End() && (*it)->paramID == prop; ++it) {
      ZuRtpcCurve* pCurve = *it;
      if (g_pGameSyncMgr) fSum += g_pGameSyncMgr->GetRtpcCurveValue(pCurve, m_rtpcKey);
      // A curve that cannot be listed here is not subscribed either, because
      // UnregisterAttenuationRtpcCurves works from this list and could not take it out again. Its
      // current value still counts in the sum.
      if (refs.AddCurveRef(pCurve) != ZU_Success) continue;
      if (m_rtpcCurves.AddCurveRef(pCurve) == ZU_Success) RegisterGameSyncTarget(pCurve->GameSyncID());
    }
    // Curves on one property add up: two that give 10 and 15 store 25. A sum that is not finite
    // leaves the authored value in place.
    if (Finite(fSum)) ConeField(i) = fSum;
  }
}

ZuReal32& CZuBehavioralCtx::ConeField(ZuUInt32 in_uIndex) {
  return in_uIndex == 0 ? m_posParams.m_fConeOutsideVolume
                        : (in_uIndex == 1 ? m_posParams.m_fConeLoPass : m_posParams.m_fConeHiPass);
}

void CZuBehavioralCtx::UnregisterAttenuationRtpcCurves() {
  if (m_attenuationRtpcCurves.IsEmpty()) return;  // most voices: no attenuation curves
  for (ZuRtpcCurveRefArray::Iterator it = m_attenuationRtpcCurves.Begin(); it != m_attenuationRtpcCurves.End(); ++it) {
    const ZuRtpcCurveRef& ref = *it;
    ZuGameSyncID gameSync{};
    bool bRemaining = false;
    m_rtpcCurves.RemoveCurveRef(ref.curveID, gameSync, bRemaining);
    // Several curves can follow the same game sync, so the subscription is dropped only when no
    // other reference to it remains.
    if (!bRemaining && ref.pCurve) UnregisterGameSyncTarget(ref.gameSyncID);
  }
  m_attenuationRtpcCurves.RemoveAll();
}

// The curves belong to the attenuation, so their references are removed before the attenuation is
// released. Setting the dirty flag makes the next RefreshAutomationAndAttenation load everything
// again.
void CZuBehavioralCtx::Reset3DParams() {
  UnregisterAttenuationRtpcCurves();
  m_posParams.ReleaseAttenuation();
  CZuParameterNodeBase::Free3DAutomationCopy(m_p3DAutomation);
  m_p3DAutomation = nullptr;
  m_bIsAutomationOrAttenuationDirty = true;
}

// The result and out_bUnder are exact opposites, also when the gain is NaN, which counts as under.
// A gain equal to the threshold is under too. With a fade ratio of 0.5 and a volume of 0 dB the
// gain is 0.5.
bool CZuBehavioralCtx::TestThreshold(bool& out_bUnder) const {
  const ZuReal32 fGain = m_EffectiveParams.fFadeRatio * ZuMath::dBToLin(m_EffectiveParams.fVolume);
  out_bUnder = !(g_fVolumeThreshold < fGain);
  return fGain > g_fVolumeThreshold;
}

// Returns ZU_PartialSuccess and sets io_eReason when the voice is too quiet and not exempt.
// out_bIsUnderThreshold is filled in either way, so a voice that may play regardless still learns
// its state.
ZURESULT CZuBehavioralCtx::PreInit(ZuReal32 in_fMaxDistance, ZuPathInfo* in_pPathInfo,
                                   bool in_bAllowedToPlayIfUnderThreshold, NotificationReason& io_eReason,
                                   ZuInitialSoundParams* in_pInitialParams, bool& out_bIsUnderThreshold) {
  m_fMaxDistance = in_fMaxDistance;
  m_bTermDone = false;
  LoadPositioningParams();
  // Most sounds name no attenuation: nothing to load then.
  if (m_posParams.m_pAttenuation || m_posParams.m_uAttenuationID) LoadAttenuation();
  // A path that cannot be had leaves the voice without one: it still plays.
  ZURESULT ePath = ZU_Success;
  // Init3DPath can succeed without producing a path, for instance when the automation has no
  // items, hence the second look at pPBPath.
  if (m_p3DAutomation && !m_PathInfo.pPBPath && Init3DPath(in_pPathInfo) == ZU_Success && m_PathInfo.pPBPath) {
    ePath = JoinPath();
    // Of JoinPath's results only ZU_Fail is kept and returned further down; any other code counts
    // as joined.
    if (ePath != ZU_Fail) ePath = ZU_Success;
  }
  // Without a request's gathered parameters the first refresh is complete: it gathers the modulators
  // to trigger.
  if (!in_pInitialParams) m_bRefreshAllAfterRtpcChange = true;
  // Raised for this one refresh only, since the positioning values were read a few lines above.
  m_bPositioningJustLoaded = true;
  RefreshStaleParameters(in_pInitialParams);
  m_bPositioningJustLoaded = false;
  m_bPriorityJustRead = false;
  const bool bAbove = TestThreshold(out_bIsUnderThreshold);
  // The path result takes precedence over the volume test, so a failed join is not reported as a
  // voice killed for its volume.
  if (in_bAllowedToPlayIfUnderThreshold || ePath != ZU_Success) return ePath;
  if (bAbove || m_bPlayDirectly) return ZU_Success;
  io_eReason = NotificationReason_KilledVolumeUnderThreshold;
  return ZU_PartialSuccess;
}

// Refreshes the parameters before it tests them, so the call changes the context even though it
// reads like a query.
bool CZuBehavioralCtx::IsInitiallyUnderThreshold(ZuInitialSoundParams* in_pParams) {
  RefreshStaleParameters(in_pParams);
  bool bUnder = false;
  TestThreshold(bUnder);
  return bUnder;
}

// Subscribes to the node's parameter changes unless the sound is played directly. If that fails,
// the metadata is not built and the error goes back to the caller.
ZURESULT CZuBehavioralCtx::Init() {
  m_bTermDone = false;
  if (m_pParamNode && !m_bPlayDirectly) {
    const ZURESULT r = RegisterParamTarget(m_pParamNode, GetTargetedParamsSet(), RegisterToBusHierarchy());
    if (r != ZU_Success) return r;
  }
  return InitObjectMetadata();
}

void CZuBehavioralCtx::Term() {
  LeavePath();
  UnregisterParamTarget(~(ZuPropertyBitArray)0, true);
  Reset3DParams();
  TermCustomMetadata();
  if (CZuRegisteredObj* pObj = m_rtpcKey.pGameObj) {
    // Cleared before the release, so that nothing reached from Release can find the old pointer in
    // this context, and a second Term or the destructor does not release again.
    m_rtpcKey.pGameObj = nullptr;
    pObj->Release();
  }
  if (CZuParameterNodeBase* pNode = m_pParamNode) {
    m_pParamNode = nullptr;
    pNode->Release();
  }
  // Set last; from here on the destructor skips the steps already done.
  m_bTermDone = true;
}

// Builds one PluginRTPCSub for each metadata plug-in that can be resolved. A failure is remembered
// in res but does not stop the loop, so the remaining entries are still set up.
ZURESULT CZuBehavioralCtx::InitObjectMetadata() {
  const MetadataChunk* pChunk = m_pParamNode ? m_pParamNode->Metadata() : nullptr;
  if (!pChunk || pChunk->numMetadata == 0) return ZU_Success;
  if (m_customMetadata.Reserve(m_customMetadata.Length() + pChunk->numMetadata) != ZU_Success) return ZU_Fail;
  ZURESULT res = ZU_Success;
  for (ZuUInt32 i = 0; i < pChunk->numMetadata; ++i) {
    CZuFxBase* pFx = pChunk->aMetadata[i].ToFXPtr();
    if (!pFx) continue;
    void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(PluginRTPCSub));
    PluginRTPCSub* pSub = pMem ? ::new (pMem) PluginRTPCSub() : nullptr;
    if (!pSub || !pSub->Clone(pFx, this) || !m_customMetadata.AddLast(pSub)) {
      // The object was built with placement new in memory from the engine's allocator, so it takes
      // an explicit destructor call and a matching Free instead of delete.
      if (pSub) {
        pSub->~PluginRTPCSub();
        ZU::MemoryMgr::Free(ZuMemID_Object, pSub);
      }
      res = ZU_Fail;
    }
    // Returns the reference obtained from ToFXPtr, on the failure path as well as on success.
    pFx->Release();
  }
  return res;
}

void CZuBehavioralCtx::TermCustomMetadata() {
  if (!m_customMetadata.Data()) return;  // nothing held, nothing reserved
  for (PluginRTPCSub* p : m_customMetadata) {
    p->~PluginRTPCSub();
    ZU::MemoryMgr::Free(ZuMemID_Object, p);
  }
  m_customMetadata.Term();
}

// io_uCount comes in as the capacity of out_pMetadata and goes out as the number of entries
// written, which is smaller when entries are skipped.
void CZuBehavioralCtx::FetchCustomMetadata(ZuAudioObject::CustomMetadata* out_pMetadata, ZuUInt32& io_uCount) const {
  ZuUInt32 n = 0;
  for (PluginRTPCSub* p : m_customMetadata) {
    if (n >= io_uCount) break;
    // The attenuation key is the engine's: a metadata plug-in registered under it is not passed on,
    // since the attenuation service takes that entry's parameter object for a context.
    if (p->GetPluginID() == kZuAudioObjectAttenuationKey) continue;
    out_pMetadata[n++] = ZuAudioObject::CustomMetadata{p->GetPluginID(), 0, p->pParam};
  }
  io_uCount = n;
}

// Adds this context's metadata, and its attenuation entry if it offers one, to what the object
// already carries.
void CZuBehavioralCtx::AppendObjectMetadata(ZuAudioObject::ArrayCustomMetadata& io_metadata) {
  const ZuUInt32 uOwn = m_customMetadata.Length();
  const bool bAttenuation = OffersAttenuation();
  const ZuUInt32 n = uOwn + (bAttenuation ? 1 : 0);
  if (n == 0) return;
  // All the space is reserved before anything is changed, so running out of memory leaves the
  // incoming list whole.
  if (io_metadata.ReserveExtra(n) != ZU_Success) return;
  // One attenuation entry per object: this context's replaces what came in.
  if (bAttenuation)
    for (ZuUInt32 i = io_metadata.Length(); i-- > 0;)
      if (io_metadata[i].pluginID == kZuAudioObjectAttenuationKey) io_metadata.Erase(i);
  // Taken after the erasing above, which may have shortened the list.
  const ZuUInt32 uFirst = io_metadata.Length();
  // Blank entries give FetchCustomMetadata a place to write to, and those it did not fill are
  // removed afterwards. With 3 plug-ins of which one is skipped, 3 blanks are added, 2 are filled
  // and 1 is removed.
  for (ZuUInt32 i = 0; i < uOwn; ++i) io_metadata.AddLast(ZuAudioObject::CustomMetadata{});
  ZuUInt32 uFilled = uOwn;
  if (uOwn) FetchCustomMetadata(&io_metadata[uFirst], uFilled);
  while (io_metadata.Length() > uFirst + uFilled) io_metadata.RemoveLast();
  if (bAttenuation)
    io_metadata.AddLast(ZuAudioObject::CustomMetadata{kZuAudioObjectAttenuationKey, 0, GetPluginParam()});
}

// Does the reload that Reset3DParams left pending.
void CZuBehavioralCtx::RefreshAutomationAndAttenation() {
  if (!m_bIsAutomationOrAttenuationDirty) return;
  Reset3DParams();
  // Cleared after the reset and not before, because Reset3DParams itself sets the flag.
  m_bIsAutomationOrAttenuationDirty = false;
  LoadPositioningParams();
  // A path the voice already has is kept. A new one is started at once, whereas PreInit only joins
  // its path and leaves the start to StartPath.
  if (m_p3DAutomation && !m_PathInfo.pPBPath && Init3DPath(nullptr) == ZU_Success && m_PathInfo.pPBPath &&
      JoinPath() == ZU_Success && g_pPathManager)
    g_pPathManager->Start(m_PathInfo.pPBPath, NodePathState());
  // Comes after LoadPositioningParams, which supplies the attenuation ID to look up.
  LoadAttenuation();
}

ZuPathState* CZuBehavioralCtx::NodePathState() const { return m_pParamNode ? m_pParamNode->GetPathState() : nullptr; }

// Finds the path for the automation data: either the one handed in or a new one from the path
// manager. It does not register this context as a user; JoinPath does.
ZURESULT CZuBehavioralCtx::Init3DPath(ZuPathInfo* in_pPathInfo) {
  if (!m_p3DAutomation || !HasAutomationType(m_posParams.settings.m_e3DPositionType)) return ZU_Success;
  bool bAdopted = false;
  // A path handed in is adopted only if it was made for the same node as this automation data.
  if (in_pPathInfo && in_pPathInfo->pPBPath && in_pPathInfo->PathOwnerID == m_p3DAutomation->m_nodeID) {
    m_PathInfo = *in_pPathInfo;
    bAdopted = true;
  }
  ZURESULT eResult = ZU_Success;
  // An adopted path normally saves making a new one, but it is replaced when the path mode has the
  // bit of value 4 set.
  if (m_p3DAutomation->NumItems() && (!bAdopted || (m_p3DAutomation->m_ePathMode & 4)) && g_pPathManager) {
    CZuPath* pPath = g_pPathManager->AddPathToList();
    if (pPath) {
      eResult = m_p3DAutomation->SetPathPlayList(pPath, NodePathState());
      if (eResult == ZU_Success) {
        m_PathInfo.pPBPath = pPath;
        m_PathInfo.PathOwnerID = m_p3DAutomation->m_nodeID;
      } else {
        // A path without a play list is of no use, so it leaves the manager's list, and the path
        // info is cleared even if it held an adopted path.
        g_pPathManager->RemovePathFromList(pPath);
        m_PathInfo = ZuPathInfo();
      }
    }
  }
  if (m_posParams.settings.m_bHoldListenerOrient && m_PathInfo.pPBPath && m_rtpcKey.pGameObj)
    m_PathInfo.pPBPath->InitRotationMatricesForNoFollowMode(m_rtpcKey.pGameObj->GetListeners());
  return eResult;
}

// Registers this context as a user of its path. On ZU_Fail the context ends up without a path; on
// any other result the path is also given the sound's ID.
ZURESULT CZuBehavioralCtx::JoinPath() {
  CZuPath* pPath = m_PathInfo.pPBPath;
  if (!pPath || !g_pPathManager) return ZU_Fail;
  const ZURESULT eResult = g_pPathManager->AddPathUser(pPath, this);
  if (eResult == ZU_Fail) {
    // A path this context made and nobody follows would stay in the manager's list for good.
    m_PathInfo = ZuPathInfo();
    if (g_pPathManager->IsActive(pPath)) g_pPathManager->RemovePathIfUnused(pPath);
    return eResult;
  }
  OnPathAdded(pPath);
  return eResult;
}

// Having no path counts as success, so callers need not ask first.
ZURESULT CZuBehavioralCtx::StartPath() {
  if (!m_PathInfo.pPBPath || !g_pPathManager) return ZU_Success;
  return g_pPathManager->Start(m_PathInfo.pPBPath, NodePathState());
}

void CZuBehavioralCtx::PausePath(bool in_bPause) {
  if (!m_PathInfo.pPBPath || !g_pPathManager) return;
  if (in_bPause) g_pPathManager->Pause(m_PathInfo.pPBPath);
  else g_pPathManager->Resume(m_PathInfo.pPBPath);
}

// The pointer is taken out and cleared first, which makes a second call do nothing.
void CZuBehavioralCtx::LeavePath() {
  CZuPath* pPath = m_PathInfo.pPBPath;
  m_PathInfo = ZuPathInfo();
  if (!pPath || !g_pPathManager) return;
  // IsActive is asked before the path is dereferenced. Leaving a continuous path releases the
  // node's record of played items and puts its list index back to 0.
  if (g_pPathManager->IsActive(pPath) && pPath->IsContinuous()) {
    if (ZuPathState* pState = NodePathState()) {
      pState->pbPlayed.Release();
      pState->ulCurrentListIndex = 0;
    }
  }
  g_pPathManager->RemovePathUser(pPath, this);
}

// Reloads dirty 3D data first, because the settings, path and automation offset read below all
// come from it. The smallest distance found then feeds the distance-based priority.
ZuUInt32 CZuBehavioralCtx::ComputeEmitterListenerPairs() {
  RefreshAutomationAndAttenation();
  CZuInstanceRays::Settings s{};
  s.ePositionType = (Zu3DPositionType)m_posParams.settings.m_e3DPositionType;
  s.bHoldEmitterPosAndOrient = m_posParams.settings.m_bHoldEmitterPosAndOrient;
  s.bHoldListenerOrient = m_posParams.settings.m_bHoldListenerOrient;
  s.pPath = m_PathInfo.pPBPath;
  s.bHasAutomation = m_p3DAutomation != nullptr;
  if (m_p3DAutomation) s.automationOffset = m_p3DAutomation->m_Position;
  // A very large starting value, to be lowered by the pair computation.
  ZuReal32 fMinDistance = 1e10f;
  const ZuUInt32 n =
      CZuInstanceRays::ComputeEmitterListenerPairs(m_rtpcKey.pGameObj, s, m_pSpatialAudioVoice, fMinDistance);
  bool bLookedUp = false;
  if (CZuAttenuation* pAtt = FindAttenuation(bLookedUp)) {
    UpdatePriorityWithDistance(pAtt, fMinDistance);
    if (bLookedUp) pAtt->Release();
  }
  return n;
}

// Returns the attenuation already held or, failing that, looks it up by ID. When out_bLookedUp is
// true the caller owns the extra reference and has to release it; the held pointer comes without
// one.
CZuAttenuation* CZuBehavioralCtx::FindAttenuation(bool& out_bLookedUp) const {
  out_bLookedUp = false;
  if (m_posParams.m_pAttenuation) return m_posParams.m_pAttenuation;
  if (!m_posParams.m_uAttenuationID || !g_pIndex) return nullptr;
  CZuAttenuation* pAtt = g_pIndex->GetPtrAndAddRef<CZuAttenuation>(m_posParams.m_uAttenuationID);
  out_bLookedUp = pAtt != nullptr;
  return pAtt;
}

// Receives parameter changes and splits them in two: positioning properties go to
// PositioningChangeNotification, and the rest are accumulated in the effective parameters.
void CZuBehavioralCtx::UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_delivered, ZuUInt32 in_pushed,
                                         ZuReal32 in_fValue, ZuReal32 in_fDelta) {
  (void)in_pushed;
  if (m_bPlayDirectly) return;
  const ZuUInt32 prop = in_delivered;
  if (prop >= ZuPropID_Positioning_Pan_X_2D && prop <= ZuPropID_Positioning_Cone_HPF) {
    // Pan properties are sums, so they take the change; the other positioning properties take the
    // new value.
    ZuReal32 f = prop <= ZuPropID_Positioning_Pan_Z_3D ? in_fDelta : in_fValue;
    // A cone value is the sum of the attenuation's curves on it: one curve's change moves the sum.
    if (prop >= ZuPropID_Positioning_Cone_Attenuation && in_src.type == ZuParamSourceInfo::Type_Rtpc &&
        m_attenuationRtpcCurves.FindByCurveID(in_src.sourceID) != m_attenuationRtpcCurves.End()) {
      // If the stored sum is 25 and one curve moves from 10 to 12, the delta of 2 makes it 27.
      // Taking that curve's value would lose what the others add.
      if (!Finite(in_fDelta)) return;
      f = ConeField(prop - ZuPropID_Positioning_Cone_Attenuation) + in_fDelta;
    }
    PositioningChangeNotification(f, prop);
    if (prop == ZuPropID_Positioning_EnableAttenuation) m_arVolumeData.RemoveAll();
    return;
  }
  if (prop > ZuPropID_HDRActiveRange) return;  // the voice's own overrides take those it needs
  ZuParamUpdatesKey key;
  key.propID = (ZuUInt8)prop;
  key.srcType = SrcTypeOf(in_src.type);
  // Keyed as the parameter walk keys its contributions, so that a change lands on the walk's entry:
  // a curve by its ID (whichever node carries it), a node by its ID and kind.
  const bool bRtpc = in_src.type == ZuParamSourceInfo::Type_Rtpc;
  key.bIsBus = bRtpc ? false : in_src.bNodeIsBus;
  key.nodeID = bRtpc ? 0 : in_src.nodeID;
  key.sourceID = in_src.type == ZuParamSourceInfo::Type_Node ? 0 : in_src.sourceID;
  // Not finite: skipped, so that one bad delta does not poison the sum for the instance's life.
  m_EffectiveParams.Accumulate(prop, in_fDelta, key);
}

// Presents a change as one that comes from a node's own value and sends it down the same route as
// the registered notifications.
void CZuBehavioralCtx::ParamNotification(ZuUInt32 in_eProp, ZuReal32 in_fValue, ZuReal32 in_fDelta,
                                         ZuUniqueID in_nodeID) {
  ZuParamSourceInfo src;
  src.type = ZuParamSourceInfo::Type_Node;
  src.nodeID = in_nodeID;
  UpdateTargetNodeParam(src, in_eProp, in_fValue, in_fDelta);
}

// in_fValue is a delta for the pan properties and an absolute value for the others, which is how
// UpdateTargetParam calls it.
void CZuBehavioralCtx::PositioningChangeNotification(ZuReal32 in_fValue, ZuUInt32 in_eProp) {
  if (m_bPlayDirectly) return;
  if (in_eProp >= ZuPropID_Positioning_Pan_X_2D && in_eProp <= ZuPropID_Positioning_Pan_Z_3D) {
    // Deltas: one that is not finite would stay in the sum for the instance's life.
    if (!Finite(in_fValue)) return;
    if (in_eProp <= ZuPropID_Positioning_Pan_Z_2D) {
      // Indexed by the distance from the X property, so the X, Y and Z property IDs must stay
      // consecutive.
      ZuReal32* const apPan[3] = {&m_BasePosParams.m_fPAN_X_2D, &m_BasePosParams.m_fPAN_Y_2D,
                                  &m_BasePosParams.m_fPAN_Z_2D};
      *apPan[in_eProp - ZuPropID_Positioning_Pan_X_2D] += in_fValue;
    } else if (m_p3DAutomation) {
      // The game's Y is depth: 3D pan Y moves Z and pan Z moves Y.
      ZuVector& pos = m_p3DAutomation->m_Position;
      ZuReal32* const apPos[3] = {&pos.X, &pos.Z, &pos.Y};
      *apPos[in_eProp - ZuPropID_Positioning_Pan_X_3D] += Scale3DUserDefRTPCValue(in_fValue);
    }
    return;
  }
  // Percentages.
  ZuReal32* pPercent = nullptr;
  // The four properties with a range of 0 to 100 share one clamp below; a low-pass sum of 130, for
  // example, is stored as 100.
  switch (in_eProp) {
    case ZuPropID_Positioning_CenterPercent: pPercent = &m_BasePosParams.m_fCenterPCT; break;
    case ZuPropID_Positioning_TypeBlend: pPercent = &m_posParams.positioningTypeBlend; break;
    case ZuPropID_Positioning_Cone_LPF: pPercent = &m_posParams.m_fConeLoPass; break;
    case ZuPropID_Positioning_Cone_HPF: pPercent = &m_posParams.m_fConeHiPass; break;
    default: break;
  }
  if (pPercent) {
    *pPercent = ClampToField(in_fValue, 0.f, 100.f);
    return;
  }
  switch (in_eProp) {
    case ZuPropID_Positioning_EnableAttenuation:
      m_posParams.settings.m_bEnableAttenuation = NonZero(in_fValue);
      break;
    case ZuPropID_Positioning_Cone_AttenuationOnOff:
      break;
    case ZuPropID_Positioning_Cone_Attenuation:
      // NaN becomes 0, but unlike the percentages this value has no range limit.
      m_posParams.m_fConeOutsideVolume = in_fValue == in_fValue ? in_fValue : 0.f;
      break;
    case ZuPositioningPropID_PanningType:
      // Clamped before the cast to an 8-bit type.
      m_BasePosParams.ePannerType = (ZuUInt8)ClampToField(in_fValue, 0.f, 7.f);
      break;
    case ZuPositioningPropID_IsPositionDynamic:
      m_posParams.settings.m_bHoldEmitterPosAndOrient = NonZero(in_fValue);
      break;
    case ZuPositioningPropID_IsLooping:
      if (m_p3DAutomation) m_p3DAutomation->m_bIsLooping = NonZero(in_fValue);
      break;
    // The limit is the largest float below 2 to the power of 31. Writing 2147483647 would round up
    // to 2147483648 as a float and no longer fit a signed 32-bit value.
    case ZuPositioningPropID_Transition:
      // A duration: from 0 to the largest the field holds.
      if (m_p3DAutomation) m_p3DAutomation->SetTransition((ZuTimeMs)ClampToField(in_fValue, 0.f, 2147483520.f));
      break;
    case ZuPositioningPropID_PathMode:
      if (m_p3DAutomation)
        m_p3DAutomation->m_ePathMode = (ZuPathMode)ClampToField(in_fValue, 0.f, (ZuReal32)ZuPathMode_ContinuousRandom);
      break;
    case ZuPositioningPropID_ListenerRelativeRouting:
      m_BasePosParams.bHasListenerRelativeRouting = in_fValue > 0.f;
      break;
    case ZuPositioningPropID_Attenuation:
      // The value itself is not used: the old data is dropped now, and the new attenuation is read
      // from the node at the next refresh.
      Reset3DParams();
      break;
    default:
      break;
  }
}

// Treats the value as a percentage of the distance at the last point of the dry volume curve: 50
// with a last point at 200 gives 100. Without an attenuation or such a curve the value is used as
// it is.
ZuReal32 CZuBehavioralCtx::Scale3DUserDefRTPCValue(ZuReal32 in_fValue) {
  bool bLookedUp = false;
  CZuAttenuation* pAtt = FindAttenuation(bLookedUp);
  ZuReal32 f = in_fValue;
  if (pAtt) {
    const CZuConversionTable* pDry = pAtt->GetCurve(AttenuationCurveID_VolumeDry);
    if (pDry && pDry->AuthoredSize() != 0) f = in_fValue * 0.01f * pDry->Point(pDry->AuthoredSize() - 1).From;
  }
  if (bLookedUp) pAtt->Release();
  return f;
}

void CZuBehavioralCtx::OnPathAdded(CZuPath* in_pPath) {
  // The path is labelled with the node's ID, or with m_soundID when the context has no node.
  if (in_pPath) in_pPath->SetSoundUniqueID(m_pParamNode ? m_pParamNode->ID() : m_soundID);
}

// Spatial audio panning overrides the emitter's own setting, and a context without a game object
// or emitter is treated as a single source.
ZU::SoundEngine::MultiPositionType CZuBehavioralCtx::MultiPositionType() const {
  if (UseSpatialAudioPanningMode()) return ZU::SoundEngine::MultiPositionType_MultiDirections;
  const CZuEmitter* pEmitter = m_rtpcKey.pGameObj ? m_rtpcKey.pGameObj->GetComponent<CZuEmitter>() : nullptr;
  return pEmitter ? (ZU::SoundEngine::MultiPositionType)pEmitter->m_PositionRegistry.m_eMultiPositionType
                  : ZU::SoundEngine::MultiPositionType_SingleSource;
}

// The node is tested before direct playback, so a context without a node gives its stored bus even
// when it plays directly.
CZuBus* CZuBehavioralCtx::GetOutputBusPtr() const {
  if (!m_pParamNode) return m_pOutputBus;
  if (m_bPlayDirectly) return nullptr;
  return static_cast<CZuBus*>(m_pParamNode->GetMixingBus());
}

CZuBus* CZuBehavioralCtx::GetControlBus() const {
  if (m_bPlayDirectly || !m_pParamNode) return nullptr;
  return static_cast<CZuBus*>(m_pParamNode->GetControlBus());
}

// Gathers the game-defined send and the four user sends into one block. The values are matched by
// position, so their order must follow the declaration of ZuAuxSendParams.
void CZuBehavioralCtx::GetAuxSendsValues(ZuAuxSendsArray& io_sends) const {
  const ZuSoundParams& e = m_EffectiveParams;
  const ZuAuxSendParams p{e.bGameDefinedAuxEnabled,
                          HasListenerRelativeRouting(),
                          e.fGameAuxSendVolume,
                          e.fGameAuxSendLPF,
                          e.fGameAuxSendHPF,
                          {e.aAuxSend[0], e.aAuxSend[1], e.aAuxSend[2], e.aAuxSend[3]},
                          {e.fUserAuxSendVolume0, e.fUserAuxSendVolume1, e.fUserAuxSendVolume2, e.fUserAuxSendVolume3},
                          {e.fUserAuxSendLPF0, e.fUserAuxSendLPF1, e.fUserAuxSendLPF2, e.fUserAuxSendLPF3},
                          {e.fUserAuxSendHPF0, e.fUserAuxSendHPF1, e.fUserAuxSendHPF2, e.fUserAuxSendHPF3}};
  ZuGetAuxSendsValues(m_rtpcKey.pGameObj, p, io_sends);
}

// The four IDs are combined with a bitwise or, which is nonzero as soon as one of them is set.
bool CZuBehavioralCtx::IsAuxRoutable() const {
  const ZuUniqueID* a = m_EffectiveParams.aAuxSend;
  return m_EffectiveParams.bGameDefinedAuxEnabled || (a[0] | a[1] | a[2] | a[3]) != 0;
}

// Packs the current 2D panning for the mixer; the braces zero the fields that are not assigned
// here.
ZuMixingParams CZuBehavioralCtx::GetMixingParams() const {
  ZuMixingParams mp{};
  mp.cur2D.m_fPAN_X_2D = m_BasePosParams.m_fPAN_X_2D;
  mp.cur2D.m_fPAN_Y_2D = m_BasePosParams.m_fPAN_Y_2D;
  mp.cur2D.m_fPAN_Z_2D = m_BasePosParams.m_fPAN_Z_2D;
  mp.cur2D.m_fCenterPCT = m_BasePosParams.m_fCenterPCT;
  mp.cur2D.m_ePannerType = m_BasePosParams.ePannerType;
  mp.cur2D.m_bListenerRelativeRouting = m_BasePosParams.bHasListenerRelativeRouting;
  mp.fPositioningTypeBlend = m_posParams.positioningTypeBlend;
  return mp;
}

// Answers true when attenuation is disabled or absent, and otherwise gives the attenuation's own
// setting. The short circuit keeps a null pointer from being read.
bool CZuBehavioralCtx::IsHeightSpreadEnabled() const {
  const CZuAttenuation* pAtt = m_posParams.m_pAttenuation;
  return !(m_posParams.settings.m_bEnableAttenuation && pAtt) || pAtt->m_bIsHeightSpreadEnabled;
}
