// The request that stop, pause, resume, break, seek and release pass down the node hierarchy, and
// its form for requests that apply to everything but an action's exceptions.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuObjectIDext.h"

class CZuRegisteredObj;
class CZuParameterNodeBase;

enum ActionParamType {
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
  CZuParameterNodeBase* targetNodePointer;  // null: none
};

typedef ZuArray<FenvoObjectIDext, const FenvoObjectIDext&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ExceptionList;

struct ActionParamsExcept : public ActionParams {
  const ExceptionList* pExeptionList;  // not owned
};
