/*
 * Runs one instance of a modulator for one key. Trigger restarts it, InitOutputAfterTrigger
 * fetches fresh parameters, Tick takes over state and value from m_pOutput, and
 * NotifyGameSyncTargets reports the value. References are held on the modulator, the target nodes
 * and the MIDI note, but the PBIs in m_PBIs are plain pointers that RemovePBI must take out before
 * they go. When a finished context is terminated or reset, it can stop what it modulates, and its
 * scope decides whether that is a voice, a note, nodes or the listed PBIs.
 */
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"

#include <float.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

namespace {

ZuUInt32 SampleRate() { return ZuAudioLibSettings::g_pipelineCoreFrequency; }

// The negated test sends NaN to the minimum.
ZuReal32 Clamp(ZuReal32 in_v, ZuReal32 in_min, ZuReal32 in_max) {
  if (!(in_v >= in_min)) return in_min;
  return in_v > in_max ? in_max : in_v;
}

template <class T>
CZuModulatorCtx* New(CZuModulator* in_pMod, ZuModulatorScope in_e, const ZuRTPCKey& in_key) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(T));
  return p ? ::new (p) T(in_pMod, in_e, in_key) : nullptr;
}

// Truncates, so 2.7 gives waveform 2. Negative values, 6 and above, and NaN give WAVEFORM_NUM, for
// which InitializeOutput reports 0.
DSP::LFO::Waveform WaveformOf(ZuReal32 in_f) {
  return (in_f >= 0.f && in_f < 6.f) ? (DSP::LFO::Waveform)(ZuInt32)in_f : DSP::LFO::WAVEFORM_NUM;
}

}  // namespace

CZuModulatorCtx* CZuModulatorCtx::Create(ZuModulatorType in_eType, CZuModulator* in_pModulator,
                                         ZuModulatorScope in_eScope, const ZuRTPCKey& in_key) {
  switch (in_eType) {
    case ZuModulatorType_LFO: return New<CZuLFOCtx>(in_pModulator, in_eScope, in_key);
    case ZuModulatorType_Envelope: return New<CZuEnvelopeCtx>(in_pModulator, in_eScope, in_key);
    case ZuModulatorType_Time: return New<CZuTimeModCtx>(in_pModulator, in_eScope, in_key);
    default: return nullptr;
  }
}

// The count starts at 1 and belongs to the creator. The reference on the modulator keeps it, and
// the curves followed here, alive for as long as the context exists.
CZuModulatorCtx::CZuModulatorCtx(CZuModulator* in_pModulator, ZuModulatorScope in_eScope, const ZuRTPCKey& in_key)
    : CZuGameSyncTarget(in_key), pNextItem(nullptr), m_pModulator(in_pModulator), m_pMidiNoteState(nullptr),
      m_pOutput(nullptr), m_uStartOffsetFrames(0), m_uReleaseFrame(kZuModulatorNoRelease), m_uElapsedFrames(0),
      m_iRefCount(1), m_eState(ZuModulatorState_New), m_eScope(in_eScope), m_fLastOutput(0.f),
      m_fReportedOutput(0.f), m_iVoiceCount(0), m_iPausedCount(0), m_uBufferSizeNeeded(0), m_iBufferUserCount(0),
      m_bIsPBIValid(true) {
  m_pModulator->AddRef();
  RegisterGameSyncTargets();
}

CZuModulatorCtx::~CZuModulatorCtx() {
  UnregisterGameSyncTargets();
  m_rtpcCurves.Term();
  targets.Term();
  m_PBIs.Term();
  m_arTargetNodes.Term();
  // Comes last, because it may destroy the modulator together with the curves this context
  // referred to.
  m_pModulator->Release();
}

void CZuModulatorCtx::Release() {
  if (--m_iRefCount > 0) return;
  this->~CZuModulatorCtx();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}

ZuUInt32 CZuModulatorCtx::NumFrames() { return ZuAudioLibSettings::g_uNumSamplesPerFrame; }

void CZuModulatorCtx::RegisterGameSyncTargets() {
  // A curve's game sync is registered only if its reference could be stored, since
  // OnGameSyncValueChanged finds the curve through that list.
  const ZuRtpcCurveArray& curves = m_pModulator->m_rtpcCurves;
  for (ZuRtpcCurveArray::Iterator it = curves.Begin(); it != curves.End(); ++it)
    if (m_rtpcCurves.AddCurveRef(*it) == ZU_Success) RegisterGameSyncTarget((*it)->GameSyncID());
}

void CZuModulatorCtx::UnregisterGameSyncTargets() {
  UnregisterAllGameSyncTargets();
  m_rtpcCurves.RemoveAll();
}

void CZuModulatorCtx::OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey&, ZuReal32, ZuReal32 in_fNew) {
  for (ZuUInt32 i = 0; i < m_rtpcCurves.Length(); ++i) {
    const ZuRtpcCurveRef& r = m_rtpcCurves.At(i);
    // The search goes on after a match, because one game sync can drive several curves. Each
    // converted result becomes the new value of its own parameter.
    if (r.gameSyncID != in_id || !r.pCurve) continue;
    ZuRtpcCurve* pCurve = const_cast<ZuRtpcCurve*>(r.pCurve);
    SetParam(pCurve->paramID, pCurve->Convert(in_fNew));
  }
}

void CZuModulatorCtx::FillHead(ZuModulatorParams& out_p) const {
  out_p.m_eState = m_eState;
  out_p.m_uStartOffsetFrames = m_uStartOffsetFrames;
  out_p.m_uReleaseFrame = m_uReleaseFrame;
  out_p.m_uElapsedFrames = m_uElapsedFrames;
  out_p.m_fPreviousOutput = m_fLastOutput;
  out_p.m_uBufferSize = m_uBufferSizeNeeded;
}

// A node is listed and referenced once, however many triggers name it. Null is accepted and adds
// nothing.
ZURESULT CZuModulatorCtx::AddTargetNode(CZuParameterNodeBase* in_pNode) {
  if (!in_pNode) return ZU_Success;
  for (ZuUInt32 i = 0; i < m_arTargetNodes.Length(); ++i)
    if (m_arTargetNodes[i] == in_pNode) return ZU_Success;
  if (!m_arTargetNodes.AddLast(in_pNode)) return ZU_InsufficientMemory;
  in_pNode->AddRef();
  return ZU_Success;
}

void CZuModulatorCtx::ReleaseNodesAndNote() {
  for (ZuUInt32 i = m_arTargetNodes.Length(); i-- > 0;) {
    CZuParameterNodeBase* p = m_arTargetNodes[i];
    // The entry leaves the list before its release, so nothing that runs during the release can
    // find it there. The note pointer below is cleared first for the same reason.
    m_arTargetNodes.RemoveLast();
    p->Release();
  }
  if (CZuMidiNoteState* pNote = m_pMidiNoteState) {
    m_pMidiNoteState = nullptr;
    pNote->Release();
  }
}

void CZuModulatorCtx::Trigger(const ZuModulatorTriggerParams& in_params, CZuParameterNodeBase* in_pNode) {
  if (m_pMidiNoteState && m_pMidiNoteState != in_params.pMidiNoteState) {
    // A new note: the old one's run ends first.
    m_eState = ZuModulatorState_Finished;
    // StopIfFinished acts only in the Finished state, which is why that is set by hand above. It
    // also needs the old note and nodes, so they are released afterwards.
    StopIfFinished();
    ReleaseNodesAndNote();
    m_pOutput = nullptr;
  }
  m_uElapsedFrames = 0;
  m_eState = ZuModulatorState_Triggered;
  m_uStartOffsetFrames = in_params.uFrameOffset;
  // Keeps what the scope will need for stopping: nodes (and the note) for Voice and NoteOrEvent,
  // PBIs for GameObject, nothing for Global.
  switch (m_eScope) {
    case ZuModulatorScope_Voice:
      AddTargetNode(in_pNode);
      break;
    case ZuModulatorScope_NoteOrEvent:
      AddTargetNode(in_pNode);
      if (!m_pMidiNoteState && in_params.pMidiNoteState) {
        m_pMidiNoteState = in_params.pMidiNoteState;
        m_pMidiNoteState->AddRef();
      }
      break;
    case ZuModulatorScope_GameObject:
      if (in_params.pPbi) m_PBIs.AddLast(in_params.pPbi);
      break;
    default:
      m_PBIs.Term();
      break;
  }
}

// The order matters. The release frame and the buffer size both follow from the new parameters,
// and the LFO's InitializeOutput depends on the buffer size.
void CZuModulatorCtx::InitOutputAfterTrigger() {
  m_pModulator->GetInitialParams(GetParamsPtr(), *this);
  // The context's own copy is the one that counts from here on: TriggerRelease changes it and
  // FillHead hands it out.
  m_uReleaseFrame = GetParamsPtr().m_uReleaseFrame;
  CalcBufferNeeded();
  InitializeOutput();
}

void CZuModulatorCtx::TriggerRelease(ZuUInt32 in_uOffset) {
  // The first release wins, including one already scheduled by a sustain time or loop count.
  // Otherwise 1000 elapsed frames and an offset of 64 put the release at frame 1064.
  if (IsFinishedOrTerminated() || m_uReleaseFrame != kZuModulatorNoRelease) return;
  m_eState = ZuModulatorState_ReleaseTriggered;
  m_uReleaseFrame = ZuModulatorSatFrames((ZuReal64)m_uElapsedFrames + in_uOffset);
}

void CZuModulatorCtx::Tick(ZuUInt32 in_uFrames) {
  // Time stands still when every voice is paused, and also when there is no voice, as 0 >= 0. A
  // global context keeps running regardless.
  if (m_eScope != ZuModulatorScope_Global && m_iPausedCount >= m_iVoiceCount) return;
  if (m_pOutput) {
    // Invalid means that the processing asked for no change of state.
    if (m_pOutput->m_eNextState != ZuModulatorState_Invalid) m_eState = m_pOutput->m_eNextState;
    m_fLastOutput = m_pOutput->m_fOutput;
  }
  m_uElapsedFrames = ZuModulatorSatFrames((ZuReal64)m_uElapsedFrames + in_uFrames);
}

void CZuModulatorCtx::NotifyGameSyncTargets() {
  if (!m_pOutput || IsFinishedOrTerminated()) return;
  // Below object scope there is nothing to report for until a voice uses the context.
  if (m_eScope <= ZuModulatorScope_NoteOrEvent && m_iVoiceCount < 1) return;
  const ZuReal32 fPrev = m_fReportedOutput, fNew = m_pOutput->m_fOutput;
  if (targets.IsEmpty() && m_pModulator->globalTargets.IsEmpty()) {
    m_fReportedOutput = fNew;  // nobody to tell; most voice-scoped instances
    return;
  }
  const ZuGameSyncID id = {m_pModulator->ID(), ZuGameSyncType_Modulator};
  const ZuRTPCKey key = m_rtpcKey;
  targets.DispatchCallbacks([&](IZuGameSyncTarget* in_p) { in_p->OnGameSyncValueChanged(id, key, fPrev, fNew); });
  m_pModulator->NotifyGlobalTargets(key, fPrev, fNew);
  // Set after the callbacks, so a target that calls GetValue from inside one still reads the
  // previous value.
  m_fReportedOutput = fNew;
}

// Only marks the context and stops following curves; voices are stopped later by StopIfFinished,
// through Term or Reset. Terminated is final and is not turned back into Finished.
void CZuModulatorCtx::MarkFinished() {
  if (m_eState != ZuModulatorState_Terminated) m_eState = ZuModulatorState_Finished;
  UnregisterGameSyncTargets();
}

// Stops with no fade whatever the context modulates at its scope, provided the modulator asks for
// it. A Global context stops nothing.
void CZuModulatorCtx::StopIfFinished() {
  if (m_eState != ZuModulatorState_Finished || !m_pModulator->ShouldStopWhenFinished()) return;
  switch (m_eScope) {
    case ZuModulatorScope_GameObject: {
      PBIArray voices;
      // Stopping a voice can shorten m_PBIs, so the loop runs over a copy. If the copy cannot be
      // made, no voice is stopped.
      if (voices.Copy(m_PBIs) != ZU_Success) break;
      StopVoices(voices, [this](CZuPBI* in_p) {
        for (ZuUInt32 j = 0; j < m_PBIs.Length(); ++j)
          if (m_PBIs[j] == in_p) return true;
        return false;
      });
      voices.Term();
      break;
    }
    case ZuModulatorScope_Voice:
      // The key's PBI is a plain pointer and may be used only while m_bIsPBIValid is set.
      if (m_bIsPBIValid && m_rtpcKey.pPBI) {
        TransParamsBase t;
        t.TransitionTime = 0;
        t.eFadeCurve = ZuCurveInterpolation_Linear;
        m_rtpcKey.pPBI->_Stop(t, false);
      }
      break;
    case ZuModulatorScope_NoteOrEvent:
      StopTargetNodes();
      break;
    default:
      break;
  }
}

// in_bStillListed must only compare pointers, because a voice that has left its list may already
// be destroyed.
template <class F>
void CZuModulatorCtx::StopVoices(const PBIArray& in_voices, F&& in_bStillListed) {
  TransParamsBase t;
  t.TransitionTime = 0;
  t.eFadeCurve = ZuCurveInterpolation_Linear;
  // Stopping one voice may end others, which leave their lists: each is looked up again first.
  for (ZuUInt32 i = 0; i < in_voices.Length(); ++i)
    if (in_bStillListed(in_voices[i])) in_voices[i]->_Stop(t, false);
}

void CZuModulatorCtx::StopTargetNodes() {
  // With a note, just its own voices and actions are stopped, not everything the nodes play for
  // this object and playing ID.
  if (m_pMidiNoteState) {
    StopNote();
    return;
  }
  for (ZuUInt32 i = 0; i < m_arTargetNodes.Length(); ++i) {
    CZuParameterNodeBase* pNode = m_arTargetNodes[i];
    // Pending actions are dropped first, as a delayed one could otherwise start the node again
    // after the stop.
    if (g_pAudioMgr) g_pAudioMgr->StopPendingAction(pNode, m_rtpcKey.pGameObj, m_rtpcKey.playingID);
    ActionParams params = ZuMakeActionParams(ActionParamType_Stop, m_rtpcKey.pGameObj, m_rtpcKey.playingID, 0,
                                             ZuCurveInterpolation_Linear);
    params.bIsMasterCall = false;
    params.targetNodePtr = pNode;
    pNode->ExecuteAction(params);
  }
}

void CZuModulatorCtx::StopNote() {
  CZuMidiNoteState* pNote = m_pMidiNoteState;
  pNote->AddRef();  // the note may lose its last voice and action here
  // The voices of the note this context modulates.
  PBIArray voices;
  bool bCopied = true;
  // Voices are collected before the first stop, because a stopped voice may detach itself from the
  // list being walked here. If memory runs out while collecting, none of them is stopped.
  for (CZuMidiNoteState::PBIItem* p = pNote->m_PBIs.First(); p && bCopied; p = p->pNextItem) {
    const CZuModulatorPBIData* pData = p->pPBI ? p->pPBI->m_ModulatorData.m_pData : nullptr;
    if (pData && pData->HasModulationSource(this)) bCopied = voices.AddLast(p->pPBI) != nullptr;
  }
  if (bCopied) {
    StopVoices(voices, [pNote](CZuPBI* in_p) {
      for (CZuMidiNoteState::PBIItem* p = pNote->m_PBIs.First(); p; p = p->pNextItem)
        if (p->pPBI == in_p) return true;
      return false;
    });
  }
  voices.Term();
  // The chains of the note that carry this context take the note-off as a stop. Dropping their
  // pending steps may destroy the actions, which leave the note's list: they are held meanwhile.
  typedef ZuArray<CZuActionPlayAndContinue*, CZuActionPlayAndContinue* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>>
      ActionArray;
  ActionArray actions;
  bCopied = true;
  for (CZuMidiNoteState::ActionItem* p = pNote->m_actions.First(); p && bCopied; p = p->pNextItem)
    if (p->pAction && p->pAction->HasModulator(this)) {
      // The reference is taken after the entry is stored, so each collected action has exactly one
      // to release below. Unlike the voices, actions gathered before memory ran out are still
      // handled.
      bCopied = actions.AddLast(p->pAction) != nullptr;
      if (bCopied) p->pAction->AddRef();
    }
  for (ZuUInt32 i = 0; i < actions.Length(); ++i) {
    for (ZuUInt32 n = 0; n < m_arTargetNodes.Length() && g_pAudioMgr; ++n)
      g_pAudioMgr->MidiNoteOffExecuted(actions[i], m_arTargetNodes[n], MidiEventActionType_Stop);
    actions[i]->Release();
  }
  actions.Term();
  pNote->Release();
}

void CZuModulatorCtx::Term() {
  // This can drop the tree's reference, so the caller must hold one of its own for the rest of the
  // method to run on a live context.
  if (m_iRefCount > 0) m_pModulator->RemoveFinishedCtx(this);
  // Must come before the nodes, the note and the PBI list are cleared, as those are what it stops,
  // and before the state leaves Finished.
  StopIfFinished();
  ReleaseNodesAndNote();
  m_pOutput = nullptr;
  UnregisterGameSyncTargets();
  m_arTargetNodes.Term();
  m_PBIs.Term();
  m_eState = ZuModulatorState_Terminated;
}

// Ends the current run as Term does, but the context stays in the tree with its state and curves
// and can be triggered again.
void CZuModulatorCtx::Reset() {
  StopIfFinished();
  ReleaseNodesAndNote();
  m_pOutput = nullptr;
}

void CZuModulatorCtx::RemoveScopeReferences() { ReleaseNodesAndNote(); }

void CZuModulatorCtx::RemovePBI(const CZuPBI* in_pPBI) {
  for (ZuUInt32 i = 0; i < m_PBIs.Length(); ++i)
    if (m_PBIs[i] == in_pPBI) {
      m_PBIs.Erase(i);
      return;
    }
}

// ---- LFO

CZuLFOCtx::CZuLFOCtx(CZuModulator* in_pMod, ZuModulatorScope in_e, const ZuRTPCKey& in_key)
    : CZuModulatorCtx(in_pMod, in_e, in_key), m_params(), m_bDspParamsDirty(false) {
  m_params.m_lfo = DSP::MonoLFO<DSP::Unipolar, DSP::ModulatorLFOOutputPolicy>().m_state;
}

// Percentages arrive as 0 to 100 and are stored as 0 to 1. Oscillator settings only set
// m_bDspParamsDirty; FillParams applies them once it has the latest oscillator state. Returns
// false for a parameter of another kind.
bool CZuLFOCtx::SetParam(ZuUInt32 in_paramID, ZuReal32 in_f) {
  switch (in_paramID) {
    case ZuModulatorPropID_Lfo_Depth: m_params.m_fDepth = Clamp(in_f, 0.f, 100.f) * 0.01f; return true;
    case ZuModulatorPropID_Lfo_Attack:
      m_params.m_uAttack = ZuModulatorFrames(Clamp(in_f, 0.f, FLT_MAX), SampleRate());
      return true;
    case ZuModulatorPropID_Lfo_Frequency:
      m_params.m_DspParams.fFrequency = Clamp(in_f, 0.f, 20000.f);
      m_bDspParamsDirty = true;
      // The frequency decides whether a full buffer is needed.
      CalcBufferNeeded();
      return true;
    case ZuModulatorPropID_Lfo_Waveform:
      m_params.m_DspParams.eWaveform = WaveformOf(in_f);
      m_bDspParamsDirty = true;
      return true;
    case ZuModulatorPropID_Lfo_Smoothing:
      m_params.m_DspParams.fSmooth = Clamp(in_f, 0.f, 100.f) * 0.01f;
      m_bDspParamsDirty = true;
      return true;
    case ZuModulatorPropID_Lfo_PWM:
      m_params.m_DspParams.fPWM = Clamp(in_f, 0.f, 100.f) * 0.01f;
      m_bDspParamsDirty = true;
      return true;
    default: return false;
  }
}

// One value per frame is too coarse once a frame spans more than a quarter of a cycle. At 48000 Hz
// and 1024 samples per frame that is above 48000 * 0.25 / 1024 = 11.7 Hz. Without a buffer user
// the size stays 0.
void CZuLFOCtx::CalcBufferNeeded() {
  const ZuUInt32 n = NumFrames();
  m_uBufferSizeNeeded = (m_iBufferUserCount >= 1 &&
                         m_params.m_DspParams.fFrequency > (ZuReal32)SampleRate() * 0.25f / (ZuReal32)n)
                            ? n
                            : 0;
}

void CZuLFOCtx::InitializeOutput() {
  if (m_uBufferSizeNeeded) return;
  if (m_params.m_DspParams.eWaveform >= DSP::LFO::WAVEFORM_NUM) {
    m_fLastOutput = 0.f;
    return;
  }
  // With no buffer to fill, one sample is produced here to give the starting value, and the
  // advanced state is kept so that the oscillator continues from there.
  DSP::MonoLFO<DSP::Unipolar, DSP::ModulatorLFOOutputPolicy> lfo;
  lfo.m_state = m_params.m_lfo;
  DSP::ModulatorLFOOutputPolicy policy;
  lfo.ProduceBuffer(&m_fLastOutput, 1, m_params.m_fDepth, m_params.m_fDepth, m_params.m_DspParams.fPWM, policy);
  m_params.m_lfo = lfo.m_state;
}

void CZuLFOCtx::FillParams(ZuLFOParams& out_p) {
  using namespace DSP::LFO;
  if (m_pOutput) {
    // The processing advances its own copy of the oscillator, so the latest state is taken back
    // before anything is changed or handed out.
    m_params.m_lfo = static_cast<ZuLFOOutput*>(m_pOutput)->m_lfo;
    DSP::LFO::State& s = m_params.m_lfo;
    // Wrapping keeps the phase small, as a growing float would lose precision. Sine counts in
    // radians and the others in cycles: 7.0 becomes about 0.717 for a sine, and 3.25 becomes 0.25
    // for the rest. The random waveform is left alone.
    if (s.eWaveform == WAVEFORM_SINE) s.fPhase = fmodf(s.fPhase, kTwoPi);
    else if (s.eWaveform != WAVEFORM_RND) s.fPhase = fmodf(s.fPhase, 1.f);
  }
  // Has to follow the step above, which would otherwise overwrite the new settings with the old
  // state.
  if (m_bDspParamsDirty) {
    DSP::MonoLFO<DSP::Unipolar, DSP::ModulatorLFOOutputPolicy> lfo;
    lfo.m_state = m_params.m_lfo;
    lfo.SetParams(SampleRate(), m_params.m_DspParams);
    m_params.m_lfo = lfo.m_state;
    m_bDspParamsDirty = false;
  }
  out_p = m_params;
  // Comes after the copy, which would otherwise replace the head fields with those in m_params.
  FillHead(out_p);
}

// ---- envelope

CZuEnvelopeCtx::CZuEnvelopeCtx(CZuModulator* in_pMod, ZuModulatorScope in_e, const ZuRTPCKey& in_key)
    : CZuModulatorCtx(in_pMod, in_e, in_key), m_params() {}

bool CZuEnvelopeCtx::SetParam(ZuUInt32 in_paramID, ZuReal32 in_f) {
  const ZuUInt32 sr = SampleRate();
  switch (in_paramID) {
    case ZuModulatorPropID_Envelope_AttackTime:
      m_params.m_uAttack = ZuModulatorFrames(in_f, sr);
      CalcBufferNeeded();
      return true;
    case ZuModulatorPropID_Envelope_AttackCurve: m_params.m_fCurve = Clamp(in_f, 0.f, 100.f) * 0.01f; return true;
    case ZuModulatorPropID_Envelope_DecayTime:
      m_params.m_uDecay = ZuModulatorFrames(in_f, sr);
      CalcBufferNeeded();
      return true;
    case ZuModulatorPropID_Envelope_SustainLevel: m_params.m_fSustain = Clamp(in_f, 0.f, 100.f) * 0.01f; return true;
    case ZuModulatorPropID_Envelope_SustainTime:
      // The sustain time is not stored but turned into a release frame, using the attack and decay
      // of this moment. A negative time removes the scheduled release and leaves it to
      // TriggerRelease.
      m_uReleaseFrame = in_f >= 0.f ? ZuModulatorSatFrames((ZuReal64)m_params.m_uAttack + m_params.m_uDecay +
                                                           ZuModulatorFrames(in_f, sr))
                                    : kZuModulatorNoRelease;
      return true;
    case ZuModulatorPropID_Envelope_ReleaseTime: m_params.m_uRelease = ZuModulatorFrames(in_f, sr); return true;
    default: return false;
  }
}

// A short attack or decay needs the full curve and not one value per frame. With 1024 samples per
// frame, the limit is 2048 frames for the shorter of the two, and a length of 0 counts as short.
void CZuEnvelopeCtx::CalcBufferNeeded() {
  const ZuUInt32 n = NumFrames();
  const ZuUInt32 shorter = m_params.m_uAttack < m_params.m_uDecay ? m_params.m_uAttack : m_params.m_uDecay;
  m_uBufferSizeNeeded = (m_iBufferUserCount >= 1 && (ZuUInt64)shorter < 2ull * n) ? n : 0;
}

void CZuEnvelopeCtx::InitializeOutput() {
  // An envelope that continues from a level above 0 starts at once, without waiting for the start
  // offset.
  if (m_params.m_fStartValue != 0.f) m_uStartOffsetFrames = 0;
  // Without an attack the envelope starts at its peak of 1, or directly at the sustain level if
  // there is no decay either.
  if (m_params.m_uAttack == 0) m_params.m_fStartValue = m_params.m_uDecay == 0 ? m_params.m_fSustain : 1.f;
}

// ---- time

CZuTimeModCtx::CZuTimeModCtx(CZuModulator* in_pMod, ZuModulatorScope in_e, const ZuRTPCKey& in_key)
    : CZuModulatorCtx(in_pMod, in_e, in_key), m_params(), m_bElapsedDirty(false) {}

bool CZuTimeModCtx::SetParam(ZuUInt32 in_paramID, ZuReal32 in_f) {
  if (in_paramID == ZuModulatorPropID_Time_PlaybackRate) {
    m_params.m_fPlaybackSpeed = in_f;
    return true;
  }
  // The delay is accepted as a known parameter, but a running context keeps the one it got at
  // trigger time.
  return in_paramID == ZuModulatorPropID_Time_InitialDelay;
}

void CZuTimeModCtx::CalcBufferNeeded() { m_uBufferSizeNeeded = m_iBufferUserCount >= 1 ? NumFrames() : 0; }

// Elapsed time stays at 0 during the initial delay and for one more tick, then grows by frames
// times speed. With a delay of 2000 and ticks of 1024 frames, the first tick leaves 976 and the
// second -48. That second tick only sets m_bElapsedDirty, and the third is the first to advance,
// by 1024 at speed 1.
void CZuTimeModCtx::Tick(ZuUInt32 in_uFrames) {
  ZuUInt32 advance = 0;
  if (m_params.m_iInitialDelay >= 1) {
    // Subtracted in 64 bits and limited at INT32_MIN, so a huge frame count cannot wrap back to a
    // positive delay.
    const ZuInt64 d = (ZuInt64)m_params.m_iInitialDelay - in_uFrames;
    m_params.m_iInitialDelay = d < INT32_MIN ? INT32_MIN : (ZuInt32)d;
  }
  if (m_params.m_iInitialDelay > 0) {
    advance = 0;
  } else if (!m_bElapsedDirty) {
    m_bElapsedDirty = true;
  } else {
    // A negative or NaN speed advances nothing; a huge one saturates.
    advance = ZuModulatorSatFrames((ZuReal64)m_params.m_fPlaybackSpeed * in_uFrames + 0.5);
  }
  // Tested after the countdown, so the initial delay runs on while the voices are paused, whereas
  // elapsed time does not.
  if (m_eScope != ZuModulatorScope_Global && m_iPausedCount >= m_iVoiceCount) return;
  if (m_pOutput) {
    if (m_pOutput->m_eNextState != ZuModulatorState_Invalid) m_eState = m_pOutput->m_eNextState;
    m_fLastOutput = m_pOutput->m_fOutput;
  }
  m_uElapsedFrames = ZuModulatorSatFrames((ZuReal64)m_uElapsedFrames + advance);
}
