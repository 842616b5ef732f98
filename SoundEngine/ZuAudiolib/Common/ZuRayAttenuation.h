// The arithmetic behind CZuListener::ComputeVolumeRays and ComputeFiltering3D, on what the instance's
// context tells of itself.
#pragma once

#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuAttenuation;

namespace ZuRayAttenuation {

struct Instance {
  CZuAttenuation* pAttenuation;  // null without one or with attenuation disabled
  bool bRoomBus;
  bool bReflectBus;
  bool bWeightedFilters;        // spatial-audio panning: filters weighed by the rays' energy
  ZuReal32 fConeOutsideVolume;  // the context's cone values, after game-parameter curves
  ZuReal32 fConeLoPass;
  ZuReal32 fConeHiPass;
};

// The room formula, with a the game units to meters (a product below 0 or NaN counts as 0).
void RoomGains(ZuVolumeDataArray& io_rays, ZuReal32 in_fGameUnitsToMeters);
void ComputeVolumes(const Instance& in_inst, ZuVolumeDataArray& io_rays);
// Stores each ray's LPF and HPF (rays of the listener only) and the connection's values.
void ComputeFiltering(const Instance& in_inst, ZuVolumeDataArray& io_rays, ZuGameObjectID in_listener,
                      ZuUInt32 in_eConnectionType, ZuReal32& out_fLPF, ZuReal32& out_fHPF);

}  // namespace ZuRayAttenuation
