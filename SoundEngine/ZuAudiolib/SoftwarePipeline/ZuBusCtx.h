// Stand-in for the bus context of a bus instance (bus, device, game object), holding what the mix
// connections ask of it. The real context comes with the bus graph and keeps a reference on its
// registered game object.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBus;

namespace ZU {

class CZuBusCtx {
 public:
  CZuBusCtx() : m_pBus(nullptr), m_deviceID(0), m_gameObjectID(kNoGameObject) {}
  CZuBusCtx(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID)
      : m_pBus(in_pBus), m_deviceID(0), m_gameObjectID(in_gameObjectID) {}
  explicit CZuBusCtx(ZuOutputDeviceID in_deviceID)
      : m_pBus(nullptr), m_deviceID(in_deviceID), m_gameObjectID(kNoGameObject) {}
  CZuBusCtx(CZuBusCtx&& io_other) : CZuBusCtx() { *this = static_cast<CZuBusCtx&&>(io_other); }
  CZuBusCtx& operator=(CZuBusCtx&& io_other) {
    if (this != &io_other) {
      m_pBus = io_other.m_pBus;
      m_deviceID = io_other.m_deviceID;
      m_gameObjectID = io_other.m_gameObjectID;
      io_other.m_pBus = nullptr;
      io_other.m_deviceID = 0;
      io_other.m_gameObjectID = kNoGameObject;
    }
    return *this;
  }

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
  CZuBus* m_pBus;
  ZuOutputDeviceID m_deviceID;
  ZuGameObjectID m_gameObjectID;

  CZuBusCtx(const CZuBusCtx&) = delete;
  CZuBusCtx& operator=(const CZuBusCtx&) = delete;
};

}  // namespace ZU
