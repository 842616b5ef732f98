/*
 * Tests the curves that turn a game sync's value into a property value, from the sorted set that
 * owns them to the nodes, attenuations and targets that use them. A case describes a curve with C,
 * hands it through Add to a curve set or to a node's dynamic parameters, and reads back order,
 * property bits, converted values and registrations. The fixture publishes its own game-sync
 * manager through the global pointer, so nodes, targets and evaluation share one state. Game
 * objects live in a global map and are released before the live allocation count is compared with
 * the one taken at the start.
 */
#include <gtest/gtest.h>

#include <map>

#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

#include <float.h>
#include <math.h>

#include <functional>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuDynamicNodeParams.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// Linear interpolation lets a test work out the values between points by hand: from (0, 0) to
// (100, 10), an input of 50 gives 5.
ZuRTPCGraphPoint P(float x, float y) { return ZuRTPCGraphPoint{x, y, ZuCurveInterpolation_Linear}; }

// A curve's description and its points, as a bank gives them.
struct Curve {
  ZuRtpcCurveParams params;
  std::vector<ZuRTPCGraphPoint> points;
};

// With the defaults a curve hangs on game parameter 7 and runs from (0, 0) to (100, 10), so a case
// spells out just what it is about.
Curve C(ZuUInt32 curveID, ZuUInt32 paramID, ZuRtpcID rtpcID = 7, std::vector<ZuRTPCGraphPoint> points = {P(0, 0), P(100, 10)},
        ZuUInt8 accum = ZuRtpcAccum_Additive, ZuUInt8 type = ZuGameSyncType_GameParameter) {
  Curve c;
  c.params.rtpcType = type;
  c.params.rtpcAccum = accum;
  c.params.scaling = ZuCurveScaling_None;
  c.params.rtpcID = rtpcID;
  c.params.paramID = paramID;
  c.params.curveID = curveID;
  // Taken from the vector so that description and points agree; an empty vector gives the 0-point
  // curve that the refusal cases need.
  c.params.numPoints = (ZuUInt32)points.size();
  c.points = points;
  return c;
}

// Every curve added to a bare set this way gets the same owner, type Attenuation and ID 1, so the
// cases differ in the curve alone. in_c is often a temporary, so nothing may rely on its points
// after the call.
ZURESULT Add(ZuRtpcCurveArray& io_a, const Curve& in_c, ZuRtpcCurve** out_pp = nullptr) {
  return io_a.Add(ZuRtpcCurve::Attenuation, 1, in_c.params, in_c.points.data(), out_pp);
}

// The same step through a node. A node answers ZU_Success for a curve that is already there
// unchanged, where the bare set answers ZU_PartialSuccess.
ZURESULT Add(CZuDynamicNodeParams& io_d, const Curve& in_c) {
  return io_d.AddRtpcCurve(in_c.params, in_c.points.data(), 1);
}

// (paramID, curveID) of every curve in order.
std::vector<std::pair<ZuUInt32, ZuUInt32>> Keys(const ZuRtpcCurveArray& in_a) {
  std::vector<std::pair<ZuUInt32, ZuUInt32>> keys;
  for (ZuRtpcCurveArray::Iterator it = in_a.Begin(); it != in_a.End(); ++it)
    keys.push_back({(*it)->paramID, (*it)->curveID});
  return keys;
}
typedef std::vector<std::pair<ZuUInt32, ZuUInt32>> KeyList;

// Game objects by number, made on first use; values at their scope are recorded on them.
std::map<uintptr_t, CZuRegisteredObj*> g_objs;
// The reference into the map stores the new object on first use, so the same number gives the same
// pointer for the rest of the test and keys built from it compare equal.
CZuRegisteredObj* Obj(uintptr_t n) {
  CZuRegisteredObj*& p = g_objs[n];
  if (!p) p = CZuRegisteredObj::Create((ZuGameObjectID)n);
  return p;
}
// The map holds one reference to each object. It must be emptied as well as released, or the next
// test would get pointers to objects of an earlier one.
void ReleaseObjs() {
  for (auto& o : g_objs) o.second->Release();
  g_objs.clear();
}

// Gives each test a running memory manager, a live allocation count to return to, and a game-sync
// manager reachable through the global pointer.
class RtpcCurves : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Read once the memory manager runs, so what its start allocated is not held against the test.
    m_baseline = MemHooks::LiveCount();
    g_pGameSyncMgr = &m_gameSyncs;
  }
  // Runs after the test's local sets, nodes and targets are gone. The objects, which carry the
  // values set at their scope, go first, then the manager's own data; the count is compared before
  // the memory manager ends, so anything a test left behind shows as a difference.
  void TearDown() override {
    ReleaseObjs();
    m_gameSyncs.Term();
    g_pGameSyncMgr = nullptr;
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  long m_baseline = 0;
  CZuGameSyncMgr m_gameSyncs;
};

// Each case works on an empty set of its own. An ASSERT inside a case returns from that lambda
// alone, so the cases after it still run.
TEST_F(RtpcCurves, TheCurveSet) {
  struct Case {
    const char* what;
    std::function<void(ZuRtpcCurveArray&)> run;
  } cases[] = {
      {"the same curve twice is one curve, unchanged the second time",
       [](ZuRtpcCurveArray& a) {
         ZuRtpcCurve* p = nullptr;
         ASSERT_EQ(ZU_Success, Add(a, C(1, 3), &p));
         ASSERT_NE(nullptr, p);
         ZuRtpcCurve* q = nullptr;
         // The partial success tells a caller that nothing changed, and no curve is reported
         // through the out pointer.
         EXPECT_EQ(ZU_PartialSuccess, Add(a, C(1, 3), &q));
         EXPECT_EQ(nullptr, q);
         EXPECT_EQ(1u, a.Length());
         EXPECT_EQ(p, a.At(0));
       }},
      {"sorted by property then curve ID, whatever the order of adding",
       [](ZuRtpcCurveArray& a) {
         for (const Curve& c : {C(9, 5), C(2, 5), C(4, 0), C(1, 7), C(3, 5)}) ASSERT_EQ(ZU_Success, Add(a, c));
         // The pairs start with the property: curve 4 on property 0 leads, the three on property 5
         // follow by curve ID as 2, 3 and 9, and curve 1 on property 7 ends the list.
         EXPECT_EQ((KeyList{{0, 4}, {5, 2}, {5, 3}, {5, 9}, {7, 1}}), Keys(a));
       }},
      {"changing only the property moves the curve to its new place, the same record",
       [](ZuRtpcCurveArray& a) {
         for (const Curve& c : {C(1, 2), C(2, 4), C(3, 6)}) ASSERT_EQ(ZU_Success, Add(a, c));
         ZuRtpcCurve* before = a.At(0);
         ZuRtpcCurve* p = nullptr;
         // Curve 1 leaves the front at property 2 and must land between curve 2 on property 4 and
         // curve 3 on property 6. The address stays the same, so holders of the pointer survive
         // the move.
         ASSERT_EQ(ZU_Success, Add(a, C(1, 5), &p));
         EXPECT_EQ(before, p);
         EXPECT_EQ((KeyList{{4, 2}, {5, 1}, {6, 3}}), Keys(a));
       }},
      {"a change of game sync, accumulation or a point is an update",
       [](ZuRtpcCurveArray& a) {
         ASSERT_EQ(ZU_Success, Add(a, C(1, 3)));
         // Each step keeps what the step before it set and changes one thing more: the game
         // parameter from 7 to 8, then the accumulation, then the last point from 10 to 20.
         EXPECT_EQ(ZU_Success, Add(a, C(1, 3, 8)));
         EXPECT_EQ(8u, a.At(0)->rtpcID);
         EXPECT_EQ(ZU_Success, Add(a, C(1, 3, 8, {P(0, 0), P(100, 10)}, ZuRtpcAccum_Multiply)));
         EXPECT_EQ(ZuRtpcAccum_Multiply, a.At(0)->rtpcAccum);
         EXPECT_EQ(ZU_Success, Add(a, C(1, 3, 8, {P(0, 0), P(100, 20)}, ZuRtpcAccum_Multiply)));
         // The line now ends at (100, 20), so 50 gives 10; the old table would still give 5.
         EXPECT_FLOAT_EQ(10.f, a.At(0)->Convert(50.f));
         EXPECT_EQ(1u, a.Length());
       }},
      {"FindByParamID: the first curve not below, End beyond every curve",
       [](ZuRtpcCurveArray& a) {
         for (const Curve& c : {C(1, 2), C(2, 4), C(3, 4), C(4, 9)}) ASSERT_EQ(ZU_Success, Add(a, c));
         // The search is a lower bound over the properties 2, 4, 4, 9: 4 finds the first of its
         // two curves, and 3, which no curve has, stops at the same place.
         EXPECT_EQ(a.At(1), *a.FindByParamID(4));
         EXPECT_EQ(a.At(1), *a.FindByParamID(3));
         EXPECT_EQ(a.At(3), *a.FindByParamID(9));
         EXPECT_EQ(a.End(), a.FindByParamID(10));
         // None of the first three curves reaches property 5, so the end of the given range comes
         // back, not the end of the set.
         EXPECT_EQ(a.Begin() + 3, a.FindByParamID(5, a.Begin(), a.Begin() + 3));
         EXPECT_EQ(a.At(2), *a.FindByID(3));
         EXPECT_EQ(a.End(), a.FindByID(77));
       }},
      {"a new curve of 0 points is not added",
       [](ZuRtpcCurveArray& a) {
         ZuRtpcCurve* p = nullptr;
         EXPECT_EQ(ZU_InvalidParameter, Add(a, C(1, 3, 7, {}), &p));
         EXPECT_EQ(nullptr, p);
         EXPECT_EQ(0u, a.Length());
       }},
      {"an existing curve updated to 0 points stays, empty, for its owner to remove",
       [](ZuRtpcCurveArray& a) {
         ZuRtpcCurve* p = nullptr;
         ASSERT_EQ(ZU_Success, Add(a, C(1, 3), &p));
         EXPECT_FLOAT_EQ(5.f, p->Convert(50.f));
         ZuRtpcCurve* q = nullptr;
         // The failure still hands back the curve through the out pointer, which is how an owner
         // learns that an existing curve has lost its points and must go.
         EXPECT_EQ(ZU_InvalidParameter, Add(a, C(1, 3, 7, {}), &q));
         EXPECT_EQ(p, q);
         ASSERT_EQ(1u, a.Length());
         // No output of the old table survives in the cache.
         EXPECT_EQ(0.f, p->Convert(50.f));
       }},
      {"a point that is not finite is refused and changes nothing",
       [](ZuRtpcCurveArray& a) {
         ASSERT_EQ(ZU_Success, Add(a, C(1, 3)));
         for (float bad : {NAN, INFINITY, -INFINITY}) {
           // A bad output and a bad input for the existing curve, then a bad output for a new one.
           // The points are refused before they touch the set, so one curve is left and still
           // gives 5 at 50.
           EXPECT_EQ(ZU_BankReadError, Add(a, C(1, 3, 7, {P(0, 0), P(100, bad)})));
           EXPECT_EQ(ZU_BankReadError, Add(a, C(1, 3, 7, {P(bad, 0), P(100, 1)})));
           EXPECT_EQ(ZU_BankReadError, Add(a, C(2, 3, 7, {P(0, bad)})));
         }
         ASSERT_EQ(1u, a.Length());
         EXPECT_FLOAT_EQ(5.f, a.At(0)->Convert(50.f));
       }},
      {"removal detaches or frees",
       [](ZuRtpcCurveArray& a) {
         for (const Curve& c : {C(1, 2), C(2, 4), C(3, 6)}) ASSERT_EQ(ZU_Success, Add(a, c));
         ZuRtpcCurve* p = nullptr;
         // With an out pointer, Remove detaches the curve and the caller then owns it, hence the
         // FreeCurve below. Without one, nothing is handed back.
         EXPECT_TRUE(a.Remove(2, p));
         ASSERT_NE(nullptr, p);
         EXPECT_EQ(2u, p->curveID);
         ZuRtpcCurveArray::FreeCurve(p);
         EXPECT_FALSE(a.Remove(2));
         // Two curves are left here, so erasing the second returns the position after it, which is
         // now the end of the set.
         EXPECT_EQ(a.Begin() + 1, a.Erase(a.Begin() + 1));
         EXPECT_EQ((KeyList{{2, 1}}), Keys(a));
         a.RemoveAll();
         EXPECT_TRUE(a.IsEmpty());
       }},
      {"a copy of a curve, added then replacing",
       [](ZuRtpcCurveArray& a) {
         ZuRtpcCurveArray other;
         ZuRtpcCurve* src = nullptr;
         ASSERT_EQ(ZU_Success, Add(other, C(5, 3, 9, {P(0, 0), P(10, 1), P(20, 4)}, ZuRtpcAccum_Maximum), &src));
         ZuRtpcCurve* p = nullptr;
         // Curve 5 is already in the set on property 1, so the copy below replaces it and the
         // length stays 1. The copy takes over the other set's property, points and accumulation.
         ASSERT_EQ(ZU_Success, Add(a, C(5, 1)));
         ASSERT_EQ(ZU_Success, a.Add(*src, &p));
         ASSERT_EQ(1u, a.Length());
         EXPECT_EQ(a.At(0), p);
         Curve same = C(5, 3, 9, {P(0, 0), P(10, 1), P(20, 4)}, ZuRtpcAccum_Maximum);
         EXPECT_TRUE(p->Equal(same.params, same.points.data()));
         EXPECT_EQ(ZuRtpcCurve::Attenuation, p->ownerType);
         // 15 lies halfway between (10, 1) and (20, 4), so the result is 1 + 0.5 * 3 = 2.5.
         EXPECT_FLOAT_EQ(2.5f, p->Convert(15.f));
         // The first conversion after the points are set writes its input to entry 0 of the cache.
         EXPECT_EQ(p->m_fLastInputs[0], 15.f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuRtpcCurveArray a;
    c.run(a);
  }
}

// Adding, updating and copying are tried with allocations failing. The lambda returns whether the
// whole sequence succeeded, and after a failure it checks that the sets hold no half-built curve.
TEST_F(RtpcCurves, TheCurveSetUnderAllocationFailures) {
  const long runs = ZuTest::SweepAllocationFailures([] {
    ZuRtpcCurveArray a;
    ZURESULT res = ZU_Success;
    for (const Curve& c : {C(1, 2), C(2, 4), C(3, 6)})
      if (res == ZU_Success) res = Add(a, c);
    if (res == ZU_Success) {
      // An update that fails leaves its curve to the owner, which removes it.
      ZuRtpcCurve* p = nullptr;
      // Curve 2 goes from two points to three. On failure p may name the curve with its table
      // gone, and leaving it in the set would break the check for empty tables further down.
      res = Add(a, C(2, 4, 7, {P(0, 1), P(1, 2), P(2, 3)}), &p);
      if (res != ZU_Success && p) a.Remove(p->curveID);
    }
    ZuRtpcCurveArray copy;
    // The copies go into a second set, so a failure here must leave both sets whole.
    for (ZuUInt32 i = 0; res == ZU_Success && i < a.Length(); ++i) res = copy.Add(*a.At(i));
    if (res != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, res);
      // Whatever is left is whole: sorted and every curve with its points.
      for (ZuUInt32 i = 0; i < a.Length(); ++i) EXPECT_FALSE(a.At(i)->conversionTable.IsEmpty());
      for (ZuUInt32 i = 0; i < copy.Length(); ++i) EXPECT_FALSE(copy.At(i)->conversionTable.IsEmpty());
    }
    return res == ZU_Success;
  });
  // More than three runs show that the sweep got past the first few allocations instead of ending
  // without having tested much.
  EXPECT_GT(runs, 3);
}

TEST_F(RtpcCurves, ReferenceSets) {
  ZuRtpcCurveArray a;
  // Three curves on game parameter 7, one on 9, one on switch 7, one without game sync.
  for (const Curve& c : {C(1, 0, 7), C(2, 1, 7), C(3, 2, 9), C(4, 3, 7), C(5, 4, 0),
                         C(6, 5, 7, {P(0, 0), P(1, 1)}, 2, ZuGameSyncType_Switch)})
    ASSERT_EQ(ZU_Success, Add(a, c));
  ZuRtpcCurveRefArray refs;
  ASSERT_EQ(ZU_Success, refs.AddAllFrom(a));
  ASSERT_EQ(6u, refs.Length());
  ASSERT_EQ(ZU_Success, refs.AddCurveRef(a.At(1)));  // kept as it is
  ASSERT_EQ(6u, refs.Length());
  // Type, then game sync, then curve: game parameter 0 (curve 5), 7 (1, 2, 4), 9 (3), switch 7 (6).
  std::vector<ZuUInt32> order;
  for (ZuUInt32 i = 0; i < refs.Length(); ++i) order.push_back(refs.At(i).curveID);
  EXPECT_EQ((std::vector<ZuUInt32>{5, 1, 2, 4, 3, 6}), order);

  struct Case {
    ZuRtpcCurveID curveID;
    bool remaining;
  } cases[] = {
      {2, true},   // two references to game parameter 7 are left
      {6, false},  // the switch of the same ID is another game sync
      {1, true},
      {4, false},  // the last of three
      {5, false},  // no game sync
      {3, false},
  };
  // The cases share one shrinking set, so their order matters: game parameter 7 goes from three
  // references to two, one and none as curves 2, 1 and 4 leave.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curveID);
    // This matches no game sync in the set, so the answer has to come from the game sync of the
    // curve being removed.
    ZuGameSyncID id{0, ZuGameSyncType_MaxNum};
    // Starts as the opposite of the expected answer, so a call that left it untouched would fail
    // the check.
    bool bRemaining = !c.remaining;
    refs.RemoveCurveRef(c.curveID, id, bRemaining);
    EXPECT_EQ(c.remaining, bRemaining);
    EXPECT_EQ(refs.End(), refs.FindByCurveID(c.curveID));
  }
  EXPECT_TRUE(refs.IsEmpty());

  // An absent curve ID removes nothing; the test is made at the end of the set.
  ASSERT_EQ(ZU_Success, refs.AddCurveRef(a.At(0)));
  ZuGameSyncID id{7, ZuGameSyncType_GameParameter};
  bool bRemaining = false;
  refs.RemoveCurveRef(99, id, bRemaining);
  EXPECT_TRUE(bRemaining);
  EXPECT_EQ(1u, refs.Length());
  // Position 1 is just past the single reference, so the reference before it, on game parameter 7,
  // is the neighbour that answers.
  EXPECT_TRUE(refs.NeighborCurveUsesGameSync(id, 1u));
  EXPECT_FALSE(refs.NeighborCurveUsesGameSync(ZuGameSyncID{9, ZuGameSyncType_GameParameter}, 0u));
}

TEST_F(RtpcCurves, TheCacheKeepsTwoInputs) {
  ZuRtpcCurveArray a;
  ZuRtpcCurve* p = nullptr;
  // The line from (10, 0) to (110, 100) gives the input less 10, which makes each expected output
  // below easy to check.
  ASSERT_EQ(ZU_Success, Add(a, C(1, 0, 7, {P(10, 0), P(110, 100)}), &p));
  // Primed with the first point.
  EXPECT_EQ(10.f, p->m_fLastInputs[0]);
  EXPECT_EQ(10.f, p->m_fLastInputs[1]);
  EXPECT_EQ(0.f, p->m_fLastOutputs[0]);

  // The two misses fill the entries in turn: 50 goes to entry 0 and 70 to entry 1.
  EXPECT_FLOAT_EQ(40.f, p->Convert(50.f));
  EXPECT_FLOAT_EQ(60.f, p->Convert(70.f));
  EXPECT_EQ(50.f, p->m_fLastInputs[0]);
  EXPECT_EQ(70.f, p->m_fLastInputs[1]);
  // Hits come from the cache, not the table: a planted output shows it.
  p->m_fLastOutputs[0] = -1.f;
  EXPECT_EQ(-1.f, p->Convert(50.f));
  EXPECT_FLOAT_EQ(60.f, p->Convert(70.f));
  // A third input replaces the older entry (50), so 70 still hits.
  EXPECT_FLOAT_EQ(80.f, p->Convert(90.f));
  EXPECT_EQ(90.f, p->m_fLastInputs[0]);
  // 70 is still in entry 1, so the planted output comes back instead of the 60 that the table
  // would give.
  p->m_fLastOutputs[1] = -2.f;
  EXPECT_EQ(-2.f, p->Convert(70.f));
  EXPECT_FLOAT_EQ(40.f, p->Convert(50.f));  // evaluated again, into the entry of 70
  EXPECT_EQ(50.f, p->m_fLastInputs[1]);
  // FLT_MAX marks an empty entry even when its input matches.
  p->m_fLastOutputs[0] = FLT_MAX;
  // Entry 0 still has the input 90, but its marked output forces a new evaluation, which gives 90
  // - 10 = 80.
  EXPECT_FLOAT_EQ(80.f, p->Convert(90.f));
  // A curve without points gives 0.
  ZuRtpcCurve empty;
  EXPECT_EQ(0.f, empty.Convert(0.f));
  EXPECT_EQ(0.f, empty.Convert(5.f));
}

TEST_F(RtpcCurves, AccumulatedCurveValues) {
  const ZuGameSyncID gp7{7, ZuGameSyncType_GameParameter};
  const ZuGameSyncID gp8{8, ZuGameSyncType_GameParameter};
  ZuRTPCKey key;
  // Both values are set with an empty key, so they are global and the lookups below find them with
  // the same key.
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp7, key, 50.f, nullptr, ZuValueMeaning_Default, false));
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp8, key, 20.f, nullptr, ZuValueMeaning_Default, false));
  // At 50 on game parameter 7 the curves give 5 and -3; at 20 on 8 they give 2 and -2.
  struct Case {
    const char* what;
    ZuUInt8 accum;
    float expected;
  } cases[] = {
      {"Additive", ZuRtpcAccum_Additive, 5.f - 3.f + 2.f - 2.f},
      {"Multiply", ZuRtpcAccum_Multiply, 5.f * -3.f * 2.f * -2.f},
      {"Maximum", ZuRtpcAccum_Maximum, 5.f},
      {"Exclusive adds", ZuRtpcAccum_Exclusive, 5.f - 3.f + 2.f - 2.f},
      {"None adds", ZuRtpcAccum_None, 5.f - 3.f + 2.f - 2.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuRtpcCurveArray a;
    ASSERT_EQ(ZU_Success, Add(a, C(1, 3, 7, {P(0, 0), P(100, 10)}, c.accum)));
    ASSERT_EQ(ZU_Success, Add(a, C(2, 3, 7, {P(0, 0), P(100, -6)}, c.accum)));
    ASSERT_EQ(ZU_Success, Add(a, C(3, 3, 8, {P(0, 0), P(100, 10)}, c.accum)));
    ASSERT_EQ(ZU_Success, Add(a, C(4, 3, 8, {P(0, 0), P(100, -10)}, c.accum)));
    // Curves of other properties around it take no part.
    ASSERT_EQ(ZU_Success, Add(a, C(5, 2, 7, {P(0, 100), P(100, 100)})));
    ASSERT_EQ(ZU_Success, Add(a, C(6, 4, 7, {P(0, 100), P(100, 100)})));
    // Adding gives 5 - 3 + 2 - 2 = 2, multiplying gives 60 and the maximum is 5. The flat 100 of
    // the curves on properties 2 and 4 would show at once if a neighbour were counted.
    EXPECT_NEAR(c.expected, m_gameSyncs.AccumulateCurveValues(a, 3, key), 1e-5);
    // Property 9 lies after the last curve and property 1 before the first, so both ends of the
    // search find nothing and give 0.
    EXPECT_EQ(0.f, m_gameSyncs.AccumulateCurveValues(a, 9, key));
    EXPECT_EQ(0.f, m_gameSyncs.AccumulateCurveValues(a, 1, key));
  }
  // Maximum over curves that are all negative stays at 0; the first curve's mode rules.
  ZuRtpcCurveArray a;
  ASSERT_EQ(ZU_Success, Add(a, C(1, 3, 7, {P(0, -1), P(100, -10)}, ZuRtpcAccum_Maximum)));
  ASSERT_EQ(ZU_Success, Add(a, C(2, 3, 7, {P(0, -1), P(100, -6)}, ZuRtpcAccum_Multiply)));
  // At 50 the curves give -5.5 and -3.5. Multiplying would give 19.25, and a maximum of the curves
  // alone would give -3.5.
  EXPECT_EQ(0.f, m_gameSyncs.AccumulateCurveValues(a, 3, key));
  ZuRtpcCurveArray none;
  EXPECT_EQ(0.f, m_gameSyncs.AccumulateCurveValues(none, 3, key));
}

// ---- a node's curves

class NodeCurves : public RtpcCurves {};

TEST_F(NodeCurves, BitsFollowTheCurves) {
  CZuDynamicNodeParams d;
  EXPECT_FALSE(d.HasDynamicParams());
  ASSERT_EQ(ZU_Success, Add(d, C(1, 0)));
  ASSERT_EQ(ZU_Success, Add(d, C(2, 0)));
  ASSERT_EQ(ZU_Success, Add(d, C(3, 2)));
  // Bit n stands for property n, so curves on 0 and 2 give 1 + 4 = 0x5. The two curves on property
  // 0 share one bit, which has to stay until the second of them leaves.
  EXPECT_EQ(0x5u, d.RtpcBits());
  EXPECT_EQ(ZuRtpcCurve::ParameterNode, d.RtpcCurves()->At(0)->ownerType);
  EXPECT_FALSE(d.CheckModulator());
  // The same curve again: success, nothing changes.
  EXPECT_EQ(ZU_Success, Add(d, C(3, 2)));
  EXPECT_EQ(3u, d.RtpcCurves()->Length());

  d.RemoveRtpcCurve(1);  // one of two on Volume
  EXPECT_EQ(0x5u, d.RtpcBits());
  d.RemoveRtpcCurve(2);  // the last one
  EXPECT_EQ(0x4u, d.RtpcBits());
  d.RemoveRtpcCurve(42);  // absent
  d.RemoveRtpcCurve(3);
  // Nothing driven any more: the record went.
  EXPECT_FALSE(d.HasDynamicParams());
  EXPECT_EQ(nullptr, d.RtpcCurves());
}

TEST_F(NodeCurves, OtherMeansAndStatesKeepTheRecord) {
  CZuDynamicNodeParams d;
  // True means that nothing drove the property before; a second call finds it driven and answers
  // false.
  EXPECT_TRUE(d.EnableGeneralParam(8));
  EXPECT_FALSE(d.EnableGeneralParam(8));
  ASSERT_EQ(ZU_Success, Add(d, C(1, 0)));
  EXPECT_FALSE(d.EnableGeneralParam(0));  // driven by a curve already
  // Bits 8 and 0 are both set: property 0 was recorded here as well, although the call answered
  // false because a curve already drove it.
  EXPECT_EQ(0x101u, d.OtherParams());
  // Property 64 has no bit in the set, so it is refused.
  EXPECT_FALSE(d.EnableGeneralParam(64));
  d.RemoveRtpcCurve(1);
  // The last curve is gone, but properties 0 and 8 are still driven by other means, so the record
  // stays until it is ended explicitly.
  ASSERT_TRUE(d.HasDynamicParams());
  EXPECT_EQ(0u, d.RtpcBits());
  d.TermDynamicParams();
  EXPECT_FALSE(d.HasDynamicParams());

  ASSERT_TRUE(d.SetStateParam(3, true));
  ASSERT_EQ(ZU_Success, Add(d, C(1, 0)));
  // The state on property 3 alone now keeps the record; switching it off below leaves nothing
  // driven, and the record goes.
  d.RemoveRtpcCurve(1);
  EXPECT_TRUE(d.HasDynamicParams());
  d.SetStateParam(3, false);
  EXPECT_FALSE(d.HasDynamicParams());
}

TEST_F(NodeCurves, BypassEffectCurvesShareOneBit) {
  CZuDynamicNodeParams d;
  ASSERT_EQ(ZU_Success, Add(d, C(1, 48)));
  // 48 + 256 * 2 = 560 lands on the same bit as 48, so the bit may be cleared only when both
  // curves have left.
  ASSERT_EQ(ZU_Success, Add(d, C(2, 48 + 256 * 2)));
  EXPECT_EQ((ZuPropertyBitArray)1 << 48, d.RtpcBits());
  d.RemoveRtpcCurve(1);
  EXPECT_EQ((ZuPropertyBitArray)1 << 48, d.RtpcBits());
  d.RemoveRtpcCurve(2);
  EXPECT_FALSE(d.HasDynamicParams());
}

TEST_F(NodeCurves, ModulatorCurvesAreMarked) {
  CZuDynamicNodeParams d;
  ASSERT_EQ(ZU_Success, Add(d, C(1, 0, 7, {P(0, 0), P(1, 1)}, ZuRtpcAccum_Additive, ZuGameSyncType_Modulator)));
  ASSERT_EQ(ZU_Success, Add(d, C(2, 1)));
  EXPECT_TRUE(d.CheckModulator());
  // Curve 2 keeps the record alive, so the answer turns false because the modulator curve left,
  // not because there is no record.
  d.RemoveRtpcCurve(1);
  EXPECT_FALSE(d.CheckModulator());
}

TEST_F(NodeCurves, ACurveMovedToAnotherPropertyUnmarksTheOldOne) {
  CZuDynamicNodeParams d;
  ASSERT_EQ(ZU_Success, Add(d, C(1, 0)));
  ASSERT_EQ(ZU_Success, Add(d, C(2, 1)));
  ASSERT_EQ(ZU_Success, Add(d, C(1, 3)));
  // Curve 2 on property 1 and curve 1, now on property 3, give 2 + 8 = 0xA. Bit 0 is cleared
  // because no other curve is left there.
  EXPECT_EQ(0xAu, d.RtpcBits());
}

// A curve that targets hold leaves only through the node: its bit goes and every target drops it.
TEST_F(NodeCurves, AnExistingCurveWhoseUpdateFailsLeavesThroughTheNode) {
  struct Case {
    const char* what;
    Curve update;
    ZURESULT expected;
    bool gone;
  } cases[] = {
      {"0 points", C(1, 3, 7, {}), ZU_InvalidParameter, true},
      {"0 points on another property", C(1, 5, 7, {}), ZU_InvalidParameter, true},
      {"a point that is not finite", C(1, 3, 7, {P(0, NAN)}), ZU_BankReadError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZuDynamicNodeParams d;
    ASSERT_EQ(ZU_Success, Add(d, C(1, 3)));
    // This second curve, on another property and game parameter, must come through every case
    // untouched.
    ASSERT_EQ(ZU_Success, Add(d, C(2, 4, 9)));
    ZuRTPCKey key;
    CZuParamTarget target(key);
    for (ZuUInt32 i = 0; i < d.RtpcCurves()->Length(); ++i)
      ASSERT_EQ(ZU_Success, target.AddRtpcCurveRef(d.RtpcCurves()->At(i)));
    // The target is entered in the node's list by hand, with every property in its mask, so the
    // node knows whom to tell when a curve leaves.
    ASSERT_NE(nullptr, d.DynamicParams()->m_targets.AddLast(CZuParamTargetRegistration{~0ull, &target}));
    EXPECT_TRUE(m_gameSyncs.IsTargetRegistered(ZuGameSyncID{7, ZuGameSyncType_GameParameter}, &target));

    EXPECT_EQ(c.expected, Add(d, c.update));
    // Properties 3 and 4 give 0x18; without curve 1, bit 4 alone is left, 0x10. In the second case
    // the update names property 5, yet bit 3 has to go and bit 5 must not appear.
    EXPECT_EQ(c.gone ? 0x10u : 0x18u, d.RtpcBits());
    EXPECT_EQ(c.gone ? 1u : 2u, d.RtpcCurves()->Length());
    EXPECT_EQ(c.gone ? 1u : 2u, target.m_rtpcCurves.Length());
    // The target follows game parameter 7 only while it references a curve of it.
    EXPECT_EQ(!c.gone, m_gameSyncs.IsTargetRegistered(ZuGameSyncID{7, ZuGameSyncType_GameParameter}, &target));
    // The target is declared after the node and so is destroyed before it. Ending the parameters
    // here makes the node drop its references while the target still exists.
    d.TermDynamicParams();
    EXPECT_TRUE(target.m_rtpcCurves.IsEmpty());
  }
}

TEST_F(NodeCurves, AttenuationDropsACurveWhoseUpdateFails) {
  CZuAttenuation* p = CZuAttenuation::Create();
  ASSERT_NE(nullptr, p);
  const Curve c = C(1, 3);
  ASSERT_EQ(ZU_Success, p->AddRtpcCurve(c.params, c.points.data()));
  const Curve empty = C(1, 3, 7, {});
  // The bare set would keep the emptied curve; the attenuation, as its owner, has to remove it, as
  // the length of 0 shows.
  EXPECT_EQ(ZU_InvalidParameter, p->AddRtpcCurve(empty.params, empty.points.data()));
  EXPECT_EQ(0u, p->m_rtpcCurves.Length());
  p->Release();
}

TEST_F(NodeCurves, MergingACurveList) {
  CZuDynamicNodeParams d;
  for (const Curve& c : {C(1, 0), C(2, 1), C(3, 2), C(4, 5)}) ASSERT_EQ(ZU_Success, Add(d, c));
  // These pointers are compared after the merge to prove that curves which stay or change keep
  // their records instead of being made again.
  ZuRtpcCurve* kept = d.RtpcCurves()->At(1);      // curve 2, unchanged
  ZuRtpcCurve* replaced = d.RtpcCurves()->At(2);  // curve 3, new points
  // Curve 1 leaves, 2 stays, 3 changes, 4 leaves, 5 and 6 come; points follow one another.
  const std::vector<Curve> list = {C(2, 1), C(5, 1, 7, {P(0, 1), P(1, 2), P(2, 3)}), C(3, 2, 7, {P(0, 0), P(100, 50)}),
                                   C(6, 8, 7, {P(0, 4)})};
  std::vector<ZuRtpcCurveParams> params;
  std::vector<ZuRTPCGraphPoint> points;
  for (const Curve& c : list) {
    params.push_back(c.params);
    // The points lie end to end in the order of the list, and each curve takes as many as its
    // numPoints says: 2, 3, 2 and 1, 8 in all.
    points.insert(points.end(), c.points.begin(), c.points.end());
  }
  ASSERT_EQ(ZU_Success, d.UpdateRtpcCurves(params.data(), (ZuUInt32)params.size(), points.data(),
                                           (ZuUInt32)points.size()));
  EXPECT_EQ((KeyList{{1, 2}, {1, 5}, {2, 3}, {8, 6}}), Keys(*d.RtpcCurves()));
  EXPECT_EQ(kept, d.RtpcCurves()->At(0));
  EXPECT_EQ(replaced, d.RtpcCurves()->At(2));
  EXPECT_FLOAT_EQ(25.f, replaced->Convert(50.f));
  // Curve 5 is read from its own stretch of the points: 1.5 lies halfway between (1, 2) and (2,
  // 3), which gives 2.5.
  EXPECT_FLOAT_EQ(2.5f, d.RtpcCurves()->At(1)->Convert(1.5f));
  EXPECT_FLOAT_EQ(4.f, d.RtpcCurves()->At(3)->Convert(0.f));
  // Properties 1, 2 and 8 give 0x2 + 0x4 + 0x100 = 0x106; bits 0 and 5 went with curves 1 and 4.
  EXPECT_EQ((ZuPropertyBitArray)0x106, d.RtpcBits());

  // Points that run past the array: nothing changes.
  EXPECT_EQ(ZU_BankReadError, d.UpdateRtpcCurves(params.data(), (ZuUInt32)params.size(), points.data(),
                                                 (ZuUInt32)points.size() - 1));
  // The list needs 8 points and the call offered 7. The shortage is found before any curve is
  // touched, so all four remain.
  EXPECT_EQ(4u, d.RtpcCurves()->Length());
  // An empty list removes every curve and, with nothing else driven, the record.
  EXPECT_EQ(ZU_Success, d.UpdateRtpcCurves(nullptr, 0, nullptr, 0));
  EXPECT_FALSE(d.HasDynamicParams());
}

// Two curves of game parameter 7 on property 2, IDs 11 and 12.
std::vector<ZuTest::HircRtpcCurve> TwoCurves() {
  std::vector<ZuTest::HircRtpcCurve> list(2);
  list[0].rtpcID = 7;
  list[0].paramID = 2;
  list[0].curveID = 11;
  list[0].points = {P(0, 0), P(1, 1)};
  // The second curve is a copy with another ID, so a test changes one field of it to get the case
  // it wants.
  list[1] = list[0];
  list[1].curveID = 12;
  return list;
}

TEST_F(NodeCurves, ReadFromABankList) {
  ZuTest::ByteWriter w;
  std::vector<ZuTest::HircRtpcCurve> list = TwoCurves();
  list[1].paramID = 200;  // beyond the bit set: kept, but marks nothing
  ZuTest::WriteRtpcCurveList(w, list);
  const std::vector<uint8_t> bytes = w.Bytes();
  CZuDynamicNodeParams d;
  ZuReadCursor cur(bytes.data(), (ZuUInt32)bytes.size());
  ASSERT_EQ(ZU_Success, ZuRtpcCurveListReader::Read(cur, d));
  EXPECT_EQ(2u, d.RtpcCurves()->Length());
  // Property 2 alone sets a bit, so the bits cannot tell whether any curve is left; the record's
  // life must also depend on the set itself.
  EXPECT_EQ(0x4u, d.RtpcBits());
  d.RemoveRtpcCurve(11);
  // The curve on property 200 still needs the record.
  ASSERT_TRUE(d.HasDynamicParams());
  EXPECT_EQ(1u, d.RtpcCurves()->Length());
}

// Only game-sync types up to Modulator exist; the type is a raw byte of the bank.
TEST_F(NodeCurves, AListWithAnUnknownGameSyncTypeIsRefused) {
  for (ZuUInt8 type : {5, 8, 255}) {
    ZuTest::ByteWriter w;
    std::vector<ZuTest::HircRtpcCurve> list = TwoCurves();
    // The bad type sits on the second curve, so the refusal has to cover the valid first one too,
    // and the node must end with no record.
    list[1].rtpcType = type;
    ZuTest::WriteRtpcCurveList(w, list);
    const std::vector<uint8_t> bytes = w.Bytes();
    CZuDynamicNodeParams d;
    ZuReadCursor cur(bytes.data(), (ZuUInt32)bytes.size());
    EXPECT_EQ(ZU_BankReadError, ZuRtpcCurveListReader::Read(cur, d)) << (int)type;
    EXPECT_FALSE(d.HasDynamicParams()) << "nothing of the list added";
  }
}

TEST_F(NodeCurves, UnderAllocationFailures) {
  const long runs = ZuTest::SweepAllocationFailures([] {
    CZuDynamicNodeParams d;
    // Room is reserved for two curves and three are added, so failures can strike both the
    // reservation and what follows it.
    ZURESULT res = d.ReserveRtpcCurves(2);
    for (const Curve& c : {C(1, 0), C(2, 1), C(3, 1)})
      if (res == ZU_Success) res = Add(d, c);
    // Merged into curves 1, 2 and 3, this list removes 1 and 3, keeps 2 and adds 4, so a failure
    // can fall in the middle of a merge.
    const std::vector<Curve> list = {C(2, 1), C(4, 2, 7, {P(0, 1), P(1, 2)})};
    ZuRtpcCurveParams params[2] = {list[0].params, list[1].params};
    ZuRTPCGraphPoint points[4] = {list[0].points[0], list[0].points[1], list[1].points[0], list[1].points[1]};
    if (res == ZU_Success) res = d.UpdateRtpcCurves(params, 2, points, 4);
    if (res != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, res);
      // The bits tell exactly the properties of the curves that are there.
      ZuPropertyBitArray bits = 0;
      // The set may be missing altogether after a failure; the expected bits are then 0.
      if (const ZuRtpcCurveArray* a = d.RtpcCurves())
        for (ZuUInt32 i = 0; i < a->Length(); ++i) bits |= CZuDynamicNodeParams::Bit(a->At(i)->paramID);
      EXPECT_EQ(bits, d.RtpcBits());
    }
    return res == ZU_Success;
  });
  EXPECT_GT(runs, 3);
}

// ---- the game-sync stand-in

struct RecordingTarget : CZuGameSyncTarget {
  // A target that records each change it is told of and then runs an optional handler, from which
  // a test can change registrations during the notification.
  explicit RecordingTarget(const ZuRTPCKey& in_key) : CZuGameSyncTarget(in_key) {}
  struct Change {
    ZuUInt32 id;
    float fOld, fNew;
  };
  std::vector<Change> changes;
  std::function<void()> onChange;
  void OnGameSyncValueChanged(ZuGameSyncID in_id, const ZuRTPCKey&, ZuReal32 in_fOld, ZuReal32 in_fNew) override {
    changes.push_back({in_id.id, in_fOld, in_fNew});
    if (onChange) onChange();
  }
};


// An argument left at null or 0 leaves that part of the scope open, so a key with no arguments set
// is the global one.
ZuRTPCKey Key(CZuRegisteredObj* in_pObj, ZuPlayingID in_playingID = 0, ZuUniqueID in_midiTarget = 0) {
  ZuRTPCKey k;
  k.pGameObj = in_pObj;
  k.playingID = in_playingID;
  k.midiTargetID = in_midiTarget;
  return k;
}

TEST_F(RtpcCurves, GameSyncValuesAtTheClosestScope) {
  const ZuGameSyncID gp{7, ZuGameSyncType_GameParameter};
  float v = -99.f;
  // A game sync never met is not found, and the output keeps what it held, here -99.
  EXPECT_EQ(ZU_IDNotFound, m_gameSyncs.GetGameSyncValue(gp, Key(Obj(1)), v));
  EXPECT_EQ(-99.f, v);
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetDefaultGameSyncValue(gp, 3.f));
  // A registered default is answered with a partial success, which tells it apart from a value
  // that was really set.
  EXPECT_EQ(ZU_PartialSuccess, m_gameSyncs.GetGameSyncValue(gp, Key(Obj(1)), v));
  EXPECT_EQ(3.f, v);

  auto set = [&](const ZuRTPCKey& k, float f) {
    ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp, k, f, nullptr, ZuValueMeaning_Default, false));
  };
  set(ZuRTPCKey(), 10.f);
  set(Key(Obj(1)), 20.f);
  set(Key(nullptr, 5), 30.f);
  set(Key(Obj(2), 0, 77), 40.f);
  struct Case {
    const char* what;
    ZuRTPCKey key;
    float expected;
    ZuRTPCKey found;
  } cases[] = {
      {"global", ZuRTPCKey(), 10.f, ZuRTPCKey()},
      {"object 1 and playing ID 5: the exact object wins over (any, 5)", Key(Obj(1), 5), 20.f, Key(Obj(1))},
      {"object 3 and playing ID 5", Key(Obj(3), 5), 30.f, Key(nullptr, 5)},
      {"object 2 with another MIDI target", Key(Obj(2), 0, 78), 10.f, ZuRTPCKey()},
      {"object 2 with its MIDI target", Key(Obj(2), 9, 77), 40.f, Key(Obj(2), 0, 77)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at an object that has no value, so a lookup that did not write the scope it found
    // would fail the comparison.
    ZuRTPCKey found = Key(Obj(99));
    EXPECT_EQ(ZU_Success, m_gameSyncs.GetGameSyncValue(gp, c.key, v, &found));
    EXPECT_EQ(c.expected, v);
    EXPECT_TRUE(c.found == found);
  }
  // An offset adds to what the key sees.
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp, Key(Obj(3)), 1.5f, nullptr, ZuValueMeaning_Offset, false));
  // Object 3 has no value of its own, so the offset goes on top of the global 10: 10 + 1.5 = 11.5.
  EXPECT_EQ(ZU_Success, m_gameSyncs.GetGameSyncValue(gp, Key(Obj(3)), v));
  EXPECT_EQ(11.5f, v);
  // Game sync 0 or type 8 has no values.
  EXPECT_NE(ZU_Success, m_gameSyncs.SetGameSyncValue(ZuGameSyncID{0, ZuGameSyncType_GameParameter}, ZuRTPCKey(), 1.f,
                                                     nullptr, ZuValueMeaning_Default, false));
  EXPECT_NE(ZU_Success, m_gameSyncs.SetGameSyncValue(ZuGameSyncID{7, ZuGameSyncType_MaxNum}, ZuRTPCKey(), 1.f,
                                                     nullptr, ZuValueMeaning_Default, false));
  // Unsetting what lies within object 1 leaves the broader values.
  m_gameSyncs.UnsetValuesMatching(gp, Key(Obj(1)));
  EXPECT_EQ(ZU_Success, m_gameSyncs.GetGameSyncValue(gp, Key(Obj(1)), v));
  EXPECT_EQ(10.f, v);
  // Object 4 was never set, so playing ID 5 decides; its value survived because it does not lie
  // within object 1.
  EXPECT_EQ(ZU_Success, m_gameSyncs.GetGameSyncValue(gp, Key(Obj(4), 5), v));
  EXPECT_EQ(30.f, v);
}

TEST_F(RtpcCurves, CurveValuesFollowTheScope) {
  const ZuGameSyncID gp{7, ZuGameSyncType_GameParameter};
  ZuRtpcCurveArray a;
  ZuRtpcCurve* p = nullptr;
  ASSERT_EQ(ZU_Success, Add(a, C(1, 0, 7, {P(0, 0), P(100, 10)}), &p));
  // Never met: the curve at 0.
  EXPECT_EQ(0.f, m_gameSyncs.GetRtpcCurveValue(p, Key(Obj(1))));
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp, Key(Obj(1)), 50.f, nullptr, ZuValueMeaning_Default, false));
  // 50 on the default line gives 5 for object 1, while object 2 sees no value and stays at 0.
  // Playing ID 3 has no value either, so the last check falls back to object 1's.
  EXPECT_FLOAT_EQ(5.f, m_gameSyncs.GetRtpcCurveValue(p, Key(Obj(1))));
  EXPECT_EQ(0.f, m_gameSyncs.GetRtpcCurveValue(p, Key(Obj(2))));
  EXPECT_FLOAT_EQ(5.f, m_gameSyncs.GetRtpcCurveValue(p, Key(Obj(1), 3)));
}

TEST_F(RtpcCurves, TargetsAreToldOfChangesAtTheirScope) {
  const ZuGameSyncID gp{7, ZuGameSyncType_GameParameter};
  // a and c share object 1, c narrowed to playing ID 4, and b is on object 2, so one value set at
  // object 1 must reach a and c but not b.
  RecordingTarget a(Key(Obj(1))), b(Key(Obj(2))), c(Key(Obj(1), 4));
  for (RecordingTarget* t : {&a, &b, &c}) t->RegisterGameSyncTarget(gp);
  a.RegisterGameSyncTarget(gp);  // once only
  EXPECT_EQ(1u, a.NumRegistrations());

  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp, Key(Obj(1)), 5.f, nullptr, ZuValueMeaning_Default, false));
  ASSERT_EQ(1u, a.changes.size());
  // No value was set before, so the old one is reported as 0.
  EXPECT_EQ(0.f, a.changes[0].fOld);
  EXPECT_EQ(5.f, a.changes[0].fNew);
  EXPECT_TRUE(b.changes.empty());
  // c is told as well, since playing ID 4 has no value of its own and sees that of object 1.
  EXPECT_EQ(1u, c.changes.size());
  // The same value again tells nobody; a global value is hidden from a and c by object 1's.
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp, Key(Obj(1)), 5.f, nullptr, ZuValueMeaning_Default, false));
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp, ZuRTPCKey(), 8.f, nullptr, ZuValueMeaning_Default, false));
  EXPECT_EQ(1u, a.changes.size());
  ASSERT_EQ(1u, b.changes.size());
  EXPECT_EQ(8.f, b.changes[0].fNew);

  // A target that unregisters another while told: the other is not told; the one that leaves
  // itself is told once.
  a.onChange = [&] {
    c.UnregisterGameSyncTarget(gp);
    a.UnregisterGameSyncTarget(gp);
  };
  // a registered before c and is told first; its handler takes c off the list, so c stays at one
  // change while a reaches two.
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp, Key(Obj(1)), 6.f, nullptr, ZuValueMeaning_Default, false));
  EXPECT_EQ(2u, a.changes.size());
  EXPECT_EQ(1u, c.changes.size());
  EXPECT_FALSE(m_gameSyncs.IsTargetRegistered(gp, &a));

  // A refusal leaves the target unregistered; destruction unregisters.
  const ZuGameSyncID unknownType = {7, (ZuGameSyncType)9};
  RecordingTarget d{ZuRTPCKey()};
  d.RegisterGameSyncTarget(unknownType);
  EXPECT_FALSE(d.IsRegistered(unknownType));
  EXPECT_FALSE(m_gameSyncs.IsTargetRegistered(unknownType, &d));
  {
    // e leaves its scope still registered for two game syncs. If its destructor did not unregister
    // it, the global value set below would be sent to a destroyed target.
    RecordingTarget e{ZuRTPCKey()};
    e.RegisterGameSyncTarget(gp);
    e.RegisterGameSyncTarget(ZuGameSyncID{3, ZuGameSyncType_Switch});
    EXPECT_TRUE(m_gameSyncs.IsTargetRegistered(gp, &e));
  }
  ASSERT_EQ(ZU_Success, m_gameSyncs.SetGameSyncValue(gp, ZuRTPCKey(), 9.f, nullptr, ZuValueMeaning_Default, false));
  // Object 2 still has no value of its own, so b follows the global value from 8 to 9, its second
  // change.
  EXPECT_EQ(2u, b.changes.size());
}

}  // namespace
