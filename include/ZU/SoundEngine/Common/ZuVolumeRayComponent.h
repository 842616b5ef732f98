// The volume-ray component of a game object (slot 2): which built-in parameters are in use on the
// object, and the rebuild of its emitter-listener rays when the emitter moved.
#pragma once

#include "ZU/SoundEngine/Common/ZuGameObject.h"

class CZuVolumeRayComponent : public CZuIndexedGameObjComponent<GameObjComponentIdx_VolumeRay> {
 public:
  CZuVolumeRayComponent() : m_builtInUsage(0), m_uNumBuilds(0), m_uLastBuildMask(0) {}

  // Rebuilds the object's emitter-listener pairs and rays for the built-in parameters in the mask.
  // Until the positioning layer lands the rebuild only counts.
  void BuildCachedVolumeRays(ZuUInt16 in_mask) {
    ++m_uNumBuilds;
    m_uLastBuildMask = in_mask;
  }

  ZuUInt16 m_builtInUsage;  // bit n-1 while built-in parameter n is in use
  ZuUInt32 m_uNumBuilds;
  ZuUInt16 m_uLastBuildMask;
};
