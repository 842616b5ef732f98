/*
 * Turns queued game object messages into calls on the registry manager, or on CZuListener for
 * spatialization. ZuSetGameObjectMsgHandlers enters the handlers in the dispatch table by message
 * type; each then reads the body that belongs to its type and passes the fields on. The handlers
 * keep no state of their own, and those that need the registry drop the message when there is
 * none.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuGameObjectMsgHandlers.h"

#include <string.h>

#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

namespace {

// The IDs of a listener record as a sorted set; out of memory the set holds what fitted.
void BuildSet(const ZuQueuedMsg_GameObjectBase* in_pIDs, ZuUInt32 in_uNum, ZuListenerSet& out_set) {
  for (ZuUInt32 i = 0; i < in_uNum; ++i) out_set.Set(in_pIDs[i].gameObjID);
}

void HandleRegister(ZuQueuedMsg& io_msg, bool&, void*) {
  if (g_pRegistryMgr) g_pRegistryMgr->RegisterObject(io_msg.reggameobj.gameObjID, io_msg.reggameobj.gameObjName);
}

void HandleUnregister(ZuQueuedMsg& io_msg, bool&, void*) {
  if (!g_pRegistryMgr) return;
  // The invalid ID is no error here: it stands for all objects.
  if (io_msg.unreggameobj.gameObjID == ZU_INVALID_GAME_OBJECT)
    g_pRegistryMgr->UnregisterAll(nullptr);
  else
    g_pRegistryMgr->UnregisterObject(io_msg.unreggameobj.gameObjID);
}

void HandlePosition(ZuQueuedMsg& io_msg, bool&, void*) {
  if (!g_pRegistryMgr) return;
  // A single position is wrapped as a list of one, so it takes the same SetPosition path as
  // multiple positions. The emitter is a local and ends with the handler, so its address must not
  // be kept.
  ZuChannelEmitter emitter;
  emitter.position = io_msg.gameobjpos.Position;
  emitter.uInputChannels = 0x3FF3F;
  g_pRegistryMgr->SetPosition(io_msg.gameobjpos.gameObjID, &emitter, 1, ZU::SoundEngine::MultiPositionType_SingleSource,
                              io_msg.gameobjpos.eFlags);
}

void HandleMultiPosition(ZuQueuedMsg& io_msg, bool&, void*) {
  if (!g_pRegistryMgr) return;
  // Here the emitters lie in the message itself. The count is narrowed to 16 bits, so the sender
  // has to keep it within 65535.
  const ZuQueuedMsg_GameObjMultiplePosition& body = io_msg.gameObjMultiPos;
  g_pRegistryMgr->SetPosition(body.gameObjID, body.aMultiPosition, (ZuUInt16)body.uNumPositions,
                              (ZU::SoundEngine::MultiPositionType)body.eMultiPositionType,
                              (ZuSetPositionFlags)body.eFlags);
}

void HandleActiveListeners(ZuQueuedMsg& io_msg, bool&, void*) {
  if (!g_pRegistryMgr) return;
  const ZuQueuedMsg_GameObjActiveListeners& body = io_msg.gameobjactlist;
  // The set lives only for this call: built from the message, passed on, then ended by Term once
  // the registry is done with it. An empty list still goes through as an empty set, and uOp says
  // how it is applied to the object's listeners.
  ZuListenerSet set;
  BuildSet(body.aListenerIDs, body.uNumListeners, set);
  g_pRegistryMgr->UpdateListeners(body.gameObjID, set, (ZuListenerOp)body.uOp);
  set.Term();
}

void HandleDefaultListeners(ZuQueuedMsg& io_msg, bool&, void*) {
  if (!g_pRegistryMgr) return;
  const ZuQueuedMsg_DefaultActiveListeners& body = io_msg.defaultactlist;
  ZuListenerSet set;
  // Same course as for one object's listeners, but the result goes to the defaults and names no
  // emitter.
  BuildSet(body.aListenerIDs, body.uNumListeners, set);
  g_pRegistryMgr->UpdateDefaultListeners(set, (ZuListenerOp)body.uOp);
  set.Term();
}

void HandleResetListeners(ZuQueuedMsg& io_msg, bool&, void*) {
  if (g_pRegistryMgr) g_pRegistryMgr->ResetListenersToDefault(io_msg.resetListeners.gameObjID);
}

// The reader frees the volumes afterwards; the listener keeps a copy.
void HandleSpatialization(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_ListenerSpatialization& body = io_msg.listspat;
  ZuChannelConfig config;
  // The message carries the configuration as a raw field. Copying the bytes avoids reading it
  // through a pointer of another type, and the field must be at least as large as ZuChannelConfig.
  memcpy(&config, &body.uChannelConfig, sizeof(config));
  CZuListener::SetListenerSpatialization(body.listener.gameObjID, body.bSpatialized != 0, config,
                                         body.bSetVolumes ? body.pVolumes.m_pPtr : nullptr);
}

// The values are passed as pointer and count, so pEnvValues must hold uNumValues entries when the
// message is handled.
void HandleEnvValues(ZuQueuedMsg& io_msg, bool&, void*) {
  if (g_pRegistryMgr)
    g_pRegistryMgr->SetGameObjectAuxSendValues(io_msg.gameobjenvvalues.gameObjID, io_msg.gameobjenvvalues.pEnvValues,
                                               io_msg.gameobjenvvalues.uNumValues);
}

void HandleDryLevel(ZuQueuedMsg& io_msg, bool&, void*) {
  // The level belongs to an emitter and listener pair, so both IDs go along.
  const ZuQueuedMsg_GameObjDryLevel& body = io_msg.gameobjdrylevel;
  if (g_pRegistryMgr)
    g_pRegistryMgr->SetGameObjectOutputBusVolume(body.emitter.gameObjID, body.listener.gameObjID, body.fValue);
}

void HandleObstruction(ZuQueuedMsg& io_msg, bool&, void*) {
  // Obstruction comes before occlusion in the call; both are plain levels, so a swap would go
  // unnoticed by the compiler.
  const ZuQueuedMsg_GameObjObstruction& body = io_msg.gameobjobstr;
  if (g_pRegistryMgr)
    g_pRegistryMgr->SetObjectObstructionAndOcclusion(body.emitter.gameObjID, body.listener.gameObjID,
                                                     body.fObstructionLevel, body.fOcclusionLevel);
}

void HandleMultipleObstruction(ZuQueuedMsg& io_msg, bool&, void*) {
  // Unlike the single form, this one hands over an array of value pairs, whose length must match
  // the count in the message.
  const ZuQueuedMsg_GameObjMultipleObstruction& body = io_msg.gameobjmultiobstr;
  if (g_pRegistryMgr)
    g_pRegistryMgr->SetMultipleObstructionAndOcclusion(body.emitter.gameObjID, body.listener.gameObjID,
                                                       body.pObstructionOcclusionValues,
                                                       body.uNumObstructionOcclusionValues);
}

void HandleScalingFactor(ZuQueuedMsg& io_msg, bool&, void*) {
  if (g_pRegistryMgr)
    g_pRegistryMgr->SetGameObjectScalingFactor(io_msg.gameobjscalingfactor.gameObjID, io_msg.gameobjscalingfactor.fValue);
}

void HandleDistanceProbe(ZuQueuedMsg& io_msg, bool&, void*) {
  if (g_pRegistryMgr)
    g_pRegistryMgr->SetDistanceProbe(io_msg.distanceProbe.gameObjectID, io_msg.distanceProbe.distanceProbeID);
}

}  // namespace

// The handler signature is the same for all types, so the compiler cannot catch a wrong pairing:
// the handler would read the message through another type's body. A new message type needs its
// handler and its line here.
void ZuSetGameObjectMsgHandlers(CZuMsgDispatch& io_dispatch) {
  io_dispatch.SetMsgHandler(QueuedMsgType_RegisterGameObj, HandleRegister);
  io_dispatch.SetMsgHandler(QueuedMsgType_UnregisterGameObj, HandleUnregister);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjPosition, HandlePosition);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjActiveListeners, HandleActiveListeners);
  io_dispatch.SetMsgHandler(QueuedMsgType_DefaultActiveListeners, HandleDefaultListeners);
  io_dispatch.SetMsgHandler(QueuedMsgType_ResetListeners, HandleResetListeners);
  io_dispatch.SetMsgHandler(QueuedMsgType_ListenerSpatialization, HandleSpatialization);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjEnvValues, HandleEnvValues);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjDryLevel, HandleDryLevel);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjObstruction, HandleObstruction);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjMultipleObstruction, HandleMultipleObstruction);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjScalingFactor, HandleScalingFactor);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjMultiPosition, HandleMultiPosition);
  io_dispatch.SetMsgHandler(QueuedMsgType_SetDistanceProbe, HandleDistanceProbe);
}
