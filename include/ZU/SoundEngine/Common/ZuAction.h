// Actions: the units of work of an event. Each is an authored object of the Actions table, created
// from its 16-bit type code (high byte the operation, low byte the scope) and read from its item.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuCntrHistory.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuDelayContinuousParams.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuMidiEventEx.h"
#include "ZU/SoundEngine/Common/ZuObjectIDext.h"
#include "ZU/SoundEngine/Common/ZuPathInfo.h"
#include "ZU/SoundEngine/Common/ZuPropBundle.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ZuPendingAction;

typedef ZuUInt16 ZuActionType;
enum : ZuActionType {
  ZuActionType_None = 0x0000,
  ZuActionType_Stop_E = 0x0102,
  ZuActionType_Stop_E_O = 0x0103,
  ZuActionType_Stop_ALL = 0x0104,
  ZuActionType_Stop_ALL_O = 0x0105,
  ZuActionType_Pause_E = 0x0202,
  ZuActionType_Resume_E = 0x0302,
  ZuActionType_Play = 0x0403,
  ZuActionType_PlayAndContinue = 0x0503,
  ZuActionType_Mute_M = 0x0602,
  ZuActionType_Unmute_M = 0x0702,
  ZuActionType_SetPitch_M = 0x0802,
  ZuActionType_SetVolume_M = 0x0A02,
  ZuActionType_SetVolume_O = 0x0A03,
  ZuActionType_UseState_E = 0x1002,
  ZuActionType_UnuseState_E = 0x1102,
  ZuActionType_SetState = 0x1204,
  ZuActionType_SetGameParameter = 0x1302,
  ZuActionType_ResetGameParameter = 0x1402,
  ZuActionType_Duck = 0x1820,
  ZuActionType_SetSwitch = 0x1901,
  ZuActionType_Break_E = 0x1A02,
  ZuActionType_Trigger = 0x1B00,
  ZuActionType_Seek_E = 0x1E02,
  ZuActionType_Release = 0x1F02,
  ZuActionType_SetHPF_M = 0x2002,
  ZuActionType_PlayEvent = 0x2103,
  ZuActionType_ResetPlaylist_E = 0x2202,
  ZuActionType_SetFX_M = 0x3102,
  ZuActionType_SetBypassFXSlot_M = 0x3302,
  ZuActionType_NoOp = 0x4000,
};

enum ZuValueMeaning : ZuUInt8 {
  ZuValueMeaning_Default = 0,
  ZuValueMeaning_Independent = 1,
  ZuValueMeaning_Offset = 2,
};


typedef ZuPropBundle<ZuPropValue, ZuMemID_Event> ZuActionPropBundle;
typedef ZuPropBundle<RANGED_MODIFIERS<ZuPropValue>, ZuMemID_Event> ZuActionRangeBundle;

class CZuAction : public CZuIndexableObj<CZuIndexable::Actions> {
 public:
  // Null for codes without a class (below 0x0100, above 0x37FF, and the engine's own kinds) and when
  // out of memory.
  static CZuAction* Create(ZuActionType in_eType);

  ZuObjectCategory Category() override { return ObjCategory_Action; }

  virtual void SetElementID(FenvoObjectIDext in_id) {
    m_ulElementID = in_id.id;
    m_bIsBusElement = in_id.bIsBus;
  }
  // One property and its range; ZU_Fail when the bundle cannot grow.
  virtual ZURESULT SetZuProp(ZuPropID in_id, ZuReal32 in_value, ZuReal32 in_min, ZuReal32 in_max);
  virtual ZURESULT SetZuProp(ZuPropID in_id, ZuInt32 in_value, ZuInt32 in_min, ZuInt32 in_max);
  // What the action does when its pending action falls due. The kinds' bodies come with event
  // posting; until then every kind does nothing and succeeds.
  virtual ZURESULT Execute(ZuPendingAction* in_pAction);
  // The kind's part of the item, after the ranged bundle.
  virtual ZURESULT SetActionParams(ZuReadCursor& io_cur);
  virtual ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur);

  // The item body, from its ID. An item of another type code changes nothing and succeeds.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pBody, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pBody, in_uSize));
  }

  // The delay in samples and the transition time in ms, drawn from their ranges.
  ZuInt32 GetDelayTime() const { return RandomisedInt(ZuPropID_DelayTime); }
  ZuInt32 GetTransitionTime() const { return RandomisedInt(ZuPropID_TransitionTime); }

  // The target from the bus or node table with a reference taken (the caller releases it), or null.
  CZuIndexable* GetAndRefTarget() const;

  void SetPlayDirectly(bool in_b) { m_bPlayDirectly = in_b; }
  bool PlayDirectly() const { return m_bPlayDirectly; }
  ZuActionType ActionType() const { return m_eActionType; }
  void ActionType(ZuActionType in_eType) { m_eActionType = in_eType; }
  ZuUniqueID ElementID() const { return m_ulElementID; }
  bool IsBusElement() const { return m_bIsBusElement; }
  ZuCurveInterpolation FadeCurve() const { return (ZuCurveInterpolation)m_eFadeCurve; }
  bool WasLoadedFromBank() const { return m_bWasLoadedFromBank; }

  // Next action of the owning event's list; an action is in one list at a time.
  CZuAction* pNextLightItem;
  bool m_bInEventList;
  ZuActionPropBundle m_props;
  ZuActionRangeBundle m_ranges;
  ZuUniqueID m_ulElementID;
  ZuActionType m_eActionType;
  ZuUInt8 m_eFadeCurve : 5;
  ZuUInt8 m_bWasLoadedFromBank : 1;
  ZuUInt8 m_bIsBusElement : 1;
  ZuUInt8 m_bPlayDirectly : 1;

 protected:
  explicit CZuAction(ZuActionType in_eType);
  ~CZuAction() override {}

  // The fade-curve byte that starts most kinds' parameters (low 5 bits kept).
  void ReadFadeCurve(ZuReadCursor& io_cur) { m_eFadeCurve = io_cur.U8() & 0x1F; }

 private:
  ZuInt32 RandomisedInt(ZuPropID in_id) const;
  void ConvertDelayToSamples();
  ZURESULT SetPropAndRange(ZuPropID in_id, ZuPropValue in_value, ZuPropValue in_min, ZuPropValue in_max,
                           bool in_bFloat);
};

// Allocates a kind in the action category and constructs it; null when out of memory.
template <class T>
T* ZuNewAction(ZuActionType in_eType) {
  return ZuNewIndexable<T>(in_eType);
}

// ---- play and the kinds without parameters

class CZuActionPlay : public CZuAction {
 public:
  static CZuActionPlay* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionPlay>(in_eType); }
  ZURESULT SetActionParams(ZuReadCursor& io_cur) override;
  // The container history the play starts from: none for a play from an event.
  virtual void GetHistArray(ZuCntrHistArray& out_history) { out_history = ZuCntrHistArray(); }
  // Plays the target unless the probability draw says no.
  ZURESULT Execute(ZuPendingAction* in_pAction) override;
  // False when a probability below 100 percent skips this play (a draw only when there is one).
  bool DrawProbability() const;

  ZuBankID m_bankID;
  ZuUInt32 m_bankType;

  explicit CZuActionPlay(ZuActionType in_eType) : CZuAction(in_eType), m_bankID(0), m_bankType(ZuBankType_User) {}
};

class CZuContinuationList;
class CZuContinuousPBI;
class CZuMidiNoteState;
class CZuPBIAware;
class CZuParameterNodeBase;
class CZuRegisteredObj;
class CZuTransition;

// The fades a chain of continuous items shares: play/stop and pause/resume.
struct PlaybackTransition {
  CZuTransition* pvPSTrans;
  CZuTransition* pvPRTrans;
};

// The engine's own play of the next item of a continuous playback (never made from a bank item): it
// holds a reference on the chain's continuation list; its pending action is the registered user of
// the chain's fades.

class CZuActionPlayAndContinue : public CZuActionPlay {
 public:
  // Null when out of memory.
  static CZuActionPlayAndContinue* Create(ZuActionType in_eType, CZuContinuationList* in_pContList);

  CZuContinuationList* ContinuationList() const { return m_pContList; }
  void SetHistory(const PlayHistory& in_history) { m_PlayHistory = in_history; }
  const PlayHistory& History() const { return m_PlayHistory; }
  void GetHistArray(ZuCntrHistArray& out_history) override { out_history = m_PlayHistory.HistArray; }

  // The owner becomes a user of the new fade (kept only when that succeeds) and stops being one of
  // the old fade.
  ZURESULT SetPlayStopTransition(CZuTransition* in_pTransition, ZuPendingAction* in_pOwner);
  ZURESULT SetPauseResumeTransition(CZuTransition* in_pTransition, ZuPendingAction* in_pOwner);
  void UnsetPlayStopTransition();
  void UnsetPauseResumeTransition();
  // A resumed pending action: a pause fade still fading out is let go.
  void Resume();
  // The node (or dynamic sequence) that instigated the chain, with a reference; a node counts as
  // active until the next item plays or the action goes.
  void SetInstigator(CZuPBIAware* in_pInstigator);
  void SetInitialPlaybackState(ZuUInt8 in_eState) { m_InitialPlaybackState = in_eState; }
  void StartAsPaused() { m_InitialPlaybackState = 1; }
  void SetIsFirstPlay(bool in_bIsFirstPlay) { m_bIsfirstPlay = in_bIsFirstPlay; }
  void SetSAInfo(ZuUniqueID in_seqID) { m_SA_sequenceID = in_seqID; }
  // The chain's path, kept alive as a potential user while the action waits; null drops it. The
  // failure of that registration, with the path left behind.
  ZURESULT SetPathInfo(const ZuPathInfo* in_pPathInfo);
  const ZuPathInfo& PathInfo() const { return m_PathInfo; }
  // The crossfade partner to fade out when this item starts.
  void SetFadeBack(CZuContinuousPBI* in_pPBI, ZuTimeMs in_CrossFadeTime) {
    m_pPreviousPBI = in_pPBI;
    m_FadeOutTimeForLast = in_CrossFadeTime;
    m_bNeedNotifyDelay = false;
  }
  void UnsetFadeBack(CZuContinuousPBI* in_pPBI) {
    if (m_pPreviousPBI == in_pPBI) m_pPreviousPBI = nullptr;
  }
  void SetDelayParams(const DelayContinuousParams& in_params) { m_delayParams = in_params; }
  void SetPBIType(ZuUInt8 in_ePBIType) { m_ePBIType = in_ePBIType; }
  // The MIDI note the chain plays: the event, and the note state (with a reference), which lists this
  // action with what its note-off does (the listing is skipped when no item can be had).
  void AssignMidi(ZuUInt8 in_eMidiAction, CZuMidiNoteState* in_pNoteState, const ZuMidiEventEx& in_event);
  // A break at the node: false when the chain goes on with another item, true when the pending
  // action must go.
  bool BreakToNode(CZuParameterNodeBase* in_pBreakNode, CZuRegisteredObj* in_pGameObj, ZuPendingAction* in_pPending);
  // The note- or event-scoped modulator instances the chain keeps alive from one item to the next.
  void AssignModulator(const CZuModulatorData& in_data) {
    m_ActiveModulatorCtxs.Release();
    if (in_data.m_pData) in_data.m_pData->GetModulatorCtxs(ZuModulatorScope_NoteOrEvent, m_ActiveModulatorCtxs);
  }
  void AssignModulator(const CZuModCtxRefContainer& in_ctxs) { m_ActiveModulatorCtxs = in_ctxs; }
  bool HasModulator(const CZuModulatorCtx* in_pCtx) const { return m_ActiveModulatorCtxs.HasModulatorCtx(in_pCtx); }

  ZURESULT Execute(ZuPendingAction* in_pAction) override;

  explicit CZuActionPlayAndContinue(ZuActionType in_eType)
      : CZuActionPlay(in_eType), m_PBTrans{nullptr, nullptr}, m_pPreviousPBI(nullptr), m_FadeOutTimeForLast(0),
        m_bNeedNotifyDelay(true), m_bIsfirstPlay(false), m_bDecrementedInstigator(false), m_InitialPlaybackState(0),
        m_SA_sequenceID(0), m_TransitionParameters{0, ZuCurveInterpolation_Linear}, m_pTransitionOwner(nullptr),
        m_pInstigator(nullptr), m_ulPauseCount(0), m_delayParams{}, m_ePBIType(1), m_pMidiNote(nullptr),
        m_pContList(nullptr), m_PlayHistory{}, m_PathInfo{}, m_pPathOwner(nullptr) {}
  ~CZuActionPlayAndContinue() override;

  PlaybackTransition m_PBTrans;
  CZuContinuousPBI* m_pPreviousPBI;
  ZuTimeMs m_FadeOutTimeForLast;
  bool m_bNeedNotifyDelay;
  bool m_bIsfirstPlay;
  bool m_bDecrementedInstigator;
  ZuUInt8 m_InitialPlaybackState;  // playing 0, paused 1
  ZuUniqueID m_SA_sequenceID;
  TransParamsBase m_TransitionParameters;  // the next item's fade-in without a crossfade
  ZuPendingAction* m_pTransitionOwner;
  CZuPBIAware* m_pInstigator;
  ZuUInt32 m_ulPauseCount;
  DelayContinuousParams m_delayParams;
  ZuUInt8 m_ePBIType;  // of the play request: continuous (1) on creation
  ZuMidiEventEx m_midiEvent;
  CZuMidiNoteState* m_pMidiNote;
  CZuModCtxRefContainer m_ActiveModulatorCtxs;

 private:
  // Unregisters the path and releases its owner node.
  void DropPathInfo();
  void TrimHistory();
  // Once: the instigating node is no longer kept active for this action.
  void ReleaseInstigatorActivity();
  // The action leaves its note's list and lets go of the note.
  void ReleaseMidi();
  ZURESULT SetTransition(CZuTransition*& io_pField, CZuTransition* in_pTransition, ZuPendingAction* in_pOwner);
  void UnsetTransition(CZuTransition*& io_pField);

  CZuContinuationList* m_pContList;
  PlayHistory m_PlayHistory;
  ZuPathInfo m_PathInfo;
  CZuParameterNodeBase* m_pPathOwner;  // one reference
};

class CZuActionSetState : public CZuAction {
 public:
  static CZuActionSetState* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionSetState>(in_eType); }
  ZURESULT SetActionParams(ZuReadCursor& io_cur) override;
  ZURESULT Execute(ZuPendingAction* in_pAction) override;

  ZuStateGroupID m_ulStateGroupID;
  ZuStateID m_ulTargetStateID;

  explicit CZuActionSetState(ZuActionType in_eType)
      : CZuAction(in_eType), m_ulStateGroupID(0), m_ulTargetStateID(0) {}
};

class CZuActionSetSwitch : public CZuAction {
 public:
  static CZuActionSetSwitch* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionSetSwitch>(in_eType); }
  ZURESULT SetActionParams(ZuReadCursor& io_cur) override;
  // ZU_InvalidSwitchType for group 0; else the game-sync manager's result.
  ZURESULT Execute(ZuPendingAction* in_pAction) override;

  ZuSwitchGroupID m_ulSwitchGroupID;
  ZuSwitchStateID m_ulSwitchStateID;

  explicit CZuActionSetSwitch(ZuActionType in_eType)
      : CZuAction(in_eType), m_ulSwitchGroupID(0), m_ulSwitchStateID(0) {}
};

// Kinds whose item carries no parameters of their own.
template <int T_TAG>
class CZuActionPlain : public CZuAction {
 public:
  static CZuActionPlain* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionPlain>(in_eType); }
  ZURESULT Execute(ZuPendingAction* in_pAction) override;
  explicit CZuActionPlain(ZuActionType in_eType) : CZuAction(in_eType) {}
};
// Use-state, break, trigger and play-event have bodies of their own.
template <int T_TAG>
ZURESULT CZuActionPlain<T_TAG>::Execute(ZuPendingAction*) {
  return ZU_Success;
}
template <>
ZURESULT CZuActionPlain<1>::Execute(ZuPendingAction* in_pAction);
template <>
ZURESULT CZuActionPlain<3>::Execute(ZuPendingAction* in_pAction);
template <>
ZURESULT CZuActionPlain<0>::Execute(ZuPendingAction* in_pAction);
template <>
ZURESULT CZuActionPlain<2>::Execute(ZuPendingAction* in_pAction);
typedef CZuActionPlain<0> CZuActionUseState;
typedef CZuActionPlain<1> CZuActionBreak;
typedef CZuActionPlain<2> CZuActionTrigger;
typedef CZuActionPlain<3> CZuActionPlayEvent;

// ---- kinds with an exception list

class CZuActionExcept : public CZuAction {
 public:
  // Reads the kind's fields, then its exception list.
  ZURESULT SetActionParams(ZuReadCursor& io_cur) override;
  // Var-int count, then count x (u32 ID, u8 is a bus). ZU_BankReadError when the count does not fit
  // the bytes left, ZU_Fail when the list cannot be reserved.
  ZURESULT SetExceptParams(ZuReadCursor& io_cur);

  ExceptionList m_listElementException;

  // Only an exact entry (ID and bus flag) excepts a node; its children are not excepted.
  bool IsExcepted(const CZuParameterNodeBase* in_pNode) const;
  // The reset-all walks: every node of the registry's list of modified nodes and of every game
  // object's list (or, with a game object, of its list only), each looked up with a reference and
  // given to in_fn unless excepted. The lists are copied first, since acting may change them; a
  // node gone by its turn is skipped.
  void ForEachModifiedNode(CZuRegisteredObj* in_pGameObj, void (*in_fn)(CZuParameterNodeBase*, void*),
                           void* in_pCookie) const;
  template <class F>
  void ForEachModifiedNode(CZuRegisteredObj* in_pGameObj, F in_fn) const {
    ForEachModifiedNode(in_pGameObj, [](CZuParameterNodeBase* p, void* c) { (*static_cast<F*>(c))(p); }, &in_fn);
  }

 protected:
  explicit CZuActionExcept(ZuActionType in_eType) : CZuAction(in_eType) {}
};

struct ActionParams;
struct ActionParamsExcept;
enum ActionParamType : int;

class CZuActionActive : public CZuActionExcept {
 public:
  // The kind's flags in a request.
  virtual void SetActionActiveParams(ActionParams& io_params) const;

  bool m_bApplyToStateTransitions;
  bool m_bApplyToDynamicSequence;

 protected:
  explicit CZuActionActive(ZuActionType in_eType)
      : CZuActionExcept(in_eType), m_bApplyToStateTransitions(false), m_bApplyToDynamicSequence(false) {}
  // u8 fade curve and u8 flags: bit 1 state transitions, bit 2 dynamic sequences, bit 0 the kind's.
  bool ReadFadeAndFlags(ZuReadCursor& io_cur);

  // The request to the target's instances; ZU_IDNotFound without a target.
  ZURESULT Exec(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID);
  // The request to every node and instance but the exceptions, dynamic sequences first.
  void AllExecExcept(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj, ZuPlayingID in_playingID);
  // With the dynamic-sequence flag: every loaded sequence gets the request. Without scratch memory
  // for their list the sequences are skipped.
  static void ExecOnDynamicSequences(const ActionParams& in_params);
  template <class FALL, class FONE>
  ZURESULT ExecActive(ActionParamType in_eType, ZuPendingAction* in_pAction, FALL&& in_allPending,
                      FONE&& in_onePending);
  bool IsAll() const { return (m_eActionType & 0xFF) == 0x04 || (m_eActionType & 0xFF) == 0x05; }
  bool IsOne() const { return (m_eActionType & 0xFF) == 0x02 || (m_eActionType & 0xFF) == 0x03; }
};

class CZuActionStop : public CZuActionActive {
 public:
  static CZuActionStop* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionStop>(in_eType); }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  ZURESULT Execute(ZuPendingAction* in_pAction) override;
  void SetActionActiveParams(ActionParams& io_params) const override;
  explicit CZuActionStop(ZuActionType in_eType) : CZuActionActive(in_eType) {}
};

class CZuActionPause : public CZuActionActive {
 public:
  static CZuActionPause* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionPause>(in_eType); }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  ZURESULT Execute(ZuPendingAction* in_pAction) override;
  void SetActionActiveParams(ActionParams& io_params) const override;
  bool m_bPausePendingResume;
  explicit CZuActionPause(ZuActionType in_eType) : CZuActionActive(in_eType), m_bPausePendingResume(true) {}
};

class CZuActionResume : public CZuActionActive {
 public:
  static CZuActionResume* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionResume>(in_eType); }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  ZURESULT Execute(ZuPendingAction* in_pAction) override;
  void SetActionActiveParams(ActionParams& io_params) const override;
  bool m_bIsMasterResume;
  explicit CZuActionResume(ZuActionType in_eType) : CZuActionActive(in_eType), m_bIsMasterResume(false) {}
};

class CZuActionResetPlaylist : public CZuActionActive {
 public:
  static CZuActionResetPlaylist* Create(ZuActionType in_eType) {
    return ZuNewAction<CZuActionResetPlaylist>(in_eType);
  }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  ZURESULT Execute(ZuPendingAction* in_pAction) override;
  explicit CZuActionResetPlaylist(ZuActionType in_eType) : CZuActionActive(in_eType) {}
};

// Reads nothing, not even an exception list.
class CZuActionRelease : public CZuActionActive {
 public:
  static CZuActionRelease* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionRelease>(in_eType); }
  ZURESULT SetActionParams(ZuReadCursor&) override { return ZU_Success; }
  ZURESULT Execute(ZuPendingAction* in_pAction) override;
  explicit CZuActionRelease(ZuActionType in_eType) : CZuActionActive(in_eType) {}
};

class CZuActionSetValue : public CZuActionExcept {
 public:
  // By type code: set or reset on the target, globally or for the posting game object, or the
  // reset-all walks. Missing targets do nothing; ZU_Success.
  ZURESULT Execute(ZuPendingAction* in_pAction) override;

  virtual void ExecSetValue(CZuParameterNodeBase* in_pNode) = 0;
  virtual void ExecSetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) = 0;
  virtual void ExecResetValue(CZuParameterNodeBase* in_pNode) = 0;
  virtual void ExecResetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) = 0;
  virtual void ExecResetValueExcept(CZuParameterNodeBase* in_pNode) = 0;
  virtual void ExecResetValueExcept(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) = 0;

 protected:
  explicit CZuActionSetValue(ZuActionType in_eType) : CZuActionExcept(in_eType) {}
};

class CZuActionMute : public CZuActionSetValue {
 public:
  static CZuActionMute* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionMute>(in_eType); }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  void ExecSetValue(CZuParameterNodeBase* in_pNode) override;
  void ExecSetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;
  void ExecResetValue(CZuParameterNodeBase* in_pNode) override;
  void ExecResetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;
  void ExecResetValueExcept(CZuParameterNodeBase* in_pNode) override;
  void ExecResetValueExcept(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;
  explicit CZuActionMute(ZuActionType in_eType) : CZuActionSetValue(in_eType) {}
};

// A value and its random range, drawn at execution.
struct ZuRandomisedFloat {
  ZuReal32 fValue;
  ZuReal32 fMin;
  ZuReal32 fMax;
  ZuReal32 Draw() const;
};

class CZuActionSetZuProp : public CZuActionSetValue {
 public:
  static CZuActionSetZuProp* Create(ZuActionType in_eType, ZuPropID in_ePropID) {
    CZuActionSetZuProp* p = ZuNewAction<CZuActionSetZuProp>(in_eType);
    if (p) p->m_ePropID = in_ePropID;
    return p;
  }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  // A drawn value that is not finite is dropped: the node keeps what it has.
  void ExecSetValue(CZuParameterNodeBase* in_pNode) override;
  void ExecSetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;
  void ExecResetValue(CZuParameterNodeBase* in_pNode) override;
  void ExecResetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;
  void ExecResetValueExcept(CZuParameterNodeBase* in_pNode) override;
  void ExecResetValueExcept(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;

  ZuPropID m_ePropID;
  ZuValueMeaning m_eValueMeaning;
  ZuRandomisedFloat m_value;

  explicit CZuActionSetZuProp(ZuActionType in_eType)
      : CZuActionSetValue(in_eType), m_ePropID(ZuPropID_Volume), m_eValueMeaning(ZuValueMeaning_Offset),
        m_value{0.f, 0.f, 0.f} {}
};

class CZuActionSetGameParameter : public CZuActionSetValue {
 public:
  static CZuActionSetGameParameter* Create(ZuActionType in_eType) {
    return ZuNewAction<CZuActionSetGameParameter>(in_eType);
  }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  // The node is not used; a value that is not finite is dropped.
  void ExecSetValue(CZuParameterNodeBase* in_pNode) override;
  void ExecSetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;
  void ExecResetValue(CZuParameterNodeBase* in_pNode) override;
  void ExecResetValue(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;
  void ExecResetValueExcept(CZuParameterNodeBase* in_pNode) override;
  void ExecResetValueExcept(CZuParameterNodeBase* in_pNode, CZuRegisteredObj* in_pGameObj) override;

  bool m_bBypassGameParameterInternalTransition;
  ZuValueMeaning m_eValueMeaning;
  ZuRandomisedFloat m_value;

  explicit CZuActionSetGameParameter(ZuActionType in_eType)
      : CZuActionSetValue(in_eType), m_bBypassGameParameterInternalTransition(false),
        m_eValueMeaning(ZuValueMeaning_Offset), m_value{0.f, 0.f, 0.f} {}
};

class CZuActionBypassFX : public CZuActionExcept {
 public:
  static CZuActionBypassFX* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionBypassFX>(in_eType); }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  ZURESULT Execute(ZuPendingAction* in_pAction) override;

  bool m_bIsBypass;
  ZuUInt8 m_uTargetMask;  // effect slot index

  explicit CZuActionBypassFX(ZuActionType in_eType) : CZuActionExcept(in_eType), m_bIsBypass(false), m_uTargetMask(0) {}
};

class CZuActionSetFX : public CZuActionExcept {
 public:
  static CZuActionSetFX* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionSetFX>(in_eType); }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  ZURESULT Execute(ZuPendingAction* in_pAction) override;

  bool m_bIsAudioDeviceElement;
  ZuUInt8 m_uSlotIndex;
  ZuUniqueID m_FXID;
  bool m_bIsShared;

  explicit CZuActionSetFX(ZuActionType in_eType)
      : CZuActionExcept(in_eType), m_bIsAudioDeviceElement(false), m_uSlotIndex(0), m_FXID(0), m_bIsShared(false) {}
};

class CZuActionSeek : public CZuActionExcept {
 public:
  static CZuActionSeek* Create(ZuActionType in_eType) { return ZuNewAction<CZuActionSeek>(in_eType); }
  ZURESULT SetActionSpecificParams(ZuReadCursor& io_cur) override;
  ZURESULT Execute(ZuPendingAction* in_pAction) override;

  bool m_bIsSeekRelativeToDuration;
  bool m_bSnapToNearestMarker;
  ZuRandomisedFloat m_position;

  explicit CZuActionSeek(ZuActionType in_eType)
      : CZuActionExcept(in_eType), m_bIsSeekRelativeToDuration(false), m_bSnapToNearestMarker(false),
        m_position{0.f, 0.f, 0.f} {}
};
