// Seam: the multi-play node, as far as continuation lists reach into it. Holds the place of the
// shared-continuation node that comes with the containers; it records its calls.
#pragma once

#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

class CZuContinuationList;

class CZuMultiPlayNode : public CZuParameterNodeBase {
 public:
  // Null when out of memory.
  static CZuMultiPlayNode* Create(ZuUniqueID in_id);

  // One child fewer for that list.
  virtual void ContUnrefList(CZuContinuationList* in_pList);
  // The continuation list that the chain goes on with after this node (with a reference), or null;
  // the stand-in has none.
  virtual CZuContinuationList* ContGetList(CZuContinuationList* in_pAlternateList);
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_SwitchCntr; }

 protected:
  explicit CZuMultiPlayNode(ZuUniqueID in_id) : CZuParameterNodeBase(in_id, false) {}
};
