// The bus context of a bus instance: the bus (null for a device's mix), the device it names (0 unless
// it names one) and the game object, on which a context made from the registry holds a reference.
// A movable value: moving hands the reference over and empties the source.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBus;
class CZuRegisteredObj;
class CZuVPLMixBusNode;

namespace ZU {

class CZuBusCtx {
 public:
  CZuBusCtx() : m_pBus(nullptr), m_pGameObject(nullptr), m_deviceID(0), m_gameObjectID(kNoGameObject) {}
  // A key only: no reference is taken (searches, and contexts of objects outside the registry).
  CZuBusCtx(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID)
      : m_pBus(in_pBus), m_pGameObject(nullptr), m_deviceID(0), m_gameObjectID(in_gameObjectID) {}
  // Takes a reference on the object.
  CZuBusCtx(CZuBus* in_pBus, CZuRegisteredObj* in_pGameObject);
  explicit CZuBusCtx(ZuOutputDeviceID in_deviceID)
      : m_pBus(nullptr), m_pGameObject(nullptr), m_deviceID(in_deviceID), m_gameObjectID(kNoGameObject) {}
  CZuBusCtx(CZuBusCtx&& io_other) : CZuBusCtx() { *this = static_cast<CZuBusCtx&&>(io_other); }
  CZuBusCtx& operator=(CZuBusCtx&& io_other);
  ~CZuBusCtx() { ReleaseGameObject(); }

  // Bus set, device 0, the registry's object of that ID with a reference; without such an object the
  // context has no game object.
  static CZuBusCtx LookupGameObjectAndCreateBusCtx(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID);
  CZuRegisteredObj* GetGameObject() const { return m_pGameObject; }

  CZuBus* GetBus() const { return m_pBus; }
  bool HasBus() const { return m_pBus != nullptr; }
  ZuOutputDeviceID DeviceID() const { return m_deviceID; }
  // All ones without a game object.
  ZuGameObjectID GameObjectID() const { return m_gameObjectID; }
  // The bus's ID, 0 without bus; whether it is an aux bus; the media ID of an effect of the bus for
  // this game object (all ones without bus, effect or such an index).
  ZuUniqueID ID() const;
  // The context of the bus's output bus for the same game object (device 0); empty without one.
  CZuBusCtx FindParentCtx() const;
  // Same bus, device and game object.
  bool operator==(const CZuBusCtx& in_other) const {
    return m_pBus == in_other.m_pBus && m_deviceID == in_other.m_deviceID && m_gameObjectID == in_other.m_gameObjectID;
  }
  bool IsAuxBus() const;
  // The bus is a top bus; false without bus.
  bool IsTopBusCtx() const;
  void GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID) const;

  static constexpr ZuGameObjectID kNoGameObject = ~(ZuGameObjectID)0;

 private:
  void ReleaseGameObject();

  CZuBus* m_pBus;
  CZuRegisteredObj* m_pGameObject;  // referenced when set
  ZuOutputDeviceID m_deviceID;
  ZuGameObjectID m_gameObjectID;

  CZuBusCtx(const CZuBusCtx&) = delete;
  CZuBusCtx& operator=(const CZuBusCtx&) = delete;
};

}  // namespace ZU

// The behavioural context of a bus instance. Contexts whose aux sends must be managed every frame sit
// in one list, newest at the head.
class CZuMixBusCtx : public CZuBehavioralCtx {
 public:
  // Guard on the repeated walk of the aux-routable list.
  static constexpr ZuUInt32 kMaxAuxPasses = 16;

  // A behavioural context of the bus for the game object (references on both).
  CZuMixBusCtx(CZuRegisteredObj* in_pGameObject, CZuBus* in_pBusNode);
  ~CZuMixBusCtx() override { Term(); }

  // Raises the bus node's activity count and follows the node as parameter target for the targeted
  // set; ZU_Fail without a bus node, ZU_InsufficientMemory when the count is refused.
  ZURESULT Init() override;
  // Leaves the aux-routable list and the bus node, and lowers its activity count.
  void Term() override;

  // The properties the context listens to, one bit per property ID.
  ZuPropertyBitArray GetTargetedParamsSet() const override;
  // Both also mark the bus's HDR gain computer and release time dirty.
  void NotifyParamChanged(bool in_bLiveEdit, ZuUInt32 in_eProp) override;
  void NotifyParamsChanged(bool in_bLiveEdit, const ZuPropertyBitArray& in_bits) override;
  // Everything again from the bus: positioning, mixing parameters (its bus volume within the
  // volume), effect bypass; joins the aux-routable list when the bus sends.
  void RefreshParameters(ZuInitialSoundParams* in_pInitialParams = nullptr) override;
  // Under the Maximum filter behaviour each kept-apart field takes its largest contribution.
  void RefreshNonAdditive() override;
  // Bus volume, HDR and effect-bypass changes are the bus's; the rest as for any context.
  void UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_delivered, ZuUInt32 in_pushed, ZuReal32 in_fValue,
                         ZuReal32 in_fDelta) override;
  // The bus's slot bypasses and bypass-all into the mixing node's processors.
  void RefreshBypassFx();

  void AddToAuxList();
  void RemoveFromAuxList();
  bool IsInAuxList() const { return m_bInAuxList; }
  CZuBus* GetBusNode() const { return m_pBusNode; }
  CZuRegisteredObj* GetGameObj() const { return m_pGameObject; }
  // Every listed context's mixing node manages its aux sends; one that no longer needs it leaves the
  // list. Walked again while a pass changed the head (instances made during a pass join there), at
  // most kMaxAuxPasses times. Returns the passes made.
  static ZuUInt32 ManageAuxRoutableBusses();

  static CZuMixBusCtx* s_AuxRoutableBusses;

  CZuVPLMixBusNode* m_pMixBus;
  CZuMixBusCtx* pPrevAuxRoutable;
  CZuMixBusCtx* pNextAuxRoutable;

 private:
  CZuBus* m_pBusNode;
  CZuRegisteredObj* m_pGameObject;
  bool m_bInAuxList;
  bool m_bActivityCounted;
};
