#include "ZU/SoundEngine/Common/Zu3DListener.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

ZuListenerSet CZuListener::m_dirty;
const ZuReal32 CZuListener::m_matIdentity[3][3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};

namespace {

// The difference in double, then as floats: a difference beyond a float's range becomes infinite.
void Difference(const ZuVector64& in_a, const ZuVector64& in_b, ZuReal32 out_d[3]) {
  out_d[0] = (ZuReal32)(in_a.X - in_b.X);
  out_d[1] = (ZuReal32)(in_a.Y - in_b.Y);
  out_d[2] = (ZuReal32)(in_a.Z - in_b.Z);
}

ZuReal32 Length(const ZuReal32 in_d[3]) { return sqrtf(in_d[0] * in_d[0] + in_d[1] * in_d[1] + in_d[2] * in_d[2]); }

ZuReal32 Dot(const ZuVector& in_v, const ZuReal32 in_d[3]) { return in_v.X * in_d[0] + in_v.Y * in_d[1] + in_v.Z * in_d[2]; }

ZuReal32 Dot(const ZuReal32 in_row[3], const ZuReal32 in_d[3]) {
  return in_row[0] * in_d[0] + in_row[1] * in_d[1] + in_row[2] * in_d[2];
}

ZuReal64 Distance64(const ZuVector64& in_a, const ZuVector64& in_b) {
  const ZuReal64 x = in_a.X - in_b.X, y = in_a.Y - in_b.Y, z = in_a.Z - in_b.Z;
  return sqrt(x * x + y * y + z * z);
}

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
  memcpy(Matrix, m_matIdentity, sizeof(Matrix));
}

CZuListener::~CZuListener() {
  DropProbe();
  FreeOffsets();
  m_dirty.Unset(m_id);
}

ZURESULT CZuListener::Init(ZuGameObjectID in_id) {
  m_id = in_id;
  const CZuEmitter* pEmitter = m_pOwner ? m_pOwner->GetComponent<CZuEmitter>() : nullptr;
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

ZuReal32* CZuListener::GetListenerMatrix(ZuGameObjectID in_id) {
  CZuListener* p = GetListenerData(in_id);
  return p ? &p->Matrix[0][0] : nullptr;
}

void CZuListener::SetListenersDirty(const ZuListenerSet& in_set) {
  for (ZuUInt32 i = 0; i < in_set.Length(); ++i) m_dirty.Set(in_set[i]);
}

void CZuListener::OnBeginFrame() {
  ZuFrameProbe::At(ZuFrameProbe::Step_ListenerFrame);
  if (m_dirty.IsEmpty()) return;
  if (g_pRegistryMgr) g_pRegistryMgr->NotifyListenerPosChanged(m_dirty);
  m_dirty.RemoveAll();
}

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
  pDistanceProbe = nullptr;
  if (CZuEmitter* pEmitter = pOld->GetComponent<CZuEmitter>()) pEmitter->ClearDistanceProbe(m_id);
  pOld->Release();
}

void CZuListener::FreeOffsets() {
  if (pUserDefinedSpeakerGainsMem) ZU::MemoryMgr::Free(ZuMemID_GameObject, pUserDefinedSpeakerGainsMem);
  pUserDefinedSpeakerGainsMem = nullptr;
  pUserDefinedSpeakerGainsDB = nullptr;
  pUserDefinedSpeakerGains = nullptr;
}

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
  if (in_pProbe == pDistanceProbe) return ZU_Success;
  DropProbe();
  ZURESULT res = ZU_Success;
  if (in_pProbe) {
    CZuEmitter* pEmitter = in_pProbe->GetComponent<CZuEmitter>();
    res = pEmitter ? pEmitter->SetDistanceProbe(m_id) : ZU_Fail;
    if (res == ZU_Success) {
      pDistanceProbe = in_pProbe;
      in_pProbe->AddRef();
    }
  }
  MarkDirty();
  return res;
}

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
  if (!pDistanceProbe) return 0.0f;
  return (ZuReal32)Distance64(data.position.position, GetDistanceProbe());
}

ZURESULT CZuListener::SetListenerSpatialization(ZuGameObjectID in_listener, bool in_bSpatialized,
                                                ZuChannelConfig in_channelConfig, const ZuReal32* in_pVolumes) {
  CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_listener) : nullptr;
  if (!pObj) return ZU_InvalidParameter;
  CZuListener* pListener = pObj->CreateComponent<CZuListener>();
  if (!pListener) return ZU_InsufficientMemory;
  pListener->data.bSpatialized = in_bSpatialized;
  pListener->FreeOffsets();
  pListener->MarkDirty();
  if (!in_pVolumes) return ZU_Success;
  const ZuUInt32 n = in_channelConfig.uNumChannels;
  if (n == 0) return ZU_UnsupportedChannelConfig;
  const size_t half = ((size_t)n * sizeof(ZuReal32) + 15) & ~(size_t)15;
  void* pMem = ZU::MemoryMgr::Malign(ZuMemID_GameObject, half * 2, 16);
  if (!pMem) return ZU_Fail;
  ZuReal32* pDB = static_cast<ZuReal32*>(pMem);
  ZuReal32* pLin = reinterpret_cast<ZuReal32*>(static_cast<ZuUInt8*>(pMem) + half);
  for (ZuUInt32 i = 0; i < n; ++i) {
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
  out_pVolumeOffsets = pListener->pUserDefinedSpeakerGainsDB;
  out_channelConfig = pListener->userDefinedConfig;
  return ZU_Success;
}

ZuReal32 CZuListener::RayScalingFactor(const CZuEmitter* in_pEmitter) const {
  ZuReal32 f = data.fScalingFactor;
  if (in_pEmitter && in_pEmitter->m_pOwner && in_pEmitter->m_pOwner->ID() != m_id) f *= in_pEmitter->m_fScalingFactor;
  return f;
}

ZuReal32 CZuListener::SetRayDistance(const CZuEmitter* in_pEmitter, ZuReal32 in_fUnscaledDistance,
                                     ZuRayVolumeData& io_ray) const {
  io_ray.fScalingFactor = RayScalingFactor(in_pEmitter);
  io_ray.fDistance = in_fUnscaledDistance / io_ray.fScalingFactor;
  return io_ray.fDistance;
}

ZuReal32 CZuListener::ComputeRayDistanceAndAngles(const CZuEmitter* in_pEmitter, ZuRayVolumeData& io_ray) const {
  ZuReal32 d[3];
  Difference(io_ray.emitter.position, data.position.position, d);
  const ZuReal32 len = Length(d);
  ZuReal32 attenuationDistance = len;
  ZuVector64 probe;
  if (ProbePosition(probe)) attenuationDistance = (ZuReal32)Distance64(io_ray.emitter.position, probe);
  // An infinite difference has no direction: its angles stay 0 rather than NaN.
  if (len > 0.0f && len < INFINITY) {
    const ZuReal32 inv = 1.0f / len;
    io_ray.fListenerAngle = ZuMath::FastAcos(Dot(data.position.orientationFront, d) * inv);
    io_ray.fEmitterAngle = ZuMath::FastAcos(-Dot(io_ray.emitter.orientationFront, d) * inv);
  } else {
    io_ray.fListenerAngle = 0.0f;
    io_ray.fEmitterAngle = 0.0f;
  }
  return SetRayDistance(in_pEmitter, attenuationDistance, io_ray);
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
  if (!(distance > 0.0f) || !(distance < INFINITY)) return;
  const ZuReal32 x = Dot(Matrix[0], d), y = Dot(Matrix[1], d), z = Dot(Matrix[2], d);
  if (z == 0.0f && x == 0.0f) {
    const ZuReal32 kHalfPi = 1.57079633f;
    out_fElevation = y > 0.0f ? kHalfPi : (y < 0.0f ? -kHalfPi : 0.0f);
    return;
  }
  out_fAzimuth = ZuMath::FastAtanXOverZ(x, z);
  out_fElevation = ZuMath::FastAsin(y / distance);
}
