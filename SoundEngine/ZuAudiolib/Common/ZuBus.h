// Seam: stands in for the authored bus of the hierarchy until it exists: its ID, whether it is an aux
// bus, and its effect slots, from which the media of an effect are named as the real bus names them.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"

class CZuBus {
 public:
  CZuBus() : m_key(0), m_bIsAuxBus(false), m_bIsTopBus(true) {}

  ZuUniqueID ID() const { return m_key; }
  bool IsAuxBus() const { return m_bIsAuxBus; }
  // No parent bus.
  bool IsTopBus() const { return m_bIsTopBus; }
  // The media ID at in_uDataIndex of the slot's effect; all ones without an effect or past its list.
  void GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID, ZuGameObjectID in_gameObj) const;

  // Stand-in controls.
  ZuUniqueID m_key;
  bool m_bIsAuxBus;
  bool m_bIsTopBus;
  ZuOwnedEffectSlots m_effects;
};
