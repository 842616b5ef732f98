// Nodes for tests of the hierarchy: a plain node of either table, and a bus that takes nodes as its
// routed children (each child holds a reference on its bus, as on a parent).
#pragma once

#include <vector>

#include "ZU/SoundEngine/Common/ZuParameterNode.h"

namespace ZuTest {

class TestNode : public CZuParameterNode {
 public:
  // Null when out of memory.
  static TestNode* Create(ZuUniqueID in_id, bool in_bIsBus = false);
  ZuNodeCategory NodeCategory() override { return m_bIsBusCategory ? ZuNodeCategory_Bus : ZuNodeCategory_Sound; }

  // Counted calls of the node's operations that tests look at.
  ZURESULT PrepareData() override;
  void UnPrepareData() override;
  void ExecuteAction(ActionParams& in_params) override;
  void RecalcNotification(bool in_bLiveEdit, bool in_bLog) override;
  // A node that loops forever answers for itself unless the walk stops below it.
  bool IsInfiniteLooping(const CZuParameterNodeBase* in_pInstigator) override {
    return m_bLoopsForever || CZuParameterNode::IsInfiniteLooping(in_pInstigator);
  }

  ZURESULT m_prepareResult = ZU_Success;
  bool m_bLoopsForever = false;
  int m_iPrepared = 0;
  int m_iNumRecalcs = 0;
  std::vector<int> m_actionTypes;
  // Called from ExecuteAction, so a test can change the tree during a walk.
  void (*m_pfnOnAction)(TestNode& io_node, void* in_pCookie) = nullptr;
  void* m_pActionCookie = nullptr;

 protected:
  TestNode(ZuUniqueID in_id, bool in_bIsBus) : CZuParameterNode(in_id, in_bIsBus) {}
};

class TestBus : public TestNode {
 public:
  static TestBus* Create(ZuUniqueID in_id);
  ZURESULT AddChildInternal(CZuParameterNodeBase* in_pChild) override;
  void RemoveChild(CZuParameterNodeBase* in_pChild) override;
  CZuParameterNodeBase* GetMixingBus() override { return m_bMixing ? this : (m_pParentNode ? m_pParentNode->GetMixingBus() : nullptr); }

  std::vector<CZuParameterNodeBase*> m_children;
  bool m_bMixing = true;
  ZURESULT m_addResult = ZU_Success;

 private:
  explicit TestBus(ZuUniqueID in_id) : TestNode(in_id, true) {}
};

}  // namespace ZuTest
