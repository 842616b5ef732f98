// The part of a node or bus that owns its per-object and global overrides: creates them on demand
// and answers the effect-bypass and effect-override questions with the precedence game object over
// global over the node's own slots.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "ZU/SoundEngine/Common/ZuArray.h"

class CZuParameterNodeBase;
class CZuRegisteredObj;
class CZuSIS;

struct ZuMapSISItem {
  CZuRegisteredObj* pGameObj;
  CZuSIS* pSIS;
};
// In creation order.
typedef ZuArray<ZuMapSISItem, const ZuMapSISItem&, ZuArrayAllocatorNoAlign<ZuMemID_GameObject>> ZuMapSIS;

class CZuSISOwner {
 public:
  CZuSISOwner() : m_pGlobalSIS(nullptr), m_pMapSIS(nullptr) {}
  ~CZuSISOwner() { Term(); }

  // The game object's override (the global one for no object), made when missing; null when it
  // cannot be made or the node cannot be recorded as modified.
  CZuSIS* GetOrCreateSIS(CZuRegisteredObj* in_pGameObj, CZuParameterNodeBase* in_pNode, bool in_bMayCreate = true);
  CZuSIS* GetOrCreateGlobalSIS(CZuParameterNodeBase* in_pNode, bool in_bMayCreate);
  CZuSIS* GetGlobalSIS() const { return m_pGlobalSIS; }
  // The game object's own override, or null.
  CZuSIS* GetSIS(CZuRegisteredObj* in_pGameObj) const;
  ZuUInt32 NumSIS() const { return m_pMapSIS ? m_pMapSIS->Length() : 0; }

  bool GetBypassAllFX(CZuRegisteredObj* in_pGameObj, const CZuParameterNodeBase* in_pNode) const;
  bool GetBypassFX(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj, const CZuParameterNodeBase* in_pNode) const;
  const ZuEffectSlots* GetOverridenFXInfos(CZuRegisteredObj* in_pGameObj, const CZuParameterNodeBase* in_pNode) const;
  const ZuEffectStruct* GetOverridenFXInfo(ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj,
                                           const CZuParameterNodeBase* in_pNode) const;

  bool OverrideFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet);
  ZURESULT SetBypassAllFX(bool in_bBypass);
  ZURESULT SetBypassFX(ZuUInt32 in_uSlot, bool in_bBypass);
  bool CopyBypass(const ZuEffectSlots& in_slots);

  // Destroys the game object's override.
  void Unregister(CZuRegisteredObj* in_pGameObj);
  // Destroys every override and the map.
  void Term();

  CZuSIS* m_pGlobalSIS;
  ZuMapSIS* m_pMapSIS;

 private:
  CZuSISOwner(const CZuSISOwner&) = delete;
  CZuSISOwner& operator=(const CZuSISOwner&) = delete;

  template <class F>
  void ForAllSIS(F in_fn) const;
};
