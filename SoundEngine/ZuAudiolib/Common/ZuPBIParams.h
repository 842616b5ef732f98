// The play request that reaches a node (from a play action, a continuation, a container choosing a
// child, MIDI or music) and goes down to the renderer: who instigated it, for which object and
// playing ID, with which fade, offset, history, MIDI note and continuation state.
#pragma once

#include "ZU/SoundEngine/Common/ZuCntrHistory.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuDelayContinuousParams.h"
#include "ZU/SoundEngine/Common/ZuMidiEventEx.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuPathInfo.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"

class CZuRegisteredObj;
class CZuTransition;
class CZuContinuationList;
class CZuMidiNoteState;
struct ZuInitialSoundParams;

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

struct ZuPBIParams {
  enum PBIType : ZuUInt8 { PBI = 0, ContinuousPBI = 1, DynamicSequencePBI = 2 };

  ZuPBIParams()
      : ePBIType(PBI), pInstigator(nullptr), pGameObj(nullptr), transParams{0, ZuCurveInterpolation_Linear},
        ePlaybackState(ZuPlaybackState_Playing), uFrameOffset(0), pContinuousParams(nullptr), sequenceID(0),
        pMidiNoteState(nullptr), fFadeRatio(1.0f), bMidiCheckParent(false), bIsFirst(false), bPlayDirectly(false),
        bNeedsFadeIn(false) {}

  // Computes the request's initial sound parameters on in_pFrom once, for every voice the request
  // leads to; nothing without a carriage, for a MIDI request, or when they are from in_pFrom
  // already. ZU_InsufficientMemory leaves them not computed.
  ZURESULT PopulateInitialSoundParams(CZuParameterNodeBase* in_pFrom);

  // The instigator's ID when the request carries a MIDI event, else 0.
  ZuUniqueID GetMidiTargetID() const { return midiEvent.IsValid() && pInstigator ? pInstigator->ID() : 0; }

  PBIType ePBIType;
  CZuPBIAware* pInstigator;
  CZuRegisteredObj* pGameObj;
  TransParamsBase transParams;
  UserParams userParams;  // the external sources with one reference
  PlayHistory playHistory;
  ZuPlaybackState ePlaybackState;
  ZuUInt32 uFrameOffset;
  ZuContParams* pContinuousParams;
  ZuUniqueID sequenceID;
  ZuMidiEventEx midiEvent;
  CZuMidiNoteState* pMidiNoteState;  // not referenced by the request
  ZuReal32 fFadeRatio;  // of the initial sound parameters
  DelayContinuousParams delayParams;
  // Not owned: whoever made the request keeps them alive while it plays. Null: none computed.
  ZuInitialSoundParams* pInitialSoundParams = nullptr;
  bool bMidiCheckParent;
  bool bIsFirst;
  bool bPlayDirectly;
  bool bNeedsFadeIn;
};
