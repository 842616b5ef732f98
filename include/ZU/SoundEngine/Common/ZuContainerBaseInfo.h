// Seam: a container's playlist selection state and loop state, as continuation steps hold them.
// Holds the place of the random and sequence states that come with the containers; it records
// its calls.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuLoop {
  ZuInt16 lLoopCount;
  ZuUInt8 bIsEnabled : 1;
  ZuUInt8 bIsInfinite : 1;
};

class CZuContainerBaseInfo {
 public:
  // Null when out of memory.
  static CZuContainerBaseInfo* Create(ZuUInt16 in_uPlaylistLength);
  // A copy for a playlist of that length, or null.
  virtual CZuContainerBaseInfo* Clone(ZuUInt16 in_uPlaylistLength);
  virtual void Destroy();

  ZuUInt16 m_uPlaylistLength;

 protected:
  explicit CZuContainerBaseInfo(ZuUInt16 in_uLength) : m_uPlaylistLength(in_uLength) {}
  virtual ~CZuContainerBaseInfo() {}
};
