// The 3D panner: virtual point sources per input channel, spread and focused around the emitter's
// direction, panned onto 3D layouts (VBAP), planar rings, headphones or ambisonics. Also the 3D pan
// cache (the VBAP map of a layout) and the spread cache's point sets.
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan3D.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuAmbisonics.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPanTables.h"
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"
#include "ZU/SoundEngine/Common/ZuMath.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"

using namespace SpeakerPan::Spatialization;
using namespace ZuPanTables;

namespace {

const ZuReal32 kPi = 3.14159265f;
const ZuReal32 kHalfPi = 1.57079633f;
const ZuReal32 kDegToRad = 0.017453294f;
const ZuUInt32 kPlanarMask = 0x637;
const ZuUInt32 k3DMask = 0xFF9C0;
const ZuUInt32 kHeightMask = 0x3F800;
const ZuUInt32 kMaxOut = 36;

struct alignas(16) Point {
  ZuReal32 v[4];
};

ZuReal32 Clamp01(ZuReal32 v) {
  if (!(v > 0.f)) return 0.f;
  return v > 1.f ? 1.f : v;
}
bool Finite(ZuReal32 v) { return v - v == 0.f; }

void Identity(Matrix3& m) {
  memset(&m, 0, sizeof(m));
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.f;
}

// M v: the coordinates of v in the frame whose axes are M's rows.
ZuVector Project(const Matrix3& M, const ZuVector& v) {
  return ZuVector{M.m[0][0] * v.X + M.m[0][1] * v.Y + M.m[0][2] * v.Z, M.m[1][0] * v.X + M.m[1][1] * v.Y + M.m[1][2] * v.Z,
                  M.m[2][0] * v.X + M.m[2][1] * v.Y + M.m[2][2] * v.Z};
}
ZuVector Cross(const ZuVector& a, const ZuVector& b) {
  return ZuVector{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
bool UsableAxis(const ZuVector& v) {
  return Finite(v.X) && Finite(v.Y) && Finite(v.Z) && (v.X * v.X + v.Y * v.Y + v.Z * v.Z) > 0.f;
}

// One point of the inside contraction; the four-lane form below computes the same operations.
void ContractInsideOne(const ZuReal32* p, ZuReal32* o, ZuReal32 s) {
  const ZuReal32 x = p[0], y = p[1], z = p[2];
  const ZuReal32 r2 = x * x + y * y;
  ZuReal32 zc = z > -1.f ? z : -1.f;
  if (r2 < 1e-4f) zc = z >= 0.f ? 1.f : -1.f;
  const ZuReal32 zc2 = zc * zc;
  const ZuReal32 asinz = zc * (1.085865f + zc2 * (-0.35786f + 0.719088f * zc2));
  const ZuReal32 e = s * asinz + (1.f - s) * kHalfPi;
  const ZuReal32 e2 = e * e;
  const ZuReal32 nz = e * (1.f + e2 * (-0.16666655f + 0.00833216f * e2));
  const ZuReal32 q = 1.f - nz * nz;
  const ZuReal32 d = r2 * q;
  const ZuReal32 k = q * (1.f / sqrtf(d > 1e-4f ? d : 1e-4f));
  o[0] = x * k;
  o[1] = y * k;
  o[2] = nz;
  o[3] = 0.f;
}

void ContractOutsideOne(const ZuReal32* p, ZuReal32* o, ZuReal32 k) {
  const ZuReal32 x = p[0], y = p[1];
  const ZuReal32 z = (p[2] > -0.999f ? p[2] : -0.999f) + k;
  const ZuReal32 inv = 1.f / sqrtf(x * x + y * y + z * z);
  o[0] = x * inv;
  o[1] = y * inv;
  o[2] = z * inv;
  o[3] = 0.f;
}

ZuReal32 OutsideOffset(ZuReal32 s) { return 1.f / (ZuMath::FastSin(kPi * s) + 1e-4f); }

// 1 / sqrt and 1 / x of each lane: one correctly rounded instruction each where the lanes have
// them (the values of the scalar forms), else lane by lane (the 4-lane layer has neither).
#if defined(ZU_SIMD_SSE2)
inline ZuSimd::V4F32 InvSqrt4(const ZuSimd::V4F32& a) { return _mm_div_ps(_mm_set1_ps(1.f), _mm_sqrt_ps(a)); }
inline ZuSimd::V4F32 Recip4(const ZuSimd::V4F32& a) { return _mm_div_ps(_mm_set1_ps(1.f), a); }
#else
inline ZuSimd::V4F32 InvSqrt4(const ZuSimd::V4F32& a) {
  using namespace ZuSimd;
  return Set4(1.f / sqrtf(Lane(a, 0)), 1.f / sqrtf(Lane(a, 1)), 1.f / sqrtf(Lane(a, 2)), 1.f / sqrtf(Lane(a, 3)));
}
inline ZuSimd::V4F32 Recip4(const ZuSimd::V4F32& a) {
  using namespace ZuSimd;
  return Set4(1.f / Lane(a, 0), 1.f / Lane(a, 1), 1.f / Lane(a, 2), 1.f / Lane(a, 3));
}
#endif

void ContractInside4(const ZuReal32* in, ZuReal32* out, ZuReal32 s) {
  using namespace ZuSimd;
  V4F32 X = Load(in), Y = Load(in + 4), Z = Load(in + 8), W = Load(in + 12);
  Transpose4(X, Y, Z, W);
  const V4F32 r2 = Add(Mul(X, X), Mul(Y, Y));
  const V4F32 one = Set(1.f), minusOne = Set(-1.f);
  V4F32 zc = Select(CmpGt(Z, minusOne), Z, minusOne);
  zc = Select(CmpLt(r2, Set(1e-4f)), Select(CmpGe(Z, Set(0.f)), one, minusOne), zc);
  const V4F32 zc2 = Mul(zc, zc);
  const V4F32 asinz = Mul(zc, Add(Set(1.085865f), Mul(zc2, Add(Set(-0.35786f), Mul(Set(0.719088f), zc2)))));
  const V4F32 e = Add(Mul(Set(s), asinz), Set((1.f - s) * kHalfPi));
  const V4F32 e2 = Mul(e, e);
  const V4F32 nz = Mul(e, Add(one, Mul(e2, Add(Set(-0.16666655f), Mul(Set(0.00833216f), e2)))));
  const V4F32 q = Sub(one, Mul(nz, nz));
  const V4F32 d = Mul(r2, q);
  const V4F32 k = Mul(q, InvSqrt4(Select(CmpGt(d, Set(1e-4f)), d, Set(1e-4f))));
  V4F32 oX = Mul(X, k), oY = Mul(Y, k), oZ = nz, oW = Set(0.f);
  Transpose4(oX, oY, oZ, oW);
  Store(out, oX);
  Store(out + 4, oY);
  Store(out + 8, oZ);
  Store(out + 12, oW);
}

void ContractOutside4(const ZuReal32* in, ZuReal32* out, ZuReal32 k) {
  using namespace ZuSimd;
  V4F32 X = Load(in), Y = Load(in + 4), Z = Load(in + 8), W = Load(in + 12);
  Transpose4(X, Y, Z, W);
  const V4F32 lim = Set(-0.999f);
  const V4F32 z = Add(Select(CmpGt(Z, lim), Z, lim), Set(k));
  const V4F32 inv = InvSqrt4(Add(Add(Mul(X, X), Mul(Y, Y)), Mul(z, z)));
  V4F32 oX = Mul(X, inv), oY = Mul(Y, inv), oZ = Mul(z, inv), oW = Set(0.f);
  Transpose4(oX, oY, oZ, oW);
  Store(out, oX);
  Store(out + 4, oY);
  Store(out + 8, oZ);
  Store(out + 12, oW);
}

// p M for four points at a time (rows of M: the images of x, y and z), M's entries broadcast once
// per point set (the points' stores could otherwise be taken to change M).
struct Broadcast3 {
  ZuSimd::V4F32 m[3][3];
  explicit Broadcast3(const Matrix3& M) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = ZuSimd::Set(M.m[r][c]);
  }
};
void Transform4(const Broadcast3& M, const ZuReal32* in, ZuReal32* out) {
  using namespace ZuSimd;
  V4F32 X = Load(in), Y = Load(in + 4), Z = Load(in + 8), W = Load(in + 12);
  Transpose4(X, Y, Z, W);
  // Written out column by column: as a loop, the compiler kept the columns and M in memory.
  V4F32 o0 = Add(Add(Mul(X, M.m[0][0]), Mul(Y, M.m[1][0])), Mul(Z, M.m[2][0]));
  V4F32 o1 = Add(Add(Mul(X, M.m[0][1]), Mul(Y, M.m[1][1])), Mul(Z, M.m[2][1]));
  V4F32 o2 = Add(Add(Mul(X, M.m[0][2]), Mul(Y, M.m[1][2])), Mul(Z, M.m[2][2]));
  V4F32 o3 = Set(0.f);
  Transpose4(o0, o1, o2, o3);
  Store(out, o0);
  Store(out + 4, o1);
  Store(out + 8, o2);
  Store(out + 12, o3);
}
void TransformOne(const Matrix3& M, const ZuReal32* in, ZuReal32* out) {
  const ZuReal32 x = in[0], y = in[1], z = in[2];
  for (int c = 0; c < 3; ++c) out[c] = x * M.m[0][c] + y * M.m[1][c] + z * M.m[2][c];
  out[3] = 0.f;
}

// The channels of a standard configuration in buffer order, as (azimuth, elevation) rotation targets.
void ChannelFrame(ZuReal32 in_fAzDeg, ZuReal32 in_fElDeg, ZuVector& out_front, ZuVector& out_side) {
  const ZuReal32 a = in_fAzDeg * kDegToRad, e = in_fElDeg * kDegToRad;
  const ZuReal32 ce = in_fElDeg == 90.f ? 0.f : cosf(e), se = in_fElDeg == 90.f ? 1.f : sinf(e);
  out_front = ZuVector{ce * sinf(a), se, ce * cosf(a)};
  out_side = ZuVector{cosf(a), 0.f, -sinf(a)};
}

bool IsPlanarStandard(ZuChannelConfig in_cfg) {
  return in_cfg.eConfigType == ZU_ChannelConfigType_Standard &&
         ((in_cfg.uChannelMask & ~ZU_SPEAKER_LOW_FREQUENCY) & ~kPlanarMask) == 0;
}

// The output channel of each channel of a VBAP map without the front centre.
ZuUInt32 NoCentreChannel(ZuUInt32 k) { return k < 2 ? k : k + 1; }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Building blocks

namespace SpeakerPan {
namespace Spatialization {

template <>
void ContractPoints<ContractInside>(const ZuReal32* in, ZuUInt32 n, ZuReal32* out, ZuReal32 s) {
  ZuUInt32 i = 0;
  for (; i + 4 <= n; i += 4) ContractInside4(in + 4 * i, out + 4 * i, s);
  for (; i < n; ++i) ContractInsideOne(in + 4 * i, out + 4 * i, s);
}
template <>
void ContractPoints<ContractOutside>(const ZuReal32* in, ZuUInt32 n, ZuReal32* out, ZuReal32 s) {
  const ZuReal32 k = OutsideOffset(s);
  ZuUInt32 i = 0;
  for (; i + 4 <= n; i += 4) ContractOutside4(in + 4 * i, out + 4 * i, k);
  for (; i < n; ++i) ContractOutsideOne(in + 4 * i, out + 4 * i, k);
}
template <>
void ContractPointsScalar<ContractInsideScalar>(const ZuReal32* in, ZuUInt32 n, ZuReal32* out, ZuReal32 s) {
  for (ZuUInt32 i = 0; i < n; ++i) ContractInsideOne(in + 4 * i, out + 4 * i, s);
}
template <>
void ContractPointsScalar<ContractOutsideScalar>(const ZuReal32* in, ZuUInt32 n, ZuReal32* out, ZuReal32 s) {
  const ZuReal32 k = OutsideOffset(s);
  for (ZuUInt32 i = 0; i < n; ++i) ContractOutsideOne(in + 4 * i, out + 4 * i, k);
}

void Contract(const ZuReal32* in, ZuUInt32 n, ZuReal32* out, ZuReal32 s) {
  if (s > 0.5f)
    ContractPoints<ContractInside>(in, n, out, s);
  else
    ContractPoints<ContractOutside>(in, n, out, s);
}
void ContractScalar(const ZuReal32* in, ZuUInt32 n, ZuReal32* out, ZuReal32 s) {
  if (s > 0.5f)
    ContractPointsScalar<ContractInsideScalar>(in, n, out, s);
  else
    ContractPointsScalar<ContractOutsideScalar>(in, n, out, s);
}

namespace {

enum DirectionKind { kNoDirection, kOnAxis, kOffAxis };

// The unit direction of a position, and whether it is none (at the listener, or not a direction)
// or lies on the front-back axis (no rotation axis to turn around).
DirectionKind EmitterDirection(const ZuVector64& p, ZuReal32& nx, ZuReal32& ny, ZuReal32& w, ZuReal32& s2) {
  const ZuReal32 px = (ZuReal32)p.X, py = (ZuReal32)p.Y, pz = (ZuReal32)p.Z;
  const ZuReal32 len2 = px * px + py * py + pz * pz;
  if (!(len2 > 0.f) || !Finite(len2)) return kNoDirection;
  const ZuReal32 len = sqrtf(len2);
  nx = px / len;
  ny = py / len;
  w = pz / len;
  s2 = nx * nx + ny * ny;
  return s2 <= 1.1920929e-7f ? kOnAxis : kOffAxis;
}

}  // namespace

void BuildSphereTransformationsPositionOnly(const ZuVector64& p, Matrix3& M) {
  Identity(M);
  ZuReal32 nx, ny, w, s2;
  const DirectionKind eKind = EmitterDirection(p, nx, ny, w, s2);
  if (eKind == kNoDirection) return;
  if (eKind == kOnAxis) {
    if (w < 0.f) {
      M.m[1][1] = -1.f;
      M.m[2][2] = -1.f;
    }
    return;
  }
  const ZuReal32 s = sqrtf(s2);
  const ZuReal32 ux = -ny / s, uy = nx / s, c = 1.f - w;
  M.m[0][0] = ux * ux * c + w;
  M.m[0][1] = ux * uy * c;
  M.m[0][2] = -nx;
  M.m[1][0] = ux * uy * c;
  M.m[1][1] = uy * uy * c + w;
  M.m[1][2] = -ny;
  M.m[2][0] = nx;
  M.m[2][1] = ny;
  M.m[2][2] = w;
}

void BuildSphereTransformations(const ZuWorldTransform& t, Matrix3& out_mxPointRot, Matrix3& out_mxCbxRot) {
  BuildSphereTransformationsPositionOnly(t.position, out_mxPointRot);
  ZuVector front = t.orientationFront, top = t.orientationTop;
  if (!UsableAxis(front) || !UsableAxis(top)) {
    front = ZuVector{0.f, 0.f, 1.f};
    top = ZuVector{0.f, 1.f, 0.f};
  }
  const ZuVector rows[3] = {Cross(top, front), top, front};
  for (int r = 0; r < 3; ++r) {
    const ZuVector v = Project(out_mxPointRot, rows[r]);
    out_mxCbxRot.m[r][0] = v.X;
    out_mxCbxRot.m[r][1] = v.Y;
    out_mxCbxRot.m[r][2] = v.Z;
  }
}

void TransformPoints(const Matrix3& M, const ZuReal32* in, ZuUInt32 n, ZuReal32* out) {
  ZuUInt32 i = 0;
  if (n >= 4) {
    const Broadcast3 B(M);
    for (; i + 4 <= n; i += 4) Transform4(B, in + 4 * i, out + 4 * i);
  }
  for (; i < n; ++i) TransformOne(M, in + 4 * i, out + 4 * i);
}

namespace {

void ContractAndTurn(const Matrix3& in_point, ZuUInt32 n, ZuReal32 in_fSpread, ZuReal32* io_points) {
  Contract(io_points, n, io_points, in_fSpread);
  TransformPoints(in_point, io_points, n, io_points);
}

}  // namespace

void TransformSampledSphereSIMD(const ZuReal32* in_sampling, ZuUInt32 n, const ZuWorldTransform& in_emitter,
                                ZuReal32 in_fSpread, ZuReal32* out) {
  Matrix3 point, cbx;
  BuildSphereTransformations(in_emitter, point, cbx);
  TransformPoints(cbx, in_sampling, n, out);
  ContractAndTurn(point, n, in_fSpread, out);
}

// The front row of the point rotation, without the rest of it.
void GenPointsForZeroSpread(ZuUInt32 n, const ZuWorldTransform& in_emitter, ZuReal32* out) {
  ZuReal32 nx = 0.f, ny = 0.f, w = 1.f, s2;
  const DirectionKind eKind = EmitterDirection(in_emitter.position, nx, ny, w, s2);
  if (eKind != kOffAxis) {
    w = eKind == kOnAxis && w < 0.f ? -1.f : 1.f;
    nx = ny = 0.f;
  }
  for (ZuUInt32 i = 0; i < n; ++i) {
    out[4 * i + 0] = nx;
    out[4 * i + 1] = ny;
    out[4 * i + 2] = w;
    out[4 * i + 3] = 0.f;
  }
}

namespace {

// The direction GenPointsForZeroSpread gives, as a planar target reads it (x and z): its powers stay
// within rounding (AddPowerVbap2d's 2^-23 floor aside) when the point is scaled by 1 or more, so from
// a metre on the position serves without being normalised. False for nearer or unusable positions.
inline bool PlanarDirectionUnnormalised(const ZuWorldTransform& in_emitter, ZuReal32& out_x, ZuReal32& out_z) {
  const ZuReal32 px = (ZuReal32)in_emitter.position.X, py = (ZuReal32)in_emitter.position.Y;
  const ZuReal32 pz = (ZuReal32)in_emitter.position.Z;
  const ZuReal32 h2 = px * px + py * py, len2 = h2 + pz * pz;
  // Far positions go the normalised way: their gains would overflow when squared.
  if (!(len2 >= 1.f && len2 <= 1e30f)) return false;
  const bool bOnAxis = h2 <= 1.1920929e-7f * len2;
  out_x = bOnAxis ? 0.f : px;
  out_z = bOnAxis ? (pz < 0.f ? -1.f : 1.f) : pz;
  return true;
}

void ZeroSpreadPlanarPoint(const ZuWorldTransform& in_emitter, ZuReal32* out) {
  if (!PlanarDirectionUnnormalised(in_emitter, out[0], out[2])) {
    GenPointsForZeroSpread(1, in_emitter, out);
    return;
  }
  out[1] = 0.f;  // not read by a planar target
  out[3] = 0.f;
}

}  // namespace

namespace {

// The rotation of RotatePoints, followed by in_pThen when given: one pass over the points.
void RotatePointsThen(const ZuVector& f, const ZuVector& t, const ZuVector& s, const Matrix3* in_pThen, ZuUInt32 n,
                      const ZuReal32* in, ZuReal32* out) {
  Matrix3 M;
  const ZuVector rows[3] = {s, t, f};
  for (int r = 0; r < 3; ++r) {
    M.m[r][0] = rows[r].X;
    M.m[r][1] = rows[r].Y;
    M.m[r][2] = rows[r].Z;
  }
  if (in_pThen) {
    const Matrix3 R = M;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        M.m[r][c] = R.m[r][0] * in_pThen->m[0][c] + R.m[r][1] * in_pThen->m[1][c] + R.m[r][2] * in_pThen->m[2][c];
  }
  TransformPoints(M, in, n, out);
}

void CopyRotatedCopiesThen(ZuChannelConfig in_cfg, ZuUInt32 m, const Matrix3* in_pThen, const ZuReal32* in,
                           ZuReal32* out) {
  const ZuUInt32 N = in_cfg.uNumChannels;
  ZuUInt32 uPlanar = N, uHeight = 0;
  if (in_cfg.eConfigType == ZU_ChannelConfigType_Standard) {
    const ZuUInt32 mask = in_cfg.uChannelMask & ~ZU_SPEAKER_LOW_FREQUENCY;
    uHeight = ZU::ChannelConfig::CountSpeakers(mask & kHeightMask);
    uPlanar = N > uHeight ? N - uHeight : 0;
  }
  // Backwards, so that the source may be channel 0's slot.
  for (ZuUInt32 c = N; c-- > 0;) {
    ZuVector front, side;
    if (c < uPlanar) {
      const ZuUInt32 P = uPlanar > 7 ? 7 : uPlanar;
      ChannelFrame(c < P ? kSpreadPlanarAz[P - 1][c] : 0.f, 0.f, front, side);
    } else {
      const ZuUInt32 H = uHeight > 6 ? 6 : uHeight, j = c - uPlanar;
      const ZuUInt32 k = j < H ? j : H - 1;
      const ZuReal32 el = kSpreadHeightEl[H - 1][k];
      ChannelFrame(kSpreadHeightAz[H - 1][k], el, front, side);
      if (el == 90.f) side = ZuVector{1.f, 0.f, 0.f};
    }
    RotatePointsThen(front, Cross(front, side), side, in_pThen, m, in, out + 4 * m * c);
  }
}

}  // namespace

void RotatePoints(const ZuVector& f, const ZuVector& t, const ZuVector& s, ZuUInt32 n, const ZuReal32* in,
                  ZuReal32* out) {
  RotatePointsThen(f, t, s, nullptr, n, in, out);
}

void CopyRotatedCopiesOntoChannels(ZuChannelConfig in_cfg, ZuUInt32 m, const ZuReal32* in, ZuReal32* out) {
  CopyRotatedCopiesThen(in_cfg, m, nullptr, in, out);
}

void SpreadPointsOntoChannels(ZuChannelConfig in_cfg, ZuUInt32 m, const ZuWorldTransform& in_emitter, ZuReal32 in_fSpread,
                              ZuReal32* io_points) {
  if (in_cfg.uNumChannels < 2) {
    TransformSampledSphereSIMD(io_points, m, in_emitter, in_fSpread, io_points);
    return;
  }
  Matrix3 point, cbx;
  BuildSphereTransformations(in_emitter, point, cbx);
  CopyRotatedCopiesThen(in_cfg, m, &cbx, io_points, io_points);
  ContractAndTurn(point, in_cfg.uNumChannels * m, in_fSpread, io_points);
}

namespace {

ZuUInt32 MapChannels(const ZuVBAPMap& in_map, ZuUInt32 in_uNumChannels) {
  const ZuUInt32 v = in_map.m_VerticesCount > 0 ? in_map.m_VerticesCount - 1 : 0;
  return in_uNumChannels < v ? in_uNumChannels : v;
}

}  // namespace

ZuSimd::V4I32 GridCells4(const ZuSimd::V4F32& x, const ZuSimd::V4F32& y, const ZuSimd::V4F32& z) {
  using namespace ZuSimd;
  const V4I32 absBits = SetI(0x7FFFFFFF);
  const V4F32 ax = CastI32ToF32(AndI(CastF32ToI32(x), absBits)), ay = CastI32ToF32(AndI(CastF32ToI32(y), absBits));
  const V4F32 az = CastI32ToF32(AndI(CastF32ToI32(z), absBits)), zero = Set(0.f);
  const V4I32 onX = AndI(CmpGe(ax, ay), CmpGe(ax, az)), onY = AndNotI(onX, CmpGe(ay, az));
  // The face's axis gives the divisor and the sign; the other two axes, in order, the coordinates.
  const V4F32 r = Recip4(Select(onX, ax, Select(onY, ay, az)));
  const V4F32 u = Mul(Select(onX, y, x), r), v = Mul(Select(OrI(onX, onY), z, y), r);
  const V4F32 face = Select(onX, Select(CmpGe(x, zero), Set(0.f), Set(1.f)),
                            Select(onY, Select(CmpGe(y, zero), Set(2.f), Set(3.f)),
                                   Select(CmpGe(z, zero), Set(4.f), Set(5.f))));
  const V4F32 scale = Set(0.5f * (ZuReal32)ZuVBAPMap::kGridSide), top = Set((ZuReal32)ZuVBAPMap::kGridSide - 1.f);
  const V4F32 fu = Mul(Add(u, Set(1.f)), scale), fv = Mul(Add(v, Set(1.f)), scale);
  // Below 0 or NaN: the first index; from the side on: the last.
  const V4F32 cu = Select(CmpGe(fu, Set((ZuReal32)ZuVBAPMap::kGridSide)), top, Select(CmpGe(fu, zero), fu, zero));
  const V4F32 cv = Select(CmpGe(fv, Set((ZuReal32)ZuVBAPMap::kGridSide)), top, Select(CmpGe(fv, zero), fv, zero));
  static_assert(ZuVBAPMap::kGridSide == 8, "cells by shifts");
  return AddI(ShlI<6>(TruncToI32(face)), AddI(ShlI<3>(TruncToI32(cu)), TruncToI32(cv)));
}

void AddVBAPSquaredPointsScalar(const ZuVBAPMap& in_map, const ZuReal32* p, ZuUInt32 in_uNumPoints, ZuUInt32 n,
                                ZuReal32* io_pGains) {
  n = MapChannels(in_map, n);
  ZuReal32 g[ZuVBAPMap::kMaxSpeakers];
  for (ZuUInt32 i = 0; i < in_uNumPoints; ++i, p += 4) {
    in_map.ComputeVBAPSquared(p[2], -p[0], p[1], n, g);
    for (ZuUInt32 k = 0; k < n; ++k) io_pGains[k] += g[k];
  }
}

// Four points against one triangle at a time, only the triangles that the points' cells of the
// map's table may reach (few, for nearby points of a spread set); the lanes that pass add to
// per-speaker lane sums.
void AddVBAPSquaredPoints(const ZuVBAPMap& in_map, const ZuReal32* in_points, ZuUInt32 in_uNumPoints, ZuUInt32 n,
                          ZuReal32* io_pGains, ZuUInt32 in_uRowPoints) {
  using namespace ZuSimd;
  n = MapChannels(in_map, n);
  // Rows of points: each four is two neighbours in two neighbouring rows, else consecutive points.
  const bool bRows = in_uRowPoints >= 2 && (in_uRowPoints & 1) == 0 && in_uNumPoints % (2 * in_uRowPoints) == 0;
  const ZuUInt32 uHalfRow = bRows ? in_uRowPoints / 2 : 1;
  const ZuUInt32 uQuads = in_uNumPoints / 4;
  if (uQuads > 0) {
    V4F32 acc[ZuVBAPMap::kMaxSpeakers];
    const V4F32 zero = Set(0.f), one = Set(1.f), tol = Set(-1e-5f);
    for (ZuUInt32 k = 0; k < n; ++k) acc[k] = zero;
    const ZuVBAPTriplet* pHull = in_map.m_VBAPSlicesHull.Length() ? &in_map.m_VBAPSlicesHull[0] : nullptr;
    const ZuVBAPTriplet* pBelow = in_map.m_VBAPSlicesHullBelow.Length() ? &in_map.m_VBAPSlicesHullBelow[0] : nullptr;
    const ZuUInt32 uHull = in_map.m_VBAPSlicesHull.Length(), uBelow = in_map.m_VBAPSlicesHullBelow.Length();
    for (ZuUInt32 q = 0; q < uQuads; ++q) {
      V4F32 ex, ey, ez, ew;
      if (bRows) {
        const ZuReal32* p = in_points + 4 * ((q / uHalfRow) * 2 * in_uRowPoints + 2 * (q % uHalfRow));
        ex = Load(p);
        ey = Load(p + 4);
        ez = Load(p + 4 * in_uRowPoints);
        ew = Load(p + 4 * in_uRowPoints + 4);
      } else {
        const ZuReal32* p = in_points + 16 * q;
        ex = Load(p);
        ey = Load(p + 4);
        ez = Load(p + 8);
        ew = Load(p + 12);
      }
      Transpose4(ex, ey, ez, ew);
      // The map's frame: front, left, up.
      const V4F32 X = ez, Y = Sub(zero, ex), Z = ey;
      const V4I32 above = CmpGt(Z, zero);
      if (AnyI(above)) {
        const V4F32 inv = InvSqrt4(Add(Add(Mul(X, X), Mul(Y, Y)), Mul(Z, Z)));
        const V4F32 sx = Mul(X, inv), sy = Mul(Y, inv), sz = Mul(Z, inv);
        const auto triangle = [&](const ZuVBAPTriplet& t) __attribute__((always_inline)) {
          const V4F32 d = Add(Add(Mul(Set(t.Centroid.X), sx), Mul(Set(t.Centroid.Y), sy)), Mul(Set(t.Centroid.Z), sz));
          V4I32 ok = AndI(above, CmpGe(d, Set(t.MinDot)));
          const ZuReal32(&m)[3][3] = t.InvMat.m;
          const V4F32 g0 = Add(Add(Mul(sx, Set(m[0][0])), Mul(sy, Set(m[1][0]))), Mul(sz, Set(m[2][0])));
          const V4F32 g1 = Add(Add(Mul(sx, Set(m[0][1])), Mul(sy, Set(m[1][1]))), Mul(sz, Set(m[2][1])));
          const V4F32 g2 = Add(Add(Mul(sx, Set(m[0][2])), Mul(sy, Set(m[1][2]))), Mul(sz, Set(m[2][2])));
          ok = AndI(ok, AndI(CmpGe(g0, tol), AndI(CmpGe(g1, tol), CmpGe(g2, tol))));
          if (!AnyI(ok)) return;
          const V4F32 q0 = Mul(g0, g0), q1 = Mul(g1, g1), q2 = Mul(g2, g2);
          const V4F32 sum = Add(Add(q0, q1), q2);
          ok = AndI(ok, CmpGe(sum, Set(1e-38f)));
          if (!AnyI(ok)) return;
          // Lanes that fail add 0 (not NaN times 0).
          const V4F32 r = Recip4(Select(ok, sum, one));
          if (t.A < n) acc[t.A] = Add(acc[t.A], Select(ok, Mul(q0, r), zero));
          if (t.B < n) acc[t.B] = Add(acc[t.B], Select(ok, Mul(q1, r), zero));
          if (t.C < n) acc[t.C] = Add(acc[t.C], Select(ok, Mul(q2, r), zero));
        };
        if (in_map.m_bHullGrid) {
          // Only the triangles that the points' cells may reach.
          const V4I32 cells = GridCells4(X, Y, Z);
          ZuUInt64 cand = 0;
          for (int l = 0; l < 4; ++l)
            if (LaneI(above, l)) cand |= in_map.m_HullGrid[LaneI(cells, l)];
          for (; cand; cand &= cand - 1) triangle(pHull[__builtin_ctzll(cand)]);
        } else {
          for (ZuUInt32 h = 0; h < uHull; ++h) triangle(pHull[h]);
        }
      }
      const V4I32 below = AndNotI(above, SetI(-1));
      if (!AnyI(below)) continue;
      // On the vertical axis the below triangles pan the front direction.
      const V4F32 eps = Set(0.000345267f), minusEps = Set(-0.000345267f);
      const V4I32 xOff = OrI(CmpGe(X, eps), CmpLe(X, minusEps)), yOff = OrI(CmpGe(Y, eps), CmpLe(Y, minusEps));
      const V4I32 axis = AndNotI(OrI(xOff, yOff), SetI(-1));
      const V4F32 x = Select(axis, one, X), y = Select(axis, zero, Y);
      for (ZuUInt32 h = 0; h < uBelow; ++h) {
        const ZuVBAPTriplet& t = pBelow[h];
        const V4F32 g0 = Add(Mul(Set(t.InvMat.m[0][0]), x), Mul(Set(t.InvMat.m[0][1]), y));
        const V4F32 g1 = Add(Mul(Set(t.InvMat.m[1][0]), x), Mul(Set(t.InvMat.m[1][1]), y));
        V4I32 ok = AndI(below, AndI(CmpGe(g0, tol), CmpGe(g1, tol)));
        if (!AnyI(ok)) continue;
        const V4F32 q0 = Mul(g0, g0), q1 = Mul(g1, g1);
        const V4F32 sum = Add(q0, q1);
        ok = AndI(ok, CmpGe(sum, Set(1.1920929e-7f)));
        if (!AnyI(ok)) continue;
        const V4F32 r = Recip4(Select(ok, sum, one));
        if (t.A < n) acc[t.A] = Add(acc[t.A], Select(ok, Mul(q0, r), zero));
        if (t.B < n) acc[t.B] = Add(acc[t.B], Select(ok, Mul(q1, r), zero));
      }
    }
    for (ZuUInt32 k = 0; k < n; ++k)
      io_pGains[k] += (Lane(acc[k], 0) + Lane(acc[k], 1)) + (Lane(acc[k], 2) + Lane(acc[k], 3));
  }
  AddVBAPSquaredPointsScalar(in_map, in_points + 16 * uQuads, in_uNumPoints - 4 * uQuads, n, io_pGains);
}

}  // namespace Spatialization
}  // namespace SpeakerPan

// ---------------------------------------------------------------------------------------------------
// Caches

bool CZuSpeakerPan::BuildSpreadPoints(ArraySimdVector& out_points, ConfigIn2d3d in_key, ZuReal32 in_fOneOverMinAngle) {
  const ZuUInt32 N = in_key.uNumChansIn;
  if (N == 0 || !(in_fOneOverMinAngle >= 0.f) || !Finite(in_fOneOverMinAngle)) return false;
  const ZuReal32 h = kPi / (ZuReal32)N;
  const ZuReal32 fV = h * in_fOneOverMinAngle + 1.01f;
  if (!(fV < (ZuReal32)kMaxSpreadPoints)) return false;
  ZuUInt32 v = (ZuUInt32)fV;
  const ZuUInt32 m = in_key.b3D ? ((v + 1u) & ~1u) * 8u : (v + 3u) & ~3u;
  if (in_key.b3D) v = (v + 1u) & ~1u;
  // All channels' copies of the set must fit one call's point array.
  if ((ZuUInt64)m * N > kMaxSpreadPoints) return false;
  ZuReal32* p = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Object, sizeof(ZuReal32) * 4 * m, 16));
  if (!p) return false;
  if (!in_key.b3D) {
    const ZuReal32 e = h / (ZuReal32)m;
    for (ZuUInt32 k = 0; k < m; ++k) {
      const ZuReal32 a = (ZuReal32)(m - 1) * e - 2.f * e * (ZuReal32)k;
      p[4 * k + 0] = -sinf(a);
      p[4 * k + 1] = 0.f;
      p[4 * k + 2] = cosf(a);
      p[4 * k + 3] = 0.f;
    }
  } else {
    const ZuReal32 z0 = cosf(h), f = (1.f - z0) / (ZuReal32)v;
    for (ZuUInt32 r = 0; r < v; ++r) {
      const ZuReal32 z = z0 + f / 2.f + (ZuReal32)r * f;
      const ZuReal32 s = sqrtf(fmaxf(0.f, 1.f - z * z));
      for (ZuUInt32 k = 0; k < 8; ++k) {
        const ZuReal32 phi = (ZuReal32)k * (kPi / 4.f);
        ZuReal32* q = p + 4 * (8 * r + k);
        q[0] = s * cosf(phi);
        q[1] = s * sinf(phi);
        q[2] = z;
        q[3] = 0.f;
      }
    }
  }
  out_points.pData = p;
  out_points.uNumVectors = m;
  return true;
}

ZURESULT CZuSpeakerPan::CreatePanCache3D(ZuChannelConfig in_config, const ZuReal32* in_fSpeakerAngles,
                                         ZuReal32 in_fHeightAngle, void*& io_pPanCache) {
  if (!in_fSpeakerAngles || in_config.eConfigType != ZU_ChannelConfigType_Standard) return ZU_Fail;
  const ZuUInt32 mask = in_config.uChannelMask & 0xFFFFF & ~ZU_SPEAKER_LOW_FREQUENCY;
  const ZuReal32 F = in_fSpeakerAngles[0], S = in_fSpeakerAngles[1], B = in_fSpeakerAngles[2], H = in_fHeightAngle;
  const ZuReal32 M = S + (B - S) / 2.f;
  const bool bBoth = (mask & 0x30) == 0x30 && (mask & 0x600) == 0x600;
  ZuSphericalCoord v[20];
  ZuUInt32 n = 0;
  for (ZuUInt32 bit = 1; bit <= 0x20000; bit <<= 1) {
    if (!(mask & bit)) continue;
    ZuReal32 az = 0.f, el = 0.f;
    switch (bit) {
      case 0x1: az = F; break;
      case 0x2: az = -F; break;
      case 0x10: az = bBoth ? B : M; break;
      case 0x20: az = bBoth ? -B : -M; break;
      case 0x40: az = F / 2.f; break;  // front-of-centre pair: halfway to the front speakers
      case 0x80: az = -F / 2.f; break;
      case 0x100: az = kPi; break;
      case 0x200: az = bBoth ? S : M; break;
      case 0x400: az = bBoth ? -S : -M; break;
      case 0x800: el = kHalfPi; break;
      case 0x1000: az = F; el = H; break;
      case 0x2000: el = H; break;
      case 0x4000: az = -F; el = H; break;
      case 0x8000: az = B; el = H; break;
      case 0x10000: az = kPi; el = H; break;
      case 0x20000: az = -B; el = H; break;
      default: break;
    }
    v[n++] = ZuSphericalCoord{1.f, az, el};
  }
  IZuPluginMemAlloc* pAlloc = &ZuFXMemAlloc::m_instanceUpper;
  void* pMem = pAlloc->Malloc(sizeof(ZuVBAPMap), __FILE__, __LINE__);
  if (!pMem) return ZU_Fail;
  ZuVBAPMap* pMap = new (pMem) ZuVBAPMap();
  if (pMap->Allocate(pAlloc, n) != ZU_Success || pMap->PointsToVBAPMap(v, n) != ZU_Success) {
    pMap->Term(pAlloc);
    pMap->~ZuVBAPMap();
    pAlloc->Free(pMem);
    return ZU_Fail;
  }
  DestroyPanCache3D(io_pPanCache);
  io_pPanCache = pMap;
  return ZU_Success;
}

void CZuSpeakerPan::DestroyPanCache3D(void*& io_pPanCache) {
  if (!io_pPanCache) return;
  ZuVBAPMap* pMap = static_cast<ZuVBAPMap*>(io_pPanCache);
  pMap->Term(&ZuFXMemAlloc::m_instanceUpper);
  pMap->~ZuVBAPMap();
  ZuFXMemAlloc::m_instanceUpper.Free(pMap);
  io_pPanCache = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The panner

namespace {

// Powers of one point onto a speaker output, added to a row of nOut values.
struct SpeakerTarget {
  enum Kind { None, Headphones, Planar, Map3D } eKind;
  ZuUInt32 nOut;
  const ZuReal32* pArcs;
  const ZuReal32* pArcsNoCentre;
  const ZuVBAPMap* pMap;
  const ZuVBAPMap* pMapNoCentre;
  ZuUInt32 uArcs, uArcsNoCentre;
  const ZuUInt8* pIdx;
  const ZuUInt8* pIdxNoCentre;
  ZuReal32 fFull, fNoCentre;  // shares of the full layout and of the layout without its centre

  void AddPoint(const ZuReal32* p, ZuReal32 in_fGain, ZuReal32* io_pRow) const {
    switch (eKind) {
      case Headphones: {
        ZuReal32 hp[2] = {0.f, 0.f};
        CZuSpeakerPan::AddHeadphonePower(p[0], hp);
        io_pRow[0] += hp[0] * in_fGain;
        io_pRow[1] += hp[1] * in_fGain;
        break;
      }
      case Planar: {
        const ZuVector v{p[0], p[1], p[2]};
        if (fNoCentre > 0.f)
          CZuSpeakerPan::AddPowerVbap2d(pArcsNoCentre, uArcsNoCentre, v, fNoCentre * in_fGain, pIdxNoCentre, io_pRow);
        if (fFull > 0.f) CZuSpeakerPan::AddPowerVbap2d(pArcs, uArcs, v, fFull * in_fGain, pIdx, io_pRow);
        break;
      }
      case Map3D: {
        ZuReal32 g[kMaxOut];
        if (fNoCentre > 0.f) {
          pMapNoCentre->ComputeVBAPSquared(p[2], -p[0], p[1], nOut - 1, g);
          for (ZuUInt32 k = 0; k + 1 < nOut; ++k) io_pRow[NoCentreChannel(k)] += g[k] * fNoCentre * in_fGain;
        }
        if (fFull > 0.f) {
          pMap->ComputeVBAPSquared(p[2], -p[0], p[1], nOut, g);
          for (ZuUInt32 k = 0; k < nOut; ++k) io_pRow[k] += g[k] * fFull * in_fGain;
        }
        break;
      }
      default: break;
    }
  }

  // The powers of m points, as m calls of AddPoint with gain 1 add them.
  void AddPoints(const ZuReal32* p, ZuUInt32 m, ZuReal32* io_pRow) const {
    if (eKind != Map3D) {
      for (ZuUInt32 k = 0; k < m; ++k) AddPoint(p + 4 * k, 1.f, io_pRow);
      return;
    }
    ZuReal32 g[kMaxOut];
    if (fNoCentre > 0.f) {
      for (ZuUInt32 k = 0; k + 1 < nOut; ++k) g[k] = 0.f;
      AddVBAPSquaredPoints(*pMapNoCentre, p, m, nOut - 1, g, 8);
      for (ZuUInt32 k = 0; k + 1 < nOut; ++k) io_pRow[NoCentreChannel(k)] += g[k] * fNoCentre;
    }
    if (fFull > 0.f) {
      for (ZuUInt32 k = 0; k < nOut; ++k) g[k] = 0.f;
      AddVBAPSquaredPoints(*pMap, p, m, nOut, g, 8);
      for (ZuUInt32 k = 0; k < nOut; ++k) io_pRow[k] += g[k] * fFull;
    }
  }
};

// The pan caches of an output and of it without its centre, made when missing (false when they
// cannot be). One hold of the lock: the caches found are used without it, as they live until the
// angles change.
__attribute__((noinline)) bool FetchPanCaches(ZuChannelConfig in_out, bool in_bCentre, CZuSpeakerPan::SpeakerInfo* in_pInfo,
                                              const void*& out_pFull, const void*& out_pNoCentre) {
  const ZuChannelConfig noLfe = ZU::ChannelConfig::RemoveLFE(in_out);
  const ZuChannelConfig noCentre = ZU::ChannelConfig::RemoveCenter(noLfe);
  ZuAutoLock<CZuLock> lock(in_pInfo->m_lockPanCache);
  out_pFull = in_pInfo->FindPanCache(noLfe);
  out_pNoCentre = in_bCentre ? in_pInfo->FindPanCache(noCentre) : nullptr;
  if (!out_pFull || (in_bCentre && !out_pNoCentre)) {
    if (in_pInfo->EnsurePanCacheExists(in_out) != ZU_Success) return false;
    out_pFull = in_pInfo->FindPanCache(noLfe);
    out_pNoCentre = in_bCentre ? in_pInfo->FindPanCache(noCentre) : nullptr;
  }
  return true;
}

// The target of a standard output; kind None when its caches cannot be had (rows stay silent).
inline SpeakerTarget MakeTarget(ZuChannelConfig in_out, ZuReal32 in_fDivergence, CZuSpeakerPan::SpeakerInfo* in_pInfo) {
  SpeakerTarget t;
  memset(&t, 0, sizeof(t));
  t.eKind = SpeakerTarget::None;
  const ZuChannelConfig noLfe = ZU::ChannelConfig::RemoveLFE(in_out);
  t.nOut = noLfe.uNumChannels;
  if (t.nOut < 2 || t.nOut > kMaxOut) return t;
  const bool bCentre = ZU::ChannelConfig::HasCenter(noLfe) && in_fDivergence < 1.f;
  t.fNoCentre = bCentre ? 1.f - in_fDivergence : 0.f;
  t.fFull = bCentre ? in_fDivergence : 1.f;
  if (in_pInfo->m_ePanningRule == ZuPanningRule_Headphones && noLfe.uChannelMask == ZU_SPEAKER_SETUP_STEREO) {
    t.eKind = SpeakerTarget::Headphones;
    return t;
  }
  const void* pFull = nullptr;
  const void* pNoCentre = nullptr;
  if (!(noLfe.uChannelMask & k3DMask)) {
    if (t.nOut > 7) return t;
    // Planar arcs already made are found without the lock or a search.
    pFull = in_pInfo->FindPlanarPanCacheNoLock(noLfe.uChannelMask);
    pNoCentre = bCentre ? in_pInfo->FindPlanarPanCacheNoLock(noLfe.uChannelMask & ~ZU_SPEAKER_FRONT_CENTER) : nullptr;
  }
  if ((!pFull || (bCentre && !pNoCentre)) && !FetchPanCaches(in_out, bCentre, in_pInfo, pFull, pNoCentre)) return t;
  if (noLfe.uChannelMask & k3DMask) {
    t.pMap = static_cast<const ZuVBAPMap*>(pFull);
    t.pMapNoCentre = static_cast<const ZuVBAPMap*>(pNoCentre);
    if (t.pMap && (!bCentre || t.pMapNoCentre)) t.eKind = SpeakerTarget::Map3D;
    return t;
  }
  t.pArcs = static_cast<const ZuReal32*>(pFull);
  t.uArcs = CZuSpeakerPan::GetNum2dArcs(t.nOut);
  t.pIdx = CZuSpeakerPan::Vbap2dIndexMap(t.nOut);
  if (bCentre) {
    t.pArcsNoCentre = static_cast<const ZuReal32*>(pNoCentre);
    t.uArcsNoCentre = CZuSpeakerPan::GetNum2dArcs(t.nOut - 1);
    t.pIdxNoCentre = CZuSpeakerPan::Vbap2dIndexMapNoCenter(t.nOut);
  }
  if (t.pArcs && (!bCentre || t.pArcsNoCentre)) t.eKind = SpeakerTarget::Planar;
  return t;
}


// A row's powers of m points per channel of N, to gains: a 3D map's powers are divided by their sum.
inline void NormaliseRow(const SpeakerTarget& in_target, ZuUInt32 N, ZuUInt32 m, ZuReal32* io_pRow) {
  ZuReal32 fNorm = N * m == 1 ? 1.f : 1.f / ((ZuReal32)N * (ZuReal32)m);
  if (in_target.eKind == SpeakerTarget::Map3D) {
    ZuReal32 sum = 0.f;
    for (ZuUInt32 j = 0; j < in_target.nOut; ++j) sum += io_pRow[j];
    fNorm = sum > 0.f ? 1.f / (sum * (ZuReal32)N) : 0.f;
  }
  for (ZuUInt32 j = 0; j < in_target.nOut; ++j) io_pRow[j] = sqrtf(io_pRow[j] * fNorm);
}

// An ambisonic input: the sound field turned by the emitter, spread over the sampled sphere.
void PanAmbisonicInput(const ZuWorldTransform& in_emitter, ZuReal32 in_fSpread, ZuReal32* out_pVolumes,
                       ZuChannelConfig in_in, ZuChannelConfig in_out, CZuSpeakerPan::SpeakerInfo* in_pInfo) {
  using namespace SpeakerPan::Ambisonics;
  const bool bAmbOut = in_out.eConfigType == ZU_ChannelConfigType_Ambisonic;
  ZuUInt32 i = OrderIndexOfCount(in_in.uNumChannels);
  if (bAmbOut && in_out.uNumChannels < in_in.uNumChannels) i = OrderIndexOfCount(in_out.uNumChannels);
  const ZuReal32* D = GetSampledHarmonics3D(i);
  if (!D) return;
  ZuUInt32 S = 0;
  const ZuReal32(*pSamples)[4] = Sampling3D(i, S);
  Point t[64];
  TransformSampledSphereSIMD(&pSamples[0][0], S, in_emitter, in_fSpread, t[0].v);
  const ZuReal32 sp = in_fSpread > 0.f ? in_fSpread : 0.f;
  const ZuReal32 V = 0.5f + 0.5f * sp * sp;
  ZuUInt32 acnIn[36];
  const ZuUInt32 uRows = ChannelHarmonics(in_in.uNumChannels, acnIn, 36);
  const ZuUInt32 H = (i + 2) * (i + 2);
  const ZuUInt32 uRow = CZuSpeakerPan::RowSize(in_out);
  if (bAmbOut) {
    ZuUInt32 acnOut[36];
    const ZuUInt32 uCols = ChannelHarmonics(in_out.uNumChannels, acnOut, 36);
    const ZuReal32 g = sqrtf(V) / (ZuReal32)S;
    for (ZuUInt32 s = 0; s < S; ++s) {
      ZuReal32 y[36];
      ComputeSN3DSphericalHarmonics(t[s].v[0], t[s].v[1], t[s].v[2], i + 1, 1, y);
      for (ZuUInt32 h = 0; h < uRows; ++h) {
        if (acnIn[h] >= H) continue;
        const ZuReal32 d = D[acnIn[h] * S + s] * g;
        for (ZuUInt32 k = 0; k < uCols; ++k)
          if (acnOut[k] < H) out_pVolumes[h * uRow + k] += d * y[acnOut[k]];
      }
    }
    return;
  }
  if (in_out.eConfigType != ZU_ChannelConfigType_Standard) return;
  const SpeakerTarget target = MakeTarget(in_out, 1.f, in_pInfo);
  if (target.eKind == SpeakerTarget::None) return;
  const ZuUInt32 nOut = target.nOut;
  const ZuReal32 fScale = 4.f * kPi / (ZuReal32)S;
  for (ZuUInt32 s = 0; s < S; ++s) {
    ZuReal32 G[kMaxOut];
    for (ZuUInt32 j = 0; j < nOut; ++j) G[j] = 0.f;
    target.AddPoint(t[s].v, 1.f, G);
    if (target.eKind == SpeakerTarget::Map3D) {
      ZuReal32 sum = 0.f;
      for (ZuUInt32 j = 0; j < nOut; ++j) sum += G[j];
      const ZuReal32 inv = sum > 0.f ? 1.f / sum : 0.f;
      for (ZuUInt32 j = 0; j < nOut; ++j) G[j] *= inv;
    }
    for (ZuUInt32 j = 0; j < nOut; ++j) G[j] = sqrtf(G[j] * V / (ZuReal32)S);
    for (ZuUInt32 h = 0; h < uRows; ++h) {
      if (acnIn[h] >= H) continue;
      const ZuReal32 d = D[acnIn[h] * S + s] * fScale * kWeightsRE3D[i][DegreeOfAcn(acnIn[h])];
      for (ZuUInt32 j = 0; j < nOut; ++j) out_pVolumes[h * uRow + j] += d * G[j];
    }
  }
}

// The point sets of a standard input, spread (or at the emitter's direction onto an ambisonic
// output), panned row by row. Apart from the zero-spread path so that it keeps its small frame.
__attribute__((noinline)) void PanPointSets(const ZuWorldTransform& in_emitter, ZuReal32 fSpread, ZuReal32 fFocus,
                                            ZuReal32 fDiv, ZuReal32* out_pVolumes, ZuChannelConfig in,
                                            ZuUInt32 uSelMask, ZuChannelConfig in_outputConfig,
                                            CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo) {
  typedef CZuSpeakerPan::ArraySimdVector ArraySimdVector;
  const ZuChannelConfig out = ZU::ChannelConfig::RemoveLFE(in_outputConfig);
  const ZuUInt32 uRow = CZuSpeakerPan::RowSize(in_outputConfig);
  const ZuChannelConfig spat = ZU::ChannelConfig::Standard(uSelMask);
  const ZuUInt32 N = spat.uNumChannels;
  const bool bAmbOut = out.eConfigType == ZU_ChannelConfigType_Ambisonic;
  Point pts[kMaxSpreadPoints];
  ZuUInt32 m = 1;
  if (fSpread > 0.f) {
    const bool b3D = !IsPlanarStandard(out);
    ZuAutoLock<CZuLock> lock(in_pSpeakerInfo->m_lockSpreadCache);
    const ArraySimdVector* pCache = in_pSpeakerInfo->GetSpreadCache(N, b3D);
    if (!pCache || pCache->uNumVectors * N > kMaxSpreadPoints) return;
    m = pCache->uNumVectors;
    if (fFocus > 0.f)
      Contract(pCache->pData, m, pts[0].v, 1.f - fFocus);
    else
      memcpy(pts, pCache->pData, sizeof(Point) * m);
    SpreadPointsOntoChannels(spat, m, in_emitter, fSpread, pts[0].v);
  } else {
    GenPointsForZeroSpread(N, in_emitter, pts[0].v);
  }

  SpeakerTarget target = SpeakerTarget();
  if (!bAmbOut) {
    if (out.eConfigType != ZU_ChannelConfigType_Standard) return;
    target = MakeTarget(in_outputConfig, fDiv, in_pSpeakerInfo);
    if (target.eKind == SpeakerTarget::None) return;
  }
  ZuUInt32 uSet = 0, c = 0;
  for (ZuUInt32 rest = in.uChannelMask & ~ZU_SPEAKER_LOW_FREQUENCY; rest; rest &= rest - 1, ++c) {
    const ZuUInt32 bit = rest & (~rest + 1u);
    if (!(bit & uSelMask)) continue;
    const ZuReal32* pSet = pts[uSet++ * m].v;
    ZuReal32* pRow = out_pVolumes + c * uRow;
    if (bAmbOut) {
      const ZuReal32 g = sqrtf(1.f / (ZuReal32)N) / (ZuReal32)m;
      for (ZuUInt32 k = 0; k < m; ++k)
        SpeakerPan::Ambisonics::AddDirectionToRow(pSet[4 * k], pSet[4 * k + 1], pSet[4 * k + 2], g, out.uNumChannels, pRow);
      continue;
    }
    target.AddPoints(pSet, m, pRow);
    NormaliseRow(target, N, m, pRow);
  }
}

}  // namespace

namespace {

// ZU::ChannelConfig::Serialize's word, which is the bit-field's own storage (fields are laid out from
// the lowest bit on both the x86-64 and the Arm ABIs): read at once rather than put together.
inline ZuUInt32 ConfigWord(ZuChannelConfig in_cfg) {
  static_assert(sizeof(ZuChannelConfig) == sizeof(ZuUInt32), "one word");
  ZuUInt32 u;
  memcpy(&u, &in_cfg, sizeof(u));
  return u;
}

// A planar direction (x, z), returned in registers.
struct PlanarDir {
  ZuReal32 x, z;
};

// The near or unusable positions of the fast path: normalised as the general path does.
__attribute__((noinline, cold)) PlanarDir NormalisedPlanarDirection(const ZuWorldTransform& in_emitter) {
  Point p;
  GenPointsForZeroSpread(1, in_emitter, p.v);
  return PlanarDir{p.v[0], p.v[2]};
}

// 1 / sqrt(x) for normal x > 0: the x86 estimate with one Newton step (within about 4e-7 of it), a
// square root and a division elsewhere.
inline ZuReal32 InvSqrtNear(ZuReal32 x) {
#if defined(ZU_SIMD_SSE2)
  const __m128 v = _mm_set_ss(x), e = _mm_rsqrt_ss(v);
  const __m128 hxe = _mm_mul_ss(_mm_mul_ss(v, _mm_set_ss(0.5f)), e);
  return _mm_cvtss_f32(_mm_mul_ss(e, _mm_sub_ss(_mm_set_ss(1.5f), _mm_mul_ss(hxe, e))));
#else
  return 1.f / sqrtf(x);
#endif
}

inline PlanarDir PanDirection(const ZuWorldTransform& in_emitter) {
  PlanarDir d;
  if (!PlanarDirectionUnnormalised(in_emitter, d.x, d.z)) d = NormalisedPlanarDirection(in_emitter);
  return d;
}

// Both gains of an arc's pair of speakers, normalised (each is at least 2^-23).
inline __attribute__((always_inline)) void StorePairGains(ZuReal32 gP, ZuReal32 gC, ZuReal32* out_pP, ZuReal32* out_pC) {
  const ZuReal32 r = InvSqrtNear(gP * gP + gC * gC);
  *out_pP = gP * r;
  *out_pC = gC * r;
}

// The row of one channel onto n planar speakers with these arcs: the arc's gains normalised, the
// square roots of the powers that AddPowerVbap2d adds to the general path's silent row (a side arc,
// both ends on one speaker, gives it all).
inline void PanOntoArcs(const ZuWorldTransform& in_emitter, const ZuReal32* in_pArcs, ZuUInt32 n, ZuUInt32 uRow,
                        ZuReal32* out_pRow) {
  const PlanarDir d = PanDirection(in_emitter);
  ZuReal32 gP, gC;
  const ZuUInt32 k = CZuSpeakerPan::FindArc2d(in_pArcs, CZuSpeakerPan::GetNum2dArcs(n), d.x, d.z, gP, gC);
  const ZuUInt8* pIdx = CZuSpeakerPan::Vbap2dIndexMap(n);
  const ZuUInt32 a = pIdx[k], b = pIdx[k + 1];
  ZuSimd::Store(out_pRow, ZuSimd::Set(0.f));
  if (uRow > 4) ZuSimd::Store(out_pRow + 4, ZuSimd::Set(0.f));
  if (a == b)
    out_pRow[a] = 1.f;
  else
    StorePairGains(gP, gC, out_pRow + a, out_pRow + b);
}

// PanOntoArcs for stereo's four arcs: front (left, right), back (right, left), else a side arc, which
// gives everything to the speaker on its side. The side arcs lie wholly on their own side and meet
// the others only where their gains agree within rounding, so the sign of x picks them.
inline __attribute__((always_inline)) void PanOntoStereoArcs(const ZuWorldTransform& in_emitter, const ZuReal32* a,
                                                             ZuReal32* out_pRow) {
  const PlanarDir d = PanDirection(in_emitter);
  const ZuReal32 x = d.x, z = d.z, eps = 1.1920929e-7f;
  ZuSimd::Store(out_pRow, ZuSimd::Set(0.f));
  const ZuReal32 f0 = x * a[0] + z * a[1], f1 = x * a[2] + z * a[3];
  if (f0 >= 0.f && f1 >= 0.f) {
    StorePairGains(f0 + eps, f1 + eps, out_pRow, out_pRow + 1);
    return;
  }
  const ZuReal32 b0 = x * a[8] + z * a[9], b1 = x * a[10] + z * a[11];
  if (b0 >= 0.f && b1 >= 0.f) {
    StorePairGains(b0 + eps, b1 + eps, out_pRow + 1, out_pRow);
    return;
  }
  out_pRow[x >= 0.f ? 1 : 0] = 1.f;
}

// The planar outputs other than stereo (kept out of line so that stereo's path stays short).
__attribute__((noinline)) bool PanOneChannelOntoWiderPlanar(const ZuWorldTransform& in_emitter,
                                                            ZuReal32 in_fDivergenceCenter, ZuReal32* out_pVolumes,
                                                            ZuUInt32 uOut, ZuChannelConfig in_out,
                                                            CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo) {
  const ZuUInt32 kStandard = (ZuUInt32)ZU_ChannelConfigType_Standard << 8;
  // Planar speakers, a centre only when the divergence gives everything to the full layout, and a
  // count that matches the bits (the row holds every channel written).
  const ZuUInt32 uMask = (uOut >> 12) & ~ZU_SPEAKER_LOW_FREQUENCY;
  if ((uOut & 0xF00) != kStandard || (uMask & ~kPlanarMask) ||
      ((uMask & ZU_SPEAKER_FRONT_CENTER) && !(in_fDivergenceCenter >= 1.f)))
    return false;
  const ZuUInt32 n = ZU::ChannelConfig::CountSpeakers(uMask);
  if (n < 2 || n + (((uOut >> 12) & ZU_SPEAKER_LOW_FREQUENCY) ? 1u : 0u) != (uOut & 0xFF)) return false;
  if (uMask == ZU_SPEAKER_SETUP_STEREO && in_pSpeakerInfo->m_ePanningRule == ZuPanningRule_Headphones) return false;
  const ZuReal32* pArcs = in_pSpeakerInfo->FindPlanarPanCacheNoLock(uMask);
  if (!pArcs) return false;
  PanOntoArcs(in_emitter, pArcs, n, CZuSpeakerPan::RowSize(in_out), out_pVolumes);
  return true;
}

}  // namespace

bool SpeakerPan::Spatialization::PanOneChannelOntoPlanar(const ZuWorldTransform& in_emitter,
                                                         ZuReal32 in_fDivergenceCenter, ZuReal32 in_fSpread,
                                                         ZuReal32* out_pVolumes, ZuChannelConfig in,
                                                         ZuUInt32 in_uSelInputChannelMask, ZuChannelConfig in_out,
                                                         CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo) {
  // Whole configuration words: count in bits 0-7, type in 8-11, speakers from 12 on.
  const ZuUInt32 uIn = ConfigWord(in), uOut = ConfigWord(in_out);
  const ZuUInt32 kStandard = (ZuUInt32)ZU_ChannelConfigType_Standard << 8;
  if ((uIn & 0xFFF) != (kStandard | 1u) || in_fSpread > 0.f || !in_pSpeakerInfo) return false;
  // One selected speaker that is not the LFE (its bit alone: the input is consistent).
  const ZuUInt32 uInBit = uIn >> 12;
  if ((uInBit & (uInBit - 1)) || !(uInBit & in_uSelInputChannelMask & ~ZU_SPEAKER_LOW_FREQUENCY)) return false;
  if (uOut == (kStandard | 2u | (ZU_SPEAKER_SETUP_STEREO << 12))) {
    if (in_pSpeakerInfo->m_ePanningRule == ZuPanningRule_Headphones) return false;
    const ZuReal32* pArcs = in_pSpeakerInfo->FindPlanarPanCacheNoLock(ZU_SPEAKER_SETUP_STEREO);
    if (!pArcs) return false;
    PanOntoStereoArcs(in_emitter, pArcs, out_pVolumes);
    return true;
  }
  return PanOneChannelOntoWiderPlanar(in_emitter, in_fDivergenceCenter, out_pVolumes, uOut, in_out, in_pSpeakerInfo);
}

void CZuSpeakerPan::GetSpeakerVolumes(const ZuWorldTransform& in_emitter, ZuReal32 in_fDivergenceCenter,
                                      ZuReal32 in_fSpread, ZuReal32 in_fFocus, ZuReal32* out_pVolumes,
                                      ZuChannelConfig in_supportedInputConfig, ZuUInt32 in_uSelInputChannelMask,
                                      ZuChannelConfig in_outputConfig, SpeakerInfo* in_pSpeakerInfo) {
  if (PanOneChannelOntoPlanar(in_emitter, in_fDivergenceCenter, in_fSpread, out_pVolumes, in_supportedInputConfig,
                              in_uSelInputChannelMask, in_outputConfig, in_pSpeakerInfo))
    return;
  GetSpeakerVolumesGeneral(in_emitter, in_fDivergenceCenter, in_fSpread, in_fFocus, out_pVolumes,
                           in_supportedInputConfig, in_uSelInputChannelMask, in_outputConfig, in_pSpeakerInfo);
}

void SpeakerPan::Spatialization::GetSpeakerVolumesGeneral(const ZuWorldTransform& in_emitter,
                                                          ZuReal32 in_fDivergenceCenter, ZuReal32 in_fSpread,
                                                          ZuReal32 in_fFocus, ZuReal32* out_pVolumes,
                                                          ZuChannelConfig in_supportedInputConfig,
                                                          ZuUInt32 in_uSelInputChannelMask,
                                                          ZuChannelConfig in_outputConfig,
                                                          CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo) {
  typedef CZuSpeakerPan SP;
  const ZuChannelConfig in = in_supportedInputConfig;
  const ZuChannelConfig out = ZU::ChannelConfig::RemoveLFE(in_outputConfig);
  const ZuUInt32 uRow = SP::RowSize(in_outputConfig);
  if (in.uNumChannels == 0) return;
  memset(out_pVolumes, 0, sizeof(ZuReal32) * in.uNumChannels * uRow);
  if (!SP::IsConsistent(in) || !SP::IsConsistent(in_outputConfig) || in_outputConfig.uNumChannels > kMaxOut) return;
  const ZuReal32 fSpread = Clamp01(in_fSpread), fFocus = Clamp01(in_fFocus), fDiv = Clamp01(in_fDivergenceCenter);
  if (out.uNumChannels == 1) {
    if (in.eConfigType == ZU_ChannelConfigType_Ambisonic || in.uNumChannels == 1) {
      out_pVolumes[0] = 1.f;
      return;
    }
    const ZuReal32 g = 1.f / sqrtf((ZuReal32)in.uNumChannels);
    const ZuUInt32* pLayout = in.uNumChannels <= 13 ? kNumChannelsToChannelMasks[in.uNumChannels - 1] : nullptr;
    for (ZuUInt32 c = 0; pLayout && c < in.uNumChannels; ++c)
      if (pLayout[c] & in_uSelInputChannelMask) out_pVolumes[c * uRow] = g;
    return;
  }
  if (in.eConfigType == ZU_ChannelConfigType_Anonymous || out.eConfigType == ZU_ChannelConfigType_Anonymous) {
    SP::GetSpeakerVolumesDirectNoMask(in, in_outputConfig, out_pVolumes);
    return;
  }
  if (!in_pSpeakerInfo) return;
  if (in.eConfigType == ZU_ChannelConfigType_Ambisonic) {
    PanAmbisonicInput(in_emitter, fSpread, out_pVolumes, in, in_outputConfig, in_pSpeakerInfo);
    return;
  }
  if (in.eConfigType != ZU_ChannelConfigType_Standard) return;
  const ZuUInt32 uSelMask = in.uChannelMask & in_uSelInputChannelMask & ~ZU_SPEAKER_LOW_FREQUENCY;
  const ZuChannelConfig spat = ZU::ChannelConfig::Standard(uSelMask);
  const ZuUInt32 N = spat.uNumChannels;
  if (N == 0) return;

  const bool bAmbOut = out.eConfigType == ZU_ChannelConfigType_Ambisonic;
  if (!bAmbOut && !(fSpread > 0.f)) {
    if (out.eConfigType != ZU_ChannelConfigType_Standard) return;
    const SpeakerTarget target = MakeTarget(in_outputConfig, fDiv, in_pSpeakerInfo);
    if (target.eKind == SpeakerTarget::None) return;
    // Every channel has the one point at the emitter's direction: one row, copied.
    const ZuReal32* pFirst = nullptr;
    ZuUInt32 c = 0;
    for (ZuUInt32 rest = in.uChannelMask & ~ZU_SPEAKER_LOW_FREQUENCY; rest; rest &= rest - 1, ++c) {
      if (!(rest & (~rest + 1u) & uSelMask)) continue;
      ZuReal32* pRow = out_pVolumes + c * uRow;
      if (pFirst) {
        memcpy(pRow, pFirst, sizeof(ZuReal32) * target.nOut);
        continue;
      }
      Point p;
      if (target.eKind == SpeakerTarget::Planar)
        ZeroSpreadPlanarPoint(in_emitter, p.v);
      else
        GenPointsForZeroSpread(1, in_emitter, p.v);
      target.AddPoints(p.v, 1, pRow);
      NormaliseRow(target, N, 1, pRow);
      pFirst = pRow;
    }
    return;
  }

  PanPointSets(in_emitter, fSpread, fFocus, fDiv, out_pVolumes, in, uSelMask, in_outputConfig, in_pSpeakerInfo);
}

void CZuSpeakerPan::ComputeSpeakerMatrices_3DSpat(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                                  ZuChannelConfig in_supportedInputConfig, ZuChannelConfig in_outputConfig,
                                                  ZuUInt32 in_uRowSize, SpeakerInfo* in_pSpeakerInfo,
                                                  ZuReal32* out_mxVolumes) {
  if (in_uRowSize != RowSize(in_outputConfig)) return;
  // The panner addresses the rows of the supported configuration; a standard input keeps its rows
  // in its own speaker order, so the supported speakers' rows are found in the full input.
  ZuChannelConfig supported = in_supportedInputConfig;
  ZuUInt32 uMask = in_posData.threeD.uEmitterChannelMask;
  if (in_inputConfig.eConfigType == ZU_ChannelConfigType_Standard &&
      in_supportedInputConfig.eConfigType == ZU_ChannelConfigType_Standard) {
    supported = in_inputConfig;
    supported.uChannelMask &= ~ZU_SPEAKER_LOW_FREQUENCY;
    supported.uNumChannels = ZU::ChannelConfig::CountSpeakers(supported.uChannelMask);
    uMask &= in_supportedInputConfig.uChannelMask;
  }
  GetSpeakerVolumes(in_posData.threeD.xform, in_posData.behavioral.center, in_posData.threeD.spread,
                    in_posData.threeD.focus, out_mxVolumes, supported, uMask, in_outputConfig, in_pSpeakerInfo);
}
