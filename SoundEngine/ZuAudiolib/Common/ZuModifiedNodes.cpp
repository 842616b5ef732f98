/*
 * Remembers which nodes and busses were modified for one owner, and on destruction has those that
 * still exist unregister it. Entries are IDs with a bus flag and not pointers, so a node may
 * disappear meanwhile: the index lookup then finds nothing and it is skipped.
 */
#include "ZU/SoundEngine/Common/ZuModifiedNodes.h"

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

ZURESULT ZuAddModifiedNode(ZuModifiedNodeList& io_list, const CZuParameterNodeBase* in_pNode) {
  const FenvoObjectIDext ext{in_pNode->ID(), in_pNode->m_bIsBusCategory};
  // A node already listed counts as success and stays listed once.
  if (io_list.Exists(ext)) return ZU_Success;
  return io_list.AddLast(ext) ? ZU_Success : ZU_Fail;
}

CZuModifiedNodes::~CZuModifiedNodes() {
  // The owner is a registered object on its way out: each node drops what it holds for it.
  CZuRegisteredObj* pObj = static_cast<CZuRegisteredObj*>(m_pOwner);
  if (g_pIndex) {
    for (ZuModifiedNodeList::Iterator it = m_ListModifiedNodes.Begin(); it != m_ListModifiedNodes.End(); ++it) {
      const CZuIndexable::ZuIndexableType kind = it->bIsBus ? CZuIndexable::Busses : CZuIndexable::AudioNode;
      CZuParameterNodeBase* pNode = static_cast<CZuParameterNodeBase*>(g_pIndex->GetPtrAndAddRef(kind, it->id));
      if (!pNode) continue;
      pNode->Unregister(pObj);
      // Returns the reference GetPtrAndAddRef took.
      pNode->Release();
    }
  }
  m_ListModifiedNodes.Term();
}
