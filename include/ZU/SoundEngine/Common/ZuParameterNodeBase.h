// The base of the authored nodes and buses, as far as game objects need it: a node drops the values
// it holds for a game object when that object goes. It records its calls until the node hierarchy is
// built.
#pragma once

#include "ZU/SoundEngine/Common/ZuIndexable.h"

class CZuRegisteredObj;

class CZuParameterNodeBase : public CZuIndexable {
 public:
  explicit CZuParameterNodeBase(ZuUniqueID in_id, bool in_bIsBus)
      : m_bIsBusCategory(in_bIsBus), m_uNumUnregisterCalls(0), m_pLastUnregistered(nullptr) {
    m_key = in_id;
  }

  // Null when out of memory.
  static CZuParameterNodeBase* Create(ZuUniqueID in_id, bool in_bIsBus);

  void Destroy() override { DestroyIn(ZuMemID_Structure); }
  bool RemoveFromIndex() override { return InternalRemove(m_bIsBusCategory ? Busses : AudioNode); }
  ZuObjectCategory Category() override { return m_bIsBusCategory ? ObjCategory_Bus : ObjCategory_Undefined; }

  // Drops every override value the node holds for the game object.
  virtual void Unregister(CZuRegisteredObj* in_pGameObj);

  bool m_bIsBusCategory;

  ZuUInt32 m_uNumUnregisterCalls;
  CZuRegisteredObj* m_pLastUnregistered;
};
