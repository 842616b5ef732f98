// A game object: the game's 64-bit ID, a reference count and ten optional component slots, each
// created on first need and owned by the object.
#pragma once

#include <new>

#include "ZU/SoundEngine/Common/ZuListBare.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// Listener IDs, ascending.
typedef ZuSet<ZuGameObjectID> ZuListenerSet;

enum ZuGameObjComponentIdx {
  GameObjComponentIdx_Emitter = 0,
  GameObjComponentIdx_ConnectedListeners = 1,
  GameObjComponentIdx_VolumeRay = 2,
  GameObjComponentIdx_Listener = 3,
  GameObjComponentIdx_ModifiedNodes = 4,
  GameObjComponentIdx_SwitchHistory = 5,
  GameObjComponentIdx_SpatialAudioObj = 6,
  GameObjComponentIdx_SpatialAudioEmitter = 7,
  GameObjComponentIdx_SpatialAudioListener = 8,
  GameObjComponentIdx_SpatialAudioRoom = 9,
  GameObjComponentIdx_Max = 10,
};

class CZuGameObject;

class CZuGameObjComponent {
 public:
  CZuGameObjComponent() : m_pOwner(nullptr) {}
  virtual ~CZuGameObjComponent() {}
  virtual ZURESULT Init(ZuGameObjectID) { return ZU_Success; }

  CZuGameObject* m_pOwner;

 private:
  CZuGameObjComponent(const CZuGameObjComponent&) = delete;
  CZuGameObjComponent& operator=(const CZuGameObjComponent&) = delete;
};
typedef CZuGameObjComponent* ZuGameObjComponentPtr;

template <ZuGameObjComponentIdx T_IDX>
class CZuIndexedGameObjComponent : public CZuGameObjComponent {
 public:
  static constexpr ZuGameObjComponentIdx kIndex = T_IDX;
};

// Every component of the slot is linked, in order of construction, in the slot's class-wide list.
template <class T_DERIVED, ZuGameObjComponentIdx T_IDX>
class CZuTrackedGameObjComponent : public CZuIndexedGameObjComponent<T_IDX> {
 public:
  typedef ZuListBare<T_DERIVED, ZuListBareNextItem, ZuCountPolicyWithCount, ZuLastPolicyWithLast> List;

  CZuTrackedGameObjComponent() : pNextItem(nullptr), pPrevItem(sList.Last()) {
    sList.AddLast(static_cast<T_DERIVED*>(this));
  }
  ~CZuTrackedGameObjComponent() override {
    T_DERIVED* pNext = pNextItem;
    sList.RemoveItem(static_cast<T_DERIVED*>(this), pPrevItem);
    if (pNext) pNext->pPrevItem = pPrevItem;
  }

  T_DERIVED* pNextItem;
  T_DERIVED* pPrevItem;

  static inline List sList;
};

class CZuGameObject {
 public:
  explicit CZuGameObject(ZuGameObjectID in_id);
  // Destroys the components in slot order.
  virtual ~CZuGameObject();

  // A user takes the object: the first user of a registered object makes it active.
  void AddRef();
  // The last user of a registered object makes it inactive; the last reference destroys it.
  void Release();

  ZuGameObjectID ID() const { return m_GameObjID; }
  bool IsRegistered() const { return m_bRegistered; }
  ZuUInt32 RefCount() const { return m_refCount; }

  template <class T>
  T* GetComponent() const {
    return static_cast<T*>(m_components[T::kIndex]);
  }

  // The slot's component, made when the slot is empty; null when it cannot be made or initialised.
  template <class T>
  T* CreateComponent() {
    if (m_components[T::kIndex]) return GetComponent<T>();
    void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(T));
    if (!pMem) return nullptr;
    T* p = ::new (pMem) T();
    p->m_pOwner = this;
    m_components[T::kIndex] = p;
    if (p->Init(m_GameObjID) != ZU_Success) {
      DestroyComponent(T::kIndex);
      return nullptr;
    }
    return p;
  }

  void DestroyComponent(ZuGameObjComponentIdx in_idx);

  ZuGameObjComponentPtr m_components[GameObjComponentIdx_Max];
  ZuGameObjectID m_GameObjID;
  ZuUInt32 m_refCount;
  bool m_bRegistered;

 private:
  CZuGameObject(const CZuGameObject&) = delete;
  CZuGameObject& operator=(const CZuGameObject&) = delete;
};

// A component's destruction and free, from wherever it was made.
void ZuDestroyGameObjComponent(CZuGameObjComponent* in_pComponent);
