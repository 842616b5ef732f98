// A decision tree: one level per argument, one node per argument value, leaves naming the audio
// node to play. Dialogue events resolve their argument values through it, music switch containers
// use its one-level listings. The node array comes from a bank and is checked once when it is set,
// so every walk afterwards visits each node at most once.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

typedef ZuUInt32 ZuArgumentValueID;

// Asked for every leaf a resolution considers; false rejects the leaf.
typedef bool (*ZuCandidateCallbackFunc)(ZuUniqueID in_eventID, ZuUniqueID in_audioNodeID, void* in_pCookie);

// The (key, audio node) pairs of a one-level tree.
struct ZuSwitchNodeAssoc {
  ZuArgumentValueID key;
  ZuUniqueID audioNodeID;
};
typedef ZuArray<ZuSwitchNodeAssoc, const ZuSwitchNodeAssoc&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuSwitchNodeAssocArray;

class ZuDecisionTree {
 public:
  enum Mode : ZuUInt8 { Mode_BestMatch = 0, Mode_Weighted = 1 };

  // The deepest tree a bank may give: the name form of a resolution keeps one ID per level on the
  // stack.
  static constexpr ZuUInt32 kMaxDepth = 64;
  static constexpr ZuUInt32 kNodeBytes = 12;

  struct Node {
    ZuArgumentValueID key;  // 0 matches any value
    ZuUInt32 uChildrenOrAudioNode;  // inner: first child index (low 16 bits), count (high); leaf: audio node
    ZuUInt16 uWeight;
    ZuUInt16 uProbability;

    ZuUInt16 ChildIdx() const { return (ZuUInt16)(uChildrenOrAudioNode & 0xFFFF); }
    ZuUInt16 ChildCount() const { return (ZuUInt16)(uChildrenOrAudioNode >> 16); }
    ZuUniqueID AudioNodeID() const { return uChildrenOrAudioNode; }
  };

  struct WeightedDecisionInfo {
    ZuUInt8 uWeightedDecisionType;  // 1 among weight 100, 2 by weight, 3 among weight 0, 4 none
    ZuUInt32 uWeightedPossibleCount;
    ZuUInt32 uWeightedTotalCount;
  };

  ZuDecisionTree() : m_uDepth(0), m_pNodes(nullptr), m_uNodeCount(0), m_uProbability(100), m_uMode(Mode_BestMatch) {}
  ~ZuDecisionTree() { Term(); }

  void Term();

  // Replaces the tree with the in_uSize bytes of bank nodes. ZU_BankReadError (no tree kept) for a
  // depth above kMaxDepth, a size that is not a whole number of nodes, children past the array, keys
  // of siblings not strictly increasing or a node reached twice from the root;
  // ZU_InsufficientMemory (no tree kept).
  ZURESULT SetTree(const void* in_pData, ZuUInt32 in_uSize, ZuUInt32 in_uDepth);

  void SetProbability(ZuUInt16 in_uProbability) { m_uProbability = in_uProbability; }
  void SetMode(ZuUInt8 in_uMode) { m_uMode = in_uMode; }
  ZuUInt32 Depth() const { return m_uDepth; }
  ZuUInt32 NodeCount() const { return m_uNodeCount; }
  ZuUInt16 Probability() const { return m_uProbability; }
  ZuUInt8 GetMode() const { return m_uMode; }
  const Node* Nodes() const { return m_pNodes; }

  // The audio node of the path, or 0 (a path length other than the depth, no match, rejected by the
  // callback, or the probability draw failed). out_pInfo, when given, tells how a weighted tree chose.
  ZuUniqueID ResolvePath(ZuUniqueID in_eventID, const ZuArgumentValueID* in_pPath, ZuUInt32 in_uPathLength,
                         ZuUInt32 in_idSequence = 0, ZuCandidateCallbackFunc in_pfnCallback = nullptr,
                         void* in_pCookie = nullptr, WeightedDecisionInfo* out_pInfo = nullptr) const;

  // A one-level tree's audio node for the state, or 0.
  ZuUniqueID GetAudioNodeForState(ZuArgumentValueID in_stateID) const;
  // A one-level tree: every child of the root as (key, audio node) into io_assocs (an existing key is
  // overwritten; entries that cannot be appended are skipped); false for any other depth.
  bool GetSwitchNodeAssoc(ZuSwitchNodeAssocArray& io_assocs) const;

 private:
  ZuDecisionTree(const ZuDecisionTree&) = delete;
  ZuDecisionTree& operator=(const ZuDecisionTree&) = delete;

  typedef ZuArray<const Node*, const Node*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> NodeArray;
  struct WeightedCandidates {
    NodeArray nodes;
    ZuUInt32 uCount100;
    ZuUInt32 uCount0;
    ZuUInt64 uTotalWeight;  // wide: bank weights are u16 and the leaves many
  };
  struct Walk {
    ZuUniqueID eventID;
    const ZuArgumentValueID* pPath;
    ZuCandidateCallbackFunc pfnCallback;
    void* pCookie;
  };

  const Node* ResolveBestMatch(const Walk& in_walk, const Node& in_node, ZuUInt32 in_uLevel) const;
  const Node* TryChild(const Walk& in_walk, const Node& in_child, ZuUInt32 in_uLevel) const;
  const Node* ResolveWeighted(const Walk& in_walk, WeightedDecisionInfo& out_info) const;
  void GatherWeighted(const Walk& in_walk, const Node& in_node, ZuUInt32 in_uLevel, WeightedCandidates& io_c) const;
  void AddCandidate(const Walk& in_walk, const Node& in_leaf, WeightedCandidates& io_c) const;
  // The child of the node with the key (binary search of its sorted children), or null.
  const Node* FindChild(const Node& in_node, ZuArgumentValueID in_key) const;
  const Node* FirstChild(const Node& in_node) const {
    return in_node.ChildCount() ? &m_pNodes[in_node.ChildIdx()] : nullptr;
  }
  bool Accepts(const Walk& in_walk, const Node& in_leaf) const {
    return !in_walk.pfnCallback || in_walk.pfnCallback(in_walk.eventID, in_leaf.AudioNodeID(), in_walk.pCookie);
  }
  static bool Check(const Node* in_pNodes, ZuUInt32 in_uCount, ZuUInt32 in_uDepth, ZuUInt8* io_pVisited,
                    ZuUInt32 in_uIndex, ZuUInt32 in_uLevel);

  ZuUInt32 m_uDepth;
  Node* m_pNodes;
  ZuUInt32 m_uNodeCount;
  ZuUInt16 m_uProbability;
  ZuUInt8 m_uMode;
};
