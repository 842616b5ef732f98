// Seam: stands in for the authored bus of the hierarchy until it exists: its ID, whether it is an aux
// bus, and its effect slots, from which the media of an effect are named as the real bus names them;
// for the bus graph its parent (output) bus, channel configuration, listener-relative routing and
// whether it overrides an HDR property.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

class CZuBus {
 public:
  CZuBus()
      : m_key(0),
        m_bIsAuxBus(false),
        m_bIsTopBus(true),
        m_pParentBus(nullptr),
        m_channelConfig(),
        m_bListenerRelativeRouting(false),
        m_bHDROverride(false) {}

  ZuUniqueID ID() const { return m_key; }
  bool IsAuxBus() const { return m_bIsAuxBus; }
  // No parent bus.
  bool IsTopBus() const { return m_bIsTopBus && !m_pParentBus; }
  // The mixing bus this bus outputs to, or null.
  CZuBus* GetMixingBusOfParent() const { return m_pParentBus; }
  ZuChannelConfig GetChannelConfig() const { return m_channelConfig; }
  bool HasListenerRelativeRouting() const { return m_bListenerRelativeRouting; }
  // HDRBusThreshold, HDRBusRatio or HDRBusReleaseTime overridden.
  bool HasHDROverride() const { return m_bHDROverride; }
  // The media ID at in_uDataIndex of the slot's effect; all ones without an effect or past its list.
  void GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID, ZuGameObjectID in_gameObj) const;

  // Stand-in controls.
  ZuUniqueID m_key;
  bool m_bIsAuxBus;
  bool m_bIsTopBus;
  ZuOwnedEffectSlots m_effects;
  CZuBus* m_pParentBus;
  ZuChannelConfig m_channelConfig;
  bool m_bListenerRelativeRouting;
  bool m_bHDROverride;
};
