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

// A child's request copies the container's: its own external-source reference; the initial sound
// parameters are the caller's to copy.
inline void ZuCopyChildRequest(ZuPBIParams& out_child, const ZuPBIParams& in_params) {
  out_child.ePBIType = in_params.ePBIType;
  out_child.pInstigator = in_params.pInstigator;
  out_child.pGameObj = in_params.pGameObj;
  out_child.transParams = in_params.transParams;
  out_child.userParams.Init(in_params.userParams.CustomParam(), in_params.userParams.PlayingID());
  out_child.playHistory = in_params.playHistory;
  out_child.ePlaybackState = in_params.ePlaybackState;
  out_child.uFrameOffset = in_params.uFrameOffset;
  out_child.pContinuousParams = in_params.pContinuousParams;
  out_child.sequenceID = in_params.sequenceID;
  out_child.midiEvent = in_params.midiEvent;
  out_child.pMidiNoteState = in_params.pMidiNoteState;
  out_child.fFadeRatio = in_params.fFadeRatio;
  out_child.delayParams = in_params.delayParams;
  out_child.bMidiCheckParent = in_params.bMidiCheckParent;
  out_child.bIsFirst = in_params.bIsFirst;
  out_child.bPlayDirectly = in_params.bPlayDirectly;
  out_child.bNeedsFadeIn = in_params.bNeedsFadeIn;
}

// The scope of a container's play: object, playing ID and, for a MIDI request, its target,
// channel and note (note events only).
inline ZuRTPCKey ZuPlayScopeKey(const ZuPBIParams& in_params) {
  ZuRTPCKey key;
  key.pGameObj = in_params.pGameObj;
  key.playingID = in_params.userParams.PlayingID();
  key.midiTargetID = in_params.GetMidiTargetID();
  if (in_params.midiEvent.IsValid()) {
    key.midiChannel = in_params.midiEvent.byChan;
    const ZuUInt8 type = in_params.midiEvent.byType & 0xF0;
    key.midiNote = (type == 0x80 || type == 0x90 || type == 0xA0) ? (ZuMidiNoteNo)in_params.midiEvent.NoteOnOff.byNote
                                                                  : (ZuMidiNoteNo)0xFF;
  }
  return key;
}
