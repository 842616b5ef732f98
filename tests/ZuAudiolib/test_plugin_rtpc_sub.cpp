// A running plug-in instance's subscription to the game syncs and states of its settings: what each
// accumulation pushes into the instance's parameter copy, when a game sync changes and when the
// property is recomputed whole, and how instances join, move between and leave the settings.
#include <gtest/gtest.h>
#include <math.h>

#include <map>
#include <new>
#include <random>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestFxSettings.h"

namespace {

// A parameter object that keeps what it is told, per property.
class TestParam : public IZuPluginParam {
 public:
  // The block comes from the plug-in allocator and the object is built in it by placement new, so
  // it must end through Term with that same allocator and not by delete. Null is returned when the
  // allocator has no memory.
  static TestParam* New(IZuPluginMemAlloc* in_pAllocator) {
    void* p = in_pAllocator->Malloc(sizeof(TestParam), __FILE__, __LINE__);
    return p ? ::new (p) TestParam() : nullptr;
  }
  // The value is copied out bytewise because the pointer carries no type or alignment promise. The
  // push count lets a test tell one push from two that carry the same value.
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uSize) override {
    EXPECT_EQ(4u, in_uSize);
    ZuReal32 f;
    memcpy(&f, in_pValue, sizeof(f));
    values[in_paramID] = f;
    ++pushes[in_paramID];
    return ZU_Success;
  }
  // The copy starts with empty maps and takes nothing over from its source, so a value found in it
  // was pushed there by the subscription. Refusal returns before anything is allocated.
  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override {
    if (s_bRefuseClone) return nullptr;
    TestParam* p = New(in_pAllocator);
    if (p) p->bClone = true;
    return p;
  }
  ZURESULT Init(IZuPluginMemAlloc*, const void*, ZuUInt32) override { return ZU_Success; }
  // The object destroys itself and then hands back its own block, so the caller must not touch it
  // afterwards.
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    this->~TestParam();
    in_pAllocator->Free(this);
    return ZU_Success;
  }
  ZURESULT SetParamsBlock(const void*, ZuUInt32) override { return ZU_Success; }

  // Reading an id that was never pushed through operator[] gives 0 and adds the entry, so an
  // expected 0 alone does not prove a push.
  std::map<int, ZuReal32> values;
  std::map<int, int> pushes;
  bool bClone = false;
  // Static, so it outlives the test that sets it; TearDown clears it so that a test which stops
  // early cannot make later clones fail.
  static bool s_bRefuseClone;
};
bool TestParam::s_bRefuseClone = false;

struct Curve {
  ZuUInt32 curveID;
  ZuUInt16 paramID;
  ZuUInt32 rtpcID;
  ZuUInt8 accum;
  // Linear from (0, y0) to (100, y1).
  ZuReal32 y0, y1;
};

// The tests' own arithmetic, kept apart from the engine's curve evaluation. Curve 61 runs from -3
// to 7, so at 50 it gives -3 + 10 * 0.5 = 2. There is no clamping: in_x has to stay within 0 to
// 100.
ZuReal32 Eval(const Curve& in_c, ZuReal32 in_x) { return in_c.y0 + (in_c.y1 - in_c.y0) * in_x / 100.0f; }

class PluginSubscription : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_EQ(ZU_Success, m_engine.Init());
    m_pFx = ZuTest::MakeEffect(900, true, 0x90001);
    ASSERT_NE(nullptr, m_pFx);
    // This is the object that subscriptions clone. Its bClone stays false, which tells it apart
    // from an instance's copy.
    m_pFx->SetFX(0x90001, TestParam::New(&ZuFXMemAlloc::m_instanceUpper));
  }
  void TearDown() override {
    TestParam::s_bRefuseClone = false;
    // The settings go before the engine ends, and the engine before StopHost looks for blocks left
    // behind. The pointer is null if SetUp stopped before making them.
    if (m_pFx) m_pFx->Release();
    m_engine.Term();
    EXPECT_TRUE(m_engine.StopHost()) << "engine blocks left behind";
  }

  void AddProperty(ZuUInt16 in_id, ZuUInt8 in_accum, ZuReal32 in_fBase) {
    m_pFx->InitPropertyValue(in_id, in_fBase, in_accum);
  }
  // The graph has just two points, so the curve is the straight line that Eval computes. A failed
  // ASSERT in here leaves only this helper; the calling test runs on, marked as failed.
  void AddCurve(const Curve& in_c) {
    const ZuRTPCGraphPoint points[2] = {{0.0f, in_c.y0, ZuCurveInterpolation_Linear},
                                        {100.0f, in_c.y1, ZuCurveInterpolation_Linear}};
    ZuRtpcCurveParams params;
    params.rtpcType = ZuGameSyncType_GameParameter;
    params.rtpcAccum = in_c.accum;
    params.scaling = ZuCurveScaling_None;
    params.rtpcID = in_c.rtpcID;
    params.paramID = in_c.paramID;
    params.curveID = in_c.curveID;
    params.numPoints = 2;
    ASSERT_EQ(ZU_Success, m_pFx->m_rtpcCurves.Add(ZuRtpcCurve::Effect, m_pFx->ID(), params, points));
  }
  // The value is set under a default key, not for a particular game object. Tests read the copy
  // right after this call, so they rely on subscribers being told before it returns.
  static void Set(ZuUInt32 in_rtpcID, ZuReal32 in_f) {
    ASSERT_EQ(ZU_Success, g_pGameSyncMgr->SetGameSyncValue({in_rtpcID, ZuGameSyncType_GameParameter}, ZuRTPCKey(), in_f,
                                                           nullptr, ZuValueMeaning_Independent, false));
  }
  // The cast is unchecked. It holds because SetUp gives the settings a TestParam, whose Clone
  // makes another one; pParam must not be null.
  static TestParam& Copy(PluginRTPCSub& in_sub) { return *static_cast<TestParam*>(in_sub.pParam); }

  ZuTest::Engine m_engine;
  CZuFxBase* m_pFx = nullptr;
};

// Four properties with four rules are followed from the first push in Clone through later changes
// of their game syncs.
TEST_F(PluginSubscription, AccumulationsPushWhatTheirRuleGives) {
  // Boolean: the base takes no part.
  AddProperty(1, ZuRtpcAccum_Boolean, 1.0f);
  AddCurve({11, 1, 501, ZuRtpcAccum_Boolean, 0.0f, 1.0f});
  // Multiply with a state: base 0.5, state 0.5, curve 2 then 4.
  AddProperty(2, ZuRtpcAccum_Multiply, 0.5f);
  AddCurve({21, 2, 502, ZuRtpcAccum_Multiply, 0.0f, 4.0f});
  ASSERT_TRUE(m_pFx->EnsureStateData());
  ZuStatePropertyInfo stateProp;
  stateProp.propertyId = 2;
  stateProp.accumType = ZuRtpcAccum_Multiply;
  // The state property and the chunk's value for the same property id belong together: the 0.5 set
  // below enters the product of property 2 as one more factor.
  ASSERT_NE(nullptr, m_pFx->GetStateProperties()->AddLast(stateProp));
  ZuStateGroupChunk* pChunk = m_pFx->AddGroupChunk(77);
  ASSERT_NE(nullptr, pChunk);
  ASSERT_NE(nullptr, pChunk->m_groupValues.AddLast({2, 0.5f, nullptr}));
  // Two properties on one game sync.
  AddProperty(3, ZuRtpcAccum_Additive, 10.0f);
  AddProperty(4, ZuRtpcAccum_Exclusive, 0.0f);
  AddCurve({31, 3, 503, ZuRtpcAccum_Additive, 0.0f, 100.0f});
  AddCurve({41, 4, 503, ZuRtpcAccum_Exclusive, 5.0f, -5.0f});
  // The values are in place before the clone, so its first push already has to use them.
  Set(501, 100.0f);
  Set(502, 50.0f);
  Set(503, 0.0f);

  PluginRTPCSub sub;
  ASSERT_TRUE(sub.Clone(m_pFx, nullptr));
  ASSERT_NE(nullptr, sub.pParam);
  EXPECT_TRUE(Copy(sub).bClone);
  // Four curves but three registrations, since properties 3 and 4 share game sync 503.
  EXPECT_EQ(3u, sub.NumRegistrations());
  EXPECT_FLOAT_EQ(1.0f, Copy(sub).values[1]);
  // Base 0.5 times state 0.5 times curve 2 (502 at 50) is 0.5. With 502 at 100 the curve gives 4
  // and the product becomes 1.
  EXPECT_FLOAT_EQ(0.5f, Copy(sub).values[2]);
  EXPECT_FLOAT_EQ(10.0f, Copy(sub).values[3]);
  EXPECT_FLOAT_EQ(5.0f, Copy(sub).values[4]);

  Set(501, 0.0f);
  EXPECT_FLOAT_EQ(0.0f, Copy(sub).values[1]);
  Set(502, 100.0f);
  EXPECT_FLOAT_EQ(1.0f, Copy(sub).values[2]);
  // Counts are taken before the change, so that one change of the shared game sync can be shown to
  // push each of its two properties exactly once. At 50 the additive one gives 10 + 50 = 60, the
  // exclusive one 5 - 10 * 0.5 = 0.
  const int pushes3 = Copy(sub).pushes[3], pushes4 = Copy(sub).pushes[4];
  Set(503, 50.0f);
  EXPECT_FLOAT_EQ(60.0f, Copy(sub).values[3]);
  EXPECT_FLOAT_EQ(0.0f, Copy(sub).values[4]);
  EXPECT_EQ(pushes3 + 1, Copy(sub).pushes[3]);
  EXPECT_EQ(pushes4 + 1, Copy(sub).pushes[4]);

  // Without states in use the chunk counts as 1.
  m_pFx->m_bUseState = 0;
  // The flag was set by plain assignment, which tells no subscriber, so the property is recomputed
  // by hand. Without the state factor it is 0.5 * 4 = 2.
  sub.CalculateProperty(2);
  EXPECT_FLOAT_EQ(2.0f, Copy(sub).values[2]);
  sub.Term();
  m_pFx->RemoveGroupChunk(77);
}

TEST_F(PluginSubscription, CurvesOfOnePropertyCombineByOneRuleOnEveryPath) {
  // The first curve says Additive, the second its own Multiply: both add, when the property is
  // computed whole and when the second one's game sync changes.
  AddProperty(5, ZuRtpcAccum_Additive, 1.0f);
  const Curve first = {51, 5, 601, ZuRtpcAccum_Additive, 0.0f, 10.0f};
  const Curve second = {52, 5, 602, ZuRtpcAccum_Multiply, 0.0f, 100.0f};
  AddCurve(first);
  AddCurve(second);
  Set(601, 50.0f);
  Set(602, 10.0f);
  PluginRTPCSub sub;
  ASSERT_TRUE(sub.Clone(m_pFx, nullptr));
  // Had the second curve's own Multiply been used, this would be (1 + 5) * 10 = 60 instead of 16.
  EXPECT_FLOAT_EQ(1.0f + 5.0f + 10.0f, Copy(sub).values[5]);
  Set(602, 30.0f);
  EXPECT_FLOAT_EQ(1.0f + 5.0f + 30.0f, Copy(sub).values[5]);
  Set(601, 100.0f);
  EXPECT_FLOAT_EQ(1.0f + 10.0f + 30.0f, Copy(sub).values[5]);
  sub.CalculateProperties();
  EXPECT_FLOAT_EQ(1.0f + 10.0f + 30.0f, Copy(sub).values[5]);
}

// A random walk over three game syncs compares the pushed values with a separate calculation after
// every step.
TEST_F(PluginSubscription, IncrementalChangesEqualAWholeRecomputation) {
  // Game syncs and properties are crossed on purpose: 701 drives properties 6, 7 and 10, while 6,
  // 7 and 8 each have two curves on different game syncs. A change of one must therefore keep the
  // other curve's share.
  const Curve curves[] = {
      {61, 6, 701, ZuRtpcAccum_Additive, -3.0f, 7.0f},  {62, 6, 702, ZuRtpcAccum_Additive, 2.0f, -2.0f},
      {71, 7, 701, ZuRtpcAccum_Multiply, 0.5f, 2.0f},   {72, 7, 703, ZuRtpcAccum_Multiply, 3.0f, 1.0f},
      {81, 8, 702, ZuRtpcAccum_Maximum, -1.0f, 4.0f},   {82, 8, 703, ZuRtpcAccum_Maximum, 3.0f, 0.0f},
      {91, 9, 703, ZuRtpcAccum_Exclusive, 10.0f, 20.0f}, {95, 10, 701, ZuRtpcAccum_Boolean, 0.0f, 1.0f},
  };
  AddProperty(6, ZuRtpcAccum_Additive, 0.25f);
  AddProperty(7, ZuRtpcAccum_Multiply, 1.5f);
  AddProperty(8, ZuRtpcAccum_Maximum, 1.0f);
  AddProperty(9, ZuRtpcAccum_Exclusive, 0.0f);
  AddProperty(10, ZuRtpcAccum_Boolean, 1.0f);
  for (const Curve& c : curves) AddCurve(c);
  std::map<ZuUInt32, ZuReal32> gs = {{701, 0.0f}, {702, 0.0f}, {703, 0.0f}};
  // The engine starts from the same zeros as the map, so the two agree from the first step.
  for (auto& g : gs) Set(g.first, g.second);

  PluginRTPCSub sub;
  ASSERT_TRUE(sub.Clone(m_pFx, nullptr));
  // A fixed seed makes a failing step repeatable. The remainder is used because the standard fixes
  // the generator's output but not that of its distributions.
  std::mt19937 rng(38108);
  auto Below = [&rng](ZuUInt32 n) { return (ZuUInt32)(rng() % n); };
  for (int step = 0; step < 300; ++step) {
    const ZuUInt32 id = 701 + Below(3);
    // The range is 0 to 100 inclusive, the span of the curves. The same value can be drawn twice
    // in a row, and the expectations must hold then too.
    gs[id] = (ZuReal32)Below(101);
    Set(id, gs[id]);
    // Independently: each property's rule over its curves at the values now.
    std::map<int, ZuReal32> expected = {{6, 0.25f}, {7, 1.5f}, {8, 1.0f}, {9, 0.0f}, {10, 1.0f}};
    // With all three at 0, property 6 is 0.25 - 3 + 2 = -0.75, property 7 is 1.5 * 0.5 * 3 = 2.25
    // and property 8 is the largest of 1, -1 and 3.
    for (const Curve& c : curves) {
      const ZuReal32 out = Eval(c, gs[c.rtpcID]);
      ZuReal32& v = expected[c.paramID];
      if (c.paramID == 6 || c.paramID == 10) v += out;
      if (c.paramID == 7) v *= out;
      if (c.paramID == 8) v = out > v ? out : v;
      if (c.paramID == 9) v = out;
    }
    // The Boolean base of 1 went into the sum above and is taken out again, since it has no part
    // in the result.
    expected[10] -= 1.0f;
    for (const auto& e : expected)
      ASSERT_NEAR(e.second, Copy(sub).values[e.first], 1e-4f) << "step " << step << ", property " << e.first;
    // True at steps 49, 99 and so on up to 299. The values are copied first because the
    // recomputation overwrites them in the same map.
    if (step % 50 == 49) {
      // The whole recomputation gives what the changes gave.
      std::map<int, ZuReal32> incremental = Copy(sub).values;
      sub.CalculateProperties();
      for (const auto& e : expected) EXPECT_NEAR(incremental[e.first], Copy(sub).values[e.first], 1e-4f);
    }
  }
}

TEST_F(PluginSubscription, InstancesJoinAndLeaveTheirSettings) {
  AddProperty(1, ZuRtpcAccum_Additive, 0.0f);
  AddCurve({11, 1, 801, ZuRtpcAccum_Additive, 0.0f, 1.0f});
  const ZuInt32 iRefs = m_pFx->GetRefCount();

  PluginRTPCSub a, b;
  ASSERT_TRUE(a.Clone(m_pFx, nullptr));
  EXPECT_EQ(iRefs + 1, m_pFx->GetRefCount());
  EXPECT_EQ(&a, m_pFx->FirstInstance());
  EXPECT_EQ(0x90001u, a.GetPluginID());
  IZuPluginParam* pCopy = a.pParam;

  // The parameter copy and the reference on the settings move over, so the count stays at one
  // above the start. The old subscriber is left empty and without registrations.
  b.TakeFrom(a);
  EXPECT_EQ(pCopy, b.pParam);
  EXPECT_EQ(nullptr, a.pParam);
  EXPECT_EQ(nullptr, a.pFx);
  EXPECT_EQ(0u, a.NumRegistrations());
  EXPECT_EQ(&b, m_pFx->FirstInstance());
  EXPECT_EQ(nullptr, b.pNextLightItem) << "the settings list the new subscriber once";
  EXPECT_EQ(iRefs + 1, m_pFx->GetRefCount());
  // The new subscriber registers for itself before the test relies on a game sync change reaching
  // it.
  EXPECT_TRUE(b.RegisterGameSyncs());
  Set(801, 100.0f);
  EXPECT_FLOAT_EQ(1.0f, Copy(b).values[1]);
  b.Term();
  EXPECT_EQ(nullptr, m_pFx->FirstInstance());
  EXPECT_EQ(iRefs, m_pFx->GetRefCount());
  EXPECT_EQ(0u, b.NumRegistrations());

  // Settings without a parameter object: no copy, no subscription.
  m_pFx->SetFX(0x90001, (IZuPluginParam*)nullptr);
  PluginRTPCSub c;
  // Success here does not mean there is a copy, so pParam has to be checked separately.
  EXPECT_TRUE(c.Clone(m_pFx, nullptr));
  EXPECT_EQ(nullptr, c.pParam);
  EXPECT_EQ(0u, c.NumRegistrations());
  // The address only supplies four readable bytes; the call has to fail for want of a parameter
  // object.
  EXPECT_EQ(ZU_Fail, c.SetParam(1, &iRefs, 4));
  c.Term();
  PluginRTPCSub none;
  EXPECT_FALSE(none.Clone(nullptr, nullptr));
}

TEST_F(PluginSubscription, AFailedCloneKeepsNothing) {
  AddProperty(1, ZuRtpcAccum_Multiply, 1.0f);
  AddCurve({11, 1, 801, ZuRtpcAccum_Multiply, 1.0f, 2.0f});
  const ZuInt32 iRefs = m_pFx->GetRefCount();
  TestParam::s_bRefuseClone = true;
  PluginRTPCSub sub;
  EXPECT_FALSE(sub.Clone(m_pFx, nullptr));
  EXPECT_EQ(nullptr, sub.pFx);
  EXPECT_EQ(iRefs, m_pFx->GetRefCount());
  TestParam::s_bRefuseClone = false;
  // Out of memory anywhere in the registration: nothing stays registered or listed. One
  // subscription first, so that the manager's entry and its room for targets, which stay until the
  // engine ends, are there before the sweep.
  {
    PluginRTPCSub warm;
    ASSERT_TRUE(warm.Clone(m_pFx, nullptr));
  }
  // The body may run many times, so it has to leave the settings as it found them. Its result
  // tells the sweep whether the clone came through.
  const long failures = ZuTest::SweepAllocationFailures([&]() {
    PluginRTPCSub s;
    const bool ok = s.Clone(m_pFx, nullptr);
    if (!ok) {
      EXPECT_EQ(0u, s.NumRegistrations());
    }
    EXPECT_EQ(ok ? &s : nullptr, m_pFx->FirstInstance());
    // Term is called after a failed clone as well, and must then leave the reference count
    // unchanged.
    s.Term();
    EXPECT_EQ(0u, s.NumRegistrations());
    EXPECT_EQ(iRefs, m_pFx->GetRefCount());
    return ok;
  });
  EXPECT_GE(failures, 2);
}

TEST_F(PluginSubscription, ModulatorCurvesTriggerTheirModulators) {
  AddProperty(1, ZuRtpcAccum_Additive, 0.0f);
  const ZuRTPCGraphPoint points[2] = {{0.0f, 0.0f, ZuCurveInterpolation_Linear}, {1.0f, 1.0f, ZuCurveInterpolation_Linear}};
  ZuRtpcCurveParams params = {ZuGameSyncType_Modulator, ZuRtpcAccum_Additive, ZuCurveScaling_None, 4444, 1, 12, 2};
  ASSERT_EQ(ZU_Success, m_pFx->m_rtpcCurves.Add(ZuRtpcCurve::Effect, m_pFx->ID(), params, points));
  // Earlier recorded calls are dropped, so the counts below cover only these subscriptions.
  ZuTestSeamCalls::Reset();
  PluginRTPCSub global, bus;
  ASSERT_TRUE(global.Clone(m_pFx, nullptr));
  ASSERT_TRUE(bus.Clone(m_pFx, ZuRTPCKey(), nullptr, true));
  // Registered without a context: at the key's game object.
  global.SubscribeRtpc((CZuBehavioralCtx*)nullptr);
  // Two clones and one explicit SubscribeRtpc make three triggers.
  ASSERT_EQ(3u, ZuTestSeamCalls::Count("CZuModulatorMgr::TriggerForSubscription"));
  EXPECT_EQ(4444u, ZuTestSeamCalls::At(ZuTestSeamCalls::Find("CZuModulatorMgr::TriggerForSubscription")).uArg);
  ZuUInt32 at = 0;
  const ZuUInt64 scopes[] = {CZuModulatorMgr::Scope_GameObject, CZuModulatorMgr::Scope_GameObject,
                             CZuModulatorMgr::Scope_Global};
  for (ZuUInt64 scope : scopes) {
    // The search starts at the given index, and at++ below steps past the hit, so the scopes are
    // matched in recorded order. The index is checked against the size before it is used.
    at = ZuTestSeamCalls::Find("CZuModulatorMgr::TriggerScope", at);
    ASSERT_LT(at, ZuTestSeamCalls::Size());
    EXPECT_EQ(scope, ZuTestSeamCalls::At(at++).uArg);
  }
  global.Term();
  bus.Term();
}

}  // namespace
