// The listener component of a game object (slot 3): its transform and orientation matrix, its
// scaling factor, its spatialization settings and its distance probe. The class keeps the set of
// listeners that moved in this frame.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuGameObject.h"

class CZuBehavioralCtx;
class ZuVolumeDataArray;

class CZuListener : public CZuTrackedGameObjComponent<CZuListener, GameObjComponentIdx_Listener> {
 public:
  CZuListener();
  ~CZuListener() override;

  // Starts where the owner's emitter is, when it has a position.
  ZURESULT Init(ZuGameObjectID in_id) override;

  // The listener component of a registered object, or null.
  static CZuListener* GetListenerData(ZuGameObjectID in_id);

  // Adds the set to the listeners moved in this frame (out of memory some may be missed).
  static void SetListenersDirty(const ZuListenerSet& in_set);
  // The frame starts: emitters heard by a moved listener need new rays; the set empties.
  static void OnBeginFrame();
  // Frees the moved-listener set and the default routing.
  static void Term();

  ZURESULT SetPosition(const ZuWorldTransform& in_transform);
  ZURESULT SetScalingFactor(ZuReal32 in_fFactor);

  // The probe is kept with a reference; null or a failure leaves the listener without one.
  ZURESULT SetDistanceProbe(CZuGameObject* in_pProbe);
  void ResetDistanceProbe() { SetDistanceProbe(nullptr); }

  // The volumes (one per channel of the configuration, in dB) are copied.
  static ZURESULT SetListenerSpatialization(ZuGameObjectID in_listener, bool in_bSpatialized,
                                            ZuChannelConfig in_channelConfig, const ZuReal32* in_pVolumes);
  static ZURESULT GetListenerSpatialization(ZuGameObjectID in_listener, bool& out_bSpatialized,
                                            ZuReal32*& out_pVolumeOffsets, ZuChannelConfig& out_channelConfig);

  // Seam until positioning computes rays: records the call and leaves the rays as they are.
  static void ComputeVolumeRays(CZuBehavioralCtx* in_pCtx, ZuVolumeDataArray& io_rays);

  static ZuListenerSet m_dirty;

  struct ZuListener {
    ZuListenerPosition position;
    ZuReal32 fScalingFactor;
    bool bSpatialized;
  };

  ZuGameObjectID m_id;
  ZuReal32* pUserDefinedSpeakerGainsDB;  // per channel, owned
  ZuChannelConfig userDefinedConfig;
  ZuReal32 Matrix[3][3];  // rows: side (top x front), top, front
  ZuListener data;
  CZuGameObject* pDistanceProbe;

 private:
  void MarkDirty();
  void DropProbe();
};
