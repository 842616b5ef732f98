// One emitter-listener ray of an instance and its attenuation results, and the fast trigonometry
// that positioning measures rays with.
#pragma once

#include <math.h>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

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

namespace AsinDetail {
// p(a) = a (c0 a^5 + c1 a^4 + ... + c5): the arcsine's polynomial in |x| without its constant.
const ZuReal32 kPoly[6] = {84.31466f, -242.71996f, 262.81305f, -131.11235f, 29.66154f, -1.4518384f};
// acos(u) is kAcosPos - p(|u|) for u >= 0, kAcosNeg + p(|u|) below.
const ZuReal32 kAcosPos = 1.5379527f, kAcosNeg = 1.6036401f;

// In pairs (Estrin's form) rather than nested: about half the nested form's chain of dependent
// operations. T is a float or a 4-lane vector; the order of operations is the same for both.
template <class T, class Ops>
inline T Poly(T a) {
  const T a2 = Ops::Mul(a, a), a4 = Ops::Mul(a2, a2);
  const T lo = Ops::Add(Ops::Mul(Ops::Set(kPoly[4]), a), Ops::Set(kPoly[5]));
  const T mid = Ops::Add(Ops::Mul(Ops::Set(kPoly[2]), a), Ops::Set(kPoly[3]));
  const T hi = Ops::Add(Ops::Mul(Ops::Set(kPoly[0]), a), Ops::Set(kPoly[1]));
  return Ops::Mul(Ops::Add(Ops::Add(lo, Ops::Mul(a2, mid)), Ops::Mul(a4, hi)), a);
}
struct ScalarOps {
  static ZuReal32 Mul(ZuReal32 a, ZuReal32 b) { return a * b; }
  static ZuReal32 Add(ZuReal32 a, ZuReal32 b) { return a + b; }
  static ZuReal32 Set(ZuReal32 a) { return a; }
};
struct VectorOps {
  static ZuSimd::V4F32 Mul(ZuSimd::V4F32 a, ZuSimd::V4F32 b) { return ZuSimd::Mul(a, b); }
  static ZuSimd::V4F32 Add(ZuSimd::V4F32 a, ZuSimd::V4F32 b) { return ZuSimd::Add(a, b); }
  static ZuSimd::V4F32 Set(ZuReal32 a) { return ZuSimd::Set(a); }
};
}  // namespace AsinDetail

// p(a) without its constant: the arcsine's polynomial in |x|, single precision.
inline ZuReal32 FastAsinPoly(ZuReal32 a) { return AsinDetail::Poly<ZuReal32, AsinDetail::ScalarOps>(a); }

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
  return u >= 0.0f ? AsinDetail::kAcosPos - q : AsinDetail::kAcosNeg + q;
}

// FastAcos in four lanes, lane for lane the same bits (the same operations in the same order).
inline ZuSimd::V4F32 FastAcos_V4F32(ZuSimd::V4F32 in_u) {
  namespace S = ZuSimd;
  using namespace AsinDetail;
  // NaN lanes fail u == u and read 0, as ClampUnit has it.
  const S::V4F32 u = S::Select(S::CmpEq(in_u, in_u), S::Min(S::Max(in_u, S::Set(-1.0f)), S::Set(1.0f)), S::Set(0.0f));
  const S::V4F32 a = S::CastI32ToF32(S::AndI(S::CastF32ToI32(u), S::SetI(0x7FFFFFFF)));
  const S::V4F32 q = Poly<S::V4F32, VectorOps>(a);
  return S::Select(S::CmpGe(u, S::Set(0.0f)), S::Sub(S::Set(kAcosPos), q), S::Add(S::Set(kAcosNeg), q));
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
