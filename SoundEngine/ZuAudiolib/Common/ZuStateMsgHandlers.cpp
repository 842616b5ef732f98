/*
 * Applies queued state changes and triggers to the state manager. ZuSetStateMsgHandlers ties one
 * handler to each of the two message types, and the dispatcher then hands each matching record to
 * it. Without a state manager both handlers drop their message.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuStateMsgHandlers.h"

#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"

namespace {

void HandleState(ZuQueuedMsg& io_msg, bool&, void*) {
  if (!g_pStateMgr) return;
  const ZuQueuedMsg_State& s = io_msg.setstate;
  g_pStateMgr->SetStateInternal(s.StateGroupID, s.StateID, s.bSkipTransition != 0, s.bSkipExtension != 0);
}

void HandleTrigger(ZuQueuedMsg& io_msg, bool&, void*) {
  if (!g_pStateMgr) return;
  const ZuQueuedMsg_Trigger& t = io_msg.trigger;
  if (t.gameObjID == ZU_INVALID_GAME_OBJECT) {
    g_pStateMgr->Trigger(t.TriggerID, nullptr);
    return;
  }
  // An ID that finds no object ends the trigger here; passing null instead would turn it into the
  // objectless trigger above.
  CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(t.gameObjID) : nullptr;
  if (pObj) g_pStateMgr->Trigger(t.TriggerID, pObj);
}

}  // namespace

void ZuSetStateMsgHandlers(CZuMsgDispatch& io_dispatch) {
  io_dispatch.SetMsgHandler(QueuedMsgType_State, HandleState);
  io_dispatch.SetMsgHandler(QueuedMsgType_Trigger, HandleTrigger);
}
