/*
 * Implements a bus of the mixing hierarchy: it loads from a bank record, links under a parent,
 * passes notifications on and lowers other buses while it plays. A bus that mixes hands most
 * changes of its own to CZuLEngine, while one that does not lets them travel down to the voices
 * below. Play counts climb from child to parent; the first instance on a bus starts its ducking,
 * and the end of the last one stops it, at once or after a recovery time. Background-music muting
 * is kept in shared static state and reaches the voices through the same mute notifications.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuActionDuck.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"

// Plain pointers that hold no reference: a bus without a parent enters at the end of a successful
// load and its destructor takes it out.
CZuBus::ZuBusArray CZuBus::s_TopBusses;
// Changed and walked under m_BackgroundMusicLock; m_bIsBackgroundMusicBus on a bus tells whether
// it is in here.
CZuBus::ZuBusArray CZuBus::s_BGMBusses;
std::atomic<bool> CZuBus::s_bIsBackgroundMusicMuted(false);
bool CZuBus::s_bIsSharesetInitialized = false;
CZuLock CZuBus::m_BackgroundMusicLock;

namespace {

// Property IDs the bus reads beyond those actions know.
constexpr ZuUInt32 kPropMakeUpGain = 5;
constexpr ZuUInt32 kPropOutputBusVolume = 13;
constexpr ZuUInt32 kPropOutputBusHPF = 14;
constexpr ZuUInt32 kPropOutputBusLPF = 15;
constexpr ZuUInt32 kPropHDRBusThreshold = 27;
constexpr ZuUInt32 kPropHDRBusRatio = 28;
constexpr ZuUInt32 kPropHDRBusReleaseTime = 29;
constexpr ZuPropID kPropHDRBusGameParam = 61;
constexpr ZuPropID kPropHDRBusGameParamMin = 62;
constexpr ZuPropID kPropHDRBusGameParamMax = 63;

// Bits 27, 28 and 29, so threshold, ratio and release time are overridden together or not at all.
constexpr ZuUInt32 kHdrOverrideBits = 7u << kPropHDRBusThreshold;
// What a bus never inherits from a parent bus: aux sends (8-12, 16-26), positioning and bypass (35-49).
constexpr ZuUInt64 kBusOverridenParams = 0x1Full << 8 | 0x7FFull << 16 | 0x7FFFull << 35;

// Size of one record as ReadDucks consumes it: four for the ID, four for the volume, four for each
// fade time, one for the curve and one for the property.
constexpr ZuUInt32 kDuckRecordBytes = 18;

// The one type whose channel count is worked out from its mask, in NormaliseChannelConfig.
constexpr ZuUInt32 kChannelConfigStandard = 1;

// Comparing the packed forms means that the count, the type and the mask decide, and nothing else
// in the structure.
bool SameChannelConfig(const ZuChannelConfig& a, const ZuChannelConfig& b) {
  return CZuBus::ChannelConfigToU32(a) == CZuBus::ChannelConfigToU32(b);
}

// A non-null result carries a reference, which the caller has to give back with Release.
CZuBus* LookUpBus(ZuUniqueID in_id) {
  return g_pIndex ? static_cast<CZuBus*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::Busses, in_id)) : nullptr;
}

// Each pass clears the lowest set bit, so the loop runs once per set bit: 1011 becomes 1010, then
// 1000, then 0, which gives 3. Zero gives 0.
ZuUInt32 PopCount(ZuUInt32 in_u) {
  ZuUInt32 n = 0;
  for (; in_u; in_u &= in_u - 1) ++n;
  return n;
}

// The background-music state the sinks asked for, applied by the audio thread.
enum : int { BgmRequest_None = 0, BgmRequest_Mute = 1, BgmRequest_Unmute = 2 };
// A single slot and not a queue: a newer request overwrites one not yet applied, since only the
// last wanted state matters.
std::atomic<int> s_iBgmRequest(BgmRequest_None);

}  // namespace

// Returns null when the allocation fails; the constructor itself has no way to report an error.
CZuBus* CZuBus::Create(ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuBus));
  return p ? ::new (p) CZuBus(in_id) : nullptr;
}

// Both HDR dirty flags start out true, so the first reader of the gain computer is told to take
// the values even if nothing has changed since.
CZuBus::CZuBus(ZuUniqueID in_id)
    : CZuActiveParent<CZuParameterNodeBase>(in_id, true), m_bHdrReleaseTimeDirty(true), m_bHdrGainComputerDirty(true),
      m_RecoveryTime(0), m_channelConfig{}, m_fMaxDuckVolume(kDefaultMaxDuckVolume), m_fDuckedVolume(0.f), m_fDuckedBusVolume(0.f),
      m_idDeviceShareset(kNoShareset),
      m_uDuckToken(0), m_eDuckingState(DuckState_OFF), m_bHdrReleaseModeExponential(false),
      m_bIsBackgroundMusicBus(false) {
  m_overriddenParams |= kBusOverridenParams;
}

// Leaving the background-music list comes first because it sends an unmute through this bus to its
// children, which needs the bus still whole. Then the ducked buses are freed, then the items that
// others placed here, and the shared top-bus list comes last.
CZuBus::~CZuBus() {
  UnsetAsBackgroundMusicBus();
  // The buses this one ducks let go of its items now: the delayed action that would have released
  // them finds no bus.
  if (m_eDuckingState != DuckState_OFF) {
    for (const ToDuckEntry& e : m_ToDuckList) {
      CZuBus* pTarget = LookUpBus(e.id);
      if (!pTarget) continue;
      pTarget->ReleaseDuck(ID());
      pTarget->Release();
    }
    m_eDuckingState = DuckState_OFF;
  }
  // These items were created by FindOrAddDuckedItem with a pointer to this bus, so they cannot
  // outlive it.
  TermDuckedList(m_DuckedVolumeList);
  TermDuckedList(m_DuckedBusVolumeList);
  m_ToDuckList.Term();
  {
    CZuFunctionCritical globalLock;
    CZuBus** pp = s_TopBusses.Exists(this);
    if (pp) {
      // Erase wants an index, which is the distance of the found slot from the start of the array.
      s_TopBusses.Erase((ZuUInt32)(pp - s_TopBusses.Data()));
      // The last top bus to go also frees the list's storage, resets the share set flag for a
      // later load and tells the bank manager that nothing is left.
      if (s_TopBusses.IsEmpty()) {
        s_TopBusses.Term();
        s_bIsSharesetInitialized = false;
        if (g_pBankManager) g_pBankManager->SignalLastBankUnloaded();
      }
    }
  }
  m_mapBusChildId.Term();
}

// ---- loading

ZURESULT CZuBus::SetInitialValues(ZuReadCursor in_body) {
  // The cursor is a copy, so the caller's own position does not move. The fields below are read in
  // the order of the record, and changing that order would misread everything after it.
  in_body.U32();  // the ID, set by the creator
  const ZuUniqueID parentID = in_body.U32();
  if (!in_body.Ok()) return ZU_BankReadError;
  if (parentID != 0) {
    // Caught before the lookup, as a bus naming itself as parent could otherwise be found in the
    // index and linked to itself.
    if (parentID == ID()) return ZU_CannotAddItselfAsAChild;
    CZuBus* pParent = LookUpBus(parentID);
    if (!pParent) return ZU_InitBankNotLoaded;
    // The link takes its own reference on the parent, so the one from the lookup is dropped
    // straight afterwards, whether or not the link succeeded.
    const ZURESULT r = pParent->AddChildInternal(this);
    pParent->Release();
    if (r != ZU_Success) return r;
  } else {
    // Only the record of a bus without a parent holds this field; a child bus copies the value
    // from its parent once loading is done.
    m_idDeviceShareset = in_body.U32();
    if (!in_body.Ok()) return ZU_BankReadError;
  }

  ZURESULT r = SetInitialParams(in_body);
  if (r != ZU_Success) return r;

  const ZuUInt32 uRecoveryMs = in_body.U32();
  if (!in_body.Ok()) return ZU_BankReadError;
  // Milliseconds become samples, multiplied in 64 bits before the division: at a core frequency of
  // 48000, 2000 ms gives 96000 samples. A 32-bit product would already wrap at about 89 seconds.
  SetRecoveryTime((ZuUInt64)uRecoveryMs * ZuAudioLibSettings::g_pipelineCoreFrequency / 1000);

  if ((r = ReadDucks(in_body)) != ZU_Success) return r;
  if ((r = SetInitialFxParams(in_body, false)) != ZU_Success) return r;
  if ((r = SetInitialMetadataParams(in_body)) != ZU_Success) return r;
  if ((r = ZuRtpcCurveListReader::Read(in_body, *this)) != ZU_Success) return r;
  if ((r = ReadStateBlock(in_body)) != ZU_Success) return r;
  // Turns a cursor failure that no reader above returned as an error into a read error.
  if (in_body.Failed()) return ZU_BankReadError;

  // The link to the parent was made at the start, so the parent's share set can be read here. A
  // top bus enters the shared list only now, after the whole record has been read without error.
  if (!IsTopBus()) {
    m_idDeviceShareset = ParentBusNode()->m_idDeviceShareset;
    return ZU_Success;
  }
  CZuFunctionCritical globalLock;
  return AddTopBus(this);
}

// Adding a bus twice is a success and leaves one entry. The caller holds the global lock.
ZURESULT CZuBus::AddTopBus(CZuBus* in_pBus) {
  if (s_TopBusses.Exists(in_pBus)) return ZU_Success;
  return s_TopBusses.AddLast(in_pBus) ? ZU_Success : ZU_InsufficientMemory;
}

// The count is tested against the room left for whole records before the loop, so a count of 3
// needs 54 bytes. A failure halfway leaves the ducks added so far in the list.
ZURESULT CZuBus::ReadDucks(ZuReadCursor& io_cur) {
  const ZuReal32 fMaxDuck = io_cur.F32();
  const ZuUInt32 uDucks = io_cur.U32();
  if (!io_cur.CountFits(uDucks, kDuckRecordBytes)) return ZU_BankReadError;
  SetMaxDuckVolume(fMaxDuck);
  for (ZuUInt32 i = 0; i < uDucks; ++i) {
    const ZuUniqueID busID = io_cur.U32();
    const ZuReal32 fVolume = io_cur.F32();
    const ZuTimeMs fadeOut = io_cur.I32();
    const ZuTimeMs fadeIn = io_cur.I32();
    const ZuUInt32 uCurve = io_cur.U8();
    // A code past the last curve fades linearly.
    const ZuCurveInterpolation eCurve =
        uCurve <= ZuCurveInterpolation_Constant ? (ZuCurveInterpolation)uCurve : ZuCurveInterpolation_Linear;
    // Read before a record can be skipped, so the cursor already stands at the next one; a skipped
    // record is not an error.
    const ZuPropID eProp = io_cur.U8();
    // The ducked bus keeps lists for these two only.
    if (eProp != ZuPropID_Volume && eProp != ZuPropID_BusVolume) continue;
    const ZURESULT r = AddDuck(busID, fVolume, fadeOut, fadeIn, eCurve, eProp);
    if (r != ZU_Success) return r;
  }
  return ZU_Success;
}

// The node's common parameters, positioning and aux sends come first, then the bus's own fields.
// Those are all read before the cursor is tested, so a record that ends among them applies none of
// them.
ZURESULT CZuBus::SetInitialParams(ZuReadCursor& io_cur) {
  ZURESULT r = CZuParameterNodeBase::SetInitialParams(io_cur);
  if (r != ZU_Success) return r;
  if ((r = SetPositioningParams(io_cur)) != ZU_Success) return r;
  if ((r = SetAuxParams(io_cur)) != ZU_Success) return r;

  const ZuUInt8 flags = io_cur.U8();
  const ZuUInt16 uMaxInstances = io_cur.U16();
  const ZuUInt32 uChannelConfig = io_cur.U32();
  const ZuUInt8 hdrFlags = io_cur.U8();
  if (!io_cur.Ok()) return ZU_BankReadError;

  // Bits of the flags byte: 1 for the behaviour at the limit, 2 for the behaviour over it, 4 for
  // ignoring the parent's limit and 8 for background music. A value of 0x0C therefore ignores the
  // parent's limit and joins the background-music list.
  SetMaxReachedBehavior((flags & 0x01) != 0);
  SetOverLimitBehavior((flags & 0x02) != 0);
  const bool bIgnoreParent = (flags & 0x04) != 0;
  if (bIgnoreParent != m_bIgnoreParentMaxNumInst) {
    // Done only when the setting really changes, and before the new value is stored, so
    // ClearLimiters still runs under the old one.
    ClearLimiters();
    m_bIgnoreParentMaxNumInst = bIgnoreParent;
  }
  // 10 bits as in the node blocks: a larger limit becomes the largest, never 0 ("no limit").
  m_u16MaxNumInstance = uMaxInstances > 1023 ? 1023 : uMaxInstances;
  ChannelConfig(ChannelConfigFromU32(uChannelConfig));
  SetOverrideBits(kHdrOverrideBits, (hdrFlags & 0x01) != 0);
  m_bHdrReleaseModeExponential = (hdrFlags & 0x02) != 0;
  // Comes after the other settings because joining the list can send a mute notification at once.
  if (flags & 0x08) {
    SetAsBackgroundMusicBus();
    // A background-music bus left out of the list would never be muted.
    if (!m_bIsBackgroundMusicBus) return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

// A failed cursor is reported as a read error whatever the slots returned. The override keeps the
// bus on its own effect slots instead of its parent's.
ZURESULT CZuBus::SetInitialFxParams(ZuReadCursor& io_cur, bool) {
  const ZURESULT r = m_effectSlots.SetInitialValues(io_cur);
  if (io_cur.Failed()) return ZU_BankReadError;
  OverrideFXParent(true);
  return r;
}

// The override is set only after a successful read, so a failed one leaves the bus as it was in
// that respect.
ZURESULT CZuBus::SetInitialMetadataParams(ZuReadCursor& io_cur) {
  const ZURESULT r = ReadMetadataRecords(io_cur);
  if (r == ZU_Success) OverrideMetadataParent(true);
  return r;
}

// Bits 0 to 7 hold the channel count, bits 8 to 11 the type and the rest the mask: 0x3102 gives 2
// channels, type 1 and mask 3.
ZuChannelConfig CZuBus::ChannelConfigFromU32(ZuUInt32 in_u) {
  ZuChannelConfig c{};
  c.uNumChannels = in_u & 0xFF;
  c.eConfigType = (in_u >> 8) & 0xF;
  c.uChannelMask = in_u >> 12;
  return c;
}

// The inverse of ChannelConfigFromU32: 2 channels, type 1 and mask 3 pack back to 0x3102. The type
// has to stay below 16 or it would run into the mask bits.
ZuUInt32 CZuBus::ChannelConfigToU32(ZuChannelConfig in_c) {
  return in_c.uNumChannels | (ZuUInt32)in_c.eConfigType << 8 | (ZuUInt32)in_c.uChannelMask << 12;
}

// For the standard type, mask bits 6 and 7 are dropped and the count is taken again from what is
// left: a mask of 0xFF with 8 channels becomes 0x3F with 6. Other types pass through untouched,
// whatever count they carry.
ZuChannelConfig CZuBus::NormaliseChannelConfig(ZuChannelConfig in_config) {
  if (in_config.eConfigType != kChannelConfigStandard) return in_config;
  in_config.uChannelMask = in_config.uChannelMask & ~0xC0u;
  in_config.uNumChannels = PopCount(in_config.uChannelMask);
  return in_config;
}

// The comparison uses the normalised form, so a request that differs only in the dropped mask bits
// does not disturb the engine. The new value is stored before the engine is told.
void CZuBus::ChannelConfig(ZuChannelConfig in_config) {
  const ZuChannelConfig normalised = NormaliseChannelConfig(in_config);
  if (SameChannelConfig(normalised, m_channelConfig)) return;
  m_channelConfig = normalised;
  CZuLEngine::UpdateChannelConfig(ID());
}

// A recovery of one frame or less counts as none, which makes StopDucking restore the ducked buses
// right away: with 512 samples per frame, 512 becomes 0 and 513 stays. Larger values are capped at
// what 32 bits hold.
void CZuBus::SetRecoveryTime(ZuUInt64 in_uSamples) {
  if (in_uSamples <= ZuAudioLibSettings::g_uNumSamplesPerFrame)
    m_RecoveryTime = 0;
  else
    m_RecoveryTime = in_uSamples > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)in_uSamples;
}

// ---- hierarchy

ZURESULT CZuBus::CanAddChild(CZuParameterNodeBase* in_pChild) {
  // A child that still has a parent is refused here; AddChildInternal detaches it before asking.
  if (in_pChild->ParentBus()) return ZU_ChildAlreadyHasAParent;
  // Buses and other nodes live in separate maps, so an ID is compared only with children of its
  // own kind.
  if (in_pChild->m_bIsBusCategory) {
    if (m_mapBusChildId.Exists(in_pChild->ID())) return ZU_AlreadyConnected;
    // Itself or an ancestor: a cycle would make every walk up endless.
    for (const CZuParameterNodeBase* p = this; p; p = p->ParentBus())
      if (p == in_pChild || p->ID() == in_pChild->ID()) return ZU_CannotAddItselfAsAChild;
    return ZU_Success;
  }
  return m_mapChildId.Exists(in_pChild->ID()) ? ZU_AlreadyConnected : ZU_Success;
}

// A child already linked to this bus is a success and takes no second reference.
ZURESULT CZuBus::AddChildInternal(CZuParameterNodeBase* in_pChild) {
  CZuParameterNodeBase* pOld = in_pChild->ParentBus();
  if (pOld == this) return ZU_Success;
  // The old link has to go before the check, because CanAddChild refuses a child that has a
  // parent.
  if (pOld) pOld->RemoveChild(in_pChild);
  const ZURESULT r = CanAddChild(in_pChild);
  if (r != ZU_Success) return r;
  ZuMapChildID& children = in_pChild->m_bIsBusCategory ? m_mapBusChildId : m_mapChildId;
  // The last step that can fail. The parent pointer and the reference follow it, so a full map
  // leaves neither behind.
  if (!children.Add(in_pChild)) return ZU_InsufficientMemory;
  in_pChild->ParentBus(this);
  // Each child holds one reference on its bus, which RemoveChild gives back.
  AddRef();
  return ZU_Success;
}

// A node that belongs to another parent is ignored, since going on would release a reference it
// never took here.
void CZuBus::RemoveChild(CZuParameterNodeBase* in_pChild) {
  if (in_pChild->ParentBus() != this) return;
  // Called while the child is still linked, so the count bookkeeping can still see the connection.
  OnChildRemoved(in_pChild);
  in_pChild->ParentBus(nullptr);
  (in_pChild->m_bIsBusCategory ? m_mapBusChildId : m_mapChildId).Unset(in_pChild->ID());
  // The child's reference goes last: it may be the one that keeps this bus alive.
  Release();
}

// The flag chooses which map is searched, and an unknown ID does nothing. The pointer is copied
// out of its map slot by the call, before that slot is removed.
void CZuBus::RemoveChild(FenvoObjectIDext in_id) {
  CZuParameterNodeBase** pp = (in_id.bIsBus ? m_mapBusChildId : m_mapChildId).Exists(in_id.id);
  if (pp) RemoveChild(*pp);
}

// With a count of 0 nothing is written and io_uIndex only counts; otherwise the count is the
// capacity of the array and the walk stops once it is full. A child comes before its own
// descendants: for buses A and B where A holds C, the order is A, C, B and the index rises by 3.
// Children that are not buses are left out.
void CZuBus::GetChildren(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos, ZuUInt32& io_uIndex, ZuInt32 in_iDepth) {
  for (CZuParameterNodeBase* pChild : m_mapBusChildId) {
    if (io_uCount && io_uIndex >= io_uCount) return;
    if (io_uCount) out_pInfos[io_uIndex] = ZuObjectInfo{pChild->ID(), ID(), in_iDepth};
    ++io_uIndex;
    pChild->GetChildren(io_uCount, out_pInfos, io_uIndex, in_iDepth + 1);
  }
}

// The walk starts at the bus itself, so a bus counts as a child of itself.
bool CZuBus::IsOrIsChildOf(const CZuParameterNodeBase* in_pNode) const {
  for (const CZuParameterNodeBase* p = this; p; p = p->ParentBus())
    if (p == in_pNode) return true;
  return false;
}

// ---- actions and notifications

namespace {

// Each child present when the walk starts and still there when its turn comes, once, from the
// last to the first, whoever leaves during a call.
template <class Fn>
void WalkBackwards(ZuMapChildID& io_children, Fn in_fn) {
  CZuParentNode<CZuParameterNodeBase>::ForEachBackwards(io_children, in_fn);
}

bool ChildIsActive(CZuParameterNodeBase* in_pChild) { return in_pChild->IsActive(); }

}  // namespace

// The extra reference keeps the bus alive until both walks are over, because an action may detach
// the very children that hold it.
void CZuBus::ExecuteAction(ActionParams& in_params) {
  if (!IsActive()) return;
  in_params.bIsFromBus = true;
  AddRef();
  WalkBackwards(m_mapChildId, [&](CZuParameterNodeBase* c) { c->ExecuteAction(in_params); });
  WalkBackwards(m_mapBusChildId, [&](CZuParameterNodeBase* c) { c->ExecuteAction(in_params); });
  Release();
}

// Unlike ExecuteAction, this does not ask whether the bus is active. Child buses are visited
// before the other children.
void CZuBus::PlayToEnd(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, ZuPlayingID in_playingID) {
  AddRef();
  WalkBackwards(m_mapBusChildId, [&](CZuParameterNodeBase* c) { c->PlayToEnd(in_pGameObj, in_pNode, in_playingID); });
  WalkBackwards(m_mapChildId, [&](CZuParameterNodeBase* c) { c->PlayToEnd(in_pGameObj, in_pNode, in_playingID); });
  Release();
}

// Decides who has to hear about a changed property. Properties that belong to voices always go
// down. Bus volume and the output bus values go down only when this bus does not mix; a mixing bus
// sends them to its mix in the engine instead.
void CZuBus::ParamNotification(NotifParams& in_params) {
  in_params.bIsFromBus = true;
  const ZuUInt32 eProp = in_params.eParamID;
  const bool bMixing = IsMixingBus();
  // The comparison relies on the voice properties having the lowest IDs, up to and including
  // ZuPropID_HPF.
  const bool bVoiceProp = eProp <= ZuPropID_HPF || eProp == kPropMakeUpGain;
  const bool bForward = bMixing ? bVoiceProp
                                : (bVoiceProp || eProp == ZuPropID_BusVolume ||
                                   (eProp >= kPropOutputBusVolume && eProp <= kPropOutputBusLPF));
  if (bForward) {
    if (IsActive()) {
      auto notify = [&](CZuParameterNodeBase* c) {
        // An inactive child has no playing voice to update, so its whole branch is skipped.
        if (ChildIsActive(c)) c->ParamNotification(in_params);
      };
      WalkBackwards(m_mapBusChildId, notify);
      WalkBackwards(m_mapChildId, notify);
    }
    return;
  }
  // On a bus that does not mix, a property that was not forwarded has no mix to act on and is
  // dropped.
  if (!bMixing) return;
  // HDR settings are not pushed as values: the flag is raised and the new values are fetched later
  // through GetHdrGainComputer.
  if (eProp == kPropHDRBusThreshold || eProp == kPropHDRBusRatio) {
    m_bHdrGainComputerDirty = true;
    return;
  }
  if (eProp == kPropHDRBusReleaseTime) {
    m_bHdrReleaseTimeDirty = true;
    return;
  }
  CZuLEngine::MixBusParamNotification(ID(), eProp, in_params.fValue, in_params.fDelta);
}

// While the music is muted, a notification that names this bus itself is forced to 0, so lifting
// the bus's own mute cannot make it audible. Items that name another node keep their ratio.
void CZuBus::MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem& in_item, bool) {
  if (in_item.m_Identifier == this && m_bIsBackgroundMusicBus && IsBackgroundMusicMuted()) in_fRatio = 0.f;
  // As from a bus: below a routed node, children that output to a bus of their own are not this
  // bus's voices.
  ForPlayingChildren([&](CZuParameterNodeBase* c) { c->MuteNotification(in_fRatio, in_item, true); });
}

// A top bus does not report positioning changes. The game object is ignored, as the engine is
// addressed by bus ID alone.
void CZuBus::PropagatePositioningNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp, CZuRegisteredObj*) {
  if (!IsTopBus()) CZuLEngine::PositioningChangeNotification(ID(), in_fValue, in_eProp);
}

void CZuBus::PositioningChangeNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp, CZuRegisteredObj* in_pGameObj) {
  PropagatePositioningNotification(in_fValue, in_eProp, in_pGameObj);
}

// Effects of a bus are addressed by its ID in the engine, so these calls do not go down to the
// children.
void CZuBus::UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) {
  CZuLEngine::UpdateMixBusFX(ID(), in_uSlot, in_pGameObj);
}
void CZuBus::NotifyBypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pGameObj) {
  CZuLEngine::BypassAllBusFx(ID(), in_bBypass, in_pGameObj);
}
void CZuBus::NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj) {
  CZuLEngine::BypassBusFx(ID(), in_uSlot, in_bBypass, in_pGameObj);
}
void CZuBus::NotifyBypassFX(CZuRegisteredObj* in_pGameObj) { CZuLEngine::BypassBusFx(ID(), in_pGameObj); }

// A mixing bus has its volume in the engine reset and its release time marked for a new read. The
// notification then goes to the playing children whether or not the bus mixes.
void CZuBus::RecalcNotification(bool in_bLiveEdit, bool in_bLog) {
  if (IsMixingBus()) {
    m_bHdrReleaseTimeDirty = true;
    CZuLEngine::ResetBusVolume(ID());
  }
  ForPlayingChildren([&](CZuParameterNodeBase* c) { c->RecalcNotification(in_bLiveEdit, in_bLog); });
}

// HDR values stop here, as only the bus itself uses them; the dirty flag is all that is left of
// the update. Everything else takes the node's usual way to the voices.
void CZuBus::PushParamUpdate(ZuRtpcPropID in_eProp, ZuParamSourceInfo& io_src, ZuReal32 in_fValue,
                             ZuReal32 in_fDelta) {
  if (in_eProp == kPropHDRBusReleaseTime) {
    m_bHdrReleaseTimeDirty = true;
    return;
  }
  if (in_eProp == kPropHDRBusThreshold || in_eProp == kPropHDRBusRatio) {
    m_bHdrGainComputerDirty = true;
    return;
  }
  CZuParameterNodeBase::PushParamUpdate(in_eProp, io_src, in_fValue, in_fDelta);
}

// Raises the same flags as PushParamUpdate but goes on to the base in every case.
void CZuBus::NotifyParamChanged(bool in_bLiveEdit, ZuRtpcPropID in_eProp) {
  if (in_eProp == kPropHDRBusReleaseTime) m_bHdrReleaseTimeDirty = true;
  if (in_eProp == kPropHDRBusThreshold || in_eProp == kPropHDRBusRatio) m_bHdrGainComputerDirty = true;
  CZuParameterNodeBase::NotifyParamChanged(in_bLiveEdit, in_eProp);
}

// The set has one bit per property ID, and IDs above 31 exist, hence the 64-bit shifts. Either of
// threshold and ratio is enough to mark the gain computer.
void CZuBus::NotifyParamsChanged(bool in_bLiveEdit, const ZuPropertyBitArray& in_bits) {
  if (in_bits & (1ull << kPropHDRBusReleaseTime)) m_bHdrReleaseTimeDirty = true;
  if (in_bits & (1ull << kPropHDRBusThreshold | 1ull << kPropHDRBusRatio)) m_bHdrGainComputerDirty = true;
  CZuParameterNodeBase::NotifyParamsChanged(in_bLiveEdit, in_bits);
}

void CZuBus::ApplyMaxNumInstances(ZuUInt16 in_u16Max) {
  // The activity chunk's bus limiter comes with node activity.
  CZuParameterNodeBase::ApplyMaxNumInstances(in_u16Max);
}

// The node base's walk would pass a routed activity to the output bus, which for a bus is its
// parent: counted here alone, the parent bus then counts it once.
ZURESULT CZuBus::IncrementActivityCount(ZuUInt16 in_flags) {
  // The parent is counted even if the count here reports failure, so DecrementActivityCount can
  // lower both without knowing the outcome. One failure on the way up makes the result ZU_Fail.
  const bool bOwn = IncrementActivityCountValue((in_flags & 1) != 0);
  const ZURESULT rParent = ParentBus() ? ParentBus()->IncrementActivityCount(in_flags) : ZU_Success;
  return bOwn && rParent == ZU_Success ? ZU_Success : ZU_Fail;
}

void CZuBus::DecrementActivityCount(ZuUInt16 in_flags) {
  // Fetched first, so that nothing of this bus is read after its own count has dropped.
  CZuParameterNodeBase* pParent = ParentBus();
  DecrementActivityCountValue((in_flags & 1) != 0);
  if (pParent) pParent->DecrementActivityCount(in_flags);
}

// Only climbs: this bus adds nothing of its own. For a voice the climb ends below the first parent
// that mixes.
void CZuBus::TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData,
                               CZuParameterNodeBase*, bool in_bForVoice) {
  CZuBus* pParent = ParentBusNode();
  if (!pParent || (in_bForVoice && pParent->IsMixingBus())) return;
  pParent->TriggerModulators(in_params, io_pData, this, in_bForVoice);
}

ZURESULT CZuBus::IncrementPlayCount(CounterParameters& io_params, bool in_bNewInstance,
                                    bool in_bSwitchingOutputBus) {
  // The node base counts and limits on this bus alone: the output bus of a bus is its parent, which
  // is counted below, once.
  io_params.uiFlagForwardToBus &= ~1;
  // Both are saved because the calls below overwrite them: pFromChild becomes this bus on the way
  // up, yet undoing the count needs the child it came from.
  CZuParameterNodeBase* const pFrom = io_params.pFromChild;
  const bool bConsidered = io_params.bMaxConsidered;
  ZURESULT res = CZuParameterNodeBase::IncrementPlayCount(io_params, in_bNewInstance, in_bSwitchingOutputBus);
  // A failed count ends the climb before the parent has been touched.
  if (io_params.bCountFailed) return res;
  // If the limit was still open on entry, this bus's setting decides what its parents see: a bus
  // that ignores its parent's limit passes it on as already considered. While the output bus is
  // being switched the flag is left alone.
  if (!bConsidered && !in_bSwitchingOutputBus) io_params.bMaxConsidered = m_bIgnoreParentMaxNumInst;
  if (CZuBus* pParent = ParentBusNode()) {
    io_params.pFromChild = this;
    const ZURESULT r = pParent->IncrementPlayCount(io_params, in_bNewInstance, in_bSwitchingOutputBus);
    if (io_params.bCountFailed) {
      // The parents did not take the instance, so the count made here is undone and ducking does
      // not start.
      if (in_bNewInstance) DecrementPlayCountValue(false, pFrom);
      return r;
    }
    // A failure above replaces the result; being virtualized replaces only a success.
    if (r != ZU_Success && (r != ZU_MustBeVirtualized || res == ZU_Success)) res = r;
  }
  // Only the step from 0 to 1 starts ducking; a second instance finds 2 and changes nothing. It
  // runs after the parents have counted, so an instance refused above never ducks another bus.
  if (in_bNewInstance && m_pActivityChunk && m_pActivityChunk->PlayCount() == 1) StartDucking();
  return res;
}

void CZuBus::DecrementPlayCount(CounterParameters& io_params) {
  // Read before the count drops, for the same reason as in DecrementActivityCount.
  CZuBus* pParent = ParentBusNode();
  DecrementPlayCountValue(false, io_params.pFromChild);
  if (pParent) {
    io_params.uiFlagForwardToBus &= ~1;
    io_params.pFromChild = this;
    pParent->DecrementPlayCount(io_params);
  }
  // Read after the chunk may have gone: no chunk is a count of 0. Only a ducking bus stops.
  if ((m_pActivityChunk && m_pActivityChunk->PlayCount() > 0) || m_eDuckingState != DuckState_ON) return;
  // Both outcomes of this call leave DuckState_ON, so further decrements do not stop the ducking
  // again.
  StopDucking();
}

// ---- values set by actions

void CZuBus::SetZuProp(ZuPropID in_eProp, CZuRegisteredObj* in_pGameObj, ZuValueMeaning in_eMeaning, ZuReal32 in_fValue,
                       ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) {
  // Only the bus volume is kept per game object; other properties are stored without one, whoever
  // asked. When no storage can be had, the request is dropped.
  CZuSIS* pSIS = m_sisOwner.GetOrCreateSIS(in_eProp == ZuPropID_BusVolume ? in_pGameObj : nullptr, this);
  if (pSIS) StartSISTransition(pSIS, in_eProp, in_fValue, in_eMeaning, in_eCurve, in_time);
}

void CZuBus::Mute(CZuRegisteredObj* in_pGameObj, ZuCurveInterpolation in_eCurve, ZuTimeMs in_time) {
  // A bus is muted as a whole, so a mute meant for one game object does nothing.
  if (in_pGameObj) return;
  if (CZuSIS* pGlobal = m_sisOwner.GetOrCreateGlobalSIS(this, true))
    StartSisMuteTransitions(pGlobal, 0.f, in_eCurve, in_time);
}

// ---- effects

void CZuBus::GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc, CZuRegisteredObj* in_pGameObj) {
  CZuParameterNodeBase::GetFX(in_uSlot, out_desc, in_pGameObj);
}

// ---- curves

void CZuBus::ReevaluateAfterCurveChange(bool in_bWasMixing, bool in_bAddition) {
  // The graph depends on which buses mix, so it is only evaluated again when a curve has flipped
  // that answer.
  if (IsMixingBus() == in_bWasMixing) return;
  // After a removal an activity chunk is enough, even when the bus is not active at the moment.
  if (in_bAddition ? IsActive() : m_pActivityChunk != nullptr) CZuLEngine::ReevaluateGraph(true);
}

// The state before the change must be taken first, since a single curve can turn a plain bus into
// a mixing one.
ZURESULT CZuBus::AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) {
  const bool bWasMixing = IsMixingBus();
  const ZURESULT r = CZuParameterNodeBase::AddRtpcCurve(in_params, in_pPoints);
  ReevaluateAfterCurveChange(bWasMixing, true);
  return r;
}

void CZuBus::RemoveRtpcCurve(ZuUInt32 in_curveID) {
  const bool bWasMixing = IsMixingBus();
  CZuParameterNodeBase::RemoveRtpcCurve(in_curveID);
  ReevaluateAfterCurveChange(bWasMixing, false);
}

void CZuBus::RemoveRtpcCurve(ZuRtpcCurve* in_pCurve) {
  const bool bWasMixing = IsMixingBus();
  CZuParameterNodeBase::RemoveRtpcCurve(in_pCurve);
  ReevaluateAfterCurveChange(bWasMixing, false);
}

// ---- mixing

bool CZuBus::MixingTest() const {
  // The cheapest test first: a top bus always mixes, and most voices' control bus is one.
  if (IsTopBus()) return true;
  // Any one of these makes a bus with a parent mix for itself. With none of them it only passes
  // its settings down, and its voices are mixed by a bus further up.
  if (m_effectSlots.HasAnyEffect()) return true;
  const ZuUInt32 eType = m_channelConfig.eConfigType;
  // Types 0 to 2 count only with at least one channel, while 3, 14 and 15 count on their own: type
  // 1 with 2 channels mixes, type 1 with none does not.
  if (eType <= 2 ? m_channelConfig.uNumChannels != 0 : (eType == 3 || eType == 14 || eType == 15)) return true;
  if (m_bHasListenerRelativeRouting || m_ePannerType != 0) return true;
  if ((m_overriddenParams & kHdrOverrideBits) != 0) return true;
  if (m_pAuxChunk || m_bUseGameAuxSends) return true;
  // These four properties force mixing as soon as they have a curve, which is why the curve
  // methods compare the state before and after.
  return m_dynamicParams.HasRtpc(ZuPropID_BusVolume) || m_dynamicParams.HasRtpc(kPropOutputBusVolume) ||
         m_dynamicParams.HasRtpc(kPropOutputBusHPF) || m_dynamicParams.HasRtpc(kPropOutputBusLPF);
}

// The search starts at the parent, so the result is never this bus as long as the hierarchy has no
// cycle; a top bus gets null.
CZuBus* CZuBus::GetMixingBusOfParent() const {
  CZuParameterNodeBase* pParent = ParentBus();
  return pParent ? static_cast<CZuBus*>(pParent->GetMixingBus()) : nullptr;
}

bool CZuBus::HasHDROverride() const { return IsOverridden(kHdrOverrideBits); }

// Top buses and aux buses mix regardless of their settings.
bool CZuBus::IsMixingBus() { return IsTopBus() || NodeCategory() == ZuNodeCategory_AuxBus || MixingTest(); }

CZuParameterNodeBase* CZuBus::GetMixingBus() {
  if (IsMixingBus()) return this;
  return CZuParameterNodeBase::GetMixingBus();
}

// Offsets of several duckers add up, limited by the maximum duck volume: -6 and -8 with a maximum
// of -10 give -10 rather than -14. An empty list gives 0.
void CZuBus::UpdateDuckedVolume(ZuPropID in_eProp) {
  ZuReal32 fSum = 0.0f;
  for (const DuckedEntry& e : DuckedList(in_eProp)) fSum += e.pItem->m_EffectiveVolumeOffset;
  // A positive floor would raise the volume with no ducker at all.
  const ZuReal32 fFloor = m_fMaxDuckVolume > 0.0f ? 0.0f : m_fMaxDuckVolume;
  (in_eProp == ZuPropID_Volume ? m_fDuckedVolume : m_fDuckedBusVolume) = fSum < fFloor ? fFloor : fSum;
}

// Voices are told only of a real change, and get the difference along with the new value: going
// from -6 to -10 sends -4.
void CZuBus::PushDuckedVolume(ZuPropID in_eProp, ZuReal32 in_fPrevious) {
  const ZuReal32 fNew = GetDuckedVolume(in_eProp);
  if (fNew == in_fPrevious) return;
  ZuParamSourceInfo src;
  src.sourceID = ID();
  src.type = ZuParamSourceInfo::Type_Other;
  PushParamUpdate(in_eProp, src, fNew, fNew - in_fPrevious);
}

// ---- HDR

ZuUniqueID CZuBus::GetGameParamID() const {
  const ZuPropValue* p = m_props.FindProp(kPropHDRBusGameParam);
  // A result of 0 means that the bus has no such property.
  return p ? (ZuUniqueID)p->iValue : 0;
}

// A bound without a property falls back to 0 or 200, so a value of 250 becomes 200. The lower
// bound is tested first.
void CZuBus::ClampWindowTop(ZuReal32& io_fWindowTop) const {
  const ZuPropValue* pMin = m_props.FindProp(kPropHDRBusGameParamMin);
  const ZuPropValue* pMax = m_props.FindProp(kPropHDRBusGameParamMax);
  const ZuReal32 fMin = pMin ? pMin->fValue : 0.0f;
  const ZuReal32 fMax = pMax ? pMax->fValue : 200.0f;
  if (io_fWindowTop < fMin)
    io_fWindowTop = fMin;
  else if (io_fWindowTop > fMax)
    io_fWindowTop = fMax;
}

// The curves' value for the key when the node has curves on the property, else the property value.
ZuReal32 CZuBus::HdrValue(ZuPropID in_eProp, const ZuRTPCKey& in_key) const {
  if (m_dynamicParams.HasRtpc(in_eProp) && RtpcCurves() && g_pGameSyncMgr)
    return g_pGameSyncMgr->AccumulateCurveValues(*RtpcCurves(), in_eProp, in_key);
  const ZuPropValue* p = m_props.FindProp(in_eProp);
  return p ? p->fValue : ZuPropDefault(in_eProp).fValue;
}

// Reading the values also consumes the dirty flag: the first call after a change returns true and
// the next one false. Both outputs are filled in either case.
bool CZuBus::GetHdrGainComputer(ZuReal32& out_fThreshold, ZuReal32& out_fRatio, const ZuRTPCKey& in_key) {
  out_fThreshold = HdrValue((ZuPropID)kPropHDRBusThreshold, in_key);
  out_fRatio = HdrValue((ZuPropID)kPropHDRBusRatio, in_key);
  const bool bDirty = m_bHdrGainComputerDirty;
  m_bHdrGainComputerDirty = false;
  return bDirty;
}

// Unlike GetHdrGainComputer, this leaves its dirty flag as it is.
ZuReal32 CZuBus::GetHdrReleaseTime(const ZuRTPCKey& in_key) const { return HdrValue((ZuPropID)kPropHDRBusReleaseTime, in_key); }

// ---- ducking

ZURESULT CZuBus::AddDuck(ZuUniqueID in_busID, ZuReal32 in_fVolume, ZuTimeMs in_fadeOut, ZuTimeMs in_fadeIn,
                         ZuCurveInterpolation in_eCurve, ZuPropID in_eTargetProp) {
  // The list holds one entry per target, so a second call for the same bus replaces its settings
  // instead of adding another duck.
  ToDuckEntry* pEntry = nullptr;
  for (ToDuckEntry& e : m_ToDuckList)
    if (e.id == in_busID) pEntry = &e;
  if (!pEntry) {
    pEntry = m_ToDuckList.AddLast();
    if (!pEntry) return ZU_InsufficientMemory;
    pEntry->id = in_busID;
  }
  pEntry->info.DuckVolume = in_fVolume;
  pEntry->info.FadeOutTime = in_fadeOut;
  pEntry->info.FadeInTime = in_fadeIn;
  pEntry->info.FadeCurve = in_eCurve;
  pEntry->info.TargetProp = in_eTargetProp;
  // A bus not loaded yet is kept and ducked once it is.
  if (CZuBus* pTarget = LookUpBus(in_busID)) {
    pTarget->EnableGeneralParam(in_eTargetProp, true);
    pTarget->Release();
  }
  // The entry stays in the list even when this reports that memory ran out.
  return m_dynamicParams.GetDynamicParams() ? ZU_Success : ZU_InsufficientMemory;
}

// Stopping at the first match is enough because AddDuck keeps the IDs unique.
void CZuBus::RemoveDuck(ZuUniqueID in_busID) {
  for (ZuUInt32 i = 0; i < m_ToDuckList.Length(); ++i)
    if (m_ToDuckList[i].id == in_busID) {
      m_ToDuckList.Erase(i);
      return;
    }
}

void CZuBus::RemoveAllDuck() { m_ToDuckList.RemoveAll(); }

// The pointer leads into the list itself and must not be kept across a change to it.
const ZuDuckInfo* CZuBus::FindDuck(ZuUniqueID in_busID) const {
  for (const ToDuckEntry& e : m_ToDuckList)
    if (e.id == in_busID) return &e.info;
  return nullptr;
}

// Each property has its own list, so one ducker can have an item in either or both.
const CZuDuckItem* CZuBus::FindDuckedItem(ZuUniqueID in_duckerID, ZuPropID in_eProp) const {
  for (const DuckedEntry& e : DuckedList(in_eProp))
    if (e.id == in_duckerID) return e.pItem;
  return nullptr;
}

// The list owns the items through plain pointers. If the entry cannot be added, the new item is
// destroyed again, so null means that nothing was left behind.
CZuDuckItem* CZuBus::FindOrAddDuckedItem(ZuUniqueID in_duckerID, ZuPropID in_eProp) {
  ZuDuckedVolumeList& list = DuckedList(in_eProp);
  for (const DuckedEntry& e : list)
    if (e.id == in_duckerID) return e.pItem;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuDuckItem));
  if (!p) return nullptr;
  CZuDuckItem* pItem = ::new (p) CZuDuckItem();
  pItem->Init(this, in_duckerID);
  if (!list.AddLast(DuckedEntry{in_duckerID, pItem})) {
    pItem->~CZuDuckItem();
    ZU::MemoryMgr::Free(ZuMemID_Object, pItem);
    return nullptr;
  }
  return pItem;
}

void CZuBus::TermDuckedList(ZuDuckedVolumeList& io_list) {
  for (const DuckedEntry& e : io_list) {
    // Ended before the destructor runs, so that a transition still under way does not go on
    // writing to freed memory.
    e.pItem->Term();
    e.pItem->~CZuDuckItem();
    ZU::MemoryMgr::Free(ZuMemID_Object, e.pItem);
  }
  io_list.Term();
}

// Moves one ducker's offset to a new target in one of three ways: by redirecting a running
// transition, by starting a new one, or by setting the value directly.
void CZuBus::StartDuckTransitions(CZuDuckItem* in_pItem, ZuReal32 in_fTarget, ZuValueMeaning in_eMeaning,
                                  ZuCurveInterpolation in_eCurve, ZuTimeMs in_time, ZuPropID in_eProp) {
  // An item has at most one transition. Redirecting it lets a fade that is interrupted halfway go
  // on from where it is.
  if (in_pItem->m_pvVolumeTransition && g_pTransitionManager) {
    g_pTransitionManager->ChangeParameter(in_pItem->m_pvVolumeTransition, in_eProp, in_fTarget, in_time, in_eCurve,
                                          in_eMeaning);
    return;
  }
  // The default meaning stands for no ducking, which is an offset of 0.
  const ZuReal32 fTarget = in_eMeaning == ZuValueMeaning_Default ? 0.0f : in_fTarget;
  // A fade without length, or one to the value already in force, needs no transition.
  if (g_pTransitionManager && in_time != 0 && fTarget != in_pItem->m_EffectiveVolumeOffset) {
    TransitionParameters params{};
    params.pUser = in_pItem;
    params.eTarget = in_eProp;
    // Starting from the offset in force avoids a jump in volume.
    params.fStartValue = in_pItem->m_EffectiveVolumeOffset;
    params.fTargetValue = fTarget;
    params.lDuration = in_time;
    params.eFadeCurve = in_eCurve;
    params.eChangeReason = ZuDelta_Ducking;
    params.bdBs = true;
    params.bUseReciprocalCurve = true;
    params.bUseFiltering = false;
    in_pItem->m_pvVolumeTransition = g_pTransitionManager->AddTransitionToList(params, CZuTransitionManager::TC_Fade);
    // Without a transition the code falls through, so the target is still reached, only without a
    // fade.
    if (in_pItem->m_pvVolumeTransition) return;
  }
  // No transition (none needed, none to be had, or no manager): the value at once.
  in_pItem->TransUpdateValue(in_eProp, fTarget, true);
}

void CZuBus::Duck(ZuUniqueID in_duckerID, ZuReal32 in_fVolume, ZuTimeMs in_fade, ZuCurveInterpolation in_eCurve,
                  ZuPropID in_eProp) {
  CZuDuckItem* pItem = FindOrAddDuckedItem(in_duckerID, in_eProp);
  if (!pItem || !m_dynamicParams.GetDynamicParams()) return;
  EnableGeneralParam(in_eProp, true);
  // An earlier Unduck may have marked the item for clearing at the end of its fade; it is needed
  // again, so the mark is taken back before the new fade starts.
  pItem->m_clearOnTransitionTermination = false;
  StartDuckTransitions(pItem, in_fVolume, ZuValueMeaning_Offset, in_eCurve, in_fade, in_eProp);
}

void CZuBus::Unduck(ZuUniqueID in_duckerID, ZuTimeMs in_fade, ZuCurveInterpolation in_eCurve, ZuPropID in_eProp) {
  // Only looked up, never created: without an item this ducker has nothing here to undo.
  CZuDuckItem* pItem = const_cast<CZuDuckItem*>(FindDuckedItem(in_duckerID, in_eProp));
  if (!pItem) return;
  // Set before the fade is requested, because a fade of length 0 applies its value inside the
  // call.
  pItem->m_clearOnTransitionTermination = true;
  StartDuckTransitions(pItem, 0.0f, ZuValueMeaning_Default, in_eCurve, in_fade, in_eProp);
}

// Freezes the ducking where it stands during the ducker's recovery time: the target is the present
// offset with no duration, so a fade that has reached -4 on its way to -10 stays at -4.
void CZuBus::PauseDuck(ZuUniqueID in_duckerID) {
  const ZuPropID props[] = {ZuPropID_Volume, ZuPropID_BusVolume};
  for (ZuPropID eProp : props) {
    CZuDuckItem* pItem = const_cast<CZuDuckItem*>(FindDuckedItem(in_duckerID, eProp));
    if (!pItem) continue;
    pItem->m_clearOnTransitionTermination = false;
    StartDuckTransitions(pItem, pItem->m_EffectiveVolumeOffset, ZuValueMeaning_Independent,
                         ZuCurveInterpolation_Linear, 0, eProp);
  }
}

// Removes a ducker's share at once, without a fade. The ducker's destructor uses it, as nobody
// would be left to end a fade later.
void CZuBus::ReleaseDuck(ZuUniqueID in_duckerID) {
  const ZuPropID props[] = {ZuPropID_BusVolume, ZuPropID_Volume};
  for (ZuPropID eProp : props) {
    ZuDuckedVolumeList& list = DuckedList(eProp);
    for (ZuUInt32 i = 0; i < list.Length(); ++i) {
      if (list[i].id != in_duckerID) continue;
      CZuDuckItem* pItem = list[i].pItem;
      pItem->Term();
      pItem->m_clearOnTransitionTermination = true;
      // Pushes the change to the voices before the item goes.
      pItem->TransUpdateValue(eProp, 0.0f, true);
      list.Erase(i);
      // The sum is taken again now that the entry is out of the list. A list has one item per
      // ducker, so the search can stop here.
      UpdateDuckedVolume(eProp);
      pItem->~CZuDuckItem();
      ZU::MemoryMgr::Free(ZuMemID_Object, pItem);
      break;
    }
  }
}

// The state is set first because UpdateDuckedBus acts on it. A recovery still pending is given up
// this way, since DuckNotif ignores a bus that is ducking.
void CZuBus::StartDucking() {
  m_eDuckingState = DuckState_ON;
  UpdateDuckedBus();
}

void CZuBus::StopDucking() {
  // The request is made last, once there is a recovery time and a bus to hold. If it fails the
  // state becomes OFF and the ducked buses fade back right away, so they are not left held with
  // nothing to release them.
  const bool bPending = m_RecoveryTime != 0 && !m_ToDuckList.IsEmpty() && RequestDuckNotif() == ZU_Success;
  m_eDuckingState = bPending ? DuckState_PENDING : DuckState_OFF;
  UpdateDuckedBus();
}

void CZuBus::UpdateDuckedBus() {
  // By index: a target's notification may reach code that changes this list.
  for (ZuUInt32 i = 0; i < m_ToDuckList.Length(); ++i) {
    const ZuUniqueID targetID = m_ToDuckList[i].id;
    // A copy, so the settings stay valid if the list changes during the calls below.
    const ZuDuckInfo info = m_ToDuckList[i].info;
    // The reference keeps the target alive through its notifications. A bus that is not loaded is
    // skipped and gets its turn at a later state change.
    CZuBus* pTarget = LookUpBus(targetID);
    if (!pTarget) continue;
    // Pending holds the present offset, on lowers the volume, and off lets it fade back.
    switch (m_eDuckingState) {
      case DuckState_PENDING:
        pTarget->PauseDuck(ID());
        break;
      case DuckState_ON:
        pTarget->Duck(ID(), info.DuckVolume, info.FadeOutTime, info.FadeCurve, info.TargetProp);
        break;
      default:
        pTarget->Unduck(ID(), info.FadeInTime, info.FadeCurve, info.TargetProp);
        break;
    }
    pTarget->Release();
  }
}

// Queues an action that comes back to DuckNotif after the recovery time.
ZURESULT CZuBus::RequestDuckNotif() {
  if (!g_pAudioMgr) return ZU_Fail;
  CZuActionDuck* pAction = CZuActionDuck::Create();
  if (!pAction) return ZU_Fail;
  const ZuUInt32 uToken = m_uDuckToken + 1;
  // The action's delay is a signed 32-bit count of samples.
  const ZuInt32 iDelay = m_RecoveryTime > 0x7FFFFFFFu ? 0x7FFFFFFF : (ZuInt32)m_RecoveryTime;
  ZuPendingAction* pPending = nullptr;
  if (pAction->SetZuProp(ZuPropID_DelayTime, iDelay, 0, 0) == ZU_Success)
    pPending = ZuPendingAction::Create(nullptr);
  if (!pPending) {
    pAction->Release();
    return ZU_Fail;
  }
  // The action knows the bus by ID and not by pointer, so a bus destroyed in the meantime is
  // simply not found.
  pAction->SetElementID(FenvoObjectIDext{ID(), true});
  pAction->m_uToken = uToken;
  pPending->pAction = pAction;
  // The token first: an action that is due at once runs inside the call.
  m_uDuckToken = uToken;
  g_pAudioMgr->EnqueueOrExecuteAction(pPending, 0, false);
  pAction->Release();
  return ZU_Success;
}

// Every request has its own token. After stop, start and stop again the bus expects 2, so the
// first action, arriving with 1, is ignored and the second one lets the ducked buses fade back.
void CZuBus::DuckNotif(ZuUInt32 in_uToken) {
  // An earlier stop's request must not end a later recovery.
  if (m_eDuckingState != DuckState_PENDING || in_uToken != m_uDuckToken) return;
  m_eDuckingState = DuckState_OFF;
  UpdateDuckedBus();
}

void CZuBus::SetMaxDuckVolume(ZuReal32 in_fMaxDuckVolume) {
  if (in_fMaxDuckVolume == m_fMaxDuckVolume) return;
  // Both old sums are read before the limit changes, and both new ones are stored before either is
  // pushed, so the voices never see one property under the new limit and the other under the old.
  const ZuReal32 fOldBus = GetDuckedVolume(ZuPropID_BusVolume);
  const ZuReal32 fOldVolume = GetDuckedVolume(ZuPropID_Volume);
  m_fMaxDuckVolume = in_fMaxDuckVolume;
  UpdateDuckedVolume(ZuPropID_BusVolume);
  UpdateDuckedVolume(ZuPropID_Volume);
  PushDuckedVolume(ZuPropID_BusVolume, fOldBus);
  PushDuckedVolume(ZuPropID_Volume, fOldVolume);
}

// ---- background music

ZuReal32 CZuBus::OwnMuteRatio() const {
  const CZuSIS* pGlobal = m_sisOwner.GetGlobalSIS();
  const ZuSISValue* p = pGlobal ? pGlobal->FindSISValue(ZuPropID_MuteRatio) : nullptr;
  // Without a stored ratio the bus is not muted by itself, which is a ratio of 1.
  return p ? p->fValue : 1.0f;
}

void CZuBus::SendBackgroundMusicMute(ZuReal32 in_fRatio) {
  ZuMutedMapItem item;
  // Naming this bus as the source is what lets MuteNotification recognise the item and hold it at
  // 0 while the music is muted.
  item.m_Identifier = this;
  item.m_bIsGlobal = 1;
  item.m_bIsPersistent = 0;
  item.m_eReason = ZuDelta_BGMMute;
  MuteNotification(in_fRatio, item, false);
}
void CZuBus::BackgroundMusic_Mute() { SendBackgroundMusicMute(0.0f); }
// Goes back to the bus's own ratio and not to 1, so a bus that an action has muted stays silent.
void CZuBus::BackgroundMusic_Unmute() { SendBackgroundMusicMute(OwnMuteRatio()); }

// If the list cannot grow the flag stays false, which is how SetInitialParams notices the failure.
// A bus that joins while the music is muted is muted at once.
void CZuBus::SetAsBackgroundMusicBus() {
  ZuAutoLock<CZuLock> lock(m_BackgroundMusicLock);
  if (m_bIsBackgroundMusicBus) return;
  if (!s_BGMBusses.AddLast(this)) return;
  m_bIsBackgroundMusicBus = true;
  if (IsBackgroundMusicMuted()) BackgroundMusic_Mute();
}

void CZuBus::UnsetAsBackgroundMusicBus() {
  ZuAutoLock<CZuLock> lock(m_BackgroundMusicLock);
  if (!m_bIsBackgroundMusicBus) return;
  s_BGMBusses.RemoveSwap(this);
  // Cleared before the unmute, because MuteNotification would otherwise still force the ratio to
  // 0.
  m_bIsBackgroundMusicBus = false;
  BackgroundMusic_Unmute();
  if (s_BGMBusses.IsEmpty()) s_BGMBusses.Term();
}

ZuUInt32 CZuBus::NumBackgroundMusicBusses() {
  ZuAutoLock<CZuLock> lock(m_BackgroundMusicLock);
  return s_BGMBusses.Length();
}

void CZuBus::SetBackgroundMusicMuted(bool in_bMute) {
  // The flag is tested and set under the lock, so two callers cannot both see a change.
  ZuAutoLock<CZuLock> lock(m_BackgroundMusicLock);
  if (IsBackgroundMusicMuted() == in_bMute) return;
  // Stored before the walk, since MuteNotification reads it: with the old value an unmute would be
  // turned back into a mute.
  s_bIsBackgroundMusicMuted.store(in_bMute, std::memory_order_release);
  for (CZuBus* pBus : s_BGMBusses) {
    if (in_bMute)
      pBus->BackgroundMusic_Mute();
    else
      pBus->BackgroundMusic_Unmute();
  }
  // Reached only on a real change, and called with the lock still held.
  if (g_settings.BGMCallback) g_settings.BGMCallback(in_bMute, g_settings.BGMCallbackCookie);
}

void CZuBus::MuteBackgroundMusic() {
  // Only a thread that holds the global lock may walk the buses and their voices; another thread
  // (a sink's) leaves the wanted state for the audio thread's next queue pass and never blocks.
  if (!g_globalLock.IsOwnedByCurrentThread()) {
    s_iBgmRequest.store(BgmRequest_Mute, std::memory_order_release);
    return;
  }
  // A direct call overrules a request still waiting, which would otherwise be applied later and
  // undo it.
  s_iBgmRequest.store(BgmRequest_None, std::memory_order_relaxed);
  SetBackgroundMusicMuted(true);
}

void CZuBus::UnmuteBackgroundMusic() {
  if (!g_globalLock.IsOwnedByCurrentThread()) {
    s_iBgmRequest.store(BgmRequest_Unmute, std::memory_order_release);
    return;
  }
  s_iBgmRequest.store(BgmRequest_None, std::memory_order_relaxed);
  SetBackgroundMusicMuted(false);
}

void CZuBus::ApplyBackgroundMusicRequest() {
  // Taking and clearing in one step means that a request arriving after this is kept for the next
  // call. With nothing waiting, the global lock is not taken.
  const int iRequest = s_iBgmRequest.exchange(BgmRequest_None, std::memory_order_acq_rel);
  if (iRequest == BgmRequest_None) return;
  CZuFunctionCritical globalLock;
  SetBackgroundMusicMuted(iRequest == BgmRequest_Mute);
}

// ---- devices

void CZuBus::SetBusDevice(ZuUniqueID in_idDevice) {
  // The walk down ends at a bus that already has this device, so its descendants are not visited.
  if (in_idDevice != m_idDeviceShareset) {
    m_idDeviceShareset = in_idDevice;
    for (CZuParameterNodeBase* pChild : m_mapBusChildId) static_cast<CZuBus*>(pChild)->SetBusDevice(in_idDevice);
  }
  // Asked even without a change, so that the top bus feeds the share set's device.
  if (IsTopBus()) CZuLEngine::ReevaluateGraph(true);
}

// Only the top buses are compared; their child buses follow through SetBusDevice, which also has
// the graph evaluated again for each replaced top bus.
void CZuBus::ReplaceTopBusSharesets(ZuUniqueID in_idOld, ZuUniqueID in_idNew) {
  for (ZuUInt32 i = 0; i < s_TopBusses.Length(); ++i) {
    CZuBus* pBus = s_TopBusses[i];
    if (pBus->m_idDeviceShareset == in_idOld) pBus->SetBusDevice(in_idNew);
  }
}

// ---- queue records

namespace {

// A bus that no longer exists when the message is handled makes it a no-op.
void HandleSetBusDevice(ZuQueuedMsg& io_msg, bool&, void*) {
  CZuBus* pBus = LookUpBus(io_msg.setBusDevice.idBus);
  if (!pBus) return;
  pBus->SetBusDevice(io_msg.setBusDevice.idDevice);
  pBus->Release();
}

void HandleSetBusConfig(ZuQueuedMsg& io_msg, bool&, void*) {
  CZuBus* pBus = LookUpBus(io_msg.setBusConfig.audioNodeID);
  if (!pBus) return;
  // A top bus takes the device's configuration.
  if (!pBus->IsTopBus()) pBus->ChannelConfig(CZuBus::ChannelConfigFromU32(io_msg.setBusConfig.uChannelConfig));
  pBus->Release();
}

// Uses the public pair so that its thread rule applies here as well: at once when this thread
// holds the global lock, otherwise as a request.
void HandleMuteBackgroundMusic(ZuQueuedMsg& io_msg, bool&, void*) {
  if (io_msg.muteBGM.bMute)
    CZuBus::MuteBackgroundMusic();
  else
    CZuBus::UnmuteBackgroundMusic();
}

}  // namespace

// Stops at the first handler that cannot be set and returns that error; handlers set before it
// stay in place.
ZURESULT CZuBus::RegisterMsgHandlers(CZuMsgDispatch& io_dispatch) {
  ZURESULT r = io_dispatch.SetMsgHandler(QueuedMsgType_SetBusDevice, HandleSetBusDevice);
  if (r == ZU_Success) r = io_dispatch.SetMsgHandler(QueuedMsgType_SetBusConfig, HandleSetBusConfig);
  if (r == ZU_Success) r = io_dispatch.SetMsgHandler(QueuedMsgType_MuteBackgroundMusic, HandleMuteBackgroundMusic);
  return r;
}
