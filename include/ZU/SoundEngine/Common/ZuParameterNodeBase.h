// Seam: the node base, as far as actions and events reach into it (their targets, their parents
// and the listing of descendants). Holds the place of the node class that comes with the node
// base; it records its calls.
#pragma once

#include "ZU/SoundEngine/Common/ZuIndexable.h"

struct ZuObjectInfo {
  ZuUniqueID objID;
  ZuUniqueID parentID;
  ZuInt32 iDepth;
};

class CZuParameterNodeBase : public CZuIndexable {
 public:
  CZuParameterNodeBase() {}

  // 0 when the node has no parent.
  virtual ZuUniqueID ParentID() const { return 0; }

  // Appends the descendants (ID, parent ID, depth) from io_uIndex while it is below io_uCount; with
  // io_uCount 0 only counts them into io_uIndex.
  virtual void GetChildren(ZuUInt32& io_uCount, ZuObjectInfo* out_pInfos, ZuUInt32& io_uIndex, ZuInt32 in_iDepth);
};
