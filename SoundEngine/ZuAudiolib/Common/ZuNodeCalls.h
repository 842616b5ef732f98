// What actions and handlers ask of a target node, in one place.
#pragma once

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuActionPlay;
struct ZuPendingAction;
struct ZuPBIParams;

// A play action's request for its pending action: the node instigates it, for the pending action's
// object, playing ID, external sources and frame offset.
void ZuFillPlayRequest(ZuPBIParams& out_params, CZuParameterNodeBase* in_pNode, const CZuActionPlay& in_action,
                       const ZuPendingAction& in_pending);
// The node plays the request (ZU_Fail for a bus).
ZURESULT ZuNodePlay(CZuParameterNodeBase* in_pNode, ZuPBIParams& io_params);
// The node hands the request down to its playing instances.
ZURESULT ZuNodeExecuteAction(CZuParameterNodeBase* in_pNode, ActionParams& in_params);
// The node is a random/sequence container.
bool ZuNodeIsRanSeqCntr(CZuParameterNodeBase* in_pNode);
