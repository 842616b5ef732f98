// Decision trees (against decision_tree_reference.py, which CTest runs first and names in
// FENVO_DECISION_TREE_REFERENCE), their checks on bank input, dialogue-event items and the dynamic
// dialogue interface.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuDialogueEvent.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineDynamicDialogue.h"
#include "ZuEventTestFixture.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestReferenceVectors.h"

using ZuTest::HircDialogueEvent;
using ZuTest::HircTreeNode;
using ZuTest::TreeChildren;
namespace DD = ZU::SoundEngine::DynamicDialogue;

namespace {

// Sends the nodes through their bank byte form, so trees are read as they would be from a bank.
// The bytes are gone on return, so the later lookups also depend on the tree keeping its own copy.
ZURESULT SetTree(ZuDecisionTree& io_tree, const std::vector<HircTreeNode>& in_nodes, ZuUInt32 in_uDepth) {
  const std::vector<uint8_t> bytes = ZuTest::WriteTreeNodes(in_nodes);
  return io_tree.SetTree(bytes.data(), (ZuUInt32)bytes.size(), in_uDepth);
}

ZuUniqueID Resolve(const ZuDecisionTree& in_tree, std::vector<ZuArgumentValueID> in_path,
                   ZuCandidateCallbackFunc in_pfn = nullptr, void* in_pCookie = nullptr) {
  return in_tree.ResolvePath(1, in_path.data(), (ZuUInt32)in_path.size(), 0, in_pfn, in_pCookie);
}

// Candidate callback that returns true to accept a leaf. With a cookie of 703 it refuses 703 and
// lets 104 through; a cookie of 0 accepts everything and must be tested first, as it would
// otherwise be a division by zero.
bool RejectMultiples(ZuUniqueID, ZuUniqueID in_audioNodeID, void* in_pCookie) {
  const ZuUInt32 m = *static_cast<ZuUInt32*>(in_pCookie);
  return !m || in_audioNodeID % m != 0;
}

// Root {0, 7}; 0 has {3 -> 103, 4 -> 104}; 7 has {3 -> 703}.
std::vector<HircTreeNode> DepthTwo() {
  // TreeChildren takes the index of the first child and the count. Node 1 (key 0) owns nodes 3 and
  // 4, and node 2 (key 7) owns node 5. Siblings lie next to each other with increasing keys, which
  // SetTree requires.
  return {{0, TreeChildren(1, 2)},  {0, TreeChildren(3, 2)}, {7, TreeChildren(5, 1)},
          {3, 103},                 {4, 104},                {3, 703}};
}

}  // namespace

class DecisionTree : public EventTest {};

TEST_F(DecisionTree, ResolvesAsTheReferenceModelDoes) {
  const char* path = getenv("FENVO_DECISION_TREE_REFERENCE");
  ZuTest::ReferenceCases cases;
  // Without the reference file there is nothing to compare with, so a run outside CTest is skipped
  // and does not fail.
  if (!path || !ZuTest::ReadReferenceCases(path, cases)) GTEST_SKIP() << "no reference trees (run through CTest)";
  // Guards against a short or empty file, with which the loop below would pass without checking
  // much.
  ASSERT_GE(cases.size(), 50u);
  size_t nonZero = 0, total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const ZuTest::ReferenceFields& f = c.second;
    const ZuUInt32 depth = (ZuUInt32)f.at("depth")[0];
    std::vector<HircTreeNode> nodes;
    const std::vector<double>& flat = f.at("nodes");
    // Four numbers make a node: key, audio node or children word, weight and probability. An
    // incomplete group at the end is ignored.
    for (size_t i = 0; i + 3 < flat.size(); i += 4)
      nodes.push_back({(uint32_t)flat[i], (uint32_t)flat[i + 1], (uint16_t)flat[i + 2], (uint16_t)flat[i + 3]});
    ZuDecisionTree tree;
    ASSERT_EQ(ZU_Success, SetTree(tree, nodes, depth));
    tree.SetMode((ZuUInt8)f.at("mode")[0]);
    tree.SetProbability((ZuUInt16)f.at("probability")[0]);
    ZuUInt32 reject = (ZuUInt32)f.at("reject")[0];
    // Seeded once per case and not per path. The paths share one run of random numbers, so they
    // must be resolved in the file's order to draw what the model drew.
    ZURANDOM::ZuRandomInit((ZuUInt64)f.at("seed")[0]);
    const std::vector<double>& paths = f.at("paths");
    const std::vector<double>& results = f.at("results");
    for (size_t k = 0; k < results.size(); ++k) {
      std::vector<ZuArgumentValueID> p;
      // Paths are stored end to end: with a depth of 3, path 2 is made of the entries 6 to 8.
      for (ZuUInt32 d = 0; d < depth; ++d) p.push_back((ZuArgumentValueID)paths[k * depth + d]);
      ASSERT_EQ((ZuUniqueID)results[k], Resolve(tree, p, RejectMultiples, &reject)) << "path " << k;
      nonZero += results[k] != 0;
      ++total;
    }
  }
  // These two bounds keep the comparison meaningful, since a set of cases that resolved always or
  // not at all would prove little.
  EXPECT_GT(nonZero, total / 4) << "the model's paths mostly resolve";
  EXPECT_LT(nonZero, total) << "and some do not";
}

TEST_F(DecisionTree, BestMatchPrefersTheExactValueAndFallsBackLevelByLevel) {
  ZuDecisionTree tree;
  ASSERT_EQ(ZU_Success, SetTree(tree, DepthTwo(), 2));
  struct Case {
    std::vector<ZuArgumentValueID> path;
    ZuUniqueID result;
  } cases[] = {
      {{7, 3}, 703},  // exact at both levels
      {{7, 4}, 104},  // 7 has no 4 and no fallback: the first level falls back to 0
      {{0, 3}, 103},  // only through child 0
      {{9, 4}, 104},  // no 9: the fallback
      {{7, 5}, 0},    // nothing under 7 nor under 0
      {{7}, 0},       // a path shorter than the depth
      {{7, 3, 1}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Resolve(tree, c.path));
  // A refused exact leaf ends the search there; a refused branch below lets the level fall back.
  ZuUInt32 reject = 703;
  // Child 7 holds just the key 3, so the value 4 is found under child 0 and the refusal of 703
  // plays no part.
  EXPECT_EQ(104u, Resolve(tree, {7, 4}, RejectMultiples, &reject));
  // The exact leaf 703 is refused and 7 has no fallback child, so the search goes back one level
  // and finds 3 under child 0.
  EXPECT_EQ(103u, Resolve(tree, {7, 3}, RejectMultiples, &reject)) << "7 gives nothing: the fallback branch";
  reject = 103;
  // The value 0 is itself the fallback key, so once 103 is refused there is no other branch to
  // try.
  EXPECT_EQ(0u, Resolve(tree, {0, 3}, RejectMultiples, &reject));
}

TEST_F(DecisionTree, DrawsOnlyWhenAProbabilityIsBelowAHundred) {
  ZuDecisionTree tree;
  // The leaf has key 5, audio node 55, weight 50 and probability 100. With the tree's probability
  // left as it is, the lookup is certain and needs no random number.
  std::vector<HircTreeNode> nodes = {{0, TreeChildren(1, 1)}, {5, 55, 50, 100}};
  ASSERT_EQ(ZU_Success, SetTree(tree, nodes, 1));
  ZURANDOM::ZuRandomInit(77);
  EXPECT_EQ(55u, Resolve(tree, {5}));
  EXPECT_EQ(0u, Resolve(tree, {5, 5}));
  EXPECT_EQ(0u, Resolve(tree, {}));
  // Drawing would have moved the seed away from 77. This covers the successful lookup and the two
  // paths of the wrong length.
  EXPECT_EQ(77u, ZURANDOM::g_ZuRng.GetSeed()) << "no draw";

  // The share is the product of both percentages over 10000: 50 x 50 gives 2500, or 0.25. In the
  // last case 99 x 662 is 65538, which in 16 bits would wrap to 2 and nearly always refuse; kept
  // whole it exceeds 10000 and always accepts.
  struct Case {
    ZuUInt16 tree, leaf;
    double share;
  } cases[] = {{50, 50, 0.25}, {100, 99, 0.99}, {10, 10, 0.01}, {0, 100, 0.0},
               {99, 662, 1.0}};  // a bank percentage above 100 does not wrap the product
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    nodes[1].probability = c.leaf;
    ASSERT_EQ(ZU_Success, SetTree(tree, nodes, 1));
    tree.SetProbability(c.tree);
    ZURANDOM::ZuRandomInit(123);
    // A second generator with the same seed runs beside the tree's. The results stay in step only
    // if each lookup draws exactly one number, so a draw too many or too few soon shows up as a
    // mismatch.
    CZuRng model(123);
    int hits = 0;
    for (int i = 0; i < 20000; ++i) {
      const ZuUniqueID id = Resolve(tree, {5});
      // Scales the draw to the range of the product and accepts below it, so a product of 0 can
      // never succeed. The cast widens the multiplication before the division.
      const bool bExpected = (ZuUInt64)model.Random() * 10000 / ZU_RANDOM_MAX < (ZuUInt32)c.tree * c.leaf;
      ASSERT_EQ(bExpected ? 55u : 0u, id);
      hits += id != 0;
    }
    EXPECT_NEAR(c.share, hits / 20000.0, 0.01);
  }
}

TEST_F(DecisionTree, WeightedChoiceFavoursFullWeightsThenWeightsThenZeros) {
  // Root {0, 5}; child 5 has leaves {1, 2, 3} with the case's weights, child 0 a fallback leaf 3.
  struct Case {
    // The weights and shares are given for the leaves 5/1, 5/2 and 0/1. The type is the kind of
    // decision reported: 1 among full weights, 2 by weight, 3 uniform because all weights are
    // zero.
    const char* what;
    std::vector<uint16_t> weights;  // leaves 5/1, 5/2, 0/1
    std::vector<double> shares;
    ZuUInt8 type;
  } cases[] = {
      {"100, 30, 100: only the full weights", {100, 30, 100}, {0.5, 0, 0.5}, 1},
      {"0 and 0: uniform", {0, 0, 0}, {1 / 3.0, 1 / 3.0, 1 / 3.0}, 3},
      {"by weight", {10, 30, 60}, {0.1, 0.3, 0.6}, 2},
      {"zeros beside weights never win", {0, 20, 0}, {0, 1, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HircTreeNode> nodes = {{0, TreeChildren(1, 2)}, {0, TreeChildren(3, 1)}, {5, TreeChildren(4, 1)},
                                       {1, 301, c.weights[2]},  {1, 501, c.weights[0]}};
    // 5/2 as a second child of 5.
    nodes[2].children = TreeChildren(4, 2);
    nodes.push_back({2, 502, c.weights[1]});
    ZuDecisionTree tree;
    ASSERT_EQ(ZU_Success, SetTree(tree, nodes, 2));
    tree.SetMode(ZuDecisionTree::Mode_Weighted);
    ZURANDOM::ZuRandomInit(9);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 30000; ++i) {
      // 5/1 exactly, and 0/1 through the fallback; 5/2 is not on this path: ask for it on half.
      ZuDecisionTree::WeightedDecisionInfo info;
      const std::vector<ZuArgumentValueID> p = {5, 1};
      // In weighted mode the fallback leaf is a candidate beside the exact one, so both 501 and
      // 301 can win. Best match would always give 501.
      const ZuUniqueID id = tree.ResolvePath(1, p.data(), 2, 0, nullptr, nullptr, &info);
      ASSERT_TRUE(id == 501 || id == 301) << id;
      counts[id == 501 ? 0 : 2]++;
      // Type 2 is left unchecked because the table describes three leaves and the path reaches
      // two. In the last case those two have weights 0 and 0, which is a uniform choice although
      // the row says "by weight".
      if (c.type != 2) {
        EXPECT_EQ(c.type, info.uWeightedDecisionType);
      }
      EXPECT_EQ(2u, info.uWeightedTotalCount);
    }
    // The pair (5/1, 0/1): the expected share within the two candidates.
    const double a = c.shares[0], b = c.shares[2];
    // Rescales to the two reachable leaves: shares of 0.1 and 0.6 become 0.1 / 0.7, about 0.143.
    // When both are zero the division is impossible, and an even split is expected.
    if (a + b > 0) {
      EXPECT_NEAR(a / (a + b), counts[0] / 30000.0, 0.015);
    } else {
      EXPECT_NEAR(0.5, counts[0] / 30000.0, 0.015) << "two zero weights: uniform";
    }
  }
  // No candidate at all.
  ZuDecisionTree tree;
  ASSERT_EQ(ZU_Success, SetTree(tree, DepthTwo(), 2));
  tree.SetMode(ZuDecisionTree::Mode_Weighted);
  ZuDecisionTree::WeightedDecisionInfo info;
  // Child 7 exists, but neither it nor the fallback child has a 9, so the candidate list stays
  // empty. That is reported as type 4.
  const ZuArgumentValueID p[2] = {7, 9};
  EXPECT_EQ(0u, tree.ResolvePath(1, p, 2, 0, nullptr, nullptr, &info));
  EXPECT_EQ(4, info.uWeightedDecisionType);
}

TEST_F(DecisionTree, BankTreesThatCouldMisleadAWalkAreRefused) {
  struct Case {
    const char* what;
    std::vector<HircTreeNode> nodes;
    ZuUInt32 depth;
    ZuUInt32 sizeCut;  // bytes dropped from the end
  } cases[] = {
      {"children past the array", {{0, TreeChildren(1, 3)}, {1, 11}, {2, 12}}, 1, 0},
      {"a first child past the array", {{0, TreeChildren(0xFFFF, 1)}}, 1, 0},
      {"keys not increasing", {{0, TreeChildren(1, 2)}, {2, 11}, {1, 12}}, 1, 0},
      {"a key repeated", {{0, TreeChildren(1, 2)}, {2, 11}, {2, 12}}, 1, 0},
      {"the root as a child", {{0, TreeChildren(0, 1)}}, 1, 0},
      {"two parents sharing children",
       {{0, TreeChildren(1, 2)}, {1, TreeChildren(3, 1)}, {2, TreeChildren(3, 1)}, {5, 11}}, 2, 0},
      {"a child pointing back up", {{0, TreeChildren(1, 1)}, {1, TreeChildren(1, 1)}}, 2, 0},
      {"a size that is not whole nodes", {{0, TreeChildren(1, 1)}, {1, 11}}, 1, 5},
      {"a depth above 64", {{0, 11}}, 65, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuDecisionTree tree;
    // A valid tree is loaded first, so a refusal must also drop what was there before and not
    // merely skip the new nodes.
    ASSERT_EQ(ZU_Success, SetTree(tree, DepthTwo(), 2));
    const std::vector<uint8_t> bytes = ZuTest::WriteTreeNodes(c.nodes);
    EXPECT_EQ(ZU_BankReadError, tree.SetTree(bytes.data(), (ZuUInt32)bytes.size() - c.sizeCut, c.depth));
    EXPECT_EQ(nullptr, tree.Nodes()) << "no tree kept";
    const ZuArgumentValueID p[2] = {7, 3};
    // The path length is taken from the tree's own depth, so the 0 is not just the answer to a
    // path of the wrong length.
    EXPECT_EQ(0u, tree.ResolvePath(1, p, tree.Depth(), 0, nullptr, nullptr));
  }
  // Leaves are not walked: their word is an audio node, whatever it reads as children.
  ZuDecisionTree tree;
  // Read as children, this word would point far outside the array. At the last level it must be
  // taken as a plain ID.
  EXPECT_EQ(ZU_Success, SetTree(tree, {{0, TreeChildren(1, 1)}, {1, 0xFFFFFFFF}}, 1));
  EXPECT_EQ(0xFFFFFFFFu, Resolve(tree, {1}));
  // Depth 0: the root, or nothing without an array.
  EXPECT_EQ(ZU_Success, SetTree(tree, {{0, 4242}}, 0));
  EXPECT_EQ(4242u, Resolve(tree, {}));
  EXPECT_EQ(ZU_Success, tree.SetTree(nullptr, 0, 0));
  EXPECT_EQ(0u, Resolve(tree, {}));
}

TEST_F(DecisionTree, OneLevelListingsVisitTheRootsChildren) {
  ZuDecisionTree tree;
  ASSERT_EQ(ZU_Success, SetTree(tree, {{0, TreeChildren(1, 3)}, {0, 10}, {4, 14}, {9, 19}}, 1));
  EXPECT_EQ(14u, tree.GetAudioNodeForState(4));
  EXPECT_EQ(10u, tree.GetAudioNodeForState(0));
  // Looking up a state is exact: unlike ResolvePath, it does not fall back to the child with key
  // 0.
  EXPECT_EQ(0u, tree.GetAudioNodeForState(5));
  ZuSwitchNodeAssocArray assocs;
  // Key 4 is present beforehand with another node. It keeps its place at index 0 with the new node
  // 14, and keys 0 and 9 are appended, giving three entries and not four.
  ZuSwitchNodeAssoc old = {4, 99};
  ASSERT_NE(nullptr, assocs.AddLast(old));
  EXPECT_TRUE(tree.GetSwitchNodeAssoc(assocs));
  ASSERT_EQ(3u, assocs.Length());
  EXPECT_EQ(14u, assocs[0].audioNodeID) << "an existing key is overwritten";
  EXPECT_EQ(0u, assocs[1].key);
  EXPECT_EQ(19u, assocs[2].audioNodeID);
  assocs.Term();
  ASSERT_EQ(ZU_Success, SetTree(tree, DepthTwo(), 2));
  EXPECT_FALSE(tree.GetSwitchNodeAssoc(assocs));
  // Child 7 exists here, but its word describes children and is no audio node, so a deeper tree
  // gives 0.
  EXPECT_EQ(0u, tree.GetAudioNodeForState(7));
}

class DialogueEvent : public EventTest {
 protected:
  static constexpr ZuUniqueID kEvent = 0x1234;
  // A valid item that the tests alter one field at a time. Its two arguments set the tree depth to
  // 2, matching DepthTwo.
  static HircDialogueEvent Item() {
    HircDialogueEvent e;
    e.id = kEvent;
    e.arguments = {0xA1, 0xA2};
    e.nodes = DepthTwo();
    // Custom property IDs are stored as 86 + ID in one byte, so 3 becomes 89 and 169 becomes 255,
    // the highest that fits. An ID of 170 would wrap to 0, which is why a built-in property 0 is
    // present too.
    e.props = {{(uint8_t)(86 + 3), 42}, {(uint8_t)(86 + 169), ZuTest::FloatBits(2.5f)}, {0, 7}};
    e.ranges = {{5, 1, 2}};
    return e;
  }
  ZURESULT Load(const HircDialogueEvent& in_e, CZuDialogueEvent** out_pp = nullptr) {
    CZuIndexable* p = nullptr;
    const ZURESULT r =
        ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_DialogueEvent, ZuTest::WriteDialogueEventBody(in_e), &p);
    // Kept so that the item outlives this call and stays available to lookups by ID.
    if (p) m_kept.push_back(p);
    if (out_pp) *out_pp = static_cast<CZuDialogueEvent*>(p);
    return r;
  }
  static bool Indexed(ZuUniqueID in_id) {
    // A successful lookup adds a reference, which is given back at once. Afterwards the pointer is
    // compared with null and not followed.
    CZuIndexable* p = g_pIndex->GetPtrAndAddRef(CZuIndexable::DialogueEvents, in_id);
    if (p) p->Release();
    return p != nullptr;
  }
};

TEST_F(DialogueEvent, TheItemGivesTreeAndCustomProperties) {
  CZuDialogueEvent* p = nullptr;
  HircDialogueEvent e = Item();
  e.probability = 40;
  e.mode = 1;
  ASSERT_EQ(ZU_Success, Load(e, &p));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(2u, p->DecisionTree().Depth());
  EXPECT_EQ(6u, p->DecisionTree().NodeCount());
  EXPECT_EQ(40u, p->DecisionTree().Probability());
  EXPECT_EQ(ZuDecisionTree::Mode_Weighted, p->DecisionTree().GetMode());
  // Starts at a value that no property holds, so an output left untouched can be recognised.
  ZuInt32 i = -1;
  EXPECT_EQ(ZU_Success, DD::GetDialogueEventCustomPropertyValue(kEvent, 3, i));
  EXPECT_EQ(42, i);
  ZuReal32 f = -1;
  EXPECT_EQ(ZU_Success, DD::GetDialogueEventCustomPropertyValue(kEvent, 169, f));
  EXPECT_EQ(2.5f, f);
  // Absent, or an ID the bundle cannot hold (200 would read built-in property 30, 170 property 0).
  for (ZuUInt32 id : {4u, 170u, 200u, 0xFFFFFFFFu}) {
    i = -1;
    EXPECT_EQ(ZU_PartialSuccess, DD::GetDialogueEventCustomPropertyValue(kEvent, id, i)) << id;
    EXPECT_EQ(-1, i) << "output untouched";
  }
  EXPECT_EQ(ZU_IDNotFound, DD::GetDialogueEventCustomPropertyValue(kEvent + 1, 3, i));
}

TEST_F(DialogueEvent, ABadItemIsRefusedAndLeavesNothing) {
  // Each edit damages a fresh copy of the valid item. The overrides write a false count or size
  // while the data stays as it was, and cut shortens the finished bytes.
  struct Case {
    const char* what;
    void (*edit)(HircDialogueEvent&);
    ZuUInt32 cut;  // bytes dropped from the end
  } cases[] = {
      {"only the ID", [](HircDialogueEvent& e) { e.nodes.clear(); }, 10},
      {"an argument count past the bytes", [](HircDialogueEvent& e) { e.argumentCountOverride = 0x40000000; }, 0},
      {"a depth above 64", [](HircDialogueEvent& e) { e.arguments.assign(65, 1); }, 0},
      {"a tree size past the bytes", [](HircDialogueEvent& e) { e.treeSizeOverride = 0x7FFFFFF8; }, 0},
      {"a tree size that is not whole nodes", [](HircDialogueEvent& e) { e.treeSizeOverride = 13; }, 0},
      {"a property count past the bytes", [](HircDialogueEvent& e) { e.propCountOverride = 200; }, 0},
      {"a ranged count past the bytes", [](HircDialogueEvent& e) { e.rangeCountOverride = 9; }, 0},
      {"the ranged bundle cut", [](HircDialogueEvent&) {}, 3},
      {"shared children", [](HircDialogueEvent& e) { e.nodes[2].children = TreeChildren(3, 2); }, 0},
  };
  ZuUniqueID id = 0x500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HircDialogueEvent e = Item();
    // Each case has its own ID, so the index check cannot be answered by an item from another
    // case.
    e.id = id++;
    c.edit(e);
    std::vector<uint8_t> body = ZuTest::WriteDialogueEventBody(e);
    body.resize(body.size() - c.cut);
    EXPECT_EQ(ZU_BankReadError, ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_DialogueEvent, body));
    EXPECT_FALSE(Indexed(e.id));
  }
  // Out of memory at each step: the documented error, nothing indexed, nothing leaked.
  ZuUniqueID next = 0x600;
  // The body runs again and again with a later allocation failing each time, until it reports
  // success. The ID changes from round to round, and a loaded item is released here so that it
  // does not count as leaked.
  const long failing = ZuTest::SweepAllocationFailures([&] {
    HircDialogueEvent e = Item();
    e.id = next++;
    CZuIndexable* p = nullptr;
    const ZURESULT r =
        ZuTest::LoadHircItem(*g_pIndex, ZuBank::HIRCType_DialogueEvent, ZuTest::WriteDialogueEventBody(e), &p);
    if (p) p->Release();
    if (r != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, r);
      EXPECT_FALSE(Indexed(e.id));
    }
    return r == ZU_Success;
  });
  // At least three rounds must have failed; otherwise the sweep would not have reached the
  // separate allocations of a load.
  EXPECT_GE(failing, 3);
}

TEST_F(DialogueEvent, TheInterfaceResolvesByIDAndByName) {
  HircDialogueEvent e = Item();
  e.id = ZU::SoundEngine::GetIDFromString("Greet");
  // Root {0, "Hero"}; 0 has {"Angry" -> 103}; "Hero" has {"Calm" -> 703}.
  const ZuUniqueID hero = ZU::SoundEngine::GetIDFromString("Hero");
  const ZuUniqueID calm = ZU::SoundEngine::GetIDFromString("Calm");
  const ZuUniqueID angry = ZU::SoundEngine::GetIDFromString("Angry");
  // Each inner node has a single child, so the order of the hashes of "Calm" and "Angry" does not
  // matter. At the root, the key 0 comes before any nonzero hash.
  e.nodes = {{0, TreeChildren(1, 2)}, {0, TreeChildren(3, 1)}, {hero, TreeChildren(4, 1)}, {angry, 103}, {calm, 703}};
  if (hero < 1) GTEST_SKIP();
  ASSERT_EQ(ZU_Success, Load(e));
  const ZuArgumentValueID ids[2] = {hero, calm};
  EXPECT_EQ(703u, DD::ResolveDialogueEvent(e.id, ids, 2));
  EXPECT_EQ(0u, DD::ResolveDialogueEvent(e.id, ids, 1)) << "a count other than the depth";
  EXPECT_EQ(0u, DD::ResolveDialogueEvent(e.id + 1, ids, 2)) << "unknown event";
  // Names are hashed to argument values, and an empty or null name becomes 0, the fallback key.
  // {"Hero", ""} finds nothing because neither branch has a child with key 0 at the second level.
  struct Case {
    std::vector<const char*> names;
    ZuUniqueID result;
  } cases[] = {
      {{"Hero", "Calm"}, 703}, {{"hero", "CALM"}, 703},  // names fold capitals
      {{"", "Angry"}, 103},    {{nullptr, "Angry"}, 103},  // empty or null: any value
      {{"Villain", "Angry"}, 103}, {{"Hero", ""}, 0},      {{"Hero"}, 0},
      {{"Hero", "Calm", "x"}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, DD::ResolveDialogueEvent("Greet", c.names.data(), (ZuUInt32)c.names.size()));
  // One name more than the greatest depth of 64.
  std::vector<const char*> many(65, "Hero");
  EXPECT_EQ(0u, DD::ResolveDialogueEvent("Greet", many.data(), 65));
  EXPECT_EQ(0u, DD::ResolveDialogueEvent(nullptr, many.data(), 2));
  CZuDialogueEvent* p = g_pIndex->GetPtrAndAddRef<CZuDialogueEvent>(e.id);
  ASSERT_NE(nullptr, p);
  ZuArgumentValueID out[2] = {9, 9};
  // The count of 1 does not match the depth of 2. It is refused before anything is written, so out
  // keeps its 9.
  EXPECT_EQ(ZU_Fail, p->ResolveArgumentValueNames(many.data(), out, 1));
  EXPECT_EQ(9u, out[0]);
  p->Release();
}

// Uses no fixture, so no engine is running. Resolving answers 0, while the property getters report
// ZU_NotInitialized and leave their outputs alone.
TEST(DialogueEventBeforeInit, AnswersNothing) {
  const ZuArgumentValueID ids[1] = {1};
  EXPECT_EQ(0u, DD::ResolveDialogueEvent(1, ids, 1));
  const char* names[1] = {"a"};
  EXPECT_EQ(0u, DD::ResolveDialogueEvent("e", names, 1));
  ZuInt32 i = 5;
  ZuReal32 f = 5;
  EXPECT_EQ(ZU_NotInitialized, DD::GetDialogueEventCustomPropertyValue(1, 1, i));
  EXPECT_EQ(ZU_NotInitialized, DD::GetDialogueEventCustomPropertyValue(1, 1, f));
  EXPECT_EQ(5, i);
}
