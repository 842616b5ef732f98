// A registered game object, reference-counted by its users. Stand-in until the registry exists: a
// count and the game's ID; the owner (a test) destroys it.
#pragma once

#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuRegisteredObj : public CZuGameSyncScope {
 public:
  explicit CZuRegisteredObj(ZuGameObjectID in_id) : m_GameObjID(in_id), m_refCount(1), m_bRegistered(true) {}

  void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() { m_refCount.fetch_sub(1, std::memory_order_relaxed); }

  ZuGameObjectID ID() const { return m_GameObjID; }
  ZuUInt32 RefCount() const { return m_refCount.load(std::memory_order_relaxed); }
  bool IsRegistered() const { return m_bRegistered; }

 private:
  ZuGameObjectID m_GameObjID;
  ZuAtomicU32 m_refCount;
  bool m_bRegistered;
};
