// The bus as the mixer plug-in context: what plug-ins and bus callbacks learn of the bus's
// configuration, output device and gains, and the engine's panners against that device. Every
// operation that needs the device finds it through the output manager each time; nothing here
// keeps state of its own.
#include <math.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// Speaker bits of the standard channel mask, the back and side pairs that NormalizeForPanner swaps
// between.
constexpr ZuUInt32 kBackLeft = 0x10, kBackRight = 0x20, kSideLeft = 0x200, kSideRight = 0x400;
// Every bit above side right is missing as well, so what remains is the front three, the back pair
// and the side pair.
constexpr ZuUInt32 kPlanarNoLfe = 0x637;  // no LFE, no back centre
constexpr ZuUInt32 kLfe = 0x8;

bool InUnitRange(ZuReal32 in_f) { return in_f >= 0.f && in_f <= 1.f; }  // false for NaN

// Callers run this before _Compute3DPositioning, which can return success without writing
// anything; zeroes are then the answer. The buffer must hold MatrixSize floats for the two
// configurations.
void ClearMatrix(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) {
  const ZuUInt32 n = CZuSpeakerPan::MatrixSize(in_inputConfig, in_outputConfig);
  for (ZuUInt32 i = 0; i < n; ++i) out_pVolumes[i] = 0.f;
}

// Takes the axis by components so that a single precision axis is widened and the whole sum is
// done in double.
ZuReal64 Dot(const ZuVector64& a, ZuReal64 x, ZuReal64 y, ZuReal64 z) { return a.X * x + a.Y * y + a.Z * z; }
ZuReal32 Dot(const ZuVector& a, const ZuVector& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
// The order of the operands sets the sign: top (0,1,0) crossed with front (0,0,1) gives side
// (1,0,0), while swapping them would mirror left and right.
ZuVector Cross(const ZuVector& a, const ZuVector& b) {
  ZuVector r;
  r.X = a.Y * b.Z - a.Z * b.Y;
  r.Y = a.Z * b.X - a.X * b.Z;
  r.Z = a.X * b.Y - a.Y * b.X;
  return r;
}

// The emitter in the listener's frame: X along the listener's side (top x front), Y its top, Z its
// front. Positions are differenced in double precision: game coordinates can be large.
ZuWorldTransform ListenerRelative(const ZuWorldTransform& in_emitter, const ZuWorldTransform& in_listener) {
  // The listener's axes are used as they come, without normalising, so they must be perpendicular
  // unit vectors for distances to survive. Example: with front (1,0,0) and top (0,1,0) the side is
  // (0,0,-1), and an emitter 5 units along the world's X from the listener lands at (0,0,5),
  // straight ahead.
  const ZuVector side = Cross(in_listener.orientationTop, in_listener.orientationFront);
  const ZuVector& top = in_listener.orientationTop;
  const ZuVector& front = in_listener.orientationFront;
  ZuVector64 d;
  d.X = in_emitter.position.X - in_listener.position.X;
  d.Y = in_emitter.position.Y - in_listener.position.Y;
  d.Z = in_emitter.position.Z - in_listener.position.Z;
  ZuWorldTransform r;
  r.position.X = Dot(d, side.X, side.Y, side.Z);
  r.position.Y = Dot(d, top.X, top.Y, top.Z);
  r.position.Z = Dot(d, front.X, front.Y, front.Z);
  // Orientations are directions, so they are only projected on the three axes; the listener's
  // position plays no part.
  r.orientationFront.X = Dot(in_emitter.orientationFront, side);
  r.orientationFront.Y = Dot(in_emitter.orientationFront, top);
  r.orientationFront.Z = Dot(in_emitter.orientationFront, front);
  r.orientationTop.X = Dot(in_emitter.orientationTop, side);
  r.orientationTop.Y = Dot(in_emitter.orientationTop, top);
  r.orientationTop.Z = Dot(in_emitter.orientationTop, front);
  return r;
}

}  // namespace

// Example: mask 0x3F, with the back pair, becomes 0x60F, with the side pair. The channel count is
// left alone, which holds as long as these speakers come in pairs.
ZuChannelConfig CZuBusFX::NormalizeForPanner(ZuChannelConfig in_config) {
  if (in_config.eConfigType != ZU_ChannelConfigType_Standard) return in_config;
  const bool bBack = (in_config.uChannelMask & kBackLeft) != 0;
  const bool bSide = (in_config.uChannelMask & kSideLeft) != 0;
  // Both present or both absent needs no change: with both, the two pairs are distinct speakers
  // and folding them together would lose channels.
  if (bBack != bSide)
    in_config.uChannelMask =
        (in_config.uChannelMask & ~(kBackLeft | kBackRight | kSideLeft | kSideRight)) | kSideLeft | kSideRight;
  return in_config;
}

ZURESULT CZuBusFX::GetParentChannelConfig(ZuChannelConfig& out_config) const {
  // Without a connection nothing was found: the caller's value must not decide the answer.
  out_config = ZuChannelConfig();
  const ZuMixConnection* p = m_connections.First();
  if (!p) return ZU_Fail;
  // The first direct connection decides and ends the walk. Without one the loop runs out, and the
  // last connection visited decides. One without an output bus puts back the default
  // configuration, replacing what an earlier connection gave, and that is what the validity test
  // then sees.
  for (; p; p = p->pNextLightItem) {
    out_config = p->GetOutputBus() ? p->GetOutputConfig() : ZuChannelConfig();
    if (p->m_eType == ConnectionType_Direct) break;
  }
  return ZU::ChannelConfig::IsValid(out_config) ? ZU_Success : ZU_Fail;
}

ZURESULT CZuBusFX::GetSinkChannelConfig(ZuChannelConfig& out_config, Zu3DAudioSinkCapabilities& out_caps) const {
  const ZuDevice* pDevice = CZuOutputMgr::FindDevice(m_BusContext);
  if (!pDevice) {
    // Both outputs are reset on failure too, so a caller that ignores the result does not go on
    // with values from an earlier call.
    out_config = ZuChannelConfig();
    out_caps = Zu3DAudioSinkCapabilities();
    return ZU_Fail;
  }
  out_config = pDevice->m_speakerConfig;
  out_caps = pDevice->m_3DAudioCaps;
  return ZU_Success;
}

ZURESULT CZuBusFX::ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                               ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes) {
  // No device is looked up here, so the answer does not depend on the output the bus plays to.
  GlobalContext()->ComputeSpeakerVolumesDirect(in_inputConfig, in_outputConfig, in_fCenterPerc, out_pVolumes);
  return ZU_Success;
}

ZURESULT CZuBusFX::Compute3DPositioning(ZuReal32 in_fAngle, ZuReal32 in_fElevation, ZuReal32 in_fSpread,
                                        ZuReal32 in_fFocus, ZuChannelConfig in_inputConfig,
                                        ZuChannelMask in_uEmitterChannelMask, ZuChannelConfig in_outputConfig,
                                        ZuReal32 in_fDivergenceCenter, ZuReal32* out_pVolumes) {
  // Tested before the matrix is cleared: on ZU_InvalidParameter the caller's volumes are still
  // what they were. NaN is rejected too.
  if (!InUnitRange(in_fSpread) || !InUnitRange(in_fFocus)) return ZU_InvalidParameter;
  ClearMatrix(in_inputConfig, in_outputConfig, out_pVolumes);
  ZuWorldTransform emitter;
  // The emitter is built directly in the listener's frame, with the listener's own orientation, so
  // ListenerRelative is not needed.
  emitter.orientationFront = {0.f, 0.f, 1.f};
  emitter.orientationTop = {0.f, 1.f, 0.f};
  // Angles in radians become a point at distance 1. Angle 0 is straight ahead on Z and grows
  // towards positive X: angle pi/2 at elevation 0 gives about (1,0,0), and elevation pi/2 gives
  // about (0,1,0) whatever the angle.
  const ZuReal32 c = cosf(in_fElevation);
  emitter.position.X = c * sinf(in_fAngle);
  emitter.position.Y = sinf(in_fElevation);
  emitter.position.Z = c * cosf(in_fAngle);
  return _Compute3DPositioning(emitter, in_fDivergenceCenter, in_fSpread, in_fFocus, out_pVolumes, in_inputConfig,
                               in_uEmitterChannelMask, in_outputConfig);
}

ZURESULT CZuBusFX::Compute3DPositioning(const ZuWorldTransform& in_emitter, const ZuWorldTransform& in_listener,
                                        ZuReal32 in_fCenterPerc, ZuReal32 in_fSpread, ZuReal32 in_fFocus,
                                        ZuChannelConfig in_inputConfig, ZuChannelMask in_uEmitterChannelMask,
                                        ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) {
  // Cleared before the device is looked up, so even a ZU_Fail for want of a device leaves a silent
  // matrix.
  ClearMatrix(in_inputConfig, in_outputConfig, out_pVolumes);
  return _Compute3DPositioning(ListenerRelative(in_emitter, in_listener), in_fCenterPerc, in_fSpread, in_fFocus,
                               out_pVolumes, in_inputConfig, in_uEmitterChannelMask, in_outputConfig);
}

ZURESULT CZuBusFX::_Compute3DPositioning(const ZuWorldTransform& in_emitter, ZuReal32 in_fCenterPerc,
                                         ZuReal32 in_fSpread, ZuReal32 in_fFocus, ZuReal32* io_pVolumes,
                                         ZuChannelConfig in_inputConfig, ZuChannelMask in_uEmitterChannelMask,
                                         ZuChannelConfig in_outputConfig) {
  // The pointer is not const because EnsurePanCacheExists may have to build the tables for this
  // output in the device's speaker information.
  ZuDevice* pDevice = CZuOutputMgr::FindDevice(m_BusContext);
  if (!pDevice) return ZU_Fail;
  // Without the device's tables for that output the matrix stays silent.
  if (pDevice->m_SpeakerInfo.EnsurePanCacheExists(in_outputConfig) != ZU_Success) return ZU_Success;
  // The panner gets a reduced copy of the input, and the count must follow the mask. Example: a
  // 5.1 input with mask 0x3F becomes 0x37 with 5 channels. Other configuration types pass
  // unchanged.
  ZuChannelConfig supported = in_inputConfig;
  if (supported.eConfigType == ZU_ChannelConfigType_Standard) {
    supported.uChannelMask &= kPlanarNoLfe;
    supported.uNumChannels = ZU::ChannelConfig::CountSpeakers(supported.uChannelMask);
  }
  // An input with nothing but LFE is reduced to zero channels; the panner is skipped and only the
  // LFE step below applies.
  if (supported.uNumChannels)
    CZuSpeakerPan::GetSpeakerVolumes(in_emitter, in_fCenterPerc, in_fSpread, in_fFocus, io_pVolumes, supported,
                                     in_uEmitterChannelMask, in_outputConfig, &pDevice->m_SpeakerInfo);
  // LFE has no direction, so it goes to the output's LFE at full gain wherever the emitter is. It
  // is the last channel on both sides: for 6 inputs and 6 outputs the cell is 5 * RowSize + 5.
  // RowSize, not the channel count, is the distance between input rows. The count tests keep the
  // unsigned subtractions from wrapping.
  if ((in_inputConfig.uChannelMask & kLfe) && (in_outputConfig.uChannelMask & kLfe) && in_inputConfig.uNumChannels &&
      in_outputConfig.uNumChannels)
    io_pVolumes[(in_inputConfig.uNumChannels - 1) * CZuSpeakerPan::RowSize(in_outputConfig) +
                in_outputConfig.uNumChannels - 1] = 1.f;
  return ZU_Success;
}

ZURESULT CZuBusFX::ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                      ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) {
  // A missing device is no failure at this point: the panner is called with a null speaker
  // information and its result is returned.
  ZuDevice* pDevice = CZuOutputMgr::FindDevice(m_BusContext);
  return CZuSpeakerPan::ComputePositioning(in_posData, in_inputConfig, in_outputConfig,
                                           pDevice ? &pDevice->m_SpeakerInfo : nullptr, out_pVolumes);
}

ZU::IZuGlobalPluginContext* CZuBusFX::GlobalContext() const { return ZU::SoundEngine::GetGlobalPluginContext(); }

ZuUInt16 CZuBusFX::GetMaxBufferLength() const { return (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame; }

ZURESULT CZuBusFX::GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const {
  // Succeeds without a device as well; the caller recognises that case by both values having all
  // bits set.
  _GetOutputID(out_uOutputID, out_uDeviceType);
  return ZU_Success;
}

void CZuBusFX::_GetOutputID(ZuUInt64& out_outputID, ZuPluginID& out_uDeviceType) const {
  out_outputID = ~(ZuUInt64)0;
  out_uDeviceType = ~(ZuPluginID)0;
  const ZuDevice* pDevice = CZuOutputMgr::FindDevice(m_BusContext);
  if (!pDevice) return;
  // The device writes a 32-bit ID, so it goes through a local and is widened with zeroes. Even an
  // ID of 0xFFFFFFFF therefore differs from the 64-bit value that means no device.
  ZuUInt32 uOutputID = 0;
  pDevice->GetOutputID(uOutputID, out_uDeviceType);
  out_outputID = uOutputID;
}

void CZuBusFX::GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) {
  m_dataArray.GetPluginMedia(in_dataIndex, out_rpData, out_rDataSize);
}

ZURESULT CZuBusFX::GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) {
  // The outputs are cleared although the call is refused, so no stale pointer or size is left.
  // Data for an insert effect comes from GetPluginCustomGameDataForInsertFx, which knows the slot.
  out_rpData = nullptr;
  out_rDataSize = 0;
  return ZU_NotImplemented;
}

void CZuBusFX::GetPluginCustomGameDataForInsertFx(ZuUInt32 in_uSlot, void*& out_pData, ZuUInt32& out_uSize) const {
  // Stays 0 when the slot is out of range, absent or has no effect set; the store is still asked,
  // with that ID.
  ZuPluginID pluginID = 0;
  // The bound also protects the narrowing below: without it slot 256 would become 0 and return the
  // data of the first effect.
  if (in_uSlot < kMixingStageSlot) {
    ProcessorSlotKey key;
    key.fxSlot = (ZuUInt8)in_uSlot;
    key.bMixingStage = false;
    const ZuUInt32 i = m_aProcessors.Find(key);
    const Processor* p = i < m_aProcessors.Length() ? m_aProcessors[i].m_pProcessor : nullptr;
    // A processor starts with this ID, so it marks one that has not been given an effect yet.
    if (p && p->id != (ZuPluginID)-1) pluginID = p->id;
  }
  // Without a bus the key is bus 0 and a game object with all bits set.
  const bool bHasBus = m_BusContext.HasBus();
  ZuCustomPluginDataStore::GetPluginCustomGameData(bHasBus ? m_BusContext.ID() : 0,
                                                   bHasBus ? m_BusContext.GameObjectID() : ~(ZuGameObjectID)0,
                                                   pluginID, out_pData, out_uSize);
}

// The gain is held in decibels and handed out as a linear factor, 0 dB being 1.
ZuReal32 CZuBusFX::GetDownstreamGain() { return ZuMath::dBToLin(m_fDownstreamGainDB); }

ZU::IZuProcessorFeatures* CZuBusFX::GetProcessorFeatures() { return ZU::ZuRuntimeEnvironmentMgr::Instance(); }

ZuUniqueID CZuBusFX::GetAudioNodeID() const { return m_BusContext.ID(); }

ZURESULT CZuBusFX::GetSpeakerAngles(ZuReal32* io_pfSpeakerAngles, ZuUInt32& io_uNumAngles,
                                    ZuReal32& out_fHeightAngle) {
  const ZuDevice* pDevice = CZuOutputMgr::FindDevice(m_BusContext);
  // The angles, their count and the height angle are left untouched in this case.
  if (!pDevice) return ZU_Fail;
  return pDevice->GetSpeakerAngles(io_pfSpeakerAngles, io_uNumAngles, out_fHeightAngle);
}

ZURESULT CZuBusFX::ComputeSpeakerVolumesPanner(ZuSpeakerPanningType in_ePannerType, const ZuVector& in_position,
                                               ZuReal32 in_fCenterPerc, ZuChannelConfig in_inputConfig,
                                               ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) {
  // Unlike the 3-D operations, nothing is cleared first: without a device the caller's volumes
  // stay as they were.
  ZuDevice* pDevice = CZuOutputMgr::FindDevice(m_BusContext);
  if (!pDevice) return ZU_Fail;
  // X is left-right, Z back-front and Y down-up.
  CZuSpeakerPan::GetSpeakerVolumes2DPan(in_position.X, in_position.Z, in_position.Y, in_fCenterPerc, in_ePannerType,
                                        NormalizeForPanner(in_inputConfig), NormalizeForPanner(in_outputConfig),
                                        out_pVolumes, &pDevice->m_SpeakerInfo);
  return ZU_Success;
}

ZURESULT CZuBusFX::ComputePlanarVBAPGains(ZuReal32 in_fAngle, ZuChannelConfig in_outputConfig, ZuReal32 in_fCenterPerc,
                                          ZuReal32* out_pVolumes) {
  ZuDevice* pDevice = CZuOutputMgr::FindDevice(m_BusContext);
  if (!pDevice) return ZU_Fail;
  return CZuSpeakerPan::ComputePlanarVBAPGains(&pDevice->m_SpeakerInfo, in_fAngle, in_outputConfig, in_fCenterPerc,
                                               out_pVolumes);
}

ZURESULT CZuBusFX::InitSphericalVBAP(IZuPluginMemAlloc* in_pAllocator, const ZuSphericalCoord* in_pPositions,
                                     ZuUInt32 in_uNumPositions, void*& out_pPannerData) {
  // Set first so that each failure below leaves a null handle, which the other two spherical
  // operations accept without reading it.
  out_pPannerData = nullptr;
  if (!in_pAllocator) return ZU_Fail;
  void* pMem = in_pAllocator->Malloc(sizeof(ZuVBAPMap), __FILE__, __LINE__);
  if (!pMem) return ZU_Fail;
  // Built in memory from the plug-in's allocator, so delete cannot be used: the destructor and
  // Free are called by hand. The caller owns the handle until it passes it to TermSphericalVBAP
  // with the same allocator.
  ZuVBAPMap* pMap = new (pMem) ZuVBAPMap();
  // The tests run left to right and stop at the first failure, so the cleanup may meet a map that
  // was never allocated, or one allocated but not filled.
  if (!in_pPositions || pMap->Allocate(in_pAllocator, in_uNumPositions) != ZU_Success ||
      pMap->PointsToVBAPMap(in_pPositions, in_uNumPositions) != ZU_Success) {
    // The order matters: Term gives back the map's own memory through the allocator, then the
    // object ends, and only then may its storage go.
    pMap->Term(in_pAllocator);
    pMap->~ZuVBAPMap();
    in_pAllocator->Free(pMem);
    return ZU_Fail;
  }
  out_pPannerData = pMap;
  return ZU_Success;
}

ZURESULT CZuBusFX::ComputeSphericalVBAPGains(void* in_pPannerData, ZuReal32 in_fAzimuth, ZuReal32 in_fElevation,
                                             ZuUInt32 in_uNumChannels, ZuReal32* out_pVolumes) {
  // A null handle is what a failed InitSphericalVBAP leaves behind. Any other pointer is taken as
  // a map without a check, so it must come from there.
  if (!in_pPannerData || !out_pVolumes) return ZU_InvalidParameter;
  static_cast<const ZuVBAPMap*>(in_pPannerData)->ComputeVBAP(in_fAzimuth, in_fElevation, in_uNumChannels, out_pVolumes);
  return ZU_Success;
}

ZURESULT CZuBusFX::TermSphericalVBAP(IZuPluginMemAlloc* in_pAllocator, void* in_pPannerData) {
  // Ending a panner whose setup failed is harmless, so callers need not remember whether it
  // succeeded.
  if (!in_pPannerData || !in_pAllocator) return ZU_Success;
  ZuVBAPMap* pMap = static_cast<ZuVBAPMap*>(in_pPannerData);
  // Same order as the failure path of InitSphericalVBAP; the handle is invalid afterwards, and the
  // caller's copy is not cleared.
  pMap->Term(in_pAllocator);
  pMap->~ZuVBAPMap();
  in_pAllocator->Free(pMap);
  return ZU_Success;
}
