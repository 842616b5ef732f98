/*
 * Handles the copying and release of a continuation list's steps, each step being a container with
 * its play state or a multi-play node with its alternate list.
 */
#include "ZU/SoundEngine/Common/ZuContinuationList.h"

#include <new>

CZuContinueListItem::~CZuContinueListItem() {
  if (m_pContainerInfo) m_pContainerInfo->Destroy();
  m_pContainerInfo = nullptr;
  m_pMultiPlayNode.Reset();
  m_pContainer.Reset();
}

CZuContinueListItem& CZuContinueListItem::operator=(const CZuContinueListItem& in_r) {
  if (this == &in_r) return *this;
  m_pContainer = in_r.m_pContainer;
  // The old info goes first, so a step never keeps info that belonged to its former container.
  if (m_pContainerInfo) m_pContainerInfo->Destroy();
  m_pContainerInfo = nullptr;
  // The clone is sized by the source container's playlist, so a source without a container leaves
  // this step without info.
  if (in_r.m_pContainerInfo && in_r.m_pContainer)
    m_pContainerInfo = in_r.m_pContainerInfo->Clone(in_r.m_pContainer->GetPlaylistLength());
  m_LoopingInfo = in_r.m_LoopingInfo;
  m_pMultiPlayNode = in_r.m_pMultiPlayNode;
  m_pAlternateContList = in_r.m_pAlternateContList;
  return *this;
}

CZuContinuationList* CZuContinuationList::Create() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuContinuationList));
  return p ? ::new (p) CZuContinuationList() : nullptr;
}

void CZuContinuationList::Term() {
  // The alternate lists go back first: a node may release the list it holds, which may reach
  // steps still here.
  for (ZuUInt32 i = 0; i < m_listItems.Length(); ++i) {
    CZuContinueListItem& item = m_listItems[i];
    if (item.m_pMultiPlayNode && item.m_pAlternateContList)
      item.m_pMultiPlayNode->ContUnrefList(item.m_pAlternateContList);
  }
  m_listItems.Term();
}
