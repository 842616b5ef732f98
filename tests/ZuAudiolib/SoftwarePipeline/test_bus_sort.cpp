// The bus sort: graph order by depth, feedback connections in loops, the jobs' dependency matrix, the
// matrix itself, and what a sort that runs out of memory leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAdjacencyMatrix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "support/ZuTestMemHooks.h"

using namespace ZuTest;

namespace {

// Builds small graphs of bus instances by hand, runs CZuLEngine::SortVPLs on them and checks the
// array order, m_iDepth, the feedback marks and the dependency cells. Add puts an instance in
// CZuLEngine::m_arrayVPLs and Feed wires two of them; both raise m_bVPLsDirty, without which the
// sort leaves the list alone. The array, the two flags and the matrix are static state of the
// lower engine, so Clear and TearDown have to empty them between graphs and tests. In a cell (x,
// y) both numbers are positions in the sorted array, and job x waits for job y.
typedef std::pair<ZuUInt32, ZuUInt32> Cell;

// Goes through the matrix's own iterator, so a cell that the iterator skipped would be missing
// here too. The set also drops the visiting order, which the matrix test checks with a vector
// instead.
std::set<Cell> SetCells(const CZuAdjacencyMatrix& in_m) {
  std::set<Cell> cells;
  for (CZuAdjacencyMatrix::Iterator it = in_m.Begin(); it != in_m.End(); ++it) cells.insert(Cell(it.x, it.y));
  return cells;
}

// Bus instances in the lower engine's array, wired by mix connections.
class BusSort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_pTop = CZuBus::Create(1);
    m_pNotTop = CZuBus::Create(2);
    ASSERT_TRUE(m_pTop && m_pNotTop);
    ASSERT_EQ(ZU_Success, m_pTop->AddChildInternal(m_pNotTop));
    // Taken after the two buses exist, so TearDown has to compare with it before it releases them.
    m_baseline = MemHooks::LiveCount();
  }
  void TearDown() override {
    Clear();
    CZuLEngine::m_vplAdjacencyMatrix.Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    if (m_pTop && m_pNotTop) m_pTop->RemoveChild(m_pNotTop);
    if (m_pNotTop) m_pNotTop->Release();
    if (m_pTop) m_pTop->Release();
    MemHooks::TermMemoryMgr();
  }

  // Takes the output connections off each instance until none is left: out of its own list, then
  // out of the input list on the other end, and only then destroyed. GetOutputBus() must still
  // point to a live instance at that moment, so m_owned is emptied after the whole loop and not
  // along with it.
  void Clear() {
    for (auto& p : m_owned) {
      while (ZuMixConnection* pConn = p->m_connections.First()) {
        p->m_connections.RemoveFirst();
        pConn->GetOutputBus()->m_inputs.Remove(pConn);
        CZuMixConnections::Destroy(pConn);
      }
    }
    m_owned.clear();
    CZuLEngine::m_arrayVPLs.Term();
    CZuLEngine::m_bVPLsDirty = false;
    CZuLEngine::m_bVPLsHaveCycles = false;
  }

  // A new instance at the end of the array; with in_bTopBus false its bus has a parent bus.
  ZuVPL* Add(bool in_bTopBus = true) {
    m_owned.emplace_back(new ZuVPL);
    ZuVPL* p = m_owned.back().get();
    // Without this the instance keeps its default bus context, and the sort takes it as top-level,
    // at depth 0.
    if (!in_bTopBus) p->m_BusContext = ZU::CZuBusCtx(m_pNotTop, 1);
    EXPECT_NE(nullptr, CZuLEngine::m_arrayVPLs.AddLast(p));
    CZuLEngine::m_bVPLsDirty = true;
    return p;
  }
  // in_pInput mixes into in_pOutput.
  ZuMixConnection* Feed(ZuVPL* in_pOutput, ZuVPL* in_pInput, ZuConnectionType in_eType = ConnectionType_Direct) {
    // Create names the input first, the reverse of Feed. The connection is entered in the output's
    // m_inputs by hand below; Clear and the tests find it from the feeding side, through
    // m_connections.
    ZuMixConnection* p = CZuMixConnections::Create(in_pInput, in_pOutput, nullptr, in_eType, false);
    EXPECT_NE(nullptr, p);
    if (p) in_pOutput->m_inputs.AddLast(p);
    CZuLEngine::m_bVPLsDirty = true;
    return p;
  }
  std::vector<ZuVPL*> Order() const {
    return std::vector<ZuVPL*>(CZuLEngine::m_arrayVPLs.begin(), CZuLEngine::m_arrayVPLs.end());
  }
  // The position is also the instance's row and column in the matrix. An instance that is not in
  // the array gives the array's length.
  ZuUInt32 IndexOf(const ZuVPL* in_p) const {
    const std::vector<ZuVPL*> order = Order();
    return (ZuUInt32)(std::find(order.begin(), order.end(), in_p) - order.begin());
  }
  // A new tick of the frame's scratch memory.
  static void NextTick() {
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  }

  CZuBus* m_pTop = nullptr;
  CZuBus* m_pNotTop = nullptr;  // a child of m_pTop
  // Owns the instances; CZuLEngine::m_arrayVPLs holds plain pointers to the same objects, so Clear
  // empties both.
  std::vector<std::unique_ptr<ZuVPL>> m_owned;
  long m_baseline = 0;
};

// C feeds A (depth 1) and B (depth 2), so its depth is 1 + max(1, 2) = 3. The shorter way still
// counts as a dependency: A's job needs C's output too, hence the cell (1, 3) beside (2, 3).
TEST_F(BusSort, AnInstanceSortsAfterEveryInstanceItFeedsAtItsLongestDepth) {
  // Listed in the wrong order on purpose: C, B, A, T.
  ZuVPL* c = Add(false);
  ZuVPL* b = Add(false);
  ZuVPL* a = Add(false);
  ZuVPL* t = Add();
  Feed(t, a);
  Feed(a, b);
  Feed(a, c);
  Feed(b, c);

  ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs());
  EXPECT_EQ((std::vector<ZuVPL*>{t, a, b, c}), Order());
  EXPECT_EQ(0, t->m_iDepth);
  EXPECT_EQ(1, a->m_iDepth);
  EXPECT_EQ(2, b->m_iDepth);
  EXPECT_EQ(3, c->m_iDepth) << "through B, not at 2 through A";
  EXPECT_EQ((std::set<Cell>{{0, 1}, {1, 2}, {1, 3}, {2, 3}}), SetCells(CZuLEngine::m_vplAdjacencyMatrix));
  EXPECT_FALSE(CZuLEngine::m_bVPLsDirty);
  EXPECT_FALSE(CZuLEngine::m_bVPLsHaveCycles);
  for (ZuVPL* p : {a, b, c})
    for (ZuMixConnection* pConn = p->m_connections.First(); pConn; pConn = pConn->pNextLightItem)
      EXPECT_EQ(0, pConn->m_bFeedback);

  // A clean list is not sorted again.
  ZuVPL* late = Add(false);
  // Add has just raised the flag, so it is lowered by hand to get a list that counts as clean and
  // yet holds one more instance.
  CZuLEngine::m_bVPLsDirty = false;
  ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs());
  EXPECT_EQ((std::vector<ZuVPL*>{t, a, b, c, late}), Order());
}

// From T the inputs lead to A, then to B, and from B back to A. The connection that closes the
// loop is the one marked, here A's send. The pair then has only the cell (1, 2), A waiting for B;
// a cell (2, 1) as well would leave each job waiting for the other.
TEST_F(BusSort, AnAuxLoopMarksOneConnectionFeedbackAndGivesItNoDependency) {
  ZuVPL* t = Add();
  ZuVPL* a = Add(false);
  ZuVPL* b = Add(false);
  Feed(t, a);
  ZuMixConnection* pBackIntoA = Feed(a, b);
  ZuMixConnection* pSend = Feed(b, a, ConnectionType_UserDefSend);  // A sends to B, B goes back into A

  ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs());
  EXPECT_TRUE(CZuLEngine::m_bVPLsHaveCycles);
  EXPECT_EQ((std::vector<ZuVPL*>{t, a, b}), Order());
  EXPECT_EQ(1, pSend->m_bFeedback);
  EXPECT_EQ(0, pBackIntoA->m_bFeedback);
  EXPECT_EQ(0, a->GetFirstDirectConnection()->m_bFeedback);
  EXPECT_EQ((std::set<Cell>{{0, 1}, {1, 2}}), SetCells(CZuLEngine::m_vplAdjacencyMatrix))
      << "B's job does not wait for A's: A's send reaches B a frame late";
}

// The instances without a way to the top were added as x, y, z and end up as z, y, x, at depth -1.
// T1 and T2 share no connection, but still get a cell that puts one behind the other.
TEST_F(BusSort, TopLevelInstancesRunOneAfterAnotherAndTheUnreachedEndTheArrayInReverse) {
  ZuVPL* x = Add(false);  // no output yet, but its bus has a parent bus
  ZuVPL* t1 = Add();
  ZuVPL* y = Add(false);
  ZuVPL* z = Add(false);
  ZuVPL* t2 = Add();
  Feed(y, z);
  Feed(z, y);  // a loop that no top-level instance reaches

  ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs());
  EXPECT_EQ((std::vector<ZuVPL*>{t1, t2, z, y, x}), Order());
  for (ZuVPL* p : {x, y, z}) EXPECT_EQ(-1, p->m_iDepth);
  EXPECT_EQ((std::set<Cell>{{0, 1}}), SetCells(CZuLEngine::m_vplAdjacencyMatrix)) << "the first waits for the second";
  EXPECT_FALSE(CZuLEngine::m_bVPLsHaveCycles) << "the walk never entered the loop";
}

// The walk itself leaves no forward connection inside a level; the tie-break is checked on a level
// laid out by hand.
TEST_F(BusSort, SiblingsWithFewerForwardConnectionsIntoTheirLevelComeFirstInAStableOrder) {
  ZuVPL* p = Add(false);
  ZuVPL* q = Add(false);
  ZuVPL* r = Add(false);
  ZuVPL* s = Add(false);
  ZuVPL* deeper = Add(false);
  // SortVPLs, which would give the depths, does not run here, so they are set by hand.
  for (ZuVPL* v : {p, q, r, s}) v->m_iDepth = 1;
  deeper->m_iDepth = 2;
  Feed(r, q);
  Feed(s, q);                    // q: two into its level
  Feed(q, p);                    // p: one
  Feed(r, p)->m_bFeedback = 1;   // not counted
  Feed(deeper, s);               // not into its level
  // Sorts positions 0 to 3 only, which leaves the deeper instance at 4. R and s tie at no counted
  // connection and keep the order they were added in.
  CZuLEngine::SortSiblingVPLs(CZuLEngine::m_arrayVPLs, 1, 0, 4);
  EXPECT_EQ((std::vector<ZuVPL*>{r, s, p, q, deeper}), Order());
}

TEST_F(BusSort, SixtyFiveInstancesGrowTheMatrixToSixtyFiveSquareAndLeaveNoOldCell) {
  // Every cell of the smaller matrix is set first, so one carried over by the growth would show up
  // in the comparison with the chain.
  ASSERT_EQ(ZU_Success, CZuLEngine::m_vplAdjacencyMatrix.Init(64, 64));
  for (ZuUInt32 x = 0; x < 64; ++x)
    for (ZuUInt32 y = 0; y < 64; ++y) CZuLEngine::m_vplAdjacencyMatrix.Set(x, y);
  for (int i = 0; i < 65; ++i) Add();

  ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs());
  EXPECT_EQ(65u, CZuLEngine::m_vplAdjacencyMatrix.Rows());
  EXPECT_EQ(65u, CZuLEngine::m_vplAdjacencyMatrix.Cols());
  // 65 x 65 = 4225 cells, and (4225 + 31) / 8 = 532 bytes, or 133 words of 32 bits.
  EXPECT_EQ(532u, CZuLEngine::m_vplAdjacencyMatrix.SizeInBytes());
  std::set<Cell> chain;
  // All 65 instances are top-level and each waits for the next one: 64 cells, from (0, 1) to (63,
  // 64).
  for (ZuUInt32 i = 0; i < 64; ++i) chain.insert(Cell(i, i + 1));
  EXPECT_EQ(chain, SetCells(CZuLEngine::m_vplAdjacencyMatrix));

  // A smaller list keeps the larger matrix, cleared.
  Clear();
  ZuVPL* t = Add();
  Feed(t, Add(false));
  ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs());
  EXPECT_EQ(65u, CZuLEngine::m_vplAdjacencyMatrix.Rows());
  EXPECT_EQ((std::set<Cell>{{0, 1}}), SetCells(CZuLEngine::m_vplAdjacencyMatrix));
}

TEST_F(BusSort, AnEmptyListIsCleanAfterASortAndItsMatrixCleared) {
  ASSERT_EQ(ZU_Success, CZuLEngine::m_vplAdjacencyMatrix.Init(64, 64));
  CZuLEngine::m_vplAdjacencyMatrix.Set(3, 4);
  // Nothing was added, so the flag is raised by hand; with a clean list the sort would not get as
  // far as clearing the cell (3, 4).
  CZuLEngine::m_bVPLsDirty = true;
  ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs());
  EXPECT_FALSE(CZuLEngine::m_bVPLsDirty);
  EXPECT_TRUE(SetCells(CZuLEngine::m_vplAdjacencyMatrix).empty());
}

// Random graphs, checked against a longest-path computation of their own.
TEST_F(BusSort, RandomGraphsSortEveryInputAfterItsParentAndGiveAnAcyclicJobGraph) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937 rng(25);
  int nCyclic = 0;
  for (int round = 0; round < 60; ++round) {
    Clear();
    NextTick();
    const ZuUInt32 n = 1 + rng() % 200;
    const bool bLoops = round % 3 == 2;
    // Instance i may only feed instances of lower index: a DAG, plus some back edges when bLoops.
    std::vector<ZuVPL*> v;
    for (ZuUInt32 i = 0; i < n; ++i) v.push_back(Add(i < 3));
    std::vector<std::vector<ZuUInt32>> inputs(n);
    for (ZuUInt32 i = 3; i < n; ++i) {
      std::set<ZuUInt32> parents;
      // This first parent gives every instance from 3 on a way to one of the tops, so none is left
      // unreached at -1. The set drops repeated draws, so a pair is connected at most once here.
      parents.insert(rng() % i);
      const ZuUInt32 extra = rng() % 3;
      for (ZuUInt32 k = 0; k < extra; ++k) parents.insert(rng() % i);
      for (ZuUInt32 p : parents) {
        Feed(v[p], v[i]);
        inputs[p].push_back(i);
      }
    }
    if (bLoops)
      for (ZuUInt32 k = 0; k < n / 10; ++k) {
        const ZuUInt32 from = rng() % n, to = rng() % n;
        // The lower index sends into the higher one, against the direction of the other
        // connections. That closes a loop only if the higher one also reaches the lower, so not
        // every round with such sends has a cycle; an equal pair is skipped.
        if (from < to) Feed(v[to], v[from], ConnectionType_UserDefSend);  // into a deeper instance
      }
    // Until here the array was already in an order that fits the connections; the shuffle takes
    // that help away.
    std::shuffle(CZuLEngine::m_arrayVPLs.begin(), CZuLEngine::m_arrayVPLs.end(), rng);

    ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs()) << round;
    ASSERT_EQ(n, CZuLEngine::m_arrayVPLs.Length());
    // Expected depth: the longest path from an instance without outputs (0, 1, 2 are the tops).
    std::vector<int> depth(n, -1);
    // Each input has a higher index than the instance it feeds, so depth[i] is final by the time
    // the loop reaches i. With loops there is no longest path, and the computation is left out.
    for (ZuUInt32 i = 0; i < n && !bLoops; ++i) {
      if (i < 3) depth[i] = 0;
      for (ZuUInt32 in : inputs[i]) depth[in] = std::max(depth[in], depth[i] + 1);
    }
    const CZuAdjacencyMatrix& m = CZuLEngine::m_vplAdjacencyMatrix;
    for (ZuUInt32 i = 0; i < n; ++i) {
      if (!bLoops) {
        EXPECT_EQ(depth[i], v[i]->m_iDepth) << round << " " << i;
      }
      for (ZuMixConnection* c = v[i]->m_connections.First(); c; c = c->pNextLightItem) {
        const ZuUInt32 parent = IndexOf(c->GetOutputBus()), self = IndexOf(v[i]);
        // A feedback connection may point either way in the array and needs no cell, so it is held
        // to neither check below.
        if (c->m_bFeedback) {
          EXPECT_TRUE(bLoops);
          continue;
        }
        EXPECT_LT(parent, self) << round;
        EXPECT_TRUE(m.Get(parent, self)) << round;
      }
    }
    // With each wait going to a higher position, no chain of waits can come back to its start.
    for (const Cell& cell : SetCells(m)) EXPECT_LT(cell.first, cell.second) << "a job waits only for later jobs";
    if (!bLoops) {
      EXPECT_FALSE(CZuLEngine::m_bVPLsHaveCycles);
    }
    nCyclic += CZuLEngine::m_bVPLsHaveCycles ? 1 : 0;
  }
  EXPECT_GT(nCyclic, 5) << "the loops were found";
}

TEST_F(BusSort, ASortWithoutMemoryKeepsTheListDirtyAndSucceedsLater) {
  ZuVPL* t = Add();
  ZuVPL* prev = t;
  for (int i = 0; i < 70; ++i) {
    ZuVPL* p = Add(false);
    Feed(prev, p);
    // These sends straight to the top are shorter paths, so the depths stay those of the chain, 1
    // to 70.
    if (i % 2) Feed(t, p, ConnectionType_GameDefSend);
    prev = p;
  }
  // Scratch blocks made on demand and given back two ticks later, so that each run starts without one.
  ZU::TempAlloc::InitSettings settings[ZU::TempAlloc::Type_NUM];
  ZU::TempAlloc::GetDefaultSettings(settings);
  settings[0].uMinimumBlockCount = 0;
  settings[0].uMaximumUnusedBlocks = 0;
  ZU::TempAlloc::Term();
  ASSERT_EQ(ZU_Success, ZU::TempAlloc::Init(settings));
  auto sort = [&]() {
    CZuLEngine::m_bVPLsDirty = true;
    const ZURESULT e = CZuLEngine::SortVPLs();
    if (e != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, e);
      EXPECT_TRUE(CZuLEngine::m_bVPLsDirty);
    }
    // Gives the matrix's memory back, so the next run has to allocate it again and can fail there
    // too.
    CZuLEngine::m_vplAdjacencyMatrix.Term();
    NextTick();
    NextTick();
    return e == ZU_Success;
  };
  ASSERT_TRUE(sort()) << "once, so that the allocator's own list of blocks has its room";
  const long failing = SweepAllocationFailures(sort);
  EXPECT_GE(failing, 2) << "the matrix and the scratch memory can both fail";
  ZU::TempAlloc::Term();
  ZU::TempAlloc::GetDefaultSettings(settings);
  ASSERT_EQ(ZU_Success, ZU::TempAlloc::Init(settings));

  CZuLEngine::m_bVPLsDirty = true;
  ASSERT_EQ(ZU_Success, CZuLEngine::SortVPLs());
  EXPECT_EQ(t, Order()[0]);
  EXPECT_EQ(70, Order().back()->m_iDepth);
}

// ---------------------------------------------------------------------------------------------------
// The matrix

TEST_F(BusSort, MatrixCellsAreRowMajorBitsAndTheIteratorVisitsThemInOrder) {
  CZuAdjacencyMatrix m;
  EXPECT_EQ(ZU_InvalidParameter, m.Init(0, 4));
  EXPECT_EQ(ZU_InvalidParameter, m.Init(4, 0));
  EXPECT_EQ(ZU_InvalidParameter, m.Init(0x10000, 0x10000)) << "cells past 32-bit indices";
  EXPECT_TRUE(m.Begin() == m.End());

  ASSERT_EQ(ZU_Success, m.Init(5, 7));
  EXPECT_EQ(8u, m.SizeInBytes()) << "35 cells: (35 + 31) / 8 bytes";
  // The bit is x * 7 + y, with 7 the number of columns: 4 * 7 + 6 = 34. The cells are set out of
  // order, so the order seen below is the iterator's own.
  m.Set(4, 6);  // bit 34: word 1, bit 2
  m.Set(2, 3);  // bit 17
  m.Set(0, 0);
  m.Set(1, 4);  // bit 11
  m.Set(5, 0);  // outside: ignored
  // Without a range check this would be bit 7, which belongs to the cell (1, 0).
  m.Set(0, 7);
  EXPECT_EQ((1u << 0) | (1u << 11) | (1u << 17), m.pData[0]);
  EXPECT_EQ(1u << 2, m.pData[1]);
  EXPECT_TRUE(m.Get(2, 3));
  EXPECT_FALSE(m.Get(3, 2));
  EXPECT_FALSE(m.Get(5, 0));
  std::vector<Cell> visited;
  for (CZuAdjacencyMatrix::Iterator it = m.Begin(); it != m.End(); ++it) visited.push_back(Cell(it.x, it.y));
  EXPECT_EQ((std::vector<Cell>{{0, 0}, {1, 4}, {2, 3}, {4, 6}}), visited);
  CZuAdjacencyMatrix::Iterator end = m.End();
  // The end stands at the matrix's dimensions and one past its last word; 35 cells take two words.
  EXPECT_EQ(5u, end.x);
  EXPECT_EQ(7u, end.y);
  EXPECT_EQ(2u, end.uWord);

  ASSERT_EQ(ZU_Success, m.Resize(40, 40));
  EXPECT_TRUE(m.Begin() == m.End()) << "a resized matrix is zeroed";
  // A resize that fails does not fall back to the 40 x 40 matrix: the sizes and pData go to zero,
  // and reading and iterating then find no cells.
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, m.Resize(50, 50));
  MemHooks::FailAt(0);
  EXPECT_EQ(0u, m.Rows());
  EXPECT_EQ(0u, m.Cols());
  EXPECT_EQ(nullptr, m.pData);
  EXPECT_TRUE(m.Begin() == m.End());
  EXPECT_FALSE(m.Get(0, 0));
}

}  // namespace
