// The bus context of a bus instance: the bus (null for a device's mix), the device it names (0 unless
// it names one) and the game object, on which a context made from the registry holds a reference.
// A movable value: moving hands the reference over and empties the source.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBus;
class CZuRegisteredObj;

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
