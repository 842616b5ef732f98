// Events and playing IDs through the interface: checks and look-ups on the caller's thread, one
// queued record per call.
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"

#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuCachePinnedFileSet.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"

namespace ZU {
namespace SoundEngine {

// The last playing ID handed out, shared by events, dynamic sequences and source plug-ins, so
// their IDs come from one series. The first one is 1.
std::atomic<ZuUInt32> g_PlayingID{0};

// fetch_add gives the old value, so one is added to get the caller's own number. After 4294967295
// the sum wraps to 0, which means failure throughout the interface; the loop skips it and the next
// turn yields 1. Relaxed order is enough, as only the number itself has to be unique and no other
// data is published through it.
ZuPlayingID NewPlayingID() {
  ZuPlayingID id;
  do {
    id = g_PlayingID.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0);
  return id;
}

namespace {

// A non-null result carries a reference that the caller must release or hand to a record.
CZuEvent* LookUpEvent(ZuUniqueID in_eventID) {
  return g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuEvent>(in_eventID) : nullptr;
}

// The unsigned cast lets one comparison cover both ends: a value of -1 becomes 4294967295 and is
// refused. This holds only as long as ZuActionOnEventType_ReleaseEnvelope is the highest action.
bool IsValidAction(ZuActionOnEventType in_eAction) {
  return (ZuUInt32)in_eAction <= (ZuUInt32)ZuActionOnEventType_ReleaseEnvelope;
}
// Same range check for curves, with ZuCurveInterpolation_Constant as the highest accepted value.
bool IsValidCurve(ZuCurveInterpolation in_eCurve) {
  return (ZuUInt32)in_eCurve <= (ZuUInt32)ZuCurveInterpolation_Constant;
}

// The post itself, the array (when any) handed to the record on success.
ZuPlayingID Post(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags,
                 ZuCallbackFunc in_pfnCallback, void* in_pCookie, ZuExternalSourceArray* in_pSources,
                 ZuPlayingID in_TargetPlayingID) {
  // Looked up before room is reserved, so an unknown event takes nothing from the queue.
  CZuEvent* pEvent = LookUpEvent(in_eventID);
  if (!pEvent) return 0;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_Event, ZuQueuedMsg::Sizeof_Event());
  if (!pMsg) {
    pEvent->Release();
    return 0;
  }
  ZuQueuedMsg_Event& body = pMsg->event;
  body.pEvent.Set(pEvent);
  body.eventID = in_eventID;
  body.CustomParam = ZuCustomParamType{};
  // Stored as a plain pointer without taking a further reference. The array belongs to the record
  // only if the post succeeds; on the failure path below the pointer is cleared and PostEvent
  // releases the array.
  body.CustomParam.pExternalSrcs.m_pPtr = in_pSources;
  // The ID has to be in the record before AddPlayingID, which is given the record's body and no
  // separate ID.
  body.PlayingID = NewPlayingID();
  body.gameObjID = in_gameObjectID;
  body.TargetPlayingID = in_TargetPlayingID;
  if (g_pPlayingMgr->AddPlayingID(body, in_pfnCallback, in_pCookie, in_uFlags, in_eventID) != ZU_Success) {
    // The event's reference is given back here, so the record's pointers are cleared before it is
    // finished; otherwise the record would still refer to things it does not own.
    pEvent->Release();
    body.pEvent.m_pObj = nullptr;
    body.CustomParam.pExternalSrcs.m_pPtr = nullptr;
    // Reserved room cannot simply be dropped: each ReserveQueue that gave a record is followed by
    // FinishWrite. The Invalid type marks this one as having nothing to carry out.
    pMsg->type = QueuedMsgType_Invalid;
    g_pAudioMgr->FinishWrite(pMsg);
    return 0;
  }
  // Copied out first, because once the record is finished it belongs to the queue and may be
  // consumed at any moment.
  const ZuPlayingID playingID = body.PlayingID;
  g_pAudioMgr->FinishWrite(pMsg);
  return playingID;
}

// The event with a reference and a record for it, or ZU_IDNotFound / ZU_CommandTooLarge with nothing held.
ZURESULT ReserveForEvent(ZuUniqueID in_eventID, ZuQueuedMsgType in_eType, ZuUInt32 in_uSize, CZuEvent*& out_pEvent,
                         ZuQueuedMsg*& out_pMsg) {
  // On success the caller owns the event's reference and must put it into the record, then finish
  // that record. Nothing that can fail should come between, or both would have to be undone as in
  // Post.
  out_pEvent = LookUpEvent(in_eventID);
  if (!out_pEvent) return ZU_IDNotFound;
  out_pMsg = g_pAudioMgr->ReserveQueue(in_eType, in_uSize);
  if (out_pMsg) return ZU_Success;
  out_pEvent->Release();
  return ZU_CommandTooLarge;
}

// Common path of both ExecuteActionOnEvent overloads. The parameters are checked first, while
// there is neither a reference nor a record to give back. ZU_Success tells only that the action
// was queued.
ZURESULT QueueEventAction(ZuUniqueID in_eventID, ZuActionOnEventType in_ActionType, ZuGameObjectID in_gameObjectID,
                          ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve,
                          ZuPlayingID in_PlayingID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!IsValidAction(in_ActionType) || !IsValidCurve(in_eFadeCurve)) return ZU_InvalidParameter;
  CZuEvent* pEvent;
  ZuQueuedMsg* pMsg;
  const ZURESULT r = ReserveForEvent(in_eventID, QueuedMsgType_EventAction, ZuQueuedMsg::Sizeof_EventAction(), pEvent, pMsg);
  if (r != ZU_Success) return r;
  ZuQueuedMsg_EventAction& body = pMsg->eventAction;
  body.gameObjID = in_gameObjectID;
  // The reference from ReserveForEvent moves into the record here, which is why nothing is
  // released after the write.
  body.pEvent.Set(pEvent);
  body.eventID = in_eventID;
  body.eActionToExecute = in_ActionType;
  body.uTransitionDuration = in_uTransitionDuration;
  body.eFadeCurve = in_eFadeCurve;
  body.TargetPlayingID = in_PlayingID;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

// Pinning and unpinning use the same record and differ in the Lock flag. The event must still be
// in the index for either, or the call ends with ZU_IDNotFound.
ZURESULT QueueStreamCache(ZuUniqueID in_eventID, bool in_bLock, ZuPriority in_active, ZuPriority in_inactive) {
  if (!IsInitialized()) return ZU_NotInitialized;
  CZuEvent* pEvent;
  ZuQueuedMsg* pMsg;
  const ZURESULT r = ReserveForEvent(in_eventID, QueuedMsgType_LockUnlockStreamCache,
                                     ZuQueuedMsg::Sizeof_LockUnlockStreamCache(), pEvent, pMsg);
  if (r != ZU_Success) return r;
  ZuQueuedMsg_LockUnlockStreamCache& body = pMsg->lockUnlockStreamCache;
  // The request concerns the event's files and no game object, so the field gets the invalid ID.
  body.gameObjID = ZU_INVALID_GAME_OBJECT;
  body.pEvent.Set(pEvent);
  body.eventID = in_eventID;
  body.ActivePriority = in_active;
  body.InactivePriority = in_inactive;
  body.Lock = in_bLock ? 1 : 0;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

ZURESULT QueueSeek(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, bool in_bRelative, ZuTimeMs in_iPosition,
                   ZuReal32 in_fPercent, bool in_bSeekToNearestMarker, ZuPlayingID in_PlayingID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // The percentage is checked only when it will be used. A NaN or an infinity is stopped on the
  // caller's thread, where the error can still be returned.
  if (in_bRelative && !isfinite(in_fPercent)) return ZU_InvalidFloatValue;
  CZuEvent* pEvent;
  ZuQueuedMsg* pMsg;
  const ZURESULT r = ReserveForEvent(in_eventID, QueuedMsgType_Seek, ZuQueuedMsg::Sizeof_Seek(), pEvent, pMsg);
  if (r != ZU_Success) return r;
  ZuQueuedMsg_Seek& body = pMsg->seek;
  body.gameObjID = in_gameObjectID;
  body.pEvent.Set(pEvent);
  body.eventID = in_eventID;
  // Only the field that matches the flag set below is written. A seek to 1500 fills iPosition and
  // leaves the flag 0; a seek to 0.25f fills fPercent and sets it to 1.
  if (in_bRelative)
    body.fPercent = in_fPercent;
  else
    body.iPosition = in_iPosition;
  body.playingID = in_PlayingID;
  body.bIsSeekRelativeToDuration = in_bRelative ? 1 : 0;
  body.bSnapToMarker = in_bSeekToNearestMarker ? 1 : 0;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

}  // namespace

// Builds the array of external sources, if there are any, and then posts. The result is the new
// playing ID, or 0 when the engine is not initialised, the array cannot be made, the event is
// unknown, the queue has no room or the ID cannot be registered.
ZuPlayingID PostEvent(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags,
                      ZuCallbackFunc in_pfnCallback, void* in_pCookie, ZuUInt32 in_cExternals,
                      const ZuExternalSourceInfo* in_pExternalSources, ZuPlayingID in_PlayingID) {
  if (!IsInitialized()) return 0;
  ZuExternalSourceArray* pSources = nullptr;
  // With a count of 0 Create is not called and the record carries a null array. When Create fails,
  // nothing has been looked up or reserved yet, so there is nothing to undo.
  if (in_cExternals > 0 && ZuExternalSourceArray::Create(in_cExternals, in_pExternalSources, pSources) != ZU_Success)
    return 0;
  const ZuPlayingID playingID =
      Post(in_eventID, in_gameObjectID, in_uFlags, in_pfnCallback, in_pCookie, pSources, in_PlayingID);
  // Without a post the array is still the caller's to give back.
  if (!playingID && pSources) pSources->Release();
  return playingID;
}

// The name is turned into an ID and then follows the same path, so an unknown name ends like an
// unknown ID, with 0.
ZuPlayingID PostEvent(const char* in_pszEventName, ZuGameObjectID in_gameObjectID, ZuUInt32 in_uFlags,
                      ZuCallbackFunc in_pfnCallback, void* in_pCookie, ZuUInt32 in_cExternals,
                      const ZuExternalSourceInfo* in_pExternalSources, ZuPlayingID in_PlayingID) {
  return PostEvent(GetIDFromString(in_pszEventName), in_gameObjectID, in_uFlags, in_pfnCallback, in_pCookie,
                   in_cExternals, in_pExternalSources, in_PlayingID);
}

ZURESULT ExecuteActionOnEvent(ZuUniqueID in_eventID, ZuActionOnEventType in_ActionType, ZuGameObjectID in_gameObjectID,
                              ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve,
                              ZuPlayingID in_PlayingID) {
  return QueueEventAction(in_eventID, in_ActionType, in_gameObjectID, in_uTransitionDuration, in_eFadeCurve,
                          in_PlayingID);
}

ZURESULT ExecuteActionOnEvent(const char* in_pszEventName, ZuActionOnEventType in_ActionType,
                              ZuGameObjectID in_gameObjectID, ZuTimeMs in_uTransitionDuration,
                              ZuCurveInterpolation in_eFadeCurve, ZuPlayingID in_PlayingID) {
  return QueueEventAction(GetIDFromString(in_pszEventName), in_ActionType, in_gameObjectID, in_uTransitionDuration,
                          in_eFadeCurve, in_PlayingID);
}

// Works on a playing ID alone, so no event is looked up and no reference travels with the record.
// An ID that no longer plays is not noticed here: the call still returns ZU_Success once the
// record is queued.
ZURESULT ExecuteActionOnPlayingID(ZuActionOnEventType in_ActionType, ZuPlayingID in_playingID,
                                  ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // 0 is refused because NewPlayingID never hands it out.
  if (!in_playingID || !IsValidAction(in_ActionType) || !IsValidCurve(in_eFadeCurve)) return ZU_InvalidParameter;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_PlayingIDAction, ZuQueuedMsg::Sizeof_PlayingIDAction());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->playingIDAction.eActionToExecute = in_ActionType;
  pMsg->playingIDAction.playingID = in_playingID;
  pMsg->playingIDAction.uTransitionDuration = in_uTransitionDuration;
  pMsg->playingIDAction.eFadeCurve = in_eFadeCurve;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

// Like ExecuteActionOnPlayingID, but with a record type of its own and no action to check. The
// transition time and curve are passed on for the stop.
ZURESULT StopPlayingID(ZuPlayingID in_playingID, ZuTimeMs in_uTransitionDuration, ZuCurveInterpolation in_eFadeCurve) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_playingID || !IsValidCurve(in_eFadeCurve)) return ZU_InvalidParameter;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_StopPlayingID, ZuQueuedMsg::Sizeof_StopPlayingID());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->stopEvent.playingID = in_playingID;
  pMsg->stopEvent.uTransitionDuration = in_uTransitionDuration;
  pMsg->stopEvent.eFadeCurve = in_eFadeCurve;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

namespace {

// Play and stop share this record. The callers check that the engine is initialised, as they
// report it differently: one returns 0, the other ZU_NotInitialized.
ZURESULT QueueSourcePluginAction(ZuUInt32 in_plugInID, ZuUInt32 in_uCompanyID, ZuGameObjectID in_gameObjectID,
                                 ZuPlayingID in_playingID, ZuSourcePluginActionType in_eAction) {
  // Checked for stop as well as play, before any queue room is taken, so identifiers that do not
  // fit the plug-in key never reach the queue.
  if (!CZuEffectsMgr::KeyFits(ZuPluginTypeSource, in_uCompanyID, in_plugInID)) return ZU_InvalidParameter;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_SourcePluginAction, ZuQueuedMsg::Sizeof_PlaySourcePlugin());
  if (!pMsg) return ZU_CommandTooLarge;
  ZuQueuedMsg_SourcePluginAction& body = pMsg->sourcePluginAction;
  body.gameObjID = in_gameObjectID;
  body.PlayingID = in_playingID;
  body.TargetPlayingID = 0;
  body.CustomParam = ZuCustomParamType{};
  body.PluginID = in_plugInID;
  body.CompanyID = in_uCompanyID;
  body.ActionType = in_eAction;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

}  // namespace

// The ID is drawn before the request is checked, so a refused call leaves a gap in the series; IDs
// have to be unique, not consecutive. Unlike Post, this does not register the ID with the playing
// manager, and there is no callback to give.
ZuPlayingID PlaySourcePlugin(ZuUInt32 in_plugInID, ZuUInt32 in_uCompanyID, ZuGameObjectID in_gameObjectID) {
  if (!IsInitialized()) return 0;
  const ZuPlayingID playingID = NewPlayingID();
  return QueueSourcePluginAction(in_plugInID, in_uCompanyID, in_gameObjectID, playingID,
                                 ZuSourcePluginActionType_Play) == ZU_Success
             ? playingID
             : 0;
}

// The playing ID names what to stop, so the game object is filled with the invalid ID.
ZURESULT StopSourcePlugin(ZuUInt32 in_plugInID, ZuUInt32 in_uCompanyID, ZuPlayingID in_playingID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueSourcePluginAction(in_plugInID, in_uCompanyID, ZU_INVALID_GAME_OBJECT, in_playingID,
                                 ZuSourcePluginActionType_Stop);
}

// Queued like other commands, so it takes its place in the queue rather than stopping sounds
// before the call returns.
ZURESULT StopAll(ZuGameObjectID in_gameObjectID) {
  if (!IsInitialized()) return ZU_NotInitialized;
  ZuQueuedMsg* pMsg = g_pAudioMgr->ReserveQueue(QueuedMsgType_StopAll, ZuQueuedMsg::Sizeof_StopAll());
  if (!pMsg) return ZU_CommandTooLarge;
  pMsg->stopAll.gameObjID = in_gameObjectID;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

// Seeks by time: the relative flag is false and the percentage is filler.
ZURESULT SeekOnEvent(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuTimeMs in_iPosition,
                     bool in_bSeekToNearestMarker, ZuPlayingID in_PlayingID) {
  return QueueSeek(in_eventID, in_gameObjectID, false, in_iPosition, 0.0f, in_bSeekToNearestMarker, in_PlayingID);
}

// Seeks by a share of the duration: the time is filler, and a percentage that is not finite yields
// ZU_InvalidFloatValue.
ZURESULT SeekOnEvent(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID, ZuReal32 in_fPercent,
                     bool in_bSeekToNearestMarker, ZuPlayingID in_PlayingID) {
  return QueueSeek(in_eventID, in_gameObjectID, true, 0, in_fPercent, in_bSeekToNearestMarker, in_PlayingID);
}

ZURESULT SeekOnEvent(const char* in_pszEventName, ZuGameObjectID in_gameObjectID, ZuTimeMs in_iPosition,
                     bool in_bSeekToNearestMarker, ZuPlayingID in_PlayingID) {
  return QueueSeek(GetIDFromString(in_pszEventName), in_gameObjectID, false, in_iPosition, 0.0f,
                   in_bSeekToNearestMarker, in_PlayingID);
}

ZURESULT SeekOnEvent(const char* in_pszEventName, ZuGameObjectID in_gameObjectID, ZuReal32 in_fPercent,
                     bool in_bSeekToNearestMarker, ZuPlayingID in_PlayingID) {
  return QueueSeek(GetIDFromString(in_pszEventName), in_gameObjectID, true, 0, in_fPercent, in_bSeekToNearestMarker,
                   in_PlayingID);
}

// The three cancel functions call the playing manager directly on the caller's thread instead of
// queueing a record. They return nothing, so a call without an initialised engine is silently
// ignored.
void CancelEventCallbackCookie(void* in_pCookie) {
  if (IsInitialized()) g_pPlayingMgr->CancelCallbackCookie(in_pCookie);
}

void CancelEventCallbackGameObject(ZuGameObjectID in_gameObjectID) {
  if (IsInitialized()) g_pPlayingMgr->CancelCallbackGameObject(in_gameObjectID);
}

void CancelEventCallback(ZuPlayingID in_playingID) {
  if (IsInitialized()) g_pPlayingMgr->CancelCallback(in_playingID);
}

// Gives a single position by asking the repository for an array of one.
ZURESULT GetSourcePlayPosition(ZuPlayingID in_PlayingID, ZuTimeMs* out_puPosition, bool in_bExtrapolate) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!out_puPosition) return ZU_InvalidParameter;
  ZuSourcePosition position{};
  // Goes in as the room available and comes back as the number found. If it comes back as 0, the
  // caller's position is set to 0 instead of being left as it was.
  ZuUInt32 uCount = 1;
  const ZURESULT eResult = g_pPositionRepository->GetCurrPositions(in_PlayingID, &position, uCount, in_bExtrapolate);
  *out_puPosition = uCount ? position.msTime : 0;
  return eResult;
}

ZURESULT GetSourcePlayPositions(ZuPlayingID in_PlayingID, ZuSourcePosition* out_puPositions, ZuUInt32* io_pcPositions,
                                bool in_bExtrapolate) {
  if (!IsInitialized()) return ZU_NotInitialized;
  // A null array is accepted only together with a count of 0, where there is no element to write.
  // The count itself is always needed, as it is passed on by reference.
  if (!io_pcPositions || (!out_puPositions && *io_pcPositions)) return ZU_InvalidParameter;
  return g_pPositionRepository->GetCurrPositions(in_PlayingID, out_puPositions, *io_pcPositions, in_bExtrapolate);
}

// Two results come back from the repository: eResult tells whether there is an answer for the
// playing ID, eState tells how the stream stands. Only the first is returned to the caller.
ZURESULT GetSourceStreamBuffering(ZuPlayingID in_PlayingID, ZuTimeMs& out_buffering, bool& out_bIsBuffering) {
  if (!IsInitialized()) return ZU_NotInitialized;
  ZURESULT eState = ZU_Fail;
  const ZURESULT eResult = g_pPositionRepository->GetBuffering(in_PlayingID, out_buffering, eState);
  if (eResult == ZU_Success) {
    // ZU_Success as the state means that buffering is still going on; any other state gives false.
    out_bIsBuffering = eState == ZU_Success;
  } else {
    // Without an answer both outputs get fixed values, so a caller that ignores the result does
    // not read leftovers.
    out_buffering = 0;
    out_bIsBuffering = false;
  }
  return eResult;
}

// Both priorities go into the record as given, without a range check here.
ZURESULT PinEventInStreamCache(ZuUniqueID in_eventID, ZuPriority in_activePriority, ZuPriority in_inactivePriority) {
  return QueueStreamCache(in_eventID, true, in_activePriority, in_inactivePriority);
}
ZURESULT PinEventInStreamCache(const char* in_pszEventName, ZuPriority in_activePriority,
                               ZuPriority in_inactivePriority) {
  return QueueStreamCache(GetIDFromString(in_pszEventName), true, in_activePriority, in_inactivePriority);
}
// Unpinning uses the pin's record with Lock at 0; the two zero priorities are only filler.
ZURESULT UnpinEventInStreamCache(ZuUniqueID in_eventID) { return QueueStreamCache(in_eventID, false, 0, 0); }
ZURESULT UnpinEventInStreamCache(const char* in_pszEventName) {
  return QueueStreamCache(GetIDFromString(in_pszEventName), false, 0, 0);
}

ZURESULT GetBufferStatusForPinnedEvent(ZuUniqueID in_eventID, ZuReal32& out_fPercentBuffered,
                                       bool& out_bCachePinnedMemoryFull) {
  // Set before the first check, so a call that ends early, for want of an initialised engine or a
  // known event, leaves 0 and false rather than the caller's old values.
  out_fPercentBuffered = 0.0f;
  out_bCachePinnedMemoryFull = false;
  if (!IsInitialized()) return ZU_NotInitialized;
  // The status is read at once on this thread, with nothing queued. The reference keeps the event
  // alive during the query and is given back whether or not the query succeeds.
  CZuEvent* pEvent = LookUpEvent(in_eventID);
  if (!pEvent) return ZU_IDNotFound;
  const ZURESULT r = GetBufferStatusForPinnedFiles(pEvent, nullptr, out_fPercentBuffered, out_bCachePinnedMemoryFull);
  pEvent->Release();
  return r;
}
ZURESULT GetBufferStatusForPinnedEvent(const char* in_pszEventName, ZuReal32& out_fPercentBuffered,
                                       bool& out_bCachePinnedMemoryFull) {
  return GetBufferStatusForPinnedEvent(GetIDFromString(in_pszEventName), out_fPercentBuffered,
                                       out_bCachePinnedMemoryFull);
}

}  // namespace SoundEngine
}  // namespace ZU
