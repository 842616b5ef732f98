/*
 * Turns queued game-parameter and switch messages into calls on the game-sync manager.
 * ZuSetGameSyncMsgHandlers installs one handler per message type in the dispatcher. Each handler
 * builds a scope key from the object and playing ID in the message, then sets or unsets the value,
 * with a transition where the message carries one.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuGameSyncMsgHandlers.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

namespace {

// The scope of a record: the global one for every object (with the playing ID when given), else the
// registered object's, with the record's playing ID. False for an object that is not registered.
bool ScopeOf(ZuGameObjectID in_gameObj, ZuPlayingID in_playingID, ZuRTPCKey& out_key) {
  // The key is reset first, so nothing from the caller's earlier use of it narrows the scope.
  out_key = ZuRTPCKey();
  out_key.playingID = in_playingID;
  if (in_gameObj == ZU_INVALID_GAME_OBJECT) return true;
  out_key.pGameObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_gameObj) : nullptr;
  return out_key.pGameObj != nullptr;
}

ZuGameSyncID GameParameter(ZuUInt32 in_id) { return {in_id, ZuGameSyncType_GameParameter}; }

// The record's time and curve stay in the record while the manager reads them.
ZuGameSyncTransitionParams Transition(const TransParamsBase& in_params, bool in_bBypass) {
  // Only a pointer to the message's parameters is stored, so the result must not outlive the
  // message.
  ZuGameSyncTransitionParams t;
  t.pTransParams = &in_params;
  t.bBypassInterpolation = in_bBypass;
  t.bAllowTransitionsAcrossScopes = true;
  return t;
}

void HandleRtpc(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_Rtpc& body = io_msg.rtpc;
  ZuRTPCKey key;
  // Every object sets the global value, whatever the playing ID.
  if (!g_pGameSyncMgr || !ScopeOf(body.gameObjID, body.gameObjID == ZU_INVALID_GAME_OBJECT ? 0 : body.PlayingID, key))
    return;
  g_pGameSyncMgr->SetGameSyncValue(GameParameter(body.ID), key, body.Value, nullptr, ZuValueMeaning_Independent, false);
}

void HandleRtpcWithTransition(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_RtpcWithTransition& body = io_msg.rtpcWithTransition;
  ZuRTPCKey key;
  if (!g_pGameSyncMgr || !ScopeOf(body.gameObjID, body.gameObjID == ZU_INVALID_GAME_OBJECT ? 0 : body.PlayingID, key))
    return;
  const ZuGameSyncTransitionParams t = Transition(body.transParams, body.bBypassInternalValueInterpolation);
  g_pGameSyncMgr->SetGameSyncValue(GameParameter(body.ID), key, body.Value, &t, ZuValueMeaning_Independent, false);
}

// Unlike the setters, this keeps the playing ID even when no object is given, so a value held for
// a playing ID alone can be reset.
void HandleResetRtpcValue(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_ResetRTPCValue& body = io_msg.resetrtpcvalue;
  ZuRTPCKey key;
  if (!g_pGameSyncMgr || !ScopeOf(body.gameObjID, body.PlayingID, key)) return;
  g_pGameSyncMgr->UnsetGameSyncValue(GameParameter(body.RtpcID), key, nullptr, true);
}

void HandleResetRtpcValueWithTransition(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_ResetRtpcValueWithTransition& body = io_msg.resetrtpcvalueWithTransition;
  ZuRTPCKey key;
  if (!g_pGameSyncMgr || !ScopeOf(body.gameObjID, body.PlayingID, key)) return;
  const ZuGameSyncTransitionParams t = Transition(body.transParams, body.bBypassInternalValueInterpolation);
  g_pGameSyncMgr->UnsetGameSyncValue(GameParameter(body.RtpcID), key, &t, true);
}

void HandleSwitch(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_Switch& body = io_msg.setswitch;
  if (!g_pGameSyncMgr || !g_pRegistryMgr || body.SwitchGroupID == 0) return;
  ZuRTPCKey key;
  // ScopeOf is not used because a switch is set on a registered object only, never globally, and
  // the playing ID keeps its default.
  key.pGameObj = g_pRegistryMgr->GetObj(body.gameObjID);
  if (!key.pGameObj) return;
  // The state's ID travels as the value's bits.
  ZuReal32 fValue;
  // Copying the bytes keeps the ID exact, where a numeric conversion would round large ones:
  // 16777217 would become 16777216. GetSwitchToUse reads the same bits back as an integer.
  memcpy(&fValue, &body.SwitchStateID, sizeof(fValue));
  g_pGameSyncMgr->SetGameSyncValue({body.SwitchGroupID, ZuGameSyncType_Switch}, key, fValue, nullptr,
                                   ZuValueMeaning_Independent, false);
}

}  // namespace

void ZuSetGameSyncMsgHandlers(CZuMsgDispatch& io_dispatch) {
  io_dispatch.SetMsgHandler(QueuedMsgType_RTPC, HandleRtpc);
  io_dispatch.SetMsgHandler(QueuedMsgType_RTPCWithTransition, HandleRtpcWithTransition);
  io_dispatch.SetMsgHandler(QueuedMsgType_ResetRTPCValue, HandleResetRtpcValue);
  io_dispatch.SetMsgHandler(QueuedMsgType_ResetRTPCValueWithTransition, HandleResetRtpcValueWithTransition);
  io_dispatch.SetMsgHandler(QueuedMsgType_Switch, HandleSwitch);
}
