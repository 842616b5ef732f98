// The synchronous read side of the interface: each query reads the engine's live state on the
// caller's thread, under the engine's global lock (so it waits for a running frame), except the
// playing-ID queries, which take only the playing-ID manager's lock. Values set through the queue
// show once a frame has applied them. Before Init the queries answer ZU_NotInitialized (or the
// values their comments give).
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuPositioningParams.h"
#include "ZU/SoundEngine/Common/ZuRadiusList.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace SoundEngine {
namespace Query {

enum RTPCValue_type : ZuUInt32 {
  RTPCValue_Default = 0,
  RTPCValue_Global = 1,
  RTPCValue_GameObject = 2,
  RTPCValue_PlayingID = 3,
  RTPCValue_Unavailable = 4,
};

typedef ZuArray<ZuGameObjectID> ZuGameObjectsList;

// The emitter's first position (the default position when it has none); ZU_IDNotFound for an
// unregistered object or one without emitter (output untouched).
ZURESULT GetPosition(ZuGameObjectID in_gameObjectID, ZuWorldTransform& out_rPosition);
// The listeners that hear the object, ascending: count becomes their number whenever the object is
// found; the first min(capacity, number) are copied; ZU_Fail when the capacity is short (also with a
// null array), ZU_IDNotFound for an unregistered object (count untouched).
ZURESULT GetListeners(ZuGameObjectID in_gameObjectID, ZuGameObjectID* out_aListenerIDs, ZuUInt32& io_ruNumListeners);
// ZU_Fail for an unregistered object or one that is not a listener (output untouched).
ZURESULT GetListenerPosition(ZuGameObjectID in_listenerID, ZuWorldTransform& out_rPosition);
// The listener's spatialized flag, channel configuration and user-defined speaker gains (dB), the
// gains copied into the caller's array as GetListeners copies: count becomes the number of gains
// (0 without any), ZU_Fail when the capacity is short. ZU_InvalidParameter for an unregistered
// object or one that is not a listener (outputs untouched).
ZURESULT GetListenerSpatialization(ZuGameObjectID in_listenerID, bool& out_rSpatialized,
                                   ZuReal32* out_aVolumeOffsets, ZuUInt32& io_ruNumVolumeOffsets,
                                   ZuChannelConfig& out_channelConfig);
// The value at the scope asked for (io_rValueType), which becomes the scope where it was found.
ZURESULT GetRTPCValue(ZuRtpcID in_rtpcID, ZuGameObjectID in_gameObjectID, ZuPlayingID in_playingID,
                      ZuReal32& out_rValue, RTPCValue_type& io_rValueType);
ZURESULT GetRTPCValue(const char* in_pszRtpcName, ZuGameObjectID in_gameObjectID, ZuPlayingID in_playingID,
                      ZuReal32& out_rValue, RTPCValue_type& io_rValueType);
// The game-sync manager's result; the state is always written (0 when the group has no entry).
ZURESULT GetSwitch(ZuSwitchGroupID in_switchGroup, ZuGameObjectID in_gameObjectID, ZuSwitchStateID& out_rSwitchState);
ZURESULT GetSwitch(const char* in_pstrSwitchGroupName, ZuGameObjectID in_gameObjectID,
                   ZuSwitchStateID& out_rSwitchState);
// ZU_IDNotFound for an unknown group, the state then being the state manager's "none".
ZURESULT GetState(ZuStateGroupID in_stateGroup, ZuStateID& out_rState);
ZURESULT GetState(const char* in_pstrStateGroupName, ZuStateID& out_rState);
// A null array or a count of 0: ZU_InvalidParameter. Count becomes min(count, number of sends).
ZURESULT GetGameObjectAuxSendValues(ZuGameObjectID in_gameObjectID, ZuAuxSendValue* out_paAuxSendValues,
                                    ZuUInt32& io_ruNumSendValues);
// The emitter's own user gain towards the listener; ZU_IDNotFound without its own routing.
ZURESULT GetGameObjectDryLevelValue(ZuGameObjectID in_EmitterID, ZuGameObjectID in_ListenerID,
                                    ZuReal32& out_rfControlValue);
// 0 and 0 for a listener without values.
ZURESULT GetObjectObstructionAndOcclusion(ZuGameObjectID in_EmitterID, ZuGameObjectID in_ListenerID,
                                          ZuReal32& out_rfObstructionLevel, ZuReal32& out_rfOcclusionLevel);
// With a null array (count 0 only) it counts: ZU_PartialSuccess.
ZURESULT QueryAudioObjectIDs(ZuUniqueID in_eventID, ZuUInt32& io_ruNumItems, ZuObjectInfo* out_aObjectInfos);
ZURESULT QueryAudioObjectIDs(const char* in_pszEventName, ZuUInt32& io_ruNumItems, ZuObjectInfo* out_aObjectInfos);
ZURESULT GetPositioningInfo(ZuUniqueID in_ObjectID, ZuPositioningInfo& out_rPositioningInfo);
ZURESULT GetActiveGameObjects(ZuGameObjectsList& io_GameObjectList);
bool GetIsGameObjectActive(ZuGameObjectID in_GameObjId);
ZURESULT GetMaxRadius(ZuRadiusList& io_RadiusList);
// -1 for an object without voices or unknown.
ZuReal32 GetMaxRadius(ZuGameObjectID in_GameObjId);
// ZU_PartialSuccess with the output untouched when the node has no such property.
ZURESULT GetCustomPropertyValue(ZuUniqueID in_ObjectID, ZuUInt32 in_uPropID, ZuInt32& out_iValue);
ZURESULT GetCustomPropertyValue(ZuUniqueID in_ObjectID, ZuUInt32 in_uPropID, ZuReal32& out_fValue);
// Outside Init..Term: 0, all ones and ZU_Fail.
ZuUniqueID GetEventIDFromPlayingID(ZuPlayingID in_playingID);
ZuGameObjectID GetGameObjectFromPlayingID(ZuPlayingID in_playingID);
ZURESULT GetPlayingIDsFromGameObject(ZuGameObjectID in_GameObjId, ZuUInt32& io_ruNumIDs, ZuPlayingID* out_aPlayingIDs);

}  // namespace Query
}  // namespace SoundEngine
}  // namespace ZU
