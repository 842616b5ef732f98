// The play request that a play action (or a continuation) hands to its target node: who instigated
// it, for which object and playing ID, with which fade, offset and continuation state.
#pragma once

#include "ZU/SoundEngine/Common/ZuCntrHistory.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuPathInfo.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"

class CZuPBIAware;
class CZuRegisteredObj;
class CZuTransition;
class CZuContinuationList;

enum ZuPlaybackState : ZuUInt8 {
  ZuPlaybackState_Playing = 0,
  ZuPlaybackState_Paused = 1,
};

// What a continuation carries into the next item.
struct ZuContParams {
  CZuTransition* pPlayStopTransition;
  CZuTransition* pPauseResumeTransition;
  CZuContinuationList* pContList;  // one reference, the request's
  ZuUInt32 ulPauseCount;
  // The chain's path: a new item that takes it clears pPBPath here.
  ZuPathInfo* pPathInfo;
};

struct ZuPlaybackParams {
  enum PBIType : ZuUInt8 { PBI = 0, ContinuousPBI = 1 };

  ZuPlaybackParams()
      : ePBIType(PBI), pInstigator(nullptr), pGameObj(nullptr), transParams{0, ZuCurveInterpolation_Linear},
        eInitialState(ZuPlaybackState_Playing), uFrameOffset(0), pContinuousParams(nullptr), sequenceID(0),
        midiEventType(0), midiEventChannel(0xFF), pMidiNoteState(nullptr), fFadeRatio(1.0f), uNextSelectedNodeID(0),
        bSkipDelay(false), bMidiCheckParent(false), bIsFirst(false), bPlayDirectly(false), bNeedsFadeIn(false) {}

  PBIType ePBIType;
  CZuPBIAware* pInstigator;
  CZuRegisteredObj* pGameObj;
  TransParamsBase transParams;
  UserParams userParams;  // the external sources with one reference
  PlayHistory playHistory;  // empty for an authored play
  ZuPlaybackState eInitialState;
  ZuUInt32 uFrameOffset;
  ZuContParams* pContinuousParams;
  ZuUniqueID sequenceID;
  ZuUInt8 midiEventType;
  ZuUInt8 midiEventChannel;
  void* pMidiNoteState;
  ZuReal32 fFadeRatio;  // of the initial sound parameters
  ZuUniqueID uNextSelectedNodeID;
  bool bSkipDelay;
  bool bMidiCheckParent;
  bool bIsFirst;
  bool bPlayDirectly;
  bool bNeedsFadeIn;
};
