/*
 * Resolves a path of argument values to an audio node through a tree held as one flat array.
 * SetTree reads the nodes from bank data and keeps them only if Check accepts their child ranges,
 * key order and links; the searches rely on this and do not test again. ResolvePath then spends
 * one path value per level, taking either the best match or a weighted draw among the matching
 * leaves, and applies the probabilities last. A child with key 0 is the fallback for any value.
 */
#include "ZU/SoundEngine/Common/ZuDecisionTree.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"

void ZuDecisionTree::Term() {
  if (m_pNodes) ZU::MemoryMgr::Free(ZuMemID_Event, m_pNodes);
  m_pNodes = nullptr;
  m_uNodeCount = 0;
}

// One walk from the root over the levels above the leaves; a node met twice (two parents sharing
// children, or a child pointing back up) would make later walks visit it again and again.
bool ZuDecisionTree::Check(const Node* in_pNodes, ZuUInt32 in_uCount, ZuUInt32 in_uDepth, ZuUInt8* io_pVisited,
                           ZuUInt32 in_uIndex, ZuUInt32 in_uLevel) {
  // A leaf's second word is an audio node ID, so it must not be read as a child range.
  if (in_uLevel >= in_uDepth) return true;
  const Node& n = in_pNodes[in_uIndex];
  const ZuUInt32 first = n.ChildIdx();
  const ZuUInt32 count = n.ChildCount();
  if ((ZuUInt64)first + count > in_uCount) return false;
  for (ZuUInt32 i = first; i < first + count; ++i) {
    // Strictly increasing keys are what FindChild's binary search needs. They also put a key of 0
    // first, the one place where the walks look for the fallback.
    if (i > first && in_pNodes[i].key <= in_pNodes[i - 1].key) return false;
    if (io_pVisited[i >> 3] & (1u << (i & 7))) return false;
    // One bit per node: node 10 is bit 2 of byte 1.
    io_pVisited[i >> 3] |= (ZuUInt8)(1u << (i & 7));
  }
  // Goes down only once the whole row is marked, so a child that points back into its own row is
  // caught.
  for (ZuUInt32 i = first; i < first + count; ++i)
    if (!Check(in_pNodes, in_uCount, in_uDepth, io_pVisited, i, in_uLevel + 1)) return false;
  return true;
}

ZURESULT ZuDecisionTree::SetTree(const void* in_pData, ZuUInt32 in_uSize, ZuUInt32 in_uDepth) {
  // The old tree goes first, so a refused one leaves no nodes behind and a depth of 0.
  Term();
  m_uDepth = 0;
  if (in_uDepth > kMaxDepth || in_uSize % kNodeBytes != 0 || (in_uSize && !in_pData)) return ZU_BankReadError;
  // An empty tree is valid: it keeps its depth, and ResolvePath gives 0 for it.
  if (in_uSize == 0) {
    m_uDepth = in_uDepth;
    return ZU_Success;
  }
  const ZuUInt32 count = in_uSize / kNodeBytes;
  Node* pNodes = static_cast<Node*>(ZU::MemoryMgr::Malloc(ZuMemID_Event, (size_t)count * sizeof(Node)));
  if (!pNodes) return ZU_InsufficientMemory;
  ZuReadCursor cur(in_pData, in_uSize);
  for (ZuUInt32 i = 0; i < count; ++i) {
    pNodes[i].key = cur.U32();
    pNodes[i].uChildrenOrAudioNode = cur.U32();
    pNodes[i].uWeight = cur.U16();
    pNodes[i].uProbability = cur.U16();
  }
  // Scratch for the check only, freed at once: trees are read on the bank thread, whose temporary
  // blocks would never age.
  const size_t uVisitedBytes = (size_t)count / 8 + 1;
  ZuUInt8* pVisited = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uVisitedBytes));
  if (!pVisited) {
    ZU::MemoryMgr::Free(ZuMemID_Event, pNodes);
    return ZU_InsufficientMemory;
  }
  memset(pVisited, 0, uVisitedBytes);
  pVisited[0] = 1;  // the root
  const bool bValid = Check(pNodes, count, in_uDepth, pVisited, 0, 0);
  ZU::MemoryMgr::Free(ZuMemID_Object, pVisited);
  if (!bValid) {
    ZU::MemoryMgr::Free(ZuMemID_Event, pNodes);
    return ZU_BankReadError;
  }
  m_pNodes = pNodes;
  m_uNodeCount = count;
  m_uDepth = in_uDepth;
  return ZU_Success;
}

const ZuDecisionTree::Node* ZuDecisionTree::FindChild(const Node& in_node, ZuArgumentValueID in_key) const {
  // Binary search without branches on the keys (siblings' keys are strictly increasing): the halving
  // step becomes a conditional move, which the unpredictable comparisons of a walk favour.
  ZuUInt32 n = in_node.ChildCount();
  if (n == 0) return nullptr;
  const Node* base = &m_pNodes[in_node.ChildIdx()];
  while (n > 1) {
    const ZuUInt32 half = n / 2;
    base = base[half].key <= in_key ? base + half : base;
    n -= half;
  }
  // The loop ends on the last key not above in_key, or on the first child if all are larger, hence
  // the final comparison. With keys 2, 5, 9 and in_key 7 it stops at 5 and returns null.
  return base->key == in_key ? base : nullptr;
}

const ZuDecisionTree::Node* ZuDecisionTree::TryChild(const Walk& in_walk, const Node& in_child,
                                                     ZuUInt32 in_uLevel) const {
  if (in_uLevel + 1 == m_uDepth) return Accepts(in_walk, in_child) ? &in_child : nullptr;
  return ResolveBestMatch(in_walk, in_child, in_uLevel + 1);
}

// Tries the exact child first and the fallback second, backing up when a branch fails. For the
// path 5, 7, a child 5 with neither 7 nor a fallback below it sends the search on to the root's
// key 0 child.
const ZuDecisionTree::Node* ZuDecisionTree::ResolveBestMatch(const Walk& in_walk, const Node& in_node,
                                                             ZuUInt32 in_uLevel) const {
  if (in_node.ChildCount() == 0) return nullptr;
  const ZuArgumentValueID v = in_walk.pPath[in_uLevel];
  const bool bLast = in_uLevel + 1 == m_uDepth;
  if (const Node* pExact = FindChild(in_node, v)) {
    const Node* p = TryChild(in_walk, *pExact, in_uLevel);
    // A leaf the callback refused ends the search at this node.
    if (p || bLast) return p;
  }
  const Node* pFirst = FirstChild(in_node);
  // When v is 0, the exact search has already tried this child.
  if (pFirst->key == 0 && v != 0) return TryChild(in_walk, *pFirst, in_uLevel);
  return nullptr;
}

void ZuDecisionTree::AddCandidate(const Walk& in_walk, const Node& in_leaf, WeightedCandidates& io_c) const {
  if (!Accepts(in_walk, in_leaf)) return;
  const Node* pLeaf = &in_leaf;
  // A leaf that could not be stored stays out of the counts too, so they keep matching the list
  // that the draw runs over.
  if (!io_c.nodes.AddLast(pLeaf)) return;
  if (in_leaf.uWeight == 100) ++io_c.uCount100;
  if (in_leaf.uWeight == 0) ++io_c.uCount0;
  io_c.uTotalWeight += in_leaf.uWeight;
}

void ZuDecisionTree::GatherWeighted(const Walk& in_walk, const Node& in_node, ZuUInt32 in_uLevel,
                                    WeightedCandidates& io_c) const {
  if (in_node.ChildCount() == 0) return;
  const ZuArgumentValueID v = in_walk.pPath[in_uLevel];
  const Node* pMatches[2] = {FindChild(in_node, v), nullptr};
  const Node* pFirst = FirstChild(in_node);
  // Without the test on v, a value of 0 would add the same child twice and double its weight.
  // Since both matches are followed at each level, a tree of depth 3 can yield up to 8 leaves.
  if (pFirst->key == 0 && v != 0) pMatches[1] = pFirst;
  for (const Node* p : pMatches) {
    if (!p) continue;
    if (in_uLevel + 1 == m_uDepth)
      AddCandidate(in_walk, *p, io_c);
    else
      GatherWeighted(in_walk, *p, in_uLevel + 1, io_c);
  }
}

// Leaves of weight 100 take precedence and share the draw evenly. Without them the draw follows
// the weights, and if the weights are all 0 it is even again.
const ZuDecisionTree::Node* ZuDecisionTree::ResolveWeighted(const Walk& in_walk, WeightedDecisionInfo& out_info) const {
  WeightedCandidates c;
  c.uCount100 = 0;
  c.uCount0 = 0;
  c.uTotalWeight = 0;
  GatherWeighted(in_walk, m_pNodes[0], 0, c);
  const ZuUInt32 n = c.nodes.Length();
  out_info.uWeightedTotalCount = n;
  const Node* pChosen = nullptr;
  if (n == 0) {
    out_info.uWeightedDecisionType = 4;
    out_info.uWeightedPossibleCount = 0;
  } else if (c.uCount100) {
    ZuUInt32 k = ZURANDOM::ZuRandom() % c.uCount100;
    // Only leaves of weight 100 count k down: with three of them and k = 1, the second is chosen.
    for (ZuUInt32 i = 0; i < n && !pChosen; ++i)
      if (c.nodes[i]->uWeight == 100 && k-- == 0) pChosen = c.nodes[i];
    out_info.uWeightedDecisionType = 1;
    out_info.uWeightedPossibleCount = c.uCount100;
  } else {
    const ZuUInt32 r = ZURANDOM::ZuRandom();
    if (c.uCount0 != n) {
      // The total is not 0 here, as at least one leaf has a weight. With weights 20, 0, 30, x from
      // 0 to 19 picks the first leaf and 20 to 49 the third; a leaf of weight 0 is never picked.
      ZuUInt64 x = r % c.uTotalWeight;
      for (ZuUInt32 i = 0; i < n && !pChosen; ++i) {
        if (c.nodes[i]->uWeight > x)
          pChosen = c.nodes[i];
        else
          x -= c.nodes[i]->uWeight;
      }
      out_info.uWeightedDecisionType = 2;
      out_info.uWeightedPossibleCount = n - c.uCount0;
    } else {
      pChosen = c.nodes[r % c.uCount0];
      out_info.uWeightedDecisionType = 3;
      out_info.uWeightedPossibleCount = c.uCount0;
    }
  }
  c.nodes.Term();
  return pChosen;
}

ZuUniqueID ZuDecisionTree::ResolvePath(ZuUniqueID in_eventID, const ZuArgumentValueID* in_pPath,
                                       ZuUInt32 in_uPathLength, ZuUInt32 /*in_idSequence*/,
                                       ZuCandidateCallbackFunc in_pfnCallback, void* in_pCookie,
                                       WeightedDecisionInfo* out_pInfo) const {
  WeightedDecisionInfo info = {4, 0, 0};
  // Written before the checks, so the caller has defined values even when the path is refused.
  if (out_pInfo) *out_pInfo = info;
  if (in_uPathLength != m_uDepth || !m_pNodes || (m_uDepth && !in_pPath)) return 0;
  const Walk walk = {in_eventID, in_pPath, in_pfnCallback, in_pCookie};
  const Node* pNode = nullptr;
  // At depth 0 the root is itself the leaf, and it is taken without asking the callback.
  if (m_uDepth == 0)
    pNode = &m_pNodes[0];
  else if (m_uMode == Mode_Weighted)
    pNode = ResolveWeighted(walk, info);
  else
    pNode = ResolveBestMatch(walk, m_pNodes[0], 0);
  if (out_pInfo) *out_pInfo = info;
  if (!pNode) return 0;
  // When both probabilities are full, no random number is drawn.
  if (m_uProbability > 99 && pNode->uProbability > 99) return pNode->AudioNodeID();
  // 32 bits for the product: bank percentages may exceed 100.
  const ZuUInt64 draw = (ZuUInt64)ZURANDOM::ZuRandom() * 10000u / ZU_RANDOM_MAX;
  // The product of two percentages is in ten-thousandths, like the draw: 50 and 50 give 2500, so
  // about a quarter of the draws pass.
  return draw < (ZuUInt32)m_uProbability * pNode->uProbability ? pNode->AudioNodeID() : 0;
}

// Looks for the state's own key only, with no turn to the fallback and no probability applied.
ZuUniqueID ZuDecisionTree::GetAudioNodeForState(ZuArgumentValueID in_stateID) const {
  if (m_uDepth != 1 || !m_pNodes) return 0;
  const Node& root = m_pNodes[0];
  for (ZuUInt32 i = root.ChildIdx(); i < (ZuUInt32)root.ChildIdx() + root.ChildCount(); ++i)
    if (m_pNodes[i].key == in_stateID) return m_pNodes[i].AudioNodeID();
  return 0;
}

bool ZuDecisionTree::GetSwitchNodeAssoc(ZuSwitchNodeAssocArray& io_assocs) const {
  if (m_uDepth != 1) return false;
  // An empty tree of depth 1 adds nothing and still succeeds.
  if (!m_pNodes) return true;
  const Node& root = m_pNodes[0];
  for (ZuUInt32 i = root.ChildIdx(); i < (ZuUInt32)root.ChildIdx() + root.ChildCount(); ++i) {
    const Node& n = m_pNodes[i];
    ZuSwitchNodeAssoc* pFound = nullptr;
    for (ZuSwitchNodeAssoc& a : io_assocs)
      if (a.key == n.key) pFound = &a;
    // A key already present gets the new node, so the array holds no second entry for it.
    if (pFound) {
      pFound->audioNodeID = n.AudioNodeID();
    } else if (ZuSwitchNodeAssoc* p = io_assocs.AddLast()) {
      p->key = n.key;
      p->audioNodeID = n.AudioNodeID();
    }
  }
  return true;
}
