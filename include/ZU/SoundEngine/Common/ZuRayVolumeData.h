// One emitter-listener ray of an instance and its attenuation results, and the fast trigonometry
// that positioning measures rays with.
#pragma once

#include <math.h>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

typedef ZuUInt32 ZuRayID;

enum ZuRayCategory : ZuUInt8 {
  ZuRayCategory_Direct = 1,
  ZuRayCategory_Transmission = 2,
  ZuRayCategory_Diffraction = 4,
  ZuRayCategory_RoomSend = 8,
  ZuRayCategory_Api = 16,
  ZuRayCategory_ApiExSpatialAudio = 32,
};

struct ZuEmitterListenerPair {
  ZuEmitterListenerPair()
      : emitter(),
        fDistance(0.f),
        fEmitterAngle(0.f),
        fListenerAngle(0.f),
        fDryMixGain(1.f),
        fGameDefAuxMixGain(1.f),
        fUserDefAuxMixGain(1.f),
        fOcclusion(0.f),
        fObstruction(0.f),
        fDiffraction(0.f),
        fTransmissionLoss(0.f),
        fSpread(0.f),
        fAperture(100.f),
        fScalingFactor(1.f),
        fPathGain(1.f),
        uEmitterChannelMask(~(ZuChannelMask)0),
        id(0),
        m_uListenerID(0) {}

  ZuWorldTransform emitter;
  ZuReal32 fDistance;
  ZuReal32 fEmitterAngle;
  ZuReal32 fListenerAngle;
  ZuReal32 fDryMixGain;
  ZuReal32 fGameDefAuxMixGain;
  ZuReal32 fUserDefAuxMixGain;
  ZuReal32 fOcclusion;
  ZuReal32 fObstruction;
  ZuReal32 fDiffraction;
  ZuReal32 fTransmissionLoss;
  ZuReal32 fSpread;
  ZuReal32 fAperture;
  ZuReal32 fScalingFactor;
  ZuReal32 fPathGain;
  ZuChannelMask uEmitterChannelMask;
  ZuRayID id;
  ZuGameObjectID m_uListenerID;
};

struct ZuRayVolumeData : public ZuEmitterListenerPair {
  ZuRayVolumeData() : fConeInterp(1.f), fLPF(0.f), fHPF(0.f) {}
  ZuReal32 fConeInterp;
  ZuReal32 fLPF;
  ZuReal32 fHPF;
};

typedef ZuArray<ZuRayVolumeData> ZuVolumeDataArray;

namespace ZuMath {

// Clamped to [-1, 1]; NaN reads as 0.
inline ZuReal32 ClampUnit(ZuReal32 in_f) {
  if (in_f > 1.0f) return 1.0f;
  if (in_f < -1.0f) return -1.0f;
  return in_f == in_f ? in_f : 0.0f;
}

// p(a) without its constant: the arcsine's polynomial in |x|, single precision.
inline ZuReal32 FastAsinPoly(ZuReal32 a) {
  return (((((84.31466f * a - 242.71996f) * a + 262.81305f) * a - 131.11235f) * a + 29.66154f) * a - 1.4518384f) * a;
}

// Arcsine of a value in [-1, 1]; sign(0) is 0, so asin(0) is 0.
inline ZuReal32 FastAsin(ZuReal32 in_x) {
  const ZuReal32 x = ClampUnit(in_x);
  if (x == 0.0f) return 0.0f;
  const ZuReal32 p = FastAsinPoly(fabsf(x)) + 0.0328437f;
  return x > 0.0f ? p : -p;
}

// Arccosine of a value in [-1, 1]; acos(1) is 0.0328511, not 0.
inline ZuReal32 FastAcos(ZuReal32 in_u) {
  const ZuReal32 u = ClampUnit(in_u);
  const ZuReal32 q = FastAsinPoly(fabsf(u));
  return u >= 0.0f ? 1.5379527f - q : 1.6036401f + q;
}

// Angle of x over z, 0 along +z, positive towards +x, in [-pi, pi].
inline ZuReal32 FastAtanXOverZ(ZuReal32 in_x, ZuReal32 in_z) {
  const ZuReal32 kHalfPi = 1.57079633f, kPi = 3.14159265f;
  if (in_z == 0.0f) return in_x > 0.0f ? kHalfPi : -kHalfPi;
  const ZuReal32 r = in_x / in_z;
  if (fabsf(r) >= 1.0f) return (in_x >= 0.0f ? kHalfPi : -kHalfPi) - r / (r * r + 0.28f);
  ZuReal32 a = r / (1.0f + 0.28f * r * r);
  if (in_z < 0.0f) a += in_x >= 0.0f ? kPi : -kPi;
  return a;
}

}  // namespace ZuMath
