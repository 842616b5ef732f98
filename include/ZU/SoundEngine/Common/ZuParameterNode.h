// The base of every node that is not a bus: the node base plus the randomizer ranges of
// properties, the virtual-voice and below-threshold behaviours and the loudness flags.
#pragma once

#include "ZU/SoundEngine/Common/ZuLimiter.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

struct ZuPBIParams;
struct ZuContParams;
struct ZuMidiEventEx;
class CZuActionPlayAndContinue;

enum MidiPlayOnNoteType : ZuUInt8 {
  MidiPlayOnNoteType_NoteOn = 1,
  MidiPlayOnNoteType_NoteOff = 2,
};

class CZuParameterNode : public CZuParameterNodeBase {
 public:
  CZuParameterNode();
  ~CZuParameterNode() override;

  // Every play of the node enters here: a note-on passes the MIDI filter, then the initial delay may
  // defer the play (success, played later); otherwise the node's own play.
  ZURESULT Play(ZuPBIParams& io_params);
  virtual ZURESULT PlayInternal(ZuPBIParams& in_params);
  // Filters the event by this node's MIDI settings (the ancestors' first while io_bCheckParent is
  // set, which it clears) and transposes its note and velocity. ZU_RejectedByFilter leaves the event
  // as the levels above made it.
  ZURESULT FilterAndTransformMidiEvent(ZuMidiEventEx& io_event, ZuUniqueID in_midiTargetID, bool& io_bCheckParent,
                                       CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID);
  // ZU_Success: play now; ZU_PartialSuccess: the play was deferred; or the failure to defer it.
  ZURESULT HandleInitialDelay(ZuPBIParams& io_params);
  // The request plays again after the delay (seconds), through a play-and-continue pending action.
  // ZU_Fail when no continuation list can be had, ZU_InsufficientMemory; nothing is queued then.
  ZURESULT DelayPlayback(ZuReal64 in_fDelay, ZuPBIParams& io_params);
  // A continuous container's item failed to play: the chain goes on with the next item it can have.
  // ZU_Fail without a continuation list or when the chain has nothing left (the list is dropped).
  ZURESULT PlayAndContinueAlternate(ZuPBIParams& io_params);

  // A play-and-continue action of the request's on the continuation list, for the target; null when
  // out of memory. The caller owns its creation reference.
  static CZuActionPlayAndContinue* CreateDelayedAction(ZuContParams& in_cont, const ZuPBIParams& in_params,
                                                       ZuUniqueID in_targetID);
  // The action waits on the audio manager's pending list for the samples plus the request's frame
  // offset. ZU_InsufficientMemory (nothing queued, the action untouched but for its fades).
  // out_ppWaiting, when given, gets the pending action while it waits in the list, else null.
  static ZURESULT CreateDelayedPendingAction(ZuContParams& in_cont, ZuPBIParams& in_params, ZuInt32 in_iSamples,
                                             CZuActionPlayAndContinue* in_pAction,
                                             ZuPendingAction** out_ppWaiting = nullptr);

  // Inherited settings, from the nearest node up (this one included) that overrides them, else the top.
  ZuBelowThresholdBehavior GetVirtualBehavior(ZuVirtualQueueBehavior& out_eQueue) const;
  // Priority 50 when the sum is not finite; the distance offset only when it applies and is finite.
  PriorityInfo GetPriority(CZuRegisteredObj* in_pGameObj) const;
  MidiPlayOnNoteType GetMidiPlayOnNoteType() const;
  bool IsMidiBreakLoopOnNoteOff() const;
  bool GetMidiNoteOnAction() const;
  MidiEventActionType GetMidiNoteOffAction() const;
  MidiEventActionType GetMidiEventAction(const ZuMidiEventEx& in_event) const;
  bool IsMidiNoteTracking(ZuInt32& out_iRootNote) const;

  // Lower-engine commands queued from now on start as a group of their own.
  static void IncrementLESyncCount();
  virtual void UnmuteAllObj(CZuRegisteredObj* in_pGameObj);
  // Stores the behaviour; KillIfOneShotElseVirtual makes voices that go virtual resume from the
  // elapsed time, any other restores the authored queue behaviour.
  virtual void SetBelowThresholdBehavior(ZuBelowThresholdBehavior in_eBehavior);

  // The property bundle, then the ranged bundle; ZU_Fail for any failure but short bytes.
  ZURESULT SetInitialParams(ZuReadCursor& io_cur) override;
  ZURESULT SetAdvSettingsParams(ZuReadCursor& io_cur) override;
  // The node's own value, then its randomizer range: a range of (0, 0) only clears an existing one.
  void SetZuProp(ZuPropID in_eProp, ZuReal32 in_fValue, ZuReal32 in_fMin, ZuReal32 in_fMax) override;
  void SetZuProp(ZuPropID in_eProp, ZuInt32 in_iValue, ZuInt32 in_iMin, ZuInt32 in_iMax) override;
  using CZuParameterNodeBase::SetZuProp;
  void SetOverrideAnalysis(bool in_bOn);
  void SetNormalizeLoudness(bool in_bOn);
  void SetEnableEnvelope(bool in_bOn);
  bool ParamOverriden(ZuRtpcPropID in_eProp) const override;
  bool ParamMustNotify(ZuRtpcPropID in_eProp) const override;
  ZURESULT GetAudioParameters(ZuSoundParams& io_params, ZuMutedMap& io_muted, const ZuRTPCKey& in_key,
                              ZuPBIModValues* io_pRanges, ZuModulatorToTriggerArray* io_pModulators,
                              bool in_bBusCheck = true, CZuParameterNodeBase* in_pStopNode = nullptr,
                              CZuParameterNodeBase* in_pPrevious = nullptr) override;
  // When the node decides effects (it overrides them or is the top), its bypass-all for the game
  // object and true; false otherwise.
  bool GetBypassAllFX(CZuRegisteredObj* in_pGameObj, ZuInt16& out_iBypass);

  // True when the node is this node or one of its ancestors, or, from the first node up that has
  // an output bus, that bus or one of its parent buses.
  bool IsOrIsChildOf(const CZuParameterNodeBase* in_pNode) const;

  ZuPropBundle<RANGED_MODIFIERS<ZuPropValue>, ZuMemID_Structure> m_ranges;
  ZuUInt8 m_eCurVirtualQueueBehavior : 3;
  ZuUInt8 m_eVirtualQueueBehavior : 3;
  ZuUInt8 m_eBelowThresholdBehavior : 4;
  bool m_bOverrideAnalysis : 1;
  bool m_bNormalizeLoudness : 1;
  bool m_bEnableEnvelope : 1;

 protected:
  CZuParameterNode(ZuUniqueID in_id, bool in_bIsBus);
};
