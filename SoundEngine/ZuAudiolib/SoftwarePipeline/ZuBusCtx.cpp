/*
 * Pairs buses with game objects and keeps the mix-stage parameters of a bus up to date. CZuBusCtx
 * is a light handle that holds a counted reference to its game object. CZuMixBusCtx counts its bus
 * active from Init to Term, gathers parameters in RefreshParameters, and takes later changes as
 * deltas in UpdateTargetParam. Contexts that can route to aux busses join a static linked list on
 * refresh, which ManageAuxRoutableBusses walks and prunes.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

ZU::CZuBusCtx::CZuBusCtx(CZuBus* in_pBus, CZuRegisteredObj* in_pGameObject)
    : m_pBus(in_pBus),
      m_pGameObject(in_pGameObject),
      m_deviceID(0),
      m_gameObjectID(in_pGameObject ? in_pGameObject->ID() : kNoGameObject) {
  if (m_pGameObject) m_pGameObject->AddRef();
}

// The game object reference changes hands without touching its count, and the source is blanked so
// that it cannot release it too. Without the self-assignment test, the object would be released
// and then lost.
ZU::CZuBusCtx& ZU::CZuBusCtx::operator=(CZuBusCtx&& io_other) {
  if (this != &io_other) {
    ReleaseGameObject();
    m_pBus = io_other.m_pBus;
    m_pGameObject = io_other.m_pGameObject;
    m_deviceID = io_other.m_deviceID;
    m_gameObjectID = io_other.m_gameObjectID;
    io_other.m_pBus = nullptr;
    io_other.m_pGameObject = nullptr;
    io_other.m_deviceID = 0;
    io_other.m_gameObjectID = kNoGameObject;
  }
  return *this;
}

void ZU::CZuBusCtx::ReleaseGameObject() {
  if (CZuRegisteredObj* p = m_pGameObject) {
    // Cleared before Release, so anything that comes back here during the release finds no object.
    m_pGameObject = nullptr;
    p->Release();
  }
}

// When no object is found, the context carries kNoGameObject, not the ID that was asked for.
ZU::CZuBusCtx ZU::CZuBusCtx::LookupGameObjectAndCreateBusCtx(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID) {
  CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_gameObjectID) : nullptr;
  return CZuBusCtx(in_pBus, pObj);
}

ZuUniqueID ZU::CZuBusCtx::ID() const { return m_pBus ? m_pBus->ID() : 0; }

ZU::CZuBusCtx ZU::CZuBusCtx::FindParentCtx() const {
  CZuBus* pParent = m_pBus ? m_pBus->GetMixingBusOfParent() : nullptr;
  if (!pParent) return CZuBusCtx();
  // Without an object pointer the parent context still inherits the bare ID, so the scope survives
  // the walk up the buses.
  return m_pGameObject ? CZuBusCtx(pParent, m_pGameObject) : CZuBusCtx(pParent, m_gameObjectID);
}

bool ZU::CZuBusCtx::IsAuxBus() const { return m_pBus && m_pBus->IsAuxBus(); }
bool ZU::CZuBusCtx::IsTopBusCtx() const { return m_pBus && m_pBus->IsTopBus(); }

void ZU::CZuBusCtx::GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID) const {
  // Set first, so a context without a bus still gives a defined answer.
  out_dataID = 0xFFFFFFFFu;
  if (m_pBus) m_pBus->GetFXDataID(in_uSlot, in_uDataIndex, out_dataID, m_gameObjectID);
}

// ---- CZuMixBusCtx

CZuMixBusCtx* CZuMixBusCtx::s_AuxRoutableBusses = nullptr;

CZuMixBusCtx::CZuMixBusCtx(CZuRegisteredObj* in_pGameObject, CZuBus* in_pBusNode)
    : CZuBehavioralCtx(in_pGameObject, in_pBusNode, false),
      m_pMixBus(nullptr),
      pPrevAuxRoutable(nullptr),
      pNextAuxRoutable(nullptr),
      m_pBusNode(in_pBusNode),
      m_pGameObject(in_pGameObject),
      m_bInAuxList(false),
      m_bActivityCounted(false) {}

// Without a bus node it fails before anything is counted, so Term has nothing to give back.
ZURESULT CZuMixBusCtx::Init() {
  if (!m_pBusNode) return ZU_Fail;
  // Counted whatever the answer: a refusal up the chain is given back at Term all the same. A bus
  // refuses only when it cannot have the memory to count.
  m_bActivityCounted = true;
  if (m_pBusNode->IncrementActivityCount(0) != ZU_Success) return ZU_InsufficientMemory;
  return CZuBehavioralCtx::Init();
}

// Leaves the static list first, so that the list keeps no pointer to a context that has ended.
// Clearing the flag stops a second Term from lowering the count again.
void CZuMixBusCtx::Term() {
  RemoveFromAuxList();
  if (m_bActivityCounted && m_pBusNode) m_pBusNode->DecrementActivityCount(0);
  m_bActivityCounted = false;
  CZuBehavioralCtx::Term();
}

// Only marks things stale; RefreshParameters does the gathering. The property is ignored, so both
// HDR flags are raised whatever changed.
void CZuMixBusCtx::NotifyParamChanged(bool, ZuUInt32) {
  m_bAreParametersValid = false;
  if (m_pBusNode) m_pBusNode->m_bHdrGainComputerDirty = m_pBusNode->m_bHdrReleaseTimeDirty = true;
}

void CZuMixBusCtx::NotifyParamsChanged(bool in_bLiveEdit, const ZuPropertyBitArray&) {
  NotifyParamChanged(in_bLiveEdit, 0);
}

void CZuMixBusCtx::RefreshParameters(ZuInitialSoundParams* in_pInitialParams) {
  (void)in_pInitialParams;
  ZuSoundParams& p = m_EffectiveParams;
  p.Reset(false);
  // A bus's own volume, pitch and filters are its voices', not its mix stage's.
  p.Request = 0;
  LoadPositioningParams();
  InvalidatePrevPosParams();
  if (m_pBusNode) m_pBusNode->GetMixingBusParameters(p, m_rtpcKey);
  RefreshBypassFx();
  if (m_bRefreshAllAfterRtpcChange) {
    // Modulators come later: only the positioning is read again.
    LoadPositioningParams();
    m_bRefreshAllAfterRtpcChange = false;
  }
  // Overwrites slots filled by the steps above, so it has to come after them.
  RefreshNonAdditive();
  m_bAreParametersValid = true;
  // A context that ManageAuxRoutableBusses dropped gets back on the list here, at its next
  // refresh.
  if (!m_bInAuxList && IsAuxRoutable()) AddToAuxList();
}

// Under the Maximum behavior, replaces each slot with the largest of its kept-apart values. The
// first value for a property overwrites the slot outright: with 0 in the slot and values -12, -6
// and -9 the result is -6, whereas comparing with the old 0 would have kept 0.
void CZuMixBusCtx::RefreshNonAdditive() {
  ZuSoundParams& p = m_EffectiveParams;
  if (!p.bNonAdditiveDirty) return;
  p.bNonAdditiveDirty = false;
  if (ZuFilterBehavior::g_behavior != ZuFilterBehavior::Maximum) return;
  ZuPropertyBitArray seen = 0;
  for (const ZuParamUpdatesItem& item : p.nonAdditiveValues) {
    ZuReal32* pSlot = p.PropSlot(item.key.propID);
    if (!pSlot) continue;
    const ZuPropertyBitArray bit = 1ull << item.key.propID;
    if (!(seen & bit) || item.value > *pSlot) *pSlot = item.value;
    seen |= bit;
  }
}

// Applies a change in place, without a full refresh. The low 8 bits of in_delivered are the
// property; for an effect bypass the bits above them are the slot.
void CZuMixBusCtx::UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_delivered, ZuUInt32 in_pushed,
                                     ZuReal32 in_fValue, ZuReal32 in_fDelta) {
  const ZuUInt32 prop = in_delivered & 0xFF;
  switch (prop) {
    case ZuPropID_BusVolume: {
      if (!(in_fDelta - in_fDelta == 0.f)) return;  // not finite: it would stay in the sum
      ZuSoundParams& p = m_EffectiveParams;
      if (ZuFilterBehavior::g_behavior == ZuFilterBehavior::Maximum && (p.nonAdditiveProps >> ZuPropID_Volume) & 1) {
        // Kept under the source's own key instead of summed, since a maximum cannot be updated
        // from a running total. It is filed as Volume, the slot that RefreshNonAdditive will
        // write.
        ZuParamUpdatesKey key;
        key.propID = ZuPropID_Volume;
        key.bIsBus = in_src.bNodeIsBus;
        key.nodeID = in_src.nodeID;
        key.sourceID = in_src.sourceID;
        p.KeepApart(key, in_fDelta);
        p.bNonAdditiveDirty = true;
        return;
      }
      // The mix stage's volume holds its bus volume, as gathered.
      p.fBusVolume += in_fDelta;
      p.fVolume += in_fDelta;
      return;
    }
    case ZuPropID_HDRBusThreshold:
    case ZuPropID_HDRBusRatio:
      // No value is stored; the flag alone tells that the gain computer is out of date.
      if (m_pBusNode) m_pBusNode->m_bHdrGainComputerDirty = true;
      return;
    case ZuPropID_HDRBusReleaseTime:
      if (m_pBusNode) m_pBusNode->m_bHdrReleaseTimeDirty = true;
      return;
    case ZuPropID_BypassFX:
    case ZuPropID_BypassAllFX: {
      // The finite test also protects the cast below, as converting NaN or infinity to an integer
      // is undefined.
      if (!m_pMixBus || !(in_fDelta - in_fDelta == 0.f)) return;
      // Bypass is kept as a count, not a flag: two sources adding 1 each make 2, and when one
      // withdraws, 1 remains.
      const ZuInt16 iDelta = (ZuInt16)in_fDelta;
      if (prop == ZuPropID_BypassAllFX) {
        m_pMixBus->SetInsertFxBypassAll((ZuInt16)(m_pMixBus->m_iBypassAllFX + iDelta));
        return;
      }
      const ZuUInt32 uSlot = in_delivered >> 8;
      // The key holds only 8 bits, so a larger slot would wrap onto another one, 0x102 onto 2. It
      // is treated as not found and counts from 0.
      const ZuUInt32 i = uSlot <= 0xFF ? m_pMixBus->m_aProcessors.Find(CZuBusFX::ProcessorSlotKey{(ZuUInt8)uSlot, false})
                                       : m_pMixBus->m_aProcessors.Length();
      const CZuBusFX::Processor* pProc = i < m_pMixBus->m_aProcessors.Length() ? m_pMixBus->m_aProcessors[i].m_pProcessor
                                                                               : nullptr;
      m_pMixBus->SetFxBypass(uSlot, (ZuInt16)((pProc ? pProc->iBypass : 0) + iDelta));
      return;
    }
    default:
      CZuBehavioralCtx::UpdateTargetParam(in_src, in_delivered, in_pushed, in_fValue, in_fDelta);
  }
}

void CZuMixBusCtx::RefreshBypassFx() {
  if (!m_pBusNode || !m_pMixBus) return;
  m_pMixBus->RefreshInsertFxBypass();
  m_pMixBus->UpdateBypassFx();
}

// Bits are property IDs. The 1ull matters, since IDs from 32 up would not fit a 32-bit shift.
ZuPropertyBitArray CZuMixBusCtx::GetTargetedParamsSet() const {
  ZuPropertyBitArray set = (1ull << 4) | (1ull << 7);
  for (ZuUInt32 id = 8; id <= 29; ++id) set |= 1ull << id;  // sends, output bus, reflections, HDR
  for (ZuUInt32 id = 35; id <= 49; ++id) set |= 1ull << id;  // positioning, effect bypass
  return set;
}

void CZuMixBusCtx::AddToAuxList() {
  if (m_bInAuxList) return;
  pPrevAuxRoutable = nullptr;
  // Goes in at the head, so a walk already under way does not meet it; ManageAuxRoutableBusses
  // relies on this to detect additions.
  pNextAuxRoutable = s_AuxRoutableBusses;
  if (s_AuxRoutableBusses) s_AuxRoutableBusses->pPrevAuxRoutable = this;
  s_AuxRoutableBusses = this;
  m_bInAuxList = true;
}

void CZuMixBusCtx::RemoveFromAuxList() {
  if (!m_bInAuxList) return;
  if (pPrevAuxRoutable)
    pPrevAuxRoutable->pNextAuxRoutable = pNextAuxRoutable;
  else
    s_AuxRoutableBusses = pNextAuxRoutable;
  if (pNextAuxRoutable) pNextAuxRoutable->pPrevAuxRoutable = pPrevAuxRoutable;
  pPrevAuxRoutable = pNextAuxRoutable = nullptr;
  m_bInAuxList = false;
}

// Repeats until the list head stays the same over a pass. If managing A in the list A, B adds C,
// the first pass does not visit C, but the changed head starts a second pass from C. Removing the
// head also causes another pass. kMaxAuxPasses bounds the loop, and a settled list returns 1.
ZuUInt32 CZuMixBusCtx::ManageAuxRoutableBusses() {
  ZuUInt32 uPasses = 0;
  while (uPasses < kMaxAuxPasses) {
    ++uPasses;
    CZuMixBusCtx* pHead = s_AuxRoutableBusses;
    for (CZuMixBusCtx* p = pHead; p;) {
      // Read before the entry is managed, because removal clears its links.
      CZuMixBusCtx* pNext = p->pNextAuxRoutable;
      if (!p->m_pMixBus || !p->m_pMixBus->ManageAuxSends()) p->RemoveFromAuxList();
      p = pNext;
    }
    if (s_AuxRoutableBusses == pHead) break;
  }
  return uPasses;
}
