// The base of the authored nodes and buses, as far as game objects, actions and events need it: a node
// drops the values it holds for a game object when that object goes, names its parent and lists its
// descendants. It records its calls until the node hierarchy is built.
#pragma once

#include "ZU/SoundEngine/Common/ZuIndexable.h"

class CZuRegisteredObj;
struct ZuGatherSoundsParams;

struct ZuObjectInfo {
  ZuUniqueID objID;
  ZuUniqueID parentID;
  ZuInt32 iDepth;
};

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

  // 0 when the node has no parent.
  virtual ZuUniqueID ParentID() const { return 0; }

  // Appends the descendants (ID, parent ID, depth) from io_uIndex while it is below io_uCount; with
  // io_uCount 0 only counts them into io_uIndex.
  virtual void GetChildren(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos, ZuUInt32& io_uIndex, ZuInt32 in_iDepth);
  // Appends the sources the node may play.
  virtual void GatherSounds(ZuGatherSoundsParams& io_params);

  bool m_bIsBusCategory;

  ZuUInt32 m_uNumUnregisterCalls;
  CZuRegisteredObj* m_pLastUnregistered;
};
