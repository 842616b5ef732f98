// Which nodes an operation restricted to a node, or an exception list, reaches: a node covers its
// descendants, and a bus covers what routes into it. Walks are bounded, so that links a bank got
// wrong cannot loop.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuObjectIDext.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

namespace ZuNodeRule {

const ZuUInt32 kMaxDepth = 256;

inline CZuParameterNodeBase* ParentOf(const CZuParameterNodeBase* in_pNode) { return in_pNode->ParentNode(); }
inline CZuParameterNodeBase* BusOutputOf(const CZuParameterNodeBase* in_pNode) { return in_pNode->ParentBus(); }

// The first output bus on the node or its ancestors.
inline CZuParameterNodeBase* FirstOutputBus(CZuParameterNodeBase* in_pNode) {
  ZuUInt32 uDepth = 0;
  for (CZuParameterNodeBase* p = in_pNode; p && uDepth < kMaxDepth; p = ParentOf(p), ++uDepth)
    if (CZuParameterNodeBase* pBus = BusOutputOf(p)) return pBus;
  return nullptr;
}

// Calls in_fn on every bus of the target's output chain until it returns true.
template <class F>
bool AnyOutputBus(CZuParameterNodeBase* in_pTarget, F&& in_fn) {
  ZuUInt32 uDepth = 0;
  for (CZuParameterNodeBase* pBus = FirstOutputBus(in_pTarget); pBus && uDepth < kMaxDepth;
       pBus = BusOutputOf(pBus), ++uDepth)
    if (in_fn(pBus)) return true;
  return false;
}

// The target is the node, or lies below it: an ancestor for a node, on the output chain for a bus.
inline bool IsOrIsBelow(CZuParameterNodeBase* in_pNode, CZuParameterNodeBase* in_pTarget) {
  if (in_pTarget == in_pNode) return true;
  if (in_pNode->m_bIsBusCategory)
    return AnyOutputBus(in_pTarget, [in_pNode](CZuParameterNodeBase* b) { return b == in_pNode; });
  ZuUInt32 uDepth = 0;
  for (CZuParameterNodeBase* p = ParentOf(in_pTarget); p && uDepth < kMaxDepth; p = ParentOf(p), ++uDepth)
    if (p == in_pNode) return true;
  return false;
}

template <class T_LIST>
bool IsListed(const CZuParameterNodeBase* in_pNode, const T_LIST& in_list) {
  for (const FenvoObjectIDext& e : in_list)
    if (e.id == in_pNode->ID() && e.bIsBus == (bool)in_pNode->m_bIsBusCategory) return true;
  return false;
}

// The target, one of its ancestors or a bus of its output chain is in the list.
template <class T_LIST>
bool IsExcepted(CZuParameterNodeBase* in_pTarget, const T_LIST& in_list) {
  ZuUInt32 uDepth = 0;
  for (CZuParameterNodeBase* p = in_pTarget; p && uDepth < kMaxDepth; p = ParentOf(p), ++uDepth)
    if (IsListed(p, in_list)) return true;
  return AnyOutputBus(in_pTarget, [&in_list](CZuParameterNodeBase* b) { return IsListed(b, in_list); });
}

}  // namespace ZuNodeRule
