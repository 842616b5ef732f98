// The ducking that one ducking bus applies to one property of a ducked bus: its current offset and
// the transition that moves it. The ducked bus owns the item.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "ZU/SoundEngine/Common/ZuPropBundle.h"

class CZuBus;

class CZuDuckItem final : public ITransitionable {
 public:
  CZuDuckItem() { Init(nullptr, 0); }

  // Clears everything and remembers the ducked bus and the ducker.
  void Init(CZuBus* in_pBus, ZuUniqueID in_duckerID);
  // Leaves the running transition.
  void Term();
  // A step of the transition, or the value applied at once: the ducked bus's duck volume for the
  // property is pushed to it when it changed. An ended un-ducking leaves the offset at 0.
  void TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) override;

  CZuBus* m_pBusNode;
  CZuTransition* m_pvVolumeTransition;
  ZuReal32 m_EffectiveVolumeOffset;
  ZuUniqueID m_duckerID;
  bool m_clearOnTransitionTermination;
};
