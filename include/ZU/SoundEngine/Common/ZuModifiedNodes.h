// The nodes and buses that hold values set for one game object (slot 4); they are told to drop
// those values when the object goes.
#pragma once

#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuList2.h"
#include "ZU/SoundEngine/Common/ZuObjectIDext.h"

class CZuParameterNodeBase;

typedef CZuList2<FenvoObjectIDext, const FenvoObjectIDext&, ZuAllocAndFree, ZuMemID_Object> ZuModifiedNodeList;

// Appends the node once; ZU_Fail when out of memory.
ZURESULT ZuAddModifiedNode(ZuModifiedNodeList& io_list, const CZuParameterNodeBase* in_pNode);

class CZuModifiedNodes : public CZuTrackedGameObjComponent<CZuModifiedNodes, GameObjComponentIdx_ModifiedNodes> {
 public:
  ~CZuModifiedNodes() override;

  ZURESULT SetNodeAsModified(const CZuParameterNodeBase* in_pNode) {
    return ZuAddModifiedNode(m_ListModifiedNodes, in_pNode);
  }

  ZuModifiedNodeList m_ListModifiedNodes;
};
