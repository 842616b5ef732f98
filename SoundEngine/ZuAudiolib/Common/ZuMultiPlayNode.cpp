#include "ZU/SoundEngine/Common/ZuMultiPlayNode.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuMultiPlayNode* CZuMultiPlayNode::Create(ZuUniqueID in_id) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuMultiPlayNode));
  return p ? ::new (p) CZuMultiPlayNode(in_id) : nullptr;
}

void CZuMultiPlayNode::ContUnrefList(CZuContinuationList* in_pList) {
  ZuSeamCalls::Record("CZuMultiPlayNode::ContUnrefList", (ZuUInt64)(ZuUIntPtr)in_pList);
}

CZuContinuationList* CZuMultiPlayNode::ContGetList(CZuContinuationList* in_pAlternateList) {
  ZuSeamCalls::Record("CZuMultiPlayNode::ContGetList", (ZuUInt64)(ZuUIntPtr)in_pAlternateList);
  return nullptr;
}
