// Transitions driven by the audio frame: 512-sample buffers at 48 kHz, 10 ms a buffer tick.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuInterpolation.h"
#include "ZuAudioMgrTestFixture.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::MemHooks;

// Each row holds the shape's values on a rise from 0 to 1. The downward values are derived from
// them, so Exp3 at 0.25 gives 10 - 12 x 0.015625 = 9.8125. Sine at 0.5 is listed as 0.707812, not
// the exact 0.707107, so swapping in a library sine would miss the 1e-5 tolerance.
TEST(Interpolation, TenShapesAtAQuarterHalfAndThreeQuarters) {
  struct Case {
    ZuCurveInterpolation shape;
    float v[3];
  } cases[] = {
      {ZuCurveInterpolation_Log3, {0.578125f, 0.875000f, 0.984375f}},
      {ZuCurveInterpolation_Sine, {0.382129f, 0.707812f, 0.924316f}},
      {ZuCurveInterpolation_Log1, {0.343750f, 0.625000f, 0.843750f}},
      {ZuCurveInterpolation_InvSCurve, {0.353554f, 0.500000f, 0.646446f}},
      {ZuCurveInterpolation_Linear, {0.250000f, 0.500000f, 0.750000f}},
      {ZuCurveInterpolation_SCurve, {0.146126f, 0.499682f, 0.854144f}},
      {ZuCurveInterpolation_Exp1, {0.156250f, 0.375000f, 0.656250f}},
      {ZuCurveInterpolation_SineRecip, {0.076117f, 0.292890f, 0.617322f}},
      {ZuCurveInterpolation_Exp3, {0.015625f, 0.125000f, 0.421875f}},
      {ZuCurveInterpolation_Constant, {0.f, 0.f, 0.f}},
  };
  const float ts[] = {0.25f, 0.5f, 0.75f};
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(c.v[i], ZuInterpolation::InterpolateNoCheck(ts[i], 0.f, 1.f, c.shape), 1e-5) << c.shape << " " << ts[i];
      // Downward from 10 to -2 along the same shape; Constant stays 0.
      const float down = c.shape == ZuCurveInterpolation_Constant ? 0.f : 10.f - 12.f * c.v[i];
      EXPECT_NEAR(down, ZuInterpolation::InterpolateNoCheck(ts[i], 10.f, -2.f, c.shape), 1e-4) << c.shape;
    }
  }
  // A shape number that is not in the table gives 0, like Constant, and not the start value or the
  // target.
  EXPECT_EQ(0.f, ZuInterpolation::InterpolateNoCheck(0.5f, 0.f, 1.f, 10));
  // The curves evaluate their segments with the same function.
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  for (const Case& c : cases) {
    if (c.shape == ZuCurveInterpolation_Constant) continue;
    CZuConversionTable t;
    // The graph runs from x = 2 to x = 6, so x = 3 lies at (3 - 2) / (6 - 2) = 0.25 of the
    // segment. The segment takes its shape from its left point; the Linear of the right point
    // plays no part in the expected value.
    const ZuRTPCGraphPoint pts[] = {{2.f, 10.f, (ZuUInt32)c.shape}, {6.f, -2.f, ZuCurveInterpolation_Linear}};
    ASSERT_EQ(ZU_Success, t.Set(pts, 2, ZuCurveScaling_None));
    EXPECT_EQ(ZuInterpolation::InterpolateNoCheck(0.25f, 10.f, -2.f, c.shape), t.Convert(3.f)) << c.shape;
  }
  MemHooks::TermMemoryMgr();
}

TEST(Interpolation, ReciprocalCurves) {
  using namespace ZuInterpolation;
  EXPECT_EQ(ZuCurveInterpolation_Exp3, ReciprocalCurve(ZuCurveInterpolation_Log3));
  EXPECT_EQ(ZuCurveInterpolation_SineRecip, ReciprocalCurve(ZuCurveInterpolation_Sine));
  EXPECT_EQ(ZuCurveInterpolation_Exp1, ReciprocalCurve(ZuCurveInterpolation_Log1));
  EXPECT_EQ(ZuCurveInterpolation_Log1, ReciprocalCurve(ZuCurveInterpolation_Exp1));
  EXPECT_EQ(ZuCurveInterpolation_Linear, ReciprocalCurve(ZuCurveInterpolation_Linear));
  EXPECT_EQ(ZuCurveInterpolation_SCurve, ReciprocalCurve(ZuCurveInterpolation_SCurve));
  EXPECT_EQ(ZuCurveInterpolation_InvSCurve, ReciprocalCurve(ZuCurveInterpolation_InvSCurve));
  EXPECT_EQ(ZuCurveInterpolation_Constant, ReciprocalCurve(ZuCurveInterpolation_Constant));
}

// With 10 ms a tick, 95 ms needs 9.5 ticks and gets 10, and 101 ms gets 11. Negative durations
// give 0. The largest duration must give 214748365, so rounding up by first adding 9 in signed
// 32-bit arithmetic would overflow.
TEST(TransitionTicks, DurationsRoundUpToWholeTicksAndNeverWrap) {
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
  struct Case {
    ZuTimeMs ms;
    ZuUInt32 ticks;
  } cases[] = {{95, 10}, {100, 10}, {101, 11}, {0, 0}, {1, 1}, {-1, 0}, {-2147483647 - 1, 0},
               {2147483647, 214748365}};
  for (const Case& c : cases) EXPECT_EQ(c.ticks, CZuTransition::DurationInTicks(c.ms)) << c.ms;
  // 21.33 ms buffers count as 21 ms: one second is 48 ticks.
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024));
  // 1024 samples at 48 kHz last 21.33 ms and the fraction is cut off. 1000 / 21 is 47.6, which
  // rounds up to 48.
  EXPECT_EQ(21, ZuAudioLibSettings::g_msPerBufferTick);
  EXPECT_EQ(48u, CZuTransition::DurationInTicks(1000));
}

struct Update {
  ZuIntPtr target;
  float value;
  bool done;
};

// Records each call in order. The record is stored before onUpdate runs, so a callback can check
// for updates.size() == 1 to act on its first call alone. Done looks at the last record only.
class User final : public ITransitionable {
 public:
  void TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) override {
    updates.push_back({in_eTarget, in_fValue, in_bIsTerminated});
    if (onUpdate) onUpdate();
  }
  bool Done() const { return !updates.empty() && updates.back().done; }
  std::vector<Update> updates;
  std::function<void()> onUpdate;
};

class Transitions : public ZuTest::AudioMgrTest {
 protected:
  // Term calls the users of transitions still in the list, so it comes before the base class takes
  // the engine down. Users are locals of the test body and are gone by now: a test that leaves a
  // transition running has to call Term itself.
  void TearDown() override {
    m_transitions.Term();
    ZuTest::AudioMgrTest::TearDown();
  }
  // One RenderAudio call works through all the scripted buffers, so Render(5) gives a running
  // transition five ticks within a single audio frame.
  void Render(ZuUInt32 in_uBuffers) {
    ZuTest::ScriptedOutput::Script({in_uBuffers});
    Mgr().RenderAudio(true, false);
  }
  CZuTransition* Add(User& in_user, float in_a, float in_b, ZuTimeMs in_ms,
                     ZuCurveInterpolation in_curve = ZuCurveInterpolation_Linear, bool in_bdBs = false,
                     bool in_bRecip = false, ZuIntPtr in_target = 7) {
    // The fields are filled by position. The last one turns on filtering, which only the filtering
    // test does, with parameters of its own.
    TransitionParameters p = {&in_user, in_target, in_a, in_b, in_ms, in_curve, ZuDelta_Event, in_bdBs, in_bRecip, false};
    return m_transitions.AddTransitionToList(p, CZuTransitionManager::TC_Fade);
  }
  ZuUInt16 Fades() {
    ZuUInt16 f, s;
    m_transitions.GetTransitionsUsage(f, s);
    return f;
  }
  // Buffers rendered until the user heard its end, at most in_uLimit.
  ZuUInt32 BuffersUntilDone(User& in_user, ZuUInt32 in_uLimit = 400) {
    // Buffers are rendered one at a time so that the count is exact. The limit makes a transition
    // that never ends fail the caller's comparison instead of hanging the test.
    ZuUInt32 n = 0;
    while (!in_user.Done() && n < in_uLimit) {
      Render(1);
      ++n;
    }
    return n;
  }
};

// A duration of 0 or less is 0 ticks long, yet its user still hears the target once, at the next
// buffer, which is why those rows expect 1. The number of updates must equal the number of
// buffers: one call per tick, none skipped or doubled.
TEST_F(Transitions, DurationsEndOnTheirTickWithTheTargetValue) {
  struct Case {
    ZuTimeMs ms;
    ZuUInt32 buffers;
  } cases[] = {{95, 10}, {100, 10}, {101, 11}, {0, 1}, {-500, 1}};
  for (const Case& c : cases) {
    User u;
    ASSERT_NE(nullptr, Add(u, 0.f, 2.f, c.ms));
    EXPECT_EQ(c.buffers, BuffersUntilDone(u)) << c.ms;
    ASSERT_EQ(c.buffers, u.updates.size()) << c.ms;
    EXPECT_EQ(2.f, u.updates.back().value);
    EXPECT_EQ(7, u.updates.back().target);
    for (size_t i = 0; i + 1 < u.updates.size(); ++i) EXPECT_FALSE(u.updates[i].done);
    EXPECT_EQ(0u, Fades()) << "removed once done";
  }
}

TEST_F(Transitions, DecibelFadeEndsExactlyOnItsTarget) {
  User u;
  CZuTransition* p = Add(u, 0.f, -96.f, 100, ZuCurveInterpolation_Linear, true);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(10u, BuffersUntilDone(u));
  // Compared exactly, since a value turned into gain and back need not come out as -96 again.
  EXPECT_EQ(-96.f, u.updates.back().value);
  // Linear in gain: half way the gain is about half of 1.
  EXPECT_NEAR(-6.02f, u.updates[4].value, 0.1f);
}

// The reciprocal flag changes the curve only for the falling fade. Half way, Log1 has risen to
// 0.625, and Exp1 downward stands at 1 - 0.375 = 0.625 too.
TEST_F(Transitions, ReciprocalLog1RunsAsExp1Downward) {
  User up, down;
  CZuTransition* pUp = Add(up, 0.f, 1.f, 100, ZuCurveInterpolation_Log1, false, true);
  CZuTransition* pDown = Add(down, 1.f, 0.f, 100, ZuCurveInterpolation_Log1, false, true);
  ASSERT_NE(nullptr, pUp);
  ASSERT_NE(nullptr, pDown);
  EXPECT_EQ(ZuCurveInterpolation_Log1, pUp->m_eFadeCurve);
  EXPECT_EQ(ZuCurveInterpolation_Exp1, pDown->m_eFadeCurve);
  Render(5);
  EXPECT_FLOAT_EQ(ZuInterpolation::InterpolateNoCheck(0.5f, 1.f, 0.f, ZuCurveInterpolation_Exp1), down.updates[4].value);
  EXPECT_FLOAT_EQ(down.updates[4].value, up.updates[4].value) << "the fade out retraces the fade in";
  // Both fades are only at tick 5 of 10. Term delivers their final values now, while up and down
  // still exist; left to TearDown, it would call users that are gone.
  m_transitions.Term();
}

TEST_F(Transitions, APauseOfTwentyTicksDelaysTheEndByTwenty) {
  User u;
  CZuTransition* p = Add(u, 0.f, 1.f, 100);
  ASSERT_NE(nullptr, p);
  Render(3);
  // Pause only asks for it: the state changes when the next buffer is processed, and that buffer
  // already brings no update. It is therefore the first of the 20 paused ticks, and the 19 below
  // complete them.
  m_transitions.Pause(p);
  Render(1);  // takes effect
  EXPECT_EQ(CZuTransition::Paused, p->m_eState);
  Render(19);
  m_transitions.Resume(p);
  const size_t heard = u.updates.size();
  EXPECT_EQ(3u, heard) << "nothing while paused";
  // 10 ticks long, 3 done before the pause, which lasted 20 ticks.
  EXPECT_EQ(7u, BuffersUntilDone(u));
  // 3 ticks before the pause, 1 + 19 during it and 7 after it make 30.
  EXPECT_EQ(30u, Mgr().GetBufferTick()) << "10 ticks plus the 20 paused";
  // Pause and Resume before processing cancel out.
  User v;
  CZuTransition* q = Add(v, 0.f, 1.f, 50);
  m_transitions.Pause(q);
  m_transitions.Resume(q);
  EXPECT_EQ(CZuTransition::Running, q->m_eState);
  EXPECT_EQ(5u, BuffersUntilDone(v));
}

TEST_F(Transitions, StateTransitionsPauseTogether) {
  User a, b;
  TransitionParameters p = {&a, 1, 0.f, 1.f, 100, ZuCurveInterpolation_Linear, ZuDelta_Event, false, false, false};
  ASSERT_NE(nullptr, m_transitions.AddTransitionToList(p, CZuTransitionManager::TC_State));
  p.pUser = &b;
  ASSERT_NE(nullptr, m_transitions.AddTransitionToList(p, CZuTransitionManager::TC_State));
  ZuUInt16 f, s;
  m_transitions.GetTransitionsUsage(f, s);
  EXPECT_EQ(0u, f);
  EXPECT_EQ(2u, s);
  // The pause comes before the first tick, so all 10 ticks are still to run after the resume. Both
  // transitions have the same start and length, so a has ended by the time b has.
  m_transitions.PauseAllStateTransitions();
  Render(5);
  EXPECT_TRUE(a.updates.empty());
  m_transitions.ResumeAllStateTransitions();
  EXPECT_EQ(10u, BuffersUntilDone(b));
  EXPECT_TRUE(a.Done());
}

TEST_F(Transitions, StopFadeRetargetedBeforeItsEndNeverLastsLonger) {
  User u;
  CZuTransition* p = Add(u, 1.f, 0.f, 1000, ZuCurveInterpolation_Linear, false, false, TransTarget_Stop);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(p->IsFadingOut());
  Render(80);
  // 80 of 100 ticks are done. The new 1000 ms alone would end 100 ticks from now, but for the same
  // Stop target the earlier end, 20 ticks away, is kept.
  m_transitions.ChangeParameter(p, TransTarget_Stop, 0.f, 1000, ZuCurveInterpolation_Linear, ZuValueMeaning_Default);
  EXPECT_EQ(20u, BuffersUntilDone(u)) << "ends on the first fade's tick";
  EXPECT_EQ(0.f, u.updates.back().value);
  // Another target takes the whole new duration, from the current value.
  User v;
  CZuTransition* q = Add(v, 0.f, 1.f, 100);
  Render(5);
  m_transitions.ChangeParameter(q, 8, 0.f, 100, ZuCurveInterpolation_Linear, ZuValueMeaning_Default);
  // The NaN target is dropped and the change made just before it stays in force: 0.5 down to 0
  // over 10 ticks, so 0.25 after five and 5 more to go.
  m_transitions.ChangeParameter(q, 8, NAN, 100, ZuCurveInterpolation_Linear, ZuValueMeaning_Default);
  Render(5);
  EXPECT_EQ(8, v.updates.back().target);
  EXPECT_NEAR(0.25f, v.updates.back().value, 1e-6) << "half way from 0.5 down to 0";
  EXPECT_EQ(5u, BuffersUntilDone(v));
  EXPECT_EQ(0.f, v.updates.back().value);
  // An offset adds to the target.
  User w;
  CZuTransition* r = Add(w, 0.f, 1.f, 100);
  // The offset goes onto the target, 1 + 2 = 3, not onto the current value, which is still 0.
  m_transitions.ChangeParameter(r, 7, 2.f, 100, ZuCurveInterpolation_Linear, ZuValueMeaning_Offset);
  BuffersUntilDone(w);
  EXPECT_EQ(3.f, w.updates.back().value);
}

TEST_F(Transitions, UsersLeavingOrJoiningDuringAnUpdate) {
  // Each user present at the start of a walk and still there gets one call per tick.
  User a, b, c, d, late;
  CZuTransition* p = Add(a, 0.f, 1.f, 100);
  ASSERT_NE(nullptr, p);
  for (User* x : {&b, &c, &d}) ASSERT_EQ(ZU_Success, m_transitions.AddTransitionUser(p, x));
  EXPECT_EQ(ZU_Fail, m_transitions.AddTransitionUser(p, &b)) << "no duplicate";
  // a removes c (not yet called), which the last user fills; b removes itself; d adds a late user.
  a.onUpdate = [&] {
    if (a.updates.size() == 1) m_transitions.RemoveTransitionUser(p, &c);
  };
  b.onUpdate = [&] {
    if (b.updates.size() == 1) m_transitions.RemoveTransitionUser(p, &b);
  };
  d.onUpdate = [&] {
    if (d.updates.size() == 1) m_transitions.AddTransitionUser(p, &late);
  };
  // The list is a, b, c, d at the start. When a removes c, d moves into its place; when b removes
  // itself, d moves again, into the place the walk has just served. The walk must still call d
  // once, and must not run on to the user that d appends.
  Render(1);
  EXPECT_EQ(1u, a.updates.size());
  EXPECT_EQ(1u, b.updates.size());
  EXPECT_EQ(0u, c.updates.size());
  EXPECT_EQ(1u, d.updates.size());
  EXPECT_EQ(0u, late.updates.size()) << "starts next tick";
  Render(1);
  EXPECT_EQ(2u, a.updates.size());
  EXPECT_EQ(1u, b.updates.size());
  EXPECT_EQ(2u, d.updates.size());
  EXPECT_EQ(1u, late.updates.size());
  EXPECT_EQ(ZU_Fail, m_transitions.RemoveTransitionUser(p, &c));

  // Every removal pattern during one walk: each remaining user is called exactly once.
  for (int remover = 0; remover < 5; ++remover) {
    for (int victim = 0; victim < 5; ++victim) {
      User us[5];
      CZuTransition* q = Add(us[0], 0.f, 1.f, 100);
      for (int i = 1; i < 5; ++i) ASSERT_EQ(ZU_Success, m_transitions.AddTransitionUser(q, &us[i]));
      us[remover].onUpdate = [&, q] {
        if (us[remover].updates.size() == 1) m_transitions.RemoveTransitionUser(q, &us[victim]);
      };
      Render(1);
      for (int i = 0; i < 5; ++i) {
        // Users are called in the order they joined. A victim behind the remover is gone before
        // its turn and gets no call; one in front of it, or the remover itself, has had its call
        // already.
        const size_t want = (i == victim && victim > remover) ? 0u : 1u;
        EXPECT_EQ(want, us[i].updates.size()) << remover << " removes " << victim << ", user " << i;
      }
      for (int i = 0; i < 5; ++i)
        if (i != victim) m_transitions.RemoveTransitionUser(q, &us[i]);
      Render(1);  // without users: freed
      for (int i = 0; i < 5; ++i) EXPECT_LE(us[i].updates.size(), 1u);
    }
  }
  // The 25 rounds rendered two buffers each, far more than the 8 ticks the first transition still
  // had to run.
  EXPECT_TRUE(a.Done());
  EXPECT_EQ(0u, Fades());
}

// Removing the last user does not free the transition at once: it still counts as a fade until the
// next buffer is processed, which drops it without calling the user that left.
TEST_F(Transitions, ATransitionWithoutUsersGoesAtTheNextProcessing) {
  User u;
  CZuTransition* p = Add(u, 0.f, 1.f, 100);
  ASSERT_EQ(ZU_Success, m_transitions.RemoveTransitionUser(p, &u));
  EXPECT_EQ(1u, Fades());
  Render(1);
  EXPECT_EQ(0u, Fades());
  EXPECT_TRUE(u.updates.empty());
}

TEST_F(Transitions, TermDeliversFinalValues) {
  User a, b;
  ASSERT_NE(nullptr, Add(a, 0.f, 5.f, 1000));
  TransitionParameters p = {&b, 3, -10.f, -20.f, 1000, ZuCurveInterpolation_Sine, ZuDelta_Event, true, true, false};
  ASSERT_NE(nullptr, m_transitions.AddTransitionToList(p, CZuTransitionManager::TC_State));
  Render(2);
  // Only 2 of 100 ticks are done. Term does not leave users at a value part of the way: each gets
  // its target with the end flag set, the same values a finished fade would give.
  m_transitions.Term();
  ASSERT_TRUE(a.Done());
  ASSERT_TRUE(b.Done());
  EXPECT_EQ(5.f, a.updates.back().value);
  EXPECT_EQ(-20.f, b.updates.back().value);
  EXPECT_EQ(3, b.updates.back().target);
  EXPECT_EQ(0u, Fades());
}

TEST_F(Transitions, FilteringMovesByAConstantFractionEachBuffer) {
  User u;
  TransitionParameters p = {&u, 1, 0.f, 1.f, 100, ZuCurveInterpolation_Linear, ZuDelta_Event, false, false, true};
  CZuTransition* t = m_transitions.AddTransitionToList(p, CZuTransitionManager::TC_Fade);
  ASSERT_NE(nullptr, t);
  // 512 samples of a 100 ms x 0.2 x 48 kHz time constant.
  EXPECT_NEAR(expf(-512.f / 960.f), t->m_fReleaseCoef, 1e-6);
  // The time constant is 0.1 s x 0.2 x 48000 = 960 samples, so a buffer leaves exp(-512 / 960) =
  // 0.587 of the distance. Nine buffers reach about 0.992; the filter alone would never arrive, so
  // the tenth update is set to the target itself.
  EXPECT_EQ(10u, BuffersUntilDone(u));
  EXPECT_NEAR(1.f - powf(expf(-512.f / 960.f), 9.f), u.updates[8].value, 1e-5);
  EXPECT_EQ(1.f, u.updates.back().value);
}

TEST_F(Transitions, BadInputAndAllocationFailures) {
  User u;
  EXPECT_EQ(nullptr, Add(u, NAN, 1.f, 100));
  EXPECT_EQ(nullptr, Add(u, 0.f, INFINITY, 100));
  EXPECT_EQ(nullptr, Add(u, -INFINITY, 0.f, 100, ZuCurveInterpolation_Linear, true));
  EXPECT_EQ(0u, Fades());

  // Fill past the list's first growths, failing each allocation in turn.
  for (ZuUInt32 n = 1;; ++n) {
    std::vector<User> users(6);
    // Round n makes the nth allocation fail, and the loop ends with the first round in which no
    // allocation failed. A refused Add must leave nothing behind, so the list holds exactly the
    // transitions that were returned. 20 ms is 2 ticks, so Render(2) finishes them all.
    MemHooks::FailAt(n);
    ZuUInt32 added = 0;
    for (User& x : users)
      if (Add(x, 0.f, 1.f, 20)) ++added;
    const bool bFailed = MemHooks::FailureHappened();
    // Failing stops before the rendering, so what is tested is how adding copes, not how
    // processing does.
    MemHooks::FailAt(0);
    EXPECT_EQ(added, Fades()) << n;
    Render(2);
    ZuUInt32 done = 0;
    for (User& x : users) done += x.Done();
    EXPECT_EQ(added, done) << n;
    EXPECT_EQ(0u, Fades());
    if (!bFailed) break;
    ASSERT_LT(n, 64u);
  }
}

}  // namespace
