/*
 * Runs one voice from its creation to its end. Init joins the limiters and registers the voice
 * with its playing ID, _InitPlay and _Play start it, and Term gives back what it holds. Play,
 * pause, resume and seek requests are queued as commands for the lower engine, which answers
 * through Play and Destroy; their notices come back in ProcessContextNotif. Play/stop and
 * pause/resume each have their own transition and fade ratio, fed by TransUpdateValue, and the end
 * of a fade to 0 completes the stop or the pause.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSoundBase.h"

// Starts at 1 because the constructor reads a sequence ID of 0 as "none given".
ZuUInt32 CZuPBI::m_CalSeqID = 1;

namespace {
const ZuUInt32 kMidiVelocityParam = 129;
// MIDI status values with the low four bits cleared; an event's type has to be masked with 0xF0
// before it is compared with them.
const ZuUInt8 kNoteOff = 0x80, kNoteOn = 0x90, kNoteAftertouch = 0xA0;

// A null transition counts as not fading out, so an empty slot can be passed in directly.
bool IsFadingOut(const CZuTransition* in_p) { return in_p && in_p->IsFadingOut(); }
}  // namespace

ZuUInt32 CZuPBI::NextSequenceID() {
  const ZuUInt32 id = m_CalSeqID++;
  if (m_CalSeqID == 0) m_CalSeqID = 1;  // a wrap never hands out 0, which means "no sequence"
  return id;
}

// Both constructors call this before they apply their own values. A field taken from the
// parameters has to be assigned after the call or it is reset here.
void CZuPBI::InitMembers() {
  m_pSource = nullptr;
  m_pCbx = nullptr;
  m_fPlaybackSpeed = 1.f;
  m_uSeekPosition = 0;
  m_LoopCount = 1;
  m_iFrameOffset = 0;
  m_ulStopOffset = kNoStopOffset;
  m_eVirtualBehavior = 0;
  m_eBelowThresholdBehavior = ZuBelowThresholdBehavior_ContinueToPlay;
  m_eInitialState = PBI_InitState_Playing;
  m_State = CtxStateStop;
  m_ePitchShiftType = PitchShiftType_LinearInterpolate;
  m_bNeedNotifyEndReached = false;
  m_bIsNotifyEndReachedContinuous = false;
  m_bRequiresPreBuffering = true;
  m_bSeekDirty = false;
  m_bSeekRelativeToDuration = false;
  m_bSnapSeekToMarker = false;
  m_bIsExemptedFromLimiter = false;
  m_bWasStopped = false;
  m_bWasPreStopped = false;
  m_bTerminatedByStop = false;
  m_bPlayFailed = false;
  m_bWasPaused = false;
  m_bInitPlayWasCalled = false;
  m_bNeedsFadeIn = false;
  m_bFirstInSequence = false;
  m_bSequenceIDGiven = false;
  m_bWasKicked = false;
  m_eWasKickedForMemory = KickFrom_OverNodeLimit;
  m_bIsVirtual = false;
  m_bWasPlayCountDecremented = false;
  m_bPlayingIDRegistered = false;
  m_bOwnsSource = false;
  // The loop offsets are converted with this sample rate, so one second counts as 48000 frames
  // until another format is set.
  m_sMediaFormat.SetAll(48000, ZuChannelConfig(), 16, 2, ZU_INT, ZU_INTERLEAVED);
  m_sMediaFormat.channelConfig.uNumChannels = 1;
  m_sMediaFormat.channelConfig.eConfigType = 1;
  m_sMediaFormat.channelConfig.uChannelMask = 0x4;
}

CZuPBI::CZuPBI() {
  InitMembers();
  m_bIsExemptedFromLimiter = true;
  m_PriorityInfoCurrent.currentPriority.priority = 50.f;
  m_EffectiveParams.fPitch = 0.f;
}

CZuPBI::CZuPBI(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
               const PriorityInfoCurrent& in_priority, ZuUInt32 in_uSourceOffset)
    : CZuBehavioralCtx(in_params.pGameObj, in_pSound, in_params.bPlayDirectly) {
  InitMembers();
  m_pSource = in_pSource;
  m_pInstigator = in_params.pInstigator;
  m_UserParams.Init(in_params.userParams.CustomParam(), in_params.userParams.PlayingID());
  m_uSeekPosition = in_uSourceOffset;
  // An offset of 0 is no seek: the voice simply plays from the start.
  m_bSeekDirty = in_uSourceOffset != 0;
  m_bNeedsFadeIn = in_params.bNeedsFadeIn;
  m_bFirstInSequence = in_params.bIsFirst;
  m_PriorityInfoCurrent = in_priority;
  m_iFrameOffset = (ZuInt32)in_params.uFrameOffset;
  m_midiEvent = in_params.midiEvent;
  m_CntrHistArray = in_params.playHistory;
  m_EffectiveParams.fPitch = 0.f;
  // A voice that continues a given sequence keeps that ID and is exempt from the limiter.
  // Otherwise it draws an ID of its own and the exemption stays off.
  if (in_params.sequenceID != 0) {
    m_PriorityInfoCurrent.currentPriority.seqID = in_params.sequenceID;
    m_bIsExemptedFromLimiter = true;
    m_bSequenceIDGiven = true;
  } else {
    m_PriorityInfoCurrent.currentPriority.seqID = NextSequenceID();
  }
  // Has to follow the copy of in_priority above, which would overwrite it.
  m_PriorityInfoCurrent.currentPriority.pipelineID = m_PipelineID;

  // The voice's own game-sync scope; the context's key already names the game object.
  m_rtpcKey.playingID = GetPlayingID();
  if (const ZuUniqueID midiTarget = in_params.GetMidiTargetID()) m_rtpcKey.midiTargetID = midiTarget;
  if (m_midiEvent.IsValid()) {
    // The note goes into the key just for event types that carry one. A type of 0x93 masks to
    // 0x90, a note on, and its note number is used; a control change, 0xB0, gets 0xFF instead.
    const ZuUInt8 type = m_midiEvent.byType & 0xF0;
    m_rtpcKey.midiChannel = m_midiEvent.byChan;
    m_rtpcKey.midiNote = (type == kNoteOff || type == kNoteOn || type == kNoteAftertouch)
                             ? (ZuMidiNoteNo)m_midiEvent.NoteOnOff.byNote
                             : (ZuMidiNoteNo)0xFF;
  }
  // Completes the key. The velocity below is stored under it and Term removes the scope by it, so
  // its fields must not change in between.
  m_rtpcKey.pPBI = this;
  if (m_midiEvent.IsNoteOn() && g_pGameSyncMgr) {
    // The value lives at this voice's key: the voice's own scope unsets it when the voice ends.
    const ZuGameSyncID velocity{kMidiVelocityParam, ZuGameSyncType_MIDIParameter};
    // If the velocity cannot be recorded among the scope's users, nothing would unset it when the
    // voice ends, so it is taken back at once.
    if (g_pGameSyncMgr->SetGameSyncValue(velocity, m_rtpcKey, (ZuReal32)m_midiEvent.NoteOnOff.byVelocity, nullptr,
                                         ZuValueMeaning_Independent, false) == ZU_Success &&
        !m_scopeUsers.AddLast(velocity))
      g_pGameSyncMgr->UnsetValuesMatching(velocity, m_rtpcKey);
  }
  if (in_params.pMidiNoteState) AssignMidiNoteState(in_params.pMidiNoteState);
}

CZuPBI::~CZuPBI() {
  // Term usually left none; the array frees its own storage.
  if (!m_LimiterArray.IsEmpty()) ClearLimiters();
  // Play and Destroy queue notices that name this voice, so the renderer is told to forget them
  // before the memory goes.
  CZuURenderer::ForgetContextNotifs(this);
}

// With 64-bit pointers a voice fills the allocator's 1024-byte class exactly: a few bytes more and
// it takes the 1280-byte class, a quarter more memory for every voice playing.
static_assert(sizeof(void*) != 8 || sizeof(CZuPBI) <= 1024, "the voice outgrew its size class");

// Returns null when there is no memory, and no constructor has run then. The object sits in memory
// from MemoryMgr, so it must be released with Free and not with delete.
CZuPBI* CZuPBI::Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                       const PriorityInfoCurrent& in_priority, ZuUInt32 in_uSourceOffset) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuPBI));
  return p ? ::new (p) CZuPBI(in_params, in_pSound, in_pSource, in_priority, in_uSourceOffset) : nullptr;
}

// Does not call Term. The destructor clears the limiters and pending notices but does not lower
// the play count or leave the playing ID, so Term has to come first.
void CZuPBI::Free(CZuPBI* in_pPBI) {
  if (!in_pPBI) return;
  in_pPBI->~CZuPBI();
  ZU::MemoryMgr::Free(ZuMemID_Object, in_pPBI);
}

void CZuPBI::AssignMidiNoteState(CZuMidiNoteState* in_pNote) {
  // The first note state stays for the life of the voice; a later one is ignored. The reference
  // taken here is given back in Term.
  if (!in_pNote || m_pMidiNote) return;
  m_pMidiNote = in_pNote;
  in_pNote->AddRef();
  const MidiEventActionType eAction = m_pParamNode ? static_cast<CZuParameterNode*>(m_pParamNode)->GetMidiNoteOffAction()
                                                   : MidiEventActionType_NoAction;
  in_pNote->AttachPBI(eAction, this);  // without a list item the voice stays detached
}

ZuUniqueID CZuPBI::GetInstigatorID() const { return m_pInstigator ? m_pInstigator->ID() : 0; }

namespace {
ZuUInt32 SecondsToFrames(ZuReal32 in_fSeconds, ZuUInt32 in_uRate) {
  // Rounds to the nearest frame: 0.00003 s at 48000 is 1.44, plus 0.5 is 1.94, which gives 1. The
  // negated test below also sends NaN and negative times to 0. The upper bound is tested before
  // the cast, since converting a double that does not fit is undefined: 100000 s at 48000 would be
  // 4.8 billion frames and gives 0xFFFFFFFF.
  const ZuReal64 f = (ZuReal64)in_fSeconds * in_uRate + 0.5;
  if (!(f >= 1.0)) return 0;
  return f >= 4294967295.0 ? 0xFFFFFFFFu : (ZuUInt32)f;
}
}  // namespace

ZuUInt32 CZuPBI::GetLoopStartOffsetFrames() const {
  // The constructor hands the context a CZuSoundBase as its node, which is what makes this cast
  // and the similar ones below valid. A voice without a node gets an offset of 0.
  return m_pParamNode ? SecondsToFrames(static_cast<CZuSoundBase*>(m_pParamNode)->LoopStartOffset(),
                                        m_sMediaFormat.uSampleRate)
                      : 0;
}

ZuUInt32 CZuPBI::GetLoopEndOffsetFrames() const {
  return m_pParamNode ? SecondsToFrames(static_cast<CZuSoundBase*>(m_pParamNode)->LoopEndOffset(),
                                        m_sMediaFormat.uSampleRate)
                      : 0;
}

ZuReal32 CZuPBI::GetLoopCrossfadeSeconds() const {
  return m_pParamNode ? static_cast<CZuSoundBase*>(m_pParamNode)->LoopCrossfadeDuration() : 0.f;
}

void CZuPBI::LoopCrossfadeCurveShape(ZuCurveInterpolation& out_up, ZuCurveInterpolation& out_down) const {
  // These curves stand when the voice has no node. GetTrimSeconds and GetSourceFade fill in their
  // defaults first in the same way, so the caller gets defined values.
  out_up = ZuCurveInterpolation_Sine;
  out_down = ZuCurveInterpolation_SineRecip;
  if (m_pParamNode) static_cast<CZuSoundBase*>(m_pParamNode)->LoopCrossfadeCurveShape(out_up, out_down);
}

void CZuPBI::GetTrimSeconds(ZuReal32& out_fBegin, ZuReal32& out_fEnd) const {
  out_fBegin = out_fEnd = 0.f;
  if (m_pParamNode) static_cast<CZuSoundBase*>(m_pParamNode)->GetTrim(out_fBegin, out_fEnd);
}

void CZuPBI::GetSourceFade(ZuReal32& out_fBegin, ZuCurveInterpolation& out_eBeginCurve, ZuReal32& out_fEnd,
                           ZuCurveInterpolation& out_eEndCurve) const {
  out_fBegin = out_fEnd = 0.f;
  out_eBeginCurve = out_eEndCurve = ZuCurveInterpolation_Sine;
  if (m_pParamNode)
    static_cast<CZuSoundBase*>(m_pParamNode)->GetFade(out_fBegin, out_eBeginCurve, out_fEnd, out_eEndCurve);
}

ZuUniqueID CZuPBI::GetBusOutputProfilingID() const {
  const CZuBus* pBus = GetOutputBusPtr();
  return pBus ? pBus->ID() : 0;
}

void CZuPBI::NotifyBypassFX(ZuUInt32 in_uSlot, bool in_bBypass) {
  if (m_pCbx) m_pCbx->SetFxBypass(in_uSlot, in_bBypass ? 1 : 0);
}

void CZuPBI::NotifyBypassFX() {
  if (m_pCbx) m_pCbx->RefreshBypassFx();
}

// One connection that is not silent is enough to make the voice audible; without a lower-engine
// object or without connections it is not.
bool CZuPBI::IsAudibleInLowerEngine() const {
  if (!m_pCbx) return false;
  const bool bFirstBufferProcessed = m_pCbx->m_bFirstBufferProcessed;
  for (const ZuMixConnection* p = m_pCbx->m_connections.First(); p; p = p->pNextLightItem) {
    // After the first buffer both ends of the gain change count: a connection going from audible
    // to silent is still heard during that buffer. Before it there is no previous gain to go by,
    // so the next one decides alone.
    const bool bSilent = bFirstBufferProcessed ? (p->m_bNextSilent && p->m_bPrevSilent) : p->m_bNextSilent;
    if (!bSilent) return true;
  }
  return false;
}

ZURESULT CZuPBI::NotifyVirtualOff(ZuUInt32) { return ZU_NotImplemented; }

// ---------------------------------------------------------------------------------------------------
// Life cycle

ZURESULT CZuPBI::Init() {
  // The node's voices are its activity chunk's list, which its limit changes walk.
  if (m_pParamNode && m_pParamNode->m_pActivityChunk) m_pParamNode->m_pActivityChunk->AddVoice(this, GetPlayingID());
  const ZURESULT eCtx = CZuBehavioralCtx::Init();
  // An early return from here on undoes nothing. The activity chunk and the limiters joined so far
  // are left by Term.
  if (eCtx != ZU_Success) return eCtx;
  // A voice played directly joins no limiter here. The others add the global limiter to their list
  // before AddToLimiters walks it.
  if (!m_bPlayDirectly) {
    if (!m_LimiterArray.AddLast(&CZuURenderer::GetGlobalLimiter())) return ZU_InsufficientMemory;
    AddToLimiters();
  }
  const ZuPlayingID playingID = GetPlayingID();
  if (playingID == 0) return ZU_Fail;
  if (g_pPlayingMgr) {
    const ZURESULT e = g_pPlayingMgr->SetPBI(playingID, this, GetGameObjectPtr(), &m_uRegisteredNotif);
    if (e != ZU_Success) return e;
    // Marks that the playing manager knows this voice; Init fails above without setting it if the
    // registration fails.
    m_bPlayingIDRegistered = true;
  }
  // The media reference filled here is what Term hands back to UnLockDataPtr.
  if (m_pSource) m_pSource->LockDataPtr(m_mediaRef);
  return ZU_Success;
}

void CZuPBI::Term(bool in_bFailedToInit) {
  (void)in_bFailedToInit;
  if (m_bIsVirtual) Devirtualize(false);
  // Out of the limiters before the counts go down: the node then finds its per-object limiter and
  // activity chunk unused and can let them go. A voice whose counts were never raised may still be
  // in the global limiter.
  GiveBackPlayCount();
  RemoveTransitions();
  if (m_pParamNode) {
    if (m_pParamNode->m_pActivityChunk) m_pParamNode->m_pActivityChunk->RemoveVoice(this, GetPlayingID());
    m_pParamNode->CheckAndDeleteActivityChunk();
  }
  // Comes before the source may be destroyed below, because the lock is given back through the
  // source itself.
  if (m_pSource) m_pSource->UnLockDataPtr(m_mediaRef);
  // The member is cleared first, so the voice no longer points to the note while it detaches.
  // Release gives back the reference from AssignMidiNoteState and comes last, since it may end the
  // note that DetachPBI still needs.
  if (CZuMidiNoteState* pNote = m_pMidiNote) {
    m_pMidiNote = nullptr;
    pNote->DetachPBI(this);
    pNote->Release();
  }
  // A source that the voice does not own outlives it; in that case just the pointer is dropped.
  if (m_bOwnsSource && m_pSource) {
    CZuSource::Destroy(m_pSource);
    m_bOwnsSource = false;
  }
  m_pSource = nullptr;
  // The voice leaves its modulators' voice lists before its scope finishes its own instances.
  if (m_bWasPaused && m_ModulatorData.m_pData) m_ModulatorData.m_pData->Resume();
  m_ModulatorData.ReleaseData(this);
  // The scope's values are unset while the key's game object is surely alive: the context's Term
  // lets go of it.
  RemoveGameSyncScope(m_rtpcKey);
  CZuBehavioralCtx::Term();
  m_UserParams.Term();
  // Last: this may end the playing ID and call the game back.
  if (g_pPlayingMgr && GetPlayingID()) g_pPlayingMgr->Remove(GetPlayingID(), this);
}

void CZuPBI::GiveBackPlayCount() {
  // Clearing the limiters is repeated on a second call, but the flag below lets the count go down
  // once. It is set before DecrementPlayCount, so a call that came back here from there would not
  // lower the count again.
  ClearLimiters();
  if (m_bWasPlayCountDecremented) return;
  m_bWasPlayCountDecremented = true;
  if (!m_pParamNode) return;
  CounterParameters params;
  params.pGameObj = GetGameObjectPtr();
  params.pPBI = this;
  params.uiFlagForwardToBus = 1;
  params.bAllowKick = true;
  m_pParamNode->DecrementPlayCount(params);
}

// A repeated call reads the node's loop count again but does not start the path a second time.
void CZuPBI::_InitPlay() {
  if (m_pParamNode) m_LoopCount = static_cast<CZuSoundBase*>(m_pParamNode)->Loop();
  if (!m_bInitPlayWasCalled) StartPath();
  m_bInitPlayWasCalled = true;
}

void CZuPBI::OnPathAdded(CZuPath* in_pPath) {
  if (!in_pPath) return;
  in_pPath->SetSoundUniqueID(m_pParamNode ? m_pParamNode->ID() : 0);
  in_pPath->SetPlayingID(GetPlayingID());
}

ZURESULT CZuPBI::Enqueue(ZuUInt32 in_eType) { return CZuLEngineCmds::EnqueueAction((ZuLECmd::Type)in_eType, this); }

ZURESULT CZuPBI::_Play(const TransParamsBase& in_transParams, bool in_bPaused, bool in_bForceIgnoreSync) {
  if (in_transParams.TransitionTime != 0 || m_PBTrans.pvPSTrans) {
    // UpdateTransition starts a new fade from the current ratio, so it has to be 0 beforehand for
    // the voice to fade in from silence.
    m_fPlayStopFadeRatio = 0.f;
    UpdateTransition(true, TransTarget_Play, in_transParams);
  }
  ZURESULT e;
  if (in_bPaused || m_eInitialState == PBI_InitState_Paused) {
    m_bWasPaused = true;
    // The paused start counts as one pause. If another pause follows, the count is 2: the first
    // resume lowers it to 1 and the voice stays paused, the second one starts it.
    if (m_ulPauseCount == 0) m_ulPauseCount = 1;
    e = Enqueue(ZuLECmd::Type_PlayPause);
    // Also holds the fade in that may have been created above, so it does not run out while the
    // voice is paused.
    PausePlayStopTransition(true);
  } else {
    e = Enqueue(ZuLECmd::Type_Play);
  }
  if (e != ZU_Success) return e;
  // The play command is already queued at this point, and the voice is then marked as stopped
  // straight away.
  if (m_eInitialState == PBI_InitState_Stopped) _Stop(ZuPBIStopMode_Normal, false);
  if (in_bForceIgnoreSync) ++CZuLEngineCmds::m_ulPlayEventID;
  return ZU_Success;
}

// ---------------------------------------------------------------------------------------------------
// Stop

void CZuPBI::_Stop(const TransParamsBase& in_transParams, bool in_bUseMinTransTime) {
  if (m_bWasStopped) return;  // no fade for a voice that is already stopped
  // A paused voice is not heard and its running play/stop fade is held, so waiting for a fade out
  // would serve nothing. A voice fading into a pause is cut short in the same way.
  if (m_bWasPaused || IsFadingOut(m_PBTrans.pvPRTrans)) {
    _Stop(ZuPBIStopMode_Normal, false);
    return;
  }
  m_bWasPreStopped = true;
  // A fade already running is turned towards the stop even when the requested time is 0.
  if (in_transParams.TransitionTime != 0 || m_PBTrans.pvPSTrans) {
    UpdateTransition(true, TransTarget_Stop, in_transParams);
    // A null slot means there is no fade to wait for. If no transition could be created,
    // TransUpdateValue has already stopped the voice, and the _Stop calls below return at once.
    if (m_PBTrans.pvPSTrans) return;  // the fade's end stops the voice
  }
  // Play has not been called for this voice yet, so there is no sound to bring to an end first.
  if (m_State == CtxStateStop) {
    _Stop(ZuPBIStopMode_Normal, true);
    return;
  }
  if (!in_bUseMinTransTime) return;  // the lower engine ends it at its stop offset
  m_EffectiveParams.fFadeRatio = 0.f;
  m_fPlayStopFadeRatio = 0.f;
  RecordKick(KickFrom_Stopped);
  _Stop(ZuPBIStopMode_Normal, false);
}

void CZuPBI::_Stop(ZuPBIStopMode in_eMode, bool in_bHasNotStarted) {
  (void)in_bHasNotStarted;
  // The other stop paths end here, and this test lets the work be done once.
  if (m_bWasStopped) return;
  m_bWasStopped = true;
  // In this mode the voice is marked as stopped but keeps its transitions, its path and its end
  // notice.
  if (in_eMode == ZuPBIStopMode_StopAndContinue) return;
  RemoveTransitions();
  LeavePath();
  if (m_bWasPaused && m_ulStopOffset == 0) m_ulStopOffset = kNoStopOffset;
  // ProcessContextNotif raised this when playback began; a voice stopped on request does not
  // report that it reached its end.
  m_bNeedNotifyEndReached = false;
  m_bTerminatedByStop = true;
}

void CZuPBI::RecordKick(KickFrom in_eReason) {
  // The first reason wins: a voice kicked for a limit and then ended by StopWithMinTransTime still
  // shows the limit as its reason.
  if (m_bWasKicked) return;
  m_bWasKicked = true;
  m_eWasKickedForMemory = in_eReason;
}

// Ends the voice without waiting for a fade. A running play/stop fade is cut to a length of 0, but
// none is created, and the final _Stop removes what is left of it.
void CZuPBI::StopWithMinTransTime() {
  const TransParamsBase params{0, ZuCurveInterpolation_Linear};
  if (m_PBTrans.pvPSTrans) UpdateTransition(true, TransTarget_Stop, params);
  m_fPlayStopFadeRatio = 0.f;
  m_EffectiveParams.fFadeRatio = 0.f;
  RecordKick(KickFrom_Stopped);
  _Stop(ZuPBIStopMode_Normal, false);
}

// Ends the voice for a limit or a similar reason, much like a stop without a fade time, but
// records in_eReason before anything else so that no later reason replaces it.
void CZuPBI::Kick(KickFrom in_eReason) {
  RecordKick(in_eReason);
  if (m_bWasPaused || IsFadingOut(m_PBTrans.pvPRTrans)) {
    _Stop(ZuPBIStopMode_Normal, false);
    return;
  }
  m_bWasPreStopped = true;
  if (m_PBTrans.pvPSTrans) {
    const TransParamsBase params{0, ZuCurveInterpolation_Linear};
    UpdateTransition(true, TransTarget_Stop, params);
    // UpdateTransition keeps the transition while the manager is processing. The voice then stops
    // when that transition ends, through TransUpdateValue.
    if (m_PBTrans.pvPSTrans) return;
  }
  if (m_State == CtxStateStop) {
    _Stop(ZuPBIStopMode_Normal, true);
    return;
  }
  m_EffectiveParams.fFadeRatio = 0.f;
  m_fPlayStopFadeRatio = 0.f;
  _Stop(ZuPBIStopMode_Normal, false);
}

// ---------------------------------------------------------------------------------------------------
// Pause and resume

void CZuPBI::_Pause(const TransParamsBase& in_transParams) {
  if (m_bWasStopped) return;
  // Counts pauses even while the voice is already paused, so that _Resume can match them one by
  // one.
  ++m_ulPauseCount;
  if (in_transParams.TransitionTime != 0 || m_PBTrans.pvPRTrans) {
    UpdateTransition(false, TransTarget_Pause, in_transParams);
    if (m_PBTrans.pvPRTrans) return;  // paused at the end of the fade
  }
  // The argument decides whether a Pause command is queued: that happens while m_State is still
  // CtxStateStop. A voice already playing is marked as paused without a command, as it is at the
  // end of a fade.
  _Pause(m_State != CtxStateStop);
}

void CZuPBI::_Pause(bool in_bFromTransition) {
  if (m_bWasStopped || m_bWasPaused) return;
  const CZuTransition* pPS = m_PBTrans.pvPSTrans;
  // A stop fade of no length is about to end the voice. Pausing now would hold that transition and
  // the stop with it.
  if (pPS && pPS->IsFadingOut() && pPS->m_uDurationInBufferTick == 0) return;
  m_bWasPaused = true;
  // A later resume with a fade starts from this ratio, so it rises from silence.
  m_fPauseResumeFadeRatio = 0.f;
  m_EffectiveParams.fFadeRatio = 0.f;
  if (!in_bFromTransition) Enqueue(ZuLECmd::Type_Pause);
  PausePlayStopTransition(true);
}

void CZuPBI::_Resume(const TransParamsBase& in_transParams, bool in_bIsMasterResume) {
  // Pauses nest: after three of them two resumes lower the count from 3 to 1 and the third one
  // takes effect. A master resume skips the count and takes effect at once.
  if (!in_bIsMasterResume && m_ulPauseCount > 1) {
    --m_ulPauseCount;
    return;
  }
  m_ulPauseCount = 0;
  // Does nothing for a voice still fading towards its pause; the running transition is then turned
  // round below.
  _Resume();
  if (in_transParams.TransitionTime != 0 || m_PBTrans.pvPRTrans) {
    UpdateTransition(false, TransTarget_Resume, in_transParams);
  } else {
    // Without a fade no transition will deliver the new ratio, so it is set here and the volume is
    // worked out again at once.
    m_fPauseResumeFadeRatio = 1.f;
    m_bFadeRatioDirty = true;
    CalculateMutedEffectiveVolume();
  }
}

void CZuPBI::_Resume() {
  if (!m_bWasPaused || m_bWasStopped) return;
  m_bWasPaused = false;
  Enqueue(ZuLECmd::Type_Resume);
  PausePlayStopTransition(false);
}

// Holds or releases what moves with time in the voice: its path, its modulators and the play/stop
// fade. The pause/resume fade is left alone, as it is the one that leads into the pause or out of
// it.
void CZuPBI::PausePlayStopTransition(bool in_bPause) {
  PausePath(in_bPause);
  if (m_ModulatorData.m_pData) {
    if (in_bPause) m_ModulatorData.m_pData->Pause();
    else m_ModulatorData.m_pData->Resume();
  }
  if (!m_PBTrans.pvPSTrans || !g_pTransitionManager) return;
  if (in_bPause) g_pTransitionManager->Pause(m_PBTrans.pvPSTrans);
  else g_pTransitionManager->Resume(m_PBTrans.pvPSTrans);
}

// ---------------------------------------------------------------------------------------------------
// Fades

void CZuPBI::RemoveTransitions() {
  // Without a manager there is nobody to sign off from, so the slots are just emptied. Otherwise
  // the voice is removed as a user of both fades before the pointers go.
  if (!g_pTransitionManager) {
    m_PBTrans = PlaybackTransition();
    return;
  }
  if (m_PBTrans.pvPSTrans) g_pTransitionManager->RemoveTransitionUser(m_PBTrans.pvPSTrans, this);
  if (m_PBTrans.pvPRTrans) g_pTransitionManager->RemoveTransitionUser(m_PBTrans.pvPRTrans, this);
  m_PBTrans = PlaybackTransition();
}

// Redirects a running fade or starts a new one. Callers look at the slot afterwards: if it is
// null, there is no fade left to wait for.
void CZuPBI::UpdateTransition(bool in_bIsPlayStop, TransitionTargets in_eTarget, const TransParamsBase& in_params) {
  // A reference to the slot, so the assignments below change m_PBTrans itself.
  CZuTransition*& rTrans = in_bIsPlayStop ? m_PBTrans.pvPSTrans : m_PBTrans.pvPRTrans;
  const ZuReal32 fTarget = (in_eTarget == TransTarget_Stop || in_eTarget == TransTarget_Pause) ? 0.f : 1.f;
  if (rTrans && g_pTransitionManager) {
    g_pTransitionManager->ChangeParameter(rTrans, in_eTarget, fTarget, in_params.TransitionTime, in_params.eFadeCurve,
                                          ZuValueMeaning_Default);
    // With a time of 0 the fade is dropped at once and the slot emptied. While the manager is
    // processing the transition is kept, and its end arrives through TransUpdateValue.
    if (in_params.TransitionTime == 0 && !g_pTransitionManager->IsProcessing()) {
      g_pTransitionManager->RemoveTransitionUser(rTrans, this);
      rTrans = nullptr;
    }
    return;
  }
  TransitionParameters tp{};
  tp.pUser = this;
  tp.eTarget = in_eTarget;
  // Starting from the present ratio avoids a jump in volume. _Play sets its ratio to 0 for this,
  // and _Pause leaves the other one at 0 for the resume.
  tp.fStartValue = in_bIsPlayStop ? m_fPlayStopFadeRatio : m_fPauseResumeFadeRatio;
  tp.fTargetValue = fTarget;
  tp.lDuration = in_params.TransitionTime;
  tp.eFadeCurve = in_params.eFadeCurve;
  tp.eChangeReason = in_bIsPlayStop ? ZuDelta_Fade : ZuDelta_Pause;
  tp.bdBs = false;
  tp.bUseReciprocalCurve = true;
  tp.bUseFiltering = false;
  CZuTransition* p = g_pTransitionManager
                         ? g_pTransitionManager->AddTransitionToList(tp, CZuTransitionManager::TC_Fade)
                         : nullptr;
  if (in_bIsPlayStop) m_bNeedsFadeIn = in_eTarget == TransTarget_Play;
  if (!p) {
    TransUpdateValue(in_eTarget, fTarget, true);  // no fade to be had: the change is immediate
    return;
  }
  rTrans = p;
}

// Receives the values of both fades; the target tells which one is meant. UpdateTransition also
// calls it directly when it gets no transition, so it must work without one.
void CZuPBI::TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) {
  if (in_eTarget == TransTarget_Play || in_eTarget == TransTarget_Stop) {
    if (in_bIsTerminated) {
      // Emptied before _Stop, whose RemoveTransitions would otherwise sign off from a transition
      // that is just ending.
      m_PBTrans.pvPSTrans = nullptr;
      if (in_eTarget == TransTarget_Stop) _Stop(ZuPBIStopMode_Normal, true);
    }
    m_fPlayStopFadeRatio = in_fValue;
  } else {
    if (in_bIsTerminated) {
      m_PBTrans.pvPRTrans = nullptr;
      // Passing true keeps _Pause from queueing a Pause command; the slot is already empty by
      // then.
      if (in_eTarget == TransTarget_Pause) _Pause(true);
    }
    m_fPauseResumeFadeRatio = in_fValue;
  }
  m_bFadeRatioDirty = true;
}

// ---------------------------------------------------------------------------------------------------
// Seeks and actions

void CZuPBI::PlayToEnd(CZuParameterNodeBase*) {
  // A count of 1 makes the current pass the last one, and the command passes the same on to the
  // lower engine.
  m_LoopCount = 1;
  Enqueue(ZuLECmd::Type_StopLooping);
}

void CZuPBI::SeekTimeAbsolute(ZuInt32 in_iSamples) {
  // This overload takes samples and turns a negative position into 0. It leaves the snap-to-marker
  // flag as it was, unlike the one that takes milliseconds.
  m_uSeekPosition = in_iSamples > 0 ? (ZuUInt32)in_iSamples : 0;
  m_bSeekRelativeToDuration = false;
  m_bSeekDirty = true;
  Enqueue(ZuLECmd::Type_Seek);
}

void CZuPBI::SeekTimeAbsolute(ZuInt32 in_iMs, bool in_bSnapToMarker) {
  ZuUInt64 u = 0;
  // The product needs 64 bits: 100000 ms at a core frequency of 48000 is 4.8 billion before the
  // division and 4800000 samples after it. A result too large for the 32-bit position is capped
  // below.
  if (in_iMs > 0) u = (ZuUInt64)in_iMs * ZuAudioLibSettings::g_pipelineCoreFrequency / 1000u;
  m_uSeekPosition = u > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ZuUInt32)u;
  m_bSeekRelativeToDuration = false;
  m_bSnapSeekToMarker = in_bSnapToMarker;
  m_bSeekDirty = true;
  Enqueue(ZuLECmd::Type_Seek);
}

void CZuPBI::SeekPercent(ZuReal32 in_fPercent, bool in_bSnapToMarker) {
  ZuReal32 f = in_fPercent > 0.f ? in_fPercent : 0.f;  // NaN is 0
  // The value is a fraction of the duration despite the name: 0.5 is the middle, and 50 would be
  // cut to 1, the end.
  if (f > 1.f) f = 1.f;
  m_fSeekPercent = f;
  m_bSeekRelativeToDuration = true;
  m_bSnapSeekToMarker = in_bSnapToMarker;
  m_bSeekDirty = true;
  Enqueue(ZuLECmd::Type_Seek);
}

void CZuPBI::ProcessCommand(ActionParams& in_params) {
  // A null game object or a playing ID of 0 matches any voice; otherwise a command meant for
  // another voice is ignored.
  if (in_params.pGameObj && in_params.pGameObj != GetGameObjectPtr()) return;
  if (in_params.playingID && in_params.playingID != GetPlayingID()) return;
  switch (in_params.eType) {
    case ActionParamType_Stop:
      // With true, a stop without a fade time ends the voice now and does not leave it to its stop
      // offset.
      _Stop(in_params.transParams, true);
      break;
    case ActionParamType_Pause:
      _Pause(in_params.transParams);
      break;
    case ActionParamType_Resume:
      _Resume(in_params.transParams, in_params.bIsMasterResume);
      break;
    case ActionParamType_Break:
      PlayToEnd(in_params.targetNodePtr);
      break;
    case ActionParamType_Seek: {
      // The cast relies on the sender: a command of type Seek has to be a SeekActionParams object.
      const SeekActionParams& seek = static_cast<const SeekActionParams&>(in_params);
      if (seek.bIsSeekRelativeToDuration) SeekPercent(seek.fSeekPercent, seek.bSnapToNearestMarker);
      else SeekTimeAbsolute(seek.iSeekTime > 0 ? (ZuInt32)seek.iSeekTime : 0, seek.bSnapToNearestMarker);
      break;
    }
    case ActionParamType_Release:
      ReleaseModulators();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------------
// The lower engine's side

void CZuPBI::Play(ZuReal32 in_fDuration) {
  // The state changes at once, so a stop or pause that follows sees a started voice. The end
  // notice flag and the estimated length wait until the queued notice is processed.
  m_State = CtxStatePlay;
  CZuURenderer::EnqueueContextNotif(this, CtxStatePlay, CtxDestroyReasonFinished, in_fDuration);
}

void CZuPBI::Destroy(ZuCtxDestroyReason in_eReason) {
  // Cleared before the notice is queued, so bypass, effect and audibility calls made in the
  // meantime find no lower-engine object and do nothing.
  m_pCbx = nullptr;
  CZuURenderer::EnqueueContextNotif(this, CtxStateToDestroy, in_eReason, 0.f);
}

void CZuPBI::ProcessContextNotif(ZuCtxState in_eState, ZuCtxDestroyReason in_eReason, ZuReal32 in_fEstimatedLength) {
  if (in_eState == CtxStateToDestroy) {
    // Other reasons need no work here. A voice that failed to play must not report that it reached
    // its end.
    if (in_eReason == CtxDestroyReasonPlayFailed) {
      m_bPlayFailed = true;
      m_bNeedNotifyEndReached = false;
    }
  } else if (in_eState == CtxStatePlay) {
    m_bNeedNotifyEndReached = true;
    PrepareSampleAccurateTransition();
    SetEstimatedLength(in_fEstimatedLength);
  }
}

const ZuEffectSlots* CZuPBI::GetFXs() const {
  // A voice played directly goes without its node's effects; the effect getters below and UpdateFX
  // keep to the same rule.
  if (m_bPlayDirectly || !m_pParamNode) return nullptr;
  return m_pParamNode->GetFXs();
}

void CZuPBI::GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc) const {
  // Reset first, so a voice without effects hands back an empty description and not what the
  // caller had in it.
  out_desc.Reset();
  if (m_bPlayDirectly || !m_pParamNode) return;
  m_pParamNode->GetFX(in_uSlot, out_desc, GetGameObjectPtr());
}

void CZuPBI::GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID) const {
  // Stays at this value when the voice has no effects to look up.
  out_dataID = 0xFFFFFFFFu;
  if (m_bPlayDirectly || !m_pParamNode) return;
  m_pParamNode->GetFXDataID(in_uSlot, in_uDataIndex, out_dataID);
}

void CZuPBI::UpdateFX(ZuUInt32 in_uSlot) {
  if (m_pCbx && !m_bPlayDirectly) m_pCbx->UpdateFX(in_uSlot);
}
