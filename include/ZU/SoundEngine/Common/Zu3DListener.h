// The listener component of a game object (slot 3): its transform and orientation matrix, its
// scaling factor, its spatialization settings and its distance probe. The class keeps the set of
// listeners that moved in this frame, and measures emitter-listener rays in the listener's frame.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"

class CZuEmitter;

class CZuBehavioralCtx;

class CZuListener : public CZuTrackedGameObjComponent<CZuListener, GameObjComponentIdx_Listener> {
 public:
  CZuListener();
  ~CZuListener() override;

  // Starts where the owner's emitter is, when it has a position.
  ZURESULT Init(ZuGameObjectID in_id) override;

  // The listener component of a registered object, or null.
  static CZuListener* GetListenerData(ZuGameObjectID in_id);
  static ZuReal32* GetListenerMatrix(ZuGameObjectID in_id);

  // Adds the set to the listeners moved in this frame (out of memory some may be missed).
  static void SetListenersDirty(const ZuListenerSet& in_set);
  // The frame starts: emitters heard by a moved listener need new rays; the set empties.
  static void OnBeginFrame();
  // Every matrix again from its transform; every listener counts as moved.
  static void ResetListenerData();
  // Frees the moved-listener set and the default routing.
  static void Term();

  ZURESULT SetPosition(const ZuWorldTransform& in_transform);
  ZURESULT SetScalingFactor(ZuReal32 in_fFactor);

  // The probe is kept with a reference; null or a failure leaves the listener without one.
  ZURESULT SetDistanceProbe(CZuGameObject* in_pProbe);
  void ResetDistanceProbe() { SetDistanceProbe(nullptr); }
  // The probe's first position, else the listener's own.
  ZuVector64 GetDistanceProbe() const;
  CZuGameObject* GetDistanceProbeGameObject() const { return pDistanceProbe; }
  // 0 without a probe.
  ZuReal32 GetDistanceProbeDistance() const;

  // The volumes (one per channel of the configuration, in dB) are copied, and kept as linear gains too.
  static ZURESULT SetListenerSpatialization(ZuGameObjectID in_listener, bool in_bSpatialized,
                                            ZuChannelConfig in_channelConfig, const ZuReal32* in_pVolumes);
  static ZURESULT GetListenerSpatialization(ZuGameObjectID in_listener, bool& out_bSpatialized,
                                            ZuReal32*& out_pVolumeOffsets, ZuChannelConfig& out_channelConfig);

  // Each ray's dry and aux gains and cone interpolation from the instance's attenuation and the
  // project's curves (a room bus: the room formula).
  static void ComputeVolumeRays(CZuBehavioralCtx* in_pCtx, ZuVolumeDataArray& io_rays);
  // The LPF and HPF of each ray of the listener, and the connection's values from them.
  static void ComputeFiltering3D(CZuBehavioralCtx* in_pCtx, ZuGameObjectID in_listener, ZuUInt32 in_eConnectionType,
                                 ZuReal32& io_fLPF, ZuReal32& io_fHPF);
  // Distance (scaled), both cone angles and the scaling factor of a ray; returns the distance.
  ZuReal32 ComputeRayDistanceAndAngles(const CZuEmitter* in_pEmitter, ZuRayVolumeData& io_ray) const;
  // The same for the rays of one emitter, four at a time: the results of one ray at a time.
  void ComputeRaysDistanceAndAngles(const CZuEmitter* in_pEmitter, ZuRayVolumeData* io_rays, ZuUInt32 in_uCount) const;
  ZuReal32 SetRayDistance(const CZuEmitter* in_pEmitter, ZuReal32 in_fUnscaledDistance, ZuRayVolumeData& io_ray) const;
  // Azimuth (0 ahead, positive to the right) and elevation of a ray in this listener's frame.
  void ComputeSphericalCoordinates(const ZuEmitterListenerPair& in_ray, ZuReal32& out_fAzimuth,
                                   ZuReal32& out_fElevation) const;

  static ZuListenerSet m_dirty;
  static const ZuReal32 m_matIdentity[3][3];

  struct ZuListener {
    ZuListenerPosition position;
    ZuReal32 fScalingFactor;
    bool bSpatialized;
  };

  ZuGameObjectID m_id;
  void* pUserDefinedSpeakerGainsMem;       // both arrays below, owned
  ZuReal32* pUserDefinedSpeakerGainsDB;    // per channel, as the game gave them
  ZuReal32* pUserDefinedSpeakerGains;      // the same, linear
  ZuChannelConfig userDefinedConfig;
  ZuReal32 Matrix[3][3];  // rows: side (top x front), top, front
  ZuListener data;
  CZuGameObject* pDistanceProbe;

 private:
  void MarkDirty();
  void DropProbe();
  void FreeOffsets();
  void RebuildMatrix();
  // The scaling of a ray: the listener's, times the emitter's when they are different objects.
  ZuReal32 RayScalingFactor(const CZuEmitter* in_pEmitter) const;
  // The probe's first position, or false when it has none.
  bool ProbePosition(ZuVector64& out_pos) const;
};
