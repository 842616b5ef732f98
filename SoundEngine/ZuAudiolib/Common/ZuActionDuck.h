// The delayed action through which a bus that stopped playing ends its ducking after the recovery
// time. Made by buses only, never from a bank item; its target is the bus.
#pragma once

#include "ZU/SoundEngine/Common/ZuAction.h"

class CZuActionDuck : public CZuAction {
 public:
  // Null when out of memory.
  static CZuActionDuck* Create() { return ZuNewAction<CZuActionDuck>(ZuActionType_Duck); }
  explicit CZuActionDuck(ZuActionType in_eType) : CZuAction(in_eType), m_uToken(0) {}

  // The target bus's DuckNotif with this request's token; nothing when the bus is gone.
  ZURESULT Execute(ZuPendingAction* in_pAction) override;

  ZuUInt32 m_uToken;  // the bus's request this action answers
};
