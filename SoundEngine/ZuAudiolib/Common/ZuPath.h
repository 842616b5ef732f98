// Seam: stands in for a 3D automation path until paths exist. It holds only the listener rotations
// captured for a path that does not follow the listener's orientation; its calls record themselves.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"

class CZuPath {
 public:
  struct ListenerRotation {
    ZuGameObjectID listenerID;
    ZuReal32 matrix[9];  // rows: side, top, front
  };

  CZuPath() {}
  ~CZuPath() { m_NoFollowOrientationRotationMatrices.Term(); }

  // InitRotationMatrixForListener for each listener of the set.
  void InitRotationMatricesForNoFollowMode(const ZuListenerSet& in_listeners);
  // Finds or appends the listener's entry and copies its current rotation into it; null (and no
  // entry) for an object that is not a listener or when the entry cannot be stored.
  const ZuReal32* InitRotationMatrixForListener(ZuGameObjectID in_listener);
  // The rotation captured for the listener, captured now on first use.
  const ZuReal32* GetRotationMatrixForListener(ZuGameObjectID in_listener);

  ZuArray<ListenerRotation, const ListenerRotation&, ZuArrayAllocatorNoAlign<ZuMemID_Object>>
      m_NoFollowOrientationRotationMatrices;

 private:
  CZuPath(const CZuPath&) = delete;
  CZuPath& operator=(const CZuPath&) = delete;
  ZuUInt32 Find(ZuGameObjectID in_listener) const;
};
