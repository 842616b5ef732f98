// The requests that stop, pause, resume, break, seek and release actions pass down to the nodes and
// the renderer, which hand them on to the playing instances.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuObjectIDext.h"

class CZuRegisteredObj;
class CZuParameterNodeBase;

enum ActionParamType : int {
  ActionParamType_Stop = 0,
  ActionParamType_Pause = 1,
  ActionParamType_Resume = 2,
  ActionParamType_Break = 3,
  ActionParamType_Seek = 4,
  ActionParamType_Release = 5,
};

struct ActionParams {
  ActionParamType eType;
  CZuRegisteredObj* pGameObj;  // null: every object
  ZuPlayingID playingID;       // 0: any
  TransParamsBase transParams;
  bool bIsFromBus;
  bool bIsMasterCall;
  bool bIsMasterResume;
  bool bApplyToStateTransitions;
  bool bApplyToDynamicSequence;
  CZuParameterNodeBase* targetNodePtr;
};

typedef ZuArray<FenvoObjectIDext, const FenvoObjectIDext&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ExceptionList;

struct ActionParamsExcept : public ActionParams {
  const ExceptionList* pExeceptionList;
};

struct SeekActionParams : public ActionParamsExcept {
  union {
    ZuReal32 fSeekPercent;
    ZuTimeMs iSeekTime;
  };
  bool bIsSeekRelativeToDuration;
  bool bSnapToNearestMarker;
};

inline ActionParams ZuMakeActionParams(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj,
                                       ZuPlayingID in_playingID, ZuTimeMs in_time, ZuCurveInterpolation in_eCurve) {
  ActionParams params{};
  params.eType = in_eType;
  params.pGameObj = in_pGameObj;
  params.playingID = in_playingID;
  params.transParams.TransitionTime = in_time;
  params.transParams.eFadeCurve = in_eCurve;
  return params;
}

// A seek of the object's instances of the playing ID, to a time or to a fraction of the duration.
inline SeekActionParams ZuMakeSeekActionParams(CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID,
                                               bool in_bRelative, ZuTimeMs in_iTime, ZuReal32 in_fPercent,
                                               bool in_bSnapToMarker) {
  SeekActionParams params{};
  static_cast<ActionParams&>(params) =
      ZuMakeActionParams(ActionParamType_Seek, in_pGameObj, in_playingID, 0, ZuCurveInterpolation_Linear);
  if (in_bRelative)
    params.fSeekPercent = in_fPercent;
  else
    params.iSeekTime = in_iTime;
  params.bIsSeekRelativeToDuration = in_bRelative;
  params.bSnapToNearestMarker = in_bSnapToMarker;
  return params;
}

// A request as one word for the stand-ins' call records: type in bits 0-7, master call bit 8,
// master resume bit 9, a game object bit 10, state transitions bit 11, dynamic sequences bit 12,
// the playing ID in the high word.
inline ZuUInt64 ZuPackActionParams(const ActionParams& in_params) {
  return (ZuUInt64)(in_params.eType & 0xFF) | ((ZuUInt64)in_params.bIsMasterCall << 8) |
         ((ZuUInt64)in_params.bIsMasterResume << 9) | ((ZuUInt64)(in_params.pGameObj != nullptr) << 10) |
         ((ZuUInt64)in_params.bApplyToStateTransitions << 11) | ((ZuUInt64)in_params.bApplyToDynamicSequence << 12) |
         ((ZuUInt64)in_params.playingID << 32);
}
