/*
 * Plays the children of a blend container together and keeps a record of each running play.
 * PlayInternal creates the record, with one layer playback per layer, before it starts the
 * children, because new voices look for their record in IncrementPlayCount. Without continuous
 * validation a record ends with its last voice; with it the record lives until it is stopped, and
 * children start and stop as crossfade values enter and leave their ranges. Records sit in a list
 * on the container and each holds a reference on it, so code that may end records first takes a
 * reference of its own. DestroyPlayback is where a record ends.
 */
#include "ZU/SoundEngine/Common/ZuLayerCntr.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuDynaBlkPool.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuInitialSoundParams.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

namespace {

// Shared by the containers: NewPlayback takes records from it and DestroyPlayback gives them back.
ZuDynaBlkPool<CZuLayerCntrPlayback, 128, ZuArrayAllocatorNoAlign<ZuMemID_Object>> g_LayerCntrPlaybackPool;

// The smallest layer record: ID, curve count, crossfade, association count.
constexpr ZuUInt32 kMinLayerBytes = 4 + 2 + 4 + 1 + 4;

bool Outside(const CZuLayerChildAssociation& in_assoc, ZuGameSyncID in_id, const ZuRTPCKey& in_key) {
  // Without a game sync manager there is no value to judge by, so the child counts as active and
  // plays.
  if (!g_pGameSyncMgr) return false;
  ZuReal32 v = 0.f;
  g_pGameSyncMgr->GetGameSyncValue(in_id, in_key, v);
  return in_assoc.IsOutsideOfActiveRange(v);
}

// Starts the modulators of the layer for a play, kept running by the play's record.
void TriggerLayerModulators(CZuLayer* in_pLayer, const ZuPBIParams& in_request, CZuLayerCntrPlayback& io_record) {
  ZuModulatorTriggerParams params;
  params.pGameObj = in_request.pGameObj;
  params.midiEvent = in_request.midiEvent;
  params.pMidiNoteState = in_request.pMidiNoteState;
  params.midiTargetID = in_request.GetMidiTargetID();
  params.playingID = in_request.userParams.PlayingID();
  params.uFrameOffset = in_request.uFrameOffset;
  params.eTriggerReason =
      in_request.bIsFirst ? ZuModulatorTriggerReason_FirstPlay : ZuModulatorTriggerReason_SubsequentPlay;
  in_pLayer->TriggerModulators(params, &io_record.modulatorData);
}

}  // namespace

// ---- playback records

bool CZuLayerCntrPlayback::Matches(const ZuRTPCKey& in_v) const {
  // A field that the record leaves unset matches anything. A record for one game object and
  // playing ID 7, without MIDI, takes that object's voice with ID 7 whatever its note, but not one
  // with ID 8.
  const ZuRTPCKey& k = rtpcKey;
  return (!k.pGameObj || k.pGameObj == in_v.pGameObj) && (k.playingID == 0 || k.playingID == in_v.playingID) &&
         (k.midiTargetID == 0 || k.midiTargetID == in_v.midiTargetID) &&
         (k.midiChannel == ZU_INVALID_MIDI_CHANNEL || k.midiChannel == in_v.midiChannel) &&
         (k.midiNote == ZU_INVALID_MIDI_NOTE || k.midiNote == in_v.midiNote) && (!k.pPBI || k.pPBI == in_v.pPBI);
}

// Several layers can list the same child, yet its mute count must be one number. The first layer
// playback that lists the child holds it for the whole play. Null means that no layer has an
// association for the child.
CZuLayerChildPlayback* CZuLayerCntrPlayback::MuteHolder(ZuUniqueID in_childID) {
  for (CZuLayerPlayback* p : m_children)
    if (CZuLayerChildPlayback* c = p->FindChild(in_childID)) return c;
  return nullptr;
}

CZuLayerPlayback::CZuLayerPlayback(CZuLayerCntrPlayback* in_pParent, CZuLayer* in_pLayer)
    : CZuGameSyncTarget(in_pParent->rtpcKey), m_pParent(in_pParent), m_pLayer(in_pLayer),
      m_registeredGameSync{0, ZuGameSyncType_MaxNum} {
  // The playback holds the layer until its destructor, so the layer outlasts the play even if the
  // container lets it go.
  m_pLayer->AddRef();
}

bool CZuLayerPlayback::Init() {
  const CZuLayer::AssociatedChildMap& assocs = m_pLayer->Assocs();
  // Room for the children is reserved here, which is why the result of AddLast below is used
  // without a test.
  if (m_children.Reserve(assocs.Length()) != ZU_Success) return false;
  for (const CZuLayer::AssocEntry& e : assocs) {
    CZuLayerChildPlayback* c = m_children.AddLast();
    c->m_pLayerChild = e.pAssoc;
    c->m_pChildRef = e.pAssoc->m_pChild;
    // Unlike the association's pointer this one is counted. NotifyChildPtrUpdated exchanges it
    // when the association resolves or loses its child.
    if (c->m_pChildRef) c->m_pChildRef->AddRef();
  }
  if (m_pLayer->HasCrossfade()) {
    RegisterGameSyncTarget(m_pLayer->CrossfadeGameSync());
    // Kept only if the registration took hold, so the field names a game sync that is really
    // registered.
    if (IsRegistered(m_pLayer->CrossfadeGameSync())) m_registeredGameSync = m_pLayer->CrossfadeGameSync();
  }
  return true;
}

CZuLayerPlayback::~CZuLayerPlayback() {
  // Unregistered first, so that no value change arrives while the children are being taken apart.
  UnregisterAllGameSyncTargets();
  for (CZuLayerChildPlayback& c : m_children) {
    // Voices still listed drop their references to layer curves here, since releasing the layer at
    // the end may destroy those curves.
    for (CZuPBI* pPBI : c.m_soundPBIs) pPBI->RemoveRtpcCurveRefs(ZuRtpcCurve::Layer);
    c.m_soundPBIs.Term();
    if (c.m_pChildRef) c.m_pChildRef->Release();
  }
  m_children.Term();
  m_pLayer->Release();
}

CZuLayerChildPlayback* CZuLayerPlayback::FindChild(ZuUniqueID in_childID) {
  for (CZuLayerChildPlayback& c : m_children)
    if (c.m_pLayerChild->m_ulChildID == in_childID) return &c;
  return nullptr;
}

// Lists a new voice under its child and hands it the layer's curves. A child without an
// association is no error: the layer just has nothing for it. False means out of memory, with the
// voice taken out again.
bool CZuLayerPlayback::AddPBI(CZuPBI* in_pPBI, CZuParameterNodeBase* in_pChild) {
  CZuLayerChildPlayback* c = FindChild(in_pChild->ID());
  if (!c) return true;
  if (!c->m_soundPBIs.AddLast(in_pPBI)) return false;
  const ZuPropertyBitArray targeted = in_pPBI->GetTargetedParamsSet();
  const ZuRtpcCurveArray& curves = m_pLayer->RtpcCurves();
  for (ZuRtpcCurveArray::Iterator it = curves.Begin(); it != curves.End(); ++it) {
    // The set is a 64-bit mask, so an ID of 64 or more must be ruled out before the shift. For
    // paramID 5 the test is bit 32. Curves on parameters that the voice does not target are passed
    // over, and only a lack of memory counts as failure.
    if ((*it)->paramID < 64 && (targeted & (1ull << (*it)->paramID)) && in_pPBI->AddRtpcCurveRef(*it) == ZU_InsufficientMemory) {
      RemovePBI(in_pPBI, in_pChild);
      return false;
    }
  }
  return true;
}

void CZuLayerPlayback::RemovePBI(CZuPBI* in_pPBI, CZuParameterNodeBase* in_pChild) {
  CZuLayerChildPlayback* c = FindChild(in_pChild->ID());
  if (!c) return;
  const ZuRtpcCurveArray& curves = m_pLayer->RtpcCurves();
  // The references go before the voice leaves the list, and this is done even if the voice was
  // never listed, as after an AddPBI that failed early.
  for (ZuRtpcCurveArray::Iterator it = curves.Begin(); it != curves.End(); ++it) in_pPBI->RemoveRtpcCurveRef(*it);
  for (ZuUInt32 i = 0; i < c->m_soundPBIs.Length(); ++i) {
    if (c->m_soundPBIs[i] != in_pPBI) continue;
    // The last voice fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
    c->m_soundPBIs[i] = c->m_soundPBIs[c->m_soundPBIs.Length() - 1];
    c->m_soundPBIs.RemoveLast();
    return;
  }
}

// Reacts to a move of the crossfade value in two ways: children that cross the edge of a range are
// started or stopped in a continuous play, and voices already playing get their new fade ratio.
void CZuLayerPlayback::OnGameSyncValueChanged(ZuGameSyncID, const ZuRTPCKey& in_key, ZuReal32 in_fOld,
                                              ZuReal32 in_fNew) {
  CZuLayerCntr* pCntr = m_pParent->pLayerCntr;
  // A stop or a play below may end records; the container stays while this runs.
  pCntr->AddRef();
  CZuLayerCntrPlayback* pParent = m_pParent;
  const bool bContinuous = pCntr->IsContinuousPlayback();
  ZuMutedMapItem item;
  item.m_Identifier = m_pLayer;
  // A key without a game object means that the value changed globally, which GetAudioParameters
  // marks in the same way.
  item.m_bIsGlobal = in_key.pGameObj == nullptr ? 1 : 0;
  item.m_eReason = ZuDelta_RTPC;
  // Index walk: a voice that ends meanwhile leaves a list, never the child playbacks.
  for (ZuUInt32 i = 0; i < m_children.Length(); ++i) {
    CZuLayerChildAssociation* pAssoc = m_children[i].m_pLayerChild;
    CZuParameterNodeBase* pChild = pAssoc->m_pChild;
    // An unresolved child is passed over here just as PlayContinuous leaves it out of the count,
    // so the two stay in step.
    if (!pChild) continue;
    const bool bWasOutside = pAssoc->IsOutsideOfActiveRange(in_fOld);
    const bool bIsOutside = pAssoc->IsOutsideOfActiveRange(in_fNew);
    if (bWasOutside != bIsOutside && bContinuous) {
      // One count per child for the whole play, whichever layer moves.
      CZuLayerChildPlayback* pHolder = pParent->MuteHolder(pAssoc->m_ulChildID);
      if (pHolder && !bIsOutside) {
        // The child starts only when the last layer muting it lets go. With two layers muting it
        // the count is 2: the first to re-enter makes it 1 and nothing plays, the second makes it
        // 0. The test above zero keeps the unsigned count from wrapping.
        if (pHolder->m_uMuteCount > 0 && --pHolder->m_uMuteCount == 0) pCntr->PlayChildOnEnter(pParent, pChild);
      } else if (pHolder) {
        // Only the step from 0 to 1 stops the child; further layers just add to the count.
        if (pHolder->m_uMuteCount++ == 0) pCntr->StopChildOnLeave(pParent, pChild);
      }
    }
    // Without a fade curve the ratio is 1 here as at voice start: nothing to tell.
    if (!pAssoc->HasFadeCurve()) continue;
    const ZuReal32 fRatio = pAssoc->m_fadeCurve.Convert(in_fNew);
    // Nothing is sent when the ratio was 1 and stays 1 on the same side of the range. On a curve
    // that is flat at 1 from 20 to 80, a move from 30 to 40 costs the voices nothing.
    if (bWasOutside == bIsOutside && fRatio == 1.f && pAssoc->m_fadeCurve.Convert(in_fOld) == 1.f) continue;
    ZuLayerPBIArray& voices = m_children[i].m_soundPBIs;
    for (ZuUInt32 v = 0; v < voices.Length(); ++v) voices[v]->MuteNotification(fRatio, item, true);
  }
  pCntr->Release();
}

// ---- life

CZuLayerCntr::CZuLayerCntr(ZuUniqueID in_id) : CZuMultiPlayNode(in_id), m_listContPlayback(nullptr) {}

// The node is built in memory from the structure pool and Init runs after the constructor. Null
// means that the memory ran out.
CZuLayerCntr* CZuLayerCntr::Create(ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuLayerCntr));
  if (!p) return nullptr;
  CZuLayerCntr* pCntr = ::new (p) CZuLayerCntr(in_id);
  pCntr->Init();
  return pCntr;
}

CZuLayerCntr::~CZuLayerCntr() {
  for (CZuLayer* pLayer : m_layers) {
    // A layer another container took over since stays with it.
    if (pLayer->Owner() == this) pLayer->SetOwner(nullptr);
    // Gives up the reference that AddLayer or ReadLayers left with the container. Ownership is
    // cleared first, so that a layer still held elsewhere keeps no pointer to this container.
    pLayer->Release();
  }
  m_layers.Term();
  CZuMultiPlayNode::Term();
}

ZuUInt32 CZuLayerCntr::PoolChunkCount() { return g_LayerCntrPlaybackPool.ChunkCount(); }

void CZuLayerCntr::Destroy() {
  // Each record holds a reference on the container, so an active one has to end its records before
  // the base class lets it go.
  if (IsActive()) DestroyAllPlaybacks();
  CZuMultiPlayNode::Destroy();
}

void CZuLayerCntr::OnPreRelease() {
  // The records hold references on this container: a bank unload ends them so that it can go.
  if (m_listContPlayback) {
    // Keeps the container while its records go, since the last of them could otherwise release it
    // in the middle of the loop.
    AddRef();
    DestroyAllPlaybacks();
    Release();
  }
  CZuMultiPlayNode::OnPreRelease();
}

bool CZuLayerCntr::IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) {
  // With continuous validation a play has no end of its own, even if the children are all
  // one-shots, so it counts as infinite.
  return m_bIsContinuousValidation || CZuMultiPlayNode::IsInfiniteLooping(in_pInstigator);
}

ZuUInt32 CZuLayerCntr::PlaybackCount() const {
  ZuUInt32 n = 0;
  for (const CZuLayerCntrPlayback* p = m_listContPlayback; p; p = p->pNextLightItem) ++n;
  return n;
}

ZuInt32 CZuLayerCntr::ActivityCount() const {
  // The chunk is created on demand, so a container that was never active has none and counts as 0.
  return m_pActivityChunk ? m_pActivityChunk->m_ActivityCount.m_iCount : 0;
}

// ---- children

ZURESULT CZuLayerCntr::CanAddChild(CZuParameterNodeBase* in_pChild) {
  // At most 65535 children: the next one is refused.
  if (m_mapChildId.Length() >= 0xFFFF) return ZU_MaxReached;
  switch (in_pChild->NodeCategory()) {
    case ZuNodeCategory_RanSeqCntr:
    case ZuNodeCategory_Sound:
    case ZuNodeCategory_SwitchCntr:
    case ZuNodeCategory_LayerCntr:
      break;
    default:
      return ZU_NotCompatible;
  }
  // The parent, the ID and the ancestor walk (a child that is an ancestor would make a cycle).
  return CZuMultiPlayNode::CanAddChild(in_pChild);
}

ZURESULT CZuLayerCntr::AddChildInternal(CZuParameterNodeBase* in_pChild) {
  const ZURESULT r = CZuMultiPlayNode::AddChildInternal(in_pChild);
  if (r != ZU_Success) return r;
  // After the base class has attached the child, because UpdateChildPtr accepts only a child whose
  // parent is this container. The results are not needed, as an association that does not resolve
  // just stays empty.
  for (CZuLayer* pLayer : m_layers) pLayer->UpdateChildPtr(in_pChild->ID());
  return ZU_Success;
}

void CZuLayerCntr::OnChildRemoved(CZuParameterNodeBase* in_pChild) {
  // The associations hold the child without a reference, so they must forget it now.
  for (CZuLayer* pLayer : m_layers) pLayer->UnsetChildAssoc(in_pChild->ID());
  CZuMultiPlayNode::OnChildRemoved(in_pChild);
}

void CZuLayerCntr::NotifyChildPtrUpdated(CZuLayer* in_pLayer, CZuLayerChildAssociation* in_pAssoc,
                                         CZuParameterNodeBase* in_pPreviousChild) {
  // Brings the running plays up to date with an association that has just gained or lost its
  // child. A playback made before the association existed does not list the child and is passed
  // over.
  for (CZuLayerCntrPlayback* p = m_listContPlayback; p; p = p->pNextLightItem) {
    for (CZuLayerPlayback* lp : p->m_children) {
      if (lp->m_pLayer != in_pLayer) continue;
      CZuLayerChildPlayback* c = lp->FindChild(in_pAssoc->m_ulChildID);
      if (!c) continue;
      CZuParameterNodeBase* pOld = c->m_pChildRef;
      c->m_pChildRef = in_pAssoc->m_pChild;
      // The new child is referenced before the old one is released, so a node that is both cannot
      // vanish in between.
      if (c->m_pChildRef) c->m_pChildRef->AddRef();
      if (pOld) pOld->Release();
    }
  }
  (void)in_pPreviousChild;
}

bool CZuLayerCntr::AddLayer(CZuLayer* in_pLayer) {
  // The layer is touched only once it has its place in the list, so a failure here needs no
  // undoing.
  if (!m_layers.AddLast(in_pLayer)) return false;
  // The caller keeps its own reference, so the container takes another. In ReadLayers the
  // look-up's reference is handed over instead.
  in_pLayer->AddRef();
  in_pLayer->SetOwner(this);
  return true;
}

bool CZuLayerCntr::HasAssocFor(const CZuLayer* in_pLayer, CZuParameterNodeBase* in_pChild) const {
  return in_pChild && in_pLayer->FindAssoc(in_pChild->ID()) != nullptr;
}

// ---- bank item

ZURESULT CZuLayerCntr::SetInitialValues(ZuReadCursor in_body) {
  // An ID that already belongs to another kind of node is reported and refused before a byte is
  // read.
  if (NodeCategory() != ZuNodeCategory_LayerCntr) {
    CZuBankMgr::ReportDuplicateObject(ID(), (ZuObjectCategory)ZuNodeCategory_LayerCntr,
                                      (ZuObjectCategory)NodeCategory());
    return ZU_DuplicateUniqueID;
  }
  in_body.U32();
  if (!in_body.Ok()) return ZU_BankReadError;
  ZURESULT r = SetNodeBaseParams(in_body, false);
  if (r != ZU_Success) return r;
  const ZuUInt32 uChildren = in_body.U32();
  // Checked before the 32-bit multiplication below: 0x40000001 children times 4 would wrap to 4.
  if (!in_body.CountFits(uChildren, 4)) return ZU_BankReadError;
  // Remembers where the child IDs begin, so that they can be read after the layers.
  ZuReadCursor children = in_body;
  in_body.Skip(uChildren * 4);
  const ZuUInt32 uLayers = in_body.U32();
  // With at least 15 bytes for a layer, a claim of 3 layers needs 45 bytes. A false count is
  // caught before memory is reserved for it.
  if (!in_body.CountFits(uLayers, kMinLayerBytes)) return ZU_BankReadError;
  r = ReadLayers(in_body, uLayers);
  if (r != ZU_Success) return r;
  const ZuUInt8 uContinuous = in_body.U8();
  if (!in_body.Ok()) return ZU_BankReadError;
  m_bIsContinuousValidation = uContinuous != 0;
  // The children last: a refused layer leaves no child holding the failed item. A child not loaded
  // yet is skipped (it attaches itself, and its associations resolve, when its item is read).
  return AddChildrenFromIDs(children, uChildren);
}

ZURESULT CZuLayerCntr::ReadLayers(ZuReadCursor& io_cur, ZuUInt32 in_uCount) {
  if (m_layers.ReserveExtra(in_uCount) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < in_uCount; ++i) {
    // Only a copy reads the ID, since both SkipRecord and SetInitialValues expect the cursor at
    // the start of the record.
    ZuReadCursor peek = io_cur;
    const ZuUniqueID id = peek.U32();
    if (!peek.Ok()) return ZU_BankReadError;
    CZuLayer* pLayer = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuLayer>(id) : nullptr;
    if (pLayer) {
      // Reused as it is: its record is stepped over.
      if (!CZuLayer::SkipRecord(io_cur)) {
        pLayer->Release();
        return ZU_BankReadError;
      }
    } else {
      if (id == 0 || !g_pIndex) return ZU_InsufficientMemory;
      pLayer = CZuLayer::Create(id);
      if (!pLayer) return ZU_InsufficientMemory;
      CZuIndexBase& table = g_pIndex->Table(CZuIndexable::Layers);
      bool bInserted = false;
      {
        AutoIndexWriteLock lock(table);
        // The look-up above ran without this lock, so the ID is tested again under it. Test and
        // insertion under one write lock keep two loads from entering the same layer twice.
        bInserted = !table.m_mapIDToPtr.Exists(id) && table.m_mapIDToPtr.Set(pLayer) != nullptr;
      }
      if (!bInserted) {
        pLayer->m_key = 0;  // in no table
        pLayer->Release();
        return ZU_InsufficientMemory;
      }
      // The owner is set before the record is read, so that associations to children already
      // attached resolve at once.
      pLayer->SetOwner(this);
      const ZURESULT r = pLayer->SetInitialValues(io_cur);
      if (r != ZU_Success) {
        // Detached before the release, so that the layer's destructor does not notify this
        // container.
        pLayer->SetOwner(nullptr);
        pLayer->Release();
        return r;
      }
    }
    // The look-up or creation reference becomes the container's.
    if (!m_layers.AddLast(pLayer)) {
      pLayer->SetOwner(nullptr);
      pLayer->Release();
      return ZU_InsufficientMemory;
    }
    // Does nothing for a new layer, whose owner is set above. A reused layer moves here from its
    // former container, which clears its child pointers there and resolves them against this one.
    pLayer->SetOwner(this);
  }
  return ZU_Success;
}

// ---- play

CZuLayerCntrPlayback* CZuLayerCntr::NewPlayback(ZuPBIParams& in_params) {
  // Builds the record of one play and links it at the head of the list. What it acquires here (the
  // container's reference, the game object's, the playing count and the modulators) is given back
  // in DestroyPlayback.
  CZuLayerCntrPlayback* p = g_LayerCntrPlaybackPool.New();
  if (!p) return nullptr;
  p->pNextLightItem = m_listContPlayback;
  m_listContPlayback = p;
  AddRef();
  p->pLayerCntr = this;
  p->rtpcKey = ZuPlayScopeKey(in_params);
  if (p->rtpcKey.pGameObj) p->rtpcKey.pGameObj->AddRef();
  p->UserParameters.Init(in_params.userParams.CustomParam(), in_params.userParams.PlayingID());
  p->ePlaybackState = in_params.ePlaybackState;
  // Taken only with continuous validation: such a play may have no voice at times and must still
  // count as active under its playing ID.
  if (m_bIsContinuousValidation && g_pPlayingMgr) g_pPlayingMgr->AddItemActiveCount(p->rtpcKey.playingID);
  p->m_children.Reserve(m_layers.Length());
  for (CZuLayer* pLayer : m_layers) {
    TriggerLayerModulators(pLayer, in_params, *p);
    void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(CZuLayerPlayback));
    // A layer that finds no memory is left out of this play. Its modulators are triggered by then,
    // and the play goes on with the other layers.
    if (!pMem) continue;
    CZuLayerPlayback* lp = ::new (pMem) CZuLayerPlayback(p, pLayer);
    if (!lp->Init() || !p->m_children.AddLast(lp)) {
      // The destructor copes with an Init that stopped early: it releases what is in the list so
      // far, and the layer.
      lp->~CZuLayerPlayback();
      ZU::MemoryMgr::Free(ZuMemID_SoundEngine, pMem);
    }
  }
  return p;
}

void CZuLayerCntr::Unlink(CZuLayerCntrPlayback* in_pPlayback) {
  // Walks the links rather than the records, so the head needs no case of its own. A record that
  // is not in the list changes nothing.
  for (CZuLayerCntrPlayback** pp = &m_listContPlayback; *pp; pp = &(*pp)->pNextLightItem) {
    if (*pp == in_pPlayback) {
      *pp = in_pPlayback->pNextLightItem;
      in_pPlayback->pNextLightItem = nullptr;
      return;
    }
  }
}

void CZuLayerCntr::DestroyPlayback(CZuLayerCntrPlayback* in_pPlayback) {
  // Out of the list before anything below can walk it again.
  Unlink(in_pPlayback);
  // Takes back the record's own count from PlayInternal. The base version is called on purpose:
  // the override would end the other records too when the count stands at one.
  if (m_bIsContinuousValidation) CZuMultiPlayNode::DecrementActivityCount(1), RemoveFromURendererActiveNodes();
  for (CZuLayerPlayback* lp : in_pPlayback->m_children) {
    for (CZuPBI* pPBI : in_pPlayback->pbis) {
      // The curves belong to the layer, which the playback's destructor may release, so the voices
      // must drop them first.
      const ZuRtpcCurveArray& curves = lp->m_pLayer->RtpcCurves();
      for (ZuRtpcCurveArray::Iterator it = curves.Begin(); it != curves.End(); ++it) pPBI->RemoveRtpcCurveRef(*it);
    }
    lp->~CZuLayerPlayback();
    ZU::MemoryMgr::Free(ZuMemID_SoundEngine, lp);
  }
  in_pPlayback->m_children.Term();
  in_pPlayback->pbis.Term();
  if (m_bIsContinuousValidation && g_pPlayingMgr) g_pPlayingMgr->RemoveItemActiveCount(in_pPlayback->rtpcKey.playingID);
  // Read out now, because the key goes away with the record.
  CZuRegisteredObj* pGameObj = in_pPlayback->rtpcKey.pGameObj;
  in_pPlayback->modulatorData.ReleaseData(nullptr);
  in_pPlayback->UserParameters.Term();
  g_LayerCntrPlaybackPool.Delete(in_pPlayback);
  if (pGameObj) pGameObj->Release();
  // Last: the record's reference may be the container's last.
  Release();
}

// Each pass unlinks the head, so the loop ends. It reads the list again after a record has given
// up its reference, so the container must be held by some other reference.
void CZuLayerCntr::DestroyAllPlaybacks() {
  while (CZuLayerCntrPlayback* p = m_listContPlayback) DestroyPlayback(p);
}

ZURESULT CZuLayerCntr::PlayInternal(ZuPBIParams& io_params) {
  io_params.PopulateInitialSoundParams(this);
  // The record comes before the children's plays, because their voices are entered into it as they
  // are counted.
  CZuLayerCntrPlayback* pPlayback = NewPlayback(io_params);
  if (!pPlayback) return ZU_Fail;
  if (!m_bIsContinuousValidation) {
    const ZuInt32 before = ActivityCount();
    // The record may go with the last voice of a child that ends at once.
    AddRef();
    const ZURESULT r = PlayNonContinuous(io_params);
    bool bKept = false;
    // The record may be deleted by now, so it is only searched for by address and not read until
    // it is found in the list.
    for (CZuLayerCntrPlayback* p = m_listContPlayback; p; p = p->pNextLightItem) bKept = bKept || p == pPlayback;
    ZURESULT res = ZU_Success;
    // An activity count that rose means that something is playing, and the result is success even
    // if a later child failed. With the count at 0 before and 1 after, r is ignored. Otherwise r
    // is returned and a record without voices is removed.
    if (ActivityCount() <= before) {
      if (bKept && pPlayback->pbiRefCount == 0) DestroyPlayback(pPlayback);
      res = r;
    }
    Release();
    return res;
  }
  if (CZuMultiPlayNode::IncrementActivityCount(1) != ZU_Success || AddToURendererActiveNodes() != ZU_Success) {
    CZuMultiPlayNode::DecrementActivityCount(1);
    // The record's own count is gone already.
    const bool bSaved = m_bIsContinuousValidation;
    // With the flag off, DestroyPlayback skips the activity count that was just undone. It also
    // skips the playing manager's count, which is therefore given back separately below.
    m_bIsContinuousValidation = false;
    DestroyPlayback(pPlayback);
    m_bIsContinuousValidation = bSaved;
    if (g_pPlayingMgr) g_pPlayingMgr->RemoveItemActiveCount(io_params.userParams.PlayingID());
    return ZU_Fail;
  }
  PlayContinuous(io_params, pPlayback);
  return ZU_Success;
}

ZURESULT CZuLayerCntr::PlayNonContinuous(ZuPBIParams& io_params) {
  // This concerns the request, which may carry a continuation list, and not the container's
  // continuous validation.
  const bool bContinuous = io_params.ePBIType != ZuPBIParams::PBI;
  SafeContinuationList safe(io_params, this);
  if (safe.Get() && !safe.IsCounted()) return ZU_InsufficientMemory;
  const ZuInt32 before = ActivityCount();
  const ZuUInt32 n = m_mapChildId.Length();
  ZURESULT eResult = ZU_Success;
  ZuUInt32 uPlayed = 0;
  // A child's play may change the children: they are read by index.
  for (ZuUInt32 i = 0; i < n && i < m_mapChildId.Length(); ++i) {
    CZuParameterNodeBase* pNode = m_mapChildId[i];
    pNode->AddRef();
    eResult = PlayChildOfMany(pNode, io_params, n, safe);
    if (eResult == ZU_Success) ++uPlayed;
    pNode->Release();
  }
  // Without a continuation the last child's result is returned, or success if there are no
  // children. PlayInternal uses it only when nothing became active.
  if (!bContinuous || !io_params.pContinuousParams) return eResult;
  // A child whose play succeeded holds a list that continues the chain, even before it counts as
  // active (a delayed play): the chain goes on past the container only when none did.
  if (ActivityCount() == before && uPlayed == 0) return PlayAndContinueAlternateMultiPlay(io_params);
  // With one child the holder's count went to it with the list.
  return (safe.Get() && n >= 2) ? ContUnrefList(safe.Get()) : ZU_Success;
}

void CZuLayerCntr::PlayContinuous(ZuPBIParams& io_params, CZuLayerCntrPlayback* in_pPlayback) {
  const ZuUInt32 n = m_mapChildId.Length();
  for (ZuUInt32 i = 0; i < n && i < m_mapChildId.Length(); ++i) {
    CZuParameterNodeBase* pNode = m_mapChildId[i];
    // Counts the layers whose crossfade value lies outside the child's range. One is enough to
    // hold the child back: with two layers and only the first outside, the count is 1 and the
    // child waits for OnGameSyncValueChanged to bring it to 0.
    ZuUInt32 uMuted = 0;
    for (CZuLayer* pLayer : m_layers) {
      const CZuLayerChildAssociation* pAssoc = pLayer->FindAssoc(pNode->ID());
      if (pLayer->HasCrossfade() && pAssoc && pAssoc->m_pChild &&
          Outside(*pAssoc, pLayer->CrossfadeGameSync(), in_pPlayback->rtpcKey))
        ++uMuted;
    }
    // Stored for muted and playing children alike, since later value changes count on from this
    // number.
    if (CZuLayerChildPlayback* pHolder = in_pPlayback->MuteHolder(pNode->ID())) pHolder->m_uMuteCount = uMuted;
    if (uMuted != 0) continue;
    pNode->AddRef();
    ZuPBIParams child;
    ZuCopyChildRequest(child, io_params);
    // The child plays as a plain voice without a continuation, because the container's own play
    // does not end when a child does.
    child.ePBIType = ZuPBIParams::PBI;
    child.pInstigator = this;
    child.pContinuousParams = nullptr;
    // Each child works on its own copy, so what one play does to the parameters does not reach the
    // next child.
    ZuInitialSoundParams initial;
    if (io_params.pInitialSoundParams) {
      initial.DoCopy(*io_params.pInitialSoundParams);
      child.pInitialSoundParams = &initial;
    }
    ZuNodePlay(pNode, child);
    pNode->Release();
  }
}

// The first request is long gone, so a new one is put together from what the record kept: the game
// object, the user parameters, the playing ID and the playback state.
void CZuLayerCntr::PlayChildOnEnter(CZuLayerCntrPlayback* in_pPlayback, CZuParameterNodeBase* in_pChild) {
  ZuPBIParams params;
  params.ePBIType = ZuPBIParams::PBI;
  params.pInstigator = this;
  params.pGameObj = in_pPlayback->rtpcKey.pGameObj;
  params.userParams.Init(in_pPlayback->UserParameters.CustomParam(), in_pPlayback->UserParameters.PlayingID());
  // Pause and Resume keep this state current, so a child that comes into range during a pause
  // starts paused.
  params.ePlaybackState = in_pPlayback->ePlaybackState;
  params.transParams = TransParamsBase{0, ZuCurveInterpolation_Linear};
  params.uFrameOffset = 0;
  params.bMidiCheckParent = true;
  params.bIsFirst = true;
  params.bNeedsFadeIn = true;
  in_pChild->AddRef();
  ZuNodePlay(in_pChild, params);
  in_pChild->Release();
}

void CZuLayerCntr::StopChildOnLeave(CZuLayerCntrPlayback* in_pPlayback, CZuParameterNodeBase* in_pChild) {
  // Copied out of the record, since stopping the voices below may change or end it.
  CZuRegisteredObj* pGameObj = in_pPlayback->rtpcKey.pGameObj;
  const ZuPlayingID playingID = in_pPlayback->rtpcKey.playingID;
  ActionParams stop{};
  stop.eType = ActionParamType_Stop;
  // Limited to this play's game object and playing ID, so the same child goes on in other plays.
  // The action goes straight to the child and so leaves the container's record in place for a
  // later return.
  stop.pGameObj = pGameObj;
  stop.playingID = playingID;
  stop.transParams = TransParamsBase{0, ZuCurveInterpolation_Linear};
  in_pChild->AddRef();
  in_pChild->ExecuteAction(stop);
  if (g_pAudioMgr) g_pAudioMgr->StopPendingAction(in_pChild, pGameObj, playingID);
  in_pChild->Release();
}

// ---- voices and activity

// As the node's own refusal: the nodes below undo their counts, and the voice is not counted down.
static ZURESULT RefuseCount(CounterParameters& io_params) {
  io_params.bCountFailed = true;
  if (io_params.pLimiters) io_params.pLimiters->RemoveAll();
  if (io_params.pPBI) io_params.pPBI->m_bWasPlayCountDecremented = true;
  return ZU_Fail;
}

// Enters a new voice into the records it belongs to and then lets the base class count it. If
// either part fails, the voice is taken out again and the refusal is marked in io_params.
ZURESULT CZuLayerCntr::IncrementPlayCount(CounterParameters& io_params, bool in_bNewInstance,
                                          bool in_bSwitchingOutputBus) {
  if (!EnableActivityChunk()) return RefuseCount(io_params);
  CZuParameterNodeBase* pChild = io_params.pFromChild;
  CZuPBI* pPBI = io_params.pPBI;
  // Only a new voice that came through a child concerns the records; other counts go straight to
  // the base class.
  if (!in_bNewInstance || !pChild || !pPBI)
    return CZuMultiPlayNode::IncrementPlayCount(io_params, in_bNewInstance, in_bSwitchingOutputBus);
  if (IncrementActivityCount(1) != ZU_Success) {
    // IncrementActivityCount may have done half of its work when it fails, and this takes both
    // halves back.
    DecrementActivityCount(1);
    return RefuseCount(io_params);
  }
  const ZuRTPCKey key = pPBI->GetRTPCKey();
  bool bOk = true;
  for (CZuLayerCntrPlayback* p = m_listContPlayback; p && bOk; p = p->pNextLightItem) {
    // A voice can match more than one record and is then entered into each of them, so
    // DecrementPlayCount walks the whole list as well.
    if (!p->Matches(key)) continue;
    if (!p->pbis.AddLast(pPBI)) {
      bOk = false;
      break;
    }
    ++p->pbiRefCount;
    // After a first failure the remaining layers are not asked, and the clean-up below runs over
    // all of them.
    for (CZuLayerPlayback* lp : p->m_children) bOk = bOk && lp->AddPBI(pPBI, pChild);
  }
  ZURESULT r = ZU_Fail;
  if (bOk) r = CZuMultiPlayNode::IncrementPlayCount(io_params, in_bNewInstance, in_bSwitchingOutputBus);
  // Only bCountFailed undoes the voice. Another result of the base class is passed on with the
  // voice still entered.
  if (!bOk || io_params.bCountFailed) {
    // Nothing of the voice stays here.
    for (CZuLayerCntrPlayback* p = m_listContPlayback; p; p = p->pNextLightItem) {
      for (ZuUInt32 i = 0; i < p->pbis.Length(); ++i) {
        if (p->pbis[i] != pPBI) continue;
        p->pbis.Erase(i);
        --p->pbiRefCount;
        for (CZuLayerPlayback* lp : p->m_children) lp->RemovePBI(pPBI, pChild);
        break;
      }
    }
    DecrementActivityCount(1);
    return RefuseCount(io_params);
  }
  return r;
}

void CZuLayerCntr::DecrementPlayCount(CounterParameters& io_params) {
  if (!m_pActivityChunk) return;
  CZuParameterNodeBase* pChild = io_params.pFromChild;
  CZuPBI* pPBI = io_params.pPBI;
  if (pChild && pPBI) {
    AddRef();
    CZuLayerCntrPlayback* p = m_listContPlayback;
    while (p) {
      // Read before the voice is removed, because DestroyPlayback may free p.
      CZuLayerCntrPlayback* pNext = p->pNextLightItem;
      for (ZuUInt32 i = 0; i < p->pbis.Length(); ++i) {
        if (p->pbis[i] != pPBI) continue;
        p->pbis.Erase(i);
        --p->pbiRefCount;
        for (CZuLayerPlayback* lp : p->m_children) lp->RemovePBI(pPBI, pChild);
        // With continuous validation a record outlives its voices, as a child may come back into
        // range. Otherwise the last voice ends it, and the loop over pbis must stop at once
        // because the list is gone.
        if (!m_bIsContinuousValidation && p->pbiRefCount == 0) DestroyPlayback(p);
        break;
      }
      p = pNext;
    }
    DecrementActivityCount(1);
    Release();
  }
  CZuMultiPlayNode::DecrementPlayCount(io_params);
}

// Both steps run even if the first fails, so that DecrementActivityCount can always undo the pair.
ZURESULT CZuLayerCntr::IncrementActivityCount(ZuUInt16 in_flags) {
  const ZURESULT r = CZuMultiPlayNode::IncrementActivityCount(in_flags);
  const ZURESULT a = AddToURendererActiveNodes();
  return (r == ZU_Success && a == ZU_Success) ? ZU_Success : ZU_Fail;
}

void CZuLayerCntr::DecrementActivityCount(ZuUInt16 in_flags) {
  // Looks at the count before it is lowered: at 1 this is the last activity, and records still in
  // the list end with it.
  if (ActivityCount() == 1 && m_listContPlayback) {
    AddRef();
    DestroyAllPlaybacks();
    Release();
  }
  CZuMultiPlayNode::DecrementActivityCount(in_flags);
  RemoveFromURendererActiveNodes();
}

ZURESULT CZuLayerCntr::GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                                          ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                                          bool in_bBusCheck, CZuParameterNodeBase* in_pStopNode,
                                          CZuParameterNodeBase* in_pPrevious) {
  // The layers' part depends on the child the walk came through, so it is never among the
  // parameters a request computed from this node up: it is added even where the walk stops here.
  for (CZuLayer* pLayer : m_layers) {
    // Only layers that know the child take part. Without a previous node there is no child, and
    // the layers add nothing.
    if (!HasAssocFor(pLayer, in_pPrevious)) continue;
    const ZURESULT r = pLayer->GetAudioParameters(in_pPrevious, io_params, io_muted, in_key, io_pModulators);
    if (r != ZU_Success) return r;
  }
  return CZuMultiPlayNode::GetAudioParameters(io_params, io_muted, in_key, io_pRanges, io_pModulators, in_bBusCheck,
                                              in_pStopNode, in_pPrevious);
}

void CZuLayerCntr::TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData,
                                     CZuParameterNodeBase* in_pPrevious, bool in_bBusCheck) {
  // The same choice of layers as in GetAudioParameters, so a voice triggers only the modulators of
  // layers that act on its child.
  for (CZuLayer* pLayer : m_layers)
    if (HasAssocFor(pLayer, in_pPrevious)) pLayer->TriggerModulators(in_params, io_pData);
  CZuMultiPlayNode::TriggerModulators(in_params, io_pData, in_pPrevious, in_bBusCheck);
}

// ---- actions

void CZuLayerCntr::ExecuteAction(ActionParams& in_params) {
  // Held across both parts, since ending the records may release the last reference before the
  // base class has its turn.
  AddRef();
  ExecuteActionNoPropagate(in_params);
  CZuMultiPlayNode::ExecuteAction(in_params);
  Release();
}

void CZuLayerCntr::ExecuteActionNoPropagate(ActionParams& in_params) {
  // A null game object or a playing ID of 0 stands for any. Playing ID 7 with a null object
  // reaches the records with ID 7 on whatever object they play.
  auto matches = [&](const CZuLayerCntrPlayback* p) {
    return (!in_params.pGameObj || p->rtpcKey.pGameObj == in_params.pGameObj) &&
           (in_params.playingID == 0 || p->rtpcKey.playingID == in_params.playingID);
  };
  switch (in_params.eType) {
    case ActionParamType_Stop:
    case ActionParamType_Break: {
      // Ending a record does not stop its voices by itself: it only detaches them from the layers.
      // The reference keeps the container while the list is emptied.
      AddRef();
      CZuLayerCntrPlayback* p = m_listContPlayback;
      while (p) {
        CZuLayerCntrPlayback* pNext = p->pNextLightItem;
        if (matches(p)) DestroyPlayback(p);
        // A destruction may end others: start again from the head when the next one went.
        bool bStill = false;
        for (CZuLayerCntrPlayback* q = m_listContPlayback; q && pNext; q = q->pNextLightItem) bStill = bStill || q == pNext;
        p = bStill ? pNext : nullptr;
      }
      Release();
      break;
    }
    case ActionParamType_Pause:
    case ActionParamType_Resume:
      // Only the records change here. The stored state is what PlayChildOnEnter gives to children
      // that start later.
      for (CZuLayerCntrPlayback* p = m_listContPlayback; p; p = p->pNextLightItem)
        if (matches(p))
          p->ePlaybackState = in_params.eType == ActionParamType_Pause ? ZuPlaybackState_Paused : ZuPlaybackState_Playing;
      break;
    default:
      break;
  }
}
