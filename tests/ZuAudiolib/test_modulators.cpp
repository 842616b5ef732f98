// Modulators: the oscillator against a model, bank items, scopes and triggers, the engine's batches
// and segments, straight-line transforms, and the modulation data of voices.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SoundEngine/Plugins/Effects/Common/LFO.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLVolAutmNode.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZuNodeTestFixture.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

using ZuTest::FloatBits;
using ZuTest::HircProp;
using ZuTest::HircRange;
using ZuTest::HircRtpcCurve;

// Takes modulators from their signal code up to the voices that use them. The first tests run the
// oscillator directly, and later ones do the same for the envelope and time functions with
// parameters made by hand. The Modulators fixture loads modulators from bank bodies, triggers them
// and advances the engine a buffer at a time. A trigger finds or creates a context under a key
// made from its scope, and CZuModulatorData holds that context for a voice. Ended contexts go away
// only inside Process, so a check for their absence comes after one.
typedef DSP::MonoLFO<DSP::Unipolar, DSP::ModulatorLFOOutputPolicy> ModLFO;

// The scalar path of the same oscillator: a policy that is not a plain store takes no 4-lane runs.
struct ScalarPolicy {
  static constexpr bool kStores = false;
  void Out(ZuReal32* out_p, ZuUInt32 in_i, ZuReal32 in_v) { out_p[in_i] = in_v; }
};

HircProp PF(uint8_t in_id, float in_f) { return HircProp{in_id, FloatBits(in_f)}; }
// Scope, loops and waveform are integers and must be given in this form; -5 keeps its bits as
// 0xFFFFFFFB.
HircProp PI(uint8_t in_id, int32_t in_i) { return HircProp{in_id, (uint32_t)in_i}; }

TEST(ModulatorLFO, MatchesTheModelForEveryWaveformAndBlockSize) {
  const char* path = getenv("FENVO_LFO_REFERENCE");
  ASSERT_NE(nullptr, path) << "run through ctest: the model writes the vectors first";
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_EQ(32u, cases.size());
  for (const auto& c : cases) {
    const std::vector<double>& p = c.second.at("params");
    const std::vector<double>& want = c.second.at("out");
    DSP::LFO::Params lp;
    lp.eWaveform = (DSP::LFO::Waveform)(int)p[0];
    // At 48000 Hz this is exactly 128 samples a cycle. It is fixed here and not read from the
    // case, so the model has to use the same frequency.
    lp.fFrequency = 375.f;
    lp.fSmooth = (float)p[1];
    lp.fPWM = (float)p[2];
    ModLFO lfo;
    lfo.Setup(48000, lp, (float)p[4], (ZuUInt64)p[5]);
    const ZuUInt32 block = (ZuUInt32)p[3];
    std::vector<float> got(want.size());
    DSP::ModulatorLFOOutputPolicy policy;
    for (ZuUInt32 done = 0, j = 0; done < got.size(); ++j) {
      // The last block is cut to what is left, so the output has exactly as many samples as the
      // model's.
      const ZuUInt32 n = std::min<ZuUInt32>(block, (ZuUInt32)got.size() - done);
      // The amplitude goes from a0 to a1 within a block, and the next block starts at that a1, so
      // there is no jump between blocks: 0.3 to 0.4 for j = 0, 0.7 back to 0.3 for j = 4. The call
      // takes the end value before the start value.
      const float a0 = 0.3f + 0.1f * (float)(j % 5), a1 = 0.3f + 0.1f * (float)((j + 1) % 5);
      lfo.ProduceBuffer(got.data() + done, n, a1, a0, lp.fPWM, policy);
      done += n;
    }
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_NEAR(want[i], got[i], 1e-5) << c.first << " wave " << p[0] << " smooth " << p[1] << " pwm " << p[2]
                                         << " block " << block << " sample " << i;
  }
}

TEST(ModulatorLFO, FourLaneRunsEqualTheScalarOnes) {
  // The sine, and the triangle without smoothing (its filter passes the input through).
  for (DSP::LFO::Waveform wave : {DSP::LFO::WAVEFORM_SINE, DSP::LFO::WAVEFORM_TRIANGLE})
    for (float freq : {375.f, 1000.f, 7.f, 23999.f}) {
      DSP::LFO::Params lp{wave, freq, 0.f, 0.5f};
      ModLFO a;
      DSP::MonoLFO<DSP::Unipolar, ScalarPolicy> b;
      a.Setup(48000, lp, 45.f, 0);
      b.Setup(48000, lp, 45.f, 0);
      // 1031 is 4 * 257 + 3, so three samples are left over once the groups of four are done.
      std::vector<float> va(1031), vb(1031);
      DSP::ModulatorLFOOutputPolicy pa;
      ScalarPolicy pb;
      a.ProduceBuffer(va.data(), 1031, 0.9f, 0.1f, 0.5f, pa);
      b.ProduceBuffer(vb.data(), 1031, 0.9f, 0.1f, 0.5f, pb);
      // Exact equality on purpose: both paths must do the same arithmetic, and a rounding
      // difference would already be a failure.
      for (size_t i = 0; i < va.size(); ++i) ASSERT_EQ(va[i], vb[i]) << wave << " " << freq << " " << i;
      EXPECT_EQ(a.m_state.fPhase, b.m_state.fPhase);
      EXPECT_EQ(a.m_state.filter.fFFbk1, b.m_state.filter.fFFbk1) << "the filter memory a later smoothing starts from";
      // Smoothing switched on goes on from the same memory.
      lp.fSmooth = 0.5f;
      a.SetParams(48000, lp);
      b.SetParams(48000, lp);
      a.ProduceBuffer(va.data(), 64, 0.9f, 0.9f, 0.5f, pa);
      b.ProduceBuffer(vb.data(), 64, 0.9f, 0.9f, 0.5f, pb);
      for (size_t i = 0; i < 64; ++i) ASSERT_EQ(va[i], vb[i]) << wave << " " << freq << " smoothed " << i;
    }
}

TEST(ModulatorLFO, FrequencyZeroAndBadWaveforms) {
  DSP::LFO::Params lp{DSP::LFO::WAVEFORM_TRIANGLE, 0.f, 0.f, 0.5f};
  ModLFO lfo;
  lfo.Setup(48000, lp, 0.f, 0);
  const DSP::LFO::State before = lfo.m_state;
  float out[64];
  DSP::ModulatorLFOOutputPolicy policy;
  lfo.ProduceBuffer(out, 64, 1.f, 1.f, 0.5f, policy);
  EXPECT_EQ(before.fPhase, lfo.m_state.fPhase) << "a step of 0 leaves the state as it was";
  EXPECT_EQ(before.fPhaseDelta, lfo.m_state.fPhaseDelta);
  // The bad waveform is written into the state directly, after Setup.
  lfo.m_state.eWaveform = (DSP::LFO::Waveform)9;
  // The oscillator's output lies between 0 and the amplitude of 1, so a -7 that is still there
  // shows that nothing was written.
  for (float& f : out) f = -7.f;
  lfo.ProduceBuffer(out, 64, 1.f, 1.f, 0.5f, policy);
  EXPECT_EQ(-7.f, out[0]) << "a waveform past the random one produces nothing";
}

// ---------------------------------------------------------------------------------------------------

class Modulators : public NodeTest {
 protected:
  // The tests' numbers rest on 48000 Hz and 512 frames: one second is 48000 frames, and Process
  // runs 512 by default. The globals point at the fixture's own managers.
  void SetUp() override {
    NodeTest::SetUp();
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
    ASSERT_EQ(ZU_Success, m_gameSyncs.Init());
    g_pGameSyncMgr = &m_gameSyncs;
    ASSERT_EQ(ZU_Success, m_mgr.Init());
    g_pModulatorMgr = &m_mgr;
  }
  // The modulator manager ends while the game syncs are still there, and each global is cleared
  // only after its manager's Term. A test may have changed the rate or the buffer size, so both
  // are set back here.
  void TearDown() override {
    m_mgr.Term();
    g_pModulatorMgr = nullptr;
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
    NodeTest::TearDown();
  }

  CZuModulator* Mod(uint8_t in_type, uint32_t in_id, std::vector<HircProp> in_props,
                    std::vector<HircRange> in_ranges = {}, std::vector<HircRtpcCurve> in_curves = {}) {
    ZuTest::HircModulator m;
    m.id = in_id;
    m.props = in_props;
    m.ranges = in_ranges;
    m.curves = in_curves;
    CZuIndexable* p = nullptr;
    EXPECT_EQ(ZU_Success, Load(in_type, ZuTest::WriteModulatorBody(m), &p));
    return static_cast<CZuModulator*>(p);
  }
  CZuModulatorCtx* Trigger(CZuModulator* in_pMod, const ZuModulatorTriggerParams& in_params,
                           CZuModulatorData* io_pData = nullptr,
                           ZuModulatorScope in_eNarrowest = ZuModulatorScope_Voice) {
    // The provider and the key lookup below must be given the same narrowest scope, otherwise the
    // lookup would search under another key than the one the trigger used.
    ZuModulatorProviderInfo provider;
    provider.eNarrowestSupportedScope = in_eNarrowest;
    CZuModulatorMgr::TriggerModulator(in_pMod, provider, in_params, io_pData);
    ZuRTPCKey key;
    in_pMod->SimplifyScope(in_params, in_eNarrowest, key);
    return in_pMod->FindCtx(key);
  }
  // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
  void Process(ZuUInt32 in_uFrames = 512) { ASSERT_EQ(ZU_Success, m_mgr.m_pEngine->ProcessModulators(in_uFrames)); }

  CZuGameSyncMgr m_gameSyncs;
  CZuModulatorMgr m_mgr;
};

TEST_F(Modulators, BadItemsAreRefusedAndNothingStaysIndexed) {
  struct Row {
    const char* what;
    std::vector<uint8_t> body;
  };
  ZuTest::HircModulator good;
  good.id = 9;
  good.props = {PF(ZuModulatorPropID_Lfo_Frequency, 2.f)};
  const std::vector<uint8_t> ok = ZuTest::WriteModulatorBody(good);
  std::vector<Row> rows;
  // Cuts near the start and one byte before the end, so the reader has to notice the end of the
  // data at more than one place.
  for (size_t cut : {(size_t)4, (size_t)5, (size_t)7, ok.size() - 1}) rows.push_back({"short", std::vector<uint8_t>(ok.begin(), ok.begin() + cut)});
  ZuTest::HircModulator badId = good;
  badId.props = {PF(21, 1.f)};
  rows.push_back({"property ID past the last", ZuTest::WriteModulatorBody(badId)});
  ZuTest::HircModulator nan = good;
  nan.props = {PF(ZuModulatorPropID_Lfo_Depth, NAN)};
  rows.push_back({"NaN value", ZuTest::WriteModulatorBody(nan)});
  ZuTest::HircModulator badRange = good;
  badRange.ranges = {HircRange{ZuModulatorPropID_Lfo_Depth, FloatBits(0.f), FloatBits(INFINITY)}};
  rows.push_back({"infinite range", ZuTest::WriteModulatorBody(badRange)});
  ZuTest::HircModulator badCurve = good;
  HircRtpcCurve c;
  c.rtpcID = 1;
  c.rtpcType = 5;
  c.curveID = 3;
  c.paramID = ZuModulatorPropID_Lfo_Depth;
  c.points = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {1.f, 1.f, ZuCurveInterpolation_Linear}};
  badCurve.curves = {c};
  rows.push_back({"curve type above Modulator", ZuTest::WriteModulatorBody(badCurve)});
  for (const Row& r : rows) {
    EXPECT_EQ(ZU_BankReadError, Load(ZuBank::HIRCType_Lfo, r.body)) << r.what;
    // A refused item must also leave the index as it was, or its ID would lead to a half-loaded
    // modulator.
    EXPECT_EQ(0u, m_index.m_AllIndex[CZuIndexable::Modulators].Length()) << r.what;
  }
  const long failing = ZuTest::SweepAllocationFailures([&] {
    CZuIndexable* p = nullptr;
    // Loaded directly and not through the fixture, because each run releases its own item. The
    // same ID is then free for the next run.
    const ZURESULT res = ZuTest::LoadHircItem(m_index, ZuBank::HIRCType_Envelope, ok, &p);
    EXPECT_TRUE(res == ZU_Success || res == ZU_InsufficientMemory) << res;
    if (res != ZU_Success) {
      EXPECT_EQ(0u, m_index.m_AllIndex[CZuIndexable::Modulators].Length());
    }
    if (p) p->Release();
    return res == ZU_Success;
  });
  // At least two separate allocations were made to fail, so the clean-up was tried from more than
  // one point.
  EXPECT_GE(failing, 2);
}

TEST_F(Modulators, ScopeAndKeyOfATrigger) {
  // Made-up addresses that are only copied into the key and compared, never read.
  CZuRegisteredObj* obj = reinterpret_cast<CZuRegisteredObj*>(0x1000);
  CZuPBI* pbi = reinterpret_cast<CZuPBI*>(0x2000);
  // The left fields describe the trigger, from want on the expected scope and key. Scopes 0 to 3
  // are voice, note or event, game object and global. A scope whose parts are missing from the
  // trigger falls back to the next wider one, and a provider can rule out narrow scopes from the
  // start.
  struct Row {
    int scope;
    ZuModulatorScope narrowest;
    bool obj, pbi, note;
    ZuPlayingID playing;
    ZuModulatorScope want;
    bool keyObj, keyPbi;
    ZuPlayingID keyPlaying;
    bool keyNote;
  };
  // Without a note or playing ID, scope 1 becomes GameObject in the fourth row and Global in the
  // fifth, which has no object either. In the third row the note is enough, so the playing ID 7 is
  // left out of the key. In the seventh the provider stops at GameObject although the modulator
  // asks for Voice.
  const Row rows[] = {
      {0, ZuModulatorScope_Voice, true, true, true, 7, ZuModulatorScope_Voice, true, true, 7, true},
      {0, ZuModulatorScope_Voice, true, false, false, 7, ZuModulatorScope_NoteOrEvent, true, false, 7, false},
      {1, ZuModulatorScope_Voice, true, true, true, 7, ZuModulatorScope_NoteOrEvent, true, false, 0, true},
      {1, ZuModulatorScope_Voice, true, true, false, 0, ZuModulatorScope_GameObject, true, false, 0, false},
      {1, ZuModulatorScope_Voice, false, true, false, 0, ZuModulatorScope_Global, false, false, 0, false},
      {2, ZuModulatorScope_Voice, true, true, true, 7, ZuModulatorScope_GameObject, true, false, 0, false},
      {0, ZuModulatorScope_GameObject, true, true, true, 7, ZuModulatorScope_GameObject, true, false, 0, false},
      {3, ZuModulatorScope_Voice, true, true, true, 7, ZuModulatorScope_Global, false, false, 0, false},
      {9, ZuModulatorScope_Voice, true, true, false, 7, ZuModulatorScope_Voice, true, true, 7, false},  // bad scope: Voice
  };
  for (const Row& r : rows) {
    CZuModulator* m = Mod(ZuBank::HIRCType_Lfo, 100, {PI(ZuModulatorPropID_Scope, r.scope)});
    ZuModulatorTriggerParams t;
    t.pGameObj = r.obj ? obj : nullptr;
    t.pPbi = r.pbi ? pbi : nullptr;
    t.playingID = r.playing;
    t.midiTargetID = 4;
    if (r.note) {
      t.midiEvent.byType = ZU_MIDI_EVENT_TYPE_NOTE_ON;
      t.midiEvent.byChan = 2;
      t.midiEvent.NoteOnOff.byNote = 60;
      t.midiEvent.NoteOnOff.byVelocity = 90;
    }
    ZuRTPCKey key;
    EXPECT_EQ(r.want, m->SimplifyScope(t, r.narrowest, key)) << r.scope << " " << r.narrowest;
    EXPECT_EQ(r.keyObj ? obj : nullptr, key.pGameObj);
    EXPECT_EQ(r.keyPbi ? pbi : nullptr, key.pPBI);
    EXPECT_EQ(r.keyPlaying, key.playingID);
    EXPECT_EQ(r.keyNote ? 60 : ZU_INVALID_MIDI_NOTE, key.midiNote);
    m->Release();
    // The modulator was released by hand, so the fixture must not release it again. The next row
    // loads the same ID 100.
    Forget(m);
  }
}

TEST_F(Modulators, TriggersCreateReuseAndRetrigger) {
  // Global scope: one context for everything; a subsequent play never creates one.
  CZuModulator* lfo = Mod(ZuBank::HIRCType_Lfo, 1, {PI(ZuModulatorPropID_Scope, 3)});
  ZuModulatorTriggerParams t;
  t.eTriggerReason = ZuModulatorTriggerReason_SubsequentPlay;
  // The trigger is refused and the lookup that follows finds nothing either, so the result is
  // null.
  EXPECT_EQ(nullptr, Trigger(lfo, t));
  EXPECT_TRUE(lfo->m_ctxTree.IsEmpty()) << "a refused trigger leaves no key behind";
  t.eTriggerReason = ZuModulatorTriggerReason_FirstPlay;
  CZuModulatorCtx* c = Trigger(lfo, t);
  ASSERT_NE(nullptr, c);
  Process();
  Process();
  // Taken after two buffers, when both values have moved away from their start and a restart would
  // show.
  const ZuUInt32 elapsed = c->m_uElapsedFrames;
  const float phase = static_cast<CZuLFOCtx*>(c)->m_params.m_lfo.fPhase;
  EXPECT_EQ(c, Trigger(lfo, t)) << "an LFO is never retriggered";
  EXPECT_EQ(elapsed, c->m_uElapsedFrames);
  EXPECT_EQ(phase, static_cast<CZuLFOCtx*>(c)->m_params.m_lfo.fPhase);
  t.eTriggerReason = ZuModulatorTriggerReason_SubsequentPlay;
  EXPECT_EQ(c, Trigger(lfo, t)) << "a subsequent play reuses the running context";
  EXPECT_EQ(1u, m_mgr.m_pEngine->m_uNumCtx);
  t.eTriggerReason = ZuModulatorTriggerReason_EndOfNoteOn;
  EXPECT_EQ(c, Trigger(lfo, t));

  // An envelope retriggered while sounding restarts from its current output.
  CZuModulator* env = Mod(ZuBank::HIRCType_Envelope, 2,
                          {PF(ZuModulatorPropID_Envelope_AttackTime, 0.1f), PF(ZuModulatorPropID_Envelope_DecayTime, 0.1f),
                           PF(ZuModulatorPropID_Envelope_SustainLevel, 50.f), PF(ZuModulatorPropID_Envelope_AttackCurve, 50.f)});
  t.eTriggerReason = ZuModulatorTriggerReason_FirstPlay;
  CZuModulatorCtx* e = Trigger(env, t);
  ASSERT_NE(nullptr, e);
  Process();
  Process();
  // Three buffers are 1536 of the 4800 attack frames, so the envelope is still rising and well
  // above its start.
  Process();
  const float level = e->m_pOutput->m_fOutput;
  EXPECT_GT(level, 0.1f);
  Process();  // the level of the last buffer is the context's last output after its tick
  EXPECT_EQ(e, Trigger(env, t));
  // The new attack begins at the level last put out, capped at 1, so the sound does not jump,
  // while the time starts again at 0.
  EXPECT_FLOAT_EQ(std::min(1.f, e->m_fLastOutput), static_cast<CZuEnvelopeCtx*>(e)->m_params.m_fStartValue);
  EXPECT_EQ(0u, e->m_uElapsedFrames);
}

TEST_F(Modulators, TimeLoopsDrawnOutsideOneToAHundredAreClamped) {
  struct Row {
    int min, max;
    ZuUInt32 loops;
  };
  // Minimum and maximum are equal, so the draw is fixed, and it is added to the property's 1
  // before the clamp: -5 gives -4 and so 1, -1 gives 0 and so 1, 200 gives 201 and so 100, and 2
  // gives 3.
  for (const Row& r : {Row{-5, -5, 1}, Row{-1, -1, 1}, Row{200, 200, 100}, Row{2, 2, 3}}) {
    CZuModulator* m = Mod(ZuBank::HIRCType_TimeMod, 3, {PF(ZuModulatorPropID_Time_Duration, 1.f), PI(ZuModulatorPropID_Time_Loops, 1)},
                          {HircRange{ZuModulatorPropID_Time_Loops, (uint32_t)r.min, (uint32_t)r.max}});
    ZuModulatorTriggerParams t;
    CZuModulatorCtx* c = Trigger(m, t);
    ASSERT_NE(nullptr, c);
    // One second is 48000 frames, so three loops last 144000.
    EXPECT_EQ(r.loops * 48000u, static_cast<CZuTimeModCtx*>(c)->m_params.m_uLoopsDuration) << r.min;
    m->FinishAllCtxs();
    Process();
    m->Release();
    Forget(m);
  }
}

TEST_F(Modulators, OutOfRangeTimesAndSpeedsSaturate) {
  // Huge, negative and NaN times and speeds: frames stay within [0, 0x7FFFFFFF].
  CZuModulator* env = Mod(ZuBank::HIRCType_Envelope, 4,
                          {PF(ZuModulatorPropID_Envelope_AttackTime, 3e38f), PF(ZuModulatorPropID_Envelope_DecayTime, -5.f),
                           PF(ZuModulatorPropID_Envelope_SustainTime, 3e38f), PF(ZuModulatorPropID_Envelope_ReleaseTime, 1e30f)});
  ZuModulatorTriggerParams t;
  CZuEnvelopeCtx* e = static_cast<CZuEnvelopeCtx*>(Trigger(env, t));
  ASSERT_NE(nullptr, e);
  // 3e38 seconds cannot be counted in frames and stops at the upper limit; the negative decay
  // stops at 0.
  EXPECT_EQ(0x7FFFFFFFu, e->m_params.m_uAttack);
  EXPECT_EQ(0u, e->m_params.m_uDecay);
  // The release frame is the sum of attack, decay and sustain. Two of them are at the limit here,
  // so the sum needs a limit of its own.
  EXPECT_EQ(0x7FFFFFFFu, e->m_uReleaseFrame);
  EXPECT_TRUE(e->SetParam(ZuModulatorPropID_Envelope_AttackTime, NAN));
  EXPECT_EQ(0u, e->m_params.m_uAttack);
  CZuModulator* tm = Mod(ZuBank::HIRCType_TimeMod, 5, {PF(ZuModulatorPropID_Time_Duration, 1e30f), PI(ZuModulatorPropID_Time_Loops, 50)});
  CZuTimeModCtx* c = static_cast<CZuTimeModCtx*>(Trigger(tm, t));
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0x7FFFFFFFu, c->m_params.m_uDuration);
  // The duration is already at the limit, and 50 loops of it must not wrap around to a short time.
  EXPECT_EQ(0x7FFFFFFFu, c->m_params.m_uLoopsDuration);
  Process();  // the first tick sets the time line going
  // Neither going backwards nor NaN is allowed for a speed; both leave the time where it is.
  for (float speed : {-2.f, NAN}) {
    c->SetParam(ZuModulatorPropID_Time_PlaybackRate, speed);
    const ZuUInt32 before = c->m_uElapsedFrames;
    Process();
    EXPECT_EQ(before, c->m_uElapsedFrames) << speed;
  }
  c->SetParam(ZuModulatorPropID_Time_PlaybackRate, 3e38f);
  Process();
  // A single buffer at this speed would run far past the range, so the time stops at the last
  // frame it can hold.
  EXPECT_EQ(0x7FFFFFFFu, c->m_uElapsedFrames);
}

TEST_F(Modulators, ModulatorsNamingEachOtherAreTriggeredOnce) {
  auto curveOn = [](uint32_t in_mod, uint32_t in_curve) {
    HircRtpcCurve c;
    c.rtpcID = in_mod;
    c.rtpcType = ZuGameSyncType_Modulator;
    c.curveID = in_curve;
    c.paramID = ZuModulatorPropID_Lfo_Depth;
    c.points = {{0.f, 0.f, ZuCurveInterpolation_Linear}, {1.f, 100.f, ZuCurveInterpolation_Linear}};
    return c;
  };
  // This modulator's depth follows its own output, the shortest possible circle.
  CZuModulator* self = Mod(ZuBank::HIRCType_Lfo, 10, {PI(ZuModulatorPropID_Scope, 3)}, {}, {curveOn(10, 1)});
  CZuModulator* a = Mod(ZuBank::HIRCType_Lfo, 11, {PI(ZuModulatorPropID_Scope, 3)}, {}, {curveOn(12, 2)});
  CZuModulator* b = Mod(ZuBank::HIRCType_Lfo, 12, {PI(ZuModulatorPropID_Scope, 3)}, {}, {curveOn(11, 3)});
  ZuModulatorTriggerParams t;
  EXPECT_NE(nullptr, Trigger(self, t));
  // Only a is triggered by hand. Its curve names b, which is therefore triggered along with it,
  // and b's curve back on a must not start the round again.
  EXPECT_NE(nullptr, Trigger(a, t));
  EXPECT_NE(nullptr, b->FindCtx(ZuRTPCKey())) << "the one named is triggered first";
  // One context each for self, a and b; a circle followed twice would show as more.
  EXPECT_EQ(3u, m_mgr.m_pEngine->m_uNumCtx);
  // A chain deeper than 8 stops.
  std::vector<CZuModulator*> chain;
  // Modulators 20 to 31 each have a curve on the next one. The last names 32, which is not loaded.
  for (uint32_t i = 0; i < 12; ++i)
    chain.push_back(Mod(ZuBank::HIRCType_Lfo, 20 + i, {PI(ZuModulatorPropID_Scope, 3)}, {}, {curveOn(21 + i, 10 + i)}));
  EXPECT_NE(nullptr, Trigger(chain[0], t));
  EXPECT_EQ(nullptr, chain[11]->FindCtx(ZuRTPCKey()));
  // The eighth of the chain is still reached and the twelfth is not. Those in between are not
  // checked.
  EXPECT_NE(nullptr, chain[7]->FindCtx(ZuRTPCKey()));
}

TEST_F(Modulators, BatchesGrowAndTrailingOnesAreFreed) {
  std::vector<CZuModulator*> mods;
  ZuModulatorTriggerParams t;
  // 17 contexts are too many for one batch of LFOs, so a second has to be made.
  for (uint32_t i = 0; i < 17; ++i) {
    mods.push_back(Mod(ZuBank::HIRCType_Lfo, 200 + i, {PI(ZuModulatorPropID_Scope, 3)}));
    ASSERT_NE(nullptr, Trigger(mods.back(), t));
  }
  Process();
  EXPECT_EQ(2u, m_mgr.m_pEngine->m_lfoBatches.Count());
  for (uint32_t i = 3; i < 17; ++i) mods[i]->FinishAllCtxs();
  Process();  // retired at the end of this buffer
  EXPECT_EQ(3u, m_mgr.m_pEngine->m_uNumCtx);
  // The contexts were retired at the end of the previous buffer, and only the next one gives up
  // the batch they emptied.
  Process();
  EXPECT_EQ(1u, m_mgr.m_pEngine->m_lfoBatches.Count()) << "3 < 8: the second batch goes";
}

TEST_F(Modulators, LfoAttackRampsTheDepth) {
  // A square of pulse width 1 stays at the amplitude: the output is the depth itself.
  for (bool bAudio : {false, true}) {
    CZuModulator* m = Mod(ZuBank::HIRCType_Lfo, 30, {PI(ZuModulatorPropID_Scope, 3), PF(ZuModulatorPropID_Lfo_Depth, 80.f),
                                                     PF(ZuModulatorPropID_Lfo_Attack, 1000.f / 48000.f),
                                                     PI(ZuModulatorPropID_Lfo_Waveform, 2), PF(ZuModulatorPropID_Lfo_PWM, 100.f),
                                                     PF(ZuModulatorPropID_Lfo_Frequency, bAudio ? 5000.f : 2.f)});
    ZuModulatorTriggerParams t;
    CZuModulatorCtx* c = Trigger(m, t);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(1000u, static_cast<CZuLFOCtx*>(c)->m_params.m_uAttack);
    if (bAudio) {
      // The count that voices normally raise is set by hand, and CalcBufferNeeded then works out
      // the size. Together with the 5000 Hz this gives a buffer of samples.
      c->m_iBufferUserCount = 1;
      c->CalcBufferNeeded();
      ASSERT_EQ(512u, c->m_uBufferSizeNeeded);
    }
    const float D = 0.8f;
    Process();
    if (bAudio) {
      ASSERT_NE(nullptr, c->m_pOutput->m_pBuffer);
      // The first buffer covers 512 of the 1000 attack frames and climbs to 0.512 * 0.8 = 0.4096.
      // Its first sample is one step of that, 0.0008.
      EXPECT_NEAR(0.512f * D / 512.f, c->m_pOutput->m_pBuffer[0], 1e-6f);
      EXPECT_NEAR(0.512f * D, c->m_pOutput->m_pBuffer[511], 1e-5f);
    } else {
      // The control-rate value belongs to the start of the buffer, so it lags the samples by one
      // buffer: 0 now, 0.4096 after the second and 0.8 after the third.
      EXPECT_FLOAT_EQ(0.f, c->m_pOutput->m_fOutput);
    }
    Process();
    if (bAudio) {
      // The attack ends at frame 1000, which is sample 488 of the second buffer, so its last
      // sample is at full depth.
      EXPECT_NEAR(D, c->m_pOutput->m_pBuffer[511], 1e-5f);
      EXPECT_NEAR(D, c->m_pOutput->m_fPeak, 1e-6f);
    } else {
      EXPECT_NEAR(0.512f * D, c->m_pOutput->m_fOutput, 1e-6f);
    }
    Process();
    EXPECT_NEAR(D, c->m_pOutput->m_fOutput, 1e-6f);
    m->FinishAllCtxs();
    Process();
    m->Release();
    Forget(m);
  }
}

// Elapsed frames and previous output are left at 0, because RunEnvelope sets them for each buffer.
ZuEnvelopeParams Env(ZuUInt32 in_attack, float in_curve, ZuUInt32 in_decay, float in_sustain, ZuUInt32 in_release,
                     ZuUInt32 in_releaseFrame, ZuUInt32 in_offset = 0, float in_start = 0.f) {
  ZuEnvelopeParams p{};
  p.m_uAttack = in_attack;
  p.m_fCurve = in_curve;
  p.m_uDecay = in_decay;
  p.m_fSustain = in_sustain;
  p.m_uRelease = in_release;
  p.m_uReleaseFrame = in_releaseFrame;
  p.m_uStartOffsetFrames = in_offset;
  p.m_fStartValue = in_start;
  return p;
}

// Runs the envelope over buffers, as the engine does: elapsed frames at the end of each buffer, the
// previous output carried.
std::vector<float> RunEnvelope(ZuEnvelopeParams in_p, ZuUInt32 in_frames, ZuUInt32 in_buffers, bool in_bAudio,
                               std::vector<ZuEnvelopeOutput>* out_pOuts = nullptr) {
  std::vector<float> all;
  float prev = in_p.m_fStartValue;
  for (ZuUInt32 b = 0; b < in_buffers; ++b) {
    in_p.m_uElapsedFrames = (b + 1) * in_frames;
    in_p.m_fPreviousOutput = prev;
    std::vector<float> buf(in_bAudio ? ((in_frames + 3) & ~3u) : 0, -99.f);
    ZuEnvelopeOutput out{};
    ZuEnvelopeProcess(in_p, in_frames, out, in_bAudio ? buf.data() : nullptr);
    // The buffer may be longer than asked for, 444 for 441 frames, and only the frames asked for
    // are handed on.
    if (in_bAudio) all.insert(all.end(), buf.begin(), buf.begin() + in_frames);
    else all.push_back(out.m_fOutput);
    if (out_pOuts) out_pOuts->push_back(out);
    prev = out.m_fOutput;
  }
  return all;
}

TEST(ModulatorEnvelope, SegmentEdgeCases) {
  // Decay of 0 frames: the level after the attack holds until the release frame.
  std::vector<float> v = RunEnvelope(Env(512, 0.5f, 0, 0.3f, 512, 4096), 512, 4, false);
  // The attack fills the first buffer, and the release at 4096 lies past the 2048 frames run here.
  // With a decay of 0 the sustain level of 0.3 plays no part.
  EXPECT_FLOAT_EQ(1.f, v[1]);
  EXPECT_FLOAT_EQ(1.f, v[3]);
  // A start offset of 6: the attack starts at frame 4, frames 0 to 3 are 0.
  v = RunEnvelope(Env(1024, 0.5f, 1024, 0.3f, 512, 0x7FFFFFFF, 6), 512, 1, true);
  // The offset of 6 is lowered to a whole group of four. Frame 4 is the attack's first and still
  // has the start value 0; frame 5 is the first above it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0.f, v[i]) << i;
  EXPECT_EQ(0.f, v[4]);
  EXPECT_GT(v[5], 0.f);
  // A release that ends on the buffer's last frame reports the value reached, Finished next buffer.
  std::vector<ZuEnvelopeOutput> outs;
  RunEnvelope(Env(0, 0.5f, 0, 0.5f, 512, 512), 512, 3, false, &outs);
  // The release runs from frame 512 to 1024, exactly where the second buffer ends. That buffer
  // still counts as running, and only the third reports the end.
  EXPECT_EQ(ZuModulatorState_Invalid, outs[1].m_eNextState);
  EXPECT_EQ(ZuModulatorState_Finished, outs[2].m_eNextState);
  EXPECT_EQ(0.f, outs[2].m_fOutput);
}

TEST(ModulatorEnvelope, DegenerateInputsGiveNoNaN) {
  struct Row {
    const char* what;
    ZuEnvelopeParams p;
  };
  // Lengths of 0 and a start that is already at the top leave a segment without width or height,
  // where a slope could divide by 0. The huge row adds frame counts close to the limit: twice
  // 0x7FFFFFFF is 0xFFFFFFFE, which just fits into 32 bits.
  const Row rows[] = {
      {"curve 1, start 1", Env(1000, 1.f, 1000, 0.5f, 500, 0x7FFFFFFF, 0, 1.f)},
      {"release 0 during the decay", Env(100, 0.5f, 4000, 0.2f, 0, 600)},
      {"release 0 during the attack", Env(4000, 0.5f, 4000, 0.2f, 0, 100)},
      {"everything 0", Env(0, 0.f, 0, 0.f, 0, 0)},
      {"huge", Env(0x7FFFFFFF, 1.f, 0x7FFFFFFF, 1.f, 0x7FFFFFFF, 0x7FFFFFFE, 0xFFFFFFFF, 0.7f)},
  };
  for (const Row& r : rows)
    for (bool bAudio : {false, true})
      for (ZuUInt32 frames : {512u, 441u}) {
        std::vector<ZuEnvelopeOutput> outs;
        const std::vector<float> v = RunEnvelope(r.p, frames, 6, bAudio, &outs);
        // Finite is all that is asked here; the right values are not checked for these inputs.
        for (float f : v) ASSERT_TRUE(isfinite(f)) << r.what;
        for (const ZuEnvelopeOutput& o : outs) ASSERT_TRUE(isfinite(o.m_fPeak) && isfinite(o.m_fOutput)) << r.what;
      }
}

TEST(ModulatorTime, LoopsAndReleaseAtTheLoopsEnd) {
  ZuTimeModParams p{};
  p.m_uDuration = 48000;
  p.m_uLoopsDuration = 3 * 48000;
  // The release is at the end of the third loop, so the time line finishes there.
  p.m_uReleaseFrame = 3 * 48000;
  struct Row {
    ZuUInt32 elapsed;
    float value;
    bool finished;
  };
  // The end of a loop still belongs to that loop, so frame 48000 gives 1 and not 0, while 72000 is
  // halfway through the second and gives 0.5. At 144000 the loops are used up: the value stays 1
  // and the state is Finished, also for any later time such as 200000.
  for (const Row& r : {Row{0, 0.f, false}, Row{24000, 0.5f, false}, Row{48000, 1.f, false}, Row{72000, 0.5f, false},
                       Row{120000, 0.5f, false}, Row{144000, 1.f, true}, Row{200000, 1.f, true}}) {
    p.m_uElapsedFrames = r.elapsed;
    ZuTimeModOutput out{};
    float buf[8];
    ZuTimeModProcess(p, 8, 48000, out, buf);
    EXPECT_FLOAT_EQ(r.value, out.m_fOutput) << r.elapsed;
    // The form that fills a buffer must end it on the same value as the single output.
    EXPECT_FLOAT_EQ(r.value, buf[7]);
    EXPECT_EQ(r.finished ? ZuModulatorState_Finished : ZuModulatorState_Invalid, out.m_eNextState) << r.elapsed;
  }
  // Endless with a duration of 0: no wrap, the value is 0.
  p.m_uDuration = 0;
  p.m_uLoopsDuration = 0x7FFFFFFF;
  p.m_uReleaseFrame = 0x7FFFFFFF;
  p.m_uElapsedFrames = 5000;
  ZuTimeModOutput out{};
  ZuTimeModProcess(p, 8, 48000, out, nullptr);
  EXPECT_EQ(0.f, out.m_fOutput);
}

TEST_F(Modulators, TimeModulatorDoesNotMoveOnItsFirstTick) {
  CZuModulator* m = Mod(ZuBank::HIRCType_TimeMod, 6, {PF(ZuModulatorPropID_Time_Duration, 1.f), PI(ZuModulatorPropID_Time_Loops, 3)});
  ZuModulatorTriggerParams t;
  CZuModulatorCtx* c = Trigger(m, t);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(ZuModulatorScope_Global, c->Scope()) << "no voice, note, playing ID or game object";
  // The first buffer only starts the time line. An envelope counts its first buffer, so it would
  // be at 1024 after two where this one is at 512.
  Process();
  EXPECT_EQ(0u, c->m_uElapsedFrames);
  EXPECT_EQ(0.f, c->m_pOutput->m_fOutput);
  Process();
  EXPECT_EQ(512u, c->m_uElapsedFrames);
}

TEST_F(Modulators, AudioRateSlicesOf441FramesStayInTheirBatch) {
  // A frame count that is not a multiple of four, so the instances' slices of the shared buffer
  // need padding.
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(44100, 441));
  std::vector<CZuModulatorCtx*> ctxs;
  CZuModulatorData holders[3];  // keep the finished instances readable
  ZuModulatorTriggerParams t;
  for (uint32_t i = 0; i < 3; ++i) {
    CZuModulator* m = Mod(ZuBank::HIRCType_Envelope, 40 + i,
                          {PF(ZuModulatorPropID_Envelope_AttackTime, 0.001f), PF(ZuModulatorPropID_Envelope_DecayTime, 0.002f),
                           PF(ZuModulatorPropID_Envelope_SustainLevel, 40.f), PF(ZuModulatorPropID_Envelope_SustainTime, 0.02f),
                           PF(ZuModulatorPropID_Envelope_ReleaseTime, 0.01f)});
    CZuModulatorCtx* c = Trigger(m, t, &holders[i]);
    ASSERT_NE(nullptr, c);
    // Set by hand, as no voice here asks for samples; without it the contexts would run at control
    // rate.
    c->m_iBufferUserCount = 1;
    c->CalcBufferNeeded();
    ASSERT_EQ(441u, c->m_uBufferSizeNeeded);
    ctxs.push_back(c);
  }
  // The whole envelope lasts 0.033 seconds, about 1455 frames at 44100 Hz, so it ends in the
  // fourth of these 441-frame buffers.
  for (int b = 0; b < 6; ++b) {
    Process(441);
    // A context that has ended no longer has an output, so it is skipped while the others are
    // still checked.
    for (CZuModulatorCtx* c : ctxs)
      if (c->m_pOutput) {
        ASSERT_NE(nullptr, c->m_pOutput->m_pBuffer);
        // 441 floats take 1764 bytes, which would put the next slice off the 16-byte grid. Padded
        // to 444 they take 1776, which is 16 * 111.
        EXPECT_EQ(0u, ((uintptr_t)c->m_pOutput->m_pBuffer) % 16) << "slices are whole groups of 4";
      }
  }
  EXPECT_EQ(ZuModulatorState_Terminated, ctxs[0]->State()) << "released and finished within 6 buffers";
  for (CZuModulatorData& h : holders) h.ReleaseData(nullptr);
}

TEST_F(Modulators, ParamXfrmsAreTheCurvesLine) {
  CZuModulator* lfo = Mod(ZuBank::HIRCType_Lfo, 50, {});
  CZuModulator* tm = Mod(ZuBank::HIRCType_TimeMod, 51, {});
  ZuRtpcCurveArray curves;
  // All curves share one array, and the modulator's ID as rtpcID tells which of them a transform
  // may come from. The point count is taken from the list itself.
  auto add = [&](ZuUInt32 in_mod, ZuUInt32 in_prop, ZuUInt32 in_curveID, std::vector<ZuRTPCGraphPoint> in_pts) {
    ZuRtpcCurveParams params{};
    params.rtpcType = ZuGameSyncType_Modulator;
    params.rtpcID = in_mod;
    params.paramID = in_prop;
    params.curveID = in_curveID;
    params.numPoints = (ZuUInt32)in_pts.size();
    ASSERT_EQ(ZU_Success, curves.Add(ZuRtpcCurve::ParameterNode, 1, params, in_pts.data()));
  };
  add(50, ZuPropID_Volume, 1, {{0.f, -40.f, ZuCurveInterpolation_Linear}, {2.f, 0.f, ZuCurveInterpolation_Linear}});
  add(50, ZuPropID_Pitch, 2, {{0.f, 0.f, ZuCurveInterpolation_Linear}, {1.f, 1200.f, ZuCurveInterpolation_Linear}});
  add(51, ZuPropID_Volume, 3, {{0.f, -40.f, ZuCurveInterpolation_Linear}, {2.f, 0.f, ZuCurveInterpolation_Linear}});
  add(50, ZuPropID_MakeUpGain, 4, {{1.f, -6.f, ZuCurveInterpolation_Linear}, {1.f, 0.f, ZuCurveInterpolation_Linear}});
  ZuModulatorParamXfrm x;
  ASSERT_TRUE(CZuModulatorMgr::GetParamXfrm(curves, ZuPropID_Volume, 50, x));
  // The line is laid through gains and not through decibels. -40 dB is about 0.01 and 0 dB is 1,
  // so over x from 0 to 2 the scale is about 0.495 and the offset about 0.01.
  const float g0 = ZU::dBToLin(-40.f), g1 = ZU::dBToLin(0.f);
  EXPECT_FLOAT_EQ((g1 - g0) / 2.f, x.m_fScale);
  EXPECT_FLOAT_EQ(g0, x.m_fOffset);
  EXPECT_FALSE(CZuModulatorMgr::GetParamXfrm(curves, ZuPropID_Pitch, 50, x)) << "Pitch gives none";
  EXPECT_FALSE(CZuModulatorMgr::GetParamXfrm(curves, ZuPropID_Volume, 51, x)) << "a time modulator is not automated";
  ASSERT_TRUE(CZuModulatorMgr::GetParamXfrm(curves, ZuPropID_MakeUpGain, 50, x));
  // There is no slope between two points at x = 1, so the scale is 0 and the offset comes from the
  // second point, where 0 dB is a gain of 1.
  EXPECT_EQ(0.f, x.m_fScale) << "two first points at one x";
  EXPECT_FLOAT_EQ(1.f, x.m_fOffset);
  ZuModulatorParamXfrmArray all;
  CZuModulatorMgr::GetParamXfrms(curves, 50, all);
  // Of the three curves on modulator 50, Volume and MakeUpGain give a transform and Pitch does
  // not.
  EXPECT_EQ(2u, all.Length());
  all.Term();
  curves.Term();
  (void)lfo;
  (void)tm;
}

// A provider whose transforms are given by the test.
struct TestProvider : public IZuModulatorXfrmProvider {
  std::vector<ZuModulatorParamXfrm> xfrms;
  // The same transforms are added whichever modulator or voice is asked about.
  void GetModulatorParamXfrms(ZuModulatorParamXfrmArray& io, ZuUniqueID, const CZuPBI*) const override {
    for (const ZuModulatorParamXfrm& x : xfrms) io.AddLast(x);
  }
};

TEST_F(Modulators, VoiceModulationData) {
  const ZuModulatorPropSet kVolume = 1ull << ZuPropID_Volume;
  CZuModulatorData none;
  ASSERT_EQ(ZU_Success, none.AllocData());
  // A result of 1 is neutral when multiplied, so a voice without sources keeps its volume.
  EXPECT_EQ(1.f, none.m_pData->GetCtrlRateOutput(kVolume)) << "no source gives 1";
  EXPECT_EQ(1.f, none.m_pData->GetPeakOutput(kVolume));
  none.ReleaseData(nullptr);

  // Two voices of one event follow a NoteOrEvent-scoped LFO (playing ID 7).
  CZuModulator* m = Mod(ZuBank::HIRCType_Lfo, 60, {PI(ZuModulatorPropID_Scope, 1), PF(ZuModulatorPropID_Lfo_Frequency, 1.f)});
  ZuModulatorTriggerParams t;
  t.playingID = 7;
  TestProvider pitchOnly, volume;
  ZuModulatorParamXfrm px;
  px.m_rtpcParamID = ZuPropID_Pitch;
  pitchOnly.xfrms = {px};
  ZuModulatorParamXfrm vx;
  vx.m_rtpcParamID = ZuPropID_Volume;
  vx.m_fScale = 0.5f;
  vx.m_fOffset = 0.25f;
  volume.xfrms = {vx};
  CZuModulatorData v1, v2;
  ZuModulatorProviderInfo provider;
  provider.pXfrmProvider = &pitchOnly;
  CZuModulatorMgr::TriggerModulator(m, provider, t, &v1);
  // With scope 1 and no note the context is keyed by playing ID alone, so a key with just that
  // field finds it.
  CZuModulatorCtx* c = m->FindCtx([] {
    ZuRTPCKey k;
    k.playingID = 7;
    return k;
  }());
  ASSERT_NE(nullptr, c);
  // Started at 9, so a call that leaves either number unwritten cannot pass as 0.
  ZuUInt32 bufs = 9, gains = 9;
  v1.m_pData->GetNumAutomatedModulators(kVolume, bufs, gains);
  EXPECT_EQ(0u, bufs + gains) << "Pitch-only transforms count for no Volume set";
  provider.pXfrmProvider = &volume;
  // The same voice data and the same context again, now with a Volume transform. The existing item
  // takes the new transform and no second one is added, so the voice count stays 1.
  CZuModulatorMgr::TriggerModulator(m, provider, t, &v1);
  EXPECT_EQ(1, c->m_iVoiceCount) << "the same instance twice keeps one item";
  EXPECT_EQ(1, c->m_iBufferUserCount);
  CZuModulatorMgr::TriggerModulator(m, provider, t, &v2);
  EXPECT_EQ(2, c->m_iVoiceCount);
  Process();
  v1.m_pData->GetNumAutomatedModulators(kVolume, bufs, gains);
  EXPECT_EQ(1u, bufs + gains);
  // The transform is applied to the context's output: an output of 0.5 would give 0.5 * 0.5 + 0.25
  // = 0.5.
  EXPECT_FLOAT_EQ(0.5f * c->m_fLastOutput + 0.25f, v1.m_pData->GetCtrlRateOutput(kVolume));

  v1.m_pData->Pause();
  Process();
  EXPECT_NE(nullptr, c->m_pOutput) << "one of two voices paused: still running";
  const float frozen = c->m_pOutput->m_fOutput;
  // Pausing the last running voice takes the output away at once, without waiting for a buffer.
  // The value is therefore read before this line.
  v2.m_pData->Pause();
  EXPECT_EQ(nullptr, c->m_pOutput);
  Process();
  EXPECT_EQ(nullptr, c->m_pOutput) << "both paused: frozen";
  // The context kept the value it had when it froze, and the buffer in between did not move it.
  EXPECT_EQ(frozen, c->m_fLastOutput);
  v1.m_pData->Resume();
  v2.m_pData->Resume();
  // The output was dropped by the pause and comes back only once a buffer is processed.
  Process();
  EXPECT_NE(nullptr, c->m_pOutput);

  // Containers: three into one holding two.
  CZuModulator* m2 = Mod(ZuBank::HIRCType_Lfo, 61, {PI(ZuModulatorPropID_Scope, 3)});
  CZuModulator* m3 = Mod(ZuBank::HIRCType_Lfo, 62, {PI(ZuModulatorPropID_Scope, 3)});
  CZuModulatorCtx* c2 = Trigger(m2, ZuModulatorTriggerParams());
  CZuModulatorCtx* c3 = Trigger(m3, ZuModulatorTriggerParams());
  ASSERT_TRUE(c2 && c3);
  CZuModCtxRefContainer three, two;
  three.AddModulatorCtx(c);
  three.AddModulatorCtx(c2);
  three.AddModulatorCtx(c3);
  two.AddModulatorCtx(c2);
  two.AddModulatorCtx(c3);
  const ZuInt32 refs2 = c2->m_iRefCount, voices = c->m_iVoiceCount;
  // The target drops its holds on c2 and c3 and takes new ones on all three. c2 therefore ends
  // with the count it had, and c gains one voice.
  two = three;
  EXPECT_EQ(3u, two.Length());
  EXPECT_EQ(refs2, c2->m_iRefCount) << "the two let go, then held again";
  EXPECT_EQ(voices + 1, c->m_iVoiceCount);
  EXPECT_TRUE(two.HasModulatorCtx(c3));
  // Both containers must let go before the last Process, since their holds would keep c from being
  // retired.
  two.Release();
  three.Release();
  v1.ReleaseData(nullptr);
  v2.ReleaseData(nullptr);
  Process();
  EXPECT_EQ(nullptr, m->FindCtx([] {
    ZuRTPCKey k;
    k.playingID = 7;
    return k;
  }())) << "an event-scoped instance without voices is retired";
}

TEST_F(Modulators, ReleasingAVoiceTouchesOnlyItsOwnEntries) {
  // A real object, because its RemoveGameSyncScope is called at the end; the voices below are
  // made-up addresses.
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(5);
  ASSERT_NE(nullptr, obj);
  CZuPBI* p1 = reinterpret_cast<CZuPBI*>(0x1000);
  CZuPBI* p2 = reinterpret_cast<CZuPBI*>(0x2000);
  CZuModulator* go = Mod(ZuBank::HIRCType_Envelope, 70, {PI(ZuModulatorPropID_Scope, 2)});
  CZuModulatorData d1, d2, other;
  ZuModulatorTriggerParams t;
  t.pGameObj = obj;
  t.pPbi = p1;
  // The scope is held at GameObject, so the voices are only listed and no key of theirs is
  // involved.
  CZuModulatorCtx* c = Trigger(go, t, &d1, ZuModulatorScope_GameObject);
  ASSERT_NE(nullptr, c);
  Trigger(go, t, &d1, ZuModulatorScope_GameObject);  // listed twice
  t.pPbi = p2;
  Trigger(go, t, &d2, ZuModulatorScope_GameObject);
  Trigger(go, t, &other, ZuModulatorScope_GameObject);
  // The list now has p1 twice and p2 twice, as the context does not merge repeated triggers of one
  // voice.
  ASSERT_EQ(4u, c->m_PBIs.Length());
  // Both entries of p1 go together, leaving the two of p2.
  d1.ReleaseData(p1);
  ASSERT_EQ(2u, c->m_PBIs.Length());
  EXPECT_EQ(p2, c->m_PBIs[0]);
  // This data was triggered with p2 but is released without a voice, so both p2 entries stay until
  // d2 is released with p2.
  other.ReleaseData(nullptr);
  EXPECT_EQ(2u, c->m_PBIs.Length()) << "a holder that is not a voice removes nothing";
  d2.ReleaseData(p2);
  EXPECT_EQ(0u, c->m_PBIs.Length());
  // The game object's end finishes its GameObject-scoped contexts.
  const ZuRTPCKey key = c->m_rtpcKey;
  // The key was copied out of the context beforehand, because the Process below retires c and it
  // must not be read afterwards.
  obj->RemoveGameSyncScope(key);
  EXPECT_EQ(ZuModulatorState_Finished, c->State());
  Process();
  EXPECT_EQ(nullptr, go->FindCtx(key));
  obj->Release();
}

// Most of many voices end in one buffer: their instances retire together, the rest run on and a
// new trigger of a retired voice makes a new instance.
TEST_F(Modulators, ManyVoicesRetireTogetherAndTheRestRunOn) {
  const int kVoices = 1000;
  // A negative sustain time means no release by time, so these envelopes end only when their
  // voices let go.
  CZuModulator* env = Mod(ZuBank::HIRCType_Envelope, 71, {PF(ZuModulatorPropID_Envelope_SustainTime, -1.f)});
  std::vector<CZuModulatorData> data(kVoices);
  std::vector<CZuModulatorCtx*> ctxs(kVoices);
  auto params = [](int in_i) {
    ZuModulatorTriggerParams t;
    t.playingID = 5;
    // Addresses 16 apart give each voice a key, and so a context, of its own.
    t.pPbi = reinterpret_cast<CZuPBI*>((ZuUIntPtr)(0x10000 + 16 * in_i));
    return t;
  };
  // Straight to the modulator and the engine: these voices are not real ones to register scopes on.
  auto trigger = [&](int in_i, CZuModulatorData* io_pData) {
    ZuModulatorProviderInfo provider;
    CZuModulatorCtx* c = nullptr;
    bool bCreated = false, bTriggered = false;
    env->Trigger(provider, params(in_i), io_pData, c, bCreated, bTriggered);
    // Only a context that was just created is added; adding a reused one would put it into the
    // engine a second time.
    if (c && bCreated) m_mgr.m_pEngine->AddContext(c);
    return c;
  };
  for (int i = 0; i < kVoices; ++i) {
    ctxs[i] = trigger(i, &data[i]);
    ASSERT_NE(nullptr, ctxs[i]);
  }
  Process();
  // Every fifth voice and the very last one stay, 201 of 1000, so kept contexts stand between
  // retired ones and at the end.
  auto stays = [](int in_i) { return in_i % 5 == 0 || in_i == kVoices - 1; };
  for (int i = 0; i < kVoices; ++i)
    if (!stays(i)) data[i].ReleaseData(nullptr);
  Process();
  ZuRTPCKey key;
  for (int i = 0; i < kVoices; ++i) {
    env->SimplifyScope(params(i), ZuModulatorScope_Voice, key);
    CZuModulatorCtx* c = env->FindCtx(key);
    if (stays(i)) {
      ASSERT_EQ(ctxs[i], c) << i;
      EXPECT_NE(nullptr, c->m_pOutput) << i << " still runs";
      // Two buffers of 512: no kept context was skipped or run twice while its neighbours were
      // retired.
      EXPECT_EQ(2u * 512u, c->m_uElapsedFrames) << i;
    } else {
      EXPECT_EQ(nullptr, c) << i;
    }
  }
  CZuModulatorData again;
  // Uses the key of voice 1, which was retired above, so nothing old may be found under it.
  CZuModulatorCtx* c = trigger(1, &again);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(ZuModulatorState_Triggered, c->State());
  EXPECT_EQ(0u, c->m_uElapsedFrames) << "a new instance";
  again.ReleaseData(nullptr);
  // This also reaches the data released earlier, so a second ReleaseData has to be harmless.
  for (int i = 0; i < kVoices; ++i) data[i].ReleaseData(nullptr);
  Process();
  EXPECT_TRUE(env->m_ctxTree.IsEmpty());
}

TEST_F(Modulators, SustainTimeByCurveMovesTheRelease) {
  CZuModulator* m = Mod(ZuBank::HIRCType_Envelope, 80,
                        {PF(ZuModulatorPropID_Envelope_AttackTime, 0.01f), PF(ZuModulatorPropID_Envelope_DecayTime, 0.01f),
                         PF(ZuModulatorPropID_Envelope_SustainTime, 1.f)});
  ZuModulatorTriggerParams t;
  CZuModulatorCtx* c = Trigger(m, t);
  ASSERT_NE(nullptr, c);
  // 0.01 seconds are 480 frames each for attack and decay, and the sustain of one second adds
  // 48000.
  EXPECT_EQ(480u + 480u + 48000u, c->m_uReleaseFrame);
  EXPECT_TRUE(c->SetParam(ZuModulatorPropID_Envelope_SustainTime, 0.5f));
  // The release frame is worked out afresh from all three times and not shifted, so half a second
  // of sustain gives 24960.
  EXPECT_EQ(480u + 480u + 24000u, c->m_uReleaseFrame);
  EXPECT_TRUE(c->SetParam(ZuModulatorPropID_Envelope_SustainTime, -1.f));
  EXPECT_EQ(0x7FFFFFFFu, c->m_uReleaseFrame) << "negative: no time release";
  // A property of another modulator type is turned down by the return value.
  EXPECT_FALSE(c->SetParam(ZuModulatorPropID_Lfo_Depth, 1.f));
}

}  // namespace

namespace {

TEST_F(Modulators, AnEventScopedEnvelopeLivesOnAcrossItemsOfAChain) {
  CZuModulator* m = Mod(ZuBank::HIRCType_Envelope, 90, {PI(ZuModulatorPropID_Scope, 1)});
  ZuModulatorTriggerParams t;
  t.playingID = 11;
  CZuModulatorData first;
  CZuModulatorCtx* c = Trigger(m, t, &first);
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(ZuModulatorScope_NoteOrEvent, c->Scope());
  CZuActionPlayAndContinue* action = CZuActionPlayAndContinue::Create(ZuActionType_PlayAndContinue, nullptr);
  ASSERT_NE(nullptr, action);
  // The action takes its own hold on the contexts in first, which is what bridges the gap between
  // two items.
  action->AssignModulator(first);
  EXPECT_TRUE(action->HasModulator(c));
  first.ReleaseData(nullptr);  // the first item ends
  // In these two buffers no voice holds the context, only the action does; without that hold it
  // would be retired here.
  Process();
  Process();
  EXPECT_EQ(c, m->FindCtx(c->m_rtpcKey)) << "the chain keeps it";
  const ZuUInt32 elapsed = c->m_uElapsedFrames;
  CZuModulatorData second;
  t.eTriggerReason = ZuModulatorTriggerReason_SubsequentPlay;
  // The playing ID gives the same key, so the subsequent play finds the running context and leaves
  // its time alone.
  EXPECT_EQ(c, Trigger(m, t, &second)) << "the next item continues the same envelope";
  EXPECT_EQ(elapsed, c->m_uElapsedFrames);
  // The hold of the second item is now the only one, and it must be enough.
  action->Release();
  Process();
  EXPECT_EQ(c, m->FindCtx(c->m_rtpcKey));
  // Copied before the last hold goes, since c cannot be read after the next buffer.
  const ZuRTPCKey key = c->m_rtpcKey;
  second.ReleaseData(nullptr);
  Process();
  EXPECT_EQ(nullptr, m->FindCtx(key));
}

}  // namespace

namespace {

TEST_F(Modulators, AllocationFailuresOverTriggerFirstBufferAndRelease) {
  // Loaded before the sweep: what a run makes it also lets go of.
  CZuModulator* lfo = Mod(ZuBank::HIRCType_Lfo, 95, {PI(ZuModulatorPropID_Scope, 1), PF(ZuModulatorPropID_Lfo_Frequency, 900.f)});
  CZuModulator* env = Mod(ZuBank::HIRCType_Envelope, 96, {PI(ZuModulatorPropID_Scope, 1)});
  // Each run of the sweep makes a manager of its own, so the fixture's is ended here and started
  // again at the end for TearDown.
  m_mgr.Term();
  TestProvider volume;
  ZuModulatorParamXfrm vx;
  vx.m_rtpcParamID = ZuPropID_Volume;
  volume.xfrms = {vx};
  const long failing = ZuTest::SweepAllocationFailures([&] {
    CZuModulatorMgr mgr;
    // A failed Init counts as a failed run, and the sweep goes on to the next allocation.
    if (mgr.Init() != ZU_Success) return false;
    g_pModulatorMgr = &mgr;
    bool bAll = true;
    {
      CZuModulatorData voices[3];
      ZuModulatorTriggerParams t;
      t.playingID = 21;
      ZuModulatorProviderInfo provider;
      provider.pXfrmProvider = &volume;
      for (CZuModulatorData& d : voices) {
        CZuModulatorMgr::TriggerModulator(lfo, provider, t, &d);
        CZuModulatorMgr::TriggerModulator(env, provider, t, &d);
        // A run is complete only if each voice got data with two items, one for the LFO and one
        // for the envelope.
        bAll = bAll && d.m_pData && d.m_pData->First() && d.m_pData->First()->pNextItem;
      }
      // The engine call stands before bAll so that it runs even after an earlier failure; the
      // other way round, && would skip it.
      bAll = mgr.m_pEngine->ProcessModulators(512) == ZU_Success && bAll;
      ZuModulatorXfrm x[4];
      ZuModulatorGain g[4];
      ZuReal32* bufs[4];
      ZuUInt32 nx = 4, ng = 4;
      // The result is not looked at. The call only has to cope with contexts that may have no
      // output or buffer because memory ran out.
      if (voices[0].m_pData) voices[0].m_pData->GetBufferList(1ull << ZuPropID_Volume, x, g, bufs, nx, ng);
      for (CZuModulatorData& d : voices) d.ReleaseData(nullptr);
      // The voices have let go, so this buffer retires the contexts. The empty trees checked after
      // the sweep depend on it.
      mgr.m_pEngine->ProcessModulators(512);
    }
    mgr.Term();
    g_pModulatorMgr = nullptr;
    return bAll;
  });
  EXPECT_GE(failing, 5);
  EXPECT_TRUE(lfo->m_ctxTree.IsEmpty());
  EXPECT_TRUE(env->m_ctxTree.IsEmpty());
  ASSERT_EQ(ZU_Success, m_mgr.Init());
  g_pModulatorMgr = &m_mgr;
}

TEST_F(Modulators, BufferListSplitsAudioAndControlRate) {
  CZuModulator* fast = Mod(ZuBank::HIRCType_Lfo, 97, {PI(ZuModulatorPropID_Scope, 1), PF(ZuModulatorPropID_Lfo_Frequency, 900.f)});
  CZuModulator* slow = Mod(ZuBank::HIRCType_Lfo, 98, {PI(ZuModulatorPropID_Scope, 1), PF(ZuModulatorPropID_Lfo_Frequency, 2.f)});
  TestProvider volume;
  ZuModulatorParamXfrm vx;
  vx.m_rtpcParamID = ZuPropID_Volume;
  vx.m_fScale = 2.f;
  vx.m_fOffset = 0.5f;
  volume.xfrms = {vx};
  ZuModulatorProviderInfo provider;
  provider.pXfrmProvider = &volume;
  ZuModulatorTriggerParams t;
  t.playingID = 22;
  CZuModulatorData d;
  CZuModulatorMgr::TriggerModulator(fast, provider, t, &d);
  CZuModulatorMgr::TriggerModulator(slow, provider, t, &d);
  Process();
  // After the second buffer the slow LFO has a previous and a current value, the two ends of the
  // gain checked below.
  Process();
  ZuUInt32 bufs = 0, gains = 0;
  d.m_pData->GetNumAutomatedModulators(1ull << ZuPropID_Volume, bufs, gains);
  // The 900 Hz LFO delivers samples and counts as a buffer; the one at 2 Hz delivers a single
  // value per buffer and counts as a gain.
  EXPECT_EQ(1u, bufs);
  EXPECT_EQ(1u, gains);
  ZuModulatorXfrm x[1];
  ZuModulatorGain g[1];
  ZuReal32* b[1] = {nullptr};
  // On the way in these give the room in the arrays, on the way out the number of entries filled.
  ZuUInt32 nx = 1, ng = 1;
  d.m_pData->GetBufferList(1ull << ZuPropID_Volume, x, g, b, nx, ng);
  ASSERT_EQ(1u, nx);
  ASSERT_EQ(1u, ng);
  EXPECT_EQ(2.f, x[0].m_fScale);
  ASSERT_NE(nullptr, b[0]);
  // Items stand in the order of the triggers, so the second one is the slow LFO.
  const CZuModulatorCtx* s = d.m_pData->First()->pNextItem->pCtx;
  // The gain ramps from the previous buffer's value to the current one, each put through the
  // transform 2 * value + 0.5.
  EXPECT_FLOAT_EQ(2.f * s->m_fLastOutput + 0.5f, g[0].fStart);
  EXPECT_FLOAT_EQ(2.f * s->m_pOutput->m_fOutput + 0.5f, g[0].fEnd);
  nx = 0;
  ng = 1;
  d.m_pData->GetBufferList(1ull << ZuPropID_Volume, x, g, b, nx, ng);
  EXPECT_EQ(0u, nx) << "an audio-rate source without room is dropped, not made a gain";
  EXPECT_EQ(1u, ng);
  d.ReleaseData(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The volume automation node over a voice's modulation data.

struct VolAutmVoice {
  CZuPBI pbi;
  CZuVPLVolAutmNode node;
  std::vector<ZuReal32> data, orig;
  ZuVPLState state;
  VolAutmVoice() : data(2 * 512) {
    // No two samples are equal; they fall from 0.75 to about -0.58, so a factor applied to the
    // wrong frame shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = 0.75f - 0.0013f * (ZuReal32)i;
    orig = data;
    ZuChannelConfig cfg;
    cfg.uNumChannels = 2;
    // The second channel follows the first directly, so frame 100 of channel 2 is data[612].
    state.AttachContiguousDeinterleavedData(data.data(), 512, 512, cfg);
    node.Init(&pbi);
  }
  // The voice is passed along so that its own entries are removed from the contexts while pbi
  // still exists.
  ~VolAutmVoice() { pbi.m_ModulatorData.ReleaseData(&pbi); }
  bool Unchanged() const { return memcmp(data.data(), orig.data(), data.size() * sizeof(ZuReal32)) == 0; }
};

TEST_F(Modulators, VolumeAutomationFollowsTheVoicesVolumeModulators) {
  CZuModulator* fast = Mod(ZuBank::HIRCType_Lfo, 97, {PI(ZuModulatorPropID_Scope, 1), PF(ZuModulatorPropID_Lfo_Frequency, 900.f)});
  CZuModulator* slow = Mod(ZuBank::HIRCType_Lfo, 98, {PI(ZuModulatorPropID_Scope, 1), PF(ZuModulatorPropID_Lfo_Frequency, 2.f)});
  TestProvider pitch, volume, makeUp;
  ZuModulatorParamXfrm px;
  px.m_rtpcParamID = ZuPropID_Pitch;
  pitch.xfrms = {px};
  ZuModulatorParamXfrm vx;
  vx.m_rtpcParamID = ZuPropID_Volume;
  vx.m_fScale = 0.5f;
  vx.m_fOffset = 0.25f;
  volume.xfrms = {vx};
  ZuModulatorParamXfrm mx = vx;
  mx.m_rtpcParamID = ZuPropID_MakeUpGain;
  mx.m_fScale = -0.5f;
  mx.m_fOffset = 1.f;
  makeUp.xfrms = {mx};
  ZuModulatorTriggerParams t;
  t.playingID = 23;
  ZuModulatorProviderInfo provider;

  {
    // A voice of its own in its own block: the Pitch item is gone before the Volume checks begin.
    VolAutmVoice v;
    v.node.ConsumeBuffer(v.state);
    EXPECT_TRUE(v.Unchanged()) << "no modulation data";
    provider.pXfrmProvider = &pitch;
    CZuModulatorMgr::TriggerModulator(fast, provider, t, &v.pbi.m_ModulatorData);
    Process();
    Process();
    v.node.ConsumeBuffer(v.state);
    EXPECT_TRUE(v.Unchanged()) << "a modulator of another property";
  }

  VolAutmVoice v;
  provider.pXfrmProvider = &volume;
  CZuModulatorMgr::TriggerModulator(fast, provider, t, &v.pbi.m_ModulatorData);
  // The two modulators act on different properties, and the node has to apply both as gains.
  provider.pXfrmProvider = &makeUp;
  CZuModulatorMgr::TriggerModulator(slow, provider, t, &v.pbi.m_ModulatorData);
  Process();
  Process();
  const CZuModulatorPBIData* d = v.pbi.m_ModulatorData.m_pData;
  const ZuModulatorPropSet kProps = (1ull << ZuPropID_Volume) | (1ull << ZuPropID_MakeUpGain);
  ZuModulatorXfrm x[2];
  ZuModulatorGain g[2];
  ZuReal32* b[2] = {nullptr, nullptr};
  ZuUInt32 nx = 2, ng = 2;
  d->GetBufferList(kProps, x, g, b, nx, ng);
  ASSERT_EQ(1u, nx);
  ASSERT_EQ(1u, ng);
  ASSERT_NE(g[0].fStart, g[0].fEnd) << "the slow modulator moved over the buffer";
  std::vector<ZuReal32> want = v.orig;
  // The copied state keeps the channel layout and only its data pointer is turned to want, so the
  // voice's own samples stay untouched.
  ZuVPLState ws = v.state;
  ws.pData = want.data();
  // The expected result comes from the same gain routine, fed by hand. The comparison after it
  // shows that the node picks the same sources, and the check of sample 612 confirms the formula
  // independently.
  CZuVPLVolAutmNode::ApplyModsToVolume(ws, x, g, b, 1, 1);
  v.node.ConsumeBuffer(v.state);
  EXPECT_EQ(0, memcmp(want.data(), v.data.data(), want.size() * sizeof(ZuReal32)));
  EXPECT_NE(v.orig[100] * (b[0][100] * 0.5f + 0.25f), v.orig[100]) << "the fast one acts sample by sample";
  // Frame 100 of the second channel: the fast LFO's sample through its transform, times the slow
  // gain 100/512 of the way from start to end.
  EXPECT_NEAR(v.orig[612] * (b[0][100] * 0.5f + 0.25f) * (g[0].fStart + 100.f * (g[0].fEnd - g[0].fStart) / 512.f),
              v.data[612], 1e-6f);

  // Stopping: only the control-rate value, although the fast one has a buffer.
  struct Stop {
    bool stopped, terminatedByStop;
    ZuUInt32 offset;
    bool ctrlOnly;
  };
  // A single factor for the whole buffer is expected when the voice is stopped without an offset,
  // or when the stop has already terminated it. A stop at frame 100 alone does not count yet, and
  // neither does a voice that is not stopped.
  const Stop stops[] = {
      {true, false, CZuPBI::kNoStopOffset, true},
      {true, true, 100, true},
      {true, false, 100, false},  // the stop lands later in the buffer: still modulated
      {false, false, CZuPBI::kNoStopOffset, false},
  };
  // One number for both properties together, read before the loop because the engine does not run
  // again.
  const ZuReal32 ctrl = d->GetCtrlRateOutput(kProps);
  for (const Stop& s : stops) {
    // Each row starts from the original samples, since the node multiplies them in place.
    v.data = v.orig;
    v.state.pData = v.data.data();
    v.pbi.m_bWasStopped = s.stopped;
    v.pbi.m_bTerminatedByStop = s.terminatedByStop;
    v.pbi.m_ulStopOffset = s.offset;
    v.node.ConsumeBuffer(v.state);
    for (size_t i = 0; i < v.data.size(); ++i) {
      const ZuReal32 expected = s.ctrlOnly ? v.orig[i] * ctrl : want[i];
      ASSERT_EQ(expected, v.data[i]) << i;
    }
  }
}

TEST_F(Modulators, VolumeAutomationTakesMoreThanThirtyTwoModulators) {
  TestProvider volume;
  ZuModulatorParamXfrm vx;
  vx.m_rtpcParamID = ZuPropID_Volume;
  // For outputs between 0 and 1 each factor lies between 0.99 and 1.01, so even 40 of them
  // multiplied stay between about 0.67 and 1.49.
  vx.m_fScale = 0.02f;
  vx.m_fOffset = 0.99f;
  volume.xfrms = {vx};
  ZuModulatorProviderInfo provider;
  provider.pXfrmProvider = &volume;
  ZuModulatorTriggerParams t;
  t.playingID = 24;
  VolAutmVoice v;
  const ZuUInt32 kMods = 40;
  for (ZuUInt32 k = 0; k < kMods; ++k)
    CZuModulatorMgr::TriggerModulator(
        Mod(ZuBank::HIRCType_Lfo, 200 + k, {PI(ZuModulatorPropID_Scope, 1), PF(ZuModulatorPropID_Lfo_Frequency, 300.f + 10.f * (ZuReal32)k)}),
        provider, t, &v.pbi.m_ModulatorData);
  Process();
  Process();
  const ZuModulatorPropSet kProps = 1ull << ZuPropID_Volume;
  std::vector<ZuModulatorXfrm> x(kMods);
  // No gains are expected and ng is 0; the one element just gives data() something to point at.
  std::vector<ZuModulatorGain> g(1);
  std::vector<ZuReal32*> b(kMods);
  ZuUInt32 nx = kMods, ng = 0;
  v.pbi.m_ModulatorData.m_pData->GetBufferList(kProps, x.data(), g.data(), b.data(), nx, ng);
  // At 300 to 690 Hz all 40 deliver samples, so each takes a place in the buffer list.
  ASSERT_EQ(kMods, nx);
  std::vector<ZuReal32> want = v.orig;
  ZuVPLState ws = v.state;
  ws.pData = want.data();
  CZuVPLVolAutmNode::ApplyModsToVolume(ws, x.data(), g.data(), b.data(), nx, 0);
  // The node runs inside a tick of the audio-render temporary memory, so that it can take room
  // there for a long list. The blocks are let go only after it has finished.
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  v.node.ConsumeBuffer(v.state);
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
  EXPECT_EQ(0, memcmp(want.data(), v.data.data(), want.size() * sizeof(ZuReal32))) << "all 40 applied";
}
