// Game syncs and per-object parameters through the sound-engine interface: game parameters,
// switches, triggers and states, aux sends, output-bus volume, obstruction and occlusion; the
// engine-wide limits that the game sets directly; and the save and restore of the random and
// sequence containers' history. Value calls check their arguments on the caller's thread and queue
// one record for the audio thread; nothing is queued when a check fails. Name forms hash the name
// and refuse a null name, or one whose ID is 0, with ZU_InvalidID before anything else.
#pragma once

#include "ZU/SoundEngine/Common/ZuBytesMem.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

namespace ZU {
namespace SoundEngine {

// A value that is not finite, or the largest finite float: ZU_InvalidFloatValue. Without a
// duration and without bypass the value applies at once; otherwise through the game parameter's
// transition. ZU_INVALID_GAME_OBJECT: the global scope.
ZURESULT SetRTPCValue(ZuRtpcID in_rtpcID, ZuRtpcValue in_value, ZuGameObjectID in_gameObjectID = ZU_INVALID_GAME_OBJECT,
                      ZuTimeMs in_uValueChangeDuration = 0,
                      ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear,
                      bool in_bBypassInternalValueInterpolation = false);
ZURESULT SetRTPCValue(const char* in_pszRtpcName, ZuRtpcValue in_value,
                      ZuGameObjectID in_gameObjectID = ZU_INVALID_GAME_OBJECT, ZuTimeMs in_uValueChangeDuration = 0,
                      ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear,
                      bool in_bBypassInternalValueInterpolation = false);
// At the scope of one playing ID (on its game object): ZU_PlayingIDNotFound when the ID is not
// playing, then the checks of SetRTPCValue.
ZURESULT SetRTPCValueByPlayingID(ZuRtpcID in_rtpcID, ZuRtpcValue in_value, ZuPlayingID in_playingID,
                                 ZuTimeMs in_uValueChangeDuration = 0,
                                 ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear,
                                 bool in_bBypassInternalValueInterpolation = false);
ZURESULT SetRTPCValueByPlayingID(const char* in_pszRtpcName, ZuRtpcValue in_value, ZuPlayingID in_playingID,
                                 ZuTimeMs in_uValueChangeDuration = 0,
                                 ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear,
                                 bool in_bBypassInternalValueInterpolation = false);
// Removes the value set at the scope; a broader scope's value (or the default) applies again.
ZURESULT ResetRTPCValue(ZuRtpcID in_rtpcID, ZuGameObjectID in_gameObjectID = ZU_INVALID_GAME_OBJECT,
                        ZuTimeMs in_uValueChangeDuration = 0,
                        ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear,
                        bool in_bBypassInternalValueInterpolation = false);
ZURESULT ResetRTPCValue(const char* in_pszRtpcName, ZuGameObjectID in_gameObjectID = ZU_INVALID_GAME_OBJECT,
                        ZuTimeMs in_uValueChangeDuration = 0,
                        ZuCurveInterpolation in_eFadeCurve = ZuCurveInterpolation_Linear,
                        bool in_bBypassInternalValueInterpolation = false);

ZURESULT SetSwitch(ZuSwitchGroupID in_switchGroup, ZuSwitchStateID in_switchState, ZuGameObjectID in_gameObjectID);
ZURESULT SetSwitch(const char* in_pszSwitchGroup, const char* in_pszSwitchState, ZuGameObjectID in_gameObjectID);
ZURESULT PostTrigger(ZuUniqueID in_triggerID, ZuGameObjectID in_gameObjectID);
ZURESULT PostTrigger(const char* in_pszTrigger, ZuGameObjectID in_gameObjectID);
ZURESULT SetState(ZuStateGroupID in_stateGroup, ZuStateID in_state);
ZURESULT SetState(ZuStateGroupID in_stateGroup, ZuStateID in_state, bool in_bSkipTransitionTime,
                  bool in_bSkipExternalStateHandler);
ZURESULT SetState(const char* in_pszStateGroup, const char* in_pszState);

// Every level must be finite (ZU_InvalidFloatValue); each is clamped to [0, 16] in the caller's
// array, in order, before the next is checked. A list whose record does not fit the command queue
// (or 65535 bytes), or a null list with a count: ZU_InvalidParameter, before any level is touched.
ZURESULT SetGameObjectAuxSendValues(ZuGameObjectID in_gameObjectID, ZuAuxSendValue* io_pAuxSendValues,
                                    ZuUInt32 in_uNumSendValues);
// Not finite: ZU_InvalidFloatValue; clamped to [0, 16].
ZURESULT SetGameObjectOutputBusVolume(ZuGameObjectID in_emitterObjID, ZuGameObjectID in_listenerObjID,
                                      ZuReal32 in_fControlValue);
// Either not finite: ZU_InvalidFloatValue; each clamped to [0, 1].
ZURESULT SetObjectObstructionAndOcclusion(ZuGameObjectID in_emitterObjID, ZuGameObjectID in_listenerObjID,
                                          ZuReal32 in_fObstructionLevel, ZuReal32 in_fOcclusionLevel);
// The record above the queue or 65535 bytes (or a null list with a count): ZU_InvalidParameter;
// then pair by pair, obstruction then occlusion, not finite ZU_InvalidFloatValue, else clamped in
// the caller's array; a reservation that fails: ZU_CommandTooLarge.
ZURESULT SetMultipleObstructionAndOcclusion(ZuGameObjectID in_emitterObjID, ZuGameObjectID in_listenerObjID,
                                            ZuObstructionOcclusionValues* io_pObstructionOcclusionValues,
                                            ZuUInt32 in_uNumOcclusionObstruction);

// Written at once under the game's priority (ZuEngineLimits.h). Not finite: ZU_InvalidFloatValue;
// outside [-96.3, 0]: ZU_InvalidParameter.
ZURESULT SetVolumeThreshold(ZuReal32 in_fVolumeThresholdDB);
// 0: ZU_InvalidParameter.
ZURESULT SetMaxNumVoicesLimit(ZuUInt16 in_maxNumberVoices);
// Before Init, or without the host's worker-request callback: ZU_NotInitialized; a job type above 2
// or a count of 0: ZU_InvalidParameter.
ZURESULT SetJobMgrMaxActiveWorkers(ZuJobType in_jobType, ZuUInt32 in_uNewMaxActiveWorkers);

// Writes a record {u32 node ID, u32 byte count, the bytes} for every loaded random or sequence
// container, little-endian. ZU_InsufficientMemory when a write fails.
ZURESULT GetContainerHistory(ZU::IWriteBytes* in_pBytes);
// Reads such records back into the containers loaded now; records of other nodes, and the bytes a
// container leaves of its record, are skipped. A short record, or a count past the data: ZU_Fail;
// a container's own failure ends the call with its result.
ZURESULT SetContainerHistory(ZU::IReadBytes* in_pBytes);

}  // namespace SoundEngine
}  // namespace ZU
