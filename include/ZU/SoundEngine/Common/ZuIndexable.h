// The reference-counted base of every authored object that the object index finds by ID.
#pragma once

#include <new>
#include <utility>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

enum ZuObjectCategory {
  ObjCategory_Undefined = 0,
  ObjCategory_Sound = 4,
  ObjCategory_Action = 6,
  ObjCategory_Track = 8,
  ObjCategory_MusicNode = 9,
  ObjCategory_Bus = 11,
  ObjCategory_DynamicSequence = 12,
};

class CZuIndexable {
 public:
  // The kind selects the object's table in the index.
  enum ZuIndexableType {
    AudioNode = 0,
    Busses = 1,
    Events = 2,
    Actions = 3,
    Layers = 4,
    Attenuations = 5,
    Modulators = 6,
    DynamicSequences = 7,
    DialogueEvents = 8,
    FxCustom = 9,
    FxShareSet = 10,
    FxAudioDevice = 11,
    VirtualAcoustics = 12,
    LAST_INDEX = 13,
  };

  CZuIndexable() : pNextItem(nullptr), m_key(0), m_Ref(1) {}
  virtual ~CZuIndexable() {}

  virtual ZuObjectCategory Category() { return ObjCategory_Undefined; }

  // A bank that loaded the object lets it go: what the object holds on itself goes first.
  virtual void OnPreRelease() {}

  // Runs the complete destructor and frees the object in the category of its allocation.
  virtual void Destroy() { DestroyIn(ZuMemID_Structure); }

  // Called by the last Release. True when the object was kept because it is referenced again.
  virtual bool RemoveFromIndex() = 0;

  ZuUniqueID ID() const { return m_key; }

  // Only for a taker that already holds a reference (or that owns the object's creation).
  void AddRef() { m_Ref.fetch_add(1, std::memory_order_seq_cst); }

  // The last reference removes the object from its table and destroys it.
  void Release() {
    if (m_Ref.fetch_sub(1, std::memory_order_seq_cst) == 1) RemoveFromIndex();
  }

  // The index's look-up reference: refused once the count is 0, since the object is then on its way
  // out and a second removal would free it twice.
  bool AddRefIfAlive() {
    ZuInt32 ref = m_Ref.load(std::memory_order_seq_cst);
    while (ref > 0)
      if (m_Ref.compare_exchange_weak(ref, ref + 1, std::memory_order_seq_cst)) return true;
    return false;
  }

  ZuInt32 GetRefCount() const { return m_Ref.load(std::memory_order_seq_cst); }

  // Owned by the index: the next object of the same bucket.
  CZuIndexable* pNextItem;
  // 0 until the creator assigns the ID; an object whose key is 0 is in no table.
  ZuUniqueID m_key;

 protected:
  // Removes the object from the table of the kind under its write lock, then destroys it under the
  // global lock. True when it was kept.
  bool InternalRemove(ZuIndexableType in_eKind);

  void DestroyIn(ZuMemPoolId in_memId) {
    // The indexable part may be a secondary base: free from the start of the complete object.
    void* pBlock = dynamic_cast<void*>(this);
    this->~CZuIndexable();
    ZU::MemoryMgr::Free(in_memId, pBlock);
  }

 private:
  CZuIndexable(const CZuIndexable&) = delete;
  CZuIndexable& operator=(const CZuIndexable&) = delete;

  ZuAtomic32 m_Ref;
};

// Events, actions and dialogue events live in the event category, every other kind in the
// structure category.
constexpr ZuMemPoolId ZuIndexableMemID(CZuIndexable::ZuIndexableType in_eKind) {
  return (in_eKind == CZuIndexable::Events || in_eKind == CZuIndexable::Actions ||
          in_eKind == CZuIndexable::DialogueEvents)
             ? ZuMemID_Event
             : ZuMemID_Structure;
}

// Binds a class to its kind: its table in the index and the category its memory comes from.
template <CZuIndexable::ZuIndexableType T_KIND>
class CZuIndexableObj : public CZuIndexable {
 public:
  static constexpr CZuIndexable::ZuIndexableType kKind = T_KIND;
  static constexpr ZuMemPoolId kMemId = ZuIndexableMemID(T_KIND);

  void Destroy() override { DestroyIn(kMemId); }
  bool RemoveFromIndex() override { return InternalRemove(T_KIND); }
};

// The allocation of every Create of an indexable class: in the category that Destroy frees from.
// Null when out of memory.
template <class T, class... Args>
T* ZuNewIndexable(Args&&... in_args) {
  void* p = ZU::MemoryMgr::Malloc(T::kMemId, sizeof(T));
  return p ? ::new (p) T(std::forward<Args>(in_args)...) : nullptr;
}
