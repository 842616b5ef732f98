// One playback instance: one sound playing once on one game object for one playing ID. It holds the
// request's identity, the fades of play, stop, pause and resume, pause counting, seeks, the loop
// count, the voice's priority and limiters, its media and MIDI note, and turns every transport
// request into a command for the lower engine's queue, which reports back through the transport
// callbacks and Destroy.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuCtxState.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectSlots.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSource.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransition.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransportAware.h"
#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuCntrHistory.h"
#include "ZU/SoundEngine/Common/ZuGameSyncScope.h"
#include "ZU/SoundEngine/Common/ZuMidiEventEx.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuAudioFormat.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuLimiter.h"
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuUserParams.h"
#include "ZU/SoundEngine/Common/ZuVirtualBehavior.h"

class CZuVPLSrcCbxNode;
class CZuParameterNodeBase;
class CZuRegisteredObj;
class CZuSoundBase;
class CZuPBIAware;
class CZuMidiNoteState;
struct ZuPBIParams;

enum ZuPitchShiftType {
  PitchShiftType_LinearInterpolate = 0,
  PitchShiftType_LinearConstant = 1,
};

enum ZuPBIStopMode {
  ZuPBIStopMode_Normal = 0,
  ZuPBIStopMode_StopAndContinue = 1,
  ZuPBIStopMode_StopAndContinueSequel = 2,
};

struct PriorityInfoCurrent {
  ZuPriorityStruct currentPriority;
  PriorityInfo priorityInfo;
  ZuReal32 GetCurrent() const { return currentPriority.priority; }
};

// ---- begin: instance parameters, priority and virtual voices (types) ----
struct ActionParams;
struct TransParamsBase;
class CZuAttenuation;
class CZuConversionTable;
class CZuUsageSlot;
struct ZuInitialSoundParams;

// One queued context notification (the renderer's queue links them).
struct ZuCtxNotifItem {
  enum Origin : ZuUInt8 { Origin_Pool = 0, Origin_Heap = 1, Origin_Instance = 2 };
  ZuCtxNotifItem* pNextItem = nullptr;
  CZuPBI* pPBI = nullptr;
  ZuReal32 fEstimatedLength = 0.f;  // ms, with CtxStatePlay
  ZuCtxState state = CtxStateStop;
  ZuCtxDestroyReason DestroyReason = CtxDestroyReasonFinished;
  Origin eOrigin = Origin_Pool;
  bool bQueued = false;  // an instance's record is in the queue
};
// ---- end: instance parameters, priority and virtual voices (types) ----

class CZuPBI : public CZuTransportAware, public ITransitionable, public CZuBehavioralCtx, public CZuGameSyncScope {
 public:
  static const ZuUInt32 kNoStopOffset = 0xFFFFFFFFu;

  enum PBIInitialState {
    PBI_InitState_Playing = 0,
    PBI_InitState_Paused = 1,
    PBI_InitState_Stopped = 2,
  };

  struct PlaybackTransition {
    CZuTransition* pvPSTrans = nullptr;  // play or stop fade
    CZuTransition* pvPRTrans = nullptr;  // pause or resume fade
  };

  // An instance that no play created (the lower engine's and the limiters' tests build these): no
  // node, no playing ID, exempt from limiters.
  CZuPBI();
  // The instance of a play request: copies the request's identity and takes the next sequence ID
  // unless the request continues an earlier voice.
  CZuPBI(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
         const PriorityInfoCurrent& in_priority, ZuUInt32 in_uSourceOffset);
  // Leaves its limiters and takes its pending context notifications with it.
  ~CZuPBI() override;

  // The context, the global limiter, the playing ID and the media. ZU_Fail without a playing ID;
  // otherwise the first failure.
  ZURESULT Init() override;
  // Gives back everything the instance took; the playing ID last, which may end it.
  virtual void Term(bool in_bFailedToInit);
  // Out of the limiters, then the node's play counts down, once.
  void GiveBackPlayCount();

  // Loop count from the sound.
  void _InitPlay();
  // Gives the path the node's ID and the playing ID.
  void OnPathAdded(CZuPath* in_pPath) override;
  // Queues the play (paused or not) to the lower engine, after starting the fade-in; the queue's
  // failure is returned.
  ZURESULT _Play(const TransParamsBase& in_transParams, bool in_bPaused, bool in_bForceIgnoreSync);
  // A stop request: at once for a paused or pausing voice, else through the stop fade.
  void _Stop(const TransParamsBase& in_transParams, bool in_bUseMinTransTime);
  // The stop itself, once.
  virtual void _Stop(ZuPBIStopMode in_eMode, bool in_bHasNotStarted);
  void StopWithMinTransTime();
  // Stops for a limit; a fade in progress ends at once.
  void Kick(KickFrom in_eReason);
  // Counted pause, through the pause fade.
  void _Pause(const TransParamsBase& in_transParams);
  virtual void _Pause(bool in_bFromTransition);
  // Counted resume; a master resume clears the count.
  void _Resume(const TransParamsBase& in_transParams, bool in_bIsMasterResume);
  virtual void _Resume();

  virtual void PlayToEnd(CZuParameterNodeBase* in_pNode);
  virtual void SeekTimeAbsolute(ZuInt32 in_iSamples);
  // Milliseconds at the engine's rate; a negative time seeks to 0.
  virtual void SeekTimeAbsolute(ZuInt32 in_iMs, bool in_bSnapToMarker);
  // A fraction of the duration, clamped to [0, 1]; NaN is 0.
  virtual void SeekPercent(ZuReal32 in_fPercent, bool in_bSnapToMarker);

  // A global or node action aimed at this voice's game object and playing ID.
  void ProcessCommand(ActionParams& in_params);
  void UpdateTransition(bool in_bIsPlayStop, TransitionTargets in_eTarget, const TransParamsBase& in_params);
  void TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) override;

  // The lower engine lets go of the voice; the renderer terminates it at the end of the frame.
  void Destroy(ZuCtxDestroyReason in_eReason);
  void ProcessContextNotif(ZuCtxState in_eState, ZuCtxDestroyReason in_eReason, ZuReal32 in_fEstimatedLength);

  virtual void SetEstimatedLength(ZuReal32) {}
  virtual void SetPauseStateForContinuous(bool) {}
  virtual void PrepareSampleAccurateTransition() {}
  virtual void MonitorFade(ZuIntPtr, ZuReal32) {}

  // Transport callbacks of the lower engine's voice.
  void Play(ZuReal32 in_fDuration) override;
  void Stop() override { m_State = CtxStateStop; }
  void Pause() override { m_State = CtxStatePause; }
  void Resume() override { m_State = CtxStatePlay; }
  void NotifAddedAsSA() override { m_State = CtxStatePlay; }

  void NotifyParamChanged(bool in_bLiveEdit, ZuUInt32) override { RecalcNotification(in_bLiveEdit); }
  void NotifyParamsChanged(bool in_bLiveEdit, const ZuPropertyBitArray&) override {
    RecalcNotification(in_bLiveEdit);
  }

  ZuUniqueID GetInstigatorID() const;
  // The sound's loop offsets in frames of the media (seconds x rate + 0.5, floored; 0 without a
  // sound or for a value that is negative or not a number).
  ZuUInt32 GetLoopStartOffsetFrames() const;
  ZuUInt32 GetLoopEndOffsetFrames() const;
  // The sound's loop crossfade, trims and source fades (seconds); without a sound 0 s, and the
  // curves the properties default to.
  ZuReal32 GetLoopCrossfadeSeconds() const;
  void LoopCrossfadeCurveShape(ZuCurveInterpolation& out_up, ZuCurveInterpolation& out_down) const;
  void GetTrimSeconds(ZuReal32& out_fBegin, ZuReal32& out_fEnd) const;
  void GetSourceFade(ZuReal32& out_fBegin, ZuCurveInterpolation& out_eBeginCurve, ZuReal32& out_fEnd,
                     ZuCurveInterpolation& out_eEndCurve) const;
  // The ID of the bus the voice mixes into; 0 without one.
  ZuUniqueID GetBusOutputProfilingID() const;
  // Effect bypasses changed on the node: bypass-all is kept here, a slot's bypass and the refresh
  // of every slot go to the lower-engine voice when it is connected.
  void NotifyBypassAllFX(bool in_bBypass) { m_EffectiveParams.iBypassAllFX = in_bBypass ? 1 : 0; }
  void NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass);
  void NotifyBypassFX();
  CZuTransition* GetPlayStopTransition() const { return m_PBTrans.pvPSTrans; }
  CZuTransition* GetPauseResumeTransition() const { return m_PBTrans.pvPRTrans; }
  // The voice belongs to the note until it ends; a reference is held. Not attached when no list item
  // can be had.
  void AssignMidiNoteState(CZuMidiNoteState* in_pNote);

  // A new instance in object memory, null without memory; Free destroys and frees one.
  static CZuPBI* Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                        const PriorityInfoCurrent& in_priority, ZuUInt32 in_uSourceOffset);
  static void Free(CZuPBI* in_pPBI);

  // The next sequence ID; 0 is never given.
  static ZuUInt32 NextSequenceID();
  static ZuUInt32 m_CalSeqID;

  // Limiter side of the voice. The key the limiters sort by.
  ZuPriorityStruct GetPriorityKey() const {
    ZuPriorityStruct k = m_PriorityInfoCurrent.currentPriority;
    k.pipelineID = m_PipelineID;
    return k;
  }
  // Adds the voice to every limiter of its list; those it cannot enter leave the list.
  void AddToLimiters() {
    for (ZuUInt32 i = 0; i < m_LimiterArray.Length();) {
      if (m_LimiterArray[i]->Add(this) == ZU_Success) ++i;
      else m_LimiterArray.Erase(i);
    }
  }
  // A limiter is going or is being emptied: the voice forgets it.
  void ForgetLimiter(CZuLimiter* in_pLimiter) { m_LimiterArray.Remove(in_pLimiter); }
  // Audible in the lower engine: a voice with a mix connection that is not silent; after its first
  // buffer a connection is silent only when it was silent in the previous buffer too.
  bool IsAudibleInLowerEngine() const;
  CZuParameterNodeBase* GetSoundNode() const { return m_pParamNode; }

  ZuPlayingID GetPlayingID() const { return m_UserParams.PlayingID(); }
  ZuUInt32 GetRegisteredNotif() const { return m_uRegisteredNotif; }
  ZuSrcTypeInfo* GetSrcTypeInfo() { return m_pSource ? m_pSource->GetSrcTypeInfo() : nullptr; }
  ZuReal32 GetEffectivePitch() const { return m_EffectiveParams.fPitch; }

  // The lower engine asks before it brings a virtual voice back; an instance that plays one sound has
  // nothing to do.
  virtual ZURESULT NotifyVirtualOff(ZuUInt32 in_eBehavior);
  ZuUInt32 GetAndClearStopOffset() {
    const ZuUInt32 u = m_ulStopOffset;
    m_ulStopOffset = kNoStopOffset;
    return u;
  }
  // The node's insert effects as this voice's game object sees them; a voice that plays directly
  // has none (null slots, empty descriptors, no media).
  const ZuEffectSlots* GetFXs() const;
  // The slot's effect with one reference for the descriptor (none for an empty slot), and its bypass.
  void GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc) const;
  // The media ID at that index of the slot's effect, or all ones.
  void GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID) const;
  // The slot's effect changed on the node: the lower-engine voice rebuilds it.
  void UpdateFX(ZuUInt32 in_uSlot);

  CZuSource* m_pSource;
  // In the renderer's list of voices, both links on one line: a voice leaves it without a search.
  CZuPBI* pNextItem = nullptr;
  CZuPBI* pPrevItem = nullptr;
  // Read every buffer by the voice's pre-pass, the pull and the end of the frame: together, on one
  // cache line up to the flags (with 64-bit pointers the fields above bring this block to the start
  // of a line; the priority behind the flags runs into the next).
  CZuVPLSrcCbxNode* m_pCbx;
  ZuAudioFormat m_sMediaFormat;
  union {
    ZuUInt32 m_uSeekPosition;  // engine-rate samples
    ZuReal32 m_fSeekPercent;   // fraction of the duration
  };
  ZuInt32 m_iFrameOffset;  // frames before the voice starts; the chain lowers it each frame
  ZuUInt32 m_ulStopOffset;  // all ones: none
  ZuPBIModValues m_Ranges;  // randomized offsets drawn for this voice
  ZuBelowThresholdBehavior m_eBelowThresholdBehavior;
  ZuUInt32 m_eInitialState : 3;  // PBIInitialState
  ZuUInt32 m_State : 4;          // ZuCtxState: Stop, Pause or Play
  ZuUInt32 m_ePitchShiftType : 3;
  ZuUInt32 m_bNeedNotifyEndReached : 1;
  ZuUInt32 m_bIsNotifyEndReachedContinuous : 1;
  ZuUInt32 m_bRequiresPreBuffering : 1;
  ZuUInt32 m_bSeekDirty : 1;
  ZuUInt32 m_bSeekRelativeToDuration : 1;
  ZuUInt32 m_bSnapSeekToMarker : 1;
  ZuUInt32 m_bIsExemptedFromLimiter : 1;
  ZuUInt32 m_bWasStopped : 1;
  ZuUInt32 m_bWasPreStopped : 1;
  ZuUInt32 m_bTerminatedByStop : 1;
  ZuUInt32 m_bPlayFailed : 1;
  ZuUInt32 m_bWasPaused : 1;
  ZuUInt32 m_bInitPlayWasCalled : 1;
  ZuUInt32 m_bNeedsFadeIn : 1;
  ZuUInt32 m_bFirstInSequence : 1;
  ZuUInt32 m_bSequenceIDGiven : 1;  // m_PriorityInfoCurrent's seqID came with the play: it may follow a voice
  ZuUInt32 m_bWasKicked : 1;
  ZuUInt32 m_eWasKickedForMemory : 3;  // KickFrom, meaningful once m_bWasKicked
  ZuUInt32 m_bIsVirtual : 1;
  ZuUInt32 m_bWasPlayCountDecremented : 1;  // the counts of the voice are already undone
  ZuUInt32 m_bPlayingIDRegistered : 1;      // Init registered with the playing-ID manager
  ZuUInt32 m_bOwnsSource : 1;               // m_pSource is a copy bound to an external source
  PriorityInfoCurrent m_PriorityInfoCurrent;
  ZuLimiters m_LimiterArray;

  // What a stop and a voice's end touch, packed behind the block above: with many voices playing a
  // voice is cold when it ends, and each further line it spreads over is one more miss.
  // In the node's bucket of voices by playing ID, behind the ID its walk compares, and the fades
  // that a stop of the matching voice reads next: one line with 64-bit pointers.
  UserParams m_UserParams;
  CZuPBI* pNextIDItem = nullptr;
  CZuPBI* pPrevIDItem = nullptr;
  PlaybackTransition m_PBTrans;
  // Commands of this voice in the lower engine's queue, as of the queue's generation beside it: an
  // ending voice skips the queue scan when there are none.
  ZuUInt32 m_uQueuedCmds = 0;
  ZuUInt32 m_uCmdGeneration = 0;
  // Notifications of this voice in the renderer's queue (under its lock): destruction skips the
  // queue scan when there are none.
  ZuUInt32 m_uQueuedNotifs = 0;
  ZuReal32 m_fPlayStopFadeRatio = 1.f;
  ZuReal32 m_fPauseResumeFadeRatio = 1.f;
  ZuReal32 m_fPlaybackSpeed;
  // In the node's list of its voices, linked both ways.
  CZuPBI* pNextLightItem = nullptr;
  CZuPBI* pPrevLightItem = nullptr;
  ZuMediaRef m_mediaRef;
  CZuMidiNoteState* m_pMidiNote = nullptr;
  CZuModulatorData m_ModulatorData;
  // The voice's own destruction record: never allocated.
  ZuCtxNotifItem m_destroyNotif{nullptr, this, 0.f, CtxStateToDestroy, CtxDestroyReasonFinished,
                                ZuCtxNotifItem::Origin_Instance, false};

  // ---- begin: instance parameters, priority and virtual voices (ZuPBIParameters.cpp) ----
  // Effective parameters from the node, its control bus and the mute map; null: computed anew.
  void RefreshParameters(ZuInitialSoundParams* in_pInitial = nullptr) override;
  void RefreshNonAdditive() override;
  // One parameter change; in_param holds the property ID in its low byte, the slot in the next.
  // Those the instance does not keep itself go to the context.
  void UpdateTargetParam(const ZuParamSourceInfo& in_src, ZuUInt32 in_param, ZuUInt32 in_pushed, ZuReal32 in_fValue,
                         ZuReal32 in_fDelta) override;
  void UpdateBypass(ZuUInt32 in_propIndexed, ZuInt16 in_iDelta);
  // Mute map; each change recomputes the effective fade.
  void MuteNotification(ZuReal32 in_fRatio, const ZuMutedMapItem& in_item, bool in_bPrioritize);
  ZURESULT SetMuteMapEntry(const ZuMutedMapItem& in_item, ZuReal32 in_fRatio);
  void RemoveAllVolatileMuteItems();
  void CalculateMutedEffectiveVolume() override;
  // Priority: clamped to [0, 100]; the limiters move the voice before it stores the value, and a
  // value that is not finite is never stored (voice and limiters keep the same key).
  void UpdatePriority(ZuReal32 in_fPriority);
  void UpdatePriorityWithDistance(CZuAttenuation* in_pAttenuation, ZuReal32 in_fDistance) override;
  ZuReal32 ComputePriorityWithDistance(ZuReal32 in_fDistance) const;
  ZuReal32 ComputePriorityOffset(ZuReal32 in_fDistance, const CZuConversionTable* in_pDryVolumeCurve) const;
  // Virtual voices.
  void VirtualPositionUpdate();
  // A virtual voice's path follows the automation's looping; an idle looping continuous path restarts.
  void FollowPathWhileVirtual();
  // The below-threshold behaviour, resolved from the node once; out_eVirtual gets the queue behaviour.
  ZuBelowThresholdBehavior GetVirtualBehavior(ZuUInt32& out_eVirtual);
  void Virtualize();
  void Devirtualize(bool in_bAllowKick = true);
  void ForceVirtualize(KickFrom in_eReason);
  void VirtualizeForInterruption();
  bool ShouldChangeVirtualBehaviourForInterruption();
  void DevirtualizeForInterruption();
  // Limiter membership.
  void UpdateLimiters();
  void ClearLimiters();
  void TriggerModulators(const ZuModulatorToTriggerArray& in_modulators, bool in_bFirstPlay);
  virtual void GetModulatorTriggerParams(ZuModulatorTriggerParams& out_params, bool in_bFirstPlay);
  // The release of the voice's modulators at frame 0, or no release pending when it has none.
  void ReleaseModulators();
  // Unloading: true when the voice must stop.
  bool NotifySlotUnloading(CZuUsageSlot* in_pSlot);
  bool FindAlternateMedia();
  bool NotifyMediaUnloading(const void* in_pData, bool in_bAllowRelocation, bool in_bDropImmediately);
  bool IsSourceUsingThisMedia(const void* in_pData) const { return in_pData && in_pData == m_mediaRef.pDataPtr; }
  void UpdateSource(const ZuUInt8* in_pOldData, ZuUInt32 in_uSourceID);
  // The scope of the voice's game-sync values.
  ZuRTPCKey GetRTPCKey() const;

  ZuMutedMap m_mapMutedNodes;
  ZuReal32 m_fDistancePriorityPart = 0.f;  // what the last distance update added to the base priority
  bool m_bVirtualBehaviorCached = false;
  // ---- end: instance parameters, priority and virtual voices ----

  CZuPBIAware* m_pInstigator = nullptr;
  PlayHistory m_CntrHistArray;
  ZuInt16 m_LoopCount;  // 1 once, 0 infinite
  ZuMidiEventEx m_midiEvent;
  ZuUInt32 m_ulPauseCount = 0;
  ZuUInt32 m_eVirtualBehavior;

 private:
  CZuPBI(const CZuPBI&) = delete;
  CZuPBI& operator=(const CZuPBI&) = delete;
  // The context's own Term runs inside Term(bool); a voice is never terminated by it alone.
  using CZuBehavioralCtx::Term;

  void InitMembers();
  ZURESULT Enqueue(ZuUInt32 in_eType);
  // Leaves both fades.
  void RemoveTransitions();
  void PausePlayStopTransition(bool in_bPause);
  void RecordKick(KickFrom in_eReason);
};
