// Speaker panning: the volume matrix from a voice's input channels to the channels of one output, the
// per-device speaker geometry with its lazily built caches, the 2D panners and the speaker angles.
// A matrix has one row per input channel, each padded with zeros to a multiple of 4 floats.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuVector.h"

class CZuSpeakerPan {
 public:
  struct ConfigIn2d3d {
    ZuUInt32 uNumChansIn : 31;
    ZuUInt32 b3D : 1;
  };
  struct ConfigInOut {
    ZuChannelConfig in;
    ZuChannelConfig out;
  };
  // The virtual points of one input channel: 4-float vectors, 16-byte aligned.
  struct ArraySimdVector {
    ZuReal32* pData;
    ZuUInt32 uNumVectors;
  };

  class SpeakerInfo {
   public:
    struct PanCacheEntry {
      ZuChannelConfig key;
      void* pCache;
    };
    struct SpreadCacheEntry {
      ConfigIn2d3d key;
      ArraySimdVector points;
    };
    struct DecodeMxEntry {
      ConfigInOut key;
      ZuReal32* pMx;
    };

    SpeakerInfo();
    ~SpeakerInfo() { Term(); }

    void Term();
    void DestroyPanCaches();

    void* GetPanCache(ZuChannelConfig in_config);
    void* FindPanCache(ZuChannelConfig in_config) const;  // caller holds m_lockPanCache
    // The arcs of a planar speaker mask (no LFE) once made, without the lock: null when not made yet.
    const ZuReal32* FindPlanarPanCacheNoLock(ZuUInt32 in_uMask) const {
      return (in_uMask & ~kPlanarSpeakers) ? nullptr
                                           : static_cast<const ZuReal32*>(m_planarPanCaches[PlanarIndex(in_uMask)].load(
                                                 std::memory_order_acquire));
    }
    ZURESULT EnsurePanCacheExists(ZuChannelConfig in_config);
    void* CreatePanCache(ZuChannelConfig in_config);
    ArraySimdVector* GetSpreadCache(ZuUInt32 in_uNumChansIn, bool in_b3D);
    ArraySimdVector* CreateSpreadCache(ConfigIn2d3d in_key);

    // Degrees at this interface.
    ZURESULT SetSpeakerAngles(const ZuReal32* in_pfSpeakerAngles, ZuUInt32 in_uNumAngles, ZuReal32 in_fHeightAngle);
    void GetSpeakerAngles(ZuReal32* io_pfSpeakerAngles, ZuUInt32& io_uNumAngles, ZuReal32& out_fHeightAngle) const;

    ZuUInt32 NumPanCaches() const { return m_mapConfig2PanCache.Length(); }
    ZuUInt32 NumSpreadCaches() const { return m_spreadCache.Length(); }
    ZuUInt32 NumDecodeMatrices() const { return m_mapConfig2DecodeMx.Length(); }

    ZuArray<PanCacheEntry> m_mapConfig2PanCache;
    ZuArray<SpreadCacheEntry> m_spreadCache;
    ZuArray<DecodeMxEntry> m_mapConfig2DecodeMx;
    ZuPanningRule m_ePanningRule;
    CZuLock m_lockPanCache;
    CZuLock m_lockSpreadCache;
    ZuReal32 m_fOneOverMinAngleBetweenSpeakers;
    ZuReal32* m_pfSpeakerAngles;  // radians: front, side, back
    ZuReal32 m_fHeightAngle;      // radians
    ZuUInt32 m_uNumAngles;

   private:
    static const ZuUInt32 kPlanarSpeakers = 0x637;
    // The seven planar speaker bits packed into 0..127.
    static ZuUInt32 PlanarIndex(ZuUInt32 in_uMask) {
      return (in_uMask & 0x7) | ((in_uMask & 0x30) >> 1) | ((in_uMask & 0x600) >> 4);
    }
    void PublishPlanarPanCache(ZuChannelConfig in_config, void* in_pCache);
    // The planar pan caches by speaker mask, published under m_lockPanCache when made and cleared
    // when destroyed. Planar arcs are rewritten in place when the angles change, so a pointer read
    // here lives as long as one found under the lock.
    std::atomic<void*> m_planarPanCaches[128];
    SpeakerInfo(const SpeakerInfo&) = delete;
    SpeakerInfo& operator=(const SpeakerInfo&) = delete;
    void RebuildCachesAfterAngles();
    void RingAngles(ZuReal32 out_fAngles[3]) const;
  };

  // Entry.
  static ZURESULT ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                     ZuChannelConfig in_outputConfig, SpeakerInfo* in_pSpeakerInfo,
                                     ZuReal32* out_mxVolumes);
  // Builds the shared ambisonic decoders and encoders of every order (ZU_InsufficientMemory when one
  // cannot be allocated: nothing is then left behind); Term frees them.
  static ZURESULT Init();
  static void Term();

  // Matrix layout.
  static ZuUInt32 RowSize(ZuChannelConfig in_outputConfig) { return (in_outputConfig.uNumChannels + 3u) & ~3u; }
  static ZuUInt32 MatrixSize(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig) {
    return in_inputConfig.uNumChannels * RowSize(in_outputConfig);
  }

  // Pan caches.
  static ZuUInt32 GetNum2dArcs(ZuUInt32 in_uNumPlanarChannels) {
    return in_uNumPlanarChannels >= 4 ? in_uNumPlanarChannels : in_uNumPlanarChannels + 2;
  }
  static const ZuUInt8* Vbap2dIndexMap(ZuUInt32 in_uNumPlanarChannels);  // null outside 1 to 7
  static const ZuUInt8* Vbap2dIndexMapNoCenter(ZuUInt32 in_uNumPlanarChannels);
  static ZURESULT CreatePanCache(ZuChannelConfig in_config, const ZuReal32* in_fSpeakerAngles, ZuReal32 in_fHeightAngle,
                                 void*& io_pPanCache);
  static ZURESULT CreatePanCache2D(ZuChannelConfig in_config, const ZuReal32* in_fSpeakerAngles, void*& io_pPanCache);
  static ZURESULT CreatePanCache3D(ZuChannelConfig in_config, const ZuReal32* in_fSpeakerAngles, ZuReal32 in_fHeightAngle,
                                   void*& io_pPanCache);
  static void DestroyPanCache(ZuChannelConfig in_config, void*& io_pPanCache);
  static void DestroyPanCache3D(void*& io_pPanCache);
  static bool IsPlanarConfig(ZuChannelConfig in_config);
  // A standard configuration whose count differs from its speaker bits would address rows and
  // columns outside its matrix: the panners leave such a matrix silent.
  static bool IsConsistent(ZuChannelConfig in_config) {
    return in_config.eConfigType != ZU_ChannelConfigType_Standard ||
           ZU::ChannelConfig::CountSpeakers(in_config.uChannelMask) == in_config.uNumChannels;
  }

  // The arc of a planar pan cache (in_uNumArcs > 0) that holds the direction (x, z), returned with
  // the unnormalised gains of its two speakers (index map entries k and k + 1), each raised by 2^-23
  // so that neither is 0; the last arc when none holds it.
  static ZuUInt32 FindArc2d(const ZuReal32* in_pPanCache, ZuUInt32 in_uNumArcs, ZuReal32 x, ZuReal32 z,
                            ZuReal32& out_gPrev, ZuReal32& out_gCur);
  static void AddPowerVbap2d(const ZuReal32* in_pPanCache, ZuUInt32 in_uNumArcs, const ZuVector& point, ZuReal32 in_fGain,
                             const ZuUInt8* indexMap, ZuReal32* pChanIn);
  static void AddHeadphonePower(ZuReal32 in_fX, ZuReal32* pChanIn);
  static ZURESULT ComputePlanarVBAPGains(SpeakerInfo* in_pSpeakerInfo, ZuReal32 in_fAngle, ZuChannelConfig in_outputConfig,
                                         ZuReal32 in_fCenterPerc, ZuReal32* out_vVolumes);

  // 2D panners.
  static void GetSpeakerVolumes2DPan(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fZ, ZuReal32 in_fCenterPct,
                                     ZuSpeakerPanningType in_ePannerType, ZuChannelConfig in_inputConfig,
                                     ZuChannelConfig in_outputConfig, ZuReal32* in_pVolumeMatrix,
                                     SpeakerInfo* in_pSpeakerInfo);
  static void GetSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                      ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes);
  static void GetSpeakerVolumesDirectNoMask(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                            ZuReal32* out_pVolumes);
  static void BalanceFadePan(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fCenterPct, ZuChannelConfig in_inputConfig,
                             ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes);
  // The downmix row of one input speaker bit onto an output layout (null when the layout has no table).
  static const ZuReal32* DownmixRow(ZuUInt32 in_uOutputLayout, ZuUInt32 in_uSpeakerBitIndex);

  // Speaker angles.
  static void GetDefaultSpeakerAngles(ZuChannelConfig in_config, ZuReal32 out_fAngles[3], ZuReal32& out_fHeightAngle);
  static ZURESULT ValidateSpeakerAngles(const ZuReal32* in_pfSpeakerAngles, ZuUInt32 in_uNumAngles,
                                        ZuReal32* out_minAngle = nullptr);
  static ZURESULT SetSpeakerAngles(const ZuReal32* in_pfSpeakerAngles, ZuUInt32 in_uNumAngles, ZuReal32* out_fSpeakerAngles,
                                   ZuReal32& out_fMinAngleBetweenSpeakers);
  static void ConvertSpeakerAnglesToRad(const ZuReal32* in_pfAngles, ZuUInt32 in_uNum, ZuReal32* out_pfAngles);
  static void ConvertSpeakerAngles(const ZuReal32* in_pfAngles, ZuUInt32 in_uNum, ZuReal32* out_pfAngles);

  // The 3D panner (one emitter direction) and its entry from the positioning data: the supported
  // input's speakers are panned in the rows they hold in the input.
  static void GetSpeakerVolumes(const ZuWorldTransform& in_emitter, ZuReal32 in_fDivergenceCenter, ZuReal32 in_fSpread,
                                ZuReal32 in_fFocus, ZuReal32* out_pVolumes, ZuChannelConfig in_supportedInputConfig,
                                ZuUInt32 in_uSelInputChannelMask, ZuChannelConfig in_outputConfig,
                                SpeakerInfo* in_pSpeakerInfo);
  static void ComputeSpeakerMatrices_3DSpat(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                            ZuChannelConfig in_supportedInputConfig, ZuChannelConfig in_outputConfig,
                                            ZuUInt32 in_uRowSize, SpeakerInfo* in_pSpeakerInfo, ZuReal32* out_mxVolumes);
  static bool BuildSpreadPoints(ArraySimdVector& out_points, ConfigIn2d3d in_key, ZuReal32 in_fOneOverMinAngle);

  // The objects of a multichannel emitter rendered as audio objects: one position (4 floats) and one
  // spread per channel of the configuration.
  static void ComputeMultiChannelObjectPositions(ZuWorldTransform in_emitterTransform,
                                                 Zu3DSpatializationMode in_spatializationMode,
                                                 ZuChannelConfig channelConfig, ZuReal32 spread,
                                                 ZuReal32* io_pObjectPositions, ZuReal32* out_pObjectSpreads);

  // Ambisonics.
  static void DecodeAmbisonicsBasic(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                    ZuReal32* out_mxVolumes, SpeakerInfo* in_pSpeakerInfo);
  // Fills the row's in_uNumChannels values: channel c takes the c-th harmonic the layout keeps.
  static void EncodeToAmbisonics(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation, ZuReal32* out_pRow, ZuUInt32 in_uNumChannels);
  static void EncodeVector(ZuUInt32 in_uOrderIndex, const ZuReal32* in_pSampled, ZuReal32* out_pHarmonics);
  static void GetDecodingMatrixShape(ZuChannelConfig in_inputConfig, ZuUInt32& out_uNumPoints, ZuUInt32& out_uOrderIndex);
  static ZURESULT CopyDecoderInto(ZuUInt32 in_uOrderIndex, ZuReal32* out_pDecoder);
  static void MultiDirectionAmbisonicPan(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                         const ZuReal32* in_pMatrices, ZuUInt32 in_uMatrixFloats,
                                         const ZuReal32* in_pWeights, ZuUInt32 in_uNumRays, ZuReal32* out_pResult);
};

namespace SpeakerPan {
namespace Steering {
// Points are cube positions (x right, y front, z up), three floats each; matrices as above.
void Pan(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fZ, ZuReal32 in_fCenterPct, ZuChannelConfig in_inputConfig,
         ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes);
void Steer(ZuReal32 in_x, ZuReal32 in_y, ZuReal32 in_z, ZuUInt32 in_uNumPoints, const ZuReal32* in_points,
           ZuReal32* out_points);
void ComputePowerRegularGrid(ZuUInt32 in_numPointsIn, const ZuReal32* in_pointsIn, ZuUInt32 in_numPointsOut,
                             const ZuReal32* in_pointsOut, ZuUInt32 in_numDims, const bool* in_useThreePoints,
                             ZuReal32* out_gridGains);
// False when the output has no grid table (the matrix is then untouched).
bool ComputePower(ZuUInt32 in_uNumPoints, const ZuReal32* in_points, ZuChannelConfig in_outputConfig, ZuReal32* out_mx);
void PanOnAmbisonics(ZuUInt32 in_uNumPoints, const ZuReal32* in_points, ZuChannelConfig in_outputConfig,
                     ZuReal32* out_mx);
}  // namespace Steering
}  // namespace SpeakerPan

// Inline: the zero-spread panner calls them once per voice and output.
inline ZuUInt32 CZuSpeakerPan::FindArc2d(const ZuReal32* in_pPanCache, ZuUInt32 in_uNumArcs, ZuReal32 x, ZuReal32 z,
                                         ZuReal32& out_gPrev, ZuReal32& out_gCur) {
  ZuUInt32 k = 0;
  ZuReal32 gP = 0.f, gC = 0.f;
  for (; k < in_uNumArcs; ++k) {
    const ZuReal32* e = in_pPanCache + 4 * k;
    gP = x * e[0] + z * e[1];
    gC = x * e[2] + z * e[3];
    if (gP >= 0.f && gC >= 0.f) break;
  }
  if (k == in_uNumArcs) k = in_uNumArcs - 1;  // gP, gC are those of the last arc
  out_gPrev = gP + 1.1920929e-7f;
  out_gCur = gC + 1.1920929e-7f;
  return k;
}

inline void CZuSpeakerPan::AddPowerVbap2d(const ZuReal32* in_pPanCache, ZuUInt32 in_uNumArcs, const ZuVector& point,
                                   ZuReal32 in_fGain, const ZuUInt8* indexMap, ZuReal32* pChanIn) {
  if (in_uNumArcs == 0) return;
  ZuReal32 gP, gC;
  const ZuUInt32 k = FindArc2d(in_pPanCache, in_uNumArcs, point.X, point.Z, gP, gC);
  const ZuReal32 norm = in_fGain / (gP * gP + gC * gC);
  pChanIn[indexMap[k]] += gP * gP * norm;
  pChanIn[indexMap[k + 1]] += gC * gC * norm;
}
