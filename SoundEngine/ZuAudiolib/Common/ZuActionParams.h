// Seam: the request that stop, pause and resume pass down to playing nodes, as far as engine
// termination builds one; the actions replace it with the whole request.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

class CZuRegisteredObj;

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
};
