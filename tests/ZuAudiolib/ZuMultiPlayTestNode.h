// A multi-play node with nothing of its own: the shared continuation as a switch or layer has it.
#pragma once

#include <new>

#include "ZU/SoundEngine/Common/ZuMultiPlayNode.h"

class ZuTestMultiPlayNode : public CZuMultiPlayNode {
 public:
  static ZuTestMultiPlayNode* Create(ZuUniqueID in_id, bool in_bContinuous = false) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(ZuTestMultiPlayNode));
    if (!p) return nullptr;
    ZuTestMultiPlayNode* pNode = ::new (p) ZuTestMultiPlayNode(in_id, in_bContinuous);
    pNode->Init();
    return pNode;
  }
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_LayerCntr; }
  bool IsContinuousPlayback() override { return m_bContinuous; }

  bool m_bContinuous;

 private:
  ZuTestMultiPlayNode(ZuUniqueID in_id, bool in_bContinuous) : CZuMultiPlayNode(in_id), m_bContinuous(in_bContinuous) {}
};
