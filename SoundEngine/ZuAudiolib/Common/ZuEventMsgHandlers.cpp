/*
 * Carries out queued event records: ZuSetEventMsgHandlers binds handlers to record types, and the
 * dispatcher then calls them with the record. A handler resolves the record's event or game object
 * and drops the record when one it needs is gone. Actions mostly go in two steps, first to the
 * audio manager's pending items and then to what already plays, through the nodes or the renderer
 * and the MIDI devices. Node pointers taken from the index or an action carry a reference that is
 * released after use.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuEventMsgHandlers.h"

#include "SoundEngine/ZuAudiolib/Common/ZuCachePinnedFileSet.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuMidiDeviceMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPendingAction.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSound.h"

using ZU::SoundEngine::ZuActionOnEventType;

namespace {

CZuRegisteredObj* LookUpObj(ZuGameObjectID in_id) { return g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_id) : nullptr; }

// The record's object: false for an unregistered one (all objects give null and true).
bool RecordObject(ZuGameObjectID in_id, CZuRegisteredObj*& out_pObj) {
  out_pObj = nullptr;
  if (in_id == ZU_INVALID_GAME_OBJECT) return true;
  out_pObj = LookUpObj(in_id);
  return out_pObj != nullptr;
}

// The request type of an interface action; false for a value outside the enum.
bool ToParamType(ZuActionOnEventType in_eAction, ActionParamType& out_eType) {
  switch (in_eAction) {
    case ZU::SoundEngine::ZuActionOnEventType_Stop: out_eType = ActionParamType_Stop; return true;
    case ZU::SoundEngine::ZuActionOnEventType_Pause: out_eType = ActionParamType_Pause; return true;
    case ZU::SoundEngine::ZuActionOnEventType_Resume: out_eType = ActionParamType_Resume; return true;
    case ZU::SoundEngine::ZuActionOnEventType_Break: out_eType = ActionParamType_Break; return true;
    case ZU::SoundEngine::ZuActionOnEventType_ReleaseEnvelope: out_eType = ActionParamType_Release; return true;
  }
  return false;
}

// Does nothing while there is no MIDI manager. A target of 0 with the invalid object ID, as
// ExecuteOnPlayingID passes, leaves the playing ID as the sole selector.
void MidiExecute(ActionParamType in_eType, ZuUniqueID in_target, ZuGameObjectID in_obj, ZuPlayingID in_playingID) {
  if (CZuMidiDeviceMgr::m_pMidiMgr) CZuMidiDeviceMgr::m_pMidiMgr->ExecuteAction(in_eType, in_target, in_obj, in_playingID);
}

// The renderer and the MIDI devices act on every instance of the playing ID.
void ExecuteOnPlayingID(ActionParamType in_eType, ZuPlayingID in_playingID, ZuTimeMs in_ms,
                        ZuCurveInterpolation in_eCurve) {
  ActionParams params = ZuMakeActionParams(in_eType, nullptr, in_playingID, in_ms, in_eCurve);
  CZuURenderer::ProcessCommandAnyNode(params);
  MidiExecute(in_eType, 0, ZU_INVALID_GAME_OBJECT, in_playingID);
}

void HandleEvent(ZuQueuedMsg& io_msg, bool&, void*) {
  ZuQueuedMsg_Event& body = io_msg.event;
  CZuEvent* pEvent = body.pEvent.Get();
  if (!pEvent || !g_pAudioMgr) return;
  // The record's count on its playing ID is given back after this handler.
  CZuAudioMgr::HeldPlayingID hold(*g_pAudioMgr, body.PlayingID);
  // An unregistered object runs the event's global actions only.
  g_pAudioMgr->ExecuteEvent(pEvent, LookUpObj(body.gameObjID), body.gameObjID, body.PlayingID, body.TargetPlayingID,
                            body.CustomParam, 0, false);
}

void HandleStopAll(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuGameObjectID id = io_msg.stopAll.gameObjID;
  const bool bAll = id == ZU_INVALID_GAME_OBJECT;
  CZuRegisteredObj* pObj = nullptr;
  // A given object that is not registered ends here; going on with a null object is kept for the
  // stop-all case.
  if (!bAll && !(pObj = LookUpObj(id))) return;
  // Create gives a reference which the Release at the end returns; a failed creation drops the
  // record.
  CZuActionStop* pStop = CZuActionStop::Create(bAll ? ZuActionType_Stop_ALL : ZuActionType_Stop_ALL_O);
  if (!pStop) return;
  {
    // The inner scope ends pending before pStop is released, because pending points to it.
    ZuPendingAction pending(pObj);
    pending.pAction = pStop;
    pStop->Execute(&pending);
  }
  pStop->Release();
}

void HandleStopPlayingID(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_StopPlayingID& body = io_msg.stopEvent;
  // Pending items go first, so that a delayed play of this ID cannot start after its instances
  // were stopped.
  if (g_pAudioMgr) g_pAudioMgr->ClearPendingItems(body.playingID);
  ExecuteOnPlayingID(ActionParamType_Stop, body.playingID, body.uTransitionDuration, body.eFadeCurve);
}

void HandleEventAction(ZuQueuedMsg& io_msg, bool&, void*) {
  ZuQueuedMsg_EventAction& body = io_msg.eventAction;
  CZuRegisteredObj* pObj;
  // After this test a null pObj means all objects, not an unknown one.
  if (!body.pEvent.Get() || !RecordObject(body.gameObjID, pObj)) return;
  ZuEventMsg::ProcessAllActions(body.pEvent.Get(), body, pObj);
}

void HandleSeek(ZuQueuedMsg& io_msg, bool&, void*) {
  ZuQueuedMsg_Seek& body = io_msg.seek;
  CZuRegisteredObj* pObj;
  CZuEvent* pEvent = body.pEvent.Get();
  if (!pEvent || !RecordObject(body.gameObjID, pObj)) return;
  // Only the event's own Play actions seek; unlike ProcessAllActions, this does not enter events
  // named by play-event actions.
  for (CZuAction* pAction = pEvent->Actions(); pAction; pAction = pAction->pNextLightItem) {
    if (pAction->ActionType() != ZuActionType_Play) continue;
    CZuParameterNodeBase* pTarget = static_cast<CZuParameterNodeBase*>(pAction->GetAndRefTarget());
    if (!pTarget) continue;
    SeekActionParams params = ZuMakeSeekActionParams(pObj, body.playingID, body.bIsSeekRelativeToDuration != 0,
                                                      body.iPosition, body.fPercent, body.bSnapToMarker != 0);
    ZuNodeExecuteAction(pTarget, params);
    pTarget->Release();
  }
}

void HandleLockUnlockStreamCache(ZuQueuedMsg& io_msg, bool&, void*) {
  ZuQueuedMsg_LockUnlockStreamCache& body = io_msg.lockUnlockStreamCache;
  CZuRegisteredObj* pObj;
  CZuEvent* pEvent = body.pEvent.Get();
  if (!pEvent || !RecordObject(body.gameObjID, pObj)) return;
  if (body.Lock)
    PinFilesInStreamCache(pEvent, pObj, body.ActivePriority, body.InactivePriority);
  else
    UnpinFilesInStreamCache(pEvent, pObj);
}

void HandlePlayingIDAction(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_PlayingIDAction& body = io_msg.playingIDAction;
  ActionParamType eType;
  // eType is uninitialised until ToParamType succeeds, so a value outside the enum must leave
  // here.
  if (!ToParamType(body.eActionToExecute, eType)) return;
  if (g_pAudioMgr) {
    switch (eType) {
      case ActionParamType_Stop:
      // A break drops the pending items just as a stop does; a release falls to the default and
      // touches only what already plays.
      case ActionParamType_Break: g_pAudioMgr->ClearPendingItems(body.playingID); break;
      case ActionParamType_Pause: g_pAudioMgr->PausePendingItems(body.playingID); break;
      case ActionParamType_Resume: g_pAudioMgr->ResumePausedPendingItems(body.playingID); break;
      default: break;
    }
  }
  ExecuteOnPlayingID(eType, body.playingID, body.uTransitionDuration, body.eFadeCurve);
}

// The object the source plug-in's private settings or sound is kept under, made on first use and
// kept by its creation reference until the engine ends; false when it is not there and cannot be.
template <class T, class Make>
bool EnsureSourcePluginObject(ZuUniqueID in_id, Make in_fnMake) {
  if (T* pExisting = g_pIndex->GetPtrAndAddRef<T>(in_id)) {
    // Presence is all that is asked; the object lives on by the reference from its creation.
    pExisting->Release();
    return true;
  }
  // Later plays of the same plug-in reuse the first object, so in_fnMake runs just until one
  // attempt succeeds.
  T* pNew = in_fnMake();
  if (!pNew) return false;
  if (g_pIndex->SetIDToPtr(T::kKind, pNew) == ZU_Success) return true;
  // The index refused the object, so the creation reference must go or the object would leak.
  pNew->Release();
  return false;
}

void HandleSourcePluginAction(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_SourcePluginAction& body = io_msg.sourcePluginAction;
  if (!g_pIndex) return;
  // For PluginID 2 and CompanyID 1 the sum is 0x20010 plus ZuPluginTypeSource; sourceID then sets
  // the top bit. The same sourceID keys both the settings and the sound, which the index keeps
  // apart by kind.
  const ZuUInt32 uTypeID = (body.PluginID << 16) + (body.CompanyID << 4) + ZuPluginTypeSource;
  const ZuUniqueID sourceID = uTypeID | 0x80000000u;
  if (body.ActionType == ZuSourcePluginActionType_Stop) {
    // A stop never creates the sound: if no play has made it, there is nothing to stop.
    CZuParameterNodeBase* pSound = static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, sourceID));
    if (!pSound) return;
    // No object is given; the playing ID narrows the stop.
    ActionParams params = ZuMakeActionParams(ActionParamType_Stop, nullptr, body.PlayingID, 0, ZuCurveInterpolation_Linear);
    params.targetNodePtr = pSound;
    ZuNodeExecuteAction(pSound, params);
    pSound->Release();
    return;
  }
  // Action types other than stop and play are ignored.
  if (body.ActionType != ZuSourcePluginActionType_Play) return;
  // A play needs one registered object; there is no all-objects case here as there is in
  // RecordObject.
  CZuRegisteredObj* pObj = LookUpObj(body.gameObjID);
  if (!pObj) return;
  // The settings must be in the index before the sound plays, since the sound's source is set to
  // the same ID.
  const bool bFx = EnsureSourcePluginObject<CZuFxCustom>(sourceID, [&]() {
    CZuFxCustom* p = CZuFxCustom::Create();
    if (p) {
      p->m_key = sourceID;
      p->SetFX(uTypeID, nullptr, 0);
    }
    return p;
  });
  if (!bFx) return;
  const bool bSound = EnsureSourcePluginObject<CZuSound>(sourceID, [&]() {
    CZuSound* p = CZuSound::Create(sourceID);
    if (p) p->m_Source.SetSource(sourceID);
    return p;
  });
  if (!bSound) return;
  UserParams user;
  user.Init(body.CustomParam, body.PlayingID);
  ZuEventMsg::PlaySourceInput(sourceID, pObj, user);
}

}  // namespace

namespace ZuEventMsg {

void PlaySourceInput(ZuUniqueID in_targetID, CZuRegisteredObj* in_pGameObj, const UserParams& in_userParams) {
  // The reference taken here covers the whole of ZuNodePlay and is given back after it.
  CZuParameterNodeBase* pNode =
      g_pIndex ? static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_targetID))
               : nullptr;
  if (!pNode) return;
  ZuPBIParams params;
  params.pInstigator = pNode;
  params.pGameObj = in_pGameObj;
  params.userParams.Init(in_userParams.CustomParam(), in_userParams.PlayingID());
  params.bMidiCheckParent = true;
  params.bIsFirst = true;
  ZuNodePlay(pNode, params);
  pNode->Release();
}


void ProcessAllActions(CZuEvent* in_pEvent, const ZuQueuedMsg_EventAction& in_rEventAction,
                       CZuRegisteredObj* in_pGameObj) {
  // The push refuses an event already on the chain, which ends a cycle: if A plays B and B plays
  // A, the second visit to A returns here and the walk goes on in B. A refused push must not be
  // popped, hence the return before the loop.
  if (!g_pAudioMgr || !g_pAudioMgr->PushEventChain(in_pEvent)) return;
  for (CZuAction* pAction = in_pEvent->Actions(); pAction; pAction = pAction->pNextLightItem) {
    const ZuActionType eType = pAction->ActionType();
    // This branch goes on to the switch below, so the play-event action's own pending item is
    // handled after the event it names.
    if (eType == ZuActionType_PlayEvent) {
      if (CZuEvent* pNamed = g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(pAction->ElementID()) : nullptr) {
        ProcessAllActions(pNamed, in_rEventAction, in_pGameObj);
        pNamed->Release();
      }
    } else if (eType == ZuActionType_Play) {
      if (CZuParameterNodeBase* pTarget = static_cast<CZuParameterNodeBase*>(pAction->GetAndRefTarget())) {
        ProcessCustomAction(pTarget, in_pGameObj, in_rEventAction.eActionToExecute,
                            in_rEventAction.uTransitionDuration, in_rEventAction.eFadeCurve,
                            in_rEventAction.TargetPlayingID);
        pTarget->Release();
      }
      // A Play action skips the switch, as ProcessCustomAction handles pending items by target
      // rather than by action ID.
      continue;
    }
    switch (in_rEventAction.eActionToExecute) {
      case ZU::SoundEngine::ZuActionOnEventType_Pause:
        g_pAudioMgr->PauseAction(pAction->ID(), in_rEventAction.TargetPlayingID);
        break;
      case ZU::SoundEngine::ZuActionOnEventType_Resume:
        g_pAudioMgr->ResumeAction(pAction->ID(), in_rEventAction.TargetPlayingID);
        break;
      case ZU::SoundEngine::ZuActionOnEventType_Stop:
      case ZU::SoundEngine::ZuActionOnEventType_Break:
        g_pAudioMgr->StopAction(pAction->ID(), in_rEventAction.TargetPlayingID);
        break;
      // Releasing an envelope leaves pending actions alone.
      default:
        break;
    }
  }
  g_pAudioMgr->PopEventChain();
}

void ProcessCustomAction(CZuParameterNodeBase* in_pTargetNode, CZuRegisteredObj* in_pGameObj,
                         ZuActionOnEventType in_ActionToExecute, ZuTimeMs in_uTransitionDuration,
                         ZuCurveInterpolation in_eFadeCurve, ZuPlayingID in_PlayingID) {
  ActionParamType eType;
  if (!ToParamType(in_ActionToExecute, eType) || !g_pAudioMgr) return;
  switch (eType) {
    // Pending actions come before the instances: a delayed play left behind could start after the
    // node was stopped.
    case ActionParamType_Stop: g_pAudioMgr->StopPendingAction(in_pTargetNode, in_pGameObj, in_PlayingID); break;
    case ActionParamType_Pause: g_pAudioMgr->PausePendingAction(in_pTargetNode, in_pGameObj, true, in_PlayingID); break;
    case ActionParamType_Resume:
      g_pAudioMgr->ResumePausedPendingAction(in_pTargetNode, in_pGameObj, false, in_PlayingID);
      break;
    case ActionParamType_Break: g_pAudioMgr->BreakPendingAction(in_pTargetNode, in_pGameObj, in_PlayingID); break;
    default: break;
  }
  ActionParams params = ZuMakeActionParams(eType, in_pGameObj, in_PlayingID, in_uTransitionDuration, in_eFadeCurve);
  params.targetNodePtr = in_pTargetNode;
  ZuNodeExecuteAction(in_pTargetNode, params);
  // Break and release go to the node but not to MIDI here, unlike in ExecuteOnPlayingID, which
  // forwards the type whatever it is.
  if (eType == ActionParamType_Stop || eType == ActionParamType_Pause || eType == ActionParamType_Resume)
    MidiExecute(eType, in_pTargetNode->ID(), in_pGameObj ? in_pGameObj->ID() : ZU_INVALID_GAME_OBJECT, in_PlayingID);
}

}  // namespace ZuEventMsg

// These record types get their behaviour from the lines here, so a new handler in this group needs
// one too.
void ZuSetEventMsgHandlers(CZuMsgDispatch& io_dispatch) {
  io_dispatch.SetMsgHandler(QueuedMsgType_Event, HandleEvent);
  io_dispatch.SetMsgHandler(QueuedMsgType_StopAll, HandleStopAll);
  io_dispatch.SetMsgHandler(QueuedMsgType_StopPlayingID, HandleStopPlayingID);
  io_dispatch.SetMsgHandler(QueuedMsgType_EventAction, HandleEventAction);
  io_dispatch.SetMsgHandler(QueuedMsgType_Seek, HandleSeek);
  io_dispatch.SetMsgHandler(QueuedMsgType_PlayingIDAction, HandlePlayingIDAction);
  io_dispatch.SetMsgHandler(QueuedMsgType_LockUnlockStreamCache, HandleLockUnlockStreamCache);
  io_dispatch.SetMsgHandler(QueuedMsgType_SourcePluginAction, HandleSourcePluginAction);
}
