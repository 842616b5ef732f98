// The nodes that have children: CZuParentNode keeps them (sorted by ID, each holding a reference
// on its parent) and CZuActiveParent passes what happens to the parent down to the children that
// play. Both are templates over the node class: the full node for sounds' parents, the node base
// for buses.
#pragma once

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuNotifParams.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

struct ZuChildIDKey {
  static ZuUniqueID& Get(CZuParameterNodeBase*& in_pItem) { return in_pItem->m_key; }
  static const ZuUniqueID& Get(CZuParameterNodeBase* const& in_pItem) { return in_pItem->m_key; }
};

// Room for one child inside the node before it allocates.
typedef ZuSortedKeyArray<ZuUniqueID, CZuParameterNodeBase*, ZuHybridAllocator<sizeof(void*), 4, ZuMemID_Object>,
                         ZuChildIDKey>
    ZuMapChildID;

template <class N>
class CZuParentNode : public N {
 public:
  ZURESULT AddChildInternal(CZuParameterNodeBase* in_pChild) override {
    const ZURESULT r = CanAddChild(in_pChild);
    if (r != ZU_Success) return r;
    if (!m_mapChildId.Add(in_pChild)) return ZU_Fail;
    in_pChild->Parent(this);
    this->AddRef();
    return ZU_Success;
  }

  void RemoveChild(CZuParameterNodeBase* in_pChild) override {
    if (in_pChild->ParentNode() != this) return;
    this->OnChildRemoved(in_pChild);
    in_pChild->Parent(nullptr);
    m_mapChildId.Unset(in_pChild->ID());
    // The child's reference on this parent goes last: it may be the one that keeps it alive.
    this->Release();
  }

  void RemoveChild(FenvoObjectIDext in_id) override {
    CZuParameterNodeBase** pp = m_mapChildId.Exists(in_id.id);
    if (pp) RemoveChild(*pp);
  }

  void GetChildren(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos, ZuUInt32& io_uIndex, ZuInt32 in_iDepth) override {
    // A count of 0 only counts.
    for (CZuParameterNodeBase* pChild : m_mapChildId) {
      if (io_uCount && io_uIndex >= io_uCount) return;
      if (io_uCount) out_pInfos[io_uIndex] = ZuObjectInfo{pChild->ID(), pChild->ParentID(), in_iDepth};
      ++io_uIndex;
      if (io_uCount && io_uIndex >= io_uCount) return;
      pChild->GetChildren(io_uCount, out_pInfos, io_uIndex, in_iDepth + 1);
    }
  }

  void GatherSounds(ZuGatherSoundsParams& io_params) override {
    for (CZuParameterNodeBase* pChild : m_mapChildId) pChild->GatherSounds(io_params);
  }

  ZuUInt16 Children() const { return (ZuUInt16)m_mapChildId.Length(); }

  // The children a bank item lists: in_uCount u32 IDs at the cursor, which the caller checked
  // against the bytes left. A child that is not loaded yet is skipped (it attaches itself when its
  // own item is read). On a failure the children attached here go again: through their references
  // they would keep a failed item alive.
  ZURESULT AddChildrenFromIDs(ZuReadCursor& io_ids, ZuUInt32 in_uCount) {
    if (in_uCount == 0) return ZU_Success;
    if (m_mapChildId.Reserve(m_mapChildId.Length() + in_uCount) != ZU_Success) return ZU_InsufficientMemory;
    const ZuReadCursor start = io_ids;
    for (ZuUInt32 i = 0; i < in_uCount; ++i) {
      const ZuUniqueID id = io_ids.U32();
      ZURESULT r = this->AddChild(FenvoObjectIDext{id, false});
      if (r == ZU_IDNotFound) r = ZU_Success;
      if (r != ZU_Success) {
        ZuReadCursor undo = start;
        for (ZuUInt32 k = 0; k < i; ++k) RemoveChild(FenvoObjectIDext{undo.U32(), false});
        return r;
      }
    }
    return ZU_Success;
  }

  // The checks every parent makes: ZU_ChildAlreadyHasAParent, ZU_AlreadyConnected for a child with
  // that ID, ZU_CannotAddItselfAsAChild for this node or any of its ancestors (a cycle would make
  // every walk endless and keep both alive).
  virtual ZURESULT CanAddChild(CZuParameterNodeBase* in_pChild) {
    if (in_pChild->ParentNode()) return ZU_ChildAlreadyHasAParent;
    if (m_mapChildId.Exists(in_pChild->ID())) return ZU_AlreadyConnected;
    for (const CZuParameterNodeBase* p = this; p; p = p->ParentNode())
      if (p == in_pChild || p->ID() == in_pChild->ID()) return ZU_CannotAddItselfAsAChild;
    return ZU_Success;
  }

  // Calls in_fn on every child from the last to the first. Each child present when the walk
  // starts and still present when its turn comes is visited once, whoever leaves or joins during
  // a call: the walk goes on below the ID it visited last.
  template <class Fn>
  void ForEachChildBackwards(Fn in_fn) {
    ForEachBackwards(m_mapChildId, in_fn);
  }
  // The same over any child array.
  template <class Fn>
  static void ForEachBackwards(ZuMapChildID& io_children, Fn in_fn) {
    ZuUInt32 pos = io_children.Length();
    while (pos > 0) {
      CZuParameterNodeBase* pChild = io_children[pos - 1];
      const ZuUniqueID id = pChild->ID();
      in_fn(pChild);
      pos = io_children.LowerBounds(id);
    }
  }

  // The same from the first child to the last.
  template <class Fn>
  void ForEachChild(Fn in_fn) {
    ZuUInt32 pos = 0;
    while (pos < m_mapChildId.Length()) {
      CZuParameterNodeBase* pChild = m_mapChildId[pos];
      const ZuUniqueID id = pChild->ID();
      in_fn(pChild);
      pos = m_mapChildId.LowerBounds(id);
      if (pos < m_mapChildId.Length() && m_mapChildId[pos]->ID() == id) ++pos;
    }
  }

  ZuMapChildID m_mapChildId;

 protected:
  template <class... Args>
  explicit CZuParentNode(Args... in_args) : N(in_args...) {}
  ~CZuParentNode() override { m_mapChildId.Term(); }
};

template <class N>
class CZuActiveParent : public CZuParentNode<N> {
 public:
  void UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) override {
    ForPlayingChildrenWithoutOwnFX([&](CZuParameterNodeBase* c) { c->UpdateFX(in_uSlot, in_pGameObj); });
  }

  void ExecuteAction(ActionParams& in_params) override {
    if (!this->IsActive()) return;
    // A child leaving during the walk may take the last reference on this parent with it.
    this->AddRef();
    this->ForEachChildBackwards([&](CZuParameterNodeBase* c) {
      if (in_params.bIsFromBus && c->ParentBus()) return;
      c->ExecuteAction(in_params);
    });
    this->Release();
  }

  void PlayToEnd(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, ZuPlayingID in_playingID) override {
    this->AddRef();
    this->ForEachChild([&](CZuParameterNodeBase* c) { c->PlayToEnd(in_pGameObj, in_pNode, in_playingID); });
    this->Release();
  }

  void ParamNotification(NotifParams& in_params) override {
    ForPlayingChildren([&](CZuParameterNodeBase* c) {
      if (c->ParamOverriden(in_params.eParamID)) return;
      if (in_params.bIsFromBus && c->ParentBus()) return;
      c->ParamNotification(in_params);
    });
  }

  void MuteNotification(ZuReal32 in_fRatio, ZuMutedMapItem& in_item, bool in_bFromBus) override {
    ForPlayingChildren([&](CZuParameterNodeBase* c) {
      if (in_bFromBus && c->ParentBus()) return;
      c->MuteNotification(in_fRatio, in_item, in_bFromBus);
    });
  }

  void MuteNotification(ZuReal32 in_fRatio, CZuRegisteredObj* in_pGameObj, ZuMutedMapItem& in_item,
                        bool in_bPrioritize) override {
    ForPlayingChildren([&](CZuParameterNodeBase* c) { c->MuteNotification(in_fRatio, in_pGameObj, in_item, in_bPrioritize); });
  }

  void PropagatePositioningNotification(ZuReal32 in_fValue, ZuRtpcPropID in_eProp,
                                        CZuRegisteredObj* in_pGameObj) override {
    ForPlayingChildren([&](CZuParameterNodeBase* c) {
      if (!c->IsOverridden(CZuParameterNodeBase::kOverridePositioning))
        c->PropagatePositioningNotification(in_fValue, in_eProp, in_pGameObj);
    });
  }

  void ClearLimiters() override {
    ForPlayingChildren([](CZuParameterNodeBase* c) { c->ClearLimiters(); });
  }

  void ForAllPBI(ZuForAllPBIFunc in_pfn, const ZuRTPCKey& in_key, void* in_pCookie) override {
    ForPlayingChildren([&](CZuParameterNodeBase* c) { c->ForAllPBI(in_pfn, in_key, in_pCookie); });
  }

  void NotifyBypassAllFX(bool in_bBypass, CZuRegisteredObj* in_pGameObj) override {
    ForPlayingChildrenWithoutOwnFX([&](CZuParameterNodeBase* c) { c->NotifyBypassAllFX(in_bBypass, in_pGameObj); });
  }

  void NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj) override {
    ForPlayingChildrenWithoutOwnFX([&](CZuParameterNodeBase* c) { c->NotifyBypassFX(in_uSlot, in_bBypass, in_pGameObj); });
  }

  void NotifyBypassFX(CZuRegisteredObj* in_pGameObj) override {
    ForPlayingChildrenWithoutOwnFX([&](CZuParameterNodeBase* c) { c->NotifyBypassFX(in_pGameObj); });
  }

  // Every child in ID order; on the first failure the children before it are unprepared again.
  ZURESULT PrepareData() override {
    const ZuUInt32 n = this->m_mapChildId.Length();
    for (ZuUInt32 i = 0; i < n; ++i) {
      const ZURESULT r = this->m_mapChildId[i]->PrepareData();
      if (r != ZU_Success) {
        for (ZuUInt32 k = 0; k < i; ++k) this->m_mapChildId[k]->UnPrepareData();
        return r;
      }
    }
    return ZU_Success;
  }

  void UnPrepareData() override {
    for (CZuParameterNodeBase* c : this->m_mapChildId) c->UnPrepareData();
  }

  void RecalcNotification(bool in_bLiveEdit, bool in_bLog) override {
    ForPlayingChildren([&](CZuParameterNodeBase* c) { c->RecalcNotification(in_bLiveEdit, in_bLog); });
  }

 protected:
  template <class... Args>
  explicit CZuActiveParent(Args... in_args) : CZuParentNode<N>(in_args...) {}

  template <class Fn>
  void ForPlayingChildren(Fn in_fn) {
    if (this->m_pActivityChunk) this->m_pActivityChunk->ForEachPlayingChild(in_fn);
  }
  template <class Fn>
  void ForPlayingChildrenWithoutOwnFX(Fn in_fn) {
    ForPlayingChildren([&](CZuParameterNodeBase* c) {
      if (!c->IsOverridden(CZuParameterNodeBase::kOverrideFX)) in_fn(c);
    });
  }
};
