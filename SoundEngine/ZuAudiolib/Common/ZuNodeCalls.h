// What actions and handlers ask of a target node, in one place.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuActionPlay;
struct ZuPendingAction;

// The node plays for the pending action of a play action: the play request of the action's kind.
ZURESULT ZuNodePlayAction(CZuParameterNodeBase* in_pNode, const CZuActionPlay& in_action,
                          const ZuPendingAction& in_pending);
// The node hands the request down to its playing instances.
ZURESULT ZuNodeExecuteAction(CZuParameterNodeBase* in_pNode, ActionParams& in_params);
// The node is a random/sequence container.
bool ZuNodeIsRanSeqCntr(CZuParameterNodeBase* in_pNode);
