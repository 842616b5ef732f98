// Modulator contexts and what reaches them from outside: a note-scoped context that finishes stops
// the note's own voices and ends the chains of the note that carry it; editing a loaded modulator
// (properties and curves) while contexts run; global targets of a modulator through the game-sync
// manager.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuMidiNoteState.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"
#include "ZuEventTestFixture.h"
#include "ZuVoiceTestFixture.h"
#include "support/ZuTestHircWriter.h"

namespace {

using ZuTest::FloatBits;
using ZuTest::HircProp;
using ZuTest::HircRtpcCurve;

// Finishes, retriggers and edits modulator contexts and looks at the effect on voices, pending
// actions and oscillator parameters. Modulators are written as bank bodies and loaded like bank
// items; TriggerAt then starts one and finds its context again by key. NoteVoices works on started
// voices with its own managers, NoteChains on pending actions and recording nodes, and
// ModulatorEdits builds on NoteVoices to change properties, curves and targets. A finished context
// stays reachable through its modulator until the engine processes a buffer, so pointers to it
// must not be used after that.
HircProp PF(uint8_t in_id, float in_f) { return HircProp{in_id, FloatBits(in_f)}; }
// The signed value keeps its bits, so -1 is stored as 0xFFFFFFFF. Integer properties such as the
// scope need this form, since PF would store the bit pattern of a float.
HircProp PI(uint8_t in_id, int32_t in_i) { return HircProp{in_id, (uint32_t)in_i}; }

std::vector<uint8_t> ModBody(uint32_t in_id, std::vector<HircProp> in_props, std::vector<HircRtpcCurve> in_curves = {}) {
  ZuTest::HircModulator m;
  m.id = in_id;
  m.props = in_props;
  m.curves = in_curves;
  return ZuTest::WriteModulatorBody(m);
}

ZuMidiEventEx NoteOn(ZuUInt8 in_note) {
  ZuMidiEventEx e;
  e.byType = ZU_MIDI_EVENT_TYPE_NOTE_ON;
  e.byChan = 2;
  e.NoteOnOff.byNote = in_note;
  e.NoteOnOff.byVelocity = 90;
  return e;
}

// The context a trigger ran at.
CZuModulatorCtx* TriggerAt(CZuModulator* in_pMod, const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData,
                           CZuParameterNodeBase* in_pNode = nullptr) {
  // The provider's narrowest scope stays at its default, while the key below is worked out with
  // Voice. The lookup finds the context only if both lead to the same key.
  ZuModulatorProviderInfo provider;
  provider.pTargetNode = in_pNode;
  CZuModulatorMgr::TriggerModulator(in_pMod, provider, in_params, io_pData);
  ZuRTPCKey key;
  in_pMod->SimplifyScope(in_params, ZuModulatorScope_Voice, key);
  return in_pMod->FindCtx(key);
}

// ---- voices of a note

class NoteVoices : public VoiceTest {
 protected:
  // The global manager pointers are set to the fixture's own members, game syncs before
  // modulators, and each only after its Init has succeeded. The sound needs playing ID 40
  // registered before NewVoice can play it.
  void SetUp() override {
    VoiceTest::SetUp();
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
    ASSERT_EQ(ZU_Success, m_gameSyncs.Init());
    g_pGameSyncMgr = &m_gameSyncs;
    ASSERT_EQ(ZU_Success, m_mgr.Init());
    g_pModulatorMgr = &m_mgr;
    ASSERT_TRUE(Register(40));
  }
  // Voices end first, while both managers still exist for whatever the voices let go of. The
  // modulator manager follows and the game syncs come last, the reverse of SetUp, and each global
  // is cleared only after its manager's Term. The buffer size of 512 is put back to 1024 so that
  // it does not carry over into later tests.
  void TearDown() override {
    ZuTest::TerminateAllVoices();
    m_mgr.Term();
    g_pModulatorMgr = nullptr;
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
    VoiceTest::TearDown();
  }
  CZuModulator* Mod(uint8_t in_type, uint32_t in_id, std::vector<HircProp> in_props,
                    std::vector<HircRtpcCurve> in_curves = {}) {
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, Load(in_type, ModBody(in_id, in_props, in_curves), &p));
    return static_cast<CZuModulator*>(p);
  }
  // A started voice of the sound for playing ID 40.
  CZuPBI* NewVoice() {
    EXPECT_EQ(ZU_Success, m_pSound->Play(Request(40)));
    // The new voice is taken to be the last in the renderer's list, so nothing else may start a
    // voice between Play and this line.
    CZuPBI* p = CZuURenderer::m_listCtxs.Last();
    // The commands queued by Play are dropped, and the voice is started by hand on the next line
    // instead.
    CZuLEngineCmds::m_listCmd.RemoveAll();
    if (p) p->Play(100.f);
    return p;
  }
  // The 512 frames must agree with the buffer size set in SetUp.
  void Process() { ASSERT_EQ(ZU_Success, m_mgr.m_pEngine->ProcessModulators(512)); }

  CZuGameSyncMgr m_gameSyncs;
  CZuModulatorMgr m_mgr;
};

TEST_F(NoteVoices, AFinishedNoteScopedContextStopsOnlyTheNotesVoicesItModulates) {
  struct Row {
    const char* what;
    int stopPlayback;
    bool newNote;  // finished by a trigger for another note, else by the context's end
    bool stopsOwn;
  } rows[] = {
      {"finished", 1, false, true},
      {"a new note finishes the old one", 1, true, true},
      {"finished, not stopping", 0, false, false},
      {"new note, not stopping", 0, true, false},
  };
  // Each row loads a modulator of its own, IDs 11 to 14, so no row can find a context left by
  // another.
  ZuUniqueID id = 10;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CZuModulator* m = Mod(ZuBank::HIRCType_Envelope, ++id,
                          {PI(ZuModulatorPropID_Scope, 1), PI(ZuModulatorPropID_Envelope_StopPlayback, r.stopPlayback)});
    CZuMidiNoteState* note = CZuMidiNoteState::Create(NoteOn(60), m_pObj);
    ASSERT_NE(nullptr, note);
    // own: the note's and modulated; unmodulated: the note's only; outside: modulated, not the note's.
    CZuPBI* own = NewVoice();
    CZuPBI* unmodulated = NewVoice();
    CZuPBI* outside = NewVoice();
    ASSERT_TRUE(own && unmodulated && outside);
    own->AssignMidiNoteState(note);
    unmodulated->AssignMidiNoteState(note);
    ZuModulatorTriggerParams t;
    // With scope 1 and a note-on event the context belongs to the note and not to a voice, which
    // the check of NoteOrEvent below confirms.
    t.pGameObj = m_pObj;
    t.midiEvent = NoteOn(60);
    t.midiTargetID = 500;
    t.pMidiNoteState = note;
    t.pPbi = own;
    CZuModulatorCtx* c = TriggerAt(m, t, &own->m_ModulatorData, m_pSound);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(ZuModulatorScope_NoteOrEvent, c->Scope());
    // The voice is not part of the key at this scope, so the second voice joins the same context.
    // It gets modulation data but no note state, which is what makes it an outsider for the stop.
    t.pPbi = outside;
    t.eTriggerReason = ZuModulatorTriggerReason_SubsequentPlay;
    ASSERT_EQ(c, TriggerAt(m, t, &outside->m_ModulatorData, m_pSound));
    ASSERT_EQ(note, c->m_pMidiNoteState);
    // Counted while the context holds the note, so that letting go of it shows as one less.
    const ZuInt32 noteRefs = note->m_lRef;

    if (r.newNote) {
      // Same channel, same note number and same target, so the key does not change and the trigger
      // finds the running context. Only the note state differs, and that is what ends the context
      // for the old note before it takes up the new one.
      CZuMidiNoteState* next = CZuMidiNoteState::Create(NoteOn(60), m_pObj);
      ASSERT_NE(nullptr, next);
      t.pMidiNoteState = next;
      // No voice is needed for the new note; a null voice with null data still triggers the
      // context.
      t.pPbi = nullptr;
      t.eTriggerReason = ZuModulatorTriggerReason_FirstPlay;
      EXPECT_EQ(c, TriggerAt(m, t, nullptr, m_pSound));
      EXPECT_EQ(next, c->m_pMidiNoteState) << "the context runs on for the new note";
      EXPECT_EQ(noteRefs - 1, note->m_lRef) << "the old note is let go";
      // This gives up the test's reference only. The context holds one of its own, as the drop in
      // the old note's count shows.
      next->Release();
    } else {
      // StopIfFinished acts on the state that MarkFinished sets, so the order matters.
      c->MarkFinished();
      c->StopIfFinished();
      EXPECT_EQ(noteRefs, note->m_lRef) << "the note outlives the stop";
    }
    // Stopped at once: the lower engine ends it at its stop offset.
    EXPECT_EQ(r.stopsOwn, own->m_bWasPreStopped);
    EXPECT_FALSE(unmodulated->m_bWasPreStopped) << "the note's voice this context does not modulate plays on";
    EXPECT_FALSE(outside->m_bWasPreStopped) << "a modulated voice of another note plays on";
    note->Release();
    // The row's voices end before the engine runs a buffer, so that contexts left without voices
    // can be retired before the next row starts.
    ZuTest::TerminateAllVoices();
    Process();
  }
}

// ---- chains of a note and pending steps, through the engine

class NoteChains : public EventTest {
 protected:
  CZuModulator* Mod(uint32_t in_id, std::vector<HircProp> in_props) {
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_Envelope, ModBody(in_id, in_props), &p));
    if (p) m_kept.push_back(p);
    return static_cast<CZuModulator*>(p);
  }
  CZuActionPlayAndContinue* Chain(ZuUniqueID in_id, ZuUniqueID in_target) {
    return static_cast<CZuActionPlayAndContinue*>(
        Index(CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr), in_id, in_target, 3 * 1024, false));
  }
};

TEST_F(NoteChains, TheNotesChainsThatCarryTheContextTakeTheNoteOffAsAStop) {
  ZuTest::RecordingNode* node = Node(1);
  CZuModulator* m = Mod(20, {PI(ZuModulatorPropID_Scope, 1)});
  ASSERT_NE(nullptr, m);
  CZuActionPlayAndContinue* carrying = Chain(2, 1);
  CZuActionPlayAndContinue* other = Chain(3, 1);
  CZuMidiNoteState* note = CZuMidiNoteState::Create(NoteOn(60), nullptr);
  ASSERT_NE(nullptr, note);
  CZuFunctionCritical lock;
  // Both chains list themselves on the note with the same event action. The modulator assigned to
  // one of them further down is the only thing that tells them apart for the stop.
  carrying->AssignMidi(MidiEventActionType_Stop, note, NoteOn(60));
  other->AssignMidi(MidiEventActionType_Stop, note, NoteOn(60));
  Enqueue(carrying, 7);
  Enqueue(other, 7);
  ASSERT_EQ(2u, Pending());

  ZuModulatorTriggerParams t;
  t.midiEvent = NoteOn(60);
  t.midiTargetID = 1;
  t.pMidiNoteState = note;
  t.playingID = 7;
  CZuModulatorData data;
  CZuModulatorCtx* c = TriggerAt(m, t, &data, node);
  ASSERT_NE(nullptr, c);
  // The chain takes over the contexts held in the data, and HasModulator then answers for them.
  // The other chain gets none.
  carrying->AssignModulator(data);
  ASSERT_TRUE(carrying->HasModulator(c));
  // Clears what earlier steps may have recorded, so that the check for an empty list concerns the
  // stop alone.
  node->m_actions.clear();
  c->MarkFinished();
  // The context goes through the delayed plays listed on its note and gives the note-off to those
  // that carry it. Their event action is Stop, so the pending step is removed: of two, the one
  // without the context is left.
  c->StopIfFinished();
  ASSERT_EQ(1u, Pending()) << "the chain carrying the context is stopped";
  EXPECT_EQ(other, FirstPending()->pAction);
  EXPECT_TRUE(node->m_actions.empty()) << "with a note, the node is not stopped by game object and playing ID";
  data.ReleaseData(nullptr);
  note->Release();
}

TEST_F(NoteChains, WithoutANoteTheNodesStepsOfTheEventAreCancelledAndItIsStopped) {
  ZuTest::RecordingNode* node = Node(1);
  CZuModulator* m = Mod(21, {PI(ZuModulatorPropID_Scope, 1)});
  ASSERT_NE(nullptr, m);
  CZuAction* play = Action(ZuActionType_Play, 2, 1, 3 * 1024);
  CZuFunctionCritical lock;
  // One action is pending twice, for playing IDs 7 and 8, so that a cancel by node alone would
  // show as none left.
  Enqueue(play, 7);
  Enqueue(play, 8);
  ASSERT_EQ(2u, Pending());
  // No note and no game object are given, so the context is keyed by playing ID 7 and has only its
  // node and that ID to stop by.
  ZuModulatorTriggerParams t;
  t.playingID = 7;
  CZuModulatorData data;
  CZuModulatorCtx* c = TriggerAt(m, t, &data, node);
  ASSERT_NE(nullptr, c);
  node->m_actions.clear();
  c->MarkFinished();
  c->StopIfFinished();
  ASSERT_EQ(1u, Pending());
  EXPECT_EQ(8u, FirstPending()->UserParam.PlayingID()) << "only the event's own step goes";
  // Besides the cancelled step, the node itself receives a single stop for playing ID 7, since
  // sounds of the event may already be playing.
  ASSERT_EQ(1u, node->m_actions.size());
  EXPECT_EQ(ActionParamType_Stop, node->m_actions[0].params.eType);
  EXPECT_EQ(7u, node->m_actions[0].params.playingID);
  data.ReleaseData(nullptr);
}

// ---- editing a loaded modulator

class ModulatorEdits : public NoteVoices {
 protected:
  // Builds a straight line from (0, 0) to (100, in_to). With in_to 40, a game parameter of 50
  // gives 20.
  static HircRtpcCurve Curve(ZuRtpcID in_gp, ZuUInt32 in_param, ZuUInt32 in_curveID, float in_to) {
    HircRtpcCurve c;
    c.rtpcID = in_gp;
    c.paramID = in_param;
    c.curveID = in_curveID;
    c.points = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, in_to, ZuCurveInterpolation_Linear}};
    return c;
  }
  // The empty key sets the value for everything at once, which reaches the contexts here because
  // their modulators have scope 3, global.
  void SetGp(ZuRtpcID in_gp, float in_f) {
    const ZuGameSyncID id = {in_gp, ZuGameSyncType_GameParameter};
    ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(id, ZuRTPCKey(), in_f, nullptr, ZuValueMeaning_Independent, false));
  }
  // The cast is unchecked, so pass only contexts of LFO modulators. The reference lets tests write
  // into the parameters as well as read them.
  static ZuLFOParams& Lfo(CZuModulatorCtx* in_p) { return static_cast<CZuLFOCtx*>(in_p)->m_params; }
};

TEST_F(ModulatorEdits, PropertiesAndRangesReachRunningContexts) {
  CZuModulator* m = Mod(ZuBank::HIRCType_Lfo, 30, {PI(ZuModulatorPropID_Scope, 3)});
  CZuModulatorCtx* c = TriggerAt(m, ZuModulatorTriggerParams(), nullptr);
  ASSERT_NE(nullptr, c);
  EXPECT_FLOAT_EQ(0.01f, Lfo(c).m_fDepth);

  // The property is stored in percent and the context takes it times 0.01, so 50 becomes 0.5. The
  // last two arguments are the range's minimum and maximum.
  EXPECT_EQ(ZU_Success, m->SetZuProp(ZuModulatorPropID_Lfo_Depth, 50.f, 0.f, 0.f));
  EXPECT_FLOAT_EQ(50.f, m->PropF(ZuModulatorPropID_Lfo_Depth));
  EXPECT_FLOAT_EQ(0.5f, Lfo(c).m_fDepth);
  EXPECT_EQ(nullptr, m->Range(ZuModulatorPropID_Lfo_Depth)) << "0 and 0 adds no range";

  // Nothing changed: the contexts are not told (a value the context took meanwhile stays).
  Lfo(c).m_fDepth = 0.25f;
  // The 0.25 was planted in the context by hand; had the unchanged value been sent again, it would
  // be back at 0.5.
  EXPECT_EQ(ZU_Success, m->SetZuProp(ZuModulatorPropID_Lfo_Depth, 50.f, 0.f, 0.f));
  EXPECT_FLOAT_EQ(0.25f, Lfo(c).m_fDepth);
  EXPECT_EQ(ZU_Success, m->SetZuProp(ZuModulatorPropID_Lfo_Frequency, 1.f, 0.f, 0.f));
  EXPECT_EQ(nullptr, m->m_props.FindProp(ZuModulatorPropID_Lfo_Frequency)) << "the default is not stored";
  // A new range alone is a change.
  EXPECT_EQ(ZU_Success, m->SetZuProp(ZuModulatorPropID_Lfo_Depth, 50.f, -5.f, 5.f));
  ASSERT_NE(nullptr, m->Range(ZuModulatorPropID_Lfo_Depth));
  EXPECT_FLOAT_EQ(5.f, m->Range(ZuModulatorPropID_Lfo_Depth)->m_max.fValue);
  // The planted 0.25 is replaced by 50 * 0.01, which shows that the contexts were told. The range
  // of -5 to 5 moves nothing in a context that already runs.
  EXPECT_FLOAT_EQ(0.5f, Lfo(c).m_fDepth);

  // The integer form: a waveform reaches the oscillator; a new scope finishes the contexts.
  EXPECT_EQ(ZU_Success, m->SetZuProp(ZuModulatorPropID_Lfo_Waveform, (ZuInt32)2, 0, 0));
  EXPECT_EQ(DSP::LFO::WAVEFORM_SQUARE, Lfo(c).m_DspParams.eWaveform);
  EXPECT_EQ(ZuModulatorState_Triggered, c->State());
  EXPECT_EQ(ZU_Success, m->SetZuProp(ZuModulatorPropID_Scope, (ZuInt32)2, 0, 0));
  EXPECT_EQ(ZuModulatorState_Finished, c->State());
  // Property ID 21 lies past the last one and is refused before anything is stored.
  EXPECT_EQ(ZU_InvalidParameter, m->SetZuProp((ZuModulatorPropID)21, 1.f, 0.f, 0.f));
  // A finished context can still be found until a buffer is processed. From here on the old
  // pointer is dead, so c is triggered anew below.
  Process();
  EXPECT_EQ(nullptr, m->FindCtx(ZuRTPCKey()));

  // A bundle that cannot grow: ZU_Fail, the contexts untouched.
  c = TriggerAt(m, ZuModulatorTriggerParams(), nullptr);
  ASSERT_NE(nullptr, c);
  float value = 10.f;
  const long failing = ZuTest::SweepAllocationFailures([&] {
    // Each attempt uses a new value. Repeating the old one would be no change, and would succeed
    // without touching memory.
    value += 1.f;
    const ZURESULT r = m->SetZuProp(ZuModulatorPropID_Lfo_PWM, value, 1.f, 2.f);
    if (r != ZU_Success) {
      EXPECT_EQ(ZU_Fail, r);
      // What was stored before the failure reaches the contexts; they never differ from it.
      EXPECT_FLOAT_EQ(m->PropF(ZuModulatorPropID_Lfo_PWM) * 0.01f, Lfo(c).m_DspParams.fPWM);
    }
    return r == ZU_Success;
  });
  // At least one attempt must have failed, otherwise the checks in the failure branch never ran.
  EXPECT_GE(failing, 1);
  EXPECT_FLOAT_EQ(value * 0.01f, Lfo(c).m_DspParams.fPWM);
}

TEST_F(ModulatorEdits, NewCurvesMergeAndRunningContextsFollowThem) {
  const ZuRtpcID kDepthGp = 50, kFreqGp = 51, kPwmGp = 52;
  CZuModulator* m = Mod(ZuBank::HIRCType_Lfo, 31, {PI(ZuModulatorPropID_Scope, 3)},
                        {Curve(kDepthGp, ZuModulatorPropID_Lfo_Depth, 1, 100.f),
                         Curve(kFreqGp, ZuModulatorPropID_Lfo_Frequency, 2, 10.f)});
  CZuModulatorCtx* c = TriggerAt(m, ZuModulatorTriggerParams(), nullptr);
  ASSERT_NE(nullptr, c);
  SetGp(kDepthGp, 50.f);
  EXPECT_FLOAT_EQ(0.5f, Lfo(c).m_fDepth);
  // Remembered to show that the update reuses the curve's slot and object instead of building a
  // new one.
  const ZuRtpcCurve* kept = m->m_rtpcCurves.At(0);

  // Depth's curve changes (to 40 at 100), frequency's goes, PWM's joins.
  const ZuRtpcCurveParams next[] = {
      {ZuGameSyncType_GameParameter, 0, ZuCurveScaling_None, kDepthGp, ZuModulatorPropID_Lfo_Depth, 1, 2},
      {ZuGameSyncType_GameParameter, 0, ZuCurveScaling_None, kPwmGp, ZuModulatorPropID_Lfo_PWM, 3, 2},
  };
  // The points of all curves lie in one row and each curve takes its own count in turn: the first
  // two belong to curve 1, the last two to curve 3. Two curves of two points need four.
  const ZuRTPCGraphPoint points[] = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, 40.f, ZuCurveInterpolation_Linear},
                                     {0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, 100.f, ZuCurveInterpolation_Linear}};
  // Three points for curves that ask for four: the call is refused as a whole, and the list keeps
  // its two old curves.
  EXPECT_EQ(ZU_InvalidParameter, m->UpdateRtpcCurves(next, 2, points, 3)) << "points missing";
  EXPECT_EQ(2u, m->m_rtpcCurves.Length());
  ASSERT_EQ(ZU_Success, m->UpdateRtpcCurves(next, 2, points, 4));
  ASSERT_EQ(2u, m->m_rtpcCurves.Length());
  EXPECT_EQ(1u, m->m_rtpcCurves.At(0)->curveID);
  EXPECT_EQ(3u, m->m_rtpcCurves.At(1)->curveID);
  EXPECT_EQ(kept, m->m_rtpcCurves.At(0)) << "a changed curve is replaced in place";

  SetGp(kDepthGp, 50.f + 0.f);  // the same value again: the entry does not tell
  // The new line reaches 40 at 100, so the depth becomes 0.4; the old one would have given 1.
  SetGp(kDepthGp, 100.f);
  EXPECT_FLOAT_EQ(0.4f, Lfo(c).m_fDepth) << "the new points";
  const float freq = Lfo(c).m_DspParams.fFrequency;
  SetGp(kFreqGp, 30.f);
  EXPECT_EQ(freq, Lfo(c).m_DspParams.fFrequency) << "the dropped curve is not followed";
  SetGp(kPwmGp, 30.f);
  EXPECT_FLOAT_EQ(0.3f, Lfo(c).m_DspParams.fPWM) << "the new curve is followed";

  // The argument is the curve's ID. The depth stays at the last value the curve gave, 0.4, while a
  // curve still followed would give 0.08 for 20.
  m->RemoveRtpcCurve(1);
  SetGp(kDepthGp, 20.f);
  EXPECT_FLOAT_EQ(0.4f, Lfo(c).m_fDepth);
  // The same list again changes nothing; an empty one removes everything.
  EXPECT_EQ(ZU_Success, m->UpdateRtpcCurves(next + 1, 1, points + 2, 2));
  EXPECT_EQ(1u, m->m_rtpcCurves.Length());
  EXPECT_EQ(ZU_Success, m->UpdateRtpcCurves(nullptr, 0, nullptr, 0));
  EXPECT_TRUE(m->m_rtpcCurves.IsEmpty());
  SetGp(kPwmGp, 80.f);
  // With its curve removed the pulse width is neither reset nor moved; 80 would have given 0.8.
  EXPECT_FLOAT_EQ(0.3f, Lfo(c).m_DspParams.fPWM);
  // A finished context takes no curves back.
  ASSERT_EQ(ZU_Success, m->UpdateRtpcCurves(next + 1, 1, points + 2, 2));
  SetGp(kPwmGp, 50.f);
  EXPECT_FLOAT_EQ(0.5f, Lfo(c).m_DspParams.fPWM);
  // No buffer is processed after this, so c can still be read. The update gives the modulator its
  // curves again, but the finished context must not follow them: 70 would have given 0.7.
  c->MarkFinished();
  ASSERT_EQ(ZU_Success, m->UpdateRtpcCurves(next, 2, points, 4));
  SetGp(kPwmGp, 70.f);
  EXPECT_FLOAT_EQ(0.5f, Lfo(c).m_DspParams.fPWM);
}

// ---- global targets

struct GlobalRecorder : public IZuGameSyncGlobalTarget {
  struct Change {
    ZuGameSyncID id;
    ZuReal32 prev, next;
  };
  std::vector<Change> changes;
  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey&, ZuReal32 in_fOld, ZuReal32 in_fNew) override {
    changes.push_back({in_id, in_fOld, in_fNew});
  }
};

TEST_F(ModulatorEdits, GlobalTargetsOfAModulatorGoThroughTheGameSyncManager) {
  CZuModulator* m = Mod(ZuBank::HIRCType_TimeMod, 40, {PI(ZuModulatorPropID_Scope, 1), PF(ZuModulatorPropID_Time_Duration, 1.f)});
  const ZuGameSyncID id = {40, ZuGameSyncType_Modulator};
  GlobalRecorder g;
  ASSERT_EQ(ZU_Success, m_gameSyncs.RegisterGameSyncGlobalTarget(id, &g));
  EXPECT_EQ(1u, m->globalTargets.Length()) << "the modulator's own list";
  EXPECT_EQ(nullptr, m_gameSyncs.GetGameSyncEntry(id)) << "no entry is made for a modulator";
  ZuModulatorTriggerParams t;
  t.playingID = 3;
  CZuModulatorData voice;
  // The voice's data holds the context, so it stays alive through both buffers below.
  CZuModulatorCtx* c = TriggerAt(m, t, &voice);
  ASSERT_NE(nullptr, c);
  // A time modulator stays at 0 for its first buffer and then moves by 512 of 48000 frames, about
  // 0.0107. The second change must therefore start where the first ended and rise.
  Process();
  Process();
  ASSERT_EQ(2u, g.changes.size());
  EXPECT_EQ(40u, g.changes[1].id.id);
  EXPECT_EQ(ZuGameSyncType_Modulator, g.changes[1].id.type);
  EXPECT_EQ(g.changes[0].next, g.changes[1].prev);
  EXPECT_GT(g.changes[1].next, g.changes[1].prev);

  EXPECT_EQ(ZU_Success, m_gameSyncs.UnregisterGameSyncGlobalTarget(id, &g));
  // A known modulator without this target gives ZU_Fail, while an ID that no modulator has gives
  // ZU_IDNotFound.
  EXPECT_EQ(ZU_Fail, m_gameSyncs.UnregisterGameSyncGlobalTarget(id, &g));
  Process();
  EXPECT_EQ(2u, g.changes.size());
  const ZuGameSyncID unknown = {41, ZuGameSyncType_Modulator};
  EXPECT_EQ(ZU_IDNotFound, m_gameSyncs.RegisterGameSyncGlobalTarget(unknown, &g));
  EXPECT_EQ(ZU_IDNotFound, m_gameSyncs.UnregisterGameSyncGlobalTarget(unknown, &g));
  // Without its voice the context is retired by the next buffer, before the fixture takes the
  // managers down.
  voice.ReleaseData(nullptr);
  Process();
}

}  // namespace
