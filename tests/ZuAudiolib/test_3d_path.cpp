/*
 * Checks how positions are automated along paths, from the node's parameters through the path
 * manager to the contexts that follow a path. The parameter tests stand alone and look at what is
 * stored, refused, compared and shared. The others use a fixture that installs a path manager as
 * the global one, with a fixed tick length and a seeded random generator. There a path gets its
 * lists, then its users, then a start, and each processed tick writes the new position into the
 * users' automation parameters, where the tests read it. Tests that count memory compare the live
 * allocations with a baseline taken at their beginning.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPath.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "support/ZuTestBehavioralCtx.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

using ZuTest::MemHooks;

constexpr ZuReal32 kNaN = NAN;

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
    // The tick length is a global that other tests share, so it is saved here and put back in
    // TearDown.
    m_savedTick = ZuAudioLibSettings::g_msPerBufferTick;
    // At 10 ms a tick, a vertex duration of 100 lasts 10 ticks; the positions expected below are
    // worked out from this.
    ZuAudioLibSettings::g_msPerBufferTick = 10;
    ZURANDOM::g_ZuRng.Seed(1);
    m_manager = new CZuPathManager();
    ASSERT_EQ(ZU_Success, m_manager->Init(0));
    g_pPathManager = m_manager;
  }
  // The contexts are deleted first, while the manager they may still have a path in is installed.
  // The live count is compared after both are gone and before the memory manager ends.
  void TearDown() override {
    for (ZuTest::BehavioralCtx* c : m_ctxs) delete c;
    m_ctxs.clear();
    g_pPathManager = nullptr;
    delete m_manager;
    ZuAudioLibSettings::g_msPerBufferTick = m_savedTick;
    MemHooks::Disarm();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // A context whose automated position starts at 0.
  ZuTest::BehavioralCtx* User() {
    ZuTest::BehavioralCtx* c = new ZuTest::BehavioralCtx();
    // The parameters come from the counted memory and are not freed by the fixture: the context
    // takes them over, and the baseline check in TearDown would show a leak.
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZu3DAutomationParams));
    c->m_p3DAutomation = ::new (p) CZu3DAutomationParams();
    m_ctxs.push_back(c);
    return c;
  }
  static ZuVector Pos(const ZuTest::BehavioralCtx* in_c) { return in_c->m_p3DAutomation->m_Position; }

  // A running path over the lists, joined by the users, started at tick 0.
  CZuPath* Running(std::vector<ZuPathListItem>& io_lists, ZuPathMode in_eMode, bool in_bLooping,
                   std::vector<ZuTest::BehavioralCtx*> in_users, ZuPathState* in_pState = nullptr) {
    // Users join before Start, so the first position is already written to them when this returns.
    // A failed EXPECT does not stop the helper.
    CZuPath* p = m_manager->AddPathToList();
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(ZU_Success, m_manager->SetPathsList(p, io_lists.data(), (ZuUInt32)io_lists.size(), in_eMode,
                                                  in_bLooping, in_pState));
    for (ZuTest::BehavioralCtx* u : in_users) EXPECT_EQ(ZU_Success, m_manager->AddPathUser(p, u));
    m_manager->Start(p, in_pState);
    return p;
  }

  long m_baseline = 0;
  ZuTimeMs m_savedTick = 0;
  CZuPathManager* m_manager = nullptr;
  // Owns the contexts made by User, which live until TearDown even when their path has gone.
  std::vector<ZuTest::BehavioralCtx*> m_ctxs;
};

ZuPathListItem List(ZuPathVertex* in_p, ZuInt32 in_n, ZuReal32 in_rx = 0.f, ZuReal32 in_ry = 0.f, ZuReal32 in_rz = 0.f) {
  return ZuPathListItem{in_p, in_n, in_rx, in_ry, in_rz};
}

// ---------------------------------------------------------------------------------------------------
// The node's automation parameters

TEST(Automation, SetPathWritesTheTransitionIntoEachItemsLastVertexAndRefusesBadCounts) {
  // These tests have no fixture, so they start and end the memory manager themselves; the inner
  // block destroys the parameters before the count is compared.
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  const long baseline = MemHooks::LiveCount();
  {
    const ZuPathVertex v[4] = {{{0, 0, 0}, 10}, {{1, 0, 0}, 20}, {{2, 0, 0}, 30}, {{3, 0, 0}, 40}};
    // Each pair is a first vertex and a count. The items cover vertices 0-1 and 2-3, so the
    // transition lands in the durations of vertices 1 and 3 while 10 and 30 stay.
    const ZuPathListItemOffset two[2] = {{0, 2}, {2, 2}};
    CZu3DAutomationParamsEx a;
    ASSERT_EQ(ZU_Success, a.SetPath(v, 4, two, 2));
    a.SetTransition(500);
    EXPECT_EQ(10, a.Vertex(0).Duration);
    EXPECT_EQ(500, a.Vertex(1).Duration);
    EXPECT_EQ(30, a.Vertex(2).Duration);
    EXPECT_EQ(500, a.Vertex(3).Duration);
    EXPECT_EQ(&a.Vertex(2), a.Item(1).pVertices);
    EXPECT_EQ(0.f, a.Item(1).fRangeX);

    EXPECT_EQ(ZU_Success, a.UpdatePathPoint(0, 2, ZuVector{9, 9, 9}, 7)) << "index equal to the count: nothing";
    EXPECT_EQ(2.f, a.Vertex(2).Vertex.X);
    // The point is counted from the start of its item: point 0 of item 1 is vertex 2 of the whole
    // array.
    EXPECT_EQ(ZU_Success, a.UpdatePathPoint(1, 0, ZuVector{9, 8, 7}, 70));
    EXPECT_EQ(9.f, a.Vertex(2).Vertex.X);
    EXPECT_EQ(70, a.Vertex(2).Duration);
    EXPECT_EQ(ZU_InvalidParameter, a.UpdatePathPoint(2, 0, ZuVector{}, 0)) << "no such path";

    // Counts the path manager could not follow, and a vertex that is not finite.
    const ZuPathVertex nan[2] = {{{0, kNaN, 0}, 10}, {{1, 0, 0}, 20}};
    // The wrapping case adds 3 and 0x7FFFFFFF, which is 0x80000002. As a signed 32-bit number that
    // is negative and would pass a test against the 4 vertices, so the sum has to be made in a
    // wider type. An offset equal to the vertex count is refused even with a count of 0.
    struct Case {
      const char* what;
      const ZuPathVertex* vertices;
      ZuUInt32 n;
      ZuPathListItemOffset item;
      ZuUInt32 m;
      ZURESULT expected;
    } cases[] = {
        {"no vertices", v, 0, {0, 1}, 1, ZU_InvalidParameter},
        {"no items", v, 4, {0, 1}, 0, ZU_InvalidParameter},
        {"null vertices", nullptr, 4, {0, 1}, 1, ZU_InvalidParameter},
        {"offset past the vertices", v, 4, {4, 0}, 1, ZU_Fail},
        {"count past the vertices", v, 4, {2, 3}, 1, ZU_Fail},
        {"negative count", v, 4, {0, -1}, 1, ZU_Fail},
        {"count that wraps 32 bits", v, 4, {3, 0x7FFFFFFF}, 1, ZU_Fail},
        {"vertex that is not a number", nan, 2, {0, 2}, 1, ZU_InvalidParameter},
        {"too many items", v, 4, {0, 1}, 65536, ZU_InvalidParameter},
    };
    // As long as the largest count passed, so the case with too many items still points at real,
    // valid entries and is refused for its number alone. Each case replaces only the first entry.
    std::vector<ZuPathListItemOffset> items(65536, ZuPathListItemOffset{0, 1});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A good path is set again before each case; otherwise the empty result could be left over
      // from the case before.
      ASSERT_EQ(ZU_Success, a.SetPath(v, 4, two, 2));
      items[0] = c.item;
      EXPECT_EQ(c.expected, a.SetPath(c.vertices, c.n, items.data(), c.m));
      EXPECT_EQ(0u, a.NumVertices()) << "a refused path leaves it empty";
      EXPECT_EQ(0u, a.NumItems());
    }
    std::vector<ZuPathVertex> many(65536, ZuPathVertex{{0, 0, 0}, 1});
    const ZuPathListItemOffset all[1] = {{0, 65536}};
    EXPECT_EQ(ZU_InvalidParameter, a.SetPath(many.data(), 65536, all, 1)) << "more vertices than a path can index";
    // The same 65536 vertices are accepted here, because the item takes 65535 of them: 1 + 65535
    // ends exactly at the array's end.
    const ZuPathListItemOffset most[1] = {{1, 65535}};
    EXPECT_EQ(ZU_Success, a.SetPath(many.data(), 65536, most, 1));
  }
  EXPECT_EQ(baseline, MemHooks::LiveCount());
  // The lambda returns whether the run succeeded. A run that fails must report the lack of memory
  // and hold no items, so a half-copied path is not accepted.
  ZuTest::SweepAllocationFailures([&] {
    const ZuPathVertex v[2] = {{{0, 0, 0}, 10}, {{1, 0, 0}, 20}};
    const ZuPathListItemOffset one[1] = {{0, 2}};
    CZu3DAutomationParamsEx a;
    const ZURESULT r = a.SetPath(v, 2, one, 1);
    EXPECT_TRUE(r == ZU_Success || (r == ZU_InsufficientMemory && a.NumItems() == 0)) << r;
    return r == ZU_Success;
  });
  MemHooks::TermMemoryMgr();
}

// SetTransition overwrites the duration of each item's last vertex, so the stored value may differ
// from the one supplied without the path having changed. That is why the comparison passes over
// this one field.
TEST(Automation, PathIsDifferentLooksAtEveryFieldButTheLastDuration) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  {
    const ZuPathVertex base[4] = {{{0, 1, 2}, 10}, {{3, 4, 5}, 20}, {{6, 7, 8}, 30}, {{9, 1, 2}, 40}};
    const ZuPathListItemOffset items[2] = {{0, 2}, {2, 2}};
    CZu3DAutomationParamsEx a;
    ASSERT_EQ(ZU_Success, a.SetPath(base, 4, items, 2));
    EXPECT_FALSE(a.PathIsDifferent(base, 4, items, 2));
    struct Case {
      const char* what;
      int vertex;    // -1: none
      int field;     // 0-2 X Y Z, 3 duration
      bool expected;
    } cases[] = {
        {"X of a first vertex", 0, 0, true},  {"Y of a first vertex", 2, 1, true},
        {"Z of a first vertex", 0, 2, true},  {"duration of a first vertex", 2, 3, true},
        {"X of a last vertex", 1, 0, true},   {"Z of a last vertex", 3, 2, true},
        {"duration of a last vertex", 1, 3, false}, {"duration of the other last vertex", 3, 3, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ZuPathVertex v[4];
      // Each case starts from a fresh copy, so exactly one field differs from the stored path.
      for (int i = 0; i < 4; ++i) v[i] = base[i];
      ZuReal32* f[3] = {&v[c.vertex].Vertex.X, &v[c.vertex].Vertex.Y, &v[c.vertex].Vertex.Z};
      if (c.field < 3) *f[c.field] += 1.f;
      else v[c.vertex].Duration += 1;
      EXPECT_EQ(c.expected, a.PathIsDifferent(v, 4, items, 2));
    }
    // Both layouts cover the same four vertices, split 1 and 3 instead of 2 and 2, so only the
    // items can tell them apart.
    const ZuPathListItemOffset other[2] = {{0, 1}, {1, 3}};
    EXPECT_TRUE(a.PathIsDifferent(base, 4, other, 2)) << "an item's vertex count";
    EXPECT_TRUE(a.PathIsDifferent(base, 3, items, 2)) << "the vertex count";
    EXPECT_TRUE(a.PathIsDifferent(base, 4, items, 1)) << "the item count";
    CZu3DAutomationParamsEx empty;
    EXPECT_FALSE(empty.PathIsDifferent(base, 0, items, 0)) << "no items";
  }
  MemHooks::TermMemoryMgr();
}

TEST(Automation, PlayedStateIsSharedAndTheLastReferenceFreesIt) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  const long baseline = MemHooks::LiveCount();
  {
    CZu3DAutomationParamsEx node;
    ZuSafePathStatePtr path;
    ASSERT_TRUE(node.m_PathState.pbPlayed.Create(3));
    // Create leaves one reference and Share adds the second; FreePathInfo on the node takes one
    // away again and resets its list index.
    ASSERT_TRUE(path.Share(node.m_PathState.pbPlayed));
    EXPECT_EQ(2u, path.Get()->m_cRef);
    node.m_PathState.ulCurrentListIndex = 2;
    node.FreePathInfo();
    EXPECT_EQ(0u, node.m_PathState.ulCurrentListIndex);
    EXPECT_EQ(1u, path.Get()->m_cRef) << "the path keeps its share";
    // The count has 16 bits: one more reference would make it 0 while holders remain.
    path.Get()->m_cRef = 0xFFFF;
    EXPECT_FALSE(node.m_PathState.pbPlayed.Share(path)) << "a count that would wrap is refused";
    // Puts the true count back, so that the path's share is the last one and frees the block at
    // the end of the scope. With the forced count the block would stay and the baseline check
    // would fail.
    path.Get()->m_cRef = 1;
  }
  EXPECT_EQ(baseline, MemHooks::LiveCount());
  MemHooks::TermMemoryMgr();
}

// ---------------------------------------------------------------------------------------------------
// Paths

TEST_F(Paths, DurationsRoundUpToTicksInSixtyFourBits) {
  // The division rounds up and gives at least one tick: 25 ms at 10 is 3, 2000 ms at 21 is 96, and
  // 0 or a negative duration is 1. For 0x7FFFFFFF ms, adding 9 before dividing by 10 would
  // overflow 32 bits, hence the wider sum.
  struct Case {
    ZuTimeMs tick, ms;
    ZuUInt32 expected;
  } cases[] = {{10, 0, 1}, {10, 25, 3}, {10, 30, 3}, {10, -5, 1}, {10, (ZuTimeMs)0x80000000u, 1},
               {10, 0x7FFFFFFF, 214748365}, {1, 0x7FFFFFFF, 0x7FFFFFFFu}, {21, 2000, 96}};
  for (const Case& c : cases) {
    ZuAudioLibSettings::g_msPerBufferTick = c.tick;
    EXPECT_EQ(c.expected, CZuPath::DurationInTicks(c.ms)) << c.ms << " ms at " << c.tick;
  }
}

TEST_F(Paths, TheWalkFollowsTheModel) {
  const char* file = getenv("FENVO_PATH_REFERENCE");
  ZuTest::ReferenceCases cases;
  if (!file || !ZuTest::ReadReferenceCases(file, cases)) GTEST_SKIP() << "no reference walks (run through CTest)";
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const ZuTest::ReferenceFields& f = c.second;
    // All lists are in one flat row of numbers: a vertex count, three ranges, then four numbers
    // for each vertex (x, y, z, duration). A list of two vertices takes 4 + 8 = 12 numbers.
    const std::vector<double>& enc = f.at("lists");
    std::vector<std::vector<ZuPathVertex>> vertices;
    std::vector<ZuReal32> ranges;
    // The loop has no step of its own: the body moves i by 4 for the header and by 4 for each
    // vertex, which leaves it at the next list's count.
    for (size_t i = 0; i < enc.size();) {
      const int n = (int)enc[i];
      ranges.insert(ranges.end(), {(ZuReal32)enc[i + 1], (ZuReal32)enc[i + 2], (ZuReal32)enc[i + 3]});
      i += 4;
      std::vector<ZuPathVertex> v;
      for (int k = 0; k < n; ++k, i += 4)
        v.push_back(ZuPathVertex{{(ZuReal32)enc[i], (ZuReal32)enc[i + 1], (ZuReal32)enc[i + 2]}, (ZuInt32)enc[i + 3]});
      vertices.push_back(v);
    }
    // The items hold pointers into the vertex vectors, so they are built after the last vector has
    // been stored.
    std::vector<ZuPathListItem> lists;
    for (size_t l = 0; l < vertices.size(); ++l)
      lists.push_back(List(vertices[l].data(), (ZuInt32)vertices[l].size(), ranges[3 * l], ranges[3 * l + 1],
                           ranges[3 * l + 2]));
    ZuAudioLibSettings::g_msPerBufferTick = (ZuTimeMs)f.at("tick")[0];
    // The seed is set before the path starts, since starting already draws numbers and the draws
    // must fall in the same order as in the reference.
    ZURANDOM::g_ZuRng.Seed((ZuUInt64)f.at("seed")[0]);
    // One manager serves all the cases. This takes its tick back to 0 from where the previous walk
    // ended, at a moment when it holds no path.
    m_manager->ProcessPathsList(0);
    ZuTest::BehavioralCtx* u = User();
    CZuPath* p = Running(lists, (ZuPathMode)(int)f.at("mode")[0], f.at("looping")[0] != 0, {u});
    const std::vector<double>& pos = f.at("positions");
    const ZuUInt32 ticks = (ZuUInt32)f.at("ticks")[0];
    // Three coordinates for each tick, and one set more for tick 0, whose position comes from
    // Start without any processing.
    ASSERT_EQ(3u * (ticks + 1), pos.size());
    for (ZuUInt32 t = 0; t <= ticks; ++t) {
      if (t) m_manager->ProcessPathsList(t);
      const ZuVector v = Pos(u);
      const double tol = 2e-3;
      ASSERT_NEAR(pos[3 * t], v.X, tol) << "tick " << t;
      ASSERT_NEAR(pos[3 * t + 1], v.Y, tol) << "tick " << t;
      ASSERT_NEAR(pos[3 * t + 2], v.Z, tol) << "tick " << t;
    }
    EXPECT_EQ(ZU_Success, m_manager->RemovePathUser(p, u));
    EXPECT_EQ(0u, m_manager->NumPaths()) << "the last user frees the path";
  }
}

TEST_F(Paths, EdgesOfTheWalk) {
  ZuPathVertex one[1] = {{{4, 5, 6}, 100}};
  ZuPathVertex same[2] = {{{4, 5, 6}, 100}, {{4, 5, 6}, 0}};
  ZuPathVertex line[2] = {{{0, 0, 0}, 100}, {{0, 0, 0.5f}, 0}};
  // The draws are three for each jittered vertex, one an axis, and are made even where a range is
  // 0: the lines have two vertices and so draw 6, the identical pair is jittered once and draws 3.
  // The ranges of Y and Z act on the other's axis.
  struct Case {
    const char* what;
    ZuPathVertex* v;
    ZuInt32 n;
    ZuReal32 rx, ry, rz;
    bool x, y, z;  // which axes differ from the vertex at the start
    ZuUInt64 draws;
  } cases[] = {
      {"one vertex: exactly there, no draw", one, 1, 10, 10, 10, false, false, false, 0},
      {"two identical vertices: jittered once", same, 2, 10, 10, 10, true, true, true, 3},
      {"range X moves x", line, 2, 10, 0, 0, true, false, false, 6},
      {"range Y moves z", line, 2, 0, 10, 0, false, false, true, 6},
      {"range Z moves y", line, 2, 0, 0, 10, false, true, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZuPathListItem> lists{List(c.v, c.n, c.rx, c.ry, c.rz)};
    ZuTest::BehavioralCtx* u = User();
    CZuPath* p = m_manager->AddPathToList();
    ASSERT_EQ(ZU_Success, m_manager->SetPathsList(p, lists.data(), 1, ZuPathMode_ContinuousSequence, false, nullptr));
    ASSERT_EQ(ZU_Success, m_manager->AddPathUser(p, u));
    // A copy of the generator from before the start is stepped until its seed equals the real one,
    // which gives the number of draws. The cap of 10 ends the loop if they never meet, and no case
    // expects that many.
    CZuRng before = ZURANDOM::g_ZuRng;
    ASSERT_EQ(ZU_Success, m_manager->Start(p, nullptr));
    ZuUInt64 draws = 0;
    while (before.m_uSeed != ZURANDOM::g_ZuRng.m_uSeed && draws < 10) {
      before.Random();
      ++draws;
    }
    EXPECT_EQ(c.draws, draws);
    const ZuVector v = Pos(u);
    EXPECT_EQ(c.x, v.X != c.v[0].Vertex.X);
    EXPECT_EQ(c.y, v.Y != c.v[0].Vertex.Y);
    EXPECT_EQ(c.z, v.Z != c.v[0].Vertex.Z);
    // The ticks go on from the manager's own, as earlier cases have moved it. Thirty ticks are
    // well past the 10 that the first segment takes.
    for (ZuUInt32 t = 1; t <= 30; ++t) m_manager->ProcessPathsList(m_manager->CurrentTick() + 1);
    if (c.n == 1 || c.v == same) {
      EXPECT_EQ(v.X, Pos(u).X) << "it stands still";
      EXPECT_EQ(v.Z, Pos(u).Z);
    }
    EXPECT_TRUE(p->IsIdle()) << "a single list without looping ends";
    m_manager->RemovePathUser(p, u);
  }
}

TEST_F(Paths, ContinuousSequenceEndsOrLoopsAfterItsLastList) {
  ZuPathVertex a[2] = {{{0, 0, 0}, 20}, {{10, 0, 0}, 0}};
  ZuPathVertex b[2] = {{{0, 0, 50}, 20}, {{0, 0, 60}, 0}};
  for (bool looping : {false, true}) {
    SCOPED_TRACE(looping ? "looping" : "not looping");
    std::vector<ZuPathListItem> lists{List(a, 2), List(b, 2)};
    ZuTest::BehavioralCtx* u = User();
    // The second round begins at a later tick, so the times below are relative to this one.
    const ZuUInt32 t0 = m_manager->CurrentTick();
    CZuPath* p = Running(lists, ZuPathMode_ContinuousSequence, looping, {u});
    // a0 -> a1: 2 ticks; a1 -> b0: 1 tick (transition 0); b0 -> b1: 2 ticks; b1 -> a0 (looping): 1 tick.
    const ZuReal32 xs[] = {0, 5, 10};
    for (ZuUInt32 t = 0; t < 3; ++t) {
      if (t) m_manager->ProcessPathsList(t0 + t);
      EXPECT_FLOAT_EQ(xs[t], Pos(u).X) << t;
    }
    m_manager->ProcessPathsList(t0 + 3);
    EXPECT_FLOAT_EQ(50.f, Pos(u).Z);
    // Tick t0 + 4 is left out on purpose: the position follows from the tick given, not from the
    // number of calls, so Z still arrives at 60.
    m_manager->ProcessPathsList(t0 + 5);
    EXPECT_FLOAT_EQ(60.f, Pos(u).Z);
    // The last vertex has duration 0, which still takes one tick; after it the path either ends or
    // is back at the first list.
    m_manager->ProcessPathsList(t0 + 6);
    EXPECT_EQ(!looping, p->IsIdle());
    if (looping) {
      EXPECT_EQ(0u, p->m_ulCurrentListIndex) << "over again from list 0";
      EXPECT_FLOAT_EQ(0.f, Pos(u).Z);
    } else {
      EXPECT_FLOAT_EQ(60.f, Pos(u).Z) << "it stays at the last vertex";
    }
    m_manager->RemovePathUser(p, u);
  }
}

TEST_F(Paths, StepModesAdvanceBetweenPlaysThroughTheNodesState) {
  ZuPathVertex v[3] = {{{1, 0, 0}, 10}, {{2, 0, 0}, 10}, {{3, 0, 0}, 10}};
  for (ZuPathMode mode : {ZuPathMode_StepSequence, ZuPathMode_StepRandom}) {
    SCOPED_TRACE((int)mode);
    ZURANDOM::g_ZuRng.Seed(5);
    // List k holds one vertex with X equal to k + 1, so the X a user gets tells which list was
    // played.
    std::vector<ZuPathListItem> lists{List(&v[0], 1), List(&v[1], 1), List(&v[2], 1)};
    // Declared outside the loop because it is what carries the progress: each play makes a new
    // path and a new user, and the old path goes when its user leaves.
    ZuPathState state;
    std::vector<ZuReal32> played;
    std::vector<ZuUInt32> written;
    for (int play = 0; play < 5; ++play) {
      ZuTest::BehavioralCtx* u = User();
      CZuPath* p = Running(lists, mode, false, {u}, &state);
      played.push_back(Pos(u).X);
      // Read after the start, this is already the index for the next play, so the random order is
      // checked as played[i] being written[i - 1] + 1.
      written.push_back(state.ulCurrentListIndex);
      EXPECT_EQ(3u, state.pbPlayed.Size());
      m_manager->RemovePathUser(p, u);
    }
    if (mode == ZuPathMode_StepSequence) {
      EXPECT_EQ((std::vector<ZuReal32>{1, 2, 3, 1, 2}), played);
    } else {
      EXPECT_EQ(1.f, played[0]) << "the first play follows the first list";
      for (int i = 1; i < 5; ++i) EXPECT_EQ((ZuReal32)(written[i - 1] + 1), played[i]) << "then the index written back";
    }
  }
}

TEST_F(Paths, UsersJoinWhereThePathIsAndPauseShiftsItsTimes) {
  ZuPathVertex v[2] = {{{0, 0, 0}, 100}, {{100, 0, 0}, 0}};
  std::vector<ZuPathListItem> lists{List(v, 2)};
  ZuTest::BehavioralCtx* first = User();
  CZuPath* p = Running(lists, ZuPathMode_StepSequence, false, {first});
  // 100 units in 100 ms is 10 units a tick, so four ticks give 40.
  for (ZuUInt32 t = 1; t <= 4; ++t) m_manager->ProcessPathsList(t);
  EXPECT_FLOAT_EQ(40.f, Pos(first).X);
  ZuTest::BehavioralCtx* second = User();
  ASSERT_EQ(ZU_Success, m_manager->AddPathUser(p, second));
  EXPECT_FLOAT_EQ(50.f, Pos(second).X) << "the newcomer starts where the path is, one tick on";
  EXPECT_FLOAT_EQ(50.f, Pos(first).X);
  // A second join by the same context is refused, so it is not entered twice.
  EXPECT_EQ(ZU_PathNodeAlreadyInList, m_manager->AddPathUser(p, second));

  // The state decides what is accepted: Pause wants a running path and Resume a paused one, and
  // each repeated call gets an error of its own.
  ASSERT_EQ(ZU_Success, m_manager->Pause(p));
  EXPECT_EQ(ZU_PathNotRunning, m_manager->Pause(p));
  for (ZuUInt32 t = 5; t <= 9; ++t) m_manager->ProcessPathsList(t);
  EXPECT_FLOAT_EQ(50.f, Pos(first).X) << "a paused path stands";
  ASSERT_EQ(ZU_Success, m_manager->Resume(p));
  EXPECT_EQ(ZU_PathNotPaused, m_manager->Resume(p));
  // Paused at tick 4 and resumed at tick 9: tick 10 is where tick 5 was, tick 11 one tick on.
  m_manager->ProcessPathsList(10);
  EXPECT_FLOAT_EQ(50.f, Pos(first).X) << "times shifted by the five paused ticks";
  m_manager->ProcessPathsList(11);
  EXPECT_FLOAT_EQ(60.f, Pos(first).X);
  EXPECT_FLOAT_EQ(60.f, Pos(second).X);
  EXPECT_EQ(ZU_Success, m_manager->Stop(p));
  EXPECT_EQ(ZU_PathNotRunning, m_manager->Stop(p));
  EXPECT_EQ(ZU_Fail, m_manager->Start(p, nullptr)) << "a path starts once";
}

TEST_F(Paths, LifetimeFollowsUsersAndPendingContinuations) {
  ZuPathVertex v[2] = {{{0, 0, 0}, 100}, {{100, 0, 0}, 0}};
  std::vector<ZuPathListItem> lists{List(v, 2)};
  ZuTest::BehavioralCtx* u = User();
  ZuTest::BehavioralCtx* other = User();
  CZuPath* p = Running(lists, ZuPathMode_ContinuousSequence, false, {u});
  EXPECT_EQ(ZU_PathNodeNotInList, m_manager->RemovePathUser(p, other));
  // The pending continuation has to be announced before the last user leaves; without it the next
  // line would free the path.
  ASSERT_EQ(ZU_Success, m_manager->AddPotentialUser(p));
  ASSERT_EQ(ZU_Success, m_manager->RemovePathUser(p, u));
  EXPECT_TRUE(m_manager->IsActive(p)) << "a pending continuation keeps the path";
  ASSERT_EQ(ZU_Success, m_manager->AddPathUser(p, other));
  // Dropped only after the new user has joined, so there is no moment at which nothing holds the
  // path.
  ASSERT_EQ(ZU_Success, m_manager->RemovePotentialUser(p));
  EXPECT_TRUE(m_manager->IsActive(p)) << "the continuation joined";
  ASSERT_EQ(ZU_Success, m_manager->RemovePathUser(p, other));
  EXPECT_FALSE(m_manager->IsActive(p));
  // From here p is just a value that the manager looks for among its paths. Leaving a path that is
  // gone succeeds, while joining it or removing it reports an error.
  EXPECT_EQ(ZU_Success, m_manager->RemovePathUser(p, other)) << "a path that is gone is ignored";
  EXPECT_EQ(ZU_Fail, m_manager->AddPathUser(p, other));
  EXPECT_EQ(ZU_Fail, m_manager->AddPotentialUser(p));
  EXPECT_EQ(ZU_PathNotFound, m_manager->RemovePathFromList(p));

  CZuPath* q = m_manager->AddPathToList();
  EXPECT_EQ(ZU_Fail, m_manager->SetPathsList(q, lists.data(), 0, ZuPathMode_StepRandom, false, nullptr))
      << "no lists: no modulo by 0";
  ASSERT_EQ(ZU_Success, m_manager->SetPathsList(q, lists.data(), 1, ZuPathMode_StepRandom, false, nullptr));
  // This path has neither users nor a pending continuation, so the call finds nothing that holds
  // it and frees it.
  EXPECT_EQ(ZU_Success, m_manager->RemovePotentialUser(q)) << "no user, no continuation: freed";
  EXPECT_EQ(0u, m_manager->NumPaths());
}

TEST_F(Paths, ManagerLimitsAndReservations) {
  CZuPathManager m;
  EXPECT_EQ(ZU_Success, m.Init(2));
  // The later call sets the maximum to 1 although room for two is reserved; that is why the second
  // path below is refused. The refused Init(8) does not raise it.
  EXPECT_EQ(ZU_Success, m.Init(1)) << "enough reserved already";
  EXPECT_EQ(ZU_InvalidParameter, m.Init(8));
  CZuPath* a = m.AddPathToList();
  EXPECT_NE(nullptr, a);
  EXPECT_EQ(nullptr, m.AddPathToList()) << "at the maximum";
  EXPECT_EQ(ZU_Success, m.RemovePathFromList(a));
  m.Term();
  // Set after m has ended, so the failures meet only the Init of n; they are switched off again
  // before the test goes on to its tear-down.
  MemHooks::FailFrom(1);
  CZuPathManager n;
  EXPECT_EQ(ZU_InsufficientMemory, n.Init(4));
  MemHooks::Disarm();
}

TEST_F(Paths, AllocationFailuresLeaveNothingBehind) {
  ZuPathVertex v[2] = {{{0, 0, 0}, 100}, {{100, 0, 0}, 0}};
  ZuPathListItem lists[2] = {List(v, 2), List(v, 1)};
  // Each step runs only if the one before it succeeded, so a run may stop at any of them. Term and
  // the return of the saved global follow in each case, and a user that joined before a failed
  // start is left for Term to deal with.
  ZuTest::SweepAllocationFailures([&] {
    CZuPathManager m;
    CZuPathManager* saved = g_pPathManager;
    g_pPathManager = &m;
    bool ok = m.Init(4) == ZU_Success;
    CZuPath* p = ok ? m.AddPathToList() : nullptr;
    ok = p != nullptr;
    ZuPathState state;
    if (ok) ok = m.SetPathsList(p, lists, 2, ZuPathMode_StepSequence, false, &state) == ZU_Success;
    ZuTest::BehavioralCtx u;
    if (ok) ok = m.AddPathUser(p, &u) == ZU_Success;
    if (ok) ok = m.Start(p, &state) == ZU_Success;
    if (ok) m.RemovePathUser(p, &u);
    m.Term();
    g_pPathManager = saved;
    return ok;
  });
}

TEST_F(Paths, ContextsCreateJoinStartAndLeaveTheirPath) {
  ZuPathVertex v[2] = {{{0, 0, 0}, 100}, {{100, 0, 0}, 0}};
  const ZuPathListItemOffset item[1] = {{0, 2}};
  ZuTest::BehavioralCtx* c = User();
  c->m_posParams.settings.m_e3DPositionType = ZU_3DPositionType_EmitterWithAutomation;
  ASSERT_EQ(ZU_Success, c->m_p3DAutomation->SetPath(v, 2, item, 1));
  c->m_p3DAutomation->m_ePathMode = ZuPathMode_ContinuousSequence;
  // This ID marks the automation that the path belongs to; the path handed to the next context
  // below carries the same 9.
  c->m_p3DAutomation->m_nodeID = 9;
  NotificationReason reason = NotificationReason_None;
  bool bUnder = false;
  // PreInit makes the path and joins it but does not set it going; that takes StartPath.
  ASSERT_EQ(ZU_Success, c->PreInit(0.f, nullptr, true, reason, nullptr, bUnder));
  CZuPath* p = c->GetPath();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1u, m_manager->NumPaths());
  EXPECT_EQ(ZU_Success, c->StartPath());
  EXPECT_TRUE(p->IsRunning());
  c->PausePath(true);
  EXPECT_EQ(CZuPath::Paused, p->m_eState);
  c->PausePath(false);
  EXPECT_TRUE(p->IsRunning());

  // The next item of a chain adopts the path of the same automation; the first one leaving keeps it.
  ZuTest::BehavioralCtx* next = User();
  next->m_posParams.settings.m_e3DPositionType = ZU_3DPositionType_EmitterWithAutomation;
  ASSERT_EQ(ZU_Success, next->m_p3DAutomation->CopyFrom(*c->m_p3DAutomation));
  ZuPathInfo handed{p, 9};
  // Holds the path over the gap between the first context's end and the next one's start, during
  // which it has no user.
  ASSERT_EQ(ZU_Success, m_manager->AddPotentialUser(p));
  c->Term();
  EXPECT_TRUE(m_manager->IsActive(p));
  ASSERT_EQ(ZU_Success, next->PreInit(0.f, &handed, true, reason, nullptr, bUnder));
  EXPECT_EQ(p, next->GetPath());
  m_manager->RemovePotentialUser(p);
  EXPECT_TRUE(m_manager->IsActive(p));
  next->Term();
  EXPECT_EQ(0u, m_manager->NumPaths());

  // Without room for a path the context plays without one.
  CZuPathManager full;
  // A manager with room for one path, which is used up at once, so the context's own request finds
  // none left.
  ASSERT_EQ(ZU_Success, full.Init(1));
  full.AddPathToList();
  g_pPathManager = &full;
  ZuTest::BehavioralCtx* lone = User();
  lone->m_posParams.settings.m_e3DPositionType = ZU_3DPositionType_EmitterWithAutomation;
  ASSERT_EQ(ZU_Success, lone->m_p3DAutomation->SetPath(v, 2, item, 1));
  EXPECT_EQ(ZU_Success, lone->PreInit(0.f, nullptr, true, reason, nullptr, bUnder));
  EXPECT_EQ(nullptr, lone->GetPath());
  // The context and the path that filled the manager both go while the local manager is still the
  // global one. The fixture's manager is then put back before the local one is destroyed.
  lone->Term();
  full.Term();
  g_pPathManager = m_manager;
}

}  // namespace
