// Seam: the per-object and global overrides a node holds for game objects. Holds the place of the
// override objects; it records what is asked of it and holds nothing.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuRegisteredObj;

class CZuSISOwner {
 public:
  CZuSISOwner() : m_uNumUnregisterCalls(0), m_pLastUnregistered(nullptr) {}

  // Deletes the overrides of that game object.
  void Unregister(CZuRegisteredObj* in_pGameObj);
  void Term();

  ZuUInt32 m_uNumUnregisterCalls;
  CZuRegisteredObj* m_pLastUnregistered;
};
