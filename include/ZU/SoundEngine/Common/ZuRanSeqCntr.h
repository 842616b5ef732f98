// Seam: the random/sequence container, as far as continuation steps reach into it. Holds the place
// of the container node that comes with the containers; it records its calls.
#pragma once

#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

class CZuRanSeqCntr : public CZuParameterNodeBase {
 public:
  // Null when out of memory.
  static CZuRanSeqCntr* Create(ZuUniqueID in_id, ZuUInt16 in_uPlaylistLength);

  ZuUInt16 GetPlaylistLength() const { return m_uPlaylistLength; }
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_RanSeqCntr; }

  ZuUInt16 m_uPlaylistLength;

 protected:
  CZuRanSeqCntr(ZuUniqueID in_id, ZuUInt16 in_uLength) : CZuParameterNodeBase(in_id, false), m_uPlaylistLength(in_uLength) {}
};
