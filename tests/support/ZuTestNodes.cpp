/*
 * Test doubles for the node hierarchy that record what the engine calls on them and can be told to
 * refuse. Creation takes the object's memory from the engine's memory manager and builds it in
 * place. A bus and its child are linked both ways, and each link holds one reference on the bus.
 */
#include "ZuTestNodes.h"

#include <algorithm>
#include <new>

#include "ZU/SoundEngine/Common/ZuActionParams.h"

namespace ZuTest {

TestNode* TestNode::Create(ZuUniqueID in_id, bool in_bIsBus) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(TestNode));
  return p ? ::new (p) TestNode(in_id, in_bIsBus) : nullptr;
}

ZURESULT TestNode::PrepareData() {
  // A refused prepare is not counted, so m_iPrepared returns to zero when successful calls and
  // UnPrepareData pair up.
  if (m_prepareResult == ZU_Success) ++m_iPrepared;
  return m_prepareResult;
}

void TestNode::UnPrepareData() { --m_iPrepared; }

void TestNode::ExecuteAction(ActionParams& in_params) {
  m_actionTypes.push_back((int)in_params.eType);
  if (m_pfnOnAction) m_pfnOnAction(*this, m_pActionCookie);
}

void TestNode::RecalcNotification(bool, bool) { ++m_iNumRecalcs; }

TestBus* TestBus::Create(ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(TestBus));
  return p ? ::new (p) TestBus(in_id) : nullptr;
}

ZURESULT TestBus::AddChildInternal(CZuParameterNodeBase* in_pChild) {
  if (m_addResult != ZU_Success) return m_addResult;
  if (in_pChild->ParentBus()) return ZU_ChildAlreadyHasAParent;
  m_children.push_back(in_pChild);
  in_pChild->ParentBus(this);
  AddRef();
  return ZU_Success;
}

void TestBus::RemoveChild(CZuParameterNodeBase* in_pChild) {
  auto it = std::find(m_children.begin(), m_children.end(), in_pChild);
  if (it == m_children.end()) return;
  m_children.erase(it);
  in_pChild->ParentBus(nullptr);
  // Released last, since this may drop the last reference on the bus.
  Release();
}

}  // namespace ZuTest
