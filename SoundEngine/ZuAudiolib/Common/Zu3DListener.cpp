/*
 * Holds a listener's placement, scaling, optional distance probe and speaker gains, and measures
 * rays from emitters against them. Setters mark the listener in a dirty set shared by all
 * listeners, and the start of a frame passes that set to the registry once and empties it. Ray
 * measuring takes angles from the listener's own position, but takes the distance from the probe
 * when it has a position, then divides it by the combined scaling. The matrix is derived from the
 * orientation and must be rebuilt whenever that changes, since the spherical coordinates are read
 * through it.
 */
#include "ZU/SoundEngine/Common/Zu3DListener.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

// Ids of listeners changed since the last frame began. Being a set, it reports a listener moved
// several times in one frame once.
ZuListenerSet CZuListener::m_dirty;
const ZuReal32 CZuListener::m_matIdentity[3][3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};

namespace {

// The difference in double, then as floats: a difference beyond a float's range becomes infinite.
void Difference(const ZuVector64& in_a, const ZuVector64& in_b, ZuReal32 out_d[3]) {
  out_d[0] = (ZuReal32)(in_a.X - in_b.X);
  out_d[1] = (ZuReal32)(in_a.Y - in_b.Y);
  out_d[2] = (ZuReal32)(in_a.Z - in_b.Z);
}

// The squares are floats, so a component beyond about 1.8e19 gives an infinite length although it
// is finite itself. Callers treat that as a ray without direction.
ZuReal32 Length(const ZuReal32 in_d[3]) { return sqrtf(in_d[0] * in_d[0] + in_d[1] * in_d[1] + in_d[2] * in_d[2]); }

ZuReal32 Dot(const ZuReal32 in_row[3], const ZuReal32 in_d[3]) {
  return in_row[0] * in_d[0] + in_row[1] * in_d[1] + in_row[2] * in_d[2];
}

// Stays in double until the caller narrows the result, so two points far from the origin keep
// their small separation. Floats just above 16,777,216 are already 2 apart.
ZuReal64 Distance64(const ZuVector64& in_a, const ZuVector64& in_b) {
  const ZuReal64 x = in_a.X - in_b.X, y = in_a.Y - in_b.Y, z = in_a.Z - in_b.Z;
  return sqrt(x * x + y * y + z * z);
}

// The unscaled distance over the ray's scaling; most rays are unscaled, and x / 1 is x.
ZuReal32 ScaleDistance(ZuReal32 in_fScaling, ZuReal32 in_fUnscaledDistance, ZuRayVolumeData& io_ray) {
  // A distance of 100 with a scaling of 2 is stored as 50, so a larger factor brings the emitter
  // nearer. The factor is kept in the ray beside the result.
  io_ray.fScalingFactor = in_fScaling;
  io_ray.fDistance = in_fScaling == 1.0f ? in_fUnscaledDistance : in_fUnscaledDistance / in_fScaling;
  return io_ray.fDistance;
}

ZuReal32 Dot(const ZuVector& in_v, const ZuReal32 in_d[3]) { return in_v.X * in_d[0] + in_v.Y * in_d[1] + in_v.Z * in_d[2]; }

// Rays of one emitter from one listener, one at a time or four at a time with the same bits: the
// differences, lengths and reciprocals lane by lane (the vector layer has no division or square root
// on 32-bit Arm), the cosines and their arccosines in vectors.
class RayMeter {
 public:
  // Keeps a reference to the listener's position and the probe's address, not copies, so both must
  // outlive the meter.
  RayMeter(const ZuListenerPosition& in_listener, const ZuVector64* in_pProbe, ZuReal32 in_fScaling)
      : m_listener(in_listener), m_pProbe(in_pProbe), m_fScaling(in_fScaling) {}

  void MeasureOne(ZuRayVolumeData& io_ray) const {
    ZuReal32 d[3], inv;
    const ZuReal32 len = Prepare(io_ray, d, inv);
    io_ray.fListenerAngle = 0.0f;
    io_ray.fEmitterAngle = 0.0f;
    if (inv > 0.0f) {
      // Both angles in one vector evaluation: the same bits as two scalar ones.
      namespace S = ZuSimd;
      ZuReal32 angles[4];
      // The difference runs from listener to emitter, so the emitter's cosine needs the opposite
      // sign. For a listener at the origin facing +Z and an emitter at (0, 0, 10) facing -Z, both
      // cosines are 1 and both angles about 0: they face each other. The fronts must have unit
      // length for these to be cosines.
      S::Store(angles, ZuMath::FastAcos_V4F32(S::Set4(Dot(m_listener.orientationFront, d) * inv,
                                                      -Dot(io_ray.emitter.orientationFront, d) * inv, 0.0f, 0.0f)));
      io_ray.fListenerAngle = angles[0];
      io_ray.fEmitterAngle = angles[1];
    }
    SetDistance(io_ray, len);
  }

  // Needs four consecutive rays. Any change to the arithmetic here must be made in MeasureOne too,
  // or a ray's result would depend on its place in the batch.
  void MeasureFour(ZuRayVolumeData* io_rays) const {
    namespace S = ZuSimd;
    ZuReal32 d[4][3], len[4], inv[4];
    for (int l = 0; l < 4; ++l) len[l] = Prepare(io_rays[l], d[l], inv[l]);
    // Turns four differences, one per ray, into one vector per axis, so that a single dot product
    // serves four rays.
    const S::V4F32 dx = S::Set4(d[0][0], d[1][0], d[2][0], d[3][0]);
    const S::V4F32 dy = S::Set4(d[0][1], d[1][1], d[2][1], d[3][1]);
    const S::V4F32 dz = S::Set4(d[0][2], d[1][2], d[2][2], d[3][2]);
    const S::V4F32 vinv = S::Set4(inv[0], inv[1], inv[2], inv[3]);
    // Lanes without a direction have a reciprocal of 0: their angles are 0.
    const S::V4I32 valid = S::CmpGt(vinv, S::Set(0.0f));
    const S::V4F32 zero = S::Set(0.0f);
    const ZuVector& lf = m_listener.orientationFront;
    // The sum follows Dot's order, X plus Y and then Z, because float addition rounds differently
    // in another order.
    const S::V4F32 dotListener =
        S::Add(S::Add(S::Mul(S::Set(lf.X), dx), S::Mul(S::Set(lf.Y), dy)), S::Mul(S::Set(lf.Z), dz));
    const ZuVector &f0 = io_rays[0].emitter.orientationFront, &f1 = io_rays[1].emitter.orientationFront,
                   &f2 = io_rays[2].emitter.orientationFront, &f3 = io_rays[3].emitter.orientationFront;
    const S::V4F32 dotEmitter = S::Add(S::Add(S::Mul(S::Set4(f0.X, f1.X, f2.X, f3.X), dx),
                                              S::Mul(S::Set4(f0.Y, f1.Y, f2.Y, f3.Y), dy)),
                                       S::Mul(S::Set4(f0.Z, f1.Z, f2.Z, f3.Z), dz));
    ZuReal32 listenerAngle[4], emitterAngle[4];
    // The selection comes after the arccosine: a lane with reciprocal 0 would otherwise give the
    // arccosine of 0, a right angle, or NaN when its difference is infinite.
    S::Store(listenerAngle, S::Select(valid, ZuMath::FastAcos_V4F32(S::Mul(dotListener, vinv)), zero));
    // -x is -1 x exactly, as the negated dot product.
    S::Store(emitterAngle,
             S::Select(valid, ZuMath::FastAcos_V4F32(S::Mul(S::Mul(dotEmitter, S::Set(-1.0f)), vinv)), zero));
    for (int l = 0; l < 4; ++l) {
      io_rays[l].fListenerAngle = listenerAngle[l];
      io_rays[l].fEmitterAngle = emitterAngle[l];
      SetDistance(io_rays[l], len[l]);
    }
  }

 private:
  // The difference as floats and its length; the reciprocal of the length, or 0 when the ray has no
  // direction (at the listener, or a difference too large for a float: angles 0 rather than NaN).
  // A reciprocal below the normal floats (beyond 2^126) counts as none too: 32-bit Arm's vector
  // unit flushes it to 0, and the one-ray and four-ray forms must agree.
  ZuReal32 Prepare(const ZuRayVolumeData& in_ray, ZuReal32 out_d[3], ZuReal32& out_inv) const {
    Difference(in_ray.emitter.position, m_listener.position, out_d);
    const ZuReal32 len = Length(out_d);
    // A NaN length fails the comparison too and gets reciprocal 0.
    out_inv = len > 0.0f && len < INFINITY ? 1.0f / len : 0.0f;
    if (out_inv < FLT_MIN) out_inv = 0.0f;
    return len;
  }
  // The probe replaces only the distance. Angles have already been taken from the listener's
  // position and do not change with it.
  void SetDistance(ZuRayVolumeData& io_ray, ZuReal32 in_fLen) const {
    ScaleDistance(m_fScaling, m_pProbe ? (ZuReal32)Distance64(io_ray.emitter.position, *m_pProbe) : in_fLen, io_ray);
  }

  const ZuListenerPosition& m_listener;
  const ZuVector64* const m_pProbe;
  const ZuReal32 m_fScaling;
};

}  // namespace

CZuListener::CZuListener()
    : m_id(ZU_INVALID_GAME_OBJECT),
      pUserDefinedSpeakerGainsMem(nullptr),
      pUserDefinedSpeakerGainsDB(nullptr),
      pUserDefinedSpeakerGains(nullptr),
      userDefinedConfig(),
      pDistanceProbe(nullptr) {
  data.position.orientationFront = ZuVector{0.0f, 0.0f, 1.0f};
  data.position.orientationTop = ZuVector{0.0f, 1.0f, 0.0f};
  data.position.position = ZuVector64{0.0, 0.0, 0.0};
  data.fScalingFactor = 1.0f;
  data.bSpatialized = true;
  // The identity is what RebuildMatrix would give for the front +Z and top +Y set above, so matrix
  // and orientation agree from the start.
  memcpy(Matrix, m_matIdentity, sizeof(Matrix));
}

// The probe goes first because its emitter is told by this listener's id. Removing the id from the
// dirty set keeps the next frame from announcing a listener that is gone.
CZuListener::~CZuListener() {
  DropProbe();
  FreeOffsets();
  m_dirty.Unset(m_id);
}

ZURESULT CZuListener::Init(ZuGameObjectID in_id) {
  // The id must be set before SetPosition, which puts it in the dirty set.
  m_id = in_id;
  const CZuEmitter* pEmitter = m_pOwner ? m_pOwner->GetComponent<CZuEmitter>() : nullptr;
  // A game object that already has an emitter with a position starts its listener there, with the
  // emitter's scaling. Otherwise the constructor's defaults stay and nothing is marked.
  if (pEmitter && pEmitter->m_PositionRegistry.m_uNumPosition > 0) {
    data.fScalingFactor = pEmitter->m_fScalingFactor;
    SetPosition(pEmitter->m_PositionRegistry.m_aPosition[0].position);
  }
  return ZU_Success;
}

CZuListener* CZuListener::GetListenerData(ZuGameObjectID in_id) {
  CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_id) : nullptr;
  return pObj ? pObj->GetComponent<CZuListener>() : nullptr;
}

// Nine floats, row after row, inside the listener itself: the pointer is good only while the
// listener exists. Null if the object has no listener.
ZuReal32* CZuListener::GetListenerMatrix(ZuGameObjectID in_id) {
  CZuListener* p = GetListenerData(in_id);
  return p ? &p->Matrix[0][0] : nullptr;
}

void CZuListener::SetListenersDirty(const ZuListenerSet& in_set) {
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) m_dirty.Set(in_set[i]);
}

// One notification covers all the changes gathered so far. The set is emptied even when there is
// no registry to tell.
void CZuListener::OnBeginFrame() {
  ZuFrameProbe::At(ZuFrameProbe::Step_ListenerFrame);
  if (m_dirty.IsEmpty()) return;
  if (g_pRegistryMgr) g_pRegistryMgr->NotifyListenerPosChanged(m_dirty);
  m_dirty.RemoveAll();
}

// Positions, scaling and gains are kept. The matrices are rebuilt from the stored orientations and
// each listener is marked, so the next frame reports them all.
void CZuListener::ResetListenerData() {
  for (CZuListener* p = sList.First(); p; p = p->pNextItem) {
    p->RebuildMatrix();
    p->MarkDirty();
  }
}

void CZuListener::Term() {
  m_dirty.Term();
  CZuConnectedListeners::TermDefault();
}

void CZuListener::MarkDirty() { m_dirty.Set(m_id); }

void CZuListener::DropProbe() {
  CZuGameObject* pOld = pDistanceProbe;
  if (!pOld) return;
  // The field is cleared first, then the emitter is told, and the reference is given up last,
  // since that release may destroy the object and its emitter.
  pDistanceProbe = nullptr;
  if (CZuEmitter* pEmitter = pOld->GetComponent<CZuEmitter>()) pEmitter->ClearDistanceProbe(m_id);
  pOld->Release();
}

// Both gain arrays lie in one block, so only its start is freed. The channel config keeps its old
// value; a null gain pointer is what says there are no gains.
void CZuListener::FreeOffsets() {
  if (pUserDefinedSpeakerGainsMem) ZU::MemoryMgr::Free(ZuMemID_GameObject, pUserDefinedSpeakerGainsMem);
  pUserDefinedSpeakerGainsMem = nullptr;
  pUserDefinedSpeakerGainsDB = nullptr;
  pUserDefinedSpeakerGains = nullptr;
}

// The rows are top x front, top and front, so multiplying a world difference by them gives its
// side, height and depth as the listener sees them. Nothing is normalized here: the vectors must
// arrive with unit length and at right angles.
void CZuListener::RebuildMatrix() {
  const ZuVector& f = data.position.orientationFront;
  const ZuVector& t = data.position.orientationTop;
  Matrix[0][0] = t.Y * f.Z - t.Z * f.Y;
  Matrix[0][1] = t.Z * f.X - t.X * f.Z;
  Matrix[0][2] = t.X * f.Y - t.Y * f.X;
  Matrix[1][0] = t.X;
  Matrix[1][1] = t.Y;
  Matrix[1][2] = t.Z;
  Matrix[2][0] = f.X;
  Matrix[2][1] = f.Y;
  Matrix[2][2] = f.Z;
}

ZURESULT CZuListener::SetPosition(const ZuWorldTransform& in_transform) {
  data.position = in_transform;
  RebuildMatrix();
  MarkDirty();
  return ZU_Success;
}

ZURESULT CZuListener::SetScalingFactor(ZuReal32 in_fFactor) {
  data.fScalingFactor = in_fFactor;
  MarkDirty();
  return ZU_Success;
}

ZURESULT CZuListener::SetDistanceProbe(CZuGameObject* in_pProbe) {
  // Setting the same probe again is no change: no reference is added and the listener is not
  // marked.
  if (in_pProbe == pDistanceProbe) return ZU_Success;
  // The old probe goes before the new one is tried, so a refusal leaves the listener without a
  // probe and distances are measured from its own position.
  DropProbe();
  ZURESULT res = ZU_Success;
  if (in_pProbe) {
    CZuEmitter* pEmitter = in_pProbe->GetComponent<CZuEmitter>();
    res = pEmitter ? pEmitter->SetDistanceProbe(m_id) : ZU_Fail;
    if (res == ZU_Success) {
      pDistanceProbe = in_pProbe;
      // This reference is held until DropProbe and is taken only once the probe's emitter has
      // accepted.
      in_pProbe->AddRef();
    }
  }
  // Also needed after a failure, because losing the old probe has already changed the distances.
  MarkDirty();
  return res;
}

// Only the first of the probe's positions counts. A probe without an emitter or a position gives
// false, and callers fall back on the listener.
bool CZuListener::ProbePosition(ZuVector64& out_pos) const {
  if (!pDistanceProbe) return false;
  const CZuEmitter* pEmitter = pDistanceProbe->GetComponent<CZuEmitter>();
  if (!pEmitter || pEmitter->m_PositionRegistry.m_uNumPosition == 0) return false;
  out_pos = pEmitter->m_PositionRegistry.m_aPosition[0].position.position;
  return true;
}

ZuVector64 CZuListener::GetDistanceProbe() const {
  ZuVector64 pos;
  return ProbePosition(pos) ? pos : data.position.position;
}

ZuReal32 CZuListener::GetDistanceProbeDistance() const {
  // Zero means no probe; the result otherwise is the unscaled distance between listener and probe.
  if (!pDistanceProbe) return 0.0f;
  return (ZuReal32)Distance64(data.position.position, GetDistanceProbe());
}

ZURESULT CZuListener::SetListenerSpatialization(ZuGameObjectID in_listener, bool in_bSpatialized,
                                                ZuChannelConfig in_channelConfig, const ZuReal32* in_pVolumes) {
  CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_listener) : nullptr;
  if (!pObj) return ZU_InvalidParameter;
  // Creates the listener on the object if it has none yet.
  CZuListener* pListener = pObj->CreateComponent<CZuListener>();
  if (!pListener) return ZU_InsufficientMemory;
  pListener->data.bSpatialized = in_bSpatialized;
  // The flag has been changed and the old gains are gone before the new ones are checked, so an
  // error below leaves the listener without gains. Null volumes are the way to remove them.
  pListener->FreeOffsets();
  pListener->MarkDirty();
  if (!in_pVolumes) return ZU_Success;
  const ZuUInt32 n = in_channelConfig.uNumChannels;
  if (n == 0) return ZU_UnsupportedChannelConfig;
  // Each half is rounded up to 16 bytes so the second array is aligned like the first. Six
  // channels take 24 bytes, rounded to 32: the block has 64 bytes and the linear gains start at
  // byte 32.
  const size_t half = ((size_t)n * sizeof(ZuReal32) + 15) & ~(size_t)15;
  void* pMem = ZU::MemoryMgr::Malign(ZuMemID_GameObject, half * 2, 16);
  if (!pMem) return ZU_Fail;
  ZuReal32* pDB = static_cast<ZuReal32*>(pMem);
  ZuReal32* pLin = reinterpret_cast<ZuReal32*>(static_cast<ZuUInt8*>(pMem) + half);
  for (ZuUInt32 i = 0; i < n; ++i) {
    // The decibels are kept as given for GetListenerSpatialization to hand back, beside their
    // linear form.
    pDB[i] = in_pVolumes[i];
    pLin[i] = ZuMath::dBToLin(in_pVolumes[i]);
  }
  pListener->pUserDefinedSpeakerGainsMem = pMem;
  pListener->pUserDefinedSpeakerGainsDB = pDB;
  pListener->pUserDefinedSpeakerGains = pLin;
  pListener->userDefinedConfig = in_channelConfig;
  return ZU_Success;
}

ZURESULT CZuListener::GetListenerSpatialization(ZuGameObjectID in_listener, bool& out_bSpatialized,
                                                ZuReal32*& out_pVolumeOffsets, ZuChannelConfig& out_channelConfig) {
  CZuListener* pListener = GetListenerData(in_listener);
  if (!pListener) return ZU_InvalidParameter;
  out_bSpatialized = pListener->data.bSpatialized;
  // This is the listener's own array, not a copy. It ends with the next SetListenerSpatialization
  // or with the listener, and is null when no gains are set.
  out_pVolumeOffsets = pListener->pUserDefinedSpeakerGainsDB;
  out_channelConfig = pListener->userDefinedConfig;
  return ZU_Success;
}

ZuReal32 CZuListener::RayScalingFactor(const CZuEmitter* in_pEmitter) const {
  ZuReal32 f = data.fScalingFactor;
  // An emitter on the listener's own object is left out, or the object's scaling could count
  // twice. Factors 2 and 3 on different objects give 6, so a distance of 60 becomes 10; on one
  // object the listener's 2 is used alone.
  if (in_pEmitter && in_pEmitter->m_pOwner && in_pEmitter->m_pOwner->ID() != m_id) f *= in_pEmitter->m_fScalingFactor;
  return f;
}

ZuReal32 CZuListener::SetRayDistance(const CZuEmitter* in_pEmitter, ZuReal32 in_fUnscaledDistance,
                                     ZuRayVolumeData& io_ray) const {
  return ScaleDistance(RayScalingFactor(in_pEmitter), in_fUnscaledDistance, io_ray);
}

ZuReal32 CZuListener::ComputeRayDistanceAndAngles(const CZuEmitter* in_pEmitter, ZuRayVolumeData& io_ray) const {
  ZuVector64 probe;
  RayMeter(data.position, ProbePosition(probe) ? &probe : nullptr, RayScalingFactor(in_pEmitter)).MeasureOne(io_ray);
  return io_ray.fDistance;
}

// Probe and scaling are looked up once for the whole batch, so all rays must come from the given
// emitter. Ten rays make two groups of four and two single ones.
void CZuListener::ComputeRaysDistanceAndAngles(const CZuEmitter* in_pEmitter, ZuRayVolumeData* io_rays,
                                               ZuUInt32 in_uCount) const {
  ZuVector64 probe;
  const ZuVector64* pProbe = ProbePosition(probe) ? &probe : nullptr;
  const RayMeter meter(data.position, pProbe, RayScalingFactor(in_pEmitter));
  ZuUInt32 i = 0;
  for (; in_uCount - i >= 4; i += 4) meter.MeasureFour(io_rays + i);
  for (; i < in_uCount; ++i) meter.MeasureOne(io_rays[i]);
}

void CZuListener::ComputeSphericalCoordinates(const ZuEmitterListenerPair& in_ray, ZuReal32& out_fAzimuth,
                                              ZuReal32& out_fElevation) const {
  out_fAzimuth = 0.0f;
  out_fElevation = 0.0f;
  ZuReal32 d[3];
  Difference(in_ray.emitter.position, data.position.position, d);
  // The elevation is an angle of the listener's own frame: the height over the unscaled distance to
  // the listener, whatever scaling or probe the ray's distance went through.
  const ZuReal32 distance = Length(d);
  // Written as negations so that a NaN distance is turned away as well; both angles are then 0.
  if (!(distance > 0.0f) || !(distance < INFINITY)) return;
  const ZuReal32 x = Dot(Matrix[0], d), y = Dot(Matrix[1], d), z = Dot(Matrix[2], d);
  // Straight above or below there is no horizontal direction, so the azimuth stays 0 and only the
  // sign of the height matters.
  if (z == 0.0f && x == 0.0f) {
    const ZuReal32 kHalfPi = 1.57079633f;
    out_fElevation = y > 0.0f ? kHalfPi : (y < 0.0f ? -kHalfPi : 0.0f);
    return;
  }
  // With the default orientation, an emitter at (0, 3, 4) from the listener is 5 away: its azimuth
  // is 0 and its elevation the arcsine of 0.6, about 0.64 radians.
  out_fAzimuth = ZuMath::FastAtanXOverZ(x, z);
  out_fElevation = ZuMath::FastAsin(y / distance);
}
