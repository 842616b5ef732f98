// The registry of game objects: it owns the registered objects, keeps the set of active emitters
// whose cached positions it refreshes every frame, and applies routing, positions and per-listener
// values. It runs on the audio thread, or under the global lock.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuList2.h"
#include "ZU/SoundEngine/Common/ZuModifiedNodes.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSwitchHistory.h"

class CZuParameterNodeBase;

// The reserved object that Term unregisters last and UnregisterAll keeps.
#define ZU_ENGINE_GAME_OBJECT 0xFFFFFFFFFFFFFFFEull

// Active emitters are keyed by their address; a 64-bit address is folded before it is mixed.
struct ZuActiveEmitterPolicy {
  static const CZuEmitter* Key(const CZuEmitter* in_p) { return in_p; }
  static ZuUInt32 Hash(const CZuEmitter* in_p) {
    const ZuUInt64 a = (ZuUInt64)(ZuUIntPtr)in_p;
    return ZuHashMurmurFinalize32((ZuUInt32)(a >> 32) ^ (ZuUInt32)a);
  }
};
struct ZuActiveEmitterNext {
  static CZuEmitter*& Get(CZuEmitter* in_p) { return in_p->m_pNextEmitter; }
};

class ZuActiveEmitterSet : public ZuHashListBare<const CZuEmitter*, CZuEmitter, ZuArrayAllocatorNoAlign<ZuMemID_Object>,
                                                 ZuActiveEmitterPolicy, ZuActiveEmitterNext> {};

class CZuRegistryMgr {
 public:
  typedef ZuHashList<ZuGameObjectID, CZuRegisteredObj*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> RegisteredObjMap;

  static constexpr ZuUInt32 kActiveEmitterBuckets = 128;
  static constexpr ZuUInt32 kPreallocatedModifiedNodes = 8;

  CZuRegistryMgr() {}
  ~CZuRegistryMgr() { Term(); }

  ZURESULT Init();
  void Term();

  ZURESULT RegisterObject(ZuGameObjectID in_id, const char* in_pszName = nullptr);
  void UnregisterObject(ZuGameObjectID in_id);
  void UnregisterAll(const ZuListenerSet* in_pExcept);

  CZuRegisteredObj* GetObj(ZuGameObjectID in_id) const;
  CZuRegisteredObj* GetObjAndAddref(ZuGameObjectID in_id) const;

  static ZURESULT RegisterObjectAsActive(CZuRegisteredObj* in_pObj);
  static void UnregisterObjectAsActive(CZuRegisteredObj* in_pObj);

  ZURESULT SetPosition(ZuGameObjectID in_id, const ZuChannelEmitter* in_pPositions, ZuUInt16 in_uNumPositions,
                       ZU::SoundEngine::MultiPositionType in_eType, ZuSetPositionFlags in_eFlags);
  ZURESULT SetDistanceProbe(ZuGameObjectID in_listener, ZuGameObjectID in_probe);

  void UpdateListeners(ZuGameObjectID in_id, const ZuListenerSet& in_listeners, ZuListenerOp in_eOp);
  void UpdateDefaultListeners(const ZuListenerSet& in_listeners, ZuListenerOp in_eOp);
  void ResetListenersToDefault(ZuGameObjectID in_id);

  void SetGameObjectAuxSendValues(ZuGameObjectID in_id, const ZuAuxSendValue* in_pValues, ZuUInt32 in_uCount);
  void SetGameObjectAuxSendValues(CZuRegisteredObj* in_pObj, const ZuAuxSendValue* in_pValues, ZuUInt32 in_uCount,
                                  bool in_bCheckListeners);

  // ZU_Fail when the object is not registered or its listener component cannot be made.
  ZURESULT EnsureListenerExists(ZuGameObjectID in_id);
  void EnsureListenersExist(const ZuListenerSet& in_set);

  void SetGameObjectOutputBusVolume(ZuGameObjectID in_emitter, ZuGameObjectID in_listener, ZuReal32 in_fValue);
  ZURESULT SetGameObjectScalingFactor(ZuGameObjectID in_id, ZuReal32 in_fFactor);

  ZURESULT SetObjectObstructionAndOcclusion(ZuGameObjectID in_emitter, ZuGameObjectID in_listener,
                                            ZuReal32 in_fObstruction, ZuReal32 in_fOcclusion);
  ZURESULT SetMultipleObstructionAndOcclusion(ZuGameObjectID in_emitter, ZuGameObjectID in_listener,
                                              const ZuObstructionOcclusionValues* in_pValues, ZuUInt32 in_uCount);
  ZURESULT SetObjectObstructionAndOcclusion(CZuRegisteredObj* in_pObj, ZuGameObjectID in_listener,
                                            ZuReal32 in_fObstruction, ZuReal32 in_fOcclusion);
  ZURESULT SetMultipleObstructionAndOcclusion(CZuRegisteredObj* in_pObj, ZuGameObjectID in_listener,
                                              const ZuObstructionOcclusionValues* in_pValues, ZuUInt32 in_uCount);

  static ZuSwitchHistItem GetSwitchHistItem(CZuRegisteredObj* in_pObj, ZuUniqueID in_container);
  static ZURESULT SetSwitchHistItem(CZuRegisteredObj* in_pObj, ZuUniqueID in_container, const ZuSwitchHistItem& in_item);
  static ZURESULT ClearSwitchHist(ZuUniqueID in_container, CZuRegisteredObj* in_pObj);
  static ZURESULT SetSwitchDormant(CZuRegisteredObj* in_pObj, ZuUniqueID in_container, ZuUInt32 in_switchValue);

  // Nodes modified for every game object.
  ZURESULT SetNodeIDAsModified(const CZuParameterNodeBase* in_pNode) {
    return ZuAddModifiedNode(m_listModifiedNodes, in_pNode);
  }

  void NotifyListenerPosChanged(const ZuListenerSet& in_listeners);

  ZURESULT GetActiveGameObjects(ZuArray<ZuGameObjectID>& io_list) const;
  bool IsGameObjectActive(ZuGameObjectID in_id) const;
  bool IsGameObjectRegistered(ZuGameObjectID in_id) const { return GetObj(in_id) != nullptr; }

  // Once per audio buffer: listeners' emitters first, then every active emitter, rebuild their
  // cached rays when they moved.
  void UpdateGameObjectPositions();

  CZuRegisteredObj* GetAndValidateGameObjEmitter(ZuGameObjectID in_id, ZuPlayingID, ZuUniqueID, const char*) const {
    return GetObj(in_id);
  }

  ZuUInt32 NumRegistered() const { return m_mapRegisteredObj.Length(); }

  ZuModifiedNodeList m_listModifiedNodes;
  RegisteredObjMap m_mapRegisteredObj;

  static ZuActiveEmitterSet s_activeEmitters;

 private:
  CZuRegistryMgr(const CZuRegistryMgr&) = delete;
  CZuRegistryMgr& operator=(const CZuRegistryMgr&) = delete;

  // The registry's reference goes: the map entry is already removed.
  static void DropRegistryRef(CZuRegisteredObj* in_pObj);
  // Marks the emitter dirty and drops its ray data of listeners no longer in use.
  static void RefreshEmitterListeners(CZuRegisteredObj* in_pObj);
};

void RegisterGameObjectAsActive(CZuRegisteredObj* in_pObj);
void UnregisterGameObjectAsActive(CZuRegisteredObj* in_pObj);

extern CZuRegistryMgr* g_pRegistryMgr;
