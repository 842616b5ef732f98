// The audio thread's side of the event records: posted events, actions on events and playing IDs,
// stop-all and seek. What a record holds is released by the dispatcher after its handler.
#pragma once

#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"

class CZuMsgDispatch;
class CZuEvent;
class CZuParameterNodeBase;
class CZuRegisteredObj;

void ZuSetEventMsgHandlers(CZuMsgDispatch& io_dispatch);

namespace ZuEventMsg {
// The record's action on every action of the event, through play-event actions into the events
// they name (each event once on a chain, at most 32 deep).
void ProcessAllActions(CZuEvent* in_pEvent, const ZuQueuedMsg_EventAction& in_rEventAction,
                       CZuRegisteredObj* in_pGameObj);
// The action on the target's pending actions, then on its instances and its MIDI.
void ProcessCustomAction(CZuParameterNodeBase* in_pTargetNode, CZuRegisteredObj* in_pGameObj,
                         ZU::SoundEngine::ZuActionOnEventType in_ActionToExecute, ZuTimeMs in_uTransitionDuration,
                         ZuCurveInterpolation in_eFadeCurve, ZuPlayingID in_PlayingID);
// Plays the node of that ID on the object for the user parameters (the external sources with one
// more reference); nothing when the node is not loaded.
void PlaySourceInput(ZuUniqueID in_targetID, CZuRegisteredObj* in_pGameObj, const UserParams& in_userParams);

}  // namespace ZuEventMsg
