// Node activity: play counts up the nodes and the bus chain, node and per-object limits, and the
// chunks that hold them, under random hierarchies, bus changes and allocation failures.
#include <gtest/gtest.h>

#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuActivityChunk.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVoices.h"
#include "support/ZuTestNodes.h"

using ZuTest::MemHooks;
using ZuTest::TestBus;
using ZuTest::TestNode;

namespace {

// Obj(0) is address 0x100 and Obj(2) is 0x300: distinct non-null keys with no object behind them,
// good for telling objects apart but not for being called.
CZuRegisteredObj* Obj(int i) { return reinterpret_cast<CZuRegisteredObj*>((uintptr_t)(0x100 * (i + 1))); }

// A started voice with what Stop needs to undo it: the node and the object given to
// IncrementPlayCount. The decrement must name the same two, or other counts would go down.
struct Voice {
  ZuTest::TagPBIPtr pbi;
  CZuParameterNodeBase* sound;
  CZuRegisteredObj* obj;
};

class Activity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken once the memory manager is up, so the baseline already includes whatever its start
    // allocated.
    m_baseline = MemHooks::LiveCount();
  }
  // The voices go first, because a node keeps its chunk while it has counts. The live count is
  // compared after the nodes are released and before the memory manager ends.
  void TearDown() override {
    while (!m_voices.empty()) Stop(0);
    for (CZuParameterNodeBase* n : m_nodes) EXPECT_EQ(nullptr, n->m_pActivityChunk) << n->ID();
    EXPECT_EQ(0u, ZuActivityChunk::PoolBlockCount());
    EXPECT_TRUE(CZuURenderer::GetLimiters().IsEmpty());
    EXPECT_EQ(0u, CZuParamTarget::NumRoots());
    // Children before parents, nodes before buses.
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
      (*it)->m_pParentNode = nullptr;
      if ((*it)->ParentBus()) static_cast<TestBus*>((*it)->ParentBus())->RemoveChild(*it);
    }
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) (*it)->Release();
    m_nodes.clear();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // Writes the parent link directly, without registering a child, which is why TearDown can simply
  // clear the pointer. A maximum of 0 means no limit. The fixture owns the node.
  TestNode* Node(ZuUniqueID in_id, CZuParameterNodeBase* in_pParent, ZuUInt16 in_max = 0) {
    TestNode* p = TestNode::Create(in_id);
    p->m_pParentNode = in_pParent;
    p->m_u16MaxNumInstance = in_max;
    m_nodes.push_back(p);
    return p;
  }
  TestBus* Bus(ZuUniqueID in_id, CZuParameterNodeBase* in_pParent, ZuUInt16 in_max = 0) {
    TestBus* p = TestBus::Create(in_id);
    p->m_pParentNode = in_pParent;
    p->m_u16MaxNumInstance = in_max;
    m_nodes.insert(m_nodes.begin(), p);  // released last
    return p;
  }

  // Starts a voice as the renderer counts it: the result, and whether it holds counts.
  ZURESULT Start(CZuParameterNodeBase* in_pSound, CZuRegisteredObj* in_pObj, float in_fPriority, bool* out_pCounted = nullptr,
                 CounterParameters* out_pParams = nullptr) {
    Voice v{ZuTest::TagPBIPtr(new CZuPBI), in_pSound, in_pObj};
    v.pbi->m_bIsExemptedFromLimiter = false;
    v.pbi->m_rtpcKey.pGameObj = in_pObj;
    v.pbi->m_pParamNode = in_pSound;
    v.pbi->m_PriorityInfoCurrent.currentPriority.priority = in_fPriority;
    // The rising sequence number tells voices of equal priority apart: the first voice of a test
    // has 1, the next 2. Which voice a full node kicks depends on it.
    v.pbi->m_PriorityInfoCurrent.currentPriority.seqID = ++m_seq;
    v.pbi->m_PipelineID = m_seq;
    v.pbi->m_eBelowThresholdBehavior = ZuBelowThresholdBehavior_KillVoice;
    CounterParameters cp;
    cp.pGameObj = in_pObj;
    cp.pLimiters = &v.pbi->m_LimiterArray;
    cp.pPBI = v.pbi.get();
    cp.fPriority = in_fPriority;
    // The second argument asks for counts to be taken; MaximaAndRulesReachTheLimiters passes false
    // there to collect limiters alone. Those land in the voice's m_LimiterArray through
    // cp.pLimiters.
    const ZURESULT r = in_pSound->IncrementPlayCount(cp, true, false);
    if (out_pParams) *out_pParams = cp;
    if (out_pCounted) *out_pCounted = !cp.bCountFailed;
    // There are two ways to fail. With bCountFailed set no count is held, and the voice is marked
    // as already given back. With ZU_Fail and the flag clear, a limit refused the voice but its
    // counts are taken and must be returned.
    EXPECT_EQ(cp.bCountFailed, (bool)v.pbi->m_bWasPlayCountDecremented);
    if (cp.bCountFailed) {
      EXPECT_TRUE(v.pbi->m_LimiterArray.IsEmpty());
      return r;
    }
    v.pbi->AddToLimiters();
    // The sound keeps its own voices, so that a change of limits reaches every one of them.
    in_pSound->m_pActivityChunk->m_listPBI.AddFirst(v.pbi.get());
    m_voices.push_back(std::move(v));
    // The refused voice was stored first so that Stop can return its counts like those of any
    // other voice. out_pCounted stays true for it.
    if (r == ZU_Fail) Stop(m_voices.size() - 1);  // refused
    return r;
  }
  // Gives back what Start took. The decrement comes after the other two steps because the last
  // count can free the chunk, and with it the voice list and the limiter. The erase moves later
  // indexes down by one.
  void Stop(size_t in_i) {
    Voice& v = m_voices[in_i];
    v.pbi->ClearLimiters();
    v.sound->m_pActivityChunk->m_listPBI.Remove(v.pbi.get());
    CounterParameters cp;
    cp.pGameObj = v.obj;
    v.sound->DecrementPlayCount(cp);
    m_voices.erase(m_voices.begin() + (long)in_i);
  }
  // The counts every node must hold for the voices alive now.
  void CheckCounts() {
    // The expected counts come from m_voices and the links alone, walking up from each sound, so
    // they do not depend on the nodes' own counting.
    std::vector<int> expected(m_nodes.size(), 0);
    auto index = [this](CZuParameterNodeBase* n) {
      for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i] == n) return i;
      return (size_t)-1;
    };
    for (const Voice& v : m_voices) {
      CZuParameterNodeBase* bus = nullptr;
      for (CZuParameterNodeBase* n = v.sound; n; n = n->m_pParentNode) {
        ++expected[index(n)];
        // The first bus met on the way up takes the voice; buses of higher ancestors are passed
        // over. If a sound is on bus 901 and its parent on an unrelated bus 900, a voice adds 1 to
        // 901 and nothing to 900.
        if (!bus) bus = n->ParentBus();
      }
      for (CZuParameterNodeBase* b = bus; b; b = b->m_pParentNode) ++expected[index(b)];
    }
    for (size_t i = 0; i < m_nodes.size(); ++i) {
      const ZuActivityChunk* c = m_nodes[i]->m_pActivityChunk;
      ASSERT_EQ(expected[i], c ? c->PlayCount() : 0) << "node " << m_nodes[i]->ID();
      // The bus of an active ancestor keeps an idle chunk while that ancestor is active.
      if (!expected[i] && c) {
        ASSERT_TRUE(c->IsIdle()) << m_nodes[i]->ID();
      }
      // With no voice left nothing is active, so even the idle chunks have to be gone.
      if (m_voices.empty()) {
        ASSERT_EQ(nullptr, c) << "chunk left on " << m_nodes[i]->ID();
      }
    }
  }

  long m_baseline = 0;
  ZuUniqueID m_seq = 0;
  std::vector<CZuParameterNodeBase*> m_nodes;  // buses first
  std::vector<Voice> m_voices;
};

TEST_F(Activity, RandomHierarchiesCountBackToZeroUnderAllocationFailures) {
  // Each seed builds its own three buses and twelve nodes, runs 300 steps and takes them down
  // again, so a leak is reported under the seed that made it.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
    TestBus* b0 = Bus(900, nullptr, (ZuUInt16)pick(4));
    TestBus* b1 = Bus(901, b0, (ZuUInt16)pick(4));
    TestBus* b2 = Bus(902, nullptr, (ZuUInt16)pick(3));
    TestBus* buses[] = {b0, b1, b2};
    std::vector<TestNode*> nodes;
    std::vector<int> depth;
    for (int i = 0; i < 12; ++i) {
      // The parent is drawn from the nodes made before this one, which rules out cycles: for i = 3
      // the draw is 0 to 3 and the parent -1 (none) to 2.
      int parent = i == 0 ? -1 : pick(i + 1) - 1;
      if (parent >= 0 && depth[parent] >= 5) parent = -1;
      TestNode* n = Node(100 + i, parent >= 0 ? nodes[parent] : nullptr, (ZuUInt16)pick(4));
      depth.push_back(parent >= 0 ? depth[parent] + 1 : 0);
      n->m_bIsGlobalLimit = pick(2) == 0;
      n->m_bIgnoreParentMaxNumInst = pick(3) == 0;
      n->m_bKillNewest = pick(2) == 0;
      n->m_bUseVirtualBehavior = pick(2) == 0;
      // A node without a parent gets a bus for certain, the others one time in four, so at the
      // start a voice on any node reaches a bus.
      if (parent < 0 || pick(4) == 0) buses[pick(3)]->AddChildInternal(n);
      nodes.push_back(n);
    }
    for (int step = 0; step < 300; ++step) {
      const int op = pick(10);
      std::string what;
      if (op < 5) {
        const int failAt = pick(3) == 0 ? 1 + pick(6) : 0;
        if (failAt) MemHooks::FailAt(failAt);
        TestNode* n = nodes[pick((int)nodes.size())];
        const ZURESULT r = Start(n, Obj(pick(3)), (float)(pick(5) * 20));
        what = testing::PrintToString(std::make_tuple(n->ID(), failAt, (int)r, MemHooks::FailureHappened()));
        // Disarms the failure, since a start may make fewer allocations than failAt, and the
        // failure would then strike in a later step.
        MemHooks::FailAt(0);
      } else if (op < 8 && !m_voices.empty()) {
        Stop((size_t)pick((int)m_voices.size()));
      } else if (op == 8) {
        // Voices a limit kicked end.
        for (size_t i = m_voices.size(); i-- > 0;)
          if (m_voices[i].pbi->m_bWasKicked) Stop(i);
      } else {
        TestNode* n = nodes[pick((int)nodes.size())];
        // Switches the node between having a bus and having none while voices may be playing, so
        // the counts must move along with the routing.
        if (TestBus* old = static_cast<TestBus*>(n->ParentBus())) old->RemoveChild(n);
        else buses[pick(3)]->AddChildInternal(n);
      }
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " " << what);
      CheckCounts();
      // A failed ASSERT inside CheckCounts leaves just that function, so the test has to stop
      // itself.
      if (HasFatalFailure()) return;
    }
    while (!m_voices.empty()) Stop(m_voices.size() - 1);
    CheckCounts();
    EXPECT_EQ(0u, CZuURenderer::GetGlobalLimiter().GetCurrentCount());
    EXPECT_TRUE(CZuURenderer::GetLimiters().IsEmpty());
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
      (*it)->m_pParentNode = nullptr;
      if ((*it)->ParentBus()) static_cast<TestBus*>((*it)->ParentBus())->RemoveChild(*it);
    }
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) (*it)->Release();
    m_nodes.clear();
    EXPECT_EQ(0u, ZuActivityChunk::PoolBlockCount());
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
  }
}

TEST_F(Activity, EveryAllocationFailureOfAStartLeavesNoCount) {
  TestBus* bus = Bus(900, nullptr, 2);
  TestNode* top = Node(1, nullptr, 2);
  TestNode* mid = Node(2, top, 0);
  // Nodes start out with a node-wide limit. False makes mid apply its maximum of 2 per object, so
  // one start goes through both kinds of limiter.
  mid->m_bIsGlobalLimit = false;
  mid->m_u16MaxNumInstance = 2;
  TestNode* sound = Node(3, mid, 1);
  bus->AddChildInternal(top);
  const long runs = ZuTest::SweepAllocationFailures([&]() {
    bool bCounted = false;
    Start(sound, Obj(0), 50, &bCounted);
    CheckCounts();
    // bCounted is also true for a voice that was refused, which Start has stopped by then; the
    // second condition leaves such a run out.
    const bool bOk = bCounted && !m_voices.empty();
    while (!m_voices.empty()) Stop(0);
    CheckCounts();
    EXPECT_EQ(0u, ZuActivityChunk::PoolBlockCount());
    return bOk;
  });
  EXPECT_GT(runs, 2);
}

TEST_F(Activity, AFullNodeMakesOneKickDecisionPerVoice) {
  TestNode* top = Node(1, nullptr, 3);
  TestNode* sound = Node(2, top, 3);
  // Three voices fill the sound and its parent together. A fourth makes 4 on a limit of 3 in both,
  // so one kick covers either node.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZU_Success, Start(sound, Obj(0), 50));
  CounterParameters cp;
  // The sound kicks the oldest-lowest voice; its parent, full as well, makes no second decision.
  EXPECT_EQ(ZU_Success, Start(sound, Obj(0), 50, nullptr, &cp));
  EXPECT_EQ(1, cp.ui16NumKicked);
  int kicked = 0;
  for (const Voice& v : m_voices) kicked += v.pbi->m_bWasKicked;
  EXPECT_EQ(1, kicked);
  // The priorities are equal at 50, so the lowest sequence number, the first voice, loses.
  EXPECT_TRUE(m_voices[0].pbi->m_bWasKicked);
  // A kicked voice keeps its counts until it is stopped: both nodes still hold 4.
  CheckCounts();
}

TEST_F(Activity, IgnoringTheParentsLimitStopsAncestorsButNotTheBus) {
  TestBus* bus = Bus(900, nullptr, 1);
  TestNode* top = Node(1, nullptr, 1);
  TestNode* sound = Node(2, top, 0);
  bus->AddChildInternal(top);
  sound->m_bIgnoreParentMaxNumInst = true;
  // With equal priorities, this makes the full bus turn the newcomer away instead of kicking the
  // voice already there.
  bus->m_bKillNewest = true;
  ASSERT_EQ(ZU_Success, Start(sound, Obj(0), 50));
  // The top's limiter is not the voice's; the bus's is.
  const ZuLimiters& limiters = m_voices[0].pbi->m_LimiterArray;
  ASSERT_EQ(1u, limiters.Length());
  EXPECT_EQ(&bus->m_pActivityChunk->m_Limiter, limiters[0]);
  EXPECT_EQ(ZuLimiterKey::LimiterType_Bus, limiters[0]->m_limiterKey.Type());
  EXPECT_EQ(ZU_Fail, Start(sound, Obj(0), 50));  // the bus is full: refused
  EXPECT_EQ(1, top->m_pActivityChunk->PlayCount());  // the refused voice was taken back
  CheckCounts();
}

TEST_F(Activity, PerObjectLimitersComeAndGoWithTheirVoices) {
  TestNode* sound = Node(1, nullptr, 1);
  sound->m_bIsGlobalLimit = false;
  sound->m_bKillNewest = true;
  ASSERT_EQ(ZU_Success, Start(sound, Obj(0), 50));
  ASSERT_EQ(ZU_Success, Start(sound, Obj(1), 50));
  ZuActivityChunk* c = sound->m_pActivityChunk;
  ASSERT_EQ(2u, c->m_ListPlayCountPerObj.Length());
  EXPECT_EQ(ZU_Fail, Start(sound, Obj(0), 50));  // object 0 is full, object 1 is not counted against it
  CZuParamTargetLimiter* l1 = c->m_ListPlayCountPerObj.Exists(Obj(1))->item.m_pLimiter;
  StructMaxInst* pEntry = nullptr;
  EXPECT_EQ(ZU_Success, sound->CreateGameObjectLimiter(Obj(1), pEntry, 1));
  EXPECT_EQ(l1, pEntry->m_pLimiter);  // the entry keeps its limiter
  // Ends object 0's last voice. The chunk behind c lives on because object 1's voice still counts
  // on the sound, and the checks below rely on that.
  Stop(0);
  EXPECT_EQ(nullptr, c->m_ListPlayCountPerObj.Exists(Obj(0)));
  EXPECT_EQ(1u, c->m_ListPlayCountPerObj.Length());
  // Node-wide from now on: per-object limiters go.
  sound->SetIsGlobalLimit(true);
  EXPECT_TRUE(c->m_ListPlayCountPerObj.IsEmpty());
  // Index 0 is now object 1's voice. Its limiter is gone, so the voice must have let go of it, and
  // the dirty flag asks for limiters to be collected anew.
  EXPECT_TRUE(m_voices[0].pbi->m_LimiterArray.IsEmpty());
  EXPECT_TRUE(CZuURenderer::LimitersDirty());
  CheckCounts();
}

// An ending voice leaves its limiters before its counts go down: the last voice of an object takes
// the per-object limiter with it, and an ancestor with a node-wide limit lets its idle chunk go.
TEST_F(Activity, AnEndingVoiceLeavesNoLimiterOrChunkBehind) {
  TestNode* parent = Node(1, nullptr, 4);
  TestNode* sound = Node(2, parent, 1);
  sound->m_bIsGlobalLimit = false;
  // Term releases the voice's game object, so an address made up by Obj would not do here.
  CZuRegisteredObj* obj = CZuRegisteredObj::Create(5);
  ASSERT_NE(nullptr, obj);
  ASSERT_EQ(ZU_Success, Start(sound, obj, 50));
  ASSERT_EQ(1u, sound->m_pActivityChunk->m_ListPlayCountPerObj.Length());
  ASSERT_NE(nullptr, parent->m_pActivityChunk);
  Voice v = std::move(m_voices.back());
  m_voices.pop_back();
  // The references a played voice holds and its Term gives back.
  obj->AddRef();
  sound->AddRef();
  v.pbi->Term(false);
  EXPECT_TRUE(v.pbi->m_LimiterArray.IsEmpty());
  EXPECT_EQ(nullptr, sound->m_pActivityChunk) << "the per-object limiter went with the voice";
  EXPECT_EQ(nullptr, parent->m_pActivityChunk);
  obj->Release();
}

#ifndef NDEBUG
// The counts are 16 bits wide; one past the largest would wrap, which debug builds refuse.
using ActivityDeathTest = Activity;
// EXPECT_DEATH runs its statement in a child process, so a count forced to the largest value stays
// that way in this process and is put back by hand; otherwise ending the voice in TearDown would
// not bring it to zero. GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST_F(ActivityDeathTest, CountsAboutToWrapAssert) {
  TestNode* parent = Node(1, nullptr);
  TestNode* sound = Node(2, parent);
  ASSERT_EQ(ZU_Success, Start(sound, Obj(0), 50));
  ZuActivityChunk* c = sound->m_pActivityChunk;
  const ZuActivityCounter saved = c->m_PlayCount;
  c->m_PlayCount.m_iRoutedCount = INT16_MAX;
  EXPECT_DEATH(Start(sound, Obj(0), 50), "");
  c->m_PlayCount = saved;
  ASSERT_EQ(ZU_Success, sound->IncrementActivityCount(1));
  c->m_ActivityCount.m_iCount = INT16_MAX;
  EXPECT_DEATH(sound->IncrementActivityCount(1), "");
  c->m_ActivityCount.m_iCount = 1;
  sound->DecrementActivityCount(1);
}
#endif

TEST_F(Activity, RemovingABusMovesRoutedCountsToTheBusAbove) {
  TestBus* upper = Bus(900, nullptr);
  TestBus* lower = Bus(901, nullptr);
  TestNode* top = Node(1, nullptr);
  TestNode* sound = Node(2, top);
  upper->AddChildInternal(top);
  lower->AddChildInternal(sound);
  ASSERT_EQ(ZU_Success, Start(sound, Obj(0), 50));
  ASSERT_EQ(ZU_Success, Start(top, Obj(0), 50));
  EXPECT_EQ(1, lower->m_pActivityChunk->PlayCount());
  EXPECT_EQ(1, upper->m_pActivityChunk->PlayCount());
  lower->RemoveChild(sound);
  EXPECT_EQ(nullptr, lower->m_pActivityChunk);
  // Without a bus of its own, sound is routed through top, so both voices now reach upper: 1 + 1 =
  // 2.
  EXPECT_EQ(2, upper->m_pActivityChunk->PlayCount());
  EXPECT_EQ(2, top->m_pActivityChunk->m_PlayCount.m_iRoutedCount);
  CheckCounts();

  // A move that cannot be counted on the new bus leaves the counts where they were.
  MemHooks::FailFrom(1);
  lower->AddChildInternal(sound);
  MemHooks::FailAt(0);
  EXPECT_EQ(nullptr, sound->ParentBus());
  EXPECT_EQ(nullptr, lower->m_pActivityChunk);
  // The TestBus keeps the refused child in its list, while TearDown goes by the node's
  // ParentBus(), which is null, so the list is cleared by hand.
  lower->m_children.clear();
  lower->Release();  // the reference the refused child would have held
  CheckCounts();
}

TEST_F(Activity, MaximaAndRulesReachTheLimiters) {
  TestNode* sound = Node(1, nullptr, 2);
  ASSERT_EQ(ZU_Success, Start(sound, Obj(0), 50));
  ASSERT_EQ(ZU_Success, Start(sound, Obj(0), 50));
  CZuLimiter& l = sound->m_pActivityChunk->m_Limiter;
  EXPECT_EQ(2, l.GetMaxInstances());
  // The key is built from the node's ID 1, no object (0) and the default type; the limiter of a
  // bus carries the bus type instead.
  EXPECT_EQ((ZuUInt64)ZuLimiterKey(1, 0, ZuLimiterKey::LimiterType_Default).key, l.m_limiterKey.key);
  sound->SetMaxNumInstances(5);
  EXPECT_EQ(5, l.GetMaxInstances());
  EXPECT_TRUE(l.Voices().IsEmpty());  // the voices re-collect their limiters
  for (Voice& v : m_voices) {
    CounterParameters cp;
    cp.pGameObj = v.obj;
    cp.pLimiters = &v.pbi->m_LimiterArray;
    EXPECT_EQ(ZU_Success, v.sound->IncrementPlayCount(cp, false, false));
    v.pbi->AddToLimiters();
  }
  EXPECT_EQ(2u, l.GetCurrentCount());
  EXPECT_EQ(2, sound->m_pActivityChunk->PlayCount());  // collecting counts nothing
  sound->SetMaxReachedBehavior(true);
  EXPECT_TRUE(l.m_bDoesKillNewest);
  // The rule decides the order: with kill-newest the older voice comes first, without it the newer
  // one. Either way the voice that would lose stands last.
  EXPECT_EQ(m_voices[0].pbi.get(), l.Voices()[0].pPBI);
  sound->SetMaxReachedBehavior(false);
  EXPECT_EQ(m_voices[1].pbi.get(), l.Voices()[0].pPBI);
  sound->SetOverLimitBehavior(true);
  EXPECT_TRUE(l.m_bAllowUseVirtualBehavior);
  CheckCounts();
}

TEST_F(Activity, AGameParameterDrivesTheMaximum) {
  CZuGameSyncMgr gameSyncs;
  // The manager is a local, so the voices, the curve and this global pointer must be gone before
  // the test returns; its last lines see to that in order.
  g_pGameSyncMgr = &gameSyncs;
  TestNode* sound = Node(1, nullptr, 4);
  ZuRtpcCurveParams cp{};
  cp.rtpcType = ZuGameSyncType_GameParameter;
  cp.scaling = ZuCurveScaling_None;
  cp.rtpcID = 7;
  cp.paramID = CZuParamTarget::kMaxNumInstances;
  cp.curveID = 1;
  cp.numPoints = 2;
  // A straight line from (0, 0) to (10, 10), so the parameter's value is the maximum once cut to a
  // whole number: 3.7 gives 3 and 6.9 gives 6, with no rounding up.
  const ZuRTPCGraphPoint pts[] = {{0, 0, ZuCurveInterpolation_Linear}, {10, 10, ZuCurveInterpolation_Linear}};
  ASSERT_EQ(ZU_Success, sound->AddRtpcCurve(cp, pts));
  const ZuGameSyncID gp7{7, ZuGameSyncType_GameParameter};
  ZuRTPCKey any;
  const struct {
    float value;
    ZuUInt16 max;
  } cases[] = {{3.7f, 3}, {0.f, 0}, {10.f, 10}};
  for (const auto& c : cases) {
    ASSERT_EQ(ZU_Success, gameSyncs.SetGameSyncValue(gp7, any, c.value, nullptr, ZuValueMeaning_Default, false));
    EXPECT_EQ(c.max, sound->GetMaxNumInstances(nullptr)) << c.value;
  }
  // The node's limiter follows the game parameter while it holds voices.
  ASSERT_EQ(ZU_Success, gameSyncs.SetGameSyncValue(gp7, any, 2.5f, nullptr, ZuValueMeaning_Default, false));
  ASSERT_EQ(ZU_Success, Start(sound, Obj(0), 50));
  CZuParamTargetLimiter& l = sound->m_pActivityChunk->m_Limiter;
  EXPECT_EQ(2, l.GetMaxInstances());
  // The limiter holds the curve itself, which is how the next change of the game parameter reaches
  // it without a call on the node.
  EXPECT_EQ(1u, l.m_rtpcCurves.Length());
  ASSERT_EQ(ZU_Success, gameSyncs.SetGameSyncValue(gp7, any, 6.9f, nullptr, ZuValueMeaning_Default, false));
  EXPECT_EQ(6, l.GetMaxInstances());
  // A node whose own maximum is 0 ignores its curve.
  sound->m_u16MaxNumInstance = 0;
  EXPECT_EQ(0, sound->GetMaxNumInstances(nullptr));
  while (!m_voices.empty()) Stop(0);
  sound->RemoveRtpcCurve(1u);
  gameSyncs.Term();
  g_pGameSyncMgr = nullptr;
}

TEST_F(Activity, StateTransitionsKeepANodeListed) {
  TestNode* top = Node(1, nullptr);
  TestNode* sound = Node(2, top);
  // Two transitions list the node once, and the first removal leaves it listed. The second takes
  // it off the list and frees its chunk and its parent's.
  sound->StateTransitionAdded();
  sound->StateTransitionAdded();
  EXPECT_EQ(1u, CZuURenderer::NumActiveNodes());
  EXPECT_TRUE(top->IsActive());
  sound->StateTransitionRemoved();
  EXPECT_EQ(1u, CZuURenderer::NumActiveNodes());
  sound->StateTransitionRemoved();
  EXPECT_EQ(0u, CZuURenderer::NumActiveNodes());
  EXPECT_EQ(nullptr, sound->m_pActivityChunk);
  EXPECT_EQ(nullptr, top->m_pActivityChunk);
  CZuURenderer::GarbageCollectActiveNodes();
}

}  // namespace
