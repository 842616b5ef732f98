// The random and sequence container: its bank item, the choice of the next child, the remembered
// selection states with their history records, resets and playlist editing.
#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuHistoryBytes.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuModifiedNodes.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

using namespace ZuHistoryBytes;

namespace {

// Stands in the history for the shared state of a global container, and also for the state kept
// under a null game object.
constexpr ZuUInt64 kGlobalStateID = 0xFFFFFFFFFFFFFFFFull;
constexpr ZuUInt32 kMaxPlaylistLength = 0xFFFF;  // positions are u16

ZuUInt16 Min16(ZuUInt32 a, ZuUInt32 b) { return (ZuUInt16)(a < b ? a : b); }

}  // namespace

// The playlist starts out null and is attached by Create or Mode. A loop base of 1 means a single
// pass, while 0 stands for an infinite loop.
CZuRanSeqCntr::CZuRanSeqCntr(ZuUniqueID in_id, ZuContainerMode in_eMode)
    : CZuActiveParent<CZuParameterNode>(in_id, false),
      m_pPlayList(nullptr),
      m_pGlobalContainerInfo(nullptr),
      m_TransitionTime{0, 0, 0},
      m_LoopRanged{1, 0, 0},
      m_wAvoidRepeatCount(0),
      m_eTransitionMode(Transition_Disabled),
      m_eRandomMode(RandomMode_Normal),
      m_eMode(in_eMode),
      m_bIsUsingWeight(false),
      m_bResetPlayListAtEachPlay(true),
      m_bIsRestartBackward(false),
      m_bIsContinuous(false),
      m_bIsGlobal(true),
      m_bContainerBeenPlayed(false),
      m_pRunningWeights(nullptr),
      m_uRunningWeightsLength(0) {}

CZuRanSeqCntr::~CZuRanSeqCntr() { Term(); }

// The map holds plain pointers, so the states are destroyed before the map itself goes. The
// pointers are cleared, which lets the destructor run this again after an explicit call.
void CZuRanSeqCntr::Term() {
  DestroySpecificInfo();
  m_mapObjectCntrInfo.Term();
  if (m_pPlayList) m_pPlayList->Destroy();
  m_pPlayList = nullptr;
  PlaylistChanged();
}

// Must follow any change to the items or their weights: EnsureRunningWeights compares just the
// length and would go on using old sums after a weight change.
void CZuRanSeqCntr::PlaylistChanged() {
  if (m_pRunningWeights) ZU::MemoryMgr::Free(ZuMemID_Object, m_pRunningWeights);
  m_pRunningWeights = nullptr;
  m_uRunningWeightsLength = 0;
}

// Caches running sums of the weights for SearchWeighted: weights 3, 5, 2 become 3, 8, 10. False
// for a sequence, an unusable length or failed memory; the caller then walks the list instead.
bool CZuRanSeqCntr::EnsureRunningWeights(ZuUInt16 in_uLength) {
  if (m_pRunningWeights && m_uRunningWeightsLength == in_uLength) return true;
  PlaylistChanged();
  if (!m_pPlayList || m_eMode != ContainerMode_Random || in_uLength == 0 || in_uLength > m_pPlayList->Length())
    return false;
  m_pRunningWeights = static_cast<ZuUInt32*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, in_uLength * sizeof(ZuUInt32)));
  if (!m_pRunningWeights) return false;
  const CZuPlayListRandom* pList = static_cast<const CZuPlayListRandom*>(m_pPlayList);
  ZuUInt32 u = 0;
  for (ZuUInt32 i = 0; i < in_uLength; ++i) m_pRunningWeights[i] = u += pList->m_PlayList[i].weight;
  m_uRunningWeightsLength = in_uLength;
  return true;
}

CZuRanSeqCntr* CZuRanSeqCntr::Create(ZuContainerMode in_eMode, ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuRanSeqCntr));
  if (!p) return nullptr;
  CZuRanSeqCntr* pCntr = ::new (p) CZuRanSeqCntr(in_id, in_eMode);
  pCntr->m_pPlayList = pCntr->CreatePlayList(in_eMode);
  if (!pCntr->m_pPlayList) {
    // Not indexed yet: the last reference frees it.
    pCntr->m_key = 0;
    pCntr->Release();
    return nullptr;
  }
  return pCntr;
}

// The kind of list must match m_eMode, because other methods cast m_pPlayList to CZuPlayListRandom
// on the strength of the mode alone.
CZuPlayList* CZuRanSeqCntr::CreatePlayList(ZuContainerMode in_eMode) {
  CZuPlayList* p = in_eMode == ContainerMode_Random ? static_cast<CZuPlayList*>(CZuPlayListRandom::Create())
                                                    : static_cast<CZuPlayList*>(CZuPlayListSequence::Create());
  if (p && p->Init() != ZU_Success) {
    p->Destroy();
    p = nullptr;
  }
  return p;
}

// ---- bank item

ZURESULT CZuRanSeqCntr::SetInitialValues(ZuReadCursor in_body) {
  in_body.U32();  // the ID, set by the creator
  if (!in_body.Ok()) return ZU_BankReadError;
  ZURESULT r = SetNodeBaseParams(in_body, false);
  if (r != ZU_Success) return r;
  // The fixed part takes 28 bytes: three 16-bit loop values (6), three floats (12), the avoid
  // count (2), four single bytes (4) and the child count (4).
  if (!in_body.Has(28)) return ZU_BankReadError;
  const ZuInt16 iLoop = in_body.I16();
  ZuInt16 iLoopMin = in_body.I16();
  ZuInt16 iLoopMax = in_body.I16();
  const ZuReal32 fTransition = in_body.F32();
  const ZuReal32 fTransitionMin = in_body.F32();
  const ZuReal32 fTransitionMax = in_body.F32();
  const ZuUInt16 uAvoid = in_body.U16();
  const ZuUInt8 eTransition = in_body.U8();
  const ZuUInt8 eRandom = in_body.U8();
  const ZuUInt8 eMode = in_body.U8();
  const ZuUInt8 uFlags = in_body.U8();
  // Checked here because the raw bytes are cast to enums further down.
  if (eTransition > Transition_TriggerRate || eRandom > RandomMode_Shuffle || eMode > ContainerMode_Sequence)
    return ZU_BankReadError;

  // Both counts are checked against the bytes left before anything is reserved or changed.
  const ZuUInt32 uChildren = in_body.U32();
  if (!in_body.CountFits(uChildren, 4)) return ZU_BankReadError;
  // A copy of the cursor stays at the first child ID while in_body moves on, so the children can
  // be added last.
  const ZuReadCursor children = in_body;
  in_body.Skip(uChildren * 4);
  const ZuUInt16 uItems = in_body.U16();
  if (!in_body.CountFits(uItems, 8)) return ZU_BankReadError;
  ZuReadCursor items = in_body;
  // 64 bits, so that up to 65535 weights of 32 bits cannot wrap around and slip under the limit.
  ZuUInt64 uTotal = 0;
  for (ZuUInt32 i = 0; i < uItems; ++i) {
    items.Skip(4);
    uTotal += items.U32();
  }
  if (eMode == ContainerMode_Random && uTotal > kZuMaxPlaylistTotalWeight) return ZU_BankReadError;

  // An infinite loop has no range, whatever the bank says.
  if (iLoop == 0) iLoopMin = iLoopMax = 0;
  m_LoopRanged = ZuRangedParameter<ZuInt16>{iLoop, iLoopMin, iLoopMax};
  // Goes before the items are added: a change of kind replaces the playlist with an empty one and
  // clears m_bIsUsingWeight.
  if (Mode((ZuContainerMode)eMode) != ZU_Success) return ZU_Fail;
  TransitionTime(fTransition, fTransitionMin, fTransitionMax);
  AvoidRepeatingCount(uAvoid);
  TransitionMode((ZuTransitionMode)eTransition);
  RandomMode((ZuRandomMode)eRandom);
  // For example, flags of 0x12 turn on the reset at each play and the global scope, and turn off
  // the backward restart and continuous play. Whether weights are used is not taken from the
  // flags; AddItemChecked derives it from the weights.
  ResetPlayListAtEachPlay((uFlags & 0x02) != 0);
  RestartBackward((uFlags & 0x04) != 0);
  Continuous((uFlags & 0x08) != 0);
  IsGlobal((uFlags & 0x10) != 0);

  // The playlist before the children: a refused playlist leaves no child holding the failed item.
  for (ZuUInt32 i = 0; i < uItems; ++i) {
    const ZuUniqueID id = in_body.U32();
    const ZuUInt32 uWeight = in_body.U32();
    r = AddItemChecked(id, uWeight);
    if (r != ZU_Success) return r;
  }
  // AddItemChecked leaves the states alone, so one reset after the loop covers the whole list.
  ResetSpecificInfo();
  ZuReadCursor ids = children;
  return AddChildrenFromIDs(ids, uChildren);
}

// ---- playlist editing

ZuUInt32 CZuRanSeqCntr::PlaylistWeight(ZuUInt16 in_uPosition) const {
  // A position past the end weighs 0, so callers may ask with a position remembered from a longer
  // list.
  return m_pPlayList && in_uPosition < m_pPlayList->Length() ? m_pPlayList->GetWeight(in_uPosition) : 0;
}

ZuUInt32 CZuRanSeqCntr::CalculateTotalWeight() const {
  return m_pPlayList && m_eMode == ContainerMode_Random
             ? static_cast<const CZuPlayListRandom*>(m_pPlayList)->CalculateTotalWeight()
             : 0;
}

// Does not reset the remembered states, which are sized for the old list; the caller has to run
// ResetSpecificInfo after its last item.
ZURESULT CZuRanSeqCntr::AddItemChecked(ZuUniqueID in_id, ZuUInt32 in_uWeight) {
  if (!m_pPlayList) return ZU_Fail;
  if (m_pPlayList->Length() >= kMaxPlaylistLength) return ZU_InvalidParameter;
  if (m_eMode == ContainerMode_Random) {
    // Only random lists refuse a repeated ID; a sequence may play the same item several times.
    if (m_pPlayList->Exists(in_id)) return ZU_ElementAlreadyInList;
    if ((ZuUInt64)CalculateTotalWeight() + in_uWeight > kZuMaxPlaylistTotalWeight) return ZU_InvalidParameter;
  }
  const ZURESULT r = m_pPlayList->Add(in_id, in_uWeight);
  if (r != ZU_Success) return r;
  PlaylistChanged();
  // One weight other than the default switches the container to weighted draws. Adding default
  // weights later does not switch it back; Mode clears the flag when it replaces the list, and
  // SetPlaylist before it refills it.
  if (in_uWeight != kZuDefaultPlaylistWeight) m_bIsUsingWeight = true;
  return ZU_Success;
}

ZURESULT CZuRanSeqCntr::AddPlaylistItem(ZuUniqueID in_id, ZuUInt32 in_uWeight) {
  const ZURESULT r = AddItemChecked(in_id, in_uWeight);
  if (r == ZU_Success) ResetSpecificInfo();
  return r;
}

// The block is a 16-bit count followed by 8 bytes per item, ID then weight, so three items take 26
// bytes. Order counts, and a truncated block is reported as different.
bool CZuRanSeqCntr::IsPlaylistDifferent(const ZuUInt8* in_pData, ZuUInt32 in_uSize) const {
  ZuReadCursor cur(in_pData, in_uSize);
  const ZuUInt16 uCount = cur.U16();
  if (!cur.CountFits(uCount, 8)) return true;
  if (uCount != GetPlaylistLength()) return true;
  for (ZuUInt16 i = 0; i < uCount; ++i) {
    const ZuUniqueID id = cur.U32();
    const ZuUInt32 uWeight = cur.U32();
    if (m_pPlayList->ID(i) != id || m_pPlayList->GetWeight(i) != uWeight) return true;
  }
  return false;
}

// Appends to the present list without emptying it or resetting states. The caller's pointer and
// size move past the items read, also when an item is refused; they stay put when the count does
// not fit the block.
ZURESULT CZuRanSeqCntr::SetPlaylistWithoutCheck(const ZuUInt8*& io_pData, ZuUInt32& io_uSize) {
  ZuReadCursor cur(io_pData, io_uSize);
  const ZuUInt16 uCount = cur.U16();
  if (!cur.CountFits(uCount, 8)) return ZU_InvalidParameter;
  ZURESULT r = ZU_Success;
  for (ZuUInt16 i = 0; i < uCount && r == ZU_Success; ++i) {
    const ZuUniqueID id = cur.U32();
    r = AddItemChecked(id, cur.U32());
  }
  io_pData += cur.Position();
  io_uSize -= cur.Position();
  return r;
}

// Size and total weight are checked before the old list is emptied, so a block refused for either
// leaves the playlist as it was. A repeated ID in random mode shows up only while adding: the
// items before it then stay and the error is returned.
ZURESULT CZuRanSeqCntr::SetPlaylist(const void* in_pBlock, ZuUInt32 in_uSize) {
  const ZuUInt8* pData = static_cast<const ZuUInt8*>(in_pBlock);
  ZuReadCursor cur(pData, in_uSize);
  const ZuUInt16 uCount = cur.U16();
  if (!cur.CountFits(uCount, 8)) return ZU_InvalidParameter;
  ZuUInt64 uTotal = 0;
  for (ZuUInt16 i = 0; i < uCount; ++i) {
    cur.Skip(4);
    uTotal += cur.U32();
  }
  if (m_eMode == ContainerMode_Random && uTotal > kZuMaxPlaylistTotalWeight) return ZU_InvalidParameter;
  if (!m_pPlayList) return ZU_Fail;
  // An identical list returns early, which spares the remembered states and running playback the
  // reset below.
  if (!IsPlaylistDifferent(pData, in_uSize)) return ZU_Success;
  m_pPlayList->RemoveAll();
  PlaylistChanged();
  m_bIsUsingWeight = false;
  ZuUInt32 uSize = in_uSize;
  const ZURESULT r = SetPlaylistWithoutCheck(pData, uSize);
  // Runs even when an item was refused, since the old list is gone by then.
  ResetSpecificInfo();
  return r;
}

// A sequence, a position past the end and a weight of 0 are ignored and still answer ZU_Success.
ZURESULT CZuRanSeqCntr::SetItemWeight(ZuUInt16 in_uPosition, ZuUInt32 in_uWeight) {
  if (m_eMode != ContainerMode_Random || !m_pPlayList || in_uPosition >= m_pPlayList->Length() || in_uWeight == 0)
    return ZU_Success;
  const ZuUInt32 uOld = m_pPlayList->GetWeight(in_uPosition);
  if (uOld == in_uWeight) return ZU_Success;
  // The old weight is part of the total, so taking it off first cannot go below zero, and 64 bits
  // keep the sum from wrapping.
  if ((ZuUInt64)CalculateTotalWeight() - uOld + in_uWeight > kZuMaxPlaylistTotalWeight) return ZU_InvalidParameter;
  m_pPlayList->SetWeight(in_uPosition, in_uWeight);
  PlaylistChanged();
  m_bIsUsingWeight = true;
  ResetSpecificInfo();
  return ZU_Success;
}

// Looks up the position and leaves the checks to SetItemWeight; an ID that is not in the list
// counts as success.
ZURESULT CZuRanSeqCntr::_SetItemWeight(ZuUniqueID in_id, ZuUInt32 in_uWeight) {
  ZuUInt16 uPosition = 0;
  if (m_eMode != ContainerMode_Random || !m_pPlayList || !m_pPlayList->GetPosition(in_id, uPosition))
    return ZU_Success;
  return SetItemWeight(uPosition, in_uWeight);
}

// ---- settings

ZURESULT CZuRanSeqCntr::Mode(ZuContainerMode in_eMode) {
  ZURESULT r = ZU_Success;
  // A new mode means a new, empty playlist, so the caller has to add the items again. With the
  // mode unchanged the items stay, but the states are still reset below.
  if (in_eMode != m_eMode || !m_pPlayList) {
    // The states of the old kind go before the playlist they describe.
    DestroySpecificInfo();
    if (m_pPlayList) m_pPlayList->Destroy();
    PlaylistChanged();
    m_eMode = in_eMode;
    m_bIsUsingWeight = false;
    m_pPlayList = CreatePlayList(in_eMode);
    if (!m_pPlayList) r = ZU_Fail;
  }
  ResetSpecificInfo();
  return r;
}

// CreateState sets up random states with this count, so a new value makes the existing ones
// unusable. An equal value returns early and keeps both the states and the playback.
void CZuRanSeqCntr::AvoidRepeatingCount(ZuUInt16 in_uCount) {
  if (in_uCount == m_wAvoidRepeatCount) return;
  m_wAvoidRepeatCount = in_uCount;
  ResetSpecificInfo();
}

void CZuRanSeqCntr::TransitionMode(ZuTransitionMode in_eMode) {
  if (in_eMode == m_eTransitionMode) return;
  m_eTransitionMode = in_eMode;
  ResetSpecificInfo();
}

// Normal and Shuffle keep the flags and counters of a state by different rules, so a state cannot
// be carried from one to the other.
void CZuRanSeqCntr::RandomMode(ZuRandomMode in_eMode) {
  if (in_eMode == m_eRandomMode) return;
  m_eRandomMode = in_eMode;
  ResetSpecificInfo();
}

void CZuRanSeqCntr::ResetPlayListAtEachPlay(bool in_bOn) {
  if (in_bOn == m_bResetPlayListAtEachPlay) return;
  m_bResetPlayListAtEachPlay = in_bOn;
  ResetSpecificInfo();
}

void CZuRanSeqCntr::Continuous(bool in_bOn) {
  if (in_bOn == m_bIsContinuous) return;
  m_bIsContinuous = in_bOn;
  ResetSpecificInfo();
}

// The shared state and the per-object states live in different places; the reset discards both,
// and nothing is carried over to the new scope.
void CZuRanSeqCntr::IsGlobal(bool in_bOn) {
  if (in_bOn == m_bIsGlobal) return;
  m_bIsGlobal = in_bOn;
  ResetSpecificInfo();
}

// Packs the loop settings into one ranged value: disabled gives {1, 0, 0}, infinite gives {0, 0,
// 0}, and a count of 3 with a range of -1 to 2 gives {3, -1, 2}. The remembered states are left
// alone.
void CZuRanSeqCntr::Loop(bool in_bEnabled, bool in_bInfinite, ZuInt16 in_iCount, ZuInt16 in_iMin, ZuInt16 in_iMax) {
  const bool bRange = in_bEnabled && !in_bInfinite;
  m_LoopRanged = ZuRangedParameter<ZuInt16>{in_bEnabled ? (in_bInfinite ? (ZuInt16)0 : in_iCount) : (ZuInt16)1,
                                            bRange ? in_iMin : (ZuInt16)0, bRange ? in_iMax : (ZuInt16)0};
}

// ---- remembered states

ZuUInt32 CZuRanSeqCntr::FindEntry(CZuRegisteredObj* in_pGameObj, bool& out_bFound) const {
  // Binary search over entries sorted by the address of the game object. When the object is
  // absent, the result is the place where its entry must be inserted to keep that order.
  ZuUInt32 lo = 0, hi = m_mapObjectCntrInfo.Length();
  while (lo < hi) {
    const ZuUInt32 mid = lo + (hi - lo) / 2;
    if ((ZuUIntPtr)m_mapObjectCntrInfo[mid].key < (ZuUIntPtr)in_pGameObj)
      lo = mid + 1;
    else
      hi = mid;
  }
  out_bFound = lo < m_mapObjectCntrInfo.Length() && m_mapObjectCntrInfo[lo].key == in_pGameObj;
  return lo;
}

// Looks only among the per-object entries and creates nothing, unlike GetExistingInfo.
CZuContainerBaseInfo* CZuRanSeqCntr::FindObjectState(CZuRegisteredObj* in_pGameObj) const {
  bool bFound = false;
  const ZuUInt32 at = FindEntry(in_pGameObj, bFound);
  return bFound ? m_mapObjectCntrInfo[at].pInfo : nullptr;
}

// The new state belongs to the caller and is stored nowhere here, which is why it also serves
// continuous playback and history reading. The length matters to random states only.
CZuContainerBaseInfo* CZuRanSeqCntr::CreateState(ZuUInt16 in_uLength) {
  if (m_eMode == ContainerMode_Sequence) return CZuSequenceInfo::Create();
  CZuRandomInfo* p = CZuRandomInfo::Create(in_uLength);
  if (!p) return nullptr;
  if (p->Init(m_wAvoidRepeatCount) != ZU_Success) {
    p->Destroy();
    return nullptr;
  }
  // Without these totals Draw has no remaining weight to work with and picks by position count.
  if (m_bIsUsingWeight) p->m_ulTotalWeight = p->m_ulRemainingWeight = CalculateTotalWeight();
  return p;
}

// Creates the state when there is none yet. A global container ignores the game object and hands
// out its single shared state. Null means that memory ran out, and no entry is added in that case.
CZuContainerBaseInfo* CZuRanSeqCntr::GetExistingInfo(ZuUInt16 in_uLength, CZuRegisteredObj* in_pGameObj) {
  if (m_bIsGlobal) {
    if (!m_pGlobalContainerInfo) m_pGlobalContainerInfo = CreateState(in_uLength);
    return m_pGlobalContainerInfo;
  }
  bool bFound = false;
  const ZuUInt32 at = FindEntry(in_pGameObj, bFound);
  if (bFound) return m_mapObjectCntrInfo[at].pInfo;
  CZuContainerBaseInfo* pInfo = CreateState(in_uLength);
  if (!pInfo) return nullptr;
  if (in_pGameObj) {
    // Unregistering the object then reaches this container's Unregister.
    const bool bHad = in_pGameObj->GetComponent<CZuModifiedNodes>() != nullptr;
    // bHad was read before this call, so that a failure removes the component only if it was
    // created here and leaves one that other nodes may already use.
    CZuModifiedNodes* pModified = in_pGameObj->CreateComponent<CZuModifiedNodes>();
    if (!pModified || pModified->SetNodeAsModified(this) != ZU_Success) {
      if (pModified && !bHad) in_pGameObj->DestroyComponent(CZuModifiedNodes::kIndex);
      pInfo->Destroy();
      return nullptr;
    }
  }
  // A failure here leaves the node marked on the object, which does no harm: RemoveObjectState
  // accepts an object without an entry.
  ZuCntrInfoEntry* pEntry = m_mapObjectCntrInfo.Insert(at);
  if (!pEntry) {
    pInfo->Destroy();
    return nullptr;
  }
  *pEntry = ZuCntrInfoEntry{in_pGameObj, pInfo};
  return pInfo;
}

// The cast holds because Mode destroys the existing states before it changes m_eMode.
CZuSequenceInfo* CZuRanSeqCntr::GetExistingSequenceInfo(CZuRegisteredObj* in_pGameObj) {
  if (m_eMode != ContainerMode_Sequence) return nullptr;
  return static_cast<CZuSequenceInfo*>(GetExistingInfo(GetPlaylistLength(), in_pGameObj));
}

CZuRandomInfo* CZuRanSeqCntr::GetExistingRandomInfo(ZuUInt16 in_uLength, CZuRegisteredObj* in_pGameObj) {
  if (m_eMode != ContainerMode_Random) return nullptr;
  return static_cast<CZuRandomInfo*>(GetExistingInfo(in_uLength, in_pGameObj));
}

void CZuRanSeqCntr::RemoveObjectState(CZuRegisteredObj* in_pGameObj) {
  bool bFound = false;
  const ZuUInt32 at = FindEntry(in_pGameObj, bFound);
  if (!bFound) return;
  CZuContainerBaseInfo* pInfo = m_mapObjectCntrInfo[at].pInfo;
  m_mapObjectCntrInfo.Erase(at);
  if (pInfo) pInfo->Destroy();
}

// ---- resets

void CZuRanSeqCntr::DestroySpecificInfo() {
  // The container owns these states. The next pick builds fresh ones through GetExistingInfo, so
  // destroying them amounts to starting over.
  for (ZuCntrInfoEntry& e : m_mapObjectCntrInfo)
    if (e.pInfo) e.pInfo->Destroy();
  m_mapObjectCntrInfo.RemoveAll();
  if (m_pGlobalContainerInfo) m_pGlobalContainerInfo->Destroy();
  m_pGlobalContainerInfo = nullptr;
}

// Beyond dropping the states, this stops the container once it has been played. Setters therefore
// call it only on a real change, and a container that has not been played skips the stop.
void CZuRanSeqCntr::ResetSpecificInfo() {
  DestroySpecificInfo();
  if (!m_bContainerBeenPlayed) return;
  // No playback may go on with a state sized or shaped for the old settings.
  if (g_pAudioMgr) {
    g_pAudioMgr->RemovePendingAction(this);
    g_pAudioMgr->RemovePausedPendingAction(this);
  }
  Stop(nullptr, 0, 0, ZuCurveInterpolation_Linear);
}

// The gentle reset, which leaves playback running. A null object clears the states of every object
// and the shared one; a single object has no effect on a global container, whose state the other
// objects share. Continuous containers are skipped altogether.
void CZuRanSeqCntr::SafeResetSpecificInfo(CZuRegisteredObj* in_pGameObj) {
  if (m_bIsContinuous) return;
  if (!in_pGameObj) {
    DestroySpecificInfo();
    return;
  }
  if (m_bIsGlobal) return;
  RemoveObjectState(in_pGameObj);
}

void CZuRanSeqCntr::Unregister(CZuRegisteredObj* in_pGameObj) {
  CZuActiveParent<CZuParameterNode>::Unregister(in_pGameObj);
  // The entry is keyed by the object's address, so it must go with the object; otherwise a later
  // object at the same address would inherit the state.
  RemoveObjectState(in_pGameObj);
}

bool CZuRanSeqCntr::IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) {
  if (m_bIsContinuous && m_LoopRanged.m_base == 0) return true;
  return CZuActiveParent<CZuParameterNode>::IsInfiniteLooping(in_pInstigator);
}

// ---- selection

bool CZuRanSeqCntr::CanPlayPosition(const CZuRandomInfo* in_pInfo, ZuUInt16 in_uPosition) const {
  // Shuffle also refuses what was played in this cycle, while Normal refuses just the blocked
  // positions, and those only with an avoid count. ExcludedBits applies the same rule to whole
  // bytes, so the two must change together.
  if (m_eRandomMode == RandomMode_Shuffle)
    return !in_pInfo->IsFlagSetPlayed(in_uPosition) && !in_pInfo->IsFlagBlocked(in_uPosition);
  return m_wAvoidRepeatCount == 0 || !in_pInfo->IsFlagBlocked(in_uPosition);
}

// Called when a pass is complete. A null loop goes on forever, as in step mode. The count is
// compared before it drops: 3 and 2 allow another pass and 1 ends it, so a count of 3 gives three
// passes in total.
bool CZuRanSeqCntr::CanContinueAfterCompleteLoop(ZuLoop* io_pLoop) {
  if (!io_pLoop) return true;
  if (!io_pLoop->bIsEnabled) return false;
  if (io_pLoop->bIsInfinite) return true;
  return io_pLoop->lLoopCount-- != 1;
}

// Begins a new pass over the playlist and counts one off the loop by the rule of
// CanContinueAfterCompleteLoop. When the loop is used up, it returns false with out_bValid false
// and leaves the state as it was.
bool CZuRanSeqCntr::StartRandomCycle(CZuRandomInfo* io_pInfo, ZuLoop* io_pLoop, bool& out_bValid) {
  if (io_pLoop) {
    if (!io_pLoop->bIsEnabled || (!io_pLoop->bIsInfinite && io_pLoop->lLoopCount-- == 1)) {
      out_bValid = false;
      return false;
    }
  }
  const ZuUInt16 L = Min16(GetPlaylistLength(), io_pInfo->Length());
  io_pInfo->m_wCounter = L;
  io_pInfo->ResetFlagsPlayedAndBlocked(L);
  ZuUInt32 uWeight = io_pInfo->m_ulTotalWeight;
  ZuUInt16 uCount = L;
  // The avoid list outlives the cycle, so the last picks of the old cycle cannot open the new one.
  // With 5 items of weight 50 and positions 4 and 1 in the list, 3 items and a weight of 150
  // remain. Positions past the end or already blocked are skipped, so no weight is taken off
  // twice.
  for (ZuUInt16 p : io_pInfo->m_listAvoid) {
    if (p >= L || io_pInfo->IsFlagBlocked(p)) continue;
    io_pInfo->FlagAsBlocked(p);
    const ZuUInt32 w = PlaylistWeight(p);
    uWeight = uWeight > w ? uWeight - w : 0;
    if (uCount) --uCount;
  }
  // Normal mode keeps its remaining weight up to date in UpdateNormalAvoidRepeat across cycles, so
  // it is not replaced here.
  if (m_eRandomMode == RandomMode_Shuffle) io_pInfo->m_ulRemainingWeight = uWeight;
  io_pInfo->m_wRemainingItemsToPlay = uCount;
  return true;
}

// The positions of one byte of the bit arrays that cannot be drawn now (those past the playlist
// included): what CanPlayPosition refuses, eight at a time.
ZuUInt8 CZuRanSeqCntr::ExcludedBits(const CZuRandomInfo* in_pInfo, ZuUInt16 in_uLength, ZuUInt32 in_uByte) const {
  ZuUInt8 x = 0;
  if (in_pInfo->m_pcArrayBeenPlayedFlag) {
    if (m_eRandomMode == RandomMode_Shuffle)
      x = (ZuUInt8)(in_pInfo->m_pcArrayBeenPlayedFlag[in_uByte] | in_pInfo->m_pcArrayBlockedFlag[in_uByte]);
    else if (m_wAvoidRepeatCount != 0)
      x = in_pInfo->m_pcArrayBlockedFlag[in_uByte];
  }
  const ZuUInt32 uFirst = in_uByte * 8;
  // Masks the bits past the end of the playlist. With a length of 10, byte 1 starts at position 8
  // and 0xFF << 2 excludes positions 10 to 15.
  if (uFirst + 8 > in_uLength) x = (ZuUInt8)(x | (0xFF << (in_uLength - uFirst)));
  return x;
}

// Scans from the top byte down and takes the highest free bit: 0x05 in byte 1 gives bit 2, which
// is position 10. The test for zero is needed because __builtin_clz is undefined for 0. Returns -1
// when nothing can be drawn.
ZuInt32 CZuRanSeqCntr::LastDrawable(const CZuRandomInfo* in_pInfo, ZuUInt16 in_uLength) const {
  for (ZuUInt32 b = CZuRandomInfo::BitBytes(in_uLength); b > 0; --b) {
    const ZuUInt8 d = (ZuUInt8)~ExcludedBits(in_pInfo, in_uLength, b - 1);
    if (d) return (ZuInt32)((b - 1) * 8 + 31 - __builtin_clz(d));
  }
  return -1;
}

// The weighted walk: a running sum from -1 over the drawable positions until it reaches R; past the
// end, the last drawable position.
ZuInt32 CZuRanSeqCntr::WalkWeighted(CZuRandomInfo* io_pInfo, ZuUInt16 in_uLength, ZuInt64 in_R) {
  // Starting at -1 makes a weight of w cover exactly w values of R. With weights 3, 5, 2, the
  // values 0 to 2 pick position 0, 3 to 7 pick position 1, and 8 and 9 pick position 2.
  ZuInt64 s = -1;
  ZuInt32 iLast = -1;
  ZuUInt32 i = 0;
  while (s < in_R && i < in_uLength) {
    if (CanPlayPosition(io_pInfo, (ZuUInt16)i)) {
      s += PlaylistWeight((ZuUInt16)i);
      iLast = (ZuInt32)i;
    }
    ++i;
  }
  return s >= in_R ? (ZuInt32)i - 1 : iLast;
}

// The same pick by search: the first position whose running sum of drawable weights passes R. Each
// round looks for the first running sum of all weights above R plus the weight of the positions
// below it that cannot be drawn, which only grows, so the rounds end at the walk's pick.
ZuInt32 CZuRanSeqCntr::SearchWeighted(CZuRandomInfo* io_pInfo, ZuUInt16 in_uLength, ZuInt64 in_R) {
  if (!EnsureRunningWeights(in_uLength)) return WalkWeighted(io_pInfo, in_uLength, in_R);
  const ZuUInt32* C = m_pRunningWeights;
  // The bits of the positions that cannot be drawn: none in normal mode without avoid-repeat.
  const bool bShuffle = m_eRandomMode == RandomMode_Shuffle;
  const ZuUInt8* pPlayed = bShuffle ? io_pInfo->m_pcArrayBeenPlayedFlag : nullptr;
  const ZuUInt8* pBlocked = (bShuffle || m_wAvoidRepeatCount != 0) ? io_pInfo->m_pcArrayBlockedFlag : nullptr;
  ZuUInt64 uExcluded = 0;  // weight of the positions up to iScanned that cannot be drawn
  ZuInt32 iScanned = -1;
  for (int round = 0; round < 8; ++round) {
    // Example: weights 3, 5, 2 give sums 3, 8, 10; position 0 is blocked and R is 6. The first sum
    // above 6 is at position 1, and the blocked weight of 3 below it raises the target to 9. The
    // first sum above 9 is at position 2, no further blocked weight turns up, and 2 is the pick.
    const ZuUInt64 uTarget = (ZuUInt64)in_R + uExcluded;
    ZuUInt32 lo = 0, hi = in_uLength;
    while (lo < hi) {
      const ZuUInt32 mid = (lo + hi) / 2;
      if ((ZuUInt64)C[mid] > uTarget)
        hi = mid;
      else
        lo = mid + 1;
    }
    // The target lies beyond the total, so the last drawable position is taken, as the walk does.
    if (lo >= in_uLength) return LastDrawable(io_pInfo, in_uLength);
    if (!pBlocked) return (ZuInt32)lo;
    ZuUInt64 uAdd = 0;
    const ZuUInt32 uLastByte = lo / 8;
    for (ZuUInt32 b = (ZuUInt32)(iScanned + 1) / 8; b <= uLastByte; ++b) {
      ZuUInt8 x = (ZuUInt8)(pBlocked[b] | (pPlayed ? pPlayed[b] : 0));
      if (!x) continue;
      // These two masks limit the scan to positions not yet counted and not above lo. With lo at
      // 10, 0xFF >> 5 keeps bits 0 to 2 of byte 1, which are positions 8 to 10. Without them a
      // weight could be counted twice or too early.
      if (b == (ZuUInt32)(iScanned + 1) / 8) x = (ZuUInt8)(x & (0xFF << ((iScanned + 1) & 7)));
      if (b == uLastByte) x = (ZuUInt8)(x & (0xFF >> (7 - (lo & 7))));
      for (; x; x &= (ZuUInt8)(x - 1)) {
        const ZuUInt32 q = b * 8 + __builtin_ctz(x);
        // The difference of neighbouring running sums gives back the single weight; position 0 has
        // no predecessor.
        uAdd += C[q] - (q ? C[q - 1] : 0);
      }
    }
    iScanned = (ZuInt32)lo;
    // No new excluded weight means the target would stay the same, so the pick is final. It is
    // drawable too: an excluded position with a weight would have added to uAdd, and one of weight
    // 0 cannot be the first to pass the target.
    if (uAdd == 0) return (ZuInt32)lo;
    uExcluded += uAdd;
  }
  // Many positions out of the draw: the walk is as quick.
  return WalkWeighted(io_pInfo, in_uLength, in_R);
}

// One draw among the positions that can play now; false when none can. Neither draw goes past the
// playlist whatever the counters say: a draw past the last drawable position takes that one.
bool CZuRanSeqCntr::Draw(CZuRandomInfo* io_pInfo, ZuUInt16& out_uPosition) {
  // The smaller of both lengths bounds the pick, so a state made for another length leads neither
  // past its bit arrays nor past the playlist.
  const ZuUInt16 L = Min16(GetPlaylistLength(), io_pInfo->Length());
  if (L == 0) return false;
  ZuInt32 iPick = -1;
  if (m_bIsUsingWeight && io_pInfo->m_ulRemainingWeight > 0) {
    iPick = SearchWeighted(io_pInfo, L, io_pInfo->GetRandomValue());
  } else {
    // Unweighted, also when every drawable position weighs 0: the (R + 1)th drawable position.
    const ZuUInt32 uBytes = CZuRandomInfo::BitBytes(L);
    ZuUInt32 uCount = io_pInfo->m_wRemainingItemsToPlay;
    // A counter of 0 is not trusted as an answer: the free bits themselves are counted before the
    // draw gives up.
    if (uCount == 0)
      for (ZuUInt32 b = 0; b < uBytes; ++b) uCount += __builtin_popcount((ZuUInt8)~ExcludedBits(io_pInfo, L, b));
    if (uCount == 0) return false;
    ZuUInt32 R = ZURANDOM::g_ZuRng.Random() % uCount;
    for (ZuUInt32 b = 0; b < uBytes; ++b) {
      ZuUInt8 d = (ZuUInt8)~ExcludedBits(io_pInfo, L, b);
      const ZuUInt32 c = (ZuUInt32)__builtin_popcount(d);
      if (R < c) {
        // Clears the lowest free bit R times, so the next one is the pick. With free bits 1, 2 and
        // 4 and R at 2, bits 1 and 2 are cleared and bit 4 remains.
        for (; R > 0; --R) d &= (ZuUInt8)(d - 1);
        iPick = (ZuInt32)(b * 8 + __builtin_ctz(d));
        break;
      }
      R -= c;
      // Remembers the last drawable position in case the counter was larger than the number of
      // free bits and R runs past the end.
      if (d) iPick = (ZuInt32)(b * 8 + 31 - __builtin_clz(d));
    }
  }
  if (iPick < 0) return false;
  out_uPosition = (ZuUInt16)iPick;
  return true;
}

ZuUInt16 CZuRanSeqCntr::SelectRandomly(CZuRandomInfo* io_pInfo, bool& out_bValid, ZuLoop* io_pLoop) {
  out_bValid = true;
  const ZuUInt16 L = Min16(GetPlaylistLength(), io_pInfo->Length());
  if (L == 0) {
    out_bValid = false;
    return 0;
  }
  // The loop is counted in StartRandomCycle alone, so picks inside a cycle do not touch it. When
  // the loop is used up, out_bValid is false and the returned 0 is not a position to play.
  if (io_pInfo->m_wCounter == 0 && !StartRandomCycle(io_pInfo, io_pLoop, out_bValid)) return 0;
  ZuUInt16 p = 0;
  if (!Draw(io_pInfo, p)) {
    // Nothing can be drawn in this cycle: a new one, and one more draw.
    io_pInfo->m_wCounter = 0;
    if (!StartRandomCycle(io_pInfo, io_pLoop, out_bValid)) return 0;
    if (!Draw(io_pInfo, p)) {
      out_bValid = false;
      return 0;
    }
  }
  if (m_eRandomMode == RandomMode_Normal) {
    // In Normal mode a position may come up again within a cycle, and just its first appearance
    // lowers the counter. A cycle over 4 items can therefore take more than 4 picks.
    if (!io_pInfo->IsFlagSetPlayed(p)) {
      io_pInfo->FlagSetPlayed(p);
      if (io_pInfo->m_wCounter) --io_pInfo->m_wCounter;
    }
    UpdateNormalAvoidRepeat(io_pInfo, p);
    return p;
  }
  const ZuUInt32 w = PlaylistWeight(p);
  io_pInfo->m_ulRemainingWeight = io_pInfo->m_ulRemainingWeight > w ? io_pInfo->m_ulRemainingWeight - w : 0;
  if (io_pInfo->m_wRemainingItemsToPlay) --io_pInfo->m_wRemainingItemsToPlay;
  if (io_pInfo->m_wCounter) --io_pInfo->m_wCounter;
  io_pInfo->FlagSetPlayed(p);
  if (!io_pInfo->m_listAvoid.AddLast(p)) {
    // The position could not be remembered, so the cycle is ended here and the next pick rebuilds
    // flags and counters from scratch.
    io_pInfo->m_wCounter = 0;
    return p;
  }
  io_pInfo->FlagAsBlocked(p);
  // At least one position is avoided, so a new cycle does not open with the item that closed the
  // last one, and at most L - 1, so something stays drawable. With 5 items, a count of 0 becomes 1
  // and a count of 9 becomes 4.
  ZuUInt32 k = m_wAvoidRepeatCount > 1 ? m_wAvoidRepeatCount : 1;
  if (k > (ZuUInt32)(L - 1)) k = L - 1;
  while (io_pInfo->m_listAvoid.Length() > k) {
    const ZuUInt16 o = io_pInfo->m_listAvoid[0];
    io_pInfo->m_listAvoid.Erase(0);
    io_pInfo->FlagAsUnBlocked(o);
    // A position that leaves the avoid list returns to the draw only if it was not played in this
    // cycle. That applies to those blocked since the previous cycle, whose weight StartRandomCycle
    // had taken off.
    if (!io_pInfo->IsFlagSetPlayed(o) && o < L) {
      io_pInfo->m_ulRemainingWeight += PlaylistWeight(o);
      ++io_pInfo->m_wRemainingItemsToPlay;
    }
  }
  return p;
}

// Keeps the window of recently played positions for Normal mode. GetNextToPlay also calls it for
// positions it reaches by stepping, so that they are avoided like drawn ones.
ZURESULT CZuRanSeqCntr::UpdateNormalAvoidRepeat(CZuRandomInfo* io_pInfo, ZuUInt16 in_uPosition) {
  if (m_wAvoidRepeatCount == 0) return ZU_Success;
  const ZuUInt16 L = Min16(GetPlaylistLength(), io_pInfo->Length());
  if (!io_pInfo->m_listAvoid.AddLast(in_uPosition)) {
    io_pInfo->m_wCounter = 0;
    return ZU_Fail;
  }
  if (io_pInfo->m_wRemainingItemsToPlay) --io_pInfo->m_wRemainingItemsToPlay;
  io_pInfo->FlagAsBlocked(in_uPosition);
  const ZuUInt32 w = PlaylistWeight(in_uPosition);
  io_pInfo->m_ulRemainingWeight = io_pInfo->m_ulRemainingWeight > w ? io_pInfo->m_ulRemainingWeight - w : 0;
  // Capped at L - 1 so that one position stays drawable: 3 items with a count of 5 block 2.
  const ZuUInt32 k = m_wAvoidRepeatCount < (ZuUInt32)(L - 1) ? m_wAvoidRepeatCount : (ZuUInt32)(L - 1);
  while (io_pInfo->m_listAvoid.Length() > k) {
    const ZuUInt16 o = io_pInfo->m_listAvoid[0];
    io_pInfo->m_listAvoid.Erase(0);
    io_pInfo->FlagAsUnBlocked(o);
    // Unlike in Shuffle, the played flag is not tested, because played positions stay in the draw
    // in Normal mode.
    io_pInfo->m_ulRemainingWeight += PlaylistWeight(o);
    ++io_pInfo->m_wRemainingItemsToPlay;
  }
  return ZU_Success;
}

// The state holds the last position chosen, -1 before the first. With 3 items and the backward
// restart the order is 0, 1, 2, 1, 0, 1, 2; without it, 0, 1, 2, 0. A pass is counted off the loop
// on the way back to the start, not at the turn at the far end.
ZuUInt16 CZuRanSeqCntr::SelectSequentially(CZuSequenceInfo* io_pInfo, bool& out_bValid, ZuLoop* io_pLoop) {
  out_bValid = true;
  const ZuInt32 L = GetPlaylistLength();
  ZuInt16& q = io_pInfo->m_i16LastPositionChosen;
  if (q < -1 || q >= L) {
    // A state of a longer playlist starts over.
    q = -1;
    io_pInfo->m_bIsForward = 1;
  }
  if (io_pInfo->m_bIsForward) {
    if (q + 1 != L) return (ZuUInt16)++q;
    if (m_bIsRestartBackward && L > 1) {
      io_pInfo->m_bIsForward = 0;
      return (ZuUInt16)--q;
    }
    q = 0;
    if (!CanContinueAfterCompleteLoop(io_pLoop)) out_bValid = false;
    return 0;
  }
  if (q > 0) return (ZuUInt16)--q;
  io_pInfo->m_bIsForward = 1;
  // Position 0 has just been played on the way back, so the new forward pass goes on with 1.
  q = L > 1 ? 1 : 0;
  if (CanContinueAfterCompleteLoop(io_pLoop)) return (ZuUInt16)q;
  out_bValid = false;
  return 0;
}

// A node comes back with a reference that the caller has to release. out_id is set even when the
// index does not hold the node.
CZuParameterNodeBase* CZuRanSeqCntr::NodeAt(ZuUInt16 in_uPosition, ZuUniqueID& out_id) const {
  if (!m_pPlayList || in_uPosition >= m_pPlayList->Length()) return nullptr;
  out_id = m_pPlayList->ID(in_uPosition);
  return g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, out_id))
                  : nullptr;
}

CZuParameterNodeBase* CZuRanSeqCntr::GetNextToPlay(CZuRegisteredObj* in_pGameObj, ZuUInt16& out_uPosition,
                                                   ZuUniqueID& out_id) {
  out_uPosition = 0;
  out_id = 0;
  const ZuUInt16 L = GetPlaylistLength();
  if (L == 0) return nullptr;
  // A single item needs no remembered state and is returned without the IsPlayable test.
  if (L == 1) return NodeAt(0, out_id);
  CZuRandomInfo* pRandom = nullptr;
  CZuSequenceInfo* pSequence = nullptr;
  if (m_eMode == ContainerMode_Random) {
    pRandom = GetExistingRandomInfo(L, in_pGameObj);
    if (!pRandom) return nullptr;
  } else {
    pSequence = GetExistingSequenceInfo(in_pGameObj);
    if (!pSequence) return nullptr;
  }
  bool bFallback = false;
  ZuUInt16 p = 0;
  for (ZuUInt32 uAttempt = 0; uAttempt < L; ++uAttempt) {
    bool bTry = true;
    if (bFallback) {
      // After a first pick that cannot play, Normal mode steps through the following positions
      // instead of drawing again, since a new draw could hit the same one. From position 2 of 4 it
      // tries 3, 0 and 1.
      p = (ZuUInt16)((p + 1) % L);
      bTry = CanPlayPosition(pRandom, p);
      if (bTry) UpdateNormalAvoidRepeat(pRandom, p);
    } else if (pRandom) {
      bool bValid = true;
      p = SelectRandomly(pRandom, bValid, nullptr);
      if (!bValid) return nullptr;
    } else {
      bool bValid = true;
      // bValid needs no test here, because a null loop lets the sequence go on forever.
      p = SelectSequentially(pSequence, bValid, nullptr);
    }
    if (bTry) {
      CZuParameterNodeBase* pNode = NodeAt(p, out_id);
      if (pNode && pNode->IsPlayable()) {
        out_uPosition = p;
        return pNode;
      }
      // Gives back the reference taken by NodeAt before the next attempt.
      if (pNode) pNode->Release();
    }
    if (uAttempt == 0 && pRandom && m_eRandomMode == RandomMode_Normal) bFallback = true;
  }
  return nullptr;
}

// io_pInfo is the playback's own state: null at the first pick, created here, and left with the
// caller even when null is returned. io_loop counts the passes left, and null is the answer once
// they are used up.
CZuParameterNodeBase* CZuRanSeqCntr::GetNextToPlayContinuous(CZuRegisteredObj* in_pGameObj, ZuUInt16& out_uPosition,
                                                             ZuUniqueID& out_id, CZuContainerBaseInfo*& io_pInfo,
                                                             ZuLoop& io_loop) {
  out_uPosition = 0;
  out_id = 0;
  const ZuUInt16 L = GetPlaylistLength();
  if (L == 0) return nullptr;
  if (L == 1) {
    // With one item each call is a whole pass, so a count of 2 gives two picks and then null.
    if (io_loop.lLoopCount < 1) return nullptr;
    if (!io_loop.bIsInfinite) --io_loop.lLoopCount;
    return NodeAt(0, out_id);
  }
  // A state of the other kind (the mode changed under the playback) starts over.
  if (io_pInfo && io_pInfo->Type() != m_eMode) {
    io_pInfo->Destroy();
    io_pInfo = nullptr;
  }
  bool bValid = true;
  ZuUInt16 p = 0;
  if (m_eMode == ContainerMode_Sequence) {
    if (!m_bResetPlayListAtEachPlay && !io_pInfo) {
      // The first pick continues the remembered sequence on a copy.
      CZuSequenceInfo* pRemembered = GetExistingSequenceInfo(in_pGameObj);
      if (!pRemembered) return nullptr;
      // The remembered state itself does not move, so it stays one step behind the pick, as the
      // later picks below also leave it.
      CZuSequenceInfo* pCopy = static_cast<CZuSequenceInfo*>(pRemembered->Clone(L));
      if (!pCopy) return nullptr;
      io_pInfo = pCopy;
      p = SelectSequentially(pCopy, bValid, &io_loop);
    } else {
      if (!io_pInfo) {
        CZuSequenceInfo* pNew = CZuSequenceInfo::Create();
        if (!pNew) return nullptr;
        // The new playback takes over the position of the shared state, which is then set back to
        // -1 so that another playback does not take over the same position.
        if (m_pGlobalContainerInfo) {
          CZuSequenceInfo* pGlobal = static_cast<CZuSequenceInfo*>(m_pGlobalContainerInfo);
          pNew->m_i16LastPositionChosen = pGlobal->m_i16LastPositionChosen;
          pGlobal->m_i16LastPositionChosen = -1;
        }
        io_pInfo = pNew;
      }
      CZuSequenceInfo* pInfo = static_cast<CZuSequenceInfo*>(io_pInfo);
      p = SelectSequentially(pInfo, bValid, &io_loop);
      if (!m_bResetPlayListAtEachPlay) {
        // The remembered state stands one step behind the chosen position.
        CZuSequenceInfo* pRemembered = GetExistingSequenceInfo(in_pGameObj);
        if (pRemembered) {
          // Going forward, a pick of 2 leaves 1 behind, so a later playback starts with 2 again.
          ZuInt32 iLast = (ZuInt32)p + (pInfo->m_bIsForward ? -1 : 1);
          pRemembered->m_bIsForward = pInfo->m_bIsForward;
          if (iLast + 1 == L && !m_bIsRestartBackward)
            iLast = -1;
          else if (iLast == 0 && !pRemembered->m_bIsForward)
            pRemembered->m_bIsForward = 1;
          pRemembered->m_i16LastPositionChosen = (ZuInt16)iLast;
        }
      }
    }
  } else {
    if (!io_pInfo) {
      // Random playback gets a state of its own and does not touch the remembered ones, so
      // simultaneous playbacks keep separate cycles and avoid lists.
      io_pInfo = CreateState(L);
      if (!io_pInfo) return nullptr;
    }
    p = SelectRandomly(static_cast<CZuRandomInfo*>(io_pInfo), bValid, &io_loop);
  }
  if (!bValid) return nullptr;
  out_uPosition = p;
  return NodeAt(p, out_id);
}

// ---- history

ZURESULT CZuRanSeqCntr::SerializeHistory(ZU::IWriteBytes* in_pBytes) {
  // Writes the mode as one byte, the number of states as 32 bits, then for each state a 64-bit ID
  // and its own data. DeserializeHistory reads the same order. A global container without a state
  // yet writes a count of 0.
  const bool bGlobal = m_bIsGlobal && m_pGlobalContainerInfo;
  const ZuUInt32 uCount = m_bIsGlobal ? (bGlobal ? 1u : 0u) : m_mapObjectCntrInfo.Length();
  if (!WriteField(in_pBytes, (ZuUInt8)m_eMode) || !WriteField(in_pBytes, uCount)) return ZU_Fail;
  const ZuUInt16 L = GetPlaylistLength();
  if (m_bIsGlobal) {
    if (!bGlobal) return ZU_Success;
    if (!WriteField(in_pBytes, kGlobalStateID)) return ZU_Fail;
    return m_pGlobalContainerInfo->SerializeHistory(in_pBytes, L);
  }
  for (const ZuCntrInfoEntry& e : m_mapObjectCntrInfo) {
    const ZuUInt64 id = e.key ? (ZuUInt64)e.key->ID() : kGlobalStateID;
    if (!WriteField(in_pBytes, id)) return ZU_Fail;
    const ZURESULT r = e.pInfo->SerializeHistory(in_pBytes, L);
    if (r != ZU_Success) return r;
  }
  return ZU_Success;
}

ZURESULT CZuRanSeqCntr::DeserializeHistory(ZU::IReadBytes* in_pBytes) {
  ZuUInt8 uMode = 0;
  ZuUInt32 uCount = 0;
  // A history of the other mode is refused before a state is touched. A failure further on keeps
  // the states already read.
  if (!ReadField(in_pBytes, uMode) || uMode != m_eMode || !ReadField(in_pBytes, uCount)) return ZU_Fail;
  const ZuUInt16 L = GetPlaylistLength();
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    ZuUInt64 id = 0;
    if (!ReadField(in_pBytes, id)) return ZU_Fail;
    // An entry of no state here (an object that is not registered, or the all-ones ID read by a
    // container that is not global) goes through a scratch state, which keeps the reader aligned.
    CZuRegisteredObj* pObj = nullptr;
    bool bOwn = m_bIsGlobal;
    if (id != kGlobalStateID) {
      pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(id) : nullptr;
      bOwn = pObj != nullptr;
    }
    // A global container ignores pObj here, so the entry of a registered object loads the shared
    // state too.
    CZuContainerBaseInfo* pInfo = bOwn ? GetExistingInfo(L, pObj) : CreateState(L);
    if (!pInfo) return ZU_InsufficientMemory;
    const ZURESULT r = pInfo->DeserializeHistory(in_pBytes, L);
    // The scratch state goes before the result is tested, so a failed read does not leak it.
    if (!bOwn) pInfo->Destroy();
    if (r != ZU_Success) return r;
  }
  return ZU_Success;
}
